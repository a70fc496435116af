#pragma once
// Off-screen OpenGL on Mesa's surfaceless EGL platform: no display server,
// contexts draw into framebuffer objects or a pbuffer of a given size.
#include <memory>
#include <mutex>
#include <string>

#include "platform/gl/GLPlatform.h"

namespace vantle::gl {

class EGLSession;

class EGLHeadlessPlatform final : public GLPlatform {
public:
    EGLHeadlessPlatform();
    ~EGLHeadlessPlatform() override;
    const char* Name() const override { return "egl-surfaceless"; }
    std::unique_ptr<GLContext> CreateContext(const ContextRequest& request) override;
    // Headless has no windows: always null.
    std::unique_ptr<GLContext> CreateWindowContext(NativeWindow window, const ContextRequest& request) override;
    std::string LastError() const override;
    bool Ready() const { return session_ != nullptr; }

private:
    std::shared_ptr<EGLSession> session_;
    mutable std::mutex mutex_;  // guards error_ when threads create contexts at once
    std::string error_;
};

}  // namespace vantle::gl
