/*
 * Opens a private X connection, creates a top-level window at the root's origin, maps it and
 * blocks until the server reports the map. The object keeps the display and window until
 * destruction, which destroys the window before closing the connection. ReadPixel fetches one
 * pixel from the server and scales each channel found through the image's masks into 0xRRGGBB.
 */
#include "platform/gl/X11Window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vantle::gl {

std::unique_ptr<X11Window> X11Window::Create(const std::string& display_name, int width, int height,
                                             std::string* error) {
    // Xlib needs this before any other Xlib call if connections are to be used from more than one
    // thread.
    XInitThreads();
    // An empty name passes null, so Xlib falls back to $DISPLAY.
    Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
    if (!display) {
        if (error) *error = "cannot open X display \"" + display_name + "\"";
        return nullptr;
    }
    int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(display, screen);
    // StructureNotifyMask is what delivers the MapNotify the loop below waits for.
    attributes.event_mask = StructureNotifyMask | ExposureMask;
    Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                  CWBackPixel | CWEventMask, &attributes);
    XMapWindow(display, window);
    // Drawing before the map is done would be lost.
    for (XEvent event;;) {
        XNextEvent(display, &event);
        // Expose and any other event arriving first are dropped.
        if (event.type == MapNotify && event.xmap.window == window) break;
    }
    auto result = std::unique_ptr<X11Window>(new X11Window());
    result->display_ = display;
    result->window_ = window;
    result->width_ = width;
    result->height_ = height;
    return result;
}

X11Window::~X11Window() {
    auto* display = static_cast<Display*>(display_);
    XDestroyWindow(display, static_cast<Window>(window_));
    XCloseDisplay(display);
}

bool X11Window::ReadPixel(int x, int y, std::uint32_t& rgb) const {
    // The bounds are the creation size; they are not updated if the window is resized.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return false;
    auto* display = static_cast<Display*>(display_);
    // Flushes queued requests and waits for the server, so the read sees drawing already sent.
    XSync(display, False);
    XImage* image = XGetImage(display, static_cast<Window>(window_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return false;
    unsigned long pixel = XGetPixel(image, 0, 0);
    auto channel = [pixel](unsigned long mask) {
        if (!mask) return 0u;
        int shift = 0;
        while (!(mask & 1ul)) {
            mask >>= 1;
            ++shift;
        }
        // Example: a 5-bit red mask 0xF800 gives shift 11 and mask 0x1F; a raw value of 16 becomes
        // 16*255/31 = 131, and 31 becomes 255.
        return static_cast<unsigned>(((pixel >> shift) & mask) * 255ul / mask);
    };
    rgb = channel(image->red_mask) << 16 | channel(image->green_mask) << 8 | channel(image->blue_mask);
    XDestroyImage(image);
    return true;
}

}  // namespace vantle::gl
