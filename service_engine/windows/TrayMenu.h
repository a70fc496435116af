#pragma once
// The tray's menu as plain data: a tree of item arrays held by one `tray`
// record, and a menu text that sums up the parts that change with the
// displays, so two builds compare cheaply. Building touches no platform menu.
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "service_engine/core/Results.h"

namespace vantle {

template <class String, class Stream>
class BaseTray;
using WideBaseTray = BaseTray<std::wstring, std::wostringstream>;

struct tray_menu_item;
using TrayMenuCallback = void (*)(tray_menu_item* item);

// One entry of an item array. The display-mode plug-in fills an entry in
// place, so the layout is shared with it and must not change.
struct tray_menu_item {
    std::wstring text;                   // "<><><><><>": separator; empty: end of the array
    int disabled = 0;                    // greyed
    int checked = 0;
    TrayMenuCallback callback = nullptr;  // null for information rows
    void* reserved = nullptr;
    void* context = nullptr;  // the tray the command acts on
    int display_index = 0;
    int reserved_index = 0;
    std::wstring reserved_text;
    tray_menu_item* submenu = nullptr;  // first entry of a child array
};
static_assert(sizeof(tray_menu_item) == 112, "the plug-in shares this layout");

inline const std::wstring kTraySeparatorText = L"<><><><><>";

// A built model; immutable once built. Owns every item array it made.
struct tray {
    tray() = default;
    tray(const tray&) = delete;
    tray& operator=(const tray&) = delete;

    std::wstring icon_path = L"assets/kaltrop.ico";
    std::wstring menu_text;
    tray_menu_item* items = nullptr;  // the top-level array

    // A new array of `count` blank entries, owned by the record.
    tray_menu_item* NewArray(std::size_t count);

private:
    std::vector<std::unique_ptr<tray_menu_item[]>> arrays_;
};

// Reads the displays through the process's system information and, when it
// is loaded, the display-mode plug-in (held for the whole build). `owner`
// becomes the context of the command rows.
std::shared_ptr<tray> build_tray_menu(WideBaseTray* owner);

std::wstring orientation_name(int orientation);

// The rows' callbacks; each does nothing for a null item or context and
// otherwise calls the named operation of the tray in the item's context.
namespace tray_commands {
void toggle_debug_view(tray_menu_item* item);
void toggle_window(tray_menu_item* item);
void set_autostart_playlist(tray_menu_item* item);
void clear_autostart_playlist(tray_menu_item* item);
void restart(tray_menu_item* item);
void exit(tray_menu_item* item);
// Opens the support page; the item is not used.
void support_page(tray_menu_item* item);
}  // namespace tray_commands

// The help page on correcting display settings.
inline constexpr char kSupportPageAddress[] = "https://support.tavrix.example/vantle/display-settings";
// Starts a program with its arguments (no shell); true when it started.
using SupportPageLauncher = std::function<bool(const std::string& program, const std::vector<std::string>& arguments)>;
// Empty: the platform's detached spawn.
void set_support_page_launcher(SupportPageLauncher launcher);
// Opens kSupportPageAddress with "xdg-open".
Results open_support_page();
// Anything but an http:// or https:// address is refused (ErrorInParams);
// Failure when the opener cannot be started.
Results open_support_page_at(const std::string& address);

}  // namespace vantle
