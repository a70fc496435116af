/*
 * Wraps an OpenGL program object. Link attaches whichever of the vertex, geometry and fragment
 * shaders are present, links them, and deletes the object if the link fails. Uniform and attribute
 * locations are looked up by name once and then kept in maps, -1 results included, so absent names
 * cost no further GL query. ApplyStandardUniforms reads matrices, material, lights, textures and a
 * storage buffer from a Renderer and writes each to the uniform of the expected name, skipping any
 * name the program lacks. BindTextures chooses one texture layout per draw.
 */
#include "service_engine/snorvel/opengl/OpenGLProgram.h"

#include <charconv>
#include <iostream>
#include <vector>

#include "service_engine/snorvel/Buffer.h"
#include "service_engine/snorvel/opengl/GLErrorCheck.h"
#include "service_engine/snorvel/Matrix4.h"
#include "service_engine/snorvel/Renderer.h"
#include "service_engine/snorvel/Texture.h"

namespace vantle {

namespace {

constexpr const char* kFile = "OpenGLProgram.cpp";

// An empty texture yields 0, which unbinds the unit when it is passed to glBindTexture.
GLuint handle_of(const std::shared_ptr<Texture>& texture) { return texture ? *texture->GetHandle() : 0; }

// Applies to whatever texture is bound to target on the active unit, so callers bind first.
void set_sampling(OpenGLEncapsulation& gl, GLenum target, GLint filter) {
    gl.glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(target, GL_TEXTURE_MIN_FILTER, filter);
    gl.glTexParameteri(target, GL_TEXTURE_MAG_FILTER, filter);
}

// A 2D texture on a unit, linearly filtered, as the sampler at location.
void bind_linear(OpenGLEncapsulation& gl, int unit, const std::shared_ptr<Texture>& texture, GLint location) {
    // The unit number picks both the GL unit and the sampler value: unit 2 binds to GL_TEXTURE2
    // and sets the sampler uniform to 2.
    gl.glActiveTextureARB(GL_TEXTURE0 + unit);
    gl.glBindTexture(GL_TEXTURE_2D, handle_of(texture));
    gl.glUniform1i(location, unit);
    set_sampling(gl, GL_TEXTURE_2D, GL_LINEAR);
}

}  // namespace

OpenGLProgram::OpenGLProgram(std::shared_ptr<OpenGLEncapsulation> gl, std::shared_ptr<Shader> vertex,
                             std::shared_ptr<Shader> geometry, std::shared_ptr<Shader> fragment)
    : Program(std::move(vertex), std::move(geometry), std::move(fragment)), gl_(std::move(gl)) {}

Results OpenGLProgram::Link() {
    // A program links only once; a second call, or a call without an encapsulation, fails before
    // anything is created.
    if (handle_ != 0 || !gl_) return Results::Failure;
    handle_ = gl_->glCreateProgram();
    for (const auto* shader : {&vertex_, &geometry_, &fragment_})
        if (*shader) gl_->glAttachShader(handle_, *(*shader)->GetHandle());
    gl_->glLinkProgram(handle_);

    GLint status = 0;
    gl_->glGetProgramiv(handle_, GL_LINK_STATUS, &status);
    if (status == 1) return Results::Completion;

    GLint length = 0;
    gl_->glGetProgramiv(handle_, GL_INFO_LOG_LENGTH, &length);
    if (length > 0) {
        // One extra zero byte keeps the log terminated even if the driver fills all length
        // characters.
        std::vector<GLchar> log(static_cast<std::size_t>(length) + 1, '\0');
        gl_->glGetProgramInfoLog(handle_, length, nullptr, log.data());
        std::cerr << "Could not link program:\n" << log.data() << "\n";
    } else {
        std::cerr << "Linking failed, but no error log is available.\n";
    }
    // On failure the object is deleted and handle_ is reset, so a nonzero handle_ always means a
    // linked program.
    gl_->glDeleteProgram(handle_);
    handle_ = 0;
    return Results::Failure;
}

Results OpenGLProgram::Delete() {
    // handle_ is cleared even without an encapsulation, so the wrapper forgets the name either
    // way.
    if (handle_ != 0 && gl_) gl_->glDeleteProgram(handle_);
    handle_ = 0;
    return Results::Failure;
}

Results OpenGLProgram::Use() {
    // No check is made on handle_; with 0, glUseProgram leaves no program in use.
    gl_->glUseProgram(handle_);
    check_gl_error(kFile, __LINE__);
    return Results::Completion;
}

std::int32_t* OpenGLProgram::GetAttributeLocation(const std::string& name) {
    auto it = attribute_locations_.find(name);
    // Misses are stored too, -1 included, so each name costs one GL query per program.
    if (it == attribute_locations_.end())
        it = attribute_locations_.emplace(name, gl_->glGetAttribLocation(handle_, name.c_str())).first;
    // The pointer goes into the map itself; std::map keeps it valid while later names are
    // inserted.
    return &it->second;
}

std::int32_t OpenGLProgram::GetUniformLocation(const std::string& name) {
    auto it = uniform_locations_.find(name);
    // Same caching as for attributes; a cached -1 makes every setter fail for that name without
    // asking GL again.
    if (it == uniform_locations_.end())
        it = uniform_locations_.emplace(name, gl_->glGetUniformLocation(handle_, name.c_str())).first;
    return it->second;
}

// The texture object's name arrives as decimal text; anything else unbinds.
Results OpenGLProgram::SetTexture(int unit, const std::string& name) {
    GLuint texture = 0;
    // "12" gives 12; "12a", "-1" and an empty string either fail to parse or leave characters
    // unconsumed, and end up as 0.
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), texture);
    if (error != std::errc() || end != name.data() + name.size()) texture = 0;
    gl_->glActiveTextureARB(GL_TEXTURE0 + unit);
    gl_->glBindTexture(GL_TEXTURE_2D, texture);
    // The sampler uniform is always named "tex"; a program without it still gets the binding, but
    // the call returns Failure.
    return SetInt("tex", unit);
}

// Each setter looks up the name, returns Failure when it is absent, issues the call with location,
// checks for errors and returns Completion; the macro relies on name and gl_ being in scope.
#define VANTLE_SET_UNIFORM(call)                        \
    const GLint location = GetUniformLocation(name);    \
    if (location == -1) return Results::Failure;        \
    gl_->call;                                          \
    check_gl_error(kFile, __LINE__);                    \
    return Results::Completion

Results OpenGLProgram::SetMatrix4(const std::string& name, int count, const float* values) {
    VANTLE_SET_UNIFORM(glUniformMatrix4fv(location, count, GL_FALSE, values));
}
Results OpenGLProgram::SetFloatArray(const std::string& name, const float* values, int count) {
    VANTLE_SET_UNIFORM(glUniform1fv(location, count, values));
}
Results OpenGLProgram::SetInt(const std::string& name, int value) { VANTLE_SET_UNIFORM(glUniform1i(location, value)); }
Results OpenGLProgram::SetFloat(const std::string& name, float value) {
    VANTLE_SET_UNIFORM(glUniform1f(location, value));
}
Results OpenGLProgram::SetVec2(const std::string& name, float x, float y) {
    VANTLE_SET_UNIFORM(glUniform2f(location, x, y));
}
Results OpenGLProgram::SetVec3(const std::string& name, float x, float y, float z) {
    VANTLE_SET_UNIFORM(glUniform3f(location, x, y, z));
}
Results OpenGLProgram::SetVec4(const std::string& name, float x, float y, float z, float w) {
    VANTLE_SET_UNIFORM(glUniform4f(location, x, y, z, w));
}

#undef VANTLE_SET_UNIFORM

Results OpenGLProgram::ApplyStandardUniforms(std::shared_ptr<Renderer> renderer) {
    if (!renderer) return Results::Failure;
    // The program is made current first because plain glUniform calls write to the program in use.
    gl_->glUseProgram(handle_);

    Matrix4 world = mat4_identity(), view = mat4_identity(), projection = mat4_identity();
    Matrix4 texture_transform = mat4_identity();
    renderer->GetWorldMatrix(world);
    renderer->GetViewMatrix(view);
    renderer->GetProjectionMatrix(projection);
    renderer->GetTextureTransform(texture_transform);
    // The compositions are taken in the order world, view, projection, and each product is
    // uploaded under its own name.
    const Matrix4 world_view = mat4_multiply(world, view);
    const Matrix4 world_view_proj = mat4_multiply(world_view, projection);
    // The inverse-transpose of world-view, the usual matrix for carrying normals.
    const Matrix4 world_view_it = mat4_transpose(mat4_inverse(world_view));

    const std::pair<const char*, const Matrix4*> matrices[] = {
        {"World", &world},
        {"View", &view},
        {"Projection", &projection},
        {"WorldView", &world_view},
        {"WorldViewIT", &world_view_it},
        {"WorldViewProj", &world_view_proj},
        {"DiffuseTextureTransform", &texture_transform}};
    // Each matrix is uploaded only where its uniform exists; absent names are skipped without a
    // log.
    for (const auto& [name, matrix] : matrices) {
        const GLint location = GetUniformLocation(name);
        if (location == -1) continue;
        gl_->glUniformMatrix4fv(location, 1, GL_FALSE, matrix->data());
        check_gl_error(kFile, __LINE__);
    }

    if (const GLint location = GetUniformLocation("DiffuseMaterial"); location != -1) {
        // Opaque white stands if the getter does not write c.
        Float4 c{1, 1, 1, 1};
        renderer->GetDiffuseMaterial(c);
        gl_->glUniform4f(location, c[0], c[1], c[2], c[3]);
    }

    // Textures are bound before the mask, so the mask's unit-1 binding is the one that stays.
    BindTextures(*renderer);

    if (const GLint location = GetUniformLocation("mask"); location != -1) {
        std::shared_ptr<Texture> mask;
        renderer->GetMaskTexture(mask);
        // Unit 1 is also used by the planar U texture and by general_1; when the program has a
        // mask uniform, this binding replaces theirs.
        gl_->glActiveTextureARB(GL_TEXTURE1);
        gl_->glUniform1i(location, 1);
        gl_->glBindTexture(GL_TEXTURE_2D, handle_of(mask));
        check_gl_error(kFile, __LINE__);
    }

    std::shared_ptr<Buffer> storage;
    renderer->GetStorageBuffer(storage);
    // Binding point 0 is set on every call, to 0 when the renderer gives no storage buffer.
    gl_->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, storage ? *storage->GetHandle() : 0);

    if (const GLint location = GetUniformLocation("DepthLimits"); location != -1) {
        // 0 and 1 stand if the renderer writes nothing.
        float near_limit = 0, far_limit = 1;
        renderer->GetDepthLimits(near_limit, far_limit);
        gl_->glUniform2f(location, near_limit, far_limit);
        check_gl_error(kFile, __LINE__);
    }
    if (const GLint location = GetUniformLocation("coeff"); location != -1) {
        Float4 c{};
        renderer->GetCoefficients(c);
        gl_->glUniform4f(location, c[0], c[1], c[2], c[3]);
        check_gl_error(kFile, __LINE__);
    }
    using Float3Getter = Results (Renderer::*)(Float3&);
    // Member-function pointers let one loop serve all four Float3 uniforms.
    const std::pair<const char*, Float3Getter> vectors[] = {
        {"MainLightPosition", &Renderer::GetMainLightPosition},
        {"MainLightDiffuseColor", &Renderer::GetMainLightDiffuseColor},
        {"MainLightAmbientColor", &Renderer::GetMainLightAmbientColor},
        {"AmbientMaterial", &Renderer::GetAmbientMaterial}};
    for (const auto& [name, getter] : vectors) {
        const GLint location = GetUniformLocation(name);
        if (location == -1) continue;
        // A zero vector is sent if the getter leaves v unwritten.
        Float3 v{};
        (renderer.get()->*getter)(v);
        gl_->glUniform3f(location, v[0], v[1], v[2]);
        check_gl_error(kFile, __LINE__);
    }
    return Results::Completion;
}

// General textures win over the diffuse texture, which wins over packed and
// planar video; with none of them the active unit's 2D binding is cleared.
void OpenGLProgram::BindTextures(Renderer& renderer) {
    // Only general texture 0 is fetched up front, because its presence alone selects the general
    // path.
    std::shared_ptr<Texture> diffuse, general0;
    renderer.GetDiffuseTexture(diffuse);
    renderer.GetGeneralTexture(0, general0);

    // Writes the size and its reciprocal, e.g. 1920×1080 gives texture_dim (1920, 1080) and
    // texel_dim (1/1920, 1/1080).
    auto set_dimensions = [&](const std::shared_ptr<Texture>& texture) {
        const float w = static_cast<float>(texture->GetWidth()), h = static_cast<float>(texture->GetHeight());
        if (const GLint at = GetUniformLocation("texture_dim"); at != -1) gl_->glUniform2f(at, w, h);
        if (const GLint at = GetUniformLocation("texel_dim"); at != -1) gl_->glUniform2f(at, 1.0f / w, 1.0f / h);
    };

    if (general0) {
        // Indices 0 to 15 map to units 0 to 15 and to uniforms general_0 to general_15, with
        // nearest filtering; a missing texture or uniform skips that index without ending the
        // loop.
        for (int j = 0; j < 16; ++j) {
            std::shared_ptr<Texture> texture;
            if (j == 0) texture = general0;
            else renderer.GetGeneralTexture(j, texture);  // leaves it empty for a missing index
            const GLint location = GetUniformLocation("general_" + std::to_string(j));
            if (!texture || location == -1) continue;
            gl_->glActiveTextureARB(GL_TEXTURE0 + j);
            gl_->glBindTexture(GL_TEXTURE_2D, handle_of(texture));
            gl_->glUniform1i(location, j);
            set_sampling(*gl_, GL_TEXTURE_2D, GL_NEAREST);
            check_gl_error(kFile, __LINE__);
        }
        // Once a general texture is present, the diffuse and video paths are never tried.
        return;
    }

    if (const GLint location = GetUniformLocation("DiffuseTexture"); diffuse && location != -1) {
        set_dimensions(diffuse);
        gl_->glActiveTextureARB(GL_TEXTURE0);
        const auto target = static_cast<GLenum>(diffuse->GetTarget());
        // Only 2D and rectangle targets are bound and given sampling; for any other target, unit 0
        // keeps its earlier binding while the sampler is still pointed at unit 0.
        if (target == GL_TEXTURE_2D || target == GL_TEXTURE_RECTANGLE) {
            gl_->glBindTexture(target, handle_of(diffuse));
            set_sampling(*gl_, target, GL_LINEAR);
        }
        gl_->glUniform1i(location, 0);
        check_gl_error(kFile, __LINE__);
        return;
    }

    std::shared_ptr<Texture> uyvy, y, u, v;
    renderer.GetUYVYTexture(uyvy);
    renderer.GetYTexture(y);
    renderer.GetUTexture(u);
    renderer.GetVTexture(v);
    const GLint uyvy_at = GetUniformLocation("UYVYTexture");
    const GLint y_at = GetUniformLocation("YTexture"), u_at = GetUniformLocation("UTexture"),
                v_at = GetUniformLocation("VTexture");
    // Packed UYVY wins over planar; planar needs all three textures and all three uniforms, and
    // binds them to units 0, 1 and 2.
    if (uyvy && uyvy_at != -1) {
        bind_linear(*gl_, 0, uyvy, uyvy_at);
        set_dimensions(uyvy);
    } else if (y && u && v && y_at != -1 && u_at != -1 && v_at != -1) {
        bind_linear(*gl_, 0, y, y_at);
        bind_linear(*gl_, 1, u, u_at);
        bind_linear(*gl_, 2, v, v_at);
    } else {
        gl_->glDisable(GL_TEXTURE_2D);
        gl_->glBindTexture(GL_TEXTURE_2D, 0);
    }
}

std::shared_ptr<Program> link_opengl_program(const std::shared_ptr<OpenGLEncapsulation>& gl,
                                             std::shared_ptr<Shader> vertex, std::shared_ptr<Shader> geometry,
                                             std::shared_ptr<Shader> fragment) {
    // Without an encapsulation no program object is created.
    if (!gl) return nullptr;
    auto program = std::make_shared<OpenGLProgram>(gl, std::move(vertex), std::move(geometry), std::move(fragment));
    // A failed link leaves nothing to clean up here, since Link has already deleted the GL object.
    if (program->Link() != Results::Completion) return nullptr;
    return program;
}

}  // namespace vantle
