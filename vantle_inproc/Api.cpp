// Exported C API of the in-process library: a host runs the service in its
// own process and addresses windows by ids handed out here. Every function
// answers a plain bool; only what escapes a call as an exception is logged
// here (a C caller could not catch it).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/gl/GLPlatform.h"
#include "platform/os/Os.h"
#include "service_engine/core/ISystemInformation.h"
#include "service_engine/core/IWindow.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/QorvanMode.h"
#include "service_engine/core/Service.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/displays/Calibration.h"
#include "service_engine/displays/DeviceTables.h"
#include "service_engine/windows/HeadWindows.h"
#include "service_engine/windows/WindowShareParams.h"
#include "vantle_inproc/VantleApi.h"

// C linkage keeps the names unmangled, and default visibility exports them even when the library
// is built with hidden visibility.
#define VANTLE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using vantle::IWindow;
using vantle::Results;

// How long a window request waits for its window's renderer to be ready.
constexpr auto kReadyWait = std::chrono::seconds(10);

// Sides a host may hand over: the largest texture a driver is asked for.
constexpr int kMaxSide = 16384;

// Holds the state that every exported call shares. The mutex guards all four members, and it is
// recursive, so a thread that already holds it may take it again.
struct Registry {
    std::recursive_mutex mutex;
    // Ids map to shared owners, so a window stays alive while any id or any in-flight call (see
    // find_window) still holds it.
    std::map<unsigned, std::shared_ptr<IWindow>> windows;
    // Render-gate holds the host took through lock_rendering, per window.
    std::map<const IWindow*, int> host_locks;
    // Set by initialize_vantle and reset by uninitialize_vantle; window creation is refused while
    // it is empty.
    std::shared_ptr<vantle::IService> service;
};

// Allocated on first use and never deleted, so it is not destroyed together with the other statics
// at exit.
Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

// Ids run 1, 2, 3 ... until the next uninitialize; the same window may be
// registered under several.
unsigned register_window(std::shared_ptr<IWindow> window) {
    // It does not lock; its callers already hold the registry mutex. Entries are removed only all
    // at once by uninitialize_vantle, so size + 1 is always free: with ids 1 and 2 taken, the size
    // is 2 and the next id is 3.
    auto& r = registry();
    const auto id = static_cast<unsigned>(r.windows.size() + 1);
    r.windows[id] = std::move(window);
    return id;
}

// Calls `call` with the id's window, the registry held for the whole call;
// false when the id is unknown, else what `call` answers.
template <class Call>
bool with_window(unsigned id, Call&& call) {
    // The lock is held across `call`, so uninitialize_vantle cannot drop the window while the call
    // is running.
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.windows.find(id);
    if (it == r.windows.end() || !it->second) return false;
    return call(*it->second);
}

std::shared_ptr<IWindow> find_window(unsigned id) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.windows.find(id);
    // It hands back a shared copy, so the window stays alive after the lock is released. An
    // unknown id gives null.
    return it == r.windows.end() ? nullptr : it->second;
}

template <class Call>
bool forward(unsigned id, Call&& call) {
    // Only Results::Completion counts as success; every other result, and an unknown id, gives
    // false.
    return with_window(id, [&](IWindow& window) { return call(window) == Results::Completion; });
}

// Windows need the service: made without it, their renderers would outlive
// the teardown that has nothing to release them.
bool initialised(const char* function) {
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        // The lock is scoped so that it is released before the refusal is logged.
        if (r.service) return true;
    }
    vantle::log_utf8(vantle::Error, std::string(function) + ": refused, initialize_vantle has not been called");
    return false;
}

bool any_holographic_display() {
    // Qorvan mode counts as having a holographic display without querying the system.
    if (vantle::get_qorvan_mode()) return true;
    auto info = vantle::get_system_information();
    // A negative index from first_holographic_display means no display qualifies, and missing
    // system information counts the same way.
    return info && vantle::first_holographic_display(*info) >= 0;
}

// Waits (bounded) for the renderer unless the host draws itself; a window
// whose creation or renderer failed never becomes ready.
bool wait_ready(IWindow& window, bool caller_renders) {
    if (caller_renders) {
        // The host draws it, but only a created window has a renderer to draw with.
        std::shared_ptr<vantle::Renderer> renderer;
        // No wait here: a renderer only has to exist for the host to draw with it.
        return window.GetRenderer(&renderer) == Results::Completion && renderer;
    }
    // The deadline is fixed once, so the loop gives up after about kReadyWait, polling roughly
    // every 33 ms.
    const auto until = std::chrono::steady_clock::now() + kReadyWait;
    while (!window.IsReady()) {
        std::shared_ptr<vantle::Renderer> renderer;
        // This is checked on every pass, so a renderer that is gone or failing ends the wait at
        // once rather than after the full ten seconds.
        if (window.GetRenderer(&renderer) != Results::Completion || !renderer) return false;
        if (std::chrono::steady_clock::now() > until) return false;
        vantle::os::yield_thread();
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
    return true;
}

// The range is 1 to kMaxSide inclusive. The parameter is long long, so the unsigned sizes from
// create_texture_dx keep their value: 4294967295u stays huge and is rejected instead of turning
// into -1.
bool side_ok(long long side) { return side > 0 && side <= kMaxSide; }
bool size_ok(long long width, long long height) { return side_ok(width) && side_ok(height); }

// Logging failures are swallowed, for example an allocation failure while building the string,
// because this is called from the noexcept guarded and anything escaping would terminate the
// process.
void log_escaped(const char* function, const char* what) noexcept {
    try {
        vantle::log_utf8(vantle::Error, std::string(function) + ": " + what);
    } catch (...) {
    }
}

// Runs an exported function's body; anything it throws is logged and
// answered with false.
template <class Body>
bool guarded(const char* function, Body&& body) noexcept {
    try {
        // Only body() can throw here; its bool passes through unchanged.
        return body();
    } catch (const std::exception& e) {
        log_escaped(function, e.what());
    } catch (...) {
        log_escaped(function, "unknown exception");
    }
    // This is reached only after one of the catches has logged.
    return false;
}

// A valid row is 0 to kDeviceTypeCount - 1, the range used for device_calibration_template and
// device_display_name.
bool template_row(int index) { return index >= 0 && index < vantle::kDeviceTypeCount; }

std::shared_ptr<vantle::Calibration> template_calibration(int index) {
    if (!template_row(index)) return nullptr;
    const char* text = vantle::device_calibration_template[index];
    // A row whose template text is null or empty has no template, even if its index is valid.
    if (!text || !*text) return nullptr;
    // The empty second argument leaves the calibration without a source path; monitor_probe prints
    // such calibrations as "template".
    return std::make_shared<vantle::Calibration>(text, "");
}

// The length, and with a buffer exactly that many characters, no terminator.
bool copy_counted(const std::wstring& text, int* length, wchar_t* buffer) {
    // A length pointer is required and a buffer is optional: a host can pass null first to learn
    // the length, then pass that many characters. For "default" the length is 7 and 7 characters
    // are written, with no terminator.
    if (!length) return false;
    *length = static_cast<int>(text.size());
    if (buffer) std::copy(text.begin(), text.end(), buffer);
    return true;
}

}  // namespace

// ---- Service and windows ----------------------------------------------------

VANTLE_EXPORT bool initialize_vantle() {
    return guarded(__func__, [&]() -> bool {
        // The service is obtained before the lock is taken. A second initialize replaces the
        // stored service.
        auto service = vantle::get_service(0, nullptr, true);
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        r.service = std::move(service);
        return true;
    });
}

VANTLE_EXPORT bool uninitialize_vantle() {
    return guarded(__func__, [&]() -> bool {
        auto& r = registry();
        {
            std::lock_guard lock(r.mutex);
            // Clearing the map also restarts ids at 1. Windows are destroyed only when their last
            // owner lets go, which may be a call that is still running.
            r.windows.clear();
            r.host_locks.clear();
            r.service.reset();
        }
        // This runs after the lock is released and after the registry has dropped its windows and
        // service.
        vantle::teardown_globals();
        return true;
    });
}

VANTLE_EXPORT bool vantle_version(int* major, int* minor, int* build, wchar_t* text, unsigned count) {
    return guarded(__func__, [&]() -> bool {
        // Zero is rejected because count - 1 below would wrap around to the largest size_t.
        if (!major || !minor || !build || !text || count == 0) return false;
        std::wstring version;
        vantle::get_version_info(*major, *minor, *build, version);
        // The whole buffer is zeroed and at most count - 1 characters are copied, so the text
        // always ends in a terminator. With count 4 and version "1.2.3", the buffer holds "1.2"
        // and a zero.
        std::fill(text, text + count, L'\0');
        const std::size_t n = std::min<std::size_t>(version.size(), count - 1);
        version.copy(text, n);
        return true;
    });
}

VANTLE_EXPORT bool instance_window_gl(int* id, bool caller_renders, int head) {
    return guarded(__func__, [&]() -> bool {
        if (!id) return false;
        *id = 0;
        if (!initialised("instance_window_gl") || !any_holographic_display()) return false;
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        // The host's current context, adopted so the new renderer can share it.
        std::string why;
        // `why` receives the reason when the host's current context cannot be adopted. It is
        // logged just below.
        auto host = std::make_shared<vantle::gl::AdoptedContext>(vantle::gl::adopt_current_context(&why));
        if (!host->platform || !host->context) {
            vantle::log_utf8(vantle::Error, "instance_window_gl: the host's OpenGL context cannot be shared: " + why);
            return false;
        }
        auto share = std::make_shared<vantle::WindowShareParams>();
        share->hdc = host->platform.get();
        share->hglrc = host->context.get();
        share->caller_renders = caller_renders;
        // keep_alive owns the adopted context, because hdc and hglrc are only raw pointers into
        // it.
        share->keep_alive = host;
        // Released here, so the renderer's context can be made on its own thread.
        host->context->ReleaseCurrent();
        // Every later exit calls this, success and failure alike, so the host gets its context
        // back as current.
        const auto restore = [&] { host->context->MakeCurrent(); };
        auto window = vantle::get_window_for_head(head, share);
        if (!window || !wait_ready(*window, caller_renders)) {
            restore();
            return false;
        }
        // The window is registered while the host's context is still released, and restore follows
        // right after.
        const unsigned new_id = register_window(window);
        restore();
        // Show runs only after the id exists, and its result is ignored.
        window->Show(true);
        *id = static_cast<int>(new_id);
        return true;
    });
}

VANTLE_EXPORT bool instance_window_dx(void* device, int* id, bool caller_renders, int head) {
    return guarded(__func__, [&]() -> bool {
        if (!id) return false;
        *id = 0;
        if (!initialised("instance_window_dx") || !any_holographic_display()) return false;
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        // Checked after the service check, so an uninitialised library logs its refusal even when
        // the device is null.
        if (!device) return false;
        auto share = std::make_shared<vantle::WindowShareParams>();
        share->d3d_device = device;
        share->caller_renders = caller_renders;
        auto window = vantle::get_window_for_head(head, share);
        // Unlike the GL path, no context is released or restored here.
        if (!window || !wait_ready(*window, caller_renders)) return false;
        const unsigned new_id = register_window(window);
        window->Show(true);
        *id = static_cast<int>(new_id);
        return true;
    });
}

VANTLE_EXPORT bool instance_offscreen_window(int* id, int width, int height, int /*ignored*/, bool caller_renders) {
    return guarded(__func__, [&]() -> bool {
        // The size is checked before initialised, so a bad size fails without logging a refusal.
        // Offscreen windows need no holographic display, and the fourth argument is unused.
        if (!id || !size_ok(width, height) || !initialised("instance_offscreen_window")) return false;
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        auto share = std::make_shared<vantle::WindowShareParams>();
        share->caller_renders = caller_renders;
        auto window = vantle::make_offscreen_window(width, height, nullptr, 0, 0, share);
        // There is no readiness wait, unlike the head windows.
        if (!window) return false;
        *id = static_cast<int>(register_window(window));
        return true;
    });
}

VANTLE_EXPORT bool show_window(unsigned id, bool show) {
    return guarded(__func__, [&]() -> bool {
        return forward(id, [&](IWindow& w) { return w.Show(show); });
    });
}

VANTLE_EXPORT bool lock_rendering(unsigned id) {
    return guarded(__func__, [&]() -> bool {
        // The shared copy keeps the window alive during a long wait, even if uninitialize_vantle
        // clears the registry meanwhile.
        auto window = find_window(id);
        if (!window) return false;
        // Taken outside the registry mutex: the gate may wait, and every other
        // call, the matching unlock among them, needs that mutex.
        window->LockRendering();
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        // The count is keyed by window pointer, so holds taken through different ids of the same
        // window share one count.
        ++r.host_locks[window.get()];
        return true;
    });
}

VANTLE_EXPORT bool unlock_rendering(unsigned id) {
    return guarded(__func__, [&]() -> bool {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.windows.find(id);
        // It checks the id the same way with_window does, but inline, because the host_locks entry
        // must also be used under this one lock.
        if (it == r.windows.end() || !it->second) return false;
        // Only what the host locked: the render thread's own hold is not the host's to release.
        auto held = r.host_locks.find(it->second.get());
        // A host with no recorded hold gets false, and the gate is not touched.
        if (held == r.host_locks.end() || held->second <= 0) return false;
        // The count drops only if the window actually released the gate, so a failed unlock leaves
        // the host's hold recorded.
        if (it->second->UnlockRendering() != Results::Completion) return false;
        // Entries are erased when they reach zero, so only windows the host still holds stay in
        // the map.
        if (--held->second == 0) r.host_locks.erase(held);
        // This gives other threads, such as one waiting at the gate, a chance to run before the
        // call returns.
        vantle::os::yield_thread();
        return true;
    });
}

VANTLE_EXPORT bool window_dimensions(unsigned id, int* width, int* height) {
    return guarded(__func__, [&]() -> bool {
        if (!width || !height) return false;
        *width = 0;
        *height = 0;
        // Both outputs were zeroed first, so an unknown id reports 0 by 0.
        return forward(id, [&](IWindow& w) { return w.GetDimensions(width, height); });
    });
}

VANTLE_EXPORT bool max_texture_size(unsigned id, int* size) {
    return guarded(__func__, [&]() -> bool {
        if (!size) return false;
        int value = 0;
        // The size is read into a local, so an unknown id still writes 0 to *size.
        const bool ok = forward(id, [&](IWindow& w) { return w.GetMaxTextureSize(&value); });
        *size = value;
        return ok;
    });
}

// ---- Forwarders -------------------------------------------------------------

VANTLE_EXPORT bool set_interop_quilt_texture_gl(unsigned id, std::uint64_t texture, int format, int width, int height,
                                                int columns, int rows, float aspect, float extra) {
    return guarded(__func__, [&]() -> bool {
        // The sizes are checked before the id is looked up, so an invalid size fails even for a
        // valid window.
        if (!size_ok(width, height)) return false;
        return forward(id, [&](IWindow& w) {
            return w.SetInteropQuiltTextureGL(texture, format, width, height, columns, rows, aspect, extra);
        });
    });
}

VANTLE_EXPORT bool draw_interop_quilt_texture_gl(unsigned id, std::uint64_t texture, int format, int width, int height,
                                                 int columns, int rows, float aspect, float extra) {
    return guarded(__func__, [&]() -> bool {
        if (!size_ok(width, height)) return false;
        return forward(id, [&](IWindow& w) {
            return w.DrawInteropQuiltTextureGL(texture, format, width, height, columns, rows, aspect, extra);
        });
    });
}

VANTLE_EXPORT bool quiltify_rgbd(unsigned id, int columns, int rows, int view_count, float aspect, float zoom,
                                 float cam_dist, float fov, float crop_pos_x, float crop_pos_y, int depth_inversion,
                                 int chroma_depth, int depth_loc, float depthiness, float depth_cutoff, float focus,
                                 const wchar_t* input_path, const wchar_t* output_path) {
    return guarded(__func__, [&]() -> bool {
        // An aspect within 1e-9 of zero is treated as zero. Id 0 is rejected early because it is
        // never handed out. Zero counts are rejected, but negative counts are passed on.
        if (std::fabs(aspect) < 1e-9f || id == 0 || columns == 0 || rows == 0 || view_count == 0 || !input_path ||
            !output_path)
            return false;
        return forward(id, [&](IWindow& w) {
            return w.QuiltifyRGBD(columns, rows, view_count, aspect, zoom, cam_dist, fov, crop_pos_x, crop_pos_y,
                                  depth_inversion, chroma_depth, depth_loc, depthiness, depth_cutoff, focus, input_path,
                                  output_path);
        });
    });
}

VANTLE_EXPORT bool save_texture_to_file_gl(unsigned id, const wchar_t* path, std::uint64_t texture, int format,
                                           int width, int height) {
    return guarded(__func__, [&]() -> bool {
        if (!path || !size_ok(width, height)) return false;
        return forward(id, [&](IWindow& w) { return w.SaveTextureToFileGL(texture, path, format, width, height); });
    });
}

VANTLE_EXPORT bool save_image_to_file(unsigned id, const wchar_t* path, const void* pixels, int format, int width,
                                      int height) {
    return guarded(__func__, [&]() -> bool {
        // The buffer's size is not given: a picture larger than any texture
        // cannot have come from the host.
        if (!path || !pixels || !size_ok(width, height)) return false;
        return forward(id, [&](IWindow& w) { return w.SaveImageToFile(path, pixels, format, width, height); });
    });
}

VANTLE_EXPORT bool register_texture_dx(unsigned id, void* texture) {
    return guarded(__func__, [&]() -> bool {
        if (!texture) return false;
        // A null texture is rejected before the id is looked up.
        return forward(id, [&](IWindow& w) { return w.RegisterTextureDX(texture); });
    });
}

VANTLE_EXPORT bool unregister_texture_dx(unsigned id, void* texture) {
    return guarded(__func__, [&]() -> bool {
        if (!texture) return false;
        return forward(id, [&](IWindow& w) { return w.UnregisterTextureDX(texture); });
    });
}

VANTLE_EXPORT bool save_texture_to_file_dx(unsigned id, const wchar_t* path, void* texture) {
    return guarded(__func__, [&]() -> bool {
        if (!texture || !path) return false;
        return forward(id, [&](IWindow& w) { return w.SaveTextureToFileDX(path, texture); });
    });
}

VANTLE_EXPORT bool draw_interop_quilt_texture_dx(unsigned id, void* texture, int columns, int rows, float aspect,
                                                 float extra) {
    return guarded(__func__, [&]() -> bool {
        // No argument is checked here; texture and counts go to the window as given.
        return forward(id, [&](IWindow& w) { return w.DrawInteropQuiltTextureDX(texture, columns, rows, aspect, extra); });
    });
}

VANTLE_EXPORT bool create_texture_dx(unsigned id, unsigned width, unsigned height, void** texture) {
    return guarded(__func__, [&]() -> bool {
        // The unsigned sizes are widened to long long, so huge values fail the range check instead
        // of wrapping.
        if (!size_ok(width, height)) return false;
        return forward(id, [&](IWindow& w) { return w.CreateTextureDX(width, height, texture); });
    });
}

VANTLE_EXPORT bool release_texture_dx(unsigned id, void* texture) {
    return guarded(__func__, [&]() -> bool {
        // Unlike register_texture_dx, a null texture is passed to the window.
        return forward(id, [&](IWindow& w) { return w.ReleaseTextureDX(texture); });
    });
}

VANTLE_EXPORT bool copy_texture_dx(unsigned id, void* source, void* destination) {
    return guarded(__func__, [&]() -> bool {
        return forward(id, [&](IWindow& w) { return w.CopyTextureDX(source, destination); });
    });
}

VANTLE_EXPORT bool get_calibration(unsigned id, float* center, float* pitch, float* slope, int* screen_w,
                                   int* screen_h, float* dpi, float* flip_image_x, int* cell_pattern_mode,
                                   int* cell_count, float* cells) {
    return guarded(__func__, [&]() -> bool {
        return forward(id, [&](IWindow& w) {
            // Every output pointer is passed to the window unchecked, null included.
            return w.GetCalibration(center, pitch, slope, screen_w, screen_h, dpi, flip_image_x, cell_pattern_mode,
                                    cell_count, cells);
        });
    });
}

VANTLE_EXPORT bool set_calibration(unsigned id, float center, float pitch, float slope, int screen_w, int screen_h,
                                   float dpi, float flip_image_x, int cell_pattern_mode, int cell_count,
                                   const float* cells) {
    return guarded(__func__, [&]() -> bool {
        return forward(id, [&](IWindow& w) {
            // The cells pointer and cell_count go to the window as given; they are not checked
            // against each other.
            return w.SetCalibration(center, pitch, slope, screen_w, screen_h, dpi, flip_image_x, cell_pattern_mode,
                                    cell_count, cells);
        });
    });
}

VANTLE_EXPORT bool get_device_name(unsigned id, int* length, wchar_t* buffer) {
    return guarded(__func__, [&]() -> bool {
        // The length and buffer convention here is the window's own; copy_counted is not used.
        return forward(id, [&](IWindow& w) { return w.GetDeviceName(length, buffer); });
    });
}

VANTLE_EXPORT bool get_device_serial(unsigned id, int* length, wchar_t* buffer) {
    return guarded(__func__, [&]() -> bool {
        return forward(id, [&](IWindow& w) { return w.GetDeviceSerial(length, buffer); });
    });
}

VANTLE_EXPORT bool get_default_quilt_settings(unsigned id, float* quilt_aspect, int* quilt_x, int* quilt_y,
                                              int* tile_x, int* tile_y) {
    return guarded(__func__, [&]() -> bool {
        return forward(id,
                       [&](IWindow& w) { return w.GetDefaultQuiltSettings(quilt_aspect, quilt_x, quilt_y, tile_x, tile_y); });
    });
}

// ---- Input callbacks --------------------------------------------------------
// Each calls the window with (callback, id), so the callback later receives
// the id it was registered under.

#define VANTLE_CALLBACK_PAIR(name, Operation, CallbackType)                                                  \
    VANTLE_EXPORT bool register_##name##_callback(unsigned id, vantle::CallbackType callback) {              \
        return guarded(__func__, [&] {                                                                   \
            return forward(id, [&](IWindow& w) { return w.Register##Operation##Callback(callback, id); }); \
        });                                                                                              \
    }                                                                                                    \
    VANTLE_EXPORT bool unregister_##name##_callback(unsigned id, vantle::CallbackType callback) {            \
        return guarded(__func__, [&] {                                                                   \
            return forward(id, [&](IWindow& w) { return w.Unregister##Operation##Callback(callback, id); }); \
        });                                                                                              \
    }

// Each line expands to a register_ and an unregister_ export that differ only in the window method
// they call.
VANTLE_CALLBACK_PAIR(keydown, KeyDown, InputCallback)
VANTLE_CALLBACK_PAIR(keyup, KeyUp, InputCallback)
VANTLE_CALLBACK_PAIR(mouse_l_buttondown, LButtonDown, InputCallback)
VANTLE_CALLBACK_PAIR(mouse_l_buttonup, LButtonUp, InputCallback)
VANTLE_CALLBACK_PAIR(mouse_r_buttondown, RButtonDown, InputCallback)
VANTLE_CALLBACK_PAIR(mouse_r_buttonup, RButtonUp, InputCallback)
VANTLE_CALLBACK_PAIR(mouse_m_buttondown, MButtonDown, InputCallback)
VANTLE_CALLBACK_PAIR(mouse_m_buttonup, MButtonUp, InputCallback)
VANTLE_CALLBACK_PAIR(mousemove, MouseMove, InputCallback)
VANTLE_CALLBACK_PAIR(mousewheel, MouseWheel, WheelCallback)

#undef VANTLE_CALLBACK_PAIR

// ---- Direct3D devices -------------------------------------------------------
// No Direct3D runtime on this platform: no resource ever names a device.

VANTLE_EXPORT bool device_from_resource_dx(void*, void**) { return false; }

// Both Direct3D device calls always answer false.
VANTLE_EXPORT bool release_device_dx(void*) { return false; }

// ---- Calibration templates and devices --------------------------------------

VANTLE_EXPORT bool get_calibration_template_count(int* count) {
    return guarded(__func__, [&]() -> bool {
        if (!count) return false;
        *count = vantle::kDeviceTypeCount;
        return true;
    });
}

VANTLE_EXPORT bool get_calibration_template(int index, float* center, float* pitch, float* slope, int* screen_w,
                                            int* screen_h, float* dpi, float* flip_image_x, int* cell_pattern_mode,
                                            int* cell_count, float* cells) {
    return guarded(__func__, [&]() -> bool {
        auto calibration = template_calibration(index);
        // Every scalar output is required. Cells are optional.
        if (!calibration || !center || !pitch || !slope || !screen_w || !screen_h || !dpi || !flip_image_x ||
            !cell_pattern_mode || !cell_count)
            return false;
        *center = calibration->Center();
        *pitch = calibration->Pitch();
        *slope = calibration->Slope();
        *screen_w = calibration->ScreenW();
        *screen_h = calibration->ScreenH();
        *dpi = calibration->DPI();
        *flip_image_x = calibration->FlipImageX();
        *cell_pattern_mode = calibration->CellPatternMode();
        *cell_count = calibration->SubpixelCellCount();
        // The buffer must hold 6 × cell_count floats: red x and y, green x and y, then blue x and
        // y for each cell. With a 1536-pixel-wide screen, an x fraction of 0.5 becomes 768.
        if (cells) {
            // Template cells are fractions of the screen; the host gets pixels.
            const auto w = static_cast<float>(*screen_w), h = static_cast<float>(*screen_h);
            for (int i = 0; i < *cell_count; ++i) {
                const vantle::SubpixelOffsets c = calibration->SubpixelCell(i);
                const float values[6] = {c.ROffsetX * w, c.ROffsetY * h, c.GOffsetX * w,
                                         c.GOffsetY * h, c.BOffsetX * w, c.BOffsetY * h};
                // Cell i fills floats 6i to 6i + 5 of the host's buffer.
                std::memcpy(cells + 6 * i, values, sizeof values);
            }
        }
        return true;
    });
}

VANTLE_EXPORT bool get_calibration_template_config_version(int index, int* length, wchar_t* buffer) {
    return guarded(__func__, [&]() -> bool {
        if (!template_row(index)) return false;
        // Every valid row reports the fixed text "default" as its version, 7 characters long.
        return copy_counted(L"default", length, buffer);
    });
}

VANTLE_EXPORT bool get_calibration_template_device_name(int index, int* length, wchar_t* buffer) {
    return guarded(__func__, [&]() -> bool {
        if (!template_row(index)) return false;
        // The index is range-checked before device_display_name is indexed.
        return copy_counted(vantle::utf8_to_wide(vantle::device_display_name[index]), length, buffer);
    });
}

VANTLE_EXPORT bool get_calibration_template_serial(int index, int* length, wchar_t* buffer) {
    return guarded(__func__, [&]() -> bool {
        auto calibration = template_calibration(index);
        // A row without template text has no serial either, so it fails here.
        if (!calibration) return false;
        return copy_counted(vantle::utf8_to_wide(calibration->Serial()), length, buffer);
    });
}

// Always false, so a host never gets a keyboard state from this call.
VANTLE_EXPORT bool poll_keyboard_state() { return false; }
