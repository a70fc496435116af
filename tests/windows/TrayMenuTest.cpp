// The tray's menu as data: the rows each display state gives, the menu text
// that tells two builds apart, the native ids the rows take, the plug-in's
// own row, and the support page opened without a shell.
#include "service_engine/windows/TrayMenu.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/os/Os.h"
#include "platform/tray/HeadlessTray.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/QorvanMode.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/windows/Tray.h"
#include "tests/windows/TrayTestSupport.h"

using namespace vantle;
using test::FakeDisplay;

namespace {

// Does nothing. Its address is what marks plug-in rows in the dumps.
void plugin_row(tray_menu_item*) {}

// Fills its entry with a row of its own and knows one display's calibration.
class FillingPlugin final : public IQorvanMode {
public:
    // Fills the row the menu builder passes for each display. calls lets the golden test check
    // that it ran once per display.
    int Operation0(tray_menu_item* entry, const std::string& serial, ITray* owner) override {
        entry->text = L"QMode " + utf8_to_wide(serial);
        entry->checked = 1;
        entry->callback = plugin_row;
        entry->context = owner;
        ++calls;
        return 0;
    }
    int GetOverrideCalibration(const std::string& serial, std::shared_ptr<ICalibration>* calibration) override {
        // Only the serial "Known" gets a calibration; for any other serial the pointer is left as
        // it was. Both paths return 0. The golden case shows the extra override row only under
        // Known.
        if (serial == "Known") *calibration = std::make_shared<Calibration>();
        return 0;
    }
    void Shutdown() override {}
    int calls = 0;
};

// Maps callback addresses to names. nullptr prints "-", and any callback not in the table prints
// "?".
std::string callback_name(TrayMenuCallback callback) {
    static const std::map<TrayMenuCallback, std::string> names = {
        {nullptr, "-"},
        {tray_commands::toggle_debug_view, "ToggleDebugView"},
        {tray_commands::toggle_window, "ToggleWindow"},
        {tray_commands::set_autostart_playlist, "SetAutostartPlaylist"},
        {tray_commands::clear_autostart_playlist, "ClearAutostartPlaylist"},
        {tray_commands::restart, "Restart"},
        {tray_commands::exit, "Exit"},
        {tray_commands::support_page, "SupportPage"},
        {plugin_row, "PluginRow"},
    };
    auto it = names.find(callback);
    return it == names.end() ? "?" : it->second;
}

class TrayMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        tray_platform::reset();
        set_system_information_factory([this] { return info_; });
    }
    void TearDown() override {
        // Drops any adopted plug-in and the menu models before the factories they use are unset.
        teardown_globals();
        set_system_information_factory({});
        set_support_page_launcher({});
        tray_platform::reset();
    }

    // One line per row, children indented under their row: text, flags,
    // callback, context, display index and native id ("sep" for separators).
    std::vector<std::string> Dump(const tray& model) {
        // Builds the native menu only to learn the ids. Each non-separator row's data is the
        // item's address, which the walk looks up. ids.at throws if an item got no id.
        unsigned next = kFirstTrayCommandId;
        // next starts at the first command id and is advanced by the build, including for
        // separators.
        auto menu = build_native_menu(model.items, next);
        std::map<const void*, unsigned> ids;
        for (const auto& [id, row] : tray_platform::menu_table(menu))
            if (!row.separator) ids[row.data] = id;
        tray_platform::destroy_menu(menu);
        std::vector<std::string> lines;
        DumpArray(model.items, 0, ids, lines);
        return lines;
    }
    void DumpArray(const tray_menu_item* items, int depth, const std::map<const void*, unsigned>& ids,
                   std::vector<std::string>& lines) {
        // Each array ends at the first item with empty text.
        for (const tray_menu_item* item = items; !item->text.empty(); ++item) {
            std::string line(2 * depth, ' ');
            if (item->text == kTraySeparatorText) {
                lines.push_back(line + "----");
                continue;
            }
            line += wide_to_utf8(item->text) + " |";
            if (item->disabled) line += " disabled";
            if (item->checked) line += " checked";
            line += " " + callback_name(item->callback);
            // "tray" when the context is owner_, "?" for any other pointer and "-" for none.
            line += item->context == &owner_ ? " tray" : item->context ? " ?" : " -";
            line += " " + std::to_string(item->display_index) + " #" + std::to_string(ids.at(item));
            lines.push_back(line);
            if (item->submenu) DumpArray(item->submenu, depth + 1, ids, lines);
        }
    }

    std::shared_ptr<test::DisplaysInformation> info_ = std::make_shared<test::DisplaysInformation>();
    WideBaseTray owner_;
};

MonitorValidation scaled(float scale) {
    // A valid monitor with both scale axes set to scale, so only the scale check fails.
    auto v = test::valid_monitor();
    v.observed_scale_x = v.observed_scale_y = scale;
    return v;
}

MonitorValidation all_wrong() {
    // Wrong resolution, scale, orientation and bit depth; the golden menu lists one row for each,
    // in that order.
    auto v = test::valid_monitor();
    v.observed_width = 1920;
    v.observed_height = 1080;
    v.observed_scale_x = 1.5f;
    v.observed_orientation = 2;
    v.observed_bit_depth = 24;
    return v;
}

}  // namespace

TEST_F(TrayMenuTest, GoldenMenus) {
    struct Case {
        const char* name;
        std::vector<FakeDisplay> displays;
        bool plugin;
        std::vector<std::string> dump;
        std::wstring menu_text;
    };
    // The two rows every menu opens with. The separator after them also takes an id, which is why
    // the next row is #1003.
    const std::vector<std::string> head = {
        "Tavrix Vantle | disabled - tray 0 #1000",
        "Version: 2.4.7 - 0aed0ba0 | disabled - tray 0 #1001",
        "----",
    };
    auto with_head = [&](std::vector<std::string> rest) {
        std::vector<std::string> all = head;
        all.insert(all.end(), rest.begin(), rest.end());
        return all;
    };
    // A display submenu takes its id after its children: in the portrait case the children use
    // #1004 to #1010, a separator-free gap follows, and the parent gets #1011. Disabled displays
    // are not counted or listed without the plug-in, yet enabled ones keep their place in the
    // index, as Display 1 shows. menu_text joins only the selected rows, each followed by a comma.
    const Case cases[] = {
        {"no display",
         {{false, 0, 0, 1920, 1080, "Desk", 7, {}, {}}},
         false,
         with_head({"0 devices connected | disabled - tray 0 #1003", "----", "Restart Vantle | Restart tray 0 #1005",
                    "Exit Vantle | Exit tray 0 #1006"}),
         L"0 devices connected,"},
        {"one portrait display left of the desktop",
         {{true, -1536, 0, 1536, 2048, "Portrait", 4, {}, test::valid_monitor()}},
         false,
         with_head({"1 device connected | disabled - tray 0 #1003",
                    "Display 0: Tavrix Model E | - tray 0 #1011",
                    "  Name: Portrait | disabled - tray 0 #1004",
                    "  Pos: -1536,0 | disabled - tray 0 #1005",
                    "  Dim: 1536,2048 | disabled - tray 0 #1006",
                    "  Toggle Debug View | ToggleDebugView tray 0 #1007",
                    "  Toggle Window | ToggleWindow tray 0 #1008",
                    "  Set Autostart Playlist | SetAutostartPlaylist tray 0 #1009",
                    "  Clear Autostart Playlist | ClearAutostartPlaylist tray 0 #1010",
                    "----", "Restart Vantle | Restart tray 0 #1013",
                    "Exit Vantle | Exit tray 0 #1014"}),
         L"1 device connected,Display 0: Tavrix Model E,Pos: -1536,0,Dim: 1536,2048,"},
        {"a scaled display with firmware after an ordinary monitor, type unknown",
         {{false, 0, 0, 1920, 1080, "Desk", 7, {}, {}},
          {true, 1920, 0, 1536, 2048, "Scaled", {}, std::string("1.4.2"), scaled(1.25f)}},
         false,
         with_head({"1 device connected | disabled - tray 0 #1003",
                    "Display 1: Third-Party Non-Tavrix | - tray 0 #1017",
                    "  Name: Scaled | disabled - tray 0 #1004",
                    "  Firmware Version: 1.4.2 | disabled - tray 0 #1005",
                    "  Pos: 1920,0 | disabled - tray 0 #1006",
                    "  Dim: 1536,2048 | disabled - tray 0 #1007",
                    "  ----",
                    "  Invalid Settings Detected! | - tray 0 #1009",
                    "  Invalid Scale: (1.25,1.25) expected (1,1) | - tray 0 #1010",
                    "  (Click here for support information to correct the settings) | SupportPage tray 1 #1011",
                    "  ----",
                    "  Toggle Debug View | ToggleDebugView tray 1 #1013",
                    "  Toggle Window | ToggleWindow tray 1 #1014",
                    "  Set Autostart Playlist | SetAutostartPlaylist tray 1 #1015",
                    "  Clear Autostart Playlist | ClearAutostartPlaylist tray 1 #1016",
                    "----",
                    "Restart Vantle | Restart tray 0 #1019", "Exit Vantle | Exit tray 0 #1020"}),
         L"1 device connected,Display 1: Third-Party Non-Tavrix,Pos: 1920,0,Dim: 1536,2048,"
         L"Invalid Scale: (1.25,1.25) expected (1,1),"},
        {"every check failing, in order",
         {{true, 0, 0, 1920, 1080, "Wrong", 0, {}, all_wrong()}},
         false,
         with_head({"1 device connected | disabled - tray 0 #1003",
                    "Display 0: Tavrix Model A | - tray 0 #1019",
                    "  Name: Wrong | disabled - tray 0 #1004",
                    "  Pos: 0,0 | disabled - tray 0 #1005",
                    "  Dim: 1920,1080 | disabled - tray 0 #1006",
                    "  ----",
                    "  Invalid Settings Detected! | - tray 0 #1008",
                    "  Invalid Resolution: (1920,1080) expected (1536,2048) | - tray 0 #1009",
                    "  Invalid Scale: (1.5,1) expected (1,1) | - tray 0 #1010",
                    "  Invalid Orientation: (Rotated 90) expected (No Rotation) | - tray 0 #1011",
                    "  Invalid Bit Depth: 24 bits per pixel expected 32 bits per pixel | - tray 0 #1012",
                    "  (Click here for support information to correct the settings) | SupportPage tray 0 #1013",
                    "  ----",
                    "  Toggle Debug View | ToggleDebugView tray 0 #1015",
                    "  Toggle Window | ToggleWindow tray 0 #1016",
                    "  Set Autostart Playlist | SetAutostartPlaylist tray 0 #1017",
                    "  Clear Autostart Playlist | ClearAutostartPlaylist tray 0 #1018",
                    "----", "Restart Vantle | Restart tray 0 #1021",
                    "Exit Vantle | Exit tray 0 #1022"}),
         L"1 device connected,Display 0: Tavrix Model A,Pos: 0,0,Dim: 1920,1080,"
         L"Invalid Resolution: (1920,1080) expected (1536,2048),Invalid Scale: (1.5,1) expected (1,1),"
         L"Invalid Orientation: (Rotated 90) expected (No Rotation),"
         L"Invalid Bit Depth: 24 bits per pixel expected 32 bits per pixel,"},
        {"with the plug-in every monitor is listed and gets the plug-in's row",
         {{false, 0, 0, 1920, 1080, "Known", 7, {}, {}}, {true, 1920, 0, 1536, 2048, "Other", 4, {}, {}}},
         true,
         with_head({"2 devices connected | disabled - tray 0 #1003",
                    "Display 0: Third-Party Non-Tavrix | - tray 0 #1013",
                    "  Name: Known | disabled - tray 0 #1004",
                    "  Pos: 0,0 | disabled - tray 0 #1005",
                    "  Dim: 1920,1080 | disabled - tray 0 #1006",
                    "  Using QMode Override Calibration  | disabled - tray 0 #1007",
                    "  Toggle Debug View | ToggleDebugView tray 0 #1008",
                    "  Toggle Window | ToggleWindow tray 0 #1009",
                    "  Set Autostart Playlist | SetAutostartPlaylist tray 0 #1010",
                    "  Clear Autostart Playlist | ClearAutostartPlaylist tray 0 #1011",
                    "  QMode Known | checked PluginRow tray 0 #1012",
                    "Display 1: Tavrix Model E | - tray 0 #1022",
                    "  Name: Other | disabled - tray 0 #1014",
                    "  Pos: 1920,0 | disabled - tray 0 #1015",
                    "  Dim: 1536,2048 | disabled - tray 0 #1016",
                    "  Toggle Debug View | ToggleDebugView tray 1 #1017",
                    "  Toggle Window | ToggleWindow tray 1 #1018",
                    "  Set Autostart Playlist | SetAutostartPlaylist tray 1 #1019",
                    "  Clear Autostart Playlist | ClearAutostartPlaylist tray 1 #1020",
                    "  QMode Other | checked PluginRow tray 0 #1021",
                    "----", "Restart Vantle | Restart tray 0 #1024",
                    "Exit Vantle | Exit tray 0 #1025"}),
         L"2 devices connected,Display 0: Third-Party Non-Tavrix,Pos: 0,0,Dim: 1920,1080,"
         L"Display 1: Tavrix Model E,Pos: 1920,0,Dim: 1536,2048,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        info_->Set(c.displays);
        std::shared_ptr<FillingPlugin> plugin;
        // The plug-in is adopted only for its case; teardown_globals at the end of the loop drops
        // it again.
        if (c.plugin) {
            plugin = std::make_shared<FillingPlugin>();
            adopt_qorvan_mode(plugin, nullptr);
        }
        auto model = build_tray_menu(&owner_);
        ASSERT_NE(model, nullptr);
        // Every case expects the same icon path.
        EXPECT_EQ(model->icon_path, L"assets/kaltrop.ico");
        EXPECT_EQ(Dump(*model), c.dump);
        EXPECT_EQ(model->menu_text, c.menu_text);
        if (plugin) {
            // With the plug-in, even the disabled monitor is listed, so there is one call per
            // display.
            EXPECT_EQ(plugin->calls, static_cast<int>(c.displays.size()));
        }
        teardown_globals();  // drops the plug-in
    }
}

TEST_F(TrayMenuTest, TheMenuTextChangesOnlyWithTheDisplays) {
    // A scale of 1.25 adds an invalid-scale row to the menu text.
    info_->Set({{true, -1536, 0, 1536, 2048, "Portrait", 4, {}, scaled(1.25f)}});
    auto first = build_tray_menu(&owner_);
    auto again = build_tray_menu(&owner_);
    // Two builds of unchanged displays give equal text, so a rebuild applies nothing.
    EXPECT_EQ(first->menu_text, again->menu_text);
    info_->Set({{true, -1536, 0, 1536, 2048, "Portrait", 4, {}, scaled(1.0f)}});
    // With the scale back at 1, the invalid row and its part of the text go away.
    auto mended = build_tray_menu(&owner_);
    EXPECT_NE(mended->menu_text, first->menu_text);
    EXPECT_EQ(mended->menu_text, L"1 device connected,Display 0: Tavrix Model E,Pos: -1536,0,Dim: 1536,2048,");
}

TEST_F(TrayMenuTest, OrientationNames) {
    // Codes 1 to 4 have names; 0 and 5 fall to Unknown.
    const std::pair<int, const wchar_t*> cases[] = {{1, L"No Rotation"}, {2, L"Rotated 90"}, {3, L"Rotated 180"},
                                                    {4, L"Rotated 270"}, {0, L"Unknown"},    {5, L"Unknown"}};
    for (const auto& [code, name] : cases) EXPECT_EQ(orientation_name(code), name) << code;
}

TEST_F(TrayMenuTest, CommandCallbacksIgnoreAMissingItemOrContext) {
    // An item with a display index but no context.
    tray_menu_item orphan;
    orphan.display_index = 0;
    for (TrayMenuCallback callback : {tray_commands::toggle_debug_view, tray_commands::toggle_window,
                                      tray_commands::set_autostart_playlist, tray_commands::clear_autostart_playlist,
                                      tray_commands::restart, tray_commands::exit}) {
        // Each command must return quietly for a null item and for an item without context. The
        // check after the loop shows that the Set row opened no chooser.
        callback(nullptr);
        callback(&orphan);
    }
    EXPECT_EQ(tray_platform::last_file_chooser_request(), std::nullopt);
}

TEST_F(TrayMenuTest, TheSupportPageOpensWithoutAShell) {
    std::vector<std::pair<std::string, std::vector<std::string>>> started;
    // Records each program and argument list instead of starting anything, and reports success.
    set_support_page_launcher([&](const std::string& program, const std::vector<std::string>& arguments) {
        started.emplace_back(program, arguments);
        return true;
    });
    EXPECT_EQ(open_support_page(), Results::Completion);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].first, "xdg-open");
    // The address is passed as one argument to the launcher.
    EXPECT_EQ(started[0].second, std::vector<std::string>{kSupportPageAddress});

    // The support row of a display with bad settings takes the same way.
    tray_commands::support_page(nullptr);
    EXPECT_EQ(started.size(), 2u);

    // Only the first address is accepted. Each of the others returns ErrorInParams before the
    // launcher is called.
    const std::pair<const char*, Results> addresses[] = {
        {"http://example.test/help; rm -rf ~", Results::Completion},  // one argument, no shell to split it
        {"file:///etc/passwd", Results::ErrorInParams},
        {"javascript:alert(1)", Results::ErrorInParams},
        {"-h", Results::ErrorInParams},
        {"", Results::ErrorInParams},
    };
    for (const auto& [address, expected] : addresses) {
        started.clear();
        EXPECT_EQ(open_support_page_at(address), expected) << address;
        EXPECT_EQ(started.size(), expected == Results::Completion ? 1u : 0u) << address;
    }
    // A launcher that reports failure makes open_support_page return Failure.
    set_support_page_launcher([](const std::string&, const std::vector<std::string>&) { return false; });
    EXPECT_EQ(open_support_page(), Results::Failure);
}
