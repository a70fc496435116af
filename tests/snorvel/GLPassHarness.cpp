/*
 * Runs one full-screen pass on the GPU for shader tests. The constructor uploads a four-vertex
 * quad into a vertex array. Build links a program, points the quad's attributes at whichever
 * inputs the program declares and gives the standard uniforms defaults. After that, SetTexture,
 * SetStorageBuffer and Set feed the program. Draw renders into an offscreen target that MakeTarget
 * creates or reuses, and ReadBack copies that target out. Set and Draw use `program_`, so Build
 * has to succeed before them.
 */
#include "tests/snorvel/GLPassHarness.h"

#include "service_engine/snorvel/Vertex.h"
#include "tests/snorvel/GLProgramSupport.h"

namespace vantle::test {

GLPassHarness::GLPassHarness() : gl_(make_opengl_encapsulation()) {
    // The vertices (-1,-1), (-1,1), (1,-1), (1,1) drawn as a triangle strip make two triangles
    // that cover clip space. Each texcoord is its position mapped from -1..1 to 0..1, and every
    // normal is (0,0,1).
    const Vertex quad[4] = {{{-1, -1, 0, 1}, {0, 0, 1, 0}, {0, 0}, {0, 0}},
                            {{-1, 1, 0, 1}, {0, 0, 1, 0}, {0, 1}, {0, 0}},
                            {{1, -1, 0, 1}, {0, 0, 1, 0}, {1, 0}, {0, 0}},
                            {{1, 1, 0, 1}, {0, 0, 1, 0}, {1, 1}, {0, 0}}};
    // The vertex array and vertex buffer are always created here, which is why the destructor
    // deletes them without checks.
    gl_->glGenVertexArrays(1, &vertex_array_);
    gl_->glBindVertexArray(vertex_array_);
    gl_->glGenBuffersARB(1, &vertex_buffer_);
    gl_->glBindBufferARB(GL_ARRAY_BUFFER, vertex_buffer_);
    gl_->glBufferDataARB(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
}

// Every other name is deleted only if it was created; storage buffers from all SetStorageBuffer
// calls are freed together.
GLPassHarness::~GLPassHarness() {
    if (program_) gl_->glDeleteProgram(program_);
    if (texture_) gl_->glDeleteTextures(1, &texture_);
    if (!buffers_.empty()) gl_->glDeleteBuffersARB(static_cast<GLsizei>(buffers_.size()), buffers_.data());
    if (framebuffer_) gl_->glDeleteFramebuffers(1, &framebuffer_);
    if (target_texture_) gl_->glDeleteTextures(1, &target_texture_);
    gl_->glDeleteBuffersARB(1, &vertex_buffer_);
    gl_->glDeleteVertexArrays(1, &vertex_array_);
}

bool GLPassHarness::Build(const char* vertex_source, const char* fragment_source, std::string* log) {
    program_ = link_program(*gl_, vertex_source, fragment_source, log);
    if (!program_) return false;
    gl_->glUseProgram(program_);

    // Attribute pointers are recorded in the bound vertex array and read from the buffer bound to
    // GL_ARRAY_BUFFER at call time, so both are bound again here.
    gl_->glBindVertexArray(vertex_array_);
    gl_->glBindBufferARB(GL_ARRAY_BUFFER, vertex_buffer_);
    const struct {
        const char* name;
        GLint size;
        std::size_t offset;
    } attributes[] = {{"InputPosition", 4, offsetof(Vertex, position)},
                      {"InputNormal", 4, offsetof(Vertex, normal)},
                      {"InputUV", 2, offsetof(Vertex, texcoord)}};
    // An input the program does not use has location -1 and is skipped, so a shader may declare
    // any subset of the three. The stride is sizeof(Vertex), and the member offset is passed as a
    // pointer, the form GL takes for buffer offsets.
    for (const auto& a : attributes) {
        GLint location = gl_->glGetAttribLocation(program_, a.name);
        if (location < 0) continue;
        gl_->glVertexAttribPointer(static_cast<GLuint>(location), a.size, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                                   reinterpret_cast<const void*>(a.offset));
        gl_->glEnableVertexAttribArray(static_cast<GLuint>(location));
    }
    // Points the sampler at unit 0, where SetTexture binds, and sets every matrix to identity so
    // the quad reaches the target unchanged by any transform the shader applies.
    Set("DiffuseTexture", 0);
    for (const char* name : {"World", "View", "Projection", "WorldView", "WorldViewIT", "WorldViewProj",
                             "DiffuseTextureTransform"})
        Set(name, mat4_identity());
    return true;
}

void GLPassHarness::SetTexture(int width, int height, const std::vector<std::uint8_t>& rgba) {
    // The texture name is created once; later calls replace the image in the same texture.
    if (!texture_) gl_->glGenTextures(1, &texture_);
    gl_->glActiveTextureARB(GL_TEXTURE0);
    gl_->glBindTexture(GL_TEXTURE_2D, texture_);
    gl_->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl_->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Makes level 0 the only level, so the texture is complete without mipmaps.
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
}

// Each call creates a new buffer and binds it to `binding`. An earlier buffer at the same binding
// is unbound but stays allocated until destruction.
void GLPassHarness::SetStorageBuffer(unsigned binding, const void* data, std::size_t bytes) {
    GLuint buffer = 0;
    gl_->glGenBuffersARB(1, &buffer);
    buffers_.push_back(buffer);
    gl_->glBindBufferARB(GL_SHADER_STORAGE_BUFFER, buffer);
    gl_->glBufferDataARB(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(bytes), data, GL_STATIC_DRAW);
    gl_->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, buffer);
}

void GLPassHarness::Set(const char* name, float value) { set_uniform(*gl_, program_, name, value); }
void GLPassHarness::Set(const char* name, int value) { set_uniform(*gl_, program_, name, value); }
void GLPassHarness::Set(const char* name, const std::array<float, 2>& value) { set_uniform(*gl_, program_, name, value); }
void GLPassHarness::Set(const char* name, const std::array<float, 4>& value) { set_uniform(*gl_, program_, name, value); }
void GLPassHarness::Set(const char* name, const Matrix4& value) { set_uniform(*gl_, program_, name, value); }

void GLPassHarness::MakeTarget(int width, int height) {
    // An existing target of the same size is reused as it is.
    if (framebuffer_ && width == target_width_ && height == target_height_) return;
    if (!target_texture_) gl_->glGenTextures(1, &target_texture_);
    // Unit 1 is used so the input texture on unit 0 stays bound, and unit 0 is made active again
    // afterwards. The target's contents stay undefined until a draw, because no data is uploaded.
    gl_->glActiveTextureARB(GL_TEXTURE1);
    gl_->glBindTexture(GL_TEXTURE_2D, target_texture_);
    gl_->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl_->glActiveTextureARB(GL_TEXTURE0);
    if (!framebuffer_) gl_->glGenFramebuffers(1, &framebuffer_);
    gl_->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    gl_->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target_texture_, 0);
    target_width_ = width;
    target_height_ = height;
}

void GLPassHarness::Draw(int width, int height) {
    MakeTarget(width, height);
    // Bound again because MakeTarget returns early when it reuses a target.
    gl_->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    gl_->glViewport(0, 0, width, height);
    // With depth test, culling and blending off, each target pixel is exactly the fragment
    // program's output.
    gl_->glDisable(GL_DEPTH_TEST);
    gl_->glDisable(GL_CULL_FACE);
    gl_->glDisable(GL_BLEND);
    gl_->glUseProgram(program_);
    gl_->glBindVertexArray(vertex_array_);
    gl_->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // glFinish blocks until the GPU has finished, so timing and read-back see the finished pass.
    gl_->glFinish();
}

std::vector<std::uint8_t> GLPassHarness::ReadBack() {
    // Sized from the last target, 4 bytes per pixel; 64 x 32 gives 8192 bytes. Before any Draw the
    // size is 0 x 0 and the vector is empty.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(target_width_) * target_height_ * 4);
    gl_->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    gl_->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl_->glReadPixels(0, 0, target_width_, target_height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

void set_lenticular_uniforms(GLPassHarness& h, const LenticularUniforms& u) {
    // The generic lambda resolves to the Set overload that matches each value's type.
    for_each_lenticular_uniform(u, [&](const char* name, const auto& value) { h.Set(name, value); });
}

}  // namespace vantle::test
