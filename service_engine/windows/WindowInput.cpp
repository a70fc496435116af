#include "service_engine/windows/WindowInput.h"

#include <atomic>

#include "platform/os/Os.h"
#include "platform/window/KeyCodes.h"
#include "service_engine/core/EventDispatcher.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/Variant.h"
#include "service_engine/windows/Window.h"

namespace vantle {

namespace {

std::atomic<std::uintptr_t> last_clicked{0};

// The system's codes (translate_key) of the hook's five keys.
constexpr int kEscapeCode = 268, kSpaceCode = 32, kUpCode = 270, kDownCode = 272, kDeleteCode = 274;

void* target_of(std::uintptr_t handle) { return reinterpret_cast<void*>(handle); }

int modifier_bits(unsigned state) {
    return ((state & window::kShiftMask) ? 1 : 0) | ((state & window::kControlMask) ? 2 : 0) |
           ((state & window::kAltMask) ? 4 : 0);
}

std::uint64_t button_event_type(int button, bool down) {
    switch (button) {
        case 1: return down ? kEventLButtonDown : kEventLButtonUp;
        case 2: return down ? kEventMButtonDown : kEventMButtonUp;
        case 3: return down ? kEventRButtonDown : kEventRButtonUp;
        default: return 0;
    }
}

void dispatch_to(const std::shared_ptr<Window>& window, std::uint64_t type, Variant value, int modifiers,
                 std::uintptr_t target) {
    auto event = make_event(type, std::make_shared<Variant>(std::move(value)), target_of(target));
    get_event_dispatcher()->DispatchToCallbacks(std::move(event), modifiers, window);
}

}  // namespace

std::mutex& hwnd_windows_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<std::uintptr_t, std::shared_ptr<Window>>& hwnd_windows() {
    static std::map<std::uintptr_t, std::shared_ptr<Window>> windows;
    return windows;
}

std::shared_ptr<Window> find_hwnd_window(std::uintptr_t handle) {
    std::lock_guard lock(hwnd_windows_mutex());
    auto it = hwnd_windows().find(handle);
    return it == hwnd_windows().end() ? nullptr : it->second;
}

bool remove_hwnd_window(std::uintptr_t handle) {
    std::shared_ptr<Window> removed;
    {
        std::lock_guard lock(hwnd_windows_mutex());
        auto it = hwnd_windows().find(handle);
        if (it == hwnd_windows().end()) return false;
        removed = std::move(it->second);
        hwnd_windows().erase(it);
    }
    // Here, not wherever the last reference goes: a window freed on the
    // window-event thread would end that thread's connection under it.
    removed->DestroyNative();
    return true;
}

void remove_all_hwnd_windows() {
    std::map<std::uintptr_t, std::shared_ptr<Window>> removed;
    {
        std::lock_guard lock(hwnd_windows_mutex());
        removed.swap(hwnd_windows());
    }
    for (auto& [handle, window] : removed) {
        if (!window) continue;
        window->ReleaseRenderer();
        window->DestroyNative();
    }
}

std::uintptr_t last_clicked_hwnd() { return last_clicked.load(); }

void window_proc(window::NativeWindow& native, const window::InputEvent& event) {
    using window::InputEvent;
    const std::uintptr_t handle = native.Handle();
    switch (event.kind) {
        case InputEvent::Exposed:
        // A mapped window counts as painted: X never exposes one off its
        // screen or under another, and it must still present.
        case InputEvent::Mapped:
            if (auto self = find_hwnd_window(handle)) self->Paint();
            return;
        case InputEvent::KeyDown:
        case InputEvent::KeyUp: {
            if (!is_in_process_module()) return;
            // Keys go to the last clicked window, whichever window has them.
            auto clicked = find_hwnd_window(last_clicked.load());
            if (!clicked) return;
            const int code = window::translate_key(event.keysym, (event.state & window::kShiftMask) != 0,
                                                   (event.state & window::kLockMask) != 0);
            if (code < 0) return;
            dispatch_to(clicked, event.kind == InputEvent::KeyDown ? kEventKeyDown : kEventKeyUp, Variant(code),
                        modifier_bits(event.state), handle);
            return;
        }
        case InputEvent::ButtonDown:
        case InputEvent::ButtonUp: {
            const bool down = event.kind == InputEvent::ButtonDown;
            if (down && event.button == 1) last_clicked.store(handle);
            if (!is_in_process_module()) return;
            auto self = find_hwnd_window(handle);
            if (!self) return;
            if (event.button == 4 || event.button == 5) {
                // One wheel notch per press; the release says nothing more.
                if (down) dispatch_to(self, kMouseWheel, Variant(event.button == 4 ? 120 : -120), 0, handle);
                return;
            }
            const std::uint64_t type = button_event_type(event.button, down);
            if (!type) return;
            // The windows never take the focus by themselves.
            if (down && event.button == 1) native.Focus();
            dispatch_to(self, type, Variant(int2{event.x, event.y}), 0, handle);
            return;
        }
        case InputEvent::Motion: {
            if (!is_in_process_module()) return;
            if (auto self = find_hwnd_window(handle))
                dispatch_to(self, kMouseMove, Variant(int2{event.x, event.y}), 0, handle);
            return;
        }
    }
}

// ---- Library or executable ----------------------------------------------------

namespace {
std::mutex in_process_mutex;
std::optional<bool> in_process_override;
std::optional<bool> in_process_cache;
}  // namespace

bool is_in_process_module() {
    std::lock_guard lock(in_process_mutex);
    if (in_process_override) return *in_process_override;
    if (in_process_cache) return *in_process_cache;
    const std::string name = os::executable_path().filename().string();
    // Undecided until the name can be read; the library is never an executable of its own.
    if (name.empty()) return false;
    in_process_cache = name != "TavrixVantle";
    return *in_process_cache;
}

void set_in_process_module_override(std::optional<bool> in_process) {
    std::lock_guard lock(in_process_mutex);
    in_process_override = in_process;
}

// ---- Keyboard hook ------------------------------------------------------------------

void keyboard_hook_key(unsigned keysym) {
    Variant value;
    switch (window::translate_key(keysym, false, false)) {
        case kEscapeCode: value = Variant(char{27}); break;
        case kSpaceCode: value = Variant(char{32}); break;
        case kDeleteCode: value = Variant(char{127}); break;
        case kUpCode: value = Variant(short{0x2191}); break;
        case kDownCode: value = Variant(short{0x2193}); break;
        default: return;
    }
    // Aimed at the last clicked window even when none was clicked yet:
    // then no window claims it.
    get_event_dispatcher()->Dispatch(
        make_event(kEventKeyDown, std::make_shared<Variant>(std::move(value)), target_of(last_clicked.load())));
}

std::unique_ptr<window::KeyboardHook> start_host_keyboard_hook(const std::string& display_name, std::string* error) {
    return window::start_keyboard_hook(display_name, keyboard_hook_key, error);
}

void register_window_class() {
    static std::once_flag once;
    std::call_once(once, [] {
        // A stopped service's display windows go with it, event threads and
        // all; the next start makes new ones.
        set_head_window_teardown([](const std::shared_ptr<IWindow>& window) {
            if (auto* w = dynamic_cast<Window*>(window.get())) remove_hwnd_window(w->Handle());
        });
        // Off-screen windows too: nothing can reach them after the teardown.
        set_remaining_windows_teardown(remove_all_hwnd_windows);
        // Made now, so that they outlive a teardown run while the library unloads.
        hwnd_windows_mutex();
        hwnd_windows();
        if (is_in_process_module()) return;
        // Stopped by its destructor at process exit.
        static std::unique_ptr<window::KeyboardHook> hook;
        std::string error;
        hook = start_host_keyboard_hook("", &error);
        if (!hook) log_utf8(Warning, "Vantle Window: no keyboard hook: " + error);
    });
}

}  // namespace vantle
