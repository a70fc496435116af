// Off-screen contexts on llvmpipe: creation, the filled table, the error
// check's text, sharing and moving a context between threads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <thread>

#include "platform/gl/GLApi.h"
#include "service_engine/snorvel/opengl/GLErrorCheck.h"
#include "service_engine/snorvel/opengl/LoadedOpenGLEncapsulation.h"
#include "tests/snorvel/GLTestSupport.h"

using namespace vantle;

namespace {

// Each test starts with a fresh context current on the calling thread. Tests that release it or
// switch contexts make context_ current again before ending, so TearDown's release acts on the
// context SetUp made.
class HeadlessGL : public ::testing::Test {
protected:
    void SetUp() override {
        platform_ = test::headless_platform();
        ASSERT_NE(platform_, nullptr);
        context_ = platform_->CreateContext({});
        ASSERT_NE(context_, nullptr) << platform_->LastError();
        ASSERT_TRUE(context_->MakeCurrent());
    }
    void TearDown() override {
        if (context_) context_->ReleaseCurrent();
    }

    // A text no other test process writes.
    static std::string unique(const std::string& stem) { return stem + "_" + std::to_string(getpid()); }

    // Not owned by the fixture. It is kept so tests can create further contexts from the same
    // platform that made context_.
    gl::GLPlatform* platform_ = nullptr;
    std::unique_ptr<gl::GLContext> context_;
};

}  // namespace

// Checks that llvmpipe gives a compatibility context of at least 3.3, and that the loaded table
// matches it, resolves both core and ARB names, and really drives it.
TEST_F(HeadlessGL, MakesACompatibilityContextAndFillsTheTable) {
    std::string info = "GL_RENDERER " + context_->Renderer() + "\nGL_VERSION " + context_->Version();
    std::cout << info << "\n";
    log_utf8(Info, info);
    EXPECT_NE(context_->Renderer().find("llvmpipe"), std::string::npos);
    EXPECT_TRUE(context_->IsCompatibilityProfile());
    // Folds major and minor into one number: 4.5 gives 45 and 3.3 gives 33, so the check accepts
    // 3.3 and anything later.
    EXPECT_GE(context_->MajorVersion() * 10 + context_->MinorVersion(), 33);
    EXPECT_EQ(gl::GLContext::Current(), context_.get());

    auto table = make_opengl_encapsulation();
    // The downcast reaches IsLoaded and MajorVersion on the concrete table. A null result means
    // make_opengl_encapsulation built some other kind of table.
    auto* loaded = dynamic_cast<LoadedOpenGLEncapsulation*>(table.get());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->MajorVersion(), context_->MajorVersion());
    std::cout << "vendor " << table->GetVendor() << ", " << table->Extensions().size() << " extensions\n";
    EXPECT_EQ(table->GetVendor(), static_cast<int>(GPUVendor::Unknown));  // llvmpipe names no vendor
    EXPECT_GT(table->Extensions().size(), 50u);
    EXPECT_FALSE(table->HasExtension("GL_EXT_memory_object_win32"));
    // Core names and ARB-suffixed names are mixed here, so both spellings must resolve to loaded
    // entry points.
    for (const char* name : {"glCreateShader", "glGenVertexArrays", "glBindFramebuffer", "glGenBuffersARB",
                             "glActiveTextureARB", "glMapBufferRange", "glUniform1ui"})
        EXPECT_TRUE(loaded->IsLoaded(name)) << name;
    // Never offered on Linux, so never taken from Mesa's stub.
    EXPECT_FALSE(loaded->IsLoaded("glImportMemoryWin32HandleEXT"));

    // The table really drives the context.
    GLuint buffers[1] = {0};
    table->glGenBuffersARB(1, buffers);
    table->glBindBufferARB(GL_ARRAY_BUFFER, buffers[0]);
    const float data[4] = {1, 2, 3, 4};
    // Four floats take 16 bytes, which is the size queried back below.
    table->glBufferDataARB(GL_ARRAY_BUFFER, sizeof data, data, GL_STATIC_DRAW);
    GLint size = 0;
    table->glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    EXPECT_EQ(size, 16);
    GLuint shader = table->glCreateShader(GL_FRAGMENT_SHADER);
    EXPECT_NE(shader, 0u);
    EXPECT_TRUE(table->glIsShader(shader));
    table->glDeleteShader(shader);
    table->glDeleteBuffersARB(1, buffers);
    // Any error raised by the calls above would still be queued here, so GL_NO_ERROR shows that
    // every call was valid.
    EXPECT_EQ(table->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// check_gl_error returns the text it logs: empty when no error is pending, otherwise the error
// name, then " - ", then file:line and a newline.
TEST_F(HeadlessGL, ErrorCheckLogsTheExactText) {
    const std::string file = unique("service_engine/snorvel/ErrorProbe");
    // Nothing is pending after SetUp, so the next check sees only the error from glEnable.
    EXPECT_EQ(check_gl_error(file, 17), "");

    glEnable(0x7fff);  // not a capability
    const std::string expected = "GL_INVALID_ENUM - " + file + ":4242\n";
    EXPECT_EQ(check_gl_error(file, 4242), expected);
    EXPECT_EQ(check_gl_error(file, 4243), "");  // drained

    // A negative width or height is rejected with GL_INVALID_VALUE.
    glViewport(0, 0, -1, -1);
    EXPECT_EQ(check_gl_error(file, 7), "GL_INVALID_VALUE - " + file + ":7\n");

    std::string log = test::written_log();
    // On failure it prints only the last 2000 characters of the log, or the whole log if the log
    // is shorter.
    EXPECT_NE(log.find(" [Error] " + expected), std::string::npos) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
    EXPECT_NE(log.find(" [Error] GL_INVALID_VALUE - " + file + ":7\n"), std::string::npos);
    EXPECT_EQ(log.find(file + ":4243"), std::string::npos);
}

// Each dump is preceded by a unique marker line, and the search starts after that marker. Earlier
// dumps in the same log therefore cannot satisfy the match.
TEST_F(HeadlessGL, VertexArrayStateIsLogged) {
    auto table = make_opengl_encapsulation();
    log_utf8(Info, unique("vao-probe"));
    table->LogVertexArrayState();
    std::string log = test::written_log();
    auto at = log.find(unique("vao-probe"));
    ASSERT_NE(at, std::string::npos);
    // Header, VAO 0, no index buffer and no attribute line before the entry ends.
    EXPECT_NE(log.find(" [Info]  ... querying VAO state:\n  VAO: 0\n  IBO: 0, size=0\n\n", at), std::string::npos);

    GLuint vao = 0, buffers[2] = {0, 0};
    table->glGenVertexArrays(1, &vao);
    table->glBindVertexArray(vao);
    table->glGenBuffersARB(2, buffers);
    table->glBindBufferARB(GL_ARRAY_BUFFER, buffers[0]);
    table->glBufferDataARB(GL_ARRAY_BUFFER, 48, nullptr, GL_STATIC_DRAW);
    // Attribute 2 reads four floats with a stride of 16 from whichever buffer is bound to
    // GL_ARRAY_BUFFER at this moment, buffers[0] (48 bytes). That binding is what the dump reports
    // as its VBO.
    table->glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, 16, nullptr);
    table->glEnableVertexAttribArray(2);
    // The element-buffer binding is stored in the bound VAO, so the dump reports buffers[1] and
    // its 24 bytes.
    table->glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    table->glBufferDataARB(GL_ELEMENT_ARRAY_BUFFER, 24, nullptr, GL_STATIC_DRAW);
    log_utf8(Info, unique("vao-bound"));
    table->LogVertexArrayState();
    log = test::written_log();
    at = log.find(unique("vao-bound"));
    ASSERT_NE(at, std::string::npos);
    // The expected entry lists attribute 2 alone, the one attribute enabled above, followed by the
    // blank line that ends the entry.
    const std::string expected = "  VAO: " + std::to_string(vao) + "\n  IBO: " + std::to_string(buffers[1]) +
                                 ", size=24\n  attrib #2: VBO=" + std::to_string(buffers[0]) + "\n\n";
    EXPECT_NE(log.find(expected, at), std::string::npos);
    // VAO 0 is bound again before the object is deleted.
    table->glBindVertexArray(0);
    table->glDeleteVertexArrays(1, &vao);
    table->glDeleteBuffersARB(2, buffers);
}

// The texture is made in context_. shared names context_ as its share target and alone names none,
// so glIsTexture on the same name shows which context sees it.
TEST_F(HeadlessGL, SharedContextsSeeEachOthersObjects) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    ASSERT_TRUE(glIsTexture(texture));

    gl::ContextRequest shared_request;
    shared_request.share = context_.get();
    auto shared = platform_->CreateContext(shared_request);
    ASSERT_NE(shared, nullptr) << platform_->LastError();
    auto alone = platform_->CreateContext({});
    ASSERT_NE(alone, nullptr) << platform_->LastError();
    // Creating them left this thread's context current.
    EXPECT_EQ(gl::GLContext::Current(), context_.get());

    ASSERT_TRUE(shared->MakeCurrent());
    EXPECT_TRUE(glIsTexture(texture));
    ASSERT_TRUE(alone->MakeCurrent());
    EXPECT_FALSE(glIsTexture(texture));
    // context_ is made current again so the texture is deleted in the context that made it, and
    // TearDown releases the right one.
    ASSERT_TRUE(context_->MakeCurrent());
    glDeleteTextures(1, &texture);
}

// A context may be current on only one thread at a time, so it is released here before the worker
// takes it.
TEST_F(HeadlessGL, ContextMovesBetweenThreads) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    ASSERT_TRUE(context_->ReleaseCurrent());
    EXPECT_EQ(gl::GLContext::Current(), nullptr);

    bool seen = false, current_there = false, released = false;
    std::thread worker([&] {
        // If MakeCurrent fails, all three flags stay false and the expectations after join report
        // it.
        if (!context_->MakeCurrent()) return;
        current_there = gl::GLContext::Current() == context_.get();
        seen = glIsTexture(texture);
        released = context_->ReleaseCurrent();
    });
    // join makes the worker's writes to the flags visible here before they are read.
    worker.join();
    EXPECT_TRUE(current_there);
    EXPECT_TRUE(seen);
    EXPECT_TRUE(released);
    // Back on the test thread for the delete and for TearDown's release.
    ASSERT_TRUE(context_->MakeCurrent());
    glDeleteTextures(1, &texture);
}

// The 32 x 16 request sizes the default framebuffer. Reading (31, 15) reads its top-right pixel,
// so the whole requested size must exist.
TEST_F(HeadlessGL, OffscreenFramebufferClearsAndReadsBack) {
    gl::ContextRequest request;
    request.width = 32;
    request.height = 16;
    auto sized = platform_->CreateContext(request);
    ASSERT_NE(sized, nullptr) << platform_->LastError();
    ASSERT_TRUE(sized->MakeCurrent());
    EXPECT_TRUE(sized->SetSwapInterval(0));
    glClearColor(0.2f, 0.6f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_TRUE(sized->SwapBuffers());
    unsigned char pixel[4] = {};
    glReadPixels(31, 15, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    // Clear values 0.2, 0.6 and 1.0 scaled by 255 give 51, 153 and 255. The tolerance of 1 allows
    // either rounding.
    EXPECT_NEAR(pixel[0], 51, 1);
    EXPECT_NEAR(pixel[1], 153, 1);
    EXPECT_NEAR(pixel[2], 255, 1);
    EXPECT_TRUE(sized->ReleaseCurrent());
    // Not current anywhere: the interval has no surface to apply to.
    EXPECT_FALSE(sized->SetSwapInterval(1));
}

// Uses the platform directly, with no fixture context. Each refusal returns null and leaves a text
// in LastError.
TEST(HeadlessGLPlatform, RefusesWhatItCannotDo) {
    auto* platform = test::headless_platform();
    ASSERT_NE(platform, nullptr);
    // The headless platform returns no context when asked for a window context.
    EXPECT_EQ(platform->CreateWindowContext(1234, {}), nullptr);
    EXPECT_FALSE(platform->LastError().empty());

    // Sharing across platforms cannot work and must be refused, not tried.
    struct Foreign : gl::GLContext {
        bool MakeCurrent() override { return false; }
        bool ReleaseCurrent() override { return false; }
        bool SwapBuffers() override { return false; }
        bool SetSwapInterval(int) override { return false; }
        gl::ProcAddress GetProcAddress(const char*) const override { return nullptr; }
        bool HasWindow() const override { return false; }
    } foreign;
    gl::ContextRequest request;
    request.share = &foreign;
    EXPECT_EQ(platform->CreateContext(request), nullptr);
    EXPECT_NE(platform->LastError().find("another platform"), std::string::npos);

    // An older version is granted as asked or better, still compatible.
    request = {};
    request.major = 3;
    request.minor = 3;
    auto older = platform->CreateContext(request);
    ASSERT_NE(older, nullptr) << platform->LastError();
    EXPECT_TRUE(older->IsCompatibilityProfile());
    EXPECT_GE(older->MajorVersion() * 10 + older->MinorVersion(), 33);
}

// Reads the major.minor number both at the start of the text and after an "OpenGL ES" prefix. A
// text with no minor part, an empty text and null are all refused.
TEST(GLVersionText, IsParsed) {
    int major = 0, minor = 0;
    EXPECT_TRUE(gl::parse_gl_version("4.5 (Compatibility Profile) Mesa 22.3.6", major, minor));
    EXPECT_EQ(major * 10 + minor, 45);
    EXPECT_TRUE(gl::parse_gl_version("OpenGL ES 3.2 Mesa", major, minor));
    EXPECT_EQ(major * 10 + minor, 32);
    EXPECT_FALSE(gl::parse_gl_version("", major, minor));
    EXPECT_FALSE(gl::parse_gl_version(nullptr, major, minor));
    EXPECT_FALSE(gl::parse_gl_version("4", major, minor));
}

// The buffer is made in context_ before adoption, so the adopted context wraps context_. A context
// shared with it must then see that buffer.
TEST_F(HeadlessGL, AHostsCurrentContextIsAdoptedAndItsObjectsShared) {
    auto table = make_opengl_encapsulation();
    GLuint buffer = 0;
    table->glGenBuffersARB(1, &buffer);
    table->glBindBufferARB(GL_ARRAY_BUFFER, buffer);
    table->glBufferDataARB(GL_ARRAY_BUFFER, 64, nullptr, GL_STATIC_DRAW);

    std::string error;
    {
        // host lives only inside this block, so destroying it at the closing brace is what the
        // checks after the block test.
        gl::AdoptedContext host = gl::adopt_current_context(&error);
        ASSERT_NE(host.context, nullptr) << error;
        ASSERT_NE(host.platform, nullptr);
        EXPECT_EQ(gl::GLContext::Current(), host.context.get());
        gl::ContextRequest request;
        request.share = host.context.get();
        auto shared = host.platform->CreateContext(request);
        ASSERT_NE(shared, nullptr) << host.platform->LastError();
        // The host's buffer is seen from another thread's shared context.
        GLint seen_size = 0;
        // The worker builds its own table once shared is current on the worker's thread.
        std::thread([&] {
            if (!shared->MakeCurrent()) return;
            auto other = make_opengl_encapsulation();
            other->glBindBufferARB(GL_ARRAY_BUFFER, buffer);
            other->glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &seen_size);
            shared->ReleaseCurrent();
        }).join();
        EXPECT_EQ(seen_size, 64);
        // Releasing and then making current again shows that the adopted wrapper controls whether
        // the host's context is current.
        EXPECT_TRUE(host.context->ReleaseCurrent());
        EXPECT_TRUE(host.context->MakeCurrent());
    }
    // Letting the adopted pieces go destroys nothing of the host's.
    ASSERT_TRUE(context_->MakeCurrent());
    GLint size = 0;
    // This table was built before adoption. It still works on context_ and finds the 64-byte
    // buffer intact.
    table->glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    EXPECT_EQ(size, 64);
    EXPECT_EQ(table->glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // Nothing current: nothing to adopt.
    ASSERT_TRUE(context_->ReleaseCurrent());
    gl::AdoptedContext none = gl::adopt_current_context(&error);
    EXPECT_EQ(none.context, nullptr);
    EXPECT_EQ(none.platform, nullptr);
    EXPECT_FALSE(error.empty());
    // Current again for the delete and for TearDown's release.
    ASSERT_TRUE(context_->MakeCurrent());
    table->glDeleteBuffersARB(1, &buffer);
}
