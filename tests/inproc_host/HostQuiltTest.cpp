// A host's own texture on the maker display's window: the host fills a quilt
// in its context, hands it over (or draws it itself), and what the X server
// shows is the lens encoding of that quilt.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <GL/gl.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/gl/GLPlatform.h"
#include "service_engine/displays/Calibration.h"
#include "service_engine/snorvel/CalibrationBlock.h"
#include "service_engine/snorvel/LenticularParameters.h"
#include "tests/inproc_host/HostSupport.h"
#include "tests/snorvel/LenticularReference.h"
#include "tests/support/TempFolder.h"

// Last: Xlib's macros clash with names above.
#include <GL/glx.h>
#include <GL/glxext.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// The window rectangle: the simulated maker display is placed here and screen_pixels reads exactly
// this area back.
constexpr int kX = 100, kY = 100;
constexpr int kWidth = vantle::test::kPanelWidth, kHeight = vantle::test::kPanelHeight;

// What the screen shows at the window's rectangle, as RGBA rows from the bottom.
std::vector<std::uint8_t> screen_pixels(Display* x) {
    std::vector<std::uint8_t> rgba;
    // Reading the root window gets what the server shows at the rectangle, the library's window
    // included; the host's own window is unmapped, so it never appears.
    XImage* image = XGetImage(x, DefaultRootWindow(x), kX, kY, kWidth, kHeight, AllPlanes, ZPixmap);
    // A failed read returns an empty vector, which the wait loop treats as "not matched yet" and
    // retries.
    if (!image) return rgba;
    rgba.resize(static_cast<std::size_t>(kWidth) * kHeight * 4);
    for (int row = 0; row < kHeight; ++row)
        for (int column = 0; column < kWidth; ++column) {
            const unsigned long pixel = XGetPixel(image, column, row);
            // XImage row 0 is the top, so screen row r goes to output row kHeight-1-r: the top row
            // lands last, giving rows from the bottom as the reference comparison takes them.
            std::uint8_t* out = &rgba[(static_cast<std::size_t>(kHeight - 1 - row) * kWidth + column) * 4];
            // The shifts of 16 and 8 take red from bits 16–23 and green from bits 8–15, the 24-bit
            // TrueColor layout the private Xvfb screen is read with.
            out[0] = static_cast<std::uint8_t>((pixel & image->red_mask) >> 16);
            out[1] = static_cast<std::uint8_t>((pixel & image->green_mask) >> 8);
            out[2] = static_cast<std::uint8_t>(pixel & image->blue_mask);
            // The screen carries no alpha, so every pixel is opaque.
            out[3] = 255;
        }
    XDestroyImage(image);
    return rgba;
}

// The library, loaded for the rest of the process, and the calls every host
// here makes.
struct Api {
    // RTLD_NODELETE keeps the library in the process after the test's dlclose; if loading fails
    // the pointers stay null and Loaded() reports false.
    Api() : library(dlopen(VANTLE_INPROC_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {
        EXPECT_NE(library, nullptr) << dlerror();
        if (!library) return;
        initialize = Get<bool()>("initialize_vantle");
        uninitialize = Get<bool()>("uninitialize_vantle");
        instance_gl = Get<bool(int*, bool, int)>("instance_window_gl");
    }
    template <class F>
    F* Get(const char* name) {
        void* f = dlsym(library, name);
        EXPECT_NE(f, nullptr) << name;
        return reinterpret_cast<F*>(f);
    }
    // Covers only the three entries fetched in the constructor; callers check the ones they fetch
    // later through Get.
    bool Loaded() const { return initialize && uninitialize && instance_gl; }
    void* library;
    bool (*initialize)() = nullptr;
    bool (*uninitialize)() = nullptr;
    bool (*instance_gl)(int*, bool, int) = nullptr;
};

using QuiltCall = bool(unsigned, std::uint64_t, int, int, int, int, int, float, float);

// A host context made as toolkits on X make theirs by default: a GLX context
// for an X window of the host's own connection, current through glXMakeCurrent;
// desktop OpenGL 3.3 compatibility, or OpenGL ES 3.2.
class GlxHost {
public:
    // Each failed step returns early with context_ still null, so Ready() is false and the
    // destructor frees only what was made.
    explicit GlxHost(const char* display_name, bool es = false) : display_(XOpenDisplay(display_name)) {
        if (!display_) return;
        const int screen = DefaultScreen(display_);
        // A None-terminated list of attribute and value pairs: a window-renderable,
        // double-buffered RGBA config with 8 bits per colour and a 24-bit depth buffer.
        const int wanted[] = {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE,
                              GLX_RGBA_BIT, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_DEPTH_SIZE, 24,
                              GLX_DOUBLEBUFFER, True, None};
        int count = 0;
        GLXFBConfig* configs = glXChooseFBConfig(display_, screen, wanted, &count);
        if (!configs) return;
        // The first config is copied out before XFree releases the array that holds it.
        const GLXFBConfig config = configs[0];
        XFree(configs);
        XVisualInfo* visual = glXGetVisualFromFBConfig(display_, config);
        if (!visual) return;
        XSetWindowAttributes attributes{};
        // The window's visual differs from the root's in general, so it needs a colormap made for
        // that visual, or XCreateWindow fails.
        colormap_ = XCreateColormap(display_, RootWindow(display_, screen), visual->visual, AllocNone);
        attributes.colormap = colormap_;
        // Unmapped and small: it stays out of the picture the test reads.
        window_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0, 16, 16, 0, visual->depth, InputOutput,
                                visual->visual, CWColormap, &attributes);
        XFree(visual);
        const auto create = reinterpret_cast<PFNGLXCREATECONTEXTATTRIBSARBPROC>(
            glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));
        // es selects OpenGL ES 3.2 through the ES profile bit, otherwise desktop 3.3 with the
        // compatibility profile.
        const int version[] = {GLX_CONTEXT_MAJOR_VERSION_ARB, 3, GLX_CONTEXT_MINOR_VERSION_ARB, es ? 2 : 3,
                               GLX_CONTEXT_PROFILE_MASK_ARB,
                               es ? GLX_CONTEXT_ES2_PROFILE_BIT_EXT : GLX_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB, None};
        // No share context and a direct context; without the ARB entry point context_ stays null
        // and Ready() is false.
        if (create) context_ = create(display_, config, nullptr, True, version);
    }
    // The context is released before it is destroyed, and the display is closed last because every
    // other handle needs it.
    ~GlxHost() {
        if (context_) {
            glXMakeCurrent(display_, None, nullptr);
            glXDestroyContext(display_, context_);
        }
        if (window_) XDestroyWindow(display_, window_);
        if (colormap_) XFreeColormap(display_, colormap_);
        if (display_) XCloseDisplay(display_);
    }
    GlxHost(const GlxHost&) = delete;
    GlxHost& operator=(const GlxHost&) = delete;
    bool Ready() const { return context_ != nullptr; }
    bool MakeCurrent() { return glXMakeCurrent(display_, window_, context_); }
    bool ReleaseCurrent() { return glXMakeCurrent(display_, None, nullptr); }

private:
    Display* display_;
    Colormap colormap_ = 0;
    ::Window window_ = 0;
    GLXContext context_ = nullptr;
};

std::string calling_thread_name() {
    // PR_GET_NAME writes at most 16 bytes including the terminator, so the zeroed buffer always
    // ends in a null.
    char name[16] = {};
    prctl(PR_GET_NAME, name);
    return name;
}

}  // namespace

TEST(HostQuilt, TheHostsTextureIsWhatTheScreenShowsLensEncoded) {
    vantle::test::TempFolder folder;
    // Sets DISPLAY and a simulated maker display at the window rectangle; it returns null when the
    // run has no private Xvfb.
    const char* display = vantle::test::use_private_display(folder.path(), {{true, kX, kY, kWidth, kHeight}});
    if (!display) GTEST_SKIP() << "needs the private Xvfb";

    // The host's context: through EGL, and through GLX as toolkits on X make it.
    auto platform = vantle::gl::make_x11_gl_platform(display);
    ASSERT_NE(platform, nullptr);
    auto egl_host = platform->CreateContext({});
    ASSERT_NE(egl_host, nullptr) << platform->LastError();
    GlxHost glx_host(display);
    ASSERT_TRUE(glx_host.Ready());
    struct Host {
        const char* name;
        std::function<bool()> make_current;
        std::function<bool()> release;
    };
    const Host hosts[] = {
        {"EGL host", [&] { return egl_host->MakeCurrent(); }, [&] { return egl_host->ReleaseCurrent(); }},
        {"GLX host", [&] { return glx_host.MakeCurrent(); }, [&] { return glx_host.ReleaseCurrent(); }},
    };
    // A connection of the test's own for reading the screen, apart from both hosts and the
    // library.
    Display* screen = XOpenDisplay(display);
    ASSERT_NE(screen, nullptr);

    Api api;
    ASSERT_TRUE(api.Loaded());
    const auto initialize = api.initialize, uninitialize = api.uninitialize;
    const auto instance_gl = api.instance_gl;
    auto set_calibration =
        api.Get<bool(unsigned, float, float, float, int, int, float, float, int, int, const float*)>(
            "set_calibration");
    auto set_quilt = api.Get<QuiltCall>("set_interop_quilt_texture_gl");
    auto draw_quilt = api.Get<QuiltCall>("draw_interop_quilt_texture_gl");
    // Get only records a failure, so these can be null and must be checked before the loop calls
    // them.
    ASSERT_TRUE(set_calibration && set_quilt && draw_quilt);

    // The lens of the window, and the host's quilt.
    const auto calibration = vantle::make_calibration(0.3f, 50.f, -7.f, kWidth, kHeight, 324.f, 0.f, 0, 0, nullptr);
    vantle::CalibrationBlock block;
    vantle::apply_calibration(block, *calibration);
    block.filter_edge = true;  // what a maker display's calibration turns on
    // A 5 by 9 tile grid, passed both to the reference (through block and pass) and to each quilt
    // call, so the two agree.
    const int columns = 5, rows = 9;
    const float aspect = 1.78f;
    block.tile_columns = columns;
    block.tile_rows = rows;
    const vantle::test::Quilt quilt = vantle::test::make_quilt(83, 77);
    const auto uniforms = vantle::lenticular_uniforms(vantle::lenticular_inputs(block, quilt.width, quilt.height),
                                                      vantle::LenticularContent{});
    // aspect 1.78 is the same value the quilt call passes, so reference and library lay out the
    // views alike.
    const vantle::test::PassCase pass{"host quilt", columns, rows, quilt.width, quilt.height, block.shader_pitch,
                                      block.shader_slope, block.center, std::nullopt, block.filter_edge, 0, 0, 0.0f,
                                      std::nullopt, aspect};

    struct Mode {
        const char* name;
        bool caller_renders;
        QuiltCall* call;
    };
    const Mode modes[] = {Mode{"handed to the render thread", false, set_quilt},
                          Mode{"drawn by the host", true, draw_quilt}};
    // Four runs, each host with each mode, each with its own initialize and uninitialize, so no
    // window or texture carries over.
    for (const Host& host : hosts) {
        for (const Mode& mode : modes) {
            SCOPED_TRACE(std::string(host.name) + ", " + mode.name);
            // The quilt texture is created in the host's context, which must be current before the
            // library is initialized.
            ASSERT_TRUE(host.make_current());
            // Taken before the library runs on this thread; the check after the match expects the
            // same name.
            const std::string thread_name = calling_thread_name();
            ASSERT_TRUE(initialize());
            GLuint texture = 0;
            glGenTextures(1, &texture);
            glBindTexture(GL_TEXTURE_2D, texture);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, quilt.width, quilt.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         quilt.rgba.data());
            glBindTexture(GL_TEXTURE_2D, 0);
            // Finishes the upload before another context samples the texture.
            glFinish();

            int id = 0;
            ASSERT_TRUE(instance_gl(&id, mode.caller_renders, -1));
            const auto unsigned_id = static_cast<unsigned>(id);
            ASSERT_TRUE(set_calibration(unsigned_id, 0.3f, 50.f, -7.f, kWidth, kHeight, 324.f, 0.f, 0, 0, nullptr));
            vantle::test::Comparison last;
            // Polls every 10 ms for up to 10 s, sending the quilt again each time, because the
            // first frames may not have reached the screen.
            const bool matched = vantle::test::wait_until([&] {
                if (!mode.call(unsigned_id, texture, GL_RGBA, quilt.width, quilt.height, columns, rows, aspect, 0.0f))
                    return false;
                const auto pixels = screen_pixels(screen);
                if (pixels.empty()) return false;
                last = vantle::test::compare_with_reference(pass, quilt, uniforms, block.cells, pixels);
                // It needs zero bad pixels and more than half the window compared, so a comparison
                // that skipped most pixels cannot pass.
                return last.bad == 0 && last.compared > kWidth * kHeight / 2;
            });
            EXPECT_TRUE(matched) << last.bad << " of " << last.compared << " pixels differ; first " << last.first_bad;
            EXPECT_EQ(calling_thread_name(), thread_name);  // the host's thread keeps its name

            EXPECT_TRUE(uninitialize());
            // Made current again so that glDeleteTextures acts on the host's context, whatever
            // uninitialize left current.
            ASSERT_TRUE(host.make_current());
            glDeleteTextures(1, &texture);
            // Released so the next host can make its own context current.
            host.release();
        }
    }
    XCloseDisplay(screen);
    dlclose(api.library);
    // The library's log must not show that the window's context failed to share lists with the
    // host's.
    EXPECT_EQ(vantle::test::library_log().find("wglShareLists failed"), std::string::npos);
}

// A host that checks glGetError after asking for a window finds no error of
// ours in its context, whether it is desktop OpenGL or OpenGL ES.
TEST(HostQuilt, AWindowRequestLeavesNoErrorInTheHostsContext) {
    vantle::test::TempFolder folder;
    const char* display = vantle::test::use_private_display(folder.path(), {{true, kX, kY, kWidth, kHeight}});
    if (!display) GTEST_SKIP() << "needs the private Xvfb";
    Api api;
    ASSERT_TRUE(api.Loaded());
    for (const bool es : {false, true}) {
        SCOPED_TRACE(es ? "OpenGL ES 3.2" : "desktop OpenGL 3.3");
        GlxHost host(display, es);
        ASSERT_TRUE(host.Ready());
        ASSERT_TRUE(host.MakeCurrent());
        // A clean error state first, so any error found after the window request is the library's.
        ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        ASSERT_TRUE(api.initialize());
        int id = 0;
        // The result is ignored: only the host's error state is under test.
        api.instance_gl(&id, false, -1);  // whether it shares is not the point here
        // glGetError returns and clears one error flag, so GL_NO_ERROR here means the request left
        // no error behind.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        EXPECT_TRUE(api.uninitialize());
        // Released before host is destroyed at the end of the iteration.
        host.ReleaseCurrent();
    }
}
