#pragma once
// Between the tray and its desktop module (libvantle_tray.so): the desktop
// toolkit and the indicator library live only in that module, opened at run
// time when the host starts its tray, so nothing that embeds the library
// loads them. Both sides are built from this tree with the same compiler, so
// C++ types cross; the version guards a module left behind by another build.
#include <optional>
#include <string>
#include <vector>

#include "platform/tray/HeadlessTray.h"

namespace vantle::tray_platform {

inline constexpr unsigned kTrayModuleVersion = 3;
inline constexpr char kTrayModuleFile[] = "libvantle_tray.so";
inline constexpr char kTrayModuleEntry[] = "vantle_tray_module";

// What the module calls back on the tray's side (its state lives there).
struct TrayModuleHost {
    std::vector<std::pair<unsigned, MenuRow>> (*menu_rows)(MenuHandle menu);
    void (*post_message)(Message message);
    std::string (*utf8_of)(const std::wstring& text);
    // SIGINT or SIGTERM came: a dialog that runs must end.
    bool (*stop_signal_received)();
    // The connection to the X server is gone: noted, and asked.
    void (*note_display_lost)();
    bool (*display_lost)();
    // The loop's work while a dialog waits (run_dialog_wait_work): true
    // ends the dialog.
    bool (*dialog_wait_work)();
};

// What the module does; each as in DesktopTray.h.
struct TrayModuleCalls {
    bool (*open)(std::string& why_not);
    bool (*is_open)();
    void (*show_menu)(MenuHandle menu);
    void (*show_icon)(const std::string& png_path);
    bool (*pump)();
    void (*close)();
    std::optional<std::wstring> (*choose_open_file)(const FileChooserRequest& request, std::string& refused);
};

// The module's one export: false when it was built for another version.
using TrayModuleEntry = bool (*)(unsigned version, const TrayModuleHost* host, TrayModuleCalls* calls);

}  // namespace vantle::tray_platform
