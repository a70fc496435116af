#pragma once
// An output window, the owner of one renderer. The windows subsystem supplies
// the implementation; windows are created only on the service's owner thread.
#include <memory>

#include "service_engine/core/Results.h"

namespace vantle {

class EventDispatcher;

// What a host shares with a new window (device context, GL context,
// Direct3D device, no-wait flag); defined by the windows subsystem.
struct WindowShareParams;

class IWindow {
public:
    virtual ~IWindow() = default;
    // Shows the window topmost at its stored rectangle, or hides it (the
    // renderer then stops presenting).
    virtual void Show(bool shown) = 0;
    virtual Results IsShown(bool& shown) = 0;
    // Moves a shown window; a hidden one keeps its rectangle.
    virtual Results SetPosition(int x, int y, int width, int height) = 0;
    // Shuts the renderer down and drops it; InTeardown.
    virtual Results ReleaseRenderer() = 0;
    virtual void SubscribeToEvents(std::shared_ptr<EventDispatcher> dispatcher) = 0;
};

}  // namespace vantle
