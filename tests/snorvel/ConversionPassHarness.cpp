/*
 * Drives one shader program into an offscreen RGBA8 target so that conversion passes can be
 * checked pixel by pixel. The constructor makes the vertex arrays and buffers that the destructor
 * frees. Other GL objects are made on demand: textures by SetTexture, the target by BindTarget.
 * Build must come before SetTexture and Set, because both pass program_ to set_uniform. ReadBack
 * reads whatever is bound at the size of the last BindTarget, so it needs a BindTarget first.
 */
#include "tests/snorvel/ConversionPassHarness.h"

#include "tests/snorvel/GLProgramSupport.h"

namespace vantle::test {

// The quad and grid arrays and their two buffers each are made once here. Draws reuse them, and
// the destructor deletes them without a check.
ConversionPassHarness::ConversionPassHarness() : gl_(make_opengl_encapsulation()) {
    gl_->glGenVertexArrays(1, &quad_array_);
    gl_->glGenBuffersARB(2, quad_buffers_);
    gl_->glGenVertexArrays(1, &grid_array_);
    gl_->glGenBuffersARB(2, grid_buffers_);
}

// Only objects that were actually created are deleted: a name of 0 means Build or BindTarget never
// made one. Every texture from SetTexture is deleted in one call.
ConversionPassHarness::~ConversionPassHarness() {
    if (program_) gl_->glDeleteProgram(program_);
    if (!textures_.empty()) gl_->glDeleteTextures(static_cast<GLsizei>(textures_.size()), textures_.data());
    if (framebuffer_) gl_->glDeleteFramebuffers(1, &framebuffer_);
    if (colour_) gl_->glDeleteTextures(1, &colour_);
    if (depth_) gl_->glDeleteRenderbuffers(1, &depth_);
    gl_->glDeleteBuffersARB(2, quad_buffers_);
    gl_->glDeleteBuffersARB(2, grid_buffers_);
    gl_->glDeleteVertexArrays(1, &quad_array_);
    gl_->glDeleteVertexArrays(1, &grid_array_);
}

// A second Build deletes the earlier program first. The new one is made current so that later
// draws use it.
bool ConversionPassHarness::Build(const std::string& vertex_source, const std::string& fragment_source,
                                  std::string* log) {
    if (program_) gl_->glDeleteProgram(program_);
    program_ = link_program(*gl_, vertex_source.c_str(), fragment_source.c_str(), log);
    if (!program_) return false;
    gl_->glUseProgram(program_);
    return true;
}

// Each call makes a new texture, even on a unit already used. Names pile up in textures_ until
// destruction.
void ConversionPassHarness::SetTexture(int unit, const char* sampler, GLint internal_format, GLenum format,
                                       int width, int height, const std::vector<std::uint8_t>& texels) {
    GLuint texture = 0;
    gl_->glGenTextures(1, &texture);
    textures_.push_back(texture);
    gl_->glActiveTextureARB(GL_TEXTURE0 + static_cast<GLenum>(unit));
    gl_->glBindTexture(GL_TEXTURE_2D, texture);
    // Alignment 1 lets rows be tightly packed. For example, a 3-pixel RGB row is 9 bytes and would
    // otherwise be read as padded to 12.
    gl_->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl_->glTexImage2D(GL_TEXTURE_2D, 0, internal_format, width, height, 0, format, GL_UNSIGNED_BYTE, texels.data());
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Max level 0 makes the single level complete without mipmaps, so linear sampling works.
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    gl_->glActiveTextureARB(GL_TEXTURE0);
    // The sampler uniform is set to the unit number, through the program from Build.
    Set(sampler, unit);
}

void ConversionPassHarness::Set(const char* name, float value) { set_uniform(*gl_, program_, name, value); }
void ConversionPassHarness::Set(const char* name, int value) { set_uniform(*gl_, program_, name, value); }
void ConversionPassHarness::Set(const char* name, const std::array<float, 2>& value) {
    set_uniform(*gl_, program_, name, value);
}
void ConversionPassHarness::Set(const char* name, const std::array<float, 4>& value) {
    set_uniform(*gl_, program_, name, value);
}
void ConversionPassHarness::Set(const char* name, const Matrix4& value) { set_uniform(*gl_, program_, name, value); }

// Storage is reallocated only on the first call or a size change, and existing names are kept. A
// same-size call just rebinds the framebuffer and resets the viewport.
void ConversionPassHarness::BindTarget(int width, int height) {
    if (!framebuffer_ || width != width_ || height != height_) {
        // A spare unit, so the pass's own textures stay bound.
        gl_->glActiveTextureARB(GL_TEXTURE15);
        if (!colour_) gl_->glGenTextures(1, &colour_);
        gl_->glBindTexture(GL_TEXTURE_2D, colour_);
        // A null pointer allocates the colour storage without filling it, so a pass must draw
        // everything it later reads back.
        gl_->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl_->glBindTexture(GL_TEXTURE_2D, 0);
        gl_->glActiveTextureARB(GL_TEXTURE0);
        if (!depth_) gl_->glGenRenderbuffers(1, &depth_);
        gl_->glBindRenderbuffer(GL_RENDERBUFFER, depth_);
        gl_->glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
        if (!framebuffer_) gl_->glGenFramebuffers(1, &framebuffer_);
        gl_->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        gl_->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour_, 0);
        gl_->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth_);
        width_ = width;
        height_ = height;
    }
    gl_->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    gl_->glViewport(0, 0, width, height);
}

// Flipping swaps which edge gets v = 0: unflipped, the bottom vertices at y = −1 get v = 0. The
// vertices run (−1,−1), (−1,1), (1,−1), (1,1) as a strip. The stride of 8 is two floats, and both
// buffers are re-uploaded on every draw.
void ConversionPassHarness::DrawQuad(bool flip_v) {
    const float top = flip_v ? 0.0f : 1.0f, bottom = 1.0f - top;
    const float positions[8] = {-1, -1, -1, 1, 1, -1, 1, 1};
    const float uvs[8] = {0, bottom, 0, top, 1, bottom, 1, top};
    gl_->glBindVertexArray(quad_array_);
    gl_->glBindBufferARB(GL_ARRAY_BUFFER, quad_buffers_[0]);
    gl_->glBufferDataARB(GL_ARRAY_BUFFER, sizeof positions, positions, GL_STATIC_DRAW);
    gl_->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    gl_->glEnableVertexAttribArray(0);
    gl_->glBindBufferARB(GL_ARRAY_BUFFER, quad_buffers_[1]);
    gl_->glBufferDataARB(GL_ARRAY_BUFFER, sizeof uvs, uvs, GL_STATIC_DRAW);
    gl_->glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    gl_->glEnableVertexAttribArray(1);
    gl_->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    gl_->glBindVertexArray(0);
}

void ConversionPassHarness::SetGrid(const std::vector<float>& positions, const std::vector<std::uint32_t>& indices) {
    gl_->glBindVertexArray(grid_array_);
    gl_->glBindBufferARB(GL_ARRAY_BUFFER, grid_buffers_[0]);
    gl_->glBufferDataARB(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(positions.size() * sizeof(float)),
                         positions.data(), GL_STATIC_DRAW);
    // The element buffer binding is stored in the bound vertex array. Binding it while grid_array_
    // is bound keeps it for DrawGrid after the array is unbound.
    gl_->glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER, grid_buffers_[1]);
    gl_->glBufferDataARB(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(std::uint32_t)),
                         indices.data(), GL_STATIC_DRAW);
    gl_->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    gl_->glEnableVertexAttribArray(0);
    gl_->glBindVertexArray(0);
    // The count is kept for DrawGrid, which draws nothing until SetGrid has run.
    grid_indices_ = static_cast<GLsizei>(indices.size());
}

void ConversionPassHarness::DrawGrid() {
    gl_->glBindVertexArray(grid_array_);
    gl_->glDrawElements(GL_TRIANGLES, grid_indices_, GL_UNSIGNED_INT, nullptr);
    gl_->glBindVertexArray(0);
}

std::vector<std::uint8_t> ConversionPassHarness::ReadBack() {
    // The size comes from the last BindTarget. For example, 3 × 2 gives 24 bytes, and before any
    // BindTarget it is 0.
    std::vector<std::uint8_t> pixels(static_cast<size_t>(width_) * height_ * 4);
    gl_->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl_->glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

}  // namespace vantle::test
