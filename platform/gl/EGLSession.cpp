/*
 * Wraps one EGL display for desktop OpenGL: Open() initializes it and counts its users
 * process-wide so the last session terminates it, while AdoptCurrentDisplay() and BorrowCurrent()
 * take over a display and context another party made current without ever terminating or
 * destroying them. Contexts come from ChooseConfig(), which picks an 8-bit RGB config, optionally
 * matching an X visual, and then CreateContext(), which tries compatibility versions from the
 * request downward. After a context is made, it is briefly made current to read its real version
 * and profile, and then the thread's previous binding is restored. EGLGLContext keeps the session
 * alive through a shared pointer, so the display outlives every context made on it.
 */
#include "platform/gl/EGLSession.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/gl/GLXAdopted.h"

namespace vantle::gl {

namespace {

// eglTerminate is process-wide per display, so sessions on the same display
// count their users and the last one terminates. Never destroyed: sessions
// held by process-wide objects end while the process exits.
std::mutex& display_mutex() {
    // Allocated and never deleted, so the lock and map outlive static destructors that may still
    // end sessions.
    static auto* m = new std::mutex;
    return *m;
}
std::map<EGLDisplay, int>& display_users() {
    static auto* users = new std::map<EGLDisplay, int>;
    return *users;
}

// The driver loads its back-end (and its shader compiler) at the first
// eglInitialize and unloads it at the last eglTerminate. Kept loaded, the
// next session does not pay for loading it again, and what the driver keeps
// for the process's life stays attributable to it.
void keep_driver_loaded() {
    // RTLD_NOLOAD only touches objects already mapped and RTLD_NODELETE pins them, so loaded
    // driver libraries stay mapped after eglTerminate without anything new being loaded.
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void*) {
            const char* name = info->dlpi_name;
            if (name && (std::strstr(name, "/dri/") || std::strstr(name, "libgallium")))
                dlopen(name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

// Matches whole space-separated words, so a name matches only a complete entry, not the front of a
// longer one; a null list or an empty name gives false.
bool list_has(const char* list, const char* name) {
    if (!list || !name || !*name) return false;
    const std::size_t n = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n) {
        bool starts = p == list || p[-1] == ' ';
        bool ends = p[n] == '\0' || p[n] == ' ';
        if (starts && ends) return true;
    }
    return false;
}

// Ordered newest first, so the first version that creates is the highest available at or below the
// request.
constexpr int kVersions[][2] = {{4, 6}, {4, 5}, {4, 4}, {4, 3}, {4, 2}, {4, 1}, {4, 0}, {3, 3},
                                {3, 2}, {3, 1}, {3, 0}, {2, 1}, {2, 0}};

// Everything a thread had current, so creation can put it back.
struct SavedCurrent {
    // Captures the thread's current binding at construction; Restore() brings it back, or only
    // unbinds the display when no context was current.
    SavedCurrent()
        : display(eglGetCurrentDisplay()),
          draw(eglGetCurrentSurface(EGL_DRAW)),
          read(eglGetCurrentSurface(EGL_READ)),
          context(eglGetCurrentContext()) {}
    void Restore() const {
        if (context != EGL_NO_CONTEXT)
            eglMakeCurrent(display, draw, read, context);
        else if (display != EGL_NO_DISPLAY)
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    EGLDisplay display;
    EGLSurface draw;
    EGLSurface read;
    EGLContext context;
};

class EGLGLContext final : public GLContext {
public:
    EGLGLContext(std::shared_ptr<EGLSession> session, EGLContext context, EGLSurface surface, bool window,
                 std::function<void()> after_swap)
        : session_(std::move(session)),
          context_(context),
          surface_(surface),
          read_surface_(surface),
          window_(window),
          after_swap_(std::move(after_swap)) {}

    // Someone else's context and surfaces: used, never destroyed.
    static std::unique_ptr<EGLGLContext> Borrow(std::shared_ptr<EGLSession> session, EGLContext context,
                                                EGLSurface draw, EGLSurface read) {
        // Borrowed contexts report no window and no swap callback, and the caller's read surface
        // may differ from its draw surface.
        auto borrowed = std::make_unique<EGLGLContext>(std::move(session), context, draw, false, nullptr);
        borrowed->read_surface_ = read;
        borrowed->owned_ = false;
        return borrowed;
    }

    ~EGLGLContext() override {
        // The display is read before the ownership check; for a borrowed context nothing is
        // released or destroyed.
        EGLDisplay d = session_->Display();
        if (!owned_) return;
        // Unbinding first when this thread holds it lets the context and surface be destroyed at
        // once here.
        if (Current() == this) ReleaseCurrent();
        // A context still current on another thread is freed by EGL once
        // that thread lets go of it.
        eglDestroyContext(d, context_);
        if (surface_ != EGL_NO_SURFACE) eglDestroySurface(d, surface_);
    }

    bool CurrentHere() const override { return eglGetCurrentContext() == context_; }

    bool MakeCurrent() override {
        // One window-system interface at a time per thread.
        release_glx_current();
        eglBindAPI(EGL_OPENGL_API);
        if (!eglMakeCurrent(session_->Display(), surface_, read_surface_, context_)) return false;
        SetCurrent(this);
        return true;
    }

    bool ReleaseCurrent() override {
        eglBindAPI(EGL_OPENGL_API);
        bool ok = eglMakeCurrent(session_->Display(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (ok) SetCurrent(nullptr);
        return ok;
    }

    bool SwapBuffers() override {
        // A context without a surface (surfaceless off-screen) has nothing to swap and reports
        // success.
        if (surface_ == EGL_NO_SURFACE) return true;
        if (!eglSwapBuffers(session_->Display(), surface_)) return false;
        if (after_swap_) after_swap_();
        return true;
    }

    bool SetSwapInterval(int interval) override {
        // eglSwapInterval acts on the current surface, so the call is refused unless this context
        // is current here.
        if (Current() != this) return false;
        if (surface_ == EGL_NO_SURFACE) return true;
        return eglSwapInterval(session_->Display(), interval);
    }

    ProcAddress GetProcAddress(const char* name) const override { return eglGetProcAddress(name); }

    bool HasWindow() const override { return window_; }

    EGLContext Handle() const { return context_; }
    EGLDisplay DisplayHandle() const { return session_->Display(); }

    void SetInfo(int major, int minor, bool compatibility, std::string renderer, std::string version) {
        major_ = major;
        minor_ = minor;
        compatibility_ = compatibility;
        renderer_ = std::move(renderer);
        version_ = std::move(version);
    }

private:
    std::shared_ptr<EGLSession> session_;
    EGLContext context_;
    EGLSurface surface_;
    EGLSurface read_surface_;
    bool window_;
    bool owned_ = true;
    std::function<void()> after_swap_;
};

}  // namespace

std::string egl_error_text() {
    EGLint e = eglGetError();
    switch (e) {
        case EGL_SUCCESS: return "EGL_SUCCESS";
        case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
        case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
        case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
        case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
        case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
        case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
        case EGL_BAD_CURRENT_SURFACE: return "EGL_BAD_CURRENT_SURFACE";
        case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
        case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
        case EGL_BAD_NATIVE_PIXMAP: return "EGL_BAD_NATIVE_PIXMAP";
        case EGL_BAD_NATIVE_WINDOW: return "EGL_BAD_NATIVE_WINDOW";
        case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
        case EGL_BAD_SURFACE: return "EGL_BAD_SURFACE";
        case EGL_CONTEXT_LOST: return "EGL_CONTEXT_LOST";
        default: return "EGL error " + std::to_string(e);
    }
}

ProcAddress default_proc_address(const char* name) { return eglGetProcAddress(name); }

// Unbinds whatever EGL context this thread has, on the display it is current on; with none current
// nothing is called.
void release_egl_current() {
    if (eglGetCurrentContext() != EGL_NO_CONTEXT)
        eglMakeCurrent(eglGetCurrentDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

bool egl_client_has_extension(const char* name) {
    return list_has(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), name);
}

std::shared_ptr<EGLSession> EGLSession::Open(EGLenum platform, void* native_display, std::string& error,
                                             std::shared_ptr<void> native_owner) {
    // EGL returns the same display handle for the same platform and native display, which is what
    // lets the user count below be keyed by handle.
    EGLDisplay display = eglGetPlatformDisplay(platform, native_display, nullptr);
    if (display == EGL_NO_DISPLAY) {
        error = "eglGetPlatformDisplay failed: " + egl_error_text();
        return nullptr;
    }
    std::lock_guard lock(display_mutex());
    // Creates a zero entry for a new display; only the first user initializes it.
    int& users = display_users()[display];
    if (users == 0) {
        EGLint major = 0, minor = 0;
        if (!eglInitialize(display, &major, &minor)) {
            error = "eglInitialize failed: " + egl_error_text();
            // The failed entry is removed so the next Open() tries eglInitialize again instead of
            // seeing a stale count.
            display_users().erase(display);
            return nullptr;
        }
        keep_driver_loaded();
    }
    ++users;
    return std::shared_ptr<EGLSession>(new EGLSession(display, std::move(native_owner)));
}

std::shared_ptr<EGLSession> EGLSession::AdoptCurrentDisplay(std::string& error) {
    EGLDisplay display = eglGetCurrentDisplay();
    if (display == EGL_NO_DISPLAY || eglGetCurrentContext() == EGL_NO_CONTEXT) {
        error = "no EGL context is current on this thread";
        return nullptr;
    }
    auto session = std::shared_ptr<EGLSession>(new EGLSession(display, nullptr));
    // Not owned: its destructor neither decrements a count nor terminates the display the other
    // party uses.
    session->owned_ = false;
    return session;
}

std::unique_ptr<GLContext> EGLSession::BorrowCurrent(std::string& error) {
    EGLContext context = eglGetCurrentContext();
    if (context == EGL_NO_CONTEXT || eglGetCurrentDisplay() != display_) {
        error = "no EGL context of this display is current on this thread";
        return nullptr;
    }
    EGLint api = 0;
    // Only desktop OpenGL contexts are accepted; an OpenGL ES context current on the display is
    // refused.
    if (!eglQueryContext(display_, context, EGL_CONTEXT_CLIENT_TYPE, &api) || api != EGL_OPENGL_API) {
        error = "the current EGL context is not a desktop OpenGL context";
        return nullptr;
    }
    auto borrowed = EGLGLContext::Borrow(shared_from_this(), context, eglGetCurrentSurface(EGL_DRAW),
                                         eglGetCurrentSurface(EGL_READ));
    auto text = [](GLenum name) {
        const GLubyte* s = glGetString(name);
        return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
    };
    std::string version = text(GL_VERSION);
    int major = 0, minor = 0;
    parse_gl_version(version.c_str(), major, minor);
    // The profile is not queried here; a borrowed context is recorded as compatibility.
    borrowed->SetInfo(major, minor, true, text(GL_RENDERER), std::move(version));
    // It is current here already; this layer now knows it.
    borrowed->MakeCurrent();
    return borrowed;
}

// Sessions made by Open() decrement their display's count, and the one that brings it to zero
// removes the entry and terminates the display.
EGLSession::~EGLSession() {
    if (!owned_) return;
    std::lock_guard lock(display_mutex());
    auto it = display_users().find(display_);
    if (it != display_users().end() && --it->second == 0) {
        display_users().erase(it);
        eglTerminate(display_);
    }
}

bool EGLSession::HasExtension(const char* name) const {
    return list_has(eglQueryString(display_, EGL_EXTENSIONS), name);
}

EGLConfig EGLSession::ChooseConfig(EGLint surface_type, EGLint visual_id, std::string& error) const {
    const EGLint attribs[] = {EGL_SURFACE_TYPE, surface_type, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                              EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8,
                              EGL_DEPTH_SIZE, 24, EGL_NONE};
    EGLint count = 0;
    // The first call only counts matching configs; zero matches is an error.
    if (!eglChooseConfig(display_, attribs, nullptr, 0, &count) || count == 0) {
        error = "no OpenGL config: " + egl_error_text();
        return nullptr;
    }
    std::vector<EGLConfig> configs(static_cast<std::size_t>(count));
    eglChooseConfig(display_, attribs, configs.data(), count, &count);
    // EGL sorts deeper colour first; the renderer wants plain 8-bit channels
    // and, on a window, the window's own visual.
    EGLConfig fallback = nullptr;
    for (EGLint i = 0; i < count; ++i) {
        EGLint r = 0, g = 0, b = 0, visual = 0;
        eglGetConfigAttrib(display_, configs[i], EGL_RED_SIZE, &r);
        eglGetConfigAttrib(display_, configs[i], EGL_GREEN_SIZE, &g);
        eglGetConfigAttrib(display_, configs[i], EGL_BLUE_SIZE, &b);
        eglGetConfigAttrib(display_, configs[i], EGL_NATIVE_VISUAL_ID, &visual);
        // With a visual id given, configs of other visuals are skipped entirely; 0 accepts any.
        if (visual_id != 0 && visual != visual_id) continue;
        // An exact 8/8/8 config wins immediately; otherwise the first matching deeper config is
        // kept, e.g. a list of a 10-bit config then an 8-bit one returns the 8-bit one.
        if (r == 8 && g == 8 && b == 8) return configs[i];
        if (!fallback) fallback = configs[i];
    }
    if (!fallback) error = "no OpenGL config for visual " + std::to_string(visual_id);
    return fallback;
}

// Takes ownership of surface: every failure path destroys it, and on success it passes to the
// returned context.
std::unique_ptr<GLContext> EGLSession::CreateContext(EGLConfig config, EGLSurface surface, bool window,
                                                     const ContextRequest& request, std::string& error,
                                                     std::function<void()> after_swap) {
    auto drop_surface = [&] {
        if (surface != EGL_NO_SURFACE) eglDestroySurface(display_, surface);
    };
    EGLContext share = EGL_NO_CONTEXT;
    if (request.share) {
        auto* other = dynamic_cast<const EGLGLContext*>(request.share);
        // Sharing needs a context of this same display made by this layer; anything else fails
        // before a context is created.
        if (!other || other->DisplayHandle() != display_) {
            error = "the shared context belongs to another platform or display";
            drop_surface();
            return nullptr;
        }
        share = other->Handle();
    }
    if (!eglBindAPI(EGL_OPENGL_API)) {
        error = "eglBindAPI(EGL_OPENGL_API) failed: " + egl_error_text();
        drop_surface();
        return nullptr;
    }

    EGLContext context = EGL_NO_CONTEXT;
    for (const auto& v : kVersions) {
        // Skips versions above the request, e.g. asking for 3.3 tries 3.3, then 3.2 down to 2.0.
        if (v[0] > request.major || (v[0] == request.major && v[1] > request.minor)) continue;
        EGLint attribs[16];
        int n = 0;
        attribs[n++] = EGL_CONTEXT_MAJOR_VERSION;
        attribs[n++] = v[0];
        attribs[n++] = EGL_CONTEXT_MINOR_VERSION;
        attribs[n++] = v[1];
        // The profile attribute exists only from 3.2 (3.2 gives 32 here), so older versions are
        // requested without it. At most nine entries are written, within the sixteen of attribs.
        if (v[0] * 10 + v[1] >= 32) {
            attribs[n++] = EGL_CONTEXT_OPENGL_PROFILE_MASK;
            attribs[n++] = EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT;
        }
        if (request.debug) {
            attribs[n++] = EGL_CONTEXT_OPENGL_DEBUG;
            attribs[n++] = EGL_TRUE;
        }
        attribs[n++] = EGL_NONE;
        context = eglCreateContext(display_, config, share, attribs);
        if (context != EGL_NO_CONTEXT) break;
    }
    if (context == EGL_NO_CONTEXT) {
        error = "no desktop OpenGL compatibility context up to " + std::to_string(request.major) + "." +
                std::to_string(request.minor) + ": " + egl_error_text();
        drop_surface();
        return nullptr;
    }

    // Read what the driver actually made (it may exceed what was asked).
    SavedCurrent saved;
    // Binding needs a surface or surfaceless-context support; when it fails the new context and
    // surface are destroyed and the caller's binding is put back.
    if (!eglMakeCurrent(display_, surface, surface, context)) {
        error = "eglMakeCurrent failed on the new context: " + egl_error_text();
        eglDestroyContext(display_, context);
        drop_surface();
        saved.Restore();
        return nullptr;
    }
    auto text = [](GLenum name) {
        const GLubyte* s = glGetString(name);
        return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
    };
    std::string version = text(GL_VERSION);
    std::string renderer = text(GL_RENDERER);
    int major = 0, minor = 0;
    parse_gl_version(version.c_str(), major, minor);
    bool compatibility = true;
    // Profiles exist from 3.2 on, so only those versions query the mask; older contexts count as
    // compatibility.
    if (major * 10 + minor >= 32) {
        GLint mask = 0;
        glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
        compatibility = (mask & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT) != 0;
    }
    // Unbinds before restoring so that, when nothing was current before, the new context is not
    // left current on this thread.
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    saved.Restore();

    auto result = std::make_unique<EGLGLContext>(shared_from_this(), context, surface, window, std::move(after_swap));
    result->SetInfo(major, minor, compatibility, std::move(renderer), std::move(version));
    return result;
}

std::unique_ptr<GLContext> EGLSession::CreateX11WindowContext(std::uintptr_t window, EGLint visual_id,
                                                              const ContextRequest& request, std::string& error,
                                                              std::function<void()> after_swap) {
    EGLConfig config = ChooseConfig(EGL_WINDOW_BIT, visual_id, error);
    if (!config) return nullptr;
    // EGL's X11 platform takes a pointer to the X window id, so the id is copied into an unsigned
    // long first.
    unsigned long native = static_cast<unsigned long>(window);  // an X window id
    EGLSurface surface = eglCreatePlatformWindowSurface(display_, config, &native, nullptr);
    if (surface == EGL_NO_SURFACE) {
        error = "eglCreatePlatformWindowSurface failed: " + egl_error_text();
        return nullptr;
    }
    return CreateContext(config, surface, true, request, error, std::move(after_swap));
}

std::unique_ptr<GLContext> EGLSession::CreateOffscreenContext(const ContextRequest& request, std::string& error) {
    EGLConfig config = ChooseConfig(EGL_PBUFFER_BIT, 0, error);
    if (!config) return nullptr;
    EGLSurface surface = EGL_NO_SURFACE;
    // Without a positive width and height no pbuffer is made and the context is created with no
    // surface at all.
    if (request.width > 0 && request.height > 0) {
        const EGLint attribs[] = {EGL_WIDTH, request.width, EGL_HEIGHT, request.height, EGL_NONE};
        surface = eglCreatePbufferSurface(display_, config, attribs);
        if (surface == EGL_NO_SURFACE) {
            error = "eglCreatePbufferSurface failed: " + egl_error_text();
            return nullptr;
        }
    }
    return CreateContext(config, surface, false, request, error);
}

}  // namespace vantle::gl
