// The host's tray on a desktop: under the private Xvfb with a private session
// bus and our own notification-area watcher, the host's item registers, its
// exported menu is the tray's model, follows the displays, and its rows run
// the tray's commands: the debug view shows the lens encoding of the default
// quilt on the lenticular display. Without a bus or a watcher the host runs
// headless.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "service_engine/displays/Calibration.h"
#include "service_engine/displays/MonitorIdentity.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/snorvel/CalibrationBlock.h"
#include "service_engine/snorvel/LenticularParameters.h"
#include "tests/host/HostClients.h"
#include "tests/host/HostProcess.h"
#include "tests/host/LensReadback.h"
#include "tests/snorvel/LenticularReference.h"
#include "tests/support/FilePortal.h"
#include "tests/support/TrayWatcher.h"
#include "tests/support/TempFolder.h"
#include "tools/default_quilt/DefaultQuilt.h"

// Last: its macros clash with the test framework's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vantle::test_support::eventually;
using vantle::test_support::ExportedRow;
using vantle::test_support::FilePortal;
using vantle::test_support::Hosts;
using vantle::test_support::member_value;
using vantle::test_support::payload_member;
using vantle::test_support::rest_put;
using vantle::test_support::status_of;
using vantle::test_support::PrivateSessionBus;
using vantle::test_support::StatusNotifierWatcher;

namespace {

using Item = std::pair<std::string, std::string>;

std::string file_text(const fs::path& path);

std::string shipped_displays() { return file_text(fs::path(VANTLE_SOURCE_DIR) / "assets" / "simulated-displays.json"); }

// The shipped file without its lenticular display: only the desk monitor.
std::string desk_only() {
    return R"({"monitors": [{"name": "SIM-DESK-1", "rect": {"x": 0, "y": 0, "width": 1920, "height": 1080}}]})";
}

const ExportedRow* find_row(const std::vector<ExportedRow>& rows, const std::string& label) {
    for (const auto& row : rows) {
        if (row.label == label) return &row;
        if (const ExportedRow* inner = find_row(row.children, label)) return inner;
    }
    return nullptr;
}

std::string labels_of(const std::vector<ExportedRow>& rows) {
    std::string out;
    for (const auto& row : rows) out += (row.separator ? std::string("---") : row.label) + "|";
    return out;
}

// Windows of other clients come and go while the tree is walked.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// Viewable top-level windows of a name; with a place, only those at it.
std::vector<Window> viewable_windows(Display* x, const std::string& wanted, std::optional<std::pair<int, int>> at) {
    Window root = DefaultRootWindow(x), parent = 0, *children = nullptr;
    unsigned count = 0;
    std::vector<Window> found;
    if (!XQueryTree(x, root, &root, &parent, &children, &count)) return found;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        char* name = nullptr;
        if (!XGetWindowAttributes(x, children[i], &attributes) || attributes.map_state != IsViewable) continue;
        if (XFetchName(x, children[i], &name) && name) {
            if (std::string(name) == wanted && (!at || (attributes.x == at->first && attributes.y == at->second)))
                found.push_back(children[i]);
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

// The output window of the lenticular display, at its place on the screen.
int viewable_output_windows(Display* x) {
    return static_cast<int>(viewable_windows(x, "Tavrix Vantle Window", std::pair(1920, 0)).size());
}

// Closes a window as its title bar's close button does.
void ask_to_close(Display* x, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(x, window, False, NoEventMask, &event);
    XFlush(x);
}

// An X server of the test's own whose screen holds both shipped displays, so
// the windows' map state is what the server shows (the shared one is only as
// large as the desk monitor). The server picks a free display itself.
class DesktopXServer {
public:
    DesktopXServer() {
        int ready[2];
        if (pipe(ready) != 0) return;
        std::string program = "Xvfb", fd_flag = "-displayfd", fd = std::to_string(ready[1]), screen_flag = "-screen",
                    screen_number = "0", screen = "5760x2160x24", noreset = "-noreset";
        char* argv[] = {program.data(), fd_flag.data(), fd.data(), screen_flag.data(), screen_number.data(),
                        screen.data(), noreset.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, ready[0]);
        if (posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(ready[1]);
        // It writes its display number once it takes connections.
        std::string number;
        pollfd readable{ready[0], POLLIN, 0};
        char c = 0;
        while (pid_ > 0 && number.size() < 8 && poll(&readable, 1, 10'000) == 1 && read(ready[0], &c, 1) == 1 &&
               c != '\n')
            number += c;
        close(ready[0]);
        if (!number.empty() && c == '\n') name_ = ":" + number;
    }
    ~DesktopXServer() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    DesktopXServer(const DesktopXServer&) = delete;
    DesktopXServer& operator=(const DesktopXServer&) = delete;

    // Empty when it did not start.
    const std::string& Name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

std::string file_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class TrayDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Hosts::HaveDisplay()) GTEST_SKIP() << "needs the private Xvfb (scripts/test.sh starts one)";
        bus_.emplace(folder_.path());
        ASSERT_TRUE(bus_->Up()) << "dbus-daemon did not start";
        displays_ = folder_.write("displays.json", shipped_displays());
        hosts_.SetEnv("DBUS_SESSION_BUS_ADDRESS", bus_->Address());
        hosts_.SetEnv("VANTLE_SIMULATED_DISPLAYS", displays_.string());
        // No accessibility bus to look for on the private bus.
        hosts_.SetEnv("NO_AT_BRIDGE", "1");
        // The file dialog keeps its settings in memory, not in the user's.
        hosts_.SetEnv("GSETTINGS_BACKEND", "memory");
    }

    // Starts the host and waits for its item; false when none registered.
    bool StartAndRegister(StatusNotifierWatcher& watcher) {
        pid_ = hosts_.Start();
        if (pid_ <= 0 || !eventually([&] { return !watcher.Items().empty(); })) return false;
        item_ = watcher.Items().front();
        return true;
    }
    // The menu once `done` holds for it.
    std::vector<ExportedRow> MenuWhen(StatusNotifierWatcher& watcher,
                                      const std::function<bool(const std::vector<ExportedRow>&)>& done) {
        std::vector<ExportedRow> rows;
        eventually([&] {
            auto menu = watcher.Menu(item_);
            if (menu) rows = *menu;
            return menu && done(rows);
        });
        return rows;
    }

    // Starts the host and clicks Set Autostart Playlist, until the portal
    // holds the dialog's request; false at the first step that fails.
    bool OpenFileDialog(StatusNotifierWatcher& watcher, FilePortal& portal) {
        if (!StartAndRegister(watcher)) return false;
        const auto rows =
            MenuWhen(watcher, [](const auto& r) { return find_row(r, "Set Autostart Playlist") != nullptr; });
        const ExportedRow* set = find_row(rows, "Set Autostart Playlist");
        return set && watcher.Click(item_, set->id) && eventually([&] { return !portal.Requests().empty(); });
    }

    // The picture of a display's window, read back through the REST port,
    // is the lens encoding of the default quilt with the lens values the
    // host lists for that display.
    void ExpectTheLensEncodedDefaultQuilt(int display) {
        // The debug view's source is drawn at the view aspect it was given.
        vantle::test_support::expect_lens_encoded_default_quilt(hosts_.Ports().rest, display, 1.77f);
    }

    vantle::test::TempFolder folder_{"vantle-tray"};
    std::optional<PrivateSessionBus> bus_;
    fs::path displays_;
    Hosts hosts_{folder_.path() / "home"};
    pid_t pid_ = -1;
    Item item_;
};

TEST_F(TrayDesktopTest, TheItemRegistersWithTheModelsMenuAndFollowsTheDisplays) {
    StatusNotifierWatcher watcher(bus_->Address());
    ASSERT_TRUE(watcher.Owned());
    ASSERT_TRUE(StartAndRegister(watcher)) << hosts_.Log();
    EXPECT_TRUE(hosts_.LogShows("The tray icon is in the desktop's notification area"));
    EXPECT_EQ(hosts_.LogCount("The tray runs headless"), 0u);

    // The icon is a PNG the notification area can find by its theme path.
    const fs::path icon = fs::path(watcher.ItemText(item_, "IconThemePath")) /
                          (watcher.ItemText(item_, "IconName") + ".png");
    EXPECT_TRUE(fs::is_regular_file(icon)) << icon;

    // Only the lenticular display (index 1) is listed.
    auto rows = MenuWhen(watcher, [](const auto& r) { return r.size() == 8; });
    ASSERT_EQ(rows.size(), 8u) << labels_of(rows);
    struct Expected {
        std::string label;  // "---": a separator; a trailing '*' matches a prefix
        bool enabled;
    };
    const Expected top[] = {{"Tavrix Vantle", false},      {"Version: 2.4.7 - 0aed0ba0", false},
                            {"---", true},                 {"1 device connected", false},
                            {"Display 1: *", true},        {"---", true},
                            {"Restart Vantle", true},      {"Exit Vantle", true}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(labels_of(rows));
        const Expected& e = top[i];
        if (e.label == "---") {
            EXPECT_TRUE(rows[i].separator) << i;
            continue;
        }
        EXPECT_FALSE(rows[i].separator) << i;
        if (e.label.back() == '*') EXPECT_EQ(rows[i].label.rfind(e.label.substr(0, e.label.size() - 1), 0), 0u);
        else EXPECT_EQ(rows[i].label, e.label);
        EXPECT_EQ(rows[i].enabled, e.enabled) << rows[i].label;
        EXPECT_FALSE(rows[i].checked) << rows[i].label;
    }
    // The display's submenu: its information rows greyed, then the commands.
    const auto& display = rows[4].children;
    ASSERT_GE(display.size(), 7u) << labels_of(display);
    EXPECT_EQ(display.front().label.rfind("Name: ", 0), 0u);
    EXPECT_FALSE(display.front().enabled);
    const ExportedRow* pos = find_row(display, "Pos: 1920,0");
    ASSERT_NE(pos, nullptr) << labels_of(display);
    EXPECT_FALSE(pos->enabled);
    ASSERT_NE(find_row(display, "Dim: 3840,2160"), nullptr) << labels_of(display);
    const std::string commands[] = {"Toggle Debug View", "Toggle Window", "Set Autostart Playlist",
                                    "Clear Autostart Playlist"};
    for (std::size_t i = 0; i < 4; ++i) {
        const ExportedRow& row = display[display.size() - 4 + i];
        EXPECT_EQ(row.label, commands[i]);
        EXPECT_TRUE(row.enabled) << row.label;
    }

    // The display goes from the file: the exported menu loses its row.
    folder_.write("displays.json", desk_only());
    rows = MenuWhen(watcher, [](const auto& r) { return r.size() == 7; });
    ASSERT_EQ(rows.size(), 7u) << labels_of(rows);
    EXPECT_EQ(rows[3].label, "0 devices connected");
    EXPECT_EQ(find_row(rows, "Toggle Window"), nullptr);
    EXPECT_EQ(hosts_.Terminate(pid_, 20s), 0);
}

TEST_F(TrayDesktopTest, ClickedRowsToggleTheWindowAndTheDebugViewAndExitTheHost) {
    const DesktopXServer desktop;
    ASSERT_FALSE(desktop.Name().empty()) << "Xvfb did not start";
    hosts_.SetEnv("DISPLAY", desktop.Name());
    StatusNotifierWatcher watcher(bus_->Address());
    ASSERT_TRUE(watcher.Owned());
    ASSERT_TRUE(StartAndRegister(watcher)) << hosts_.Log();
    auto rows = MenuWhen(watcher, [](const auto& r) { return find_row(r, "Toggle Window") != nullptr; });
    const ExportedRow* toggle = find_row(rows, "Toggle Window");
    const ExportedRow* debug = find_row(rows, "Toggle Debug View");
    const ExportedRow* exit = find_row(rows, "Exit Vantle");
    ASSERT_NE(toggle, nullptr) << labels_of(rows);
    ASSERT_NE(debug, nullptr);
    ASSERT_NE(exit, nullptr);

    Display* x = XOpenDisplay(desktop.Name().c_str());
    ASSERT_NE(x, nullptr);
    XSetErrorHandler(ignore_x_errors);
    EXPECT_EQ(viewable_output_windows(x), 0);
    ASSERT_TRUE(watcher.Click(item_, toggle->id));
    EXPECT_TRUE(eventually([&] { return viewable_output_windows(x) == 1; })) << hosts_.Log();
    ASSERT_TRUE(watcher.Click(item_, toggle->id));
    EXPECT_TRUE(eventually([&] { return viewable_output_windows(x) == 0; }));
    // The debug view shows the hidden window with the test quilt; the second
    // click hides it, which it does only while the test quilt is what shows.
    ASSERT_TRUE(watcher.Click(item_, debug->id));
    EXPECT_TRUE(eventually([&] { return viewable_output_windows(x) == 1; })) << hosts_.Log();
    ExpectTheLensEncodedDefaultQuilt(1);
    ASSERT_TRUE(watcher.Click(item_, debug->id));
    EXPECT_TRUE(eventually([&] { return viewable_output_windows(x) == 0; }));
    XCloseDisplay(x);

    ASSERT_TRUE(watcher.Click(item_, exit->id));
    EXPECT_EQ(hosts_.WaitForExit(pid_, 20s), 0);
}

TEST_F(TrayDesktopTest, SetAutostartPlaylistOpensTheDesktopsDialogAndCancelKeepsTheSetting) {
    StatusNotifierWatcher watcher(bus_->Address());
    ASSERT_TRUE(watcher.Owned());
    ASSERT_TRUE(StartAndRegister(watcher)) << hosts_.Log();
    auto rows = MenuWhen(watcher, [](const auto& r) { return find_row(r, "Set Autostart Playlist") != nullptr; });
    const ExportedRow* set = find_row(rows, "Set Autostart Playlist");
    const ExportedRow* exit = find_row(rows, "Exit Vantle");
    ASSERT_NE(set, nullptr) << labels_of(rows);
    ASSERT_NE(exit, nullptr);
    const fs::path settings = hosts_.AppData() / "settings.json";
    const auto autostart = [&] {
        return nlohmann::json::parse(file_text(settings), nullptr, false).value("autostart_playlists", nlohmann::json());
    };
    const nlohmann::json before = autostart();
    ASSERT_TRUE(before.is_array());

    Display* x = XOpenDisplay(std::getenv("VANTLE_TEST_X_DISPLAY"));
    ASSERT_NE(x, nullptr);
    XSetErrorHandler(ignore_x_errors);
    ASSERT_TRUE(watcher.Click(item_, set->id));
    std::vector<Window> dialogs;
    EXPECT_TRUE(eventually([&] {
        dialogs = viewable_windows(x, "Set Autostart Playlist", std::nullopt);
        return !dialogs.empty();
    }));
    for (Window dialog : dialogs) ask_to_close(x, dialog);
    EXPECT_TRUE(eventually([&] { return viewable_windows(x, "Set Autostart Playlist", std::nullopt).empty(); }));
    XCloseDisplay(x);

    // The loop runs again and the setting is as it was.
    ASSERT_TRUE(watcher.Click(item_, exit->id));
    EXPECT_EQ(hosts_.WaitForExit(pid_, 20s), 0);
    EXPECT_EQ(autostart(), before);
}

// At login the notification area may start after the host, and it may
// restart: the item registers with every watcher that appears, and the one
// headless line says that it will.
TEST_F(TrayDesktopTest, AWatcherThatStartsAfterTheHostGetsTheItem) {
    pid_ = hosts_.Start();
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(hosts_.Serving(pid_)) << hosts_.Log();
    EXPECT_EQ(hosts_.LogCount("The tray runs headless: no notification area"), 1u) << hosts_.Log();
    EXPECT_EQ(hosts_.LogCount("the icon is shown once one starts"), 1u);
    for (int watcher_number = 1; watcher_number <= 2; ++watcher_number) {
        SCOPED_TRACE(watcher_number);
        StatusNotifierWatcher watcher(bus_->Address());
        ASSERT_TRUE(watcher.Owned());
        ASSERT_TRUE(eventually([&] { return !watcher.Items().empty(); })) << hosts_.Log();
        item_ = watcher.Items().front();
        const auto rows = MenuWhen(watcher, [](const auto& r) { return find_row(r, "Toggle Window") != nullptr; });
        EXPECT_NE(find_row(rows, "Exit Vantle"), nullptr) << labels_of(rows);
        EXPECT_FALSE(watcher.ItemText(item_, "IconName").empty());
    }
    EXPECT_TRUE(hosts_.LogShows("The tray icon is in the desktop's notification area")) << hosts_.Log();
    EXPECT_EQ(hosts_.Terminate(pid_, 20s), 0);
}

// A stop signal while the file dialog waits for its answer ends the host, as
// it does at any other time.
TEST_F(TrayDesktopTest, AStopSignalWhileTheFileDialogIsOpenEndsTheHost) {
    hosts_.SetEnv("GTK_USE_PORTAL", "1");
    const int signals[] = {SIGTERM, SIGINT};
    for (int signal_number : signals) {
        SCOPED_TRACE(signal_number);
        StatusNotifierWatcher watcher(bus_->Address());
        ASSERT_TRUE(watcher.Owned());
        FilePortal portal(bus_->Address());
        ASSERT_TRUE(portal.Owned());
        ASSERT_TRUE(OpenFileDialog(watcher, portal)) << hosts_.Log();
        ASSERT_EQ(kill(pid_, signal_number), 0);
        EXPECT_EQ(hosts_.WaitForExit(pid_, 20s), 0) << hosts_.Log();
    }
}

// The portal gives the chosen file as a URI of the file system's bytes: a
// name in UTF-8 becomes the autostart playlist, one in another encoding is
// refused with a line that shows its bytes, and the setting stays.
TEST_F(TrayDesktopTest, AChosenFileIsTakenWhenItsNameIsUtf8AndRefusedWithALineWhenNot) {
    struct Case {
        const char* name;
        const char* file;  // the bytes of its name
        const char* uri_name;
        const char* logged;  // empty: stored
    };
    const Case cases[] = {{"UTF-8", "caf\xC3\xA9.m3u", "caf%C3%A9.m3u", ""},
                          {"Latin-1", "caf\xE9.m3u", "caf%E9.m3u",
                           "The chosen autostart playlist is refused: its name is not UTF-8 ("}};
    hosts_.SetEnv("GTK_USE_PORTAL", "1");
    const fs::path settings = hosts_.AppData() / "settings.json";
    const auto autostart = [&] {
        return nlohmann::json::parse(file_text(settings), nullptr, false).value("autostart_playlists", nlohmann::json());
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path playlist = folder_.path() / c.file;
        std::ofstream(playlist) << "#EXTM3U\n";
        StatusNotifierWatcher watcher(bus_->Address());
        ASSERT_TRUE(watcher.Owned());
        FilePortal portal(bus_->Address());
        ASSERT_TRUE(portal.Owned());
        ASSERT_TRUE(OpenFileDialog(watcher, portal)) << hosts_.Log();
        const nlohmann::json before = autostart();
        EXPECT_EQ(portal.Requests().front().title, "Set Autostart Playlist");
        ASSERT_TRUE(portal.Answer({"file://" + folder_.path().string() + "/" + c.uri_name}));
        if (*c.logged) {
            EXPECT_TRUE(hosts_.LogShows(std::string(c.logged) + (folder_.path() / "caf\\xE9.m3u").string() + ")"))
                << hosts_.Log();
            EXPECT_EQ(autostart(), before);
        } else {
            EXPECT_TRUE(eventually([&] {
                const nlohmann::json now = autostart();
                return now.is_array() && now.size() == 1 && now[0].value("playlist", "") == playlist.string();
            })) << autostart().dump();
            EXPECT_EQ(hosts_.LogCount("The chosen autostart playlist is refused"), 0u);
        }
        // A stored playlist starts at once on the display; how a host that
        // plays ends is the renderer's tests' to check.
        const int status = hosts_.Terminate(pid_, 20s);
        if (*c.logged) EXPECT_EQ(status, 0);
        else EXPECT_NE(status, -1);
    }
}

// Losing the X server under the host ends it in order: a Critical line, a
// status that says it failed, no abort, whichever connection sees it first.
// Only the orderly end writes its last line, once the teardown is done: Xlib
// ending the process on its own would give status 1 too.
TEST_F(TrayDesktopTest, LosingTheXServerEndsTheHostWithACriticalLine) {
    struct Case {
        const char* name;
        bool desktop_tray;
        bool window_shown;
    };
    const Case cases[] = {{"the desktop tray", true, false},
                          {"the desktop tray with a window shown", true, true},
                          {"the headless tray with a window shown", false, true}};
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<DesktopXServer> desktop;
        desktop.emplace();
        ASSERT_FALSE(desktop->Name().empty()) << "Xvfb did not start";
        Hosts hosts(folder_.path() / ("lost-" + std::to_string(++number)));
        hosts.SetEnv("DISPLAY", desktop->Name());
        hosts.SetEnv("VANTLE_SIMULATED_DISPLAYS", displays_.string());
        hosts.SetEnv("NO_AT_BRIDGE", "1");
        hosts.SetEnv("GSETTINGS_BACKEND", "memory");
        std::optional<StatusNotifierWatcher> watcher;
        if (c.desktop_tray) {
            hosts.SetEnv("DBUS_SESSION_BUS_ADDRESS", bus_->Address());
            watcher.emplace(bus_->Address());
            ASSERT_TRUE(watcher->Owned());
        }
        const pid_t pid = hosts.Start();
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(hosts.Serving(pid)) << hosts.Log();
        if (c.desktop_tray) {
            ASSERT_TRUE(eventually([&] { return !watcher->Items().empty(); })) << hosts.Log();
        }
        if (c.window_shown) {
            const int port = hosts.Ports().rest;
            const nlohmann::json entered = rest_put(port, "/enter_orchestration", {{"name", "display lost"}});
            const nlohmann::json guid = member_value(entered, "payload");
            ASSERT_TRUE(guid.is_string()) << entered.dump();
            EXPECT_EQ(status_of(rest_put(port, "/show_window",
                                         {{"orchestration", guid}, {"head_index", 1}, {"show_window", true}})),
                      "Completion");
            Display* x = XOpenDisplay(desktop->Name().c_str());
            ASSERT_NE(x, nullptr);
            XSetErrorHandler(ignore_x_errors);
            EXPECT_TRUE(eventually([&] { return viewable_output_windows(x) == 1; })) << hosts.Log();
            XCloseDisplay(x);
        }
        desktop.reset();
        EXPECT_EQ(hosts.WaitForExit(pid, 30s), 1) << hosts.Log();
        EXPECT_EQ(hosts.LogCount("The connection to the X server is lost: the host ends"), 1u) << hosts.Log();
        const std::string log = hosts.Log();
        const std::string last = "The host ended in order after losing the X server";
        EXPECT_NE(log.find(last), std::string::npos) << log;
        EXPECT_EQ(log.find("XIO:"), std::string::npos);
        EXPECT_EQ(hosts.Errors(pid).find("XIO:"), std::string::npos) << hosts.Errors(pid);
    }
}

// The file dialog waits for its answer inside the loop's thread, which serves
// the host's requests and the menu's rows meanwhile: a window shown over REST
// and one toggled from the menu come while the dialog stays open.
TEST_F(TrayDesktopTest, RequestsAndRowsAreServedWhileTheFileDialogIsOpen) {
    hosts_.SetEnv("GTK_USE_PORTAL", "1");
    const DesktopXServer desktop;
    ASSERT_FALSE(desktop.Name().empty()) << "Xvfb did not start";
    hosts_.SetEnv("DISPLAY", desktop.Name());
    StatusNotifierWatcher watcher(bus_->Address());
    ASSERT_TRUE(watcher.Owned());
    FilePortal portal(bus_->Address());
    ASSERT_TRUE(portal.Owned());
    ASSERT_TRUE(OpenFileDialog(watcher, portal)) << hosts_.Log();
    Display* x = XOpenDisplay(desktop.Name().c_str());
    ASSERT_NE(x, nullptr);
    XSetErrorHandler(ignore_x_errors);

    const int port = hosts_.Ports().rest;
    const nlohmann::json entered = rest_put(port, "/enter_orchestration", {{"name", "dialog open"}});
    const nlohmann::json guid = member_value(entered, "payload");
    ASSERT_TRUE(guid.is_string()) << entered.dump();
    EXPECT_EQ(status_of(rest_put(port, "/show_window",
                                 {{"orchestration", guid}, {"head_index", 1}, {"show_window", true}}, 10)),
              "Completion");
    EXPECT_TRUE(eventually([&] { return viewable_output_windows(x) == 1; })) << hosts_.Log();
    const auto rows = MenuWhen(watcher, [](const auto& r) { return find_row(r, "Toggle Window") != nullptr; });
    const ExportedRow* toggle = find_row(rows, "Toggle Window");
    ASSERT_NE(toggle, nullptr) << labels_of(rows);
    ASSERT_TRUE(watcher.Click(item_, toggle->id));
    EXPECT_TRUE(eventually([&] { return viewable_output_windows(x) == 0; })) << hosts_.Log();
    XCloseDisplay(x);
    // Still the one dialog, unanswered.
    EXPECT_EQ(portal.Requests().size(), 1u);
    EXPECT_EQ(hosts_.Terminate(pid_, 20s), 0) << hosts_.Log();
}

// Where the desktop lacks a part of the tray the host still serves, headless,
// and says why in one line.
TEST(TrayHeadless, WithoutASessionBusOrANotificationAreaTheHostRunsHeadless) {
    struct Case {
        const char* name;
        bool bus;
        bool module;  // the desktop module is where the host looks
        const char* why;
    };
    const Case cases[] = {
        {"no session bus", false, true, "The tray runs headless: no session bus"},
        {"no watcher on the bus", true, true, "The tray runs headless: no notification area"},
        {"no desktop module", true, false, "The tray runs headless: the desktop tray module cannot be loaded"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const vantle::test::TempFolder folder("vantle-tray-headless");
        std::optional<PrivateSessionBus> bus;
        Hosts hosts(folder.path() / "home");
        if (!c.module) hosts.SetEnv("VANTLE_TRAY_MODULE_PATH", folder.path().string());
        if (c.bus) {
            bus.emplace(folder.path());
            ASSERT_TRUE(bus->Up());
            hosts.SetEnv("DBUS_SESSION_BUS_ADDRESS", bus->Address());
            hosts.SetEnv("NO_AT_BRIDGE", "1");
        }
        const pid_t pid = hosts.Start();
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(hosts.Serving(pid)) << hosts.Log();
        // Without the private Xvfb the display is what is missing.
        const std::string why = Hosts::HaveDisplay() ? c.why : "The tray runs headless: no display";
        EXPECT_EQ(hosts.LogCount(why), 1u) << hosts.Log();
        EXPECT_EQ(hosts.Terminate(pid, 20s), 0);
    }
}

}  // namespace
