#pragma once
// The tray on a Linux desktop: the icon and its menu as a StatusNotifierItem
// over the session bus (menu exported as com.canonical.dbusmenu), and the
// desktop's open-file dialog. It mirrors the menus of HeadlessTray.h: a
// chosen row posts the Command message of its id, so the loop dispatches it
// as it does every other message. Everything here is called on the tray
// loop's thread; the desktop toolkit belongs to the first thread that opens it.
// The toolkit lives in a module of its own (TrayModule.h), loaded by the
// first open_desktop_tray that finds a display and a session bus.
#include <optional>
#include <string>

#include "platform/tray/HeadlessTray.h"

namespace vantle::tray_platform {

// Opens the desktop tray. False when there is no display, no session bus,
// no desktop module or no notification area (no StatusNotifierWatcher on the
// bus), with why in `why_not`; the headless tray then goes on alone. Without
// a notification area the name is watched: while events are pumped the icon
// registers with every watcher that appears, and desktop_tray_open says so.
bool open_desktop_tray(std::string& why_not);
bool desktop_tray_open();
// Shows the menu (and its submenus) as the icon's menu, replacing the last.
void desktop_show_menu(MenuHandle menu);
// A PNG file; empty leaves the icon blank.
void desktop_show_icon(const std::string& png_path);
// Dispatches one pending desktop event without waiting; false when none was
// pending or the desktop tray is not open.
bool pump_desktop_event();
// The icon leaves the notification area.
void close_desktop_tray();

// The desktop's open-file dialog; nothing when cancelled, or when the chosen
// file is refused (why in `refused`). A stop signal closes it.
std::optional<std::wstring> desktop_choose_open_file(const FileChooserRequest& request, std::string& refused);

}  // namespace vantle::tray_platform
