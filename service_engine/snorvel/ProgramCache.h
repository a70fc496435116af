#pragma once
// Linked programs kept by the three (stage, name) pairs of their shaders, so
// every pass asking for the same triple shares one program object.
#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "service_engine/snorvel/Program.h"
#include "service_engine/snorvel/Shader.h"

namespace vantle {

class ProgramCache {
public:
    using ShaderKey = std::pair<int, std::string>;
    using Key = std::array<ShaderKey, 3>;
    using Factory = std::function<std::shared_ptr<Program>()>;

    // (type, name) of each shader, (0, "") for an empty one.
    static Key KeyFor(const std::shared_ptr<Shader>& vertex, const std::shared_ptr<Shader>& geometry,
                      const std::shared_ptr<Shader>& fragment);

    // The cached program for the triple, or the one `make` returns, which is
    // cached unless empty (a failed link is tried again next time). `make`
    // runs without the lock; a program stored meanwhile is replaced.
    std::shared_ptr<Program> Get(const std::shared_ptr<Shader>& vertex, const std::shared_ptr<Shader>& geometry,
                                 const std::shared_ptr<Shader>& fragment, const Factory& make);
    // Empty when nothing is cached under the key.
    std::shared_ptr<Program> Find(const Key& key) const;
    std::size_t Size() const;
    // Program::Delete on every cached program, then forgets them; runs where
    // the context is current.
    void DeleteAll();
    // Forgets the programs without deleting them (their context is gone).
    void Clear();

private:
    mutable std::mutex mutex_;
    std::map<Key, std::shared_ptr<Program>> programs_;
};

}  // namespace vantle
