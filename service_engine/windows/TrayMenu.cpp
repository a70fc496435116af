/*
 * Builds the tray's menu model. The top array holds the product title, the version, the count of
 * listed displays, and one row per display whose submenu shows its serial, position, size, failed
 * settings checks and commands, followed by Restart and Exit. Rows fills each array front to back
 * and appends the text of Counted rows to model->menu_text, which Run compares between builds to
 * decide whether to reapply. Every command row carries its owner tray in context, and the
 * tray_commands functions call the matching WideBaseTray method through it. open_support_page_at
 * hands a web address to xdg-open or to a launcher set for it.
 */
#include "service_engine/windows/TrayMenu.h"

#include <cmath>
#include <mutex>
#include <sstream>

#include "platform/tray/HeadlessTray.h"
#include "service_engine/core/ISystemInformation.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/QorvanMode.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/displays/Calibration.h"
#include "service_engine/displays/DeviceTables.h"
#include "service_engine/displays/MonitorValidation.h"
#include "service_engine/windows/Tray.h"

namespace vantle {

namespace {

constexpr wchar_t kBuildTag[] = L" - 0aed0ba0";
// Rows a child array keeps free after its last row.
constexpr std::size_t kSpareEntries = 10;

// Fills entries of one array in order and appends to the menu text.
class Rows {
public:
    // Each caller sizes the array with NewArray to cover every row it adds. The first entry left
    // untouched ends the list.
    Rows(tray_menu_item* items, WideBaseTray* owner, std::wstring& menu_text)
        : items_(items), owner_(owner), menu_text_(menu_text) {}

    tray_menu_item& Add(std::wstring text, bool disabled) {
        tray_menu_item& item = items_[next_++];
        item.text = std::move(text);
        item.disabled = disabled ? 1 : 0;
        // context is the tray that the command functions call back into.
        item.context = owner_;
        return item;
    }
    tray_menu_item& Info(std::wstring text) { return Add(std::move(text), true); }
    // A row whose text takes part in the comparison of two builds.
    tray_menu_item& Counted(std::wstring text, bool disabled) {
        // The comma keeps neighbouring rows apart, so rows "ab","c" and "a","bc" give different
        // texts.
        menu_text_ += text;
        menu_text_ += L",";
        return Add(std::move(text), disabled);
    }
    // The separator text makes build_native_menu insert a separator. A null context makes forward
    // ignore the row.
    void Separator() { Add(kTraySeparatorText, false).context = nullptr; }
    tray_menu_item& Command(std::wstring text, TrayMenuCallback callback, int display) {
        tray_menu_item& item = Add(std::move(text), false);
        item.callback = callback;
        item.display_index = display;
        return item;
    }
    // This is the first unused entry; the plug-in fills its rows from here into the spare entries.
    tray_menu_item* Next() { return &items_[next_]; }

private:
    tray_menu_item* items_;
    WideBaseTray* owner_;
    std::wstring& menu_text_;
    std::size_t next_ = 0;
};

template <class T>
std::wstring wide_number(T value) {
    std::wostringstream s;
    s << value;
    return s.str();
}

std::wstring device_name(int device_type) {
    // An out-of-range type, such as -1, is named as the third-party type.
    if (device_type < 0 || device_type >= kDeviceTypeCount) device_type = kThirdPartyDeviceType;
    return utf8_to_wide(device_display_name[device_type]);
}

// The failed checks' rows, in the order resolution, scale, orientation, bit depth.
std::vector<std::wstring> failed_checks(const MonitorValidation& v) {
    std::vector<std::wstring> rows;
    if (!v.IsResolutionValid())
        rows.push_back(L"Invalid Resolution: (" + wide_number(v.observed_width) + L"," +
                       wide_number(v.observed_height) + L") expected (" + wide_number(v.expected_width) + L"," +
                       wide_number(v.expected_height) + L")");
    if (!v.IsScaleValid())
        rows.push_back(L"Invalid Scale: (" + wide_number(v.observed_scale_x) + L"," + wide_number(v.observed_scale_y) +
                       L") expected (" + wide_number(v.expected_scale_x) + L"," + wide_number(v.expected_scale_y) +
                       L")");
    // Orientation fails on any difference; bit depth fails only when the display has fewer bits
    // than expected.
    if (v.observed_orientation != v.expected_orientation)
        rows.push_back(L"Invalid Orientation: (" + orientation_name(v.observed_orientation) + L") expected (" +
                       orientation_name(v.expected_orientation) + L")");
    if (v.observed_bit_depth < v.expected_bit_depth)
        rows.push_back(L"Invalid Bit Depth: " + wide_number(v.observed_bit_depth) + L" bits per pixel expected " +
                       wide_number(v.expected_bit_depth) + L" bits per pixel");
    return rows;
}

void add_display(tray& model, Rows& top, ISystemInformation& info, IQorvanMode* plugin, WideBaseTray* owner,
                 int index) {
    int device_type = kThirdPartyDeviceType;
    // If the query fails, the type stays third-party.
    info.GetDeviceType(index, device_type);
    tray_menu_item& row =
        top.Counted(L"Display " + wide_number(static_cast<unsigned>(index)) + L": " + device_name(device_type), false);

    std::string serial;
    info.GetDisplaySerial(index, serial, false);
    std::shared_ptr<ICalibration> calibration;
    info.GetCalibration(index, calibration, false);
    std::string firmware = calibration ? calibration->FirmwareVersion() : std::string();
    int x = 0, y = 0, width = 0, height = 0;
    info.GetDisplayRect(index, x, y, width, height, false);
    bool overridden = false;
    if (plugin) {
        std::shared_ptr<ICalibration> own;
        plugin->GetOverrideCalibration(serial, &own);
        overridden = own != nullptr;
    }
    std::shared_ptr<MonitorValidation> validation;
    std::vector<std::wstring> failed;
    // The check rows appear only when validation completes and yields a result.
    if (info.ValidateDisplay(index, validation, false) == Results::Completion && validation)
        failed = failed_checks(*validation);

    // Name, position, size, four commands, the plug-in's entry, the optional
    // rows, and the spare entries.
    std::size_t count = 8 + (firmware.empty() ? 0 : 1) + (overridden ? 1 : 0) +
                        (failed.empty() ? 0 : failed.size() + 4) + kSpareEntries;
    // Example: with firmware, no override and two failed checks, the count is 8 + 1 + 0 + (2 + 4)
    // + 10 = 25. The 4 covers the two separators, the warning row and the support command.
    row.submenu = model.NewArray(count);
    // The submenu's Counted rows add to the same menu_text as the top array.
    Rows sub(row.submenu, owner, model.menu_text);
    sub.Info(L"Name: " + utf8_to_wide(serial));
    if (!firmware.empty()) sub.Info(L"Firmware Version: " + utf8_to_wide(firmware));
    // Position and size are counted, so moving or resizing a display reapplies the menu.
    sub.Counted(L"Pos: " + wide_number(x) + L"," + wide_number(y), true);
    sub.Counted(L"Dim: " + wide_number(static_cast<unsigned>(width)) + L"," +
                    wide_number(static_cast<unsigned>(height)),
                true);
    if (overridden) sub.Info(L"Using QMode Override Calibration ");
    if (!failed.empty()) {
        sub.Separator();
        // This row is enabled but has no callback, so choosing it does nothing.
        sub.Add(L"Invalid Settings Detected!", false);
        for (auto& text : failed) sub.Counted(text, false);
        sub.Command(L"(Click here for support information to correct the settings)", tray_commands::support_page,
                    index);
        sub.Separator();
    }
    sub.Command(L"Toggle Debug View", tray_commands::toggle_debug_view, index);
    sub.Command(L"Toggle Window", tray_commands::toggle_window, index);
    sub.Command(L"Set Autostart Playlist", tray_commands::set_autostart_playlist, index);
    sub.Command(L"Clear Autostart Playlist", tray_commands::clear_autostart_playlist, index);
    // The plug-in gets the serial and the owner along with its first free entry.
    if (plugin) plugin->Operation0(sub.Next(), serial, owner);
}

std::mutex& launcher_mutex() {
    static auto* m = new std::mutex;
    return *m;
}
SupportPageLauncher& launcher_slot() {
    static auto* l = new SupportPageLauncher;
    return *l;
}

// rfind from position 0 can match only at the start of the text.
bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

// Each array stays owned by the model, so the item pointers kept by the native menu stay valid
// while the model lives. make_unique value-initializes every entry, which leaves its text empty.
tray_menu_item* tray::NewArray(std::size_t count) {
    arrays_.push_back(std::make_unique<tray_menu_item[]>(count));
    return arrays_.back().get();
}

std::shared_ptr<tray> build_tray_menu(WideBaseTray* owner) {
    auto model = std::make_shared<tray>();
    // Held to the end: the plug-in cannot go while its entries are filled.
    std::shared_ptr<IQorvanMode> plugin = get_qorvan_mode();
    auto info = get_system_information();
    std::vector<int> listed;
    if (info) {
        int count = 0;
        info->GetDisplayCount(count);
        for (int i = 0; i < count; ++i) {
            bool holographic = false;
            // With the plug-in, every display is listed; otherwise only those whose holographic
            // query completes with true.
            if (plugin || (info->IsHolographicDisplay(i, holographic, false) == Results::Completion && holographic))
                listed.push_back(i);
        }
    }
    // There are seven fixed rows plus one per display, leaving three entries empty. For example,
    // two displays give 12 entries with 9 filled, and the 10th ends the list.
    model->items = model->NewArray(listed.size() + 10);
    Rows top(model->items, owner, model->menu_text);
    top.Info(L"Tavrix Vantle");
    top.Info(L"Version: " + version_string() + kBuildTag);
    top.Separator();
    // The count row is Counted, so a change in the number of listed displays reapplies the menu. A
    // count of 1 takes the singular.
    top.Counted(wide_number(listed.size()) + (listed.size() == 1 ? L" device connected" : L" devices connected"),
                true);
    for (int index : listed) add_display(*model, top, *info, plugin.get(), owner, index);
    top.Separator();
    // Restart and Exit ignore the row's display index.
    top.Command(L"Restart Vantle", tray_commands::restart, 0);
    top.Command(L"Exit Vantle", tray_commands::exit, 0);
    return model;
}

// Orientation codes run from 1 to 4, and any other value is named Unknown.
std::wstring orientation_name(int orientation) {
    switch (orientation) {
        case 1: return L"No Rotation";
        case 2: return L"Rotated 90";
        case 3: return L"Rotated 180";
        case 4: return L"Rotated 270";
        default: return L"Unknown";
    }
}

namespace tray_commands {

namespace {
// The methods are virtual, so Tray's overrides run when the owner is a Tray. Items without an
// owner do nothing.
template <void (WideBaseTray::*Operation)(tray_menu_item*)>
void forward(tray_menu_item* item) {
    if (!item || !item->context) return;
    (static_cast<WideBaseTray*>(item->context)->*Operation)(item);
}
}  // namespace

void toggle_debug_view(tray_menu_item* item) { forward<&WideBaseTray::ToggleDebugView>(item); }
void toggle_window(tray_menu_item* item) { forward<&WideBaseTray::ToggleWindow>(item); }
void set_autostart_playlist(tray_menu_item* item) { forward<&WideBaseTray::SetAutostartPlaylist>(item); }
void clear_autostart_playlist(tray_menu_item* item) { forward<&WideBaseTray::ClearAutostartPlaylist>(item); }
void restart(tray_menu_item* item) { forward<&WideBaseTray::Restart>(item); }
void exit(tray_menu_item* item) { forward<&WideBaseTray::Exit>(item); }
// This ignores the row and opens the fixed support address.
void support_page(tray_menu_item*) { open_support_page(); }

}  // namespace tray_commands

void set_support_page_launcher(SupportPageLauncher launcher) {
    std::lock_guard lock(launcher_mutex());
    launcher_slot() = std::move(launcher);
}

Results open_support_page() { return open_support_page_at(kSupportPageAddress); }

Results open_support_page_at(const std::string& address) {
    // The address goes to the opener as one argument, never through a shell,
    // and only as a web address.
    if (!starts_with(address, "http://") && !starts_with(address, "https://")) {
        log_wide(Error, L"Refused to open the support page at " + utf8_to_wide(address));
        return Results::ErrorInParams;
    }
    // The launcher is copied under the lock and called outside it, so a long launch does not hold
    // the lock.
    SupportPageLauncher launcher;
    {
        std::lock_guard lock(launcher_mutex());
        launcher = launcher_slot();
    }
    const std::vector<std::string> arguments{address};
    // A launcher set through set_support_page_launcher takes the place of spawning xdg-open
    // directly.
    bool started =
        launcher ? launcher("xdg-open", arguments) : tray_platform::spawn_detached("xdg-open", arguments);
    return started ? Results::Completion : Results::Failure;
}

}  // namespace vantle
