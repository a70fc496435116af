#pragma once
// OpenGL on an X11 display through EGL: window contexts on existing X
// windows and surfaceless off-screen contexts on the same display, so the
// two can share objects.
#include <memory>
#include <mutex>
#include <string>

#include "platform/gl/GLPlatform.h"

namespace vantle::gl {

class EGLSession;

class EGLX11Platform final : public GLPlatform {
public:
    // Opens its own connection to display_name (empty: $DISPLAY).
    explicit EGLX11Platform(const std::string& display_name);
    ~EGLX11Platform() override;
    const char* Name() const override { return "egl-x11"; }
    std::unique_ptr<GLContext> CreateContext(const ContextRequest& request) override;
    // The window must stay alive for as long as the context. Contexts may
    // outlive the platform.
    std::unique_ptr<GLContext> CreateWindowContext(NativeWindow window, const ContextRequest& request) override;
    std::string LastError() const override;
    bool Ready() const { return session_ != nullptr; }

private:
    // The X connection (a Display*, kept out of this header) lives until the
    // last context made here is gone.
    std::shared_ptr<void> x_display_;
    std::shared_ptr<EGLSession> session_;
    mutable std::mutex mutex_;
    std::string error_;
};

}  // namespace vantle::gl
