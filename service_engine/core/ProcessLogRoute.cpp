// Where the engine's log_wide and log_utf8 lines go: the process logger.
// Nothing else may live in this file. The plug-in library links its own copy
// of the shared engine code and defines these two itself, to reach the logger
// the main library handed it; kept alone here, this file is then never linked
// in and no second logger is made.
#include "service_engine/core/Logger.h"

namespace vantle {

void log_wide(int level, const std::wstring& text) {
    if (auto logger = get_logger()) logger->LogWide(level, text);
}

void log_utf8(int level, const std::string& text) {
    if (auto logger = get_logger()) logger->Log(level, text);
}

}  // namespace vantle
