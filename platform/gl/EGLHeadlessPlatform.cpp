/*
 * Builds OpenGL contexts without a display server on Mesa's surfaceless EGL platform, and it is
 * usable only when both the platform and surfaceless contexts are offered. The constructor opens
 * the session or records why not; Ready() reports which happened, and make_headless_gl_platform()
 * turns a failed platform into null plus its reason.
 */
#include "platform/gl/EGLHeadlessPlatform.h"

#include "platform/gl/EGLSession.h"

namespace vantle::gl {

EGLHeadlessPlatform::EGLHeadlessPlatform() {
    if (egl_client_has_extension("EGL_MESA_platform_surfaceless")) {
        session_ = EGLSession::Open(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, error_);
    } else {
        error_ = "EGL_MESA_platform_surfaceless is not offered";
    }
    // A display without surfaceless contexts could not make the size-less contexts
    // CreateOffscreenContext allows, so the session is dropped and Ready() turns false.
    if (session_ && !session_->HasExtension("EGL_KHR_surfaceless_context")) {
        error_ = "EGL_KHR_surfaceless_context is not offered";
        session_.reset();
    }
}

EGLHeadlessPlatform::~EGLHeadlessPlatform() = default;

std::unique_ptr<GLContext> EGLHeadlessPlatform::CreateContext(const ContextRequest& request) {
    std::lock_guard lock(mutex_);
    // A platform that failed to open keeps its constructor's reason in error_ rather than
    // overwriting it.
    if (!session_) return nullptr;
    return session_->CreateOffscreenContext(request, error_);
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
    // The reason is copied out before the unready platform is destroyed with the returned null.
    if (!platform->Ready()) {
        if (error) *error = platform->LastError();
        return nullptr;
    }
    return platform;
}

}  // namespace vantle::gl
