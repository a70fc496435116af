#pragma once
// A compiled GPU shader stage. The OpenGL shader implements the pure
// operations; the stage, name and source never change after construction.
#include <cstdint>
#include <string>

#include "service_engine/core/Results.h"

namespace vantle {

class Shader {
public:
    // type: GL_VERTEX_SHADER, GL_GEOMETRY_SHADER or GL_FRAGMENT_SHADER.
    Shader(std::string name, std::int32_t type, std::string source)
        : type_(type), name_(std::move(name)), source_(std::move(source)) {}
    Shader(const Shader&) = delete;
    Shader& operator=(const Shader&) = delete;

    // The order of these operations is shared with the plug-in libraries.
    virtual ~Shader() = default;
    // Points at the shader object name; 0 before compilation.
    virtual std::uint32_t* GetHandle() = 0;
    virtual Results Compile() = 0;
    virtual Results Delete() = 0;
    virtual std::int32_t GetType() { return type_; }
    virtual std::string GetSource() { return source_; }
    virtual std::string GetName() { return name_; }

protected:
    const std::int32_t type_;
    const std::string name_;
    const std::string source_;
};

}  // namespace vantle
