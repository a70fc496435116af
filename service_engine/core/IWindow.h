#pragma once
// An output window, the owner of one renderer. The windows subsystem supplies
// the implementation (BaseWindow and the display window); windows are created
// only on the service's owner thread and always live in a shared pointer.
//
// Results: 0 Completion, 2 Failure (also: no renderer), 4 Aborted,
// 7 ErrorInParams, 9 InTeardown. Forwarding operations return what the
// renderer or the event dispatcher returns.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "service_engine/core/InputCallbacks.h"
#include "service_engine/core/Results.h"

namespace vantle {

class EventDispatcher;
class IFrameSink;
class IFrameSource;
class IPlaylist;
class Orchestration;
class Renderer;

// What a host shares with a new window (device context, GL context,
// Direct3D device, no-wait flag); defined by the windows subsystem.
struct WindowShareParams;

// The operations are in a fixed order that the C API, the verbs and the tray
// all rely on; add new ones at the end.
class IWindow : public std::enable_shared_from_this<IWindow> {
public:
    // Makes the window and its renderer.
    virtual Results Create() = 0;
    // Moves a shown window; a hidden one keeps its rectangle.
    virtual Results SetPosition(int x, int y, int width, int height) = 0;
    // Shows the window topmost at its stored rectangle, or hides it (the
    // renderer then stops presenting).
    virtual Results Show(bool show) = 0;
    virtual Results IsShown(bool* shown) = 0;
    // -2 for an off-screen window.
    virtual Results GetHeadIndex(int* head) = 0;

    // Named playlists. Failure when none is active.
    virtual Results GetActivePlaylist(std::shared_ptr<IPlaylist>* playlist) = 0;
    // Stores the playlist under the name, replacing one of that name; the
    // active playlist stays as it is.
    virtual Results AddPlaylist(const std::wstring& name, std::shared_ptr<IPlaylist> playlist) = 0;
    // Makes the named playlist active and hands it to the renderer, whose
    // progress events go to the orchestration (may be empty); ErrorInParams,
    // with nothing changed, when no playlist has that name.
    virtual Results ActivatePlaylist(const std::wstring& name, std::shared_ptr<Orchestration> orchestration) = 0;

    // The renderer; the copy may be empty.
    virtual Results GetRenderer(std::shared_ptr<Renderer>* renderer) = 0;
    // Shuts the renderer down and drops it; always InTeardown.
    virtual Results ReleaseRenderer() = 0;

    // Encoding: what the renderer answers; Failure without one (the
    // arguments are then let go).
    virtual Results SetEncodeJob(std::shared_ptr<IFrameSource> source, std::vector<std::shared_ptr<IFrameSink>> sinks,
                                 const std::wstring& name, const std::wstring& orchestration_guid) = 0;
    virtual Results StartEncoding(std::shared_ptr<IFrameSource> source, std::shared_ptr<IFrameSink> sink,
                                  const std::wstring& name, const std::wstring& orchestration_guid) = 0;
    virtual Results AddEncodeCallback(const std::wstring& orchestration_guid, std::function<void()> callback) = 0;
    // As AddEncodeCallback, only while the encoding begun last is of
    // `source`; Aborted otherwise.
    virtual Results EndEncodingOf(const std::shared_ptr<IFrameSource>& source, const std::wstring& orchestration_guid,
                                  std::function<void()> callback) {
        (void)source;
        return AddEncodeCallback(orchestration_guid, std::move(callback));
    }

    // Listens to the dispatcher's key-down events. ErrorInParams for an
    // empty dispatcher, Aborted when already listening to it.
    virtual Results SubscribeToEvents(std::shared_ptr<EventDispatcher> dispatcher) = 0;
    // One line about the window for the log.
    virtual Results Describe(std::wstring* text) = 0;

    // The shared side of the renderer's render gate.
    virtual Results LockRendering() = 0;
    virtual Results UnlockRendering() = 0;
    // The size of the renderer's start record; Failure before it started.
    virtual Results GetDimensions(int* width, int* height) = 0;
    virtual Results GetMaxTextureSize(int* size) = 0;

    // A host's OpenGL texture as the quilt input; the low 32 bits are the
    // texture name. `extra` belongs to the renderer.
    virtual Results SetInteropQuiltTextureGL(std::uint64_t texture, int format, int width, int height, int columns,
                                             int rows, float aspect, float extra) = 0;
    virtual Results DrawInteropQuiltTextureGL(std::uint64_t texture, int format, int width, int height, int columns,
                                              int rows, float aspect, float extra) = 0;
    // False without a renderer.
    virtual bool IsReady() = 0;

    // The host's input callbacks, under the id the C API knows the window by.
    virtual Results RegisterKeyDownCallback(InputCallback callback, unsigned window_id) = 0;
    virtual Results UnregisterKeyDownCallback(InputCallback callback, unsigned window_id) = 0;
    virtual Results RegisterKeyUpCallback(InputCallback callback, unsigned window_id) = 0;
    virtual Results UnregisterKeyUpCallback(InputCallback callback, unsigned window_id) = 0;
    virtual Results RegisterLButtonDownCallback(InputCallback callback, unsigned window_id) = 0;
    virtual Results UnregisterLButtonDownCallback(InputCallback callback, unsigned window_id) = 0;
    virtual Results RegisterRButtonDownCallback(InputCallback callback, unsigned window_id) = 0;
    virtual Results UnregisterRButtonDownCallback(InputCallback callback, unsigned window_id) = 0;
    virtual Results RegisterLButtonUpCallback(InputCallback callback, unsigned window_id) = 0;
    virtual Results UnregisterLButtonUpCallback(InputCallback callback, unsigned window_id) = 0;
    virtual Results RegisterRButtonUpCallback(InputCallback callback, unsigned window_id) = 0;
    virtual Results UnregisterRButtonUpCallback(InputCallback callback, unsigned window_id) = 0;
    virtual Results RegisterMButtonDownCallback(InputCallback callback, unsigned window_id) = 0;
    virtual Results UnregisterMButtonDownCallback(InputCallback callback, unsigned window_id) = 0;
    virtual Results RegisterMButtonUpCallback(InputCallback callback, unsigned window_id) = 0;
    virtual Results UnregisterMButtonUpCallback(InputCallback callback, unsigned window_id) = 0;
    virtual Results RegisterMouseMoveCallback(InputCallback callback, unsigned window_id) = 0;
    virtual Results UnregisterMouseMoveCallback(InputCallback callback, unsigned window_id) = 0;
    virtual Results RegisterMouseWheelCallback(WheelCallback callback, unsigned window_id) = 0;
    virtual Results UnregisterMouseWheelCallback(WheelCallback callback, unsigned window_id) = 0;

    // Renders a colour-plus-depth image file into a quilt file.
    virtual Results QuiltifyRGBD(int columns, int rows, int view_count, float aspect, float zoom, float cam_dist,
                                 float fov, float crop_pos_x, float crop_pos_y, int depth_inversion, int chroma_depth,
                                 int depth_loc, float depthiness, float depth_cutoff, float focus,
                                 const wchar_t* input_path, const wchar_t* output_path) = 0;
    virtual Results SaveTextureToFileGL(std::uint64_t texture, const std::wstring& path, int format, int width,
                                        int height) = 0;
    virtual Results SaveImageToFile(const std::wstring& path, const void* pixels, int format, int width,
                                    int height) = 0;

    // Direct3D texture sharing; textures are the platform layer's pointers.
    virtual Results RegisterTextureDX(void* texture) = 0;
    virtual Results UnregisterTextureDX(void* texture) = 0;
    virtual Results SaveTextureToFileDX(const std::wstring& path, void* texture) = 0;
    virtual Results DrawInteropQuiltTextureDX(void* texture, int columns, int rows, float aspect, float extra) = 0;
    virtual Results CreateTextureDX(unsigned width, unsigned height, void** texture) = 0;
    virtual Results ReleaseTextureDX(void* texture) = 0;
    virtual Results CopyTextureDX(void* source, void* destination) = 0;

    // The renderer's calibration; `cells` may be null.
    virtual Results GetCalibration(float* center, float* pitch, float* slope, int* screen_w, int* screen_h,
                                   float* dpi, float* flip_image_x, int* cell_pattern_mode, int* cell_count,
                                   float* cells) = 0;
    virtual Results SetCalibration(float center, float pitch, float slope, int screen_w, int screen_h, float dpi,
                                   float flip_image_x, int cell_pattern_mode, int cell_count,
                                   const float* cells) = 0;

    // The display's name and serial: `length` gets the count of characters
    // (no terminator); a buffer, when given, gets exactly that many and no
    // terminator. Failure for a null length.
    virtual Results GetDeviceName(int* length, wchar_t* buffer) = 0;
    virtual Results GetDeviceSerial(int* length, wchar_t* buffer) = 0;
    // The device type's default quilt; zeros for a display that is not one
    // of ours. Failure when any pointer is null.
    virtual Results GetDefaultQuiltSettings(float* quilt_aspect, int* quilt_x, int* quilt_y, int* tile_x,
                                            int* tile_y) = 0;

protected:
    // Windows are held and freed as their own type (BaseWindow's destructor
    // is virtual), never deleted through this interface.
    ~IWindow() = default;
};

}  // namespace vantle
