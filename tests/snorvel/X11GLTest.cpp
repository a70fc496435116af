// A window context on an X server (Xvfb in the test run), shared with an
// off-screen context on the same display.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/gl/GLApi.h"
#include "platform/gl/X11Window.h"
#include "service_engine/snorvel/opengl/OpenGLEncapsulation.h"

using namespace vantle;

namespace {

// Skips each test unless VANTLE_TEST_X_DISPLAY names a display; an empty value skips too. Set-up
// fails with the platform's error text when no GL platform can be made for that display.
class X11GL : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("VANTLE_TEST_X_DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "VANTLE_TEST_X_DISPLAY is not set: no X server for window tests";
        display_ = display;
        std::string error;
        platform_ = gl::make_x11_gl_platform(display_, &error);
        ASSERT_NE(platform_, nullptr) << error;
    }
    std::string display_;
    std::unique_ptr<gl::GLPlatform> platform_;
};

}  // namespace

TEST_F(X11GL, SharedWindowContextClearsSwapsAndReadsBack) {
    std::string error;
    auto window = gl::X11Window::Create(display_, 64, 48, &error);
    ASSERT_NE(window, nullptr) << error;
    // Starts as white so that a read which writes nothing cannot pass the check against 0.
    std::uint32_t rgb = 0xffffff;
    ASSERT_TRUE(window->ReadPixel(32, 24, rgb));
    EXPECT_EQ(rgb, 0u);  // the window's black background before any drawing

    auto offscreen = platform_->CreateContext({});
    ASSERT_NE(offscreen, nullptr) << platform_->LastError();
    ASSERT_TRUE(offscreen->MakeCurrent());
    // Makes a texture on the off-screen context, finishes it and releases the context before the
    // window context is created sharing with it.
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glFinish();
    ASSERT_TRUE(offscreen->ReleaseCurrent());

    gl::ContextRequest request;
    request.share = offscreen.get();
    {
        auto context = platform_->CreateWindowContext(window->Handle(), request);
        ASSERT_NE(context, nullptr) << platform_->LastError();
        EXPECT_TRUE(context->HasWindow());
        EXPECT_TRUE(context->IsCompatibilityProfile());
        ASSERT_TRUE(context->MakeCurrent());
        EXPECT_TRUE(glIsTexture(texture));  // shared at creation

        auto table = make_opengl_encapsulation();
        EXPECT_TRUE(table->wglSwapIntervalEXT(1));
        table->glViewport(0, 0, 64, 48);
        // 0.2, 0.6 and 1.0 times 255 give 51, 153 and 255, the values the read-back expects within
        // one step.
        table->glClearColor(0.2f, 0.6f, 1.0f, 1.0f);
        table->glClear(GL_COLOR_BUFFER_BIT);
        ASSERT_TRUE(context->SwapBuffers());
        table->glFinish();

        ASSERT_TRUE(window->ReadPixel(32, 24, rgb));
        EXPECT_NEAR(static_cast<int>(rgb >> 16 & 0xff), 51, 1);
        EXPECT_NEAR(static_cast<int>(rgb >> 8 & 0xff), 153, 1);
        EXPECT_NEAR(static_cast<int>(rgb & 0xff), 255, 1);
        // x = 64 is one past the 64-pixel-wide window, so this read must be refused.
        EXPECT_FALSE(window->ReadPixel(64, 0, rgb));
        table->glDeleteTextures(1, &texture);
        ASSERT_TRUE(context->ReleaseCurrent());
    }
}

TEST_F(X11GL, ABadWindowFailsCleanly) {
    // Both window id 0 and an id that names no window are refused. The error text kept after the
    // second names the reason.
    EXPECT_EQ(platform_->CreateWindowContext(0, {}), nullptr);
    EXPECT_EQ(platform_->CreateWindowContext(0x7ffffff0, {}), nullptr);
    EXPECT_NE(platform_->LastError().find("not an X window"), std::string::npos);
    // The platform still works after the refused window.
    EXPECT_NE(platform_->CreateContext({}), nullptr) << platform_->LastError();
}
