/*
 * Implements the platform-independent half of an output window. Playlist calls change the named
 * map and the active entry under window_mutex_ and yield the thread after unlocking; activation
 * also hands the playlist to the renderer while still holding the lock. Nearly every renderer call
 * goes through Forward, which copies the renderer pointer under the mutex and calls it unlocked,
 * so ReleaseRenderer can detach the pointer while calls already started finish on their copy.
 * Event subscription appends one key-down listener per dispatcher, and the destructor removes each
 * one. Device queries combine the head index with the system information service and compiled-in
 * device tables.
 */
#include "service_engine/windows/BaseWindow.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "platform/os/Os.h"
#include "service_engine/core/ISystemInformation.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/displays/DeviceTables.h"
#include "service_engine/pictures/IFrameSink.h"
#include "service_engine/pictures/IPlaylist.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/snorvel/Renderer.h"

namespace vantle {

namespace {

// The OpenGL texture name is the low half of the host's 64-bit value.
unsigned gl_texture_name(std::uint64_t texture) { return static_cast<unsigned>(texture & 0xffffffffu); }

}  // namespace

// Only stores the head and rectangle; the renderer arrives later through SetRenderer.
BaseWindow::BaseWindow(int head_index, int x, int y, int width, int height)
    : head_index_(head_index), x_(x), y_(y), width_(width), height_(height) {}

BaseWindow::~BaseWindow() {
    // Removes only the key-down listener, the one kind SubscribeToEvents appends; a listener
    // caught mid-dispatch holds only a weak pointer, which no longer locks once destruction has
    // begun.
    for (auto& [dispatcher, handle] : subscriptions_) dispatcher->RemoveListener(handle, kEventKeyDown);
}

// The text is logged only when Describe answers Completion, and Describe's answer is returned
// unchanged either way.
Results BaseWindow::Create() {
    std::wstring text;
    const Results described = Describe(&text);
    if (described == Results::Completion) log_wide(Info, text);
    return described;
}

// ---- Playlists ----------------------------------------------------------------

Results BaseWindow::GetActivePlaylist(std::shared_ptr<IPlaylist>* playlist) {
    // A null out pointer is refused before the lock is taken.
    if (!playlist) return Results::ErrorInParams;
    Results result = Results::Completion;
    {
        std::lock_guard lock(window_mutex_);
        // With no active playlist the output is left as it was and Failure is returned.
        if (active_playlist_)
            *playlist = active_playlist_;
        else
            result = Results::Failure;
    }
    // The yield comes after the lock is released, so threads waiting on window_mutex_ get a chance
    // to run.
    os::yield_thread();
    return result;
}

Results BaseWindow::AddPlaylist(const std::wstring& name, std::shared_ptr<IPlaylist> playlist) {
    std::shared_ptr<IPlaylist> replaced;  // let go outside the lock
    {
        std::lock_guard lock(window_mutex_);
        // operator[] inserts an empty slot for a new name, so adding under an existing name
        // replaces the old playlist; the old one is parked in replaced and released only after the
        // lock is gone.
        auto& slot = playlists_[name];
        replaced = std::exchange(slot, std::move(playlist));
    }
    os::yield_thread();
    return Results::Completion;
}

Results BaseWindow::ActivatePlaylist(const std::wstring& name, std::shared_ptr<Orchestration> orchestration) {
    Results result = Results::Completion;
    {
        std::lock_guard lock(window_mutex_);
        // An unknown name leaves both the active playlist and the renderer's source unchanged.
        auto it = playlists_.find(name);
        if (it == playlists_.end()) {
            result = Results::ErrorInParams;
        } else {
            // The active playlist holds its own pointer, so a later AddPlaylist under the same
            // name changes the map entry but not what is active.
            active_playlist_ = it->second;
            // Held across the hand-over so two activations reach the renderer
            // in the order they became active. Safe only because
            // SetFrameSource never waits for the render thread: it applies at
            // once there, else queues a renderer task.
            if (renderer_) renderer_->SetFrameSource(active_playlist_, std::move(orchestration));
        }
    }
    os::yield_thread();
    return result;
}

// ---- Renderer -----------------------------------------------------------------

void BaseWindow::SetRenderer(std::shared_ptr<Renderer> renderer) {
    // Dropping the old renderer here does not end it while a forwarder still holds its own copy.
    std::lock_guard lock(window_mutex_);
    renderer_ = std::move(renderer);
}

std::shared_ptr<Renderer> BaseWindow::CurrentRenderer() {
    std::lock_guard lock(window_mutex_);
    return renderer_;
}

template <class Call>
Results BaseWindow::Forward(Call&& call) {
    // The copy is made first and the lock released before the renderer is called, so a long
    // renderer call never blocks playlist changes or a release.
    std::shared_ptr<Renderer> renderer = CurrentRenderer();
    if (!renderer) return Results::Failure;
    return call(*renderer);
}

Results BaseWindow::GetRenderer(std::shared_ptr<Renderer>* renderer) {
    if (!renderer) return Results::ErrorInParams;
    *renderer = CurrentRenderer();
    return Results::Completion;
}

Results BaseWindow::ReleaseRenderer() {
    std::shared_ptr<Renderer> renderer;
    {
        std::lock_guard lock(window_mutex_);
        // The swap empties renderer_ inside the lock, so any Forward that starts afterwards gets
        // Failure.
        renderer.swap(renderer_);
    }
    // Forwarders that copied the pointer before the swap keep this renderer
    // alive until their call returns.
    if (renderer) renderer->ShutdownAndReleaseSources();
    // InTeardown is returned whether or not there was a renderer to shut down.
    return Results::InTeardown;
}

Results BaseWindow::SetEncodeJob(std::shared_ptr<IFrameSource> source, std::vector<std::shared_ptr<IFrameSink>> sinks,
                                 const std::wstring& name, const std::wstring& orchestration_guid) {
    // The lambda captures by reference and moves the by-value source and sinks into the renderer
    // call; without a renderer they are released when this function returns.
    return Forward([&](Renderer& r) {
        return r.SetEncodeJob(std::move(source), std::move(sinks), name, orchestration_guid);
    });
}

Results BaseWindow::StartEncoding(std::shared_ptr<IFrameSource> source, std::shared_ptr<IFrameSink> sink,
                                  const std::wstring& name, const std::wstring& orchestration_guid) {
    return Forward([&](Renderer& r) {
        return r.StartEncoding(std::move(source), std::move(sink), name, orchestration_guid);
    });
}

Results BaseWindow::AddEncodeCallback(const std::wstring& orchestration_guid, std::function<void()> callback) {
    // The callback is moved into the renderer only when one exists; otherwise it is dropped on
    // return.
    return Forward([&](Renderer& r) { return r.AddEncodeCallback(orchestration_guid, std::move(callback)); });
}

Results BaseWindow::EndEncodingOf(const std::shared_ptr<IFrameSource>& source, const std::wstring& orchestration_guid,
                                  std::function<void()> callback) {
    return Forward([&](Renderer& r) { return r.EndEncodingOf(source, orchestration_guid, std::move(callback)); });
}

Results BaseWindow::LockRendering() {
    return Forward([](Renderer& r) { return r.LockRendering(); });
}

Results BaseWindow::UnlockRendering() {
    return Forward([](Renderer& r) { return r.UnlockRendering(); });
}

Results BaseWindow::GetDimensions(int* width, int* height) {
    return Forward([&](Renderer& r) {
        // The pointer check runs inside the lambda, so a window without a renderer answers Failure
        // even for null outputs.
        if (!width || !height) return Results::ErrorInParams;
        std::shared_ptr<Initialization> record;
        // A failing query and an empty record both give Failure, and the outputs are then left
        // untouched.
        if (r.GetInitialization(record) != Results::Completion || !record) return Results::Failure;
        *width = record->width;
        *height = record->height;
        return Results::Completion;
    });
}

Results BaseWindow::GetMaxTextureSize(int* size) {
    // As with the dimensions, a null size is ErrorInParams only when a renderer exists; otherwise
    // it is Failure.
    return Forward([&](Renderer& r) { return size ? r.GetMaxTextureSize(*size) : Results::ErrorInParams; });
}

Results BaseWindow::SetInteropQuiltTextureGL(std::uint64_t texture, int format, int width, int height, int columns,
                                             int rows, float aspect, float extra) {
    return Forward([&](Renderer& r) {
        // Example: a host value 0x0000000500000007 reaches the renderer as texture name 7; the
        // high half is dropped.
        return r.SetInteropQuiltTexture(gl_texture_name(texture), format, width, height, columns, rows, aspect,
                                        extra);
    });
}

Results BaseWindow::DrawInteropQuiltTextureGL(std::uint64_t texture, int format, int width, int height, int columns,
                                              int rows, float aspect, float extra) {
    return Forward([&](Renderer& r) {
        return r.DrawInteropQuiltTexture(gl_texture_name(texture), format, width, height, columns, rows, aspect,
                                         extra);
    });
}

bool BaseWindow::IsReady() {
    // No renderer means not ready, and the renderer is asked through a copy taken outside the
    // lock.
    std::shared_ptr<Renderer> renderer = CurrentRenderer();
    return renderer && renderer->IsReady();
}

Results BaseWindow::QuiltifyRGBD(int columns, int rows, int view_count, float aspect, float zoom, float cam_dist,
                                 float fov, float crop_pos_x, float crop_pos_y, int depth_inversion, int chroma_depth,
                                 int depth_loc, float depthiness, float depth_cutoff, float focus,
                                 const wchar_t* input_path, const wchar_t* output_path) {
    return Forward([&](Renderer& r) {
        // Without a renderer this answers Failure before the paths are checked.
        if (!input_path || !output_path) return Results::ErrorInParams;
        return r.QuiltifyRGBD(columns, rows, view_count, aspect, zoom, cam_dist, fov, crop_pos_x, crop_pos_y,
                              depth_inversion, chroma_depth, depth_loc, depthiness, depth_cutoff, focus, input_path,
                              output_path);
    });
}

Results BaseWindow::SaveTextureToFileGL(std::uint64_t texture, const std::wstring& path, int format, int width,
                                        int height) {
    return Forward([&](Renderer& r) {
        return r.SaveTextureToFile(gl_texture_name(texture), path, format, width, height);
    });
}

Results BaseWindow::SaveImageToFile(const std::wstring& path, const void* pixels, int format, int width, int height) {
    return Forward([&](Renderer& r) { return r.SaveImageToFile(path, pixels, format, width, height); });
}

Results BaseWindow::RegisterTextureDX(void* texture) {
    return Forward([&](Renderer& r) { return r.RegisterTextureDX(texture); });
}

Results BaseWindow::UnregisterTextureDX(void* texture) {
    return Forward([&](Renderer& r) { return r.UnregisterTextureDX(texture); });
}

Results BaseWindow::SaveTextureToFileDX(const std::wstring& path, void* texture) {
    return Forward([&](Renderer& r) { return r.SaveTextureToFileDX(path, texture); });
}

Results BaseWindow::DrawInteropQuiltTextureDX(void* texture, int columns, int rows, float aspect, float extra) {
    return Forward([&](Renderer& r) { return r.DrawInteropQuiltTextureDX(texture, columns, rows, aspect, extra); });
}

Results BaseWindow::CreateTextureDX(unsigned width, unsigned height, void** texture) {
    // Shared textures are always eight-bit RGBA.
    return Forward([&](Renderer& r) {
        return r.CreateTextureDX(static_cast<int>(width), static_cast<int>(height), kGlRgba, texture);
    });
}

Results BaseWindow::ReleaseTextureDX(void* texture) {
    return Forward([&](Renderer& r) { return r.ReleaseTextureDX(texture); });
}

Results BaseWindow::CopyTextureDX(void* source, void* destination) {
    return Forward([&](Renderer& r) { return r.CopyTextureDX(source, destination); });
}

Results BaseWindow::GetCalibration(float* center, float* pitch, float* slope, int* screen_w, int* screen_h,
                                   float* dpi, float* flip_image_x, int* cell_pattern_mode, int* cell_count,
                                   float* cells) {
    return Forward([&](Renderer& r) {
        // Every output except cells must be non-null; cells goes to the renderer exactly as given,
        // null included.
        if (!center || !pitch || !slope || !screen_w || !screen_h || !dpi || !flip_image_x || !cell_pattern_mode ||
            !cell_count)
            return Results::Failure;
        return r.GetCalibration(*center, *pitch, *slope, *screen_w, *screen_h, *dpi, *flip_image_x,
                                *cell_pattern_mode, *cell_count, cells);
    });
}

Results BaseWindow::SetCalibration(float center, float pitch, float slope, int screen_w, int screen_h, float dpi,
                                   float flip_image_x, int cell_pattern_mode, int cell_count, const float* cells) {
    return Forward([&](Renderer& r) {
        return r.SetCalibration(center, pitch, slope, screen_w, screen_h, dpi, flip_image_x, cell_pattern_mode,
                                cell_count, cells);
    });
}

// ---- Events and input callbacks -------------------------------------------------

Results BaseWindow::SubscribeToEvents(std::shared_ptr<EventDispatcher> dispatcher) {
    if (!dispatcher) return Results::ErrorInParams;
    // Weak: the dispatcher outlives windows, and a listener must not keep
    // its window alive.
    std::weak_ptr<BaseWindow> window = std::static_pointer_cast<BaseWindow>(shared_from_this());
    std::lock_guard lock(window_mutex_);
    // A second subscription to the same dispatcher is refused with Aborted, so each dispatcher
    // holds at most one listener from this window.
    if (subscriptions_.count(dispatcher)) return Results::Aborted;
    ListenerHandle handle = dispatcher->AppendListener(
        [window](std::shared_ptr<Event> event) {
            // If the window has already gone, the event is dropped.
            if (auto self = window.lock()) self->HandleEvent(std::move(event));
        },
        kEventKeyDown);
    // The handle is kept so the destructor can remove the listener.
    subscriptions_.emplace(std::move(dispatcher), handle);
    return Results::Completion;
}

// The dispatcher keeps one window id per window: every registration sets it,
// and removal needs none.
#define VANTLE_WINDOW_CALLBACK_PAIR(Name, Fn)                                                                  \
    Results BaseWindow::Register##Name##Callback(Fn callback, unsigned window_id) {                            \
        std::shared_ptr<IWindow> self = shared_from_this();                                                    \
        return get_event_dispatcher()->Add##Name##Callback(self, callback, static_cast<int>(window_id));       \
    }                                                                                                          \
    Results BaseWindow::Unregister##Name##Callback(Fn callback, unsigned /*window_id*/) {                      \
        std::shared_ptr<IWindow> self = shared_from_this();                                                    \
        return get_event_dispatcher()->Remove##Name##Callback(self, callback);                                 \
    }

// Each line expands to a Register and Unregister pair; registration passes the window id on as an
// int, removal ignores it and names only the window and the callback.
VANTLE_WINDOW_CALLBACK_PAIR(KeyDown, InputCallback)
VANTLE_WINDOW_CALLBACK_PAIR(KeyUp, InputCallback)
VANTLE_WINDOW_CALLBACK_PAIR(LButtonDown, InputCallback)
VANTLE_WINDOW_CALLBACK_PAIR(RButtonDown, InputCallback)
VANTLE_WINDOW_CALLBACK_PAIR(LButtonUp, InputCallback)
VANTLE_WINDOW_CALLBACK_PAIR(RButtonUp, InputCallback)
VANTLE_WINDOW_CALLBACK_PAIR(MButtonDown, InputCallback)
VANTLE_WINDOW_CALLBACK_PAIR(MButtonUp, InputCallback)
VANTLE_WINDOW_CALLBACK_PAIR(MouseMove, InputCallback)
VANTLE_WINDOW_CALLBACK_PAIR(MouseWheel, WheelCallback)
#undef VANTLE_WINDOW_CALLBACK_PAIR

// ---- Device information -----------------------------------------------------------

int BaseWindow::HeadIndex() {
    std::lock_guard lock(window_mutex_);
    return head_index_;
}

int BaseWindow::DeviceType() {
    // The head is read once under the lock; the system query runs without it.
    const int head = HeadIndex();
    // The query answers Failure even when it wrote the type: only the output
    // counts.
    int type = kThirdPartyDeviceType;
    // Without a system information service the type stays third-party.
    if (auto info = get_system_information()) info->GetDeviceType(head, type);
    // Example: a reported type that is negative or equal to kDeviceTypeCount falls back to
    // kThirdPartyDeviceType, which keeps the device table lookups below in range.
    return type >= 0 && type < kDeviceTypeCount ? type : kThirdPartyDeviceType;
}

// length is written without a check, so callers must reject a null length first; with a null
// buffer only the length is written, letting a caller ask for the size and then call again with a
// buffer.
Results BaseWindow::CopyDeviceText(const std::wstring& text, int* length, wchar_t* buffer) {
    *length = static_cast<int>(text.size());
    // Callers size the buffer from the length; no terminator is written.
    if (buffer) text.copy(buffer, text.size());
    return Results::Completion;
}

Results BaseWindow::GetDeviceName(int* length, wchar_t* buffer) {
    if (!length) return Results::Failure;
    // The device type indexes device_display_name directly, and DeviceType's range check keeps
    // that index in bounds.
    return CopyDeviceText(utf8_to_wide(device_display_name[DeviceType()]), length, buffer);
}

Results BaseWindow::GetDeviceSerial(int* length, wchar_t* buffer) {
    if (!length) return Results::Failure;
    std::string serial;
    auto info = get_system_information();
    // A missing service or a failed query gives an empty serial, which still answers Completion
    // with length 0.
    if (!info || info->GetDisplaySerial(HeadIndex(), serial, false) != Results::Completion) serial.clear();
    return CopyDeviceText(utf8_to_wide(serial), length, buffer);
}

Results BaseWindow::GetDefaultQuiltSettings(float* quilt_aspect, int* quilt_x, int* quilt_y, int* tile_x,
                                            int* tile_y) {
    // The outputs are zeroed right after this check, so a third-party device gets all zeros
    // together with Completion.
    if (!quilt_aspect || !quilt_x || !quilt_y || !tile_x || !tile_y) return Results::Failure;
    *quilt_aspect = 0;
    *quilt_x = *quilt_y = *tile_x = *tile_y = 0;
    const int type = DeviceType();
    // Third-party devices have no table row, so the zeros stand.
    if (type == kThirdPartyDeviceType) return Results::Completion;
    // The rows are compiled in and always parse.
    const nlohmann::json row = nlohmann::json::parse(device_default_quilt[type]);
    *quilt_aspect = row.value("quiltAspect", 0.0f);
    *quilt_x = row.value("quiltX", 0);
    *quilt_y = row.value("quiltY", 0);
    *tile_x = row.value("tileX", 0);
    *tile_y = row.value("tileY", 0);
    return Results::Completion;
}

}  // namespace vantle
