#pragma once
// A shader stage compiled through the renderer's entry-point table.
#include <cstdint>
#include <memory>
#include <string>

#include "service_engine/snorvel/EmbeddedShaders.h"
#include "service_engine/snorvel/opengl/OpenGLEncapsulation.h"
#include "service_engine/snorvel/Renderer.h"
#include "service_engine/snorvel/Shader.h"

namespace vantle {

class OpenGLShader : public Shader {
public:
    // The table is shared so a shader released after the renderer's
    // shutdown still has something to call.
    OpenGLShader(std::shared_ptr<OpenGLEncapsulation> gl, std::string name, std::int32_t type, std::string source);
    ~OpenGLShader() override;

    std::uint32_t* GetHandle() override { return &handle_; }
    // Failure when already compiled or the driver rejects the source; a
    // rejection with a log is logged at Error with the shader's name, stage,
    // source and the driver's message, and the object is deleted.
    Results Compile() override;
    Results Delete() override;

private:
    std::shared_ptr<OpenGLEncapsulation> gl_;
    std::uint32_t handle_ = 0;
};

// GL_VERTEX_SHADER, GL_GEOMETRY_SHADER or GL_FRAGMENT_SHADER.
std::int32_t gl_shader_type(ShaderStage stage);

// The library's source for (name, stage) compiled; empty when the library
// has no such source or it does not compile.
std::shared_ptr<Shader> compile_opengl_shader(const std::shared_ptr<OpenGLEncapsulation>& gl,
                                              const EmbeddedShaders& library, const std::string& name,
                                              ShaderStage stage);

}  // namespace vantle
