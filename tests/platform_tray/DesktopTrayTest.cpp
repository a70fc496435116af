// The desktop tray's menu as the notification area reads it: rows with their
// text, greyed and checked states, separators and submenus in order, a menu
// that replaces the last, and a clicked row that comes back as the Command
// message of its id. The tray's side runs on the test's thread, which pumps
// its events while the watcher's calls wait on another.
#include "platform/tray/DesktopTray.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>

#include "tests/support/TempFolder.h"
#include "tests/support/TrayWatcher.h"

using namespace vantle;
using namespace std::chrono_literals;
namespace tp = tray_platform;
using test_support::ExportedRow;

namespace {

// Runs `call` on another thread and pumps the tray's events until it ends.
template <class Call>
auto pumped(Call call) {
    auto answer = std::async(std::launch::async, std::move(call));
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (answer.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < limit)
        if (!tp::pump_desktop_event()) std::this_thread::sleep_for(1ms);
    return answer.get();
}

std::string rows_text(const std::vector<ExportedRow>& rows) {
    std::string out;
    for (const auto& r : rows) {
        out += r.separator ? "---" : r.label;
        if (!r.enabled) out += " (grey)";
        if (r.checked) out += " (checked)";
        if (!r.children.empty()) out += " [" + rows_text(r.children) + "]";
        out += "|";
    }
    return out;
}

const ExportedRow* find_row(const std::vector<ExportedRow>& rows, const std::string& label) {
    for (const auto& row : rows) {
        if (row.label == label) return &row;
        if (const ExportedRow* inner = find_row(row.children, label)) return inner;
    }
    return nullptr;
}

TEST(DesktopTray, TheMenuReachesTheWatcherAsBuiltAndAClickComesBackAsItsCommand) {
    const char* display = std::getenv("VANTLE_TEST_X_DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs the private Xvfb (scripts/test.sh starts one)";
    const test::TempFolder folder("vantle-desktop-tray");
    test_support::PrivateSessionBus bus(folder.path());
    ASSERT_TRUE(bus.Up());
    test_support::StatusNotifierWatcher watcher(bus.Address());
    ASSERT_TRUE(watcher.Owned());
    setenv("DISPLAY", display, 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);

    std::string why_not;
    ASSERT_TRUE(tp::open_desktop_tray(why_not)) << why_not;
    tp::MenuHandle menu = tp::create_popup_menu();
    tp::MenuHandle sub = tp::create_popup_menu();
    tp::insert_item(sub, 1000, {L"Inner", false, false, false});
    tp::insert_item(menu, 1001, {L"Title \u00e9", false, true, false});
    tp::insert_separator(menu, 1002);
    tp::insert_item(menu, 1003, {L"Checked", false, false, true});
    tp::MenuRow opener{L"Opens", false, false, false};
    opener.submenu = sub;
    tp::insert_item(menu, 1004, opener);
    tp::desktop_show_menu(menu);

    ASSERT_TRUE(pumped([&] { return test_support::eventually([&] { return !watcher.Items().empty(); }); }));
    const auto item = watcher.Items().front();
    auto rows = pumped([&] { return watcher.Menu(item); });
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows_text(*rows), "Title \u00e9 (grey)|---|Checked (checked)|Opens [Inner|]|");

    // A click on the submenu's row posts its id for the loop.
    tp::clear_messages();
    const ExportedRow* inner = find_row(*rows, "Inner");
    ASSERT_NE(inner, nullptr);
    ASSERT_TRUE(pumped([&] { return watcher.Click(item, inner->id); }));
    tp::Message message;
    ASSERT_TRUE(pumped([&] {
        return test_support::eventually([&] { return tp::peek_message(message); });
    }));
    EXPECT_EQ(message.kind, tp::MessageKind::Command);
    EXPECT_EQ(message.wparam, 1000u);

    // A new menu replaces the exported one.
    tp::MenuHandle next = tp::create_popup_menu();
    tp::insert_item(next, 1000, {L"Only", false, false, false});
    tp::desktop_show_menu(next);
    rows = pumped([&] {
        std::optional<std::vector<ExportedRow>> got;
        test_support::eventually([&] {
            got = watcher.Menu(item);
            return got && got->size() == 1;
        });
        return got;
    });
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows_text(*rows), "Only|");
    tp::close_desktop_tray();
    EXPECT_FALSE(tp::desktop_tray_open());
}

}  // namespace
