/*
 * Compiles and frees OpenGL shader objects through a shared entry-point table.
 * compile_opengl_shader maps a stage to its GL enum, fetches the source from an embedded library
 * by name and type, and returns a shader only if Compile succeeds. Delete releases the object, and
 * the destructor calls it too.
 */
#include "service_engine/snorvel/opengl/OpenGLShader.h"

#include <cstdio>
#include <vector>

#include "service_engine/core/Logger.h"

namespace vantle {

OpenGLShader::OpenGLShader(std::shared_ptr<OpenGLEncapsulation> gl, std::string name, std::int32_t type,
                           std::string source)
    : Shader(std::move(name), type, std::move(source)), gl_(std::move(gl)) {}

OpenGLShader::~OpenGLShader() { Delete(); }

Results OpenGLShader::Compile() {
    // A second compile is refused while a handle exists, and so is a compile with no table.
    if (handle_ != 0 || !gl_) return Results::Failure;
    handle_ = gl_->glCreateShader(static_cast<GLenum>(type_));
    const GLchar* text = source_.c_str();
    gl_->glShaderSource(handle_, 1, &text, nullptr);
    gl_->glCompileShader(handle_);

    GLint status = 0;
    gl_->glGetShaderiv(handle_, GL_COMPILE_STATUS, &status);
    // A nonzero status means the driver accepted the source.
    if (status != 0) return Results::Completion;

    GLint length = 0;
    gl_->glGetShaderiv(handle_, GL_INFO_LOG_LENGTH, &length);
    if (length > 0) {
        // One extra zero byte guarantees the text is terminated whatever the driver writes.
        std::vector<GLchar> log(static_cast<std::size_t>(length) + 1, '\0');
        gl_->glGetShaderInfoLog(handle_, length, nullptr, log.data());
        char type_text[16];
        // The type is printed in hex; for example, GL_VERTEX_SHADER prints as 8b31.
        std::snprintf(type_text, sizeof type_text, "%x", static_cast<unsigned>(type_));
        // The name makes the entry findable among the dozens of library shaders.
        log_utf8(Error, std::string("Could not compile shader of type ") + type_text + ": " + name_ + "\n" + source_ +
                            "\n" + log.data());
        gl_->glDeleteShader(handle_);
        handle_ = 0;
    }
    return Results::Failure;
}

Results OpenGLShader::Delete() {
    // Delete can be called repeatedly: the handle is cleared even when there is no table to delete
    // through.
    if (handle_ != 0 && gl_) gl_->glDeleteShader(handle_);
    handle_ = 0;
    return Results::Completion;
}

std::int32_t gl_shader_type(ShaderStage stage) {
    switch (stage) {
        case ShaderStage::Vertex: return GL_VERTEX_SHADER;
        case ShaderStage::Geometry: return GL_GEOMETRY_SHADER;
        case ShaderStage::Fragment: return GL_FRAGMENT_SHADER;
    }
    // A stage outside the switch yields type 0.
    return 0;
}

std::shared_ptr<Shader> compile_opengl_shader(const std::shared_ptr<OpenGLEncapsulation>& gl,
                                              const EmbeddedShaders& library, const std::string& name,
                                              ShaderStage stage) {
    const std::int32_t type = gl_shader_type(stage);
    std::string source = library.GetSource(name, type);
    // Returns null before making any object when the library has no source or there is no table.
    if (source.empty() || !gl) return nullptr;
    auto shader = std::make_shared<OpenGLShader>(gl, name, type, std::move(source));
    if (shader->Compile() != Results::Completion) return nullptr;
    return shader;
}

}  // namespace vantle
