// Apart from the logger itself, so that code which only cuts texts for the
// log (the plug-in's copy of the file helpers) links no process logger.
#include "service_engine/core/Logger.h"

namespace vantle {

std::string log_excerpt(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t cut = limit;
    // Back off continuation bytes so that no character is split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "... (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace vantle
