#pragma once
// A plain, mapped X11 window on its own connection, for tools and tests that
// need somewhere to draw before the output-window layer exists; it can read
// back what reached the screen.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/gl/GLPlatform.h"

namespace vantle::gl {

class X11Window {
public:
    // Null when the display cannot be opened.
    static std::unique_ptr<X11Window> Create(const std::string& display_name, int width, int height,
                                             std::string* error = nullptr);
    ~X11Window();
    X11Window(const X11Window&) = delete;
    X11Window& operator=(const X11Window&) = delete;

    NativeWindow Handle() const { return window_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    // The window's pixel as 0xRRGGBB, read from the server; false when the
    // point is outside or the read fails.
    bool ReadPixel(int x, int y, std::uint32_t& rgb) const;

private:
    X11Window() = default;
    void* display_ = nullptr;  // Display*
    NativeWindow window_ = 0;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace vantle::gl
