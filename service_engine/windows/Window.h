#pragma once
// The display window: a borderless, undecorated platform window over one
// display (or, with head -2, an off-screen window of a given size) that owns
// the renderer drawing into it and reacts to a few keys. Input, the handle
// map and the paint fallback are in WindowInput.h.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/window/NativeWindow.h"
#include "service_engine/snorvel/IRendererEventSink.h"
#include "service_engine/snorvel/Initialization.h"
#include "service_engine/windows/BaseWindow.h"
#include "service_engine/windows/WindowShareParams.h"

namespace vantle {

class ICalibration;
class Image;

// Makes the platform window of a display window, unmapped; null (with
// `error`) when it cannot. The default puts windows on $DISPLAY, or makes
// headless ones when that is unset. An empty function restores the default.
using NativeWindowMaker = std::function<std::unique_ptr<window::NativeWindow>(
    int x, int y, int width, int height, window::EventHandler handler, std::string* error)>;
void set_native_window_maker(NativeWindowMaker maker);

class Window : public BaseWindow, public IRendererEventSink {
public:
    // Displays that report no refresh rate are driven at this one.
    static constexpr float kDefaultRefreshRate = 60.0f;

    // Stores the arguments; makes nothing.
    Window(int head_index, int x, int y, int width, int height, std::shared_ptr<WindowShareParams> share = {},
           std::shared_ptr<ICalibration> calibration = {});
    ~Window() override;

    // Makes the platform window (once), enters it in the handle map, fills
    // the start record and starts a new renderer with it. Failure when the
    // platform window cannot be made (nothing is entered then), no renderer
    // can be had or it does not start.
    Results Create() override;
    Results SetPosition(int x, int y, int width, int height) override;
    Results Show(bool show) override;
    Results IsShown(bool* shown) override;
    Results GetHeadIndex(int* head) override;
    Results Describe(std::wstring* text) override;
    // Escape shows or hides, Space pauses or plays, Delete clears the
    // playlist, Up and Down step back and forth: only for key-down events
    // of the keyboard hook aimed at this window.
    void HandleEvent(std::shared_ptr<Event> event) override;
    // The renderer's request to shut the service down.
    Results Notify() override;

    // The platform window's handle (the X window id), 0 before Create.
    std::uintptr_t Handle();
    // Events name their window by this.
    void* Target() { return reinterpret_cast<void*>(Handle()); }
    // Null before Create.
    window::NativeWindow* Native();
    std::shared_ptr<Initialization> StartRecord();
    // Destroys the platform window, once no handler of it runs any more.
    void DestroyNative();

    // Paints the still picture while the renderer is not presenting, then
    // lets a shown window's renderer present.
    void Paint();

private:
    std::shared_ptr<ICalibration> CurrentCalibration();
    std::shared_ptr<Image> MakePaintImage(int width, int height);
    // Says once, with the native mutex held, when the shown rectangle is not
    // wholly on the platform window's screen.
    void WarnIfOffScreen(int head, int x, int y, int width, int height);

    const std::shared_ptr<WindowShareParams> share_;
    const std::shared_ptr<ICalibration> calibration_;
    // Guarded by the window mutex.
    bool shown_ = false;
    std::shared_ptr<Initialization> start_record_;

    // Held across every call into the platform window, so the calls happen
    // in the order the state changed; taken after the window mutex, never
    // before it.
    std::mutex native_mutex_;
    std::unique_ptr<window::NativeWindow> native_;
    std::uintptr_t handle_ = 0;
    std::shared_ptr<Image> paint_image_;  // made on the first fallback paint and kept
    bool warned_off_screen_ = false;
};

}  // namespace vantle
