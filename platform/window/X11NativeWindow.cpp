// Xlib backend. Every window of one X display shares a connection, and one
// window-event thread per connection reads its events and runs the windows'
// handlers: X has no per-thread queue that the owner's loop could drain.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <thread>

#include "platform/os/DisplayLoss.h"
#include "platform/os/Os.h"
#include "platform/window/NativeWindow.h"
#include "platform/window/X11Threads.h"

namespace vantle::window {

namespace {

// Only Shift, Lock, Control and Mod1 are carried over, and every other X modifier, Num Lock's Mod2
// among them, is dropped; e.g. ShiftMask|ControlMask|Mod2Mask gives kShiftMask|kControlMask.
unsigned modifier_bits(unsigned x_state) {
    unsigned bits = 0;
    if (x_state & ShiftMask) bits |= kShiftMask;
    if (x_state & LockMask) bits |= kLockMask;
    if (x_state & ControlMask) bits |= kControlMask;
    if (x_state & Mod1Mask) bits |= kAltMask;
    return bits;
}

// A window's handler as the event thread sees it; `alive` is cleared under
// `busy` when the window goes, so no handler runs into a freed window.
struct Route {
    // A raw pointer, assigned in make_x11_window after the window object exists and before the
    // route is registered with the connection.
    NativeWindow* window;
    EventHandler handler;
    std::mutex busy;
    // Read by the event thread and cleared by the window's destructor, both while holding busy,
    // except when the destructor runs on the event thread itself.
    bool alive = true;
};

// Owns one Xlib display connection and its event thread. Each window keeps a shared_ptr to it, so
// the display stays open until the last window goes.
class Connection {
public:
    // Connections are keyed by display name in a registry of weak pointers. The mutex is held
    // across XOpenDisplay, so two callers asking for the same name get one connection.
    static std::shared_ptr<Connection> Open(const std::string& name, std::string* error) {
        static std::mutex mutex;
        static std::map<std::string, std::weak_ptr<Connection>> open;
        std::lock_guard lock(mutex);
        if (auto existing = open[name].lock()) return existing;
        // XInitThreads has to run before any other Xlib call in the process, so setup is done
        // before the display is opened.
        init_x11_threads();
        Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
        if (!display) {
            if (error) *error = "cannot open the X display \"" + name + "\"";
            return nullptr;
        }
        survive_connection_loss(display);
        // Built with new because the constructor is private and make_shared cannot reach it.
        auto connection = std::shared_ptr<Connection>(new Connection(display, name));
        // A failed pipe leaves wake_[0] at -1 and no thread; returning drops the only reference,
        // and the destructor closes the display.
        if (connection->wake_[0] < 0) {
            if (error) *error = "cannot make the event thread's wake pipe";
            return nullptr;
        }
        // Registered only after the thread is running, so a failed open is never handed out.
        open[name] = connection;
        return connection;
    }

    ~Connection() {
        *stop_ = true;
        // The byte makes the loop's poll return at once instead of after its timeout.
        if (wake_[1] >= 0) [[maybe_unused]] auto n = write(wake_[1], "x", 1);
        if (thread_.joinable()) {
            // The last window can go from inside its own handler.
            if (thread_.get_id() == std::this_thread::get_id())
                thread_.detach();
            else
                thread_.join();
        }
        // The GL platform is released before the display it was made for is closed, and the join
        // above ensures the loop no longer touches the display.
        gl_.reset();
        close_connection(display_);
        for (int fd : wake_)
            if (fd >= 0) close(fd);
    }

    Display* display() const { return display_; }
    // Created on the first call and shared by every window of this connection afterwards.
    gl::GLPlatform* gl_platform() {
        std::lock_guard lock(gl_mutex_);
        if (!gl_) gl_ = gl::make_x11_gl_platform(name_);
        return gl_.get();
    }
    bool on_event_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

    void add(::Window window, std::shared_ptr<Route> route) {
        std::lock_guard lock(routes_mutex_);
        routes_[window] = std::move(route);
    }
    std::shared_ptr<Route> remove(::Window window) {
        std::lock_guard lock(routes_mutex_);
        auto it = routes_.find(window);
        if (it == routes_.end()) return nullptr;
        auto route = std::move(it->second);
        routes_.erase(it);
        return route;
    }

private:
    // The thread's lambda copies the stop_ pointer, so the flag outlives this object if the thread
    // is detached.
    Connection(Display* display, std::string name) : display_(display), name_(std::move(name)) {
        if (pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
        else thread_ = std::thread([this, stop = stop_] { Loop(*stop); });
    }

    // `stop` is the thread's own reference: when the last window goes from
    // inside its handler, the connection is freed under the running loop,
    // which then reads nothing but the flag before it returns.
    void Loop(const std::atomic<bool>& stop) {
        os::set_current_thread_name("vantle-x11");
        while (!stop) {
            // A lost server has no events: only the wake pipe is read then.
            while (!stop && !os::display_lost() && XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                Deliver(event);
            }
            if (stop) break;
            // Other threads' calls can pull events into the queue without the
            // socket turning readable, so the wait is short.
            pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (poll(fds, 2, 20) > 0 && (fds[1].revents & POLLIN)) {
                char buffer[16];
                [[maybe_unused]] auto n = read(wake_[0], buffer, sizeof buffer);
            }
        }
    }

    // The route is copied out under routes_mutex_ and kept alive by that copy, so a window removed
    // meanwhile is still safe to check; the handler then runs without routes_mutex_ but under
    // busy, so a destructor on another thread waits for it to finish.
    void Deliver(XEvent& x) {
        std::shared_ptr<Route> route;
        {
            std::lock_guard lock(routes_mutex_);
            auto it = routes_.find(x.xany.window);
            if (it != routes_.end()) route = it->second;
        }
        if (!route) return;
        InputEvent event;
        switch (x.type) {
            case KeyPress:
            case KeyRelease: {
                event.kind = x.type == KeyPress ? InputEvent::KeyDown : InputEvent::KeyUp;
                // Index 0 is the key's unshifted symbol and index 1 its shifted one.
                KeySym keysym = XLookupKeysym(&x.xkey, 0);
                const KeySym shifted = XLookupKeysym(&x.xkey, 1);
                // With Num Lock the keypad gives its digits.
                if ((x.xkey.state & Mod2Mask) && IsKeypadKey(shifted)) keysym = shifted;
                event.keysym = static_cast<unsigned>(keysym);
                event.state = modifier_bits(x.xkey.state);
                event.x = x.xkey.x;
                event.y = x.xkey.y;
                break;
            }
            case ButtonPress:
            case ButtonRelease:
                event.kind = x.type == ButtonPress ? InputEvent::ButtonDown : InputEvent::ButtonUp;
                event.button = static_cast<int>(x.xbutton.button);
                event.state = modifier_bits(x.xbutton.state);
                event.x = x.xbutton.x;
                event.y = x.xbutton.y;
                break;
            case MotionNotify:
                event.kind = InputEvent::Motion;
                event.state = modifier_bits(x.xmotion.state);
                event.x = x.xmotion.x;
                event.y = x.xmotion.y;
                break;
            case Expose:
                // count is the number of Expose events still to come in the burst, so only the
                // last one, with count 0, is delivered.
                if (x.xexpose.count != 0) return;  // one paint per exposure burst
                event.kind = InputEvent::Exposed;
                break;
            case MapNotify:
                event.kind = InputEvent::Mapped;
                break;
            // Other event types, including StructureNotify events besides MapNotify, are dropped
            // without reaching the handler.
            default:
                return;
        }
        std::lock_guard busy(route->busy);
        if (route->alive && route->handler) route->handler(*route->window, event);
    }

    Display* display_;
    const std::string name_;
    // The loop polls the read end and the destructor writes the end at index 1; both are -1 when
    // pipe() failed.
    int wake_[2] = {-1, -1};
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    std::thread thread_;
    std::mutex routes_mutex_;
    // Keyed by X window id, so Deliver can find the route from xany.window.
    std::map<::Window, std::shared_ptr<Route>> routes_;
    std::mutex gl_mutex_;
    std::unique_ptr<gl::GLPlatform> gl_;
};

class X11NativeWindow : public NativeWindow {
public:
    X11NativeWindow(std::shared_ptr<Connection> connection, ::Window window, std::shared_ptr<Route> route)
        : connection_(std::move(connection)), window_(window), route_(std::move(route)) {}

    // The route is removed first so no new delivery can find it. Clearing alive under busy then
    // waits out a handler in progress on another thread. On the event thread, only that thread
    // runs handlers, so the flag is set directly.
    ~X11NativeWindow() override {
        connection_->remove(window_);
        {
            // From inside this window's own handler the lock is already held
            // on this thread.
            if (!connection_->on_event_thread()) {
                std::lock_guard busy(route_->busy);
                route_->alive = false;
            } else {
                route_->alive = false;
            }
        }
        // Every call on a lost connection waits for a server that is gone.
        if (os::display_lost()) return;
        // XSync makes the server process the destroy before the connection reference is dropped,
        // which may close the display.
        XDestroyWindow(dpy(), window_);
        XSync(dpy(), False);
    }

    std::uintptr_t Handle() const override { return window_; }
    bool IsHeadless() const override { return false; }
    gl::GLPlatform* GLPlatform() override { return connection_->gl_platform(); }
    gl::NativeWindow GLWindow() const override { return window_; }

    // Zero or negative sizes become 1, and XSync returns only after the server has moved and
    // mapped the window.
    bool Show(int x, int y, int width, int height) override {
        if (os::display_lost()) return false;
        XMoveResizeWindow(dpy(), window_, x, y, static_cast<unsigned>(std::max(width, 1)),
                          static_cast<unsigned>(std::max(height, 1)));
        XMapRaised(dpy(), window_);
        XSync(dpy(), False);
        return true;
    }
    bool Hide() override {
        if (os::display_lost()) return false;
        XUnmapWindow(dpy(), window_);
        XSync(dpy(), False);
        return true;
    }
    bool IsMapped() override {
        if (os::display_lost()) return false;
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(dpy(), window_, &attributes)) return false;
        // IsUnviewable, a mapped window with an unmapped ancestor, also counts as mapped here.
        return attributes.map_state != IsUnmapped;
    }
    void Focus() override {
        if (os::display_lost()) return;
        XSetInputFocus(dpy(), window_, RevertToParent, CurrentTime);
        // XFlush sends the request without waiting for the server's reply.
        XFlush(dpy());
    }
    // Reports 0 by 0 when the display is lost or the query fails, and PutImage and ReadBack rely
    // on that to stop early.
    void ClientSize(int& width, int& height) override {
        XWindowAttributes attributes;
        if (os::display_lost() || !XGetWindowAttributes(dpy(), window_, &attributes)) {
            width = height = 0;
            return;
        }
        width = attributes.width;
        height = attributes.height;
    }

    bool ScreenSize(int& width, int& height) override {
        if (os::display_lost()) return false;
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(dpy(), window_, &attributes) || !attributes.screen) return false;
        // This is the whole X screen's size, not that of the monitor the window is on.
        width = WidthOfScreen(attributes.screen);
        height = HeightOfScreen(attributes.screen);
        return true;
    }

    float RefreshRate() override {
        int event_base = 0, error_base = 0;
        if (os::display_lost() || !XRRQueryExtension(dpy(), &event_base, &error_base)) return 0;
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(dpy(), window_, &attributes)) return 0;
        int cx = 0, cy = 0;
        ::Window child;
        // The window's centre, in root coordinates, is the point used to pick a CRTC.
        XTranslateCoordinates(dpy(), window_, attributes.root, attributes.width / 2, attributes.height / 2, &cx,
                              &cy, &child);
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(dpy(), attributes.root);
        if (!resources) return 0;
        // The CRTC under the window's centre, else the nearest one.
        float rate = 0;
        long best = -1;
        for (int i = 0; i < resources->ncrtc; ++i) {
            XRRCrtcInfo* crtc = XRRGetCrtcInfo(dpy(), resources, resources->crtcs[i]);
            if (!crtc) continue;
            if (crtc->mode != None) {
                // Distance from the point to the CRTC's rectangle along x, 0 when inside; e.g. x 0
                // and width 1920 with cx 2000 give max(-2000, 0, 80) = 80.
                const long dx = std::max<long>({crtc->x - cx, 0L, cx - (crtc->x + static_cast<long>(crtc->width))});
                const long dy = std::max<long>({crtc->y - cy, 0L, cy - (crtc->y + static_cast<long>(crtc->height))});
                const long distance = dx + dy;
                // Strict < keeps the first of equally near CRTCs.
                if (best < 0 || distance < best) {
                    for (int m = 0; m < resources->nmode; ++m) {
                        const XRRModeInfo& mode = resources->modes[m];
                        if (mode.id != crtc->mode) continue;
                        best = distance;
                        const double total = static_cast<double>(mode.hTotal) * mode.vTotal;
                        // Dot clock over pixels per frame: 148500000 / (2200 × 1125) = 60.
                        rate = total > 0 ? static_cast<float>(mode.dotClock / total) : 0.0f;
                    }
                }
            }
            XRRFreeCrtcInfo(crtc);
        }
        XRRFreeScreenResources(resources);
        return rate;
    }

    // The image is fitted to the current client size and drawn at the window's origin; it returns
    // false when the window has no size.
    bool PutImage(const std::uint8_t* rgba, int width, int height) override {
        if (os::display_lost()) return false;
        int cw = 0, ch = 0;
        ClientSize(cw, ch);
        if (cw <= 0 || ch <= 0) return false;
        std::vector<std::uint32_t> pixels;
        stretch_rgba(rgba, width, height, cw, ch, pixels);
        const int screen = DefaultScreen(dpy());
        // XDestroyImage frees the data: hand it a malloc'd copy.
        auto* data = static_cast<char*>(std::malloc(pixels.size() * 4));
        if (!data) return false;
        std::copy_n(reinterpret_cast<const char*>(pixels.data()), pixels.size() * 4, data);
        // A bitmap pad of 32 and 0 bytes per line let Xlib compute each row's stride from the
        // width.
        XImage* image = XCreateImage(dpy(), DefaultVisual(dpy(), screen), static_cast<unsigned>(DefaultDepth(dpy(), screen)),
                                     ZPixmap, 0, data, static_cast<unsigned>(cw), static_cast<unsigned>(ch), 32, 0);
        if (!image) {
            // No XImage owns the buffer yet, so it is freed here.
            std::free(data);
            return false;
        }
        XPutImage(dpy(), window_, DefaultGC(dpy(), screen), image, 0, 0, 0, 0, static_cast<unsigned>(cw),
                  static_cast<unsigned>(ch));
        XSync(dpy(), False);
        // This also frees data, the malloc'd copy.
        XDestroyImage(image);
        return true;
    }

    bool ReadBack(std::vector<std::uint32_t>& rgb, int& width, int& height) override {
        if (os::display_lost()) return false;
        ClientSize(width, height);
        // XGetImage needs a viewable window, so unmapped windows are refused before the request is
        // made.
        if (width <= 0 || height <= 0 || !IsMapped()) return false;
        XImage* image = XGetImage(dpy(), window_, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                  AllPlanes, ZPixmap);
        if (!image) return false;
        rgb.resize(static_cast<std::size_t>(width) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                rgb[static_cast<std::size_t>(y) * width + x] =
                    static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xffffff);
        XDestroyImage(image);
        return true;
    }

private:
    Display* dpy() const { return connection_->display(); }

    std::shared_ptr<Connection> connection_;
    ::Window window_;
    std::shared_ptr<Route> route_;
};

}  // namespace

// Opens or reuses the display's connection, creates an override-redirect window on the default
// screen and registers its handler. The window is returned only once the server has accepted it.
std::unique_ptr<NativeWindow> make_x11_window(const std::string& display_name, int x, int y, int width, int height,
                                              EventHandler handler, std::string* error) {
    auto connection = Connection::Open(display_name, error);
    if (!connection) return nullptr;
    Display* display = connection->display();
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    // An override-redirect window is left alone by the window manager: it is neither reparented
    // nor decorated.
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display, screen);
    // The map notification too: a window off the screen or under another
    // is never exposed, yet it is shown.
    attributes.event_mask = ExposureMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
                            ButtonReleaseMask | PointerMotionMask;
    // Errors for XCreateWindow arrive asynchronously, so the count is compared after the XSync
    // below rather than from the call's result.
    const unsigned long errors_before = x11_error_count();
    // X sizes are 16-bit.
    width = std::clamp(width, 1, 32767);
    height = std::clamp(height, 1, 32767);
    ::Window window = XCreateWindow(display, RootWindow(display, screen), x, y,
                                    static_cast<unsigned>(std::max(width, 1)), static_cast<unsigned>(std::max(height, 1)),
                                    0, CopyFromParent, InputOutput, CopyFromParent,
                                    CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    if (!window) {
        if (error) *error = "XCreateWindow failed";
        return nullptr;
    }
    XStoreName(display, window, "Tavrix Vantle Window");
    // XSync makes the server process the requests above, so any error they cause has been counted
    // before the check.
    XSync(display, False);
    if (x11_error_count() != errors_before) {
        XDestroyWindow(display, window);
        XSync(display, False);
        if (error) *error = "the X server refused the window";
        return nullptr;
    }
    // Both route fields are set before add, so the event thread never sees a route with no window
    // or handler.
    auto route = std::make_shared<Route>();
    auto native = std::make_unique<X11NativeWindow>(connection, window, route);
    route->window = native.get();
    route->handler = std::move(handler);
    connection->add(window, route);
    return native;
}

}  // namespace vantle::window
