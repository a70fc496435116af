#pragma once
// A program linked from up to three OpenGL shaders, which loads the
// renderer's drawing state into its uniforms before a draw. Used only on
// the thread with the renderer's context current; locations are asked of
// OpenGL once and then served from the caches.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "service_engine/snorvel/opengl/OpenGLEncapsulation.h"
#include "service_engine/snorvel/Program.h"

namespace vantle {

class OpenGLProgram : public Program {
public:
    OpenGLProgram(std::shared_ptr<OpenGLEncapsulation> gl, std::shared_ptr<Shader> vertex,
                  std::shared_ptr<Shader> geometry, std::shared_ptr<Shader> fragment);
    // Leaves the program object: the renderer deletes its programs at shutdown.
    ~OpenGLProgram() override = default;

    std::uint32_t* GetHandle() override { return &handle_; }
    // Failure when already linked or the link fails (the log goes to stderr).
    Results Link() override;
    // Always Failure, as callers ignore it.
    Results Delete() override;
    std::int32_t* GetAttributeLocation(const std::string& name) override;
    Results ApplyStandardUniforms(std::shared_ptr<Renderer> renderer) override;
    Results Use() override;
    Results SetTexture(int unit, const std::string& name) override;
    Results SetMatrix4(const std::string& name, int count, const float* values) override;
    Results SetFloatArray(const std::string& name, const float* values, int count) override;
    Results SetInt(const std::string& name, int value) override;
    Results SetFloat(const std::string& name, float value) override;
    Results SetVec2(const std::string& name, float x, float y) override;
    Results SetVec3(const std::string& name, float x, float y, float z) override;
    Results SetVec4(const std::string& name, float x, float y, float z, float w) override;

    // -1 when the program has no such active uniform.
    std::int32_t GetUniformLocation(const std::string& name);

private:
    void BindTextures(Renderer& renderer);

    std::uint32_t handle_ = 0;
    std::shared_ptr<OpenGLEncapsulation> gl_;
    std::map<std::string, std::int32_t> attribute_locations_;
    std::map<std::string, std::int32_t> uniform_locations_;
};

// A program linked from the shaders (any may be empty); empty when the
// link fails.
std::shared_ptr<Program> link_opengl_program(const std::shared_ptr<OpenGLEncapsulation>& gl,
                                             std::shared_ptr<Shader> vertex, std::shared_ptr<Shader> geometry,
                                             std::shared_ptr<Shader> fragment);

}  // namespace vantle
