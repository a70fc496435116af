#pragma once
// What the EGL backends share: an initialised display (terminated when its
// last user goes), config choice, context creation with a version fallback,
// and the context class itself.
#define EGL_NO_X11
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/gl/GLPlatform.h"

namespace vantle::gl {

class EGLSession : public std::enable_shared_from_this<EGLSession> {
public:
    // platform is an EGL_PLATFORM_* value for eglGetPlatformDisplay;
    // native_owner keeps the native display alive until EGL is done with it.
    static std::shared_ptr<EGLSession> Open(EGLenum platform, void* native_display, std::string& error,
                                            std::shared_ptr<void> native_owner = {});
    // The display of the EGL context current on this thread (someone
    // else's): used as it is, never terminated here.
    static std::shared_ptr<EGLSession> AdoptCurrentDisplay(std::string& error);
    ~EGLSession();
    EGLSession(const EGLSession&) = delete;
    EGLSession& operator=(const EGLSession&) = delete;

    EGLDisplay Display() const { return display_; }
    bool HasExtension(const char* name) const;

    // An 8-bit RGBA config with depth and stencil for the surface types;
    // with a visual id, only one whose native visual matches.
    EGLConfig ChooseConfig(EGLint surface_type, EGLint visual_id, std::string& error) const;

    // Takes ownership of surface (may be EGL_NO_SURFACE for surfaceless).
    // after_swap runs after every successful swap (the window system's sync).
    std::unique_ptr<GLContext> CreateContext(EGLConfig config, EGLSurface surface, bool window,
                                             const ContextRequest& request, std::string& error,
                                             std::function<void()> after_swap = {});

    // A context drawing to an X window, in a config of the window's visual
    // (0: any window config).
    std::unique_ptr<GLContext> CreateX11WindowContext(std::uintptr_t window, EGLint visual_id,
                                                      const ContextRequest& request, std::string& error,
                                                      std::function<void()> after_swap = {});

    // An off-screen context: surfaceless, or with its own pbuffer of the
    // request's size when it names one.
    std::unique_ptr<GLContext> CreateOffscreenContext(const ContextRequest& request, std::string& error);

    // The desktop OpenGL context current on this thread on this display, as
    // a context that is never destroyed here; null when there is none.
    std::unique_ptr<GLContext> BorrowCurrent(std::string& error);

private:
    EGLSession(EGLDisplay display, std::shared_ptr<void> native_owner)
        : display_(display), native_owner_(std::move(native_owner)) {}
    EGLDisplay display_;
    std::shared_ptr<void> native_owner_;
    bool owned_ = true;
};

// Text of the calling thread's last EGL error.
std::string egl_error_text();
// Whether the client (display-less) extension list holds name.
bool egl_client_has_extension(const char* name);

}  // namespace vantle::gl
