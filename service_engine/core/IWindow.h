#pragma once
// An output window, the owner of one renderer. The windows subsystem supplies
// the implementation; windows are created only on the service's owner thread.
#include <memory>
#include <string>

#include "service_engine/core/Results.h"

namespace vantle {

class EventDispatcher;
class IPlaylist;
class Orchestration;
class Renderer;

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

    // Named playlists and the renderer. The bodies here are those of a
    // window without playlists or renderer, as stand-ins have.
    // Stores the playlist under the name, replacing one of that name.
    virtual Results AddPlaylist(const std::wstring& /*name*/, std::shared_ptr<IPlaylist> /*playlist*/) {
        return Results::NotImplemented;
    }
    // Makes the named playlist current and hands it to the renderer, whose
    // progress events go to the orchestration (may be empty); ErrorInParams,
    // with nothing changed, when no playlist has that name.
    virtual Results ActivatePlaylist(const std::wstring& /*name*/, std::shared_ptr<Orchestration> /*orchestration*/) {
        return Results::ErrorInParams;
    }
    // The copy may be empty.
    virtual Results GetRenderer(std::shared_ptr<Renderer>& renderer) {
        renderer.reset();
        return Results::Completion;
    }
};

}  // namespace vantle
