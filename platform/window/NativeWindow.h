#pragma once
// The platform window under an output window: an undecorated window that
// stays unmapped until shown, reports input and exposure to one handler, and
// blits a still picture. Backends: Xlib (one connection per X display, one
// window-event thread that runs every handler) and headless (a pixel buffer;
// tests inject the input).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gl/GLPlatform.h"

namespace vantle::window {

// Modifier bits of an input event's state, as the X server reports them.
inline constexpr unsigned kShiftMask = 1u << 0;
inline constexpr unsigned kLockMask = 1u << 1;  // Caps Lock on
inline constexpr unsigned kControlMask = 1u << 2;
inline constexpr unsigned kAltMask = 1u << 3;   // Mod1

struct InputEvent {
    // Mapped: the server has mapped the window; it may still never expose
    // it (off the screen, or covered).
    enum Kind { KeyDown, KeyUp, ButtonDown, ButtonUp, Motion, Exposed, Mapped };
    Kind kind = Exposed;
    unsigned keysym = 0;  // keys: the keysym of the key's unshifted level (keypad digits with Num Lock)
    unsigned state = 0;   // the k*Mask bits held when the event happened
    int button = 0;       // 1 left, 2 middle, 3 right, 4/5 wheel up/down
    int x = 0, y = 0;     // window coordinates
};

class NativeWindow;
// Runs on the window-event thread (X11) or the injecting thread (headless).
using EventHandler = std::function<void(NativeWindow& window, const InputEvent& event)>;

class NativeWindow {
public:
    virtual ~NativeWindow() = default;
    NativeWindow(const NativeWindow&) = delete;
    NativeWindow& operator=(const NativeWindow&) = delete;

    // Unique among the process's live windows and never 0; the X window id
    // for X11 windows.
    virtual std::uintptr_t Handle() const = 0;
    virtual bool IsHeadless() const = 0;
    // What a renderer draws with: the GL platform of the window's display
    // and the X window id; both null when headless.
    virtual gl::GLPlatform* GLPlatform() = 0;
    virtual gl::NativeWindow GLWindow() const = 0;

    // Moves and resizes, then maps on top of everything.
    virtual bool Show(int x, int y, int width, int height) = 0;
    virtual bool Hide() = 0;
    virtual bool IsMapped() = 0;
    // Takes the keyboard focus (the windows never activate themselves).
    virtual void Focus() = 0;
    virtual void ClientSize(int& width, int& height) = 0;
    // The size of the screen the window is on; false when it has none (headless).
    virtual bool ScreenSize(int& width, int& height) = 0;
    // Refresh rate in Hz of the output under the window; 0 when unknown.
    virtual float RefreshRate() = 0;
    // Stretches an RGBA picture (rows from the bottom) over the whole client area.
    virtual bool PutImage(const std::uint8_t* rgba, int width, int height) = 0;
    // What the window shows as 0xRRGGBB, row by row from the top.
    virtual bool ReadBack(std::vector<std::uint32_t>& rgb, int& width, int& height) = 0;

protected:
    NativeWindow() = default;
};

// An unmapped override-redirect window, at least 1 × 1, on `display_name`
// (empty: $DISPLAY). Null, with `error` set, when the display cannot be
// opened or the window not made.
std::unique_ptr<NativeWindow> make_x11_window(const std::string& display_name, int x, int y, int width, int height,
                                              EventHandler handler, std::string* error = nullptr);

class HeadlessWindow : public NativeWindow {
public:
    HeadlessWindow(int width, int height, EventHandler handler);
    std::uintptr_t Handle() const override { return handle_; }
    bool IsHeadless() const override { return true; }
    gl::GLPlatform* GLPlatform() override { return nullptr; }
    gl::NativeWindow GLWindow() const override { return 0; }
    bool Show(int x, int y, int width, int height) override;
    bool Hide() override;
    bool IsMapped() override;
    void Focus() override {}
    void ClientSize(int& width, int& height) override;
    bool ScreenSize(int&, int&) override { return false; }
    float RefreshRate() override { return 0; }
    bool PutImage(const std::uint8_t* rgba, int width, int height) override;
    bool ReadBack(std::vector<std::uint32_t>& rgb, int& width, int& height) override;
    // Hands the event to the handler on the calling thread.
    void Inject(const InputEvent& event);

private:
    const std::uintptr_t handle_;
    EventHandler handler_;
    std::mutex mutex_;
    bool mapped_ = false;
    int width_, height_;
    std::vector<std::uint32_t> pixels_;
};

// Nearest-neighbour stretch of an RGBA picture whose rows run from the
// bottom into 0xRRGGBB pixels whose rows run from the top.
void stretch_rgba(const std::uint8_t* rgba, int width, int height, int out_width, int out_height,
                  std::vector<std::uint32_t>& out);

}  // namespace vantle::window
