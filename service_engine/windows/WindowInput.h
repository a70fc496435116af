#pragma once
// What reaches the display windows from the platform: the map from native
// handle to window, the window procedure that turns a window's input into
// events for the host's callbacks, and, in the host executable, the
// keyboard hook whose five keys the last clicked window handles itself.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/window/KeyboardHook.h"
#include "platform/window/NativeWindow.h"

namespace vantle {

class Window;

// Every created window by handle. Windows stay until removed; the mutex is
// held only to look up or copy an entry.
std::mutex& hwnd_windows_mutex();
std::map<std::uintptr_t, std::shared_ptr<Window>>& hwnd_windows();
std::shared_ptr<Window> find_hwnd_window(std::uintptr_t handle);
// Drops a window's entry and destroys its platform window (a released
// off-screen window then frees its renderer); false when there was none.
bool remove_hwnd_window(std::uintptr_t handle);
// Drops every entry, releasing each window's renderer and destroying its
// platform window (the teardown's last word on windows).
void remove_all_hwnd_windows();
// The window that last got a left click; 0 until one does.
std::uintptr_t last_clicked_hwnd();

// Runs every platform window event of a display window (on the window-event
// thread): exposure paints, and in the library keys, buttons, motion and the
// wheel go to the host's callbacks.
void window_proc(window::NativeWindow& native, const window::InputEvent& event);

// Whether this code runs inside a host's process (the library) rather than
// as the host executable "TavrixVantle"; decided from /proc/self/exe.
bool is_in_process_module();
// Tests decide instead; nullopt goes back to the executable's name.
void set_in_process_module_override(std::optional<bool> in_process);

// The hook's key presses: Escape, Space, Delete, Up and Down become
// key-down events for the last clicked window, on the event bus.
void keyboard_hook_key(unsigned keysym);
// Listens to the keys of an X display (empty: $DISPLAY) for the host.
std::unique_ptr<window::KeyboardHook> start_host_keyboard_hook(const std::string& display_name,
                                                               std::string* error = nullptr);
// Run once at load: in the host executable, starts the keyboard hook, which
// stops at process exit.
void register_window_class();

}  // namespace vantle
