#pragma once
// The table of GLSL sources compiled into the library, keyed by shader stage
// and name. Filled once at construction by a subclass, read-only afterwards
// (so lookups need no lock).
#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace vantle {

class EmbeddedShaders {
public:
    EmbeddedShaders() = default;
    virtual ~EmbeddedShaders() = default;

    // stage: GL_VERTEX_SHADER, GL_GEOMETRY_SHADER or GL_FRAGMENT_SHADER.
    // Empty when nothing is registered under the key.
    std::string GetSource(const std::string& name, std::int32_t stage) const;

    // Keys ordered by name, then stage.
    using Key = std::pair<std::string, std::int32_t>;
    const std::map<Key, std::string>& Sources() const { return sources_; }

protected:
    void Add(std::int32_t stage, std::string name, std::string source);

private:
    std::map<Key, std::string> sources_;
};

}  // namespace vantle
