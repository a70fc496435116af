#include "platform/gl/EGLHeadlessPlatform.h"

#include "platform/gl/EGLSession.h"

namespace vantle::gl {

EGLHeadlessPlatform::EGLHeadlessPlatform() {
    if (egl_client_has_extension("EGL_MESA_platform_surfaceless")) {
        session_ = EGLSession::Open(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, error_);
    } else {
        error_ = "EGL_MESA_platform_surfaceless is not offered";
    }
    if (session_ && !session_->HasExtension("EGL_KHR_surfaceless_context")) {
        error_ = "EGL_KHR_surfaceless_context is not offered";
        session_.reset();
    }
}

EGLHeadlessPlatform::~EGLHeadlessPlatform() = default;

std::unique_ptr<GLContext> EGLHeadlessPlatform::CreateContext(const ContextRequest& request) {
    std::lock_guard lock(mutex_);
    if (!session_) return nullptr;
    EGLConfig config = session_->ChooseConfig(EGL_PBUFFER_BIT, 0, error_);
    if (!config) return nullptr;
    EGLSurface surface = EGL_NO_SURFACE;
    if (request.width > 0 && request.height > 0) {
        const EGLint attribs[] = {EGL_WIDTH, request.width, EGL_HEIGHT, request.height, EGL_NONE};
        surface = eglCreatePbufferSurface(session_->Display(), config, attribs);
        if (surface == EGL_NO_SURFACE) {
            error_ = "eglCreatePbufferSurface failed: " + egl_error_text();
            return nullptr;
        }
    }
    return session_->CreateContext(config, surface, false, request, error_);
}

std::unique_ptr<GLContext> EGLHeadlessPlatform::CreateWindowContext(NativeWindow, const ContextRequest&) {
    std::lock_guard lock(mutex_);
    error_ = "the headless platform has no windows";
    return nullptr;
}

std::string EGLHeadlessPlatform::LastError() const {
    std::lock_guard lock(mutex_);
    return error_;
}

std::unique_ptr<GLPlatform> make_headless_gl_platform(std::string* error) {
    auto platform = std::make_unique<EGLHeadlessPlatform>();
    if (!platform->Ready()) {
        if (error) *error = platform->LastError();
        return nullptr;
    }
    return platform;
}

}  // namespace vantle::gl
