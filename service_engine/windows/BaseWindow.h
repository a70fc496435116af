#pragma once
// What every output window does apart from its platform window: named
// playlists, the renderer it owns and forwards to, its event subscriptions,
// the host's input callbacks and what it knows of its display. The display
// window derives from it and supplies creation, placement, showing, the
// description and the key handling.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "service_engine/core/EventDispatcher.h"
#include "service_engine/core/IWindow.h"

namespace vantle {

// The head index of a window that shows on no display.
inline constexpr int kOffScreenHead = -2;

class BaseWindow : public IWindow {
public:
    explicit BaseWindow(int head_index = kOffScreenHead, int x = 0, int y = 0, int width = 0, int height = 0);

    // Describes the window and logs the text; the display window replaces it
    // with one that also makes the renderer.
    Results Create() override;

    Results GetActivePlaylist(std::shared_ptr<IPlaylist>* playlist) override;
    Results AddPlaylist(const std::wstring& name, std::shared_ptr<IPlaylist> playlist) override;
    Results ActivatePlaylist(const std::wstring& name, std::shared_ptr<Orchestration> orchestration) override;
    Results GetRenderer(std::shared_ptr<Renderer>* renderer) override;
    Results ReleaseRenderer() override;
    Results SetEncodeJob(std::shared_ptr<IFrameSource> source, std::vector<std::shared_ptr<IFrameSink>> sinks,
                         const std::wstring& name, const std::wstring& orchestration_guid) override;
    Results StartEncoding(std::shared_ptr<IFrameSource> source, std::shared_ptr<IFrameSink> sink,
                          const std::wstring& name, const std::wstring& orchestration_guid) override;
    Results AddEncodeCallback(const std::wstring& orchestration_guid, std::function<void()> callback) override;
    Results EndEncodingOf(const std::shared_ptr<IFrameSource>& source, const std::wstring& orchestration_guid,
                          std::function<void()> callback) override;
    Results SubscribeToEvents(std::shared_ptr<EventDispatcher> dispatcher) override;
    Results LockRendering() override;
    Results UnlockRendering() override;
    Results GetDimensions(int* width, int* height) override;
    Results GetMaxTextureSize(int* size) override;
    Results SetInteropQuiltTextureGL(std::uint64_t texture, int format, int width, int height, int columns, int rows,
                                     float aspect, float extra) override;
    Results DrawInteropQuiltTextureGL(std::uint64_t texture, int format, int width, int height, int columns, int rows,
                                      float aspect, float extra) override;
    bool IsReady() override;

    Results RegisterKeyDownCallback(InputCallback callback, unsigned window_id) override;
    Results UnregisterKeyDownCallback(InputCallback callback, unsigned window_id) override;
    Results RegisterKeyUpCallback(InputCallback callback, unsigned window_id) override;
    Results UnregisterKeyUpCallback(InputCallback callback, unsigned window_id) override;
    Results RegisterLButtonDownCallback(InputCallback callback, unsigned window_id) override;
    Results UnregisterLButtonDownCallback(InputCallback callback, unsigned window_id) override;
    Results RegisterRButtonDownCallback(InputCallback callback, unsigned window_id) override;
    Results UnregisterRButtonDownCallback(InputCallback callback, unsigned window_id) override;
    Results RegisterLButtonUpCallback(InputCallback callback, unsigned window_id) override;
    Results UnregisterLButtonUpCallback(InputCallback callback, unsigned window_id) override;
    Results RegisterRButtonUpCallback(InputCallback callback, unsigned window_id) override;
    Results UnregisterRButtonUpCallback(InputCallback callback, unsigned window_id) override;
    Results RegisterMButtonDownCallback(InputCallback callback, unsigned window_id) override;
    Results UnregisterMButtonDownCallback(InputCallback callback, unsigned window_id) override;
    Results RegisterMButtonUpCallback(InputCallback callback, unsigned window_id) override;
    Results UnregisterMButtonUpCallback(InputCallback callback, unsigned window_id) override;
    Results RegisterMouseMoveCallback(InputCallback callback, unsigned window_id) override;
    Results UnregisterMouseMoveCallback(InputCallback callback, unsigned window_id) override;
    Results RegisterMouseWheelCallback(WheelCallback callback, unsigned window_id) override;
    Results UnregisterMouseWheelCallback(WheelCallback callback, unsigned window_id) override;

    // Null paths are ErrorInParams and never reach the renderer.
    Results QuiltifyRGBD(int columns, int rows, int view_count, float aspect, float zoom, float cam_dist, float fov,
                         float crop_pos_x, float crop_pos_y, int depth_inversion, int chroma_depth, int depth_loc,
                         float depthiness, float depth_cutoff, float focus, const wchar_t* input_path,
                         const wchar_t* output_path) override;
    Results SaveTextureToFileGL(std::uint64_t texture, const std::wstring& path, int format, int width,
                                int height) override;
    Results SaveImageToFile(const std::wstring& path, const void* pixels, int format, int width, int height) override;
    Results RegisterTextureDX(void* texture) override;
    Results UnregisterTextureDX(void* texture) override;
    Results SaveTextureToFileDX(const std::wstring& path, void* texture) override;
    Results DrawInteropQuiltTextureDX(void* texture, int columns, int rows, float aspect, float extra) override;
    Results CreateTextureDX(unsigned width, unsigned height, void** texture) override;
    Results ReleaseTextureDX(void* texture) override;
    Results CopyTextureDX(void* source, void* destination) override;
    Results GetCalibration(float* center, float* pitch, float* slope, int* screen_w, int* screen_h, float* dpi,
                           float* flip_image_x, int* cell_pattern_mode, int* cell_count, float* cells) override;
    Results SetCalibration(float center, float pitch, float slope, int screen_w, int screen_h, float dpi,
                           float flip_image_x, int cell_pattern_mode, int cell_count, const float* cells) override;
    Results GetDeviceName(int* length, wchar_t* buffer) override;
    Results GetDeviceSerial(int* length, wchar_t* buffer) override;
    Results GetDefaultQuiltSettings(float* quilt_aspect, int* quilt_x, int* quilt_y, int* tile_x,
                                    int* tile_y) override;

    // Called for every "EventKeyDown" of a dispatcher the window listens to.
    virtual void HandleEvent(std::shared_ptr<Event> event) = 0;

    // Stops listening to every dispatcher first, so no listener runs into a
    // window that is going.
    virtual ~BaseWindow();

protected:
    // The one way a renderer gets into the window; replaces an earlier one.
    void SetRenderer(std::shared_ptr<Renderer> renderer);
    // A copy taken under the window mutex (so never call it holding that).
    std::shared_ptr<Renderer> CurrentRenderer();
    // Read under the window mutex.
    int HeadIndex();

    // Guards the playlists, the active playlist, the renderer pointer, the
    // subscriptions and the head index and rectangle.
    std::mutex window_mutex_;
    std::map<std::wstring, std::shared_ptr<IPlaylist>> playlists_;
    std::shared_ptr<IPlaylist> active_playlist_;
    std::map<std::shared_ptr<EventDispatcher>, ListenerHandle> subscriptions_;
    int head_index_;
    int x_, y_, width_, height_;

private:
    // The renderer is reached only through the setter and the copy above:
    // forwarders call a copy outside the lock, so a release on another
    // thread never frees the renderer under a running call.
    std::shared_ptr<Renderer> renderer_;

    // Calls `call` with a copy of the renderer, outside the window mutex;
    // Failure without one.
    template <class Call>
    Results Forward(Call&& call);
    // The device type of the head (7, one not of ours, when unknown).
    int DeviceType();
    Results CopyDeviceText(const std::wstring& text, int* length, wchar_t* buffer);
};

}  // namespace vantle
