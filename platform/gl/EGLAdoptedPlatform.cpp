// A platform on the EGL display of a context someone else made current, so
// that our contexts share objects with theirs (sharing needs one display).
#include <X11/Xlib.h>

#include <mutex>

#include "platform/gl/EGLSession.h"
#include "platform/gl/GLXAdopted.h"
#include "platform/x11/XConnections.h"

namespace vantle::gl {

namespace {

class EGLAdoptedPlatform final : public GLPlatform {
public:
    explicit EGLAdoptedPlatform(std::shared_ptr<EGLSession> session) : session_(std::move(session)) {}
    ~EGLAdoptedPlatform() override {
        if (x_display_) x11::close_connection(x_display_);
    }
    const char* Name() const override { return "egl-adopted"; }

    std::unique_ptr<GLContext> CreateContext(const ContextRequest& request) override {
        std::lock_guard lock(mutex_);
        if (!session_->HasExtension("EGL_KHR_surfaceless_context")) {
            error_ = "EGL_KHR_surfaceless_context is not offered on this display";
            return nullptr;
        }
        return session_->CreateOffscreenContext(request, error_);
    }

    // The window's visual is read on a connection of our own to the same
    // server ($DISPLAY); without one any window config is tried.
    std::unique_ptr<GLContext> CreateWindowContext(NativeWindow window, const ContextRequest& request) override {
        std::lock_guard lock(mutex_);
        if (!window) {
            error_ = "no window";
            return nullptr;
        }
        if (!x_display_) x_display_ = x11::open_connection({});
        EGLint visual_id = 0;
        if (x_display_) {
            XWindowAttributes attributes{};
            auto previous = XSetErrorHandler([](Display*, XErrorEvent*) -> int { return 0; });
            if (XGetWindowAttributes(x_display_, static_cast<Window>(window), &attributes))
                visual_id = static_cast<EGLint>(XVisualIDFromVisual(attributes.visual));
            XSync(x_display_, False);
            XSetErrorHandler(previous);
        }
        return session_->CreateX11WindowContext(window, visual_id, request, error_);
    }

    std::string LastError() const override {
        std::lock_guard lock(mutex_);
        return error_;
    }

private:
    std::shared_ptr<EGLSession> session_;
    Display* x_display_ = nullptr;
    mutable std::mutex mutex_;
    std::string error_;
};

}  // namespace

AdoptedContext adopt_current_context(std::string* error) {
    std::string why;
    AdoptedContext adopted;
    auto session = EGLSession::AdoptCurrentDisplay(why);
    if (session) adopted.context = session->BorrowCurrent(why);
    if (adopted.context) {
        adopted.platform = std::make_unique<EGLAdoptedPlatform>(std::move(session));
        return adopted;
    }
    // Not EGL's: GLX, what toolkits on X make by default.
    if (!session) {
        std::string glx_why;
        adopted = adopt_current_glx_context(glx_why);
        if (adopted.context) return adopted;
        why = glx_why == "no GLX context is current on this thread"
                  ? "no OpenGL context is current on this thread, neither through EGL nor through GLX"
                  : glx_why;
    }
    if (error) *error = why;
    return adopted;
}

}  // namespace vantle::gl
