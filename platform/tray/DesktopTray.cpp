#include "platform/tray/DesktopTray.h"

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/os/DisplayLoss.h"
#include "platform/os/Os.h"
#include "platform/tray/TrayModule.h"

namespace vantle::tray_platform {

namespace {

struct Loaded {
    // Never closed: the toolkit cannot be unloaded from a process.
    std::unique_ptr<os::DynamicLibrary> library;
    TrayModuleCalls calls{};
    bool tried = false;
    std::string failure;
};

// Only the loop's thread reaches it.
Loaded& loaded() {
    static auto* l = new Loaded;
    return *l;
}

bool session_bus_named(std::string& why_not) {
    if (os::session_bus_named()) return true;
    why_not = "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)";
    return false;
}

// Beside our own module, never on the search path; VANTLE_TRAY_MODULE_PATH
// names another folder (tests use it).
std::filesystem::path module_file() {
    const char* folder = std::getenv("VANTLE_TRAY_MODULE_PATH");
    if (folder && *folder) return std::filesystem::path(folder) / kTrayModuleFile;
    return os::module_path_of(reinterpret_cast<const void*>(&open_desktop_tray)).parent_path() / kTrayModuleFile;
}

const TrayModuleHost kHost = {&menu_rows,         &post_message,      &utf8_of,
                              &stop_signal_received, &os::note_display_lost, &os::display_lost,
                              &run_dialog_wait_work};

// The module's calls, or null when it cannot be had (why in `failure`).
const TrayModuleCalls* module_calls() {
    auto& l = loaded();
    if (l.library || l.tried) return l.library ? &l.calls : nullptr;
    l.tried = true;
    const auto path = module_file();
    std::string error;
    auto library = os::DynamicLibrary::Open(path, &error);
    if (!library) {
        l.failure = "the desktop tray module cannot be loaded (" + error + ")";
        return nullptr;
    }
    auto entry = reinterpret_cast<TrayModuleEntry>(library->Symbol(kTrayModuleEntry));
    if (!entry || !entry(kTrayModuleVersion, &kHost, &l.calls)) {
        l.failure = "the desktop tray module " + path.string() + " is not of this build";
        return nullptr;
    }
    l.library = std::move(library);
    return &l.calls;
}

// The module's calls once it is loaded; never loads it.
const TrayModuleCalls* loaded_calls() {
    auto& l = loaded();
    return l.library ? &l.calls : nullptr;
}

}  // namespace

bool open_desktop_tray(std::string& why_not) {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!(x && *x) && !(wayland && *wayland)) {
        why_not = "no display (DISPLAY is not set)";
        return false;
    }
    // Before the toolkit starts: it talks to the session bus as it does.
    if (!session_bus_named(why_not)) return false;
    const TrayModuleCalls* calls = module_calls();
    if (!calls) {
        why_not = loaded().failure;
        return false;
    }
    return calls->open(why_not);
}

bool desktop_tray_open() {
    const TrayModuleCalls* calls = loaded_calls();
    return calls && calls->is_open();
}

void desktop_show_menu(MenuHandle menu) {
    if (const TrayModuleCalls* calls = loaded_calls()) calls->show_menu(menu);
}

void desktop_show_icon(const std::string& png_path) {
    if (const TrayModuleCalls* calls = loaded_calls()) calls->show_icon(png_path);
}

bool pump_desktop_event() {
    const TrayModuleCalls* calls = loaded_calls();
    return calls && calls->pump();
}

void close_desktop_tray() {
    if (const TrayModuleCalls* calls = loaded_calls()) calls->close();
}

std::optional<std::wstring> desktop_choose_open_file(const FileChooserRequest& request, std::string& refused) {
    const TrayModuleCalls* calls = loaded_calls();
    if (!calls) return std::nullopt;
    return calls->choose_open_file(request, refused);
}

}  // namespace vantle::tray_platform
