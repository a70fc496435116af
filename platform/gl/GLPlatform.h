#pragma once
// A small window-system interface for OpenGL: a platform makes contexts
// (off-screen or on a native window), a context is made current on any
// thread, swaps and resolves entry points. Backends: EGL surfaceless
// (headless), EGL on X11, and the EGL or GLX context of a host.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vantle::gl {

using ProcAddress = void (*)();

// An X11 window id (or another window system's handle) as a plain integer.
using NativeWindow = std::uintptr_t;

class GLContext;

struct ContextRequest {
    // Desktop OpenGL compatibility profile; when the driver cannot make the
    // wanted version, the highest lower compatibility version it offers is
    // taken and reported through the context.
    int major = 4;
    int minor = 5;
    bool debug = false;
    // Objects are shared with this context (same platform only).
    const GLContext* share = nullptr;
    // Off-screen contexts only: a default framebuffer of this size; 0 × 0
    // makes a surfaceless context that draws into framebuffer objects.
    int width = 0;
    int height = 0;
};

class GLContext {
public:
    virtual ~GLContext();
    GLContext(const GLContext&) = delete;
    GLContext& operator=(const GLContext&) = delete;

    // Binds the context (and its surface) to the calling thread. A context
    // is current on at most one thread; release it there first.
    virtual bool MakeCurrent() = 0;
    // Unbinds whatever context is current on the calling thread.
    virtual bool ReleaseCurrent() = 0;
    // Presents the back buffer; true and nothing else without a window.
    virtual bool SwapBuffers() = 0;
    // Needs the context current on the calling thread.
    virtual bool SetSwapInterval(int interval) = 0;
    virtual ProcAddress GetProcAddress(const char* name) const = 0;
    virtual bool HasWindow() const = 0;
    // Whether the window system has this context current on the calling
    // thread: someone else may have bound or let go of it meanwhile.
    virtual bool CurrentHere() const { return Current() == this; }

    // What the driver gave (read once at creation).
    int MajorVersion() const { return major_; }
    int MinorVersion() const { return minor_; }
    bool IsCompatibilityProfile() const { return compatibility_; }
    const std::string& Renderer() const { return renderer_; }
    const std::string& Version() const { return version_; }

    // The context this layer made current on the calling thread, or null.
    static GLContext* Current();

    // Never given twice in a process, unlike an address a later context can reuse.
    std::uint64_t Serial() const { return serial_; }
    // Told the serial of every context as it is destroyed (one listener; null: none).
    static void SetDestroyedListener(void (*listener)(std::uint64_t serial));

protected:
    GLContext();
    static void SetCurrent(GLContext* context);

    const std::uint64_t serial_;

    int major_ = 0;
    int minor_ = 0;
    bool compatibility_ = false;
    std::string renderer_;
    std::string version_;
};

class GLPlatform {
public:
    virtual ~GLPlatform() = default;
    virtual const char* Name() const = 0;
    // Null on failure; LastError says why.
    virtual std::unique_ptr<GLContext> CreateContext(const ContextRequest& request) = 0;
    // A context drawing to the window; null where the platform has no windows.
    virtual std::unique_ptr<GLContext> CreateWindowContext(NativeWindow window, const ContextRequest& request) = 0;
    virtual std::string LastError() const = 0;
    // A platform on what someone else owns (a host's X connection) may see it
    // go: `closing` then runs on the thread that ends it, while it still
    // works, and every context of the platform must be gone when it returns.
    // The platform makes no context after that. Platforms on what this layer
    // owns never run it.
    virtual void WhenClosing(std::function<void()> closing) { (void)closing; }
};

// Off-screen contexts on Mesa's surfaceless EGL platform (no display server);
// null when EGL cannot offer it.
std::unique_ptr<GLPlatform> make_headless_gl_platform(std::string* error = nullptr);
// Contexts on an X11 display (":0"; empty means $DISPLAY); null when the
// display cannot be opened or EGL cannot use it.
std::unique_ptr<GLPlatform> make_x11_gl_platform(const std::string& display_name, std::string* error = nullptr);

// The OpenGL context the calling thread has current through EGL or GLX (made
// by someone else, e.g. a host application) as a context this layer never
// destroys, and a platform on the same EGL display or X connection, whose
// contexts can share objects with it. Both null, with the reason in `error`,
// when no desktop OpenGL context that can be shared is current.
struct AdoptedContext {
    std::unique_ptr<GLPlatform> platform;
    std::unique_ptr<GLContext> context;
};
AdoptedContext adopt_current_context(std::string* error = nullptr);

// The window system's own lookup, for a context made current elsewhere.
ProcAddress default_proc_address(const char* name);

// "major.minor" from a GL_VERSION string ("4.5 (Compatibility Profile) Mesa
// 22.3.6"); false when it does not start with one.
bool parse_gl_version(const char* text, int& major, int& minor);

}  // namespace vantle::gl
