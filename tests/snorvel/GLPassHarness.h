#pragma once
// A minimal stand-in for the renderer around one full-screen pass: compiles a
// program, binds a texture and storage buffers, draws the quad into an
// offscreen target and reads it back. Needs a current context.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "service_engine/snorvel/LenticularParameters.h"
#include "service_engine/snorvel/Matrix4.h"
#include "service_engine/snorvel/opengl/OpenGLEncapsulation.h"

namespace vantle::test {

class GLPassHarness {
public:
    GLPassHarness();
    ~GLPassHarness();
    GLPassHarness(const GLPassHarness&) = delete;
    GLPassHarness& operator=(const GLPassHarness&) = delete;

    // False with the compiler's or linker's log when the program fails.
    bool Build(const char* vertex_source, const char* fragment_source, std::string* log);
    OpenGLEncapsulation& GL() { return *gl_; }

    // RGBA8, rows in upload order (row 0 at texture v = 0), bilinear,
    // clamp to edge, no mipmaps; bound to unit 0 as "DiffuseTexture".
    void SetTexture(int width, int height, const std::vector<std::uint8_t>& rgba);
    void SetStorageBuffer(unsigned binding, const void* data, std::size_t bytes);

    // Uniforms the program lacks are skipped, as the renderer does.
    void Set(const char* name, float value);
    void Set(const char* name, int value);
    void Set(const char* name, const std::array<float, 2>& value);
    void Set(const char* name, const std::array<float, 4>& value);
    void Set(const char* name, const Matrix4& value);

    // Draws the quad ((-1,-1)..(1,1), coordinate (0,0)..(1,1) with v up)
    // into a width x height target; returns when the GPU has finished.
    void Draw(int width, int height);
    // RGBA8 rows of the last target, bottom row first.
    std::vector<std::uint8_t> ReadBack();

private:
    void MakeTarget(int width, int height);

    std::shared_ptr<OpenGLEncapsulation> gl_;
    GLuint program_ = 0;
    GLuint texture_ = 0;
    std::vector<GLuint> buffers_;
    GLuint target_texture_ = 0;
    GLuint framebuffer_ = 0;
    GLuint vertex_array_ = 0;
    GLuint vertex_buffer_ = 0;
    int target_width_ = 0;
    int target_height_ = 0;
};

// Every uniform of the lenticular encoding, as the pass sets them.
void set_lenticular_uniforms(GLPassHarness& harness, const LenticularUniforms& uniforms);

}  // namespace vantle::test
