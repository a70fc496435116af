#pragma once
// A minimal stand-in for the renderer around the conversion passes: builds a
// program, binds textures on units, draws a full-screen quad or an indexed
// grid into an offscreen target with a depth buffer and reads it back.
// Needs a current context.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "service_engine/snorvel/Matrix4.h"
#include "service_engine/snorvel/opengl/OpenGLEncapsulation.h"
#include "tests/snorvel/GLTestSupport.h"

namespace vantle::test {

class ConversionPassHarness {
public:
    ConversionPassHarness();
    ~ConversionPassHarness();
    ConversionPassHarness(const ConversionPassHarness&) = delete;
    ConversionPassHarness& operator=(const ConversionPassHarness&) = delete;

    // False with the compiler's or linker's log when the program fails.
    bool Build(const std::string& vertex_source, const std::string& fragment_source, std::string* log);
    OpenGLEncapsulation& GL() { return *gl_; }

    // Rows in upload order (row 0 at v = 0), clamp to edge, linear, no
    // mipmaps; bound to the unit and named by the sampler uniform.
    void SetTexture(int unit, const char* sampler, GLint internal_format, GLenum format, int width, int height,
                    const std::vector<std::uint8_t>& texels);

    // Uniforms the program lacks are skipped, as the renderer does.
    void Set(const char* name, float value);
    void Set(const char* name, int value);
    void Set(const char* name, const std::array<float, 2>& value);
    void Set(const char* name, const std::array<float, 4>& value);
    void Set(const char* name, const Matrix4& value);

    // Binds a width x height RGBA8 target with a depth buffer, viewport on all of it.
    void BindTarget(int width, int height);
    // Quad over (-1,-1)..(1,1): attribute 0 the position, attribute 1 the
    // coordinate (0,0)..(1,1), v up, or v down when flipped.
    void DrawQuad(bool flip_v);
    // Attribute 0: two floats per vertex; GL_TRIANGLES over the indices.
    void SetGrid(const std::vector<float>& positions, const std::vector<std::uint32_t>& indices);
    void DrawGrid();
    // RGBA8 rows of the target, bottom row first; waits for the GPU.
    std::vector<std::uint8_t> ReadBack();

private:
    std::shared_ptr<OpenGLEncapsulation> gl_;
    GLuint program_ = 0;
    std::vector<GLuint> textures_;
    GLuint framebuffer_ = 0, colour_ = 0, depth_ = 0;
    int width_ = 0, height_ = 0;
    GLuint quad_array_ = 0, quad_buffers_[2] = {0, 0};
    GLuint grid_array_ = 0, grid_buffers_[2] = {0, 0};
    GLsizei grid_indices_ = 0;
};

// A fresh headless context with a harness in it, for each test.
class ConversionPassTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform_ = headless_platform();
        ASSERT_NE(platform_, nullptr);
        context_ = platform_->CreateContext({});
        ASSERT_NE(context_, nullptr) << platform_->LastError();
        ASSERT_TRUE(context_->MakeCurrent());
        harness_ = std::make_unique<ConversionPassHarness>();
    }
    void TearDown() override {
        harness_.reset();
        if (context_) context_->ReleaseCurrent();
    }

    gl::GLPlatform* platform_ = nullptr;
    std::unique_ptr<gl::GLContext> context_;
    std::unique_ptr<ConversionPassHarness> harness_;
};

}  // namespace vantle::test
