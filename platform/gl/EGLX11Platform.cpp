#include "platform/gl/EGLX11Platform.h"

#include <X11/Xlib.h>

#include "platform/gl/EGLSession.h"
#include "platform/x11/XConnections.h"

namespace vantle::gl {

namespace {

// Xlib's default error handler ends the process; a bad window id from a
// caller must only fail the call. The previous handler is put back.
bool query_window(Display* display, Window window, XWindowAttributes& attributes) {
    static std::mutex m;
    static bool failed = false;
    std::lock_guard lock(m);
    failed = false;
    XSync(display, False);
    auto previous = XSetErrorHandler([](Display*, XErrorEvent*) -> int {
        failed = true;
        return 0;
    });
    Status ok = XGetWindowAttributes(display, window, &attributes);
    XSync(display, False);
    XSetErrorHandler(previous);
    return ok != 0 && !failed;
}

}  // namespace

EGLX11Platform::EGLX11Platform(const std::string& display_name) {
    // Contexts are made current on several threads, and a lost server must
    // not end the process from one of them.
    Display* display = x11::open_connection(display_name);
    if (!display) {
        error_ = "cannot open X display \"" + display_name + "\"";
        return;
    }
    x_display_ = std::shared_ptr<void>(display, [](void* d) { x11::close_connection(static_cast<Display*>(d)); });
    if (!egl_client_has_extension("EGL_KHR_platform_x11") && !egl_client_has_extension("EGL_EXT_platform_x11")) {
        error_ = "EGL offers no X11 platform";
        return;
    }
    session_ = EGLSession::Open(EGL_PLATFORM_X11_KHR, display, error_, x_display_);
}

EGLX11Platform::~EGLX11Platform() = default;

std::unique_ptr<GLContext> EGLX11Platform::CreateContext(const ContextRequest& request) {
    std::lock_guard lock(mutex_);
    if (!session_) return nullptr;
    if (!session_->HasExtension("EGL_KHR_surfaceless_context")) {
        error_ = "EGL_KHR_surfaceless_context is not offered on this display";
        return nullptr;
    }
    return session_->CreateOffscreenContext(request, error_);
}

std::unique_ptr<GLContext> EGLX11Platform::CreateWindowContext(NativeWindow window, const ContextRequest& request) {
    std::lock_guard lock(mutex_);
    if (!session_) return nullptr;
    XWindowAttributes attributes{};
    if (!window || !query_window(static_cast<Display*>(x_display_.get()), static_cast<Window>(window), attributes)) {
        error_ = "not an X window: " + std::to_string(window);
        return nullptr;
    }
    // The config must render in the window's own visual.
    EGLint visual_id = static_cast<EGLint>(XVisualIDFromVisual(attributes.visual));
    // Software rendering posts each frame as an image on EGL's connection;
    // waiting for the server makes a swapped frame visible to anyone who
    // looks at the window next, and keeps the client from running ahead.
    std::weak_ptr<void> connection = x_display_;
    auto sync = [connection] {
        if (auto display = connection.lock()) XSync(static_cast<Display*>(display.get()), False);
    };
    return session_->CreateX11WindowContext(window, visual_id, request, error_, sync);
}

std::string EGLX11Platform::LastError() const {
    std::lock_guard lock(mutex_);
    return error_;
}

std::unique_ptr<GLPlatform> make_x11_gl_platform(const std::string& display_name, std::string* error) {
    auto platform = std::make_unique<EGLX11Platform>(display_name);
    if (!platform->Ready()) {
        if (error) *error = platform->LastError();
        return nullptr;
    }
    return platform;
}

}  // namespace vantle::gl
