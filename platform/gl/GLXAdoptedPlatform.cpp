// A platform on the X connection and screen of a GLX context someone else
// made current (toolkits on X make GLX contexts by default), so that our
// contexts share objects with theirs. The driver shares objects only between
// contexts of one connection, so ours are made on the host's connection.
// The host may close that connection before it lets the library go (a
// toolkit's quit does): Xlib runs an extension's close hook from
// XCloseDisplay while the connection still works, and ours ends every use
// of it there.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gl/GLXAdopted.h"

// Last: Xlib's internal header (the close hook's home) defines min and max.
#include <GL/glx.h>
#include <GL/glxext.h>
#include <X11/Xlibint.h>
#undef min
#undef max

namespace vantle::gl {

namespace {

constexpr int kVersions[][2] = {{4, 6}, {4, 5}, {4, 4}, {4, 3}, {4, 2}, {4, 1}, {4, 0}, {3, 3},
                                {3, 2}, {3, 1}, {3, 0}, {2, 1}, {2, 0}};

// Xlib's default error handler ends the process: a refused context or a bad
// window from a caller must only fail the call. Handlers are process-wide,
// so one trap at a time, and the previous handler is put back.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) : display_(display), lock_(mutex()) {
        XSync(display_, False);
        failed() = false;
        previous_ = XSetErrorHandler([](Display*, XErrorEvent*) -> int {
            failed() = true;
            return 0;
        });
    }
    ~ErrorTrap() {
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }
    bool Failed() {
        XSync(display_, False);
        return failed();
    }

private:
    static std::mutex& mutex() {
        static auto* m = new std::mutex;
        return *m;
    }
    static bool& failed() {
        static bool value = false;
        return value;
    }
    Display* display_;
    std::lock_guard<std::mutex> lock_;
    int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

// A host's X connection as our contexts on it see it. Once the host has
// closed it nothing of ours calls X on it again: its Display is freed.
struct HostConnection {
    explicit HostConnection(Display* display) : display(display) {}
    Display* const display;
    std::atomic<bool> closed{false};
    std::mutex mutex;  // guards what follows
    bool closing = false;
    std::vector<std::function<void()>> handlers;

    // Runs at once when the connection is closing or closed already.
    void WhenClosing(std::function<void()> handler) {
        {
            std::lock_guard lock(mutex);
            if (!closing) {
                handlers.push_back(std::move(handler));
                return;
            }
        }
        handler();
    }
    void Close() {
        std::vector<std::function<void()>> run;
        {
            std::lock_guard lock(mutex);
            closing = true;
            run.swap(handlers);
        }
        for (auto& handler : run)
            if (handler) handler();
        closed.store(true);
    }
};

// The host connections with our close hook, by Display and with the
// extension number the hook is filed under.
struct HookedConnections {
    std::mutex mutex;
    std::map<Display*, std::pair<std::shared_ptr<HostConnection>, int>> open;
};
HookedConnections& hooked() {
    static auto* h = new HookedConnections;
    return *h;
}

extern "C" int on_host_connection_closing(Display* display, XExtCodes*) {
    std::shared_ptr<HostConnection> connection;
    {
        auto& h = hooked();
        std::lock_guard lock(h.mutex);
        auto it = h.open.find(display);
        if (it == h.open.end()) return 0;
        connection = std::move(it->second.first);
        // A later connection may get the same address.
        h.open.erase(it);
    }
    connection->Close();
    return 0;
}

std::shared_ptr<HostConnection> watch_host_connection(Display* display) {
    auto& h = hooked();
    std::lock_guard lock(h.mutex);
    if (auto it = h.open.find(display); it != h.open.end()) return it->second.first;
    auto connection = std::make_shared<HostConnection>(display);
    if (XExtCodes* codes = XAddExtension(display)) {
        XESetCloseDisplay(display, codes->extension, on_host_connection_closing);
        h.open.emplace(display, std::make_pair(connection, codes->extension));
    }
    return connection;
}

// Unloaded while a host's connection stays open, the library must not leave
// it a hook into code that is gone.
struct UnhookAtUnload {
    ~UnhookAtUnload() {
        auto& h = hooked();
        std::lock_guard lock(h.mutex);
        for (auto& [display, entry] : h.open) XESetCloseDisplay(display, entry.second, nullptr);
        h.open.clear();
    }
} unhook_at_unload;

ProcAddress glx_proc(const char* name) { return glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)); }

bool extension_listed(Display* display, int screen, const char* name) {
    const char* list = glXQueryExtensionsString(display, screen);
    if (!list) return false;
    const std::string all = std::string(" ") + list + " ";
    return all.find(std::string(" ") + name + " ") != std::string::npos;
}

class GLXGLContext final : public GLContext {
public:
    GLXGLContext(std::shared_ptr<HostConnection> connection, GLXContext context, GLXDrawable draw, GLXDrawable read,
                 bool owned, bool window, GLXPbuffer pbuffer)
        : connection_(std::move(connection)),
          display_(connection_->display),
          context_(context),
          draw_(draw),
          read_(read),
          owned_(owned),
          window_(window),
          pbuffer_(pbuffer) {}

    ~GLXGLContext() override {
        if (!owned_) return;
        // The host closed the connection: the context went with it.
        if (connection_->closed.load()) return;
        if (Current() == this) ReleaseCurrent();
        // A context still current on another thread goes once that thread lets go of it.
        glXDestroyContext(display_, context_);
        if (pbuffer_) glXDestroyPbuffer(display_, pbuffer_);
    }

    bool MakeCurrent() override {
        if (connection_->closed.load()) return false;
        // One window-system interface at a time per thread.
        release_egl_current();
        if (!glXMakeContextCurrent(display_, draw_, read_, context_)) return false;
        SetCurrent(this);
        return true;
    }

    bool ReleaseCurrent() override {
        if (connection_->closed.load()) {
            SetCurrent(nullptr);
            return true;
        }
        if (!glXMakeContextCurrent(display_, None, None, nullptr)) return false;
        SetCurrent(nullptr);
        return true;
    }

    bool SwapBuffers() override {
        if (!window_) return true;
        if (connection_->closed.load()) return false;
        glXSwapBuffers(display_, draw_);
        // Software rendering posts the frame as an image: waiting for the
        // server makes it visible to whoever looks at the window next.
        XSync(display_, False);
        return true;
    }

    bool SetSwapInterval(int interval) override {
        if (Current() != this) return false;
        if (!window_) return true;
        if (swap_ext_) {
            swap_ext_(display_, draw_, interval);
            return true;
        }
        if (swap_mesa_) return swap_mesa_(static_cast<unsigned>(interval)) == 0;
        return interval == 0;
    }

    // The swap-interval entry points the screen offers, looked up once.
    void FindSwapControl(int screen) {
        if (extension_listed(display_, screen, "GLX_EXT_swap_control"))
            swap_ext_ = reinterpret_cast<SwapEXT>(glx_proc("glXSwapIntervalEXT"));
        else if (extension_listed(display_, screen, "GLX_MESA_swap_control"))
            swap_mesa_ = reinterpret_cast<SwapMESA>(glx_proc("glXSwapIntervalMESA"));
    }

    ProcAddress GetProcAddress(const char* name) const override { return glx_proc(name); }
    bool HasWindow() const override { return window_; }

    GLXContext Handle() const { return context_; }
    Display* DisplayHandle() const { return display_; }
    bool CurrentHere() const override { return glXGetCurrentContext() == context_; }

    void ReadInfo() {
        auto text = [](GLenum name) {
            const GLubyte* s = glGetString(name);
            return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
        };
        version_ = text(GL_VERSION);
        renderer_ = text(GL_RENDERER);
        parse_gl_version(version_.c_str(), major_, minor_);
        compatibility_ = true;
        // OpenGL ES has no profiles: asking would leave an error in a host's context.
        if (version_.rfind("OpenGL ES", 0) == 0) {
            compatibility_ = false;
            return;
        }
        if (major_ * 10 + minor_ >= 32) {
            GLint mask = 0;
            glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
            compatibility_ = (mask & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT) != 0;
        }
    }

private:
    using SwapEXT = void (*)(Display*, GLXDrawable, int);
    using SwapMESA = int (*)(unsigned);
    const std::shared_ptr<HostConnection> connection_;
    Display* display_;
    GLXContext context_;
    GLXDrawable draw_;
    GLXDrawable read_;
    bool owned_;
    bool window_;
    GLXPbuffer pbuffer_;
    SwapEXT swap_ext_ = nullptr;
    SwapMESA swap_mesa_ = nullptr;
};

// Everything a thread had current through GLX, so creation can put it back.
struct SavedGLXCurrent {
    SavedGLXCurrent()
        : display(glXGetCurrentDisplay()),
          draw(glXGetCurrentDrawable()),
          read(glXGetCurrentReadDrawable()),
          context(glXGetCurrentContext()) {}
    void Restore(Display* fallback) const {
        if (context)
            glXMakeContextCurrent(display, draw, read, context);
        else
            glXMakeContextCurrent(fallback, None, None, nullptr);
    }
    Display* display;
    GLXDrawable draw;
    GLXDrawable read;
    GLXContext context;
};

class GLXAdoptedPlatform final : public GLPlatform {
public:
    GLXAdoptedPlatform(std::shared_ptr<HostConnection> connection, int screen)
        : connection_(std::move(connection)), display_(connection_->display), screen_(screen) {}
    const char* Name() const override { return "glx-adopted"; }

    std::unique_ptr<GLContext> CreateContext(const ContextRequest& request) override {
        std::lock_guard lock(mutex_);
        if (Closed()) return nullptr;
        GLXFBConfig config = ChooseConfig(GLX_PBUFFER_BIT, 0);
        if (!config) return nullptr;
        // GLX has no surfaceless contexts everywhere: a pbuffer of at least one pixel.
        const int attributes[] = {GLX_PBUFFER_WIDTH, request.width > 0 ? request.width : 1, GLX_PBUFFER_HEIGHT,
                                  request.height > 0 ? request.height : 1, None};
        GLXPbuffer pbuffer = 0;
        {
            ErrorTrap trap(display_);
            pbuffer = glXCreatePbuffer(display_, config, attributes);
            if (trap.Failed()) pbuffer = 0;
        }
        if (!pbuffer) {
            error_ = "glXCreatePbuffer failed";
            return nullptr;
        }
        return Make(config, pbuffer, false, pbuffer, request);
    }

    std::unique_ptr<GLContext> CreateWindowContext(NativeWindow window, const ContextRequest& request) override {
        std::lock_guard lock(mutex_);
        if (Closed()) return nullptr;
        XWindowAttributes attributes{};
        bool known = false;
        if (window) {
            ErrorTrap trap(display_);
            known = XGetWindowAttributes(display_, static_cast<Window>(window), &attributes) != 0 && !trap.Failed();
        }
        if (!known) {
            error_ = "not an X window: " + std::to_string(window);
            return nullptr;
        }
        // The config must render in the window's own visual.
        GLXFBConfig config = ChooseConfig(GLX_WINDOW_BIT, XVisualIDFromVisual(attributes.visual));
        if (!config) return nullptr;
        return Make(config, static_cast<GLXDrawable>(window), true, 0, request);
    }

    std::string LastError() const override {
        std::lock_guard lock(mutex_);
        return error_;
    }

    void WhenClosing(std::function<void()> closing) override { connection_->WhenClosing(std::move(closing)); }

private:
    bool Closed() {
        if (!connection_->closed.load()) return false;
        error_ = "the host has closed its X connection";
        return true;
    }

    // An 8-bit RGBA double-buffered config for the drawable type, with depth
    // when the screen has one; with a visual id, only one of that visual.
    GLXFBConfig ChooseConfig(int drawable_type, VisualID visual_id) {
        for (const int depth : {24, 0}) {
            if (GLXFBConfig config = ChooseConfig(drawable_type, visual_id, depth)) return config;
        }
        error_ = "no GLX config for visual " + std::to_string(visual_id);
        return nullptr;
    }

    GLXFBConfig ChooseConfig(int drawable_type, VisualID visual_id, int depth) {
        const int attributes[] = {GLX_DRAWABLE_TYPE, drawable_type, GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_RED_SIZE, 8,
                                  GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_DEPTH_SIZE, depth, GLX_DOUBLEBUFFER,
                                  drawable_type == GLX_WINDOW_BIT ? True : static_cast<int>(GLX_DONT_CARE), None};
        int count = 0;
        GLXFBConfig* configs = glXChooseFBConfig(display_, screen_, attributes, &count);
        GLXFBConfig chosen = nullptr, fallback = nullptr;
        for (int i = 0; i < count && !chosen; ++i) {
            int r = 0, g = 0, b = 0, visual = 0;
            glXGetFBConfigAttrib(display_, configs[i], GLX_RED_SIZE, &r);
            glXGetFBConfigAttrib(display_, configs[i], GLX_GREEN_SIZE, &g);
            glXGetFBConfigAttrib(display_, configs[i], GLX_BLUE_SIZE, &b);
            glXGetFBConfigAttrib(display_, configs[i], GLX_VISUAL_ID, &visual);
            if (visual_id != 0 && static_cast<VisualID>(visual) != visual_id) continue;
            // Deeper colour sorts first; the renderer wants plain 8-bit channels.
            if (r == 8 && g == 8 && b == 8)
                chosen = configs[i];
            else if (!fallback)
                fallback = configs[i];
        }
        if (configs) XFree(configs);
        return chosen ? chosen : fallback;
    }

    std::unique_ptr<GLContext> Make(GLXFBConfig config, GLXDrawable drawable, bool window, GLXPbuffer pbuffer,
                                    const ContextRequest& request) {
        auto drop = [&] {
            if (pbuffer) glXDestroyPbuffer(display_, pbuffer);
        };
        GLXContext share = nullptr;
        if (request.share) {
            auto* other = dynamic_cast<const GLXGLContext*>(request.share);
            if (!other || other->DisplayHandle() != display_) {
                error_ = "the shared context belongs to another platform or connection";
                drop();
                return nullptr;
            }
            share = other->Handle();
        }
        GLXContext context = nullptr;
        using CreateAttribs = GLXContext (*)(Display*, GLXFBConfig, GLXContext, Bool, const int*);
        auto create_attribs = extension_listed(display_, screen_, "GLX_ARB_create_context")
                                  ? reinterpret_cast<CreateAttribs>(glx_proc("glXCreateContextAttribsARB"))
                                  : nullptr;
        const bool profiles = extension_listed(display_, screen_, "GLX_ARB_create_context_profile");
        for (const auto& v : kVersions) {
            if (!create_attribs) break;
            if (v[0] > request.major || (v[0] == request.major && v[1] > request.minor)) continue;
            int attributes[16];
            int n = 0;
            attributes[n++] = GLX_CONTEXT_MAJOR_VERSION_ARB;
            attributes[n++] = v[0];
            attributes[n++] = GLX_CONTEXT_MINOR_VERSION_ARB;
            attributes[n++] = v[1];
            if (profiles && v[0] * 10 + v[1] >= 32) {
                attributes[n++] = GLX_CONTEXT_PROFILE_MASK_ARB;
                attributes[n++] = GLX_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB;
            }
            if (request.debug) {
                attributes[n++] = GLX_CONTEXT_FLAGS_ARB;
                attributes[n++] = GLX_CONTEXT_DEBUG_BIT_ARB;
            }
            attributes[n++] = None;
            ErrorTrap trap(display_);
            context = create_attribs(display_, config, share, True, attributes);
            if (trap.Failed() && context) {
                glXDestroyContext(display_, context);
                context = nullptr;
            }
            if (context) break;
        }
        if (!context) {
            ErrorTrap trap(display_);
            context = glXCreateNewContext(display_, config, GLX_RGBA_TYPE, share, True);
            if (trap.Failed() && context) {
                glXDestroyContext(display_, context);
                context = nullptr;
            }
        }
        if (!context) {
            error_ = "no GLX context sharing the host's up to " + std::to_string(request.major) + "." +
                     std::to_string(request.minor);
            drop();
            return nullptr;
        }
        auto made = std::make_unique<GLXGLContext>(connection_, context, drawable, drawable, true, window, pbuffer);
        if (window) made->FindSwapControl(screen_);
        // Read what the driver actually made (it may exceed what was asked).
        release_egl_current();
        SavedGLXCurrent saved;
        if (!glXMakeContextCurrent(display_, drawable, drawable, context)) {
            error_ = "glXMakeContextCurrent failed on the new context";
            saved.Restore(display_);
            return nullptr;
        }
        made->ReadInfo();
        saved.Restore(display_);
        return made;
    }

    const std::shared_ptr<HostConnection> connection_;
    Display* display_;
    int screen_;
    mutable std::mutex mutex_;
    std::string error_;
};

}  // namespace

void release_glx_current() {
    if (glXGetCurrentContext()) glXMakeContextCurrent(glXGetCurrentDisplay(), None, None, nullptr);
}

AdoptedContext adopt_current_glx_context(std::string& error) {
    AdoptedContext adopted;
    GLXContext context = glXGetCurrentContext();
    Display* display = glXGetCurrentDisplay();
    if (!context || !display) {
        error = "no GLX context is current on this thread";
        return adopted;
    }
    if (!glXIsDirect(display, context)) {
        error = "the current GLX context renders indirectly, through the X server, and cannot share with ours";
        return adopted;
    }
    int screen = -1;
    if (glXQueryContext(display, context, GLX_SCREEN, &screen) != Success || screen < 0) {
        error = "the screen of the current GLX context cannot be read";
        return adopted;
    }
    auto connection = watch_host_connection(display);
    auto borrowed = std::make_unique<GLXGLContext>(connection, context, glXGetCurrentDrawable(),
                                                   glXGetCurrentReadDrawable(), false, false, 0);
    borrowed->ReadInfo();
    if (borrowed->MajorVersion() == 0) {
        error = "the current GLX context gives no OpenGL version";
        return adopted;
    }
    // It is current here already; this layer now knows it.
    borrowed->MakeCurrent();
    adopted.context = std::move(borrowed);
    adopted.platform = std::make_unique<GLXAdoptedPlatform>(std::move(connection), screen);
    return adopted;
}

}  // namespace vantle::gl
