/*
 * Lookup and registration for the shader table; a later Add under the same name and stage replaces
 * the earlier source.
 */
#include "service_engine/snorvel/EmbeddedShaders.h"

namespace vantle {

std::string EmbeddedShaders::GetSource(const std::string& name, std::int32_t stage) const {
    auto it = sources_.find(Key(name, stage));
    return it == sources_.end() ? std::string() : it->second;
}

void EmbeddedShaders::Add(std::int32_t stage, std::string name, std::string source) {
    sources_[Key(std::move(name), stage)] = std::move(source);
}

}  // namespace vantle
