// The host main loop on a thread of its own, with the headless tray and a
// fake service: how it ends, what the icon's buttons and the menu's commands
// do, when the menu is rebuilt and how often the autostart is tried.
#include "service_engine/windows/Tray.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "platform/tray/HeadlessTray.h"
#include "service_engine/core/IWindow.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/Service.h"
#include "service_engine/core/Settings.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/framesources/Playlist.h"
#include "service_engine/framesources/TestQuiltPlaylist.h"
#include "service_engine/pictures/IPlaylist.h"
#include "service_engine/windows/HeadWindows.h"
#include "tests/snorvel/StubRenderer.h"
#include "tests/support/FakeWindow.h"
#include "tests/windows/TrayTestSupport.h"

using namespace vantle;
using namespace std::chrono_literals;
using test::FakeDisplay;
using test::FakeWindow;
namespace tp = tray_platform;

namespace {

// The assets folder as a wide string. kTestQuilt is built from it, and the tests compare a
// window's active entry path against kTestQuilt exactly, so the two must be joined the same way
// the service joins them.
const std::wstring kAssets = utf8_to_wide(VANTLE_ASSETS_DIR);
const std::wstring kTestQuilt = kAssets + L"default-quilt_qs5x9a1.78.jpg";

// Counts its passes (one task run per pass) and answers the autostart from a
// script, noting the pass of every call.
class FakeService : public BaseService {
public:
    // The base gets no command-line arguments and false for its last flag.
    FakeService() : BaseService(0, nullptr, false) {}
    // The base runs the queued tasks before the count rises. A reading of n therefore means n
    // passes have fully finished, and AwaitPasses relies on that.
    void RunPendingTasks() override {
        BaseService::RunPendingTasks();
        passes_.fetch_add(1);
    }
    void PostTask(ServiceTask task) override {
        // Records how many passes had finished when a task was posted. Passes() minus PostedAt()
        // then tells how many passes the loop took to act on it; the exit test wants at most 2.
        posted_at_.store(passes_.load());
        BaseService::PostTask(std::move(task));
    }
    // Called from the loop thread, so it is guarded by mutex_. It notes the passes already done
    // and then pops the front scripted answer. A call during the 33rd pass is therefore noted as
    // 32.
    Results Autostart() override {
        std::lock_guard lock(mutex_);
        autostart_passes_.push_back(passes_.load());
        // When the script is empty or was never set, every call answers Completion, so the
        // autostart succeeds on its first try.
        if (answers_.empty()) return Results::Completion;
        Results answer = answers_.front();
        answers_.erase(answers_.begin());
        return answer;
    }
    // Only counted. The base is not called, so choosing Restart leaves the loop running and the
    // test can still exit through the menu.
    void Restart() override { restarts_.fetch_add(1); }

    void SetAutostartAnswers(std::vector<Results> answers) {
        std::lock_guard lock(mutex_);
        answers_ = std::move(answers);
    }
    std::vector<int> AutostartPasses() {
        std::lock_guard lock(mutex_);
        return autostart_passes_;
    }
    int Passes() const { return passes_.load(); }
    int PostedAt() const { return posted_at_.load(); }
    int Restarts() const { return restarts_.load(); }

private:
    std::atomic<int> passes_{0};
    // Stays -1 until the first PostTask, so a reading of 0 or more proves that a task was posted.
    std::atomic<int> posted_at_{-1};
    std::atomic<int> restarts_{0};
    // Guards answers_ and autostart_passes_. Autostart writes them on the loop thread while the
    // test thread reads them.
    std::mutex mutex_;
    std::vector<Results> answers_;
    std::vector<int> autostart_passes_;
};

// Polls the predicate every millisecond and returns false once limit has passed with it still
// false. The predicate is checked before the clock, so it gets one more check after the deadline.
template <class Predicate>
bool wait_for(Predicate done, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class TrayLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears the headless platform's state and any stop flag a previous test left behind,
        // before the tray is made.
        tp::reset();
        tp::clear_stop_signal();
        info_->SetAssetsFolder(kAssets);
        // Two enabled displays side by side, each 1536 by 2048. The second starts at x 1536, where
        // the first ends.
        info_->Set({{true, 0, 0, 1536, 2048, "First", 4, {}, {}}, {true, 1536, 0, 1536, 2048, "Second", 4, {}, {}}});
        set_system_information_factory([this] { return info_; });
        // Renderer type 1 yields a stub renderer that keeps the visible flag it was given.
        register_renderer_type(1, [](auto dependencies, auto, bool visible) {
            return std::make_shared<test::StubRenderer>(std::move(dependencies), visible);
        });
        // Each display window is a FakeWindow made with false and its head index. WindowOf can
        // therefore cast the window back and read the Shows it recorded.
        set_display_window_maker(
            [](int head, int, int, int, int, auto, auto) { return std::make_shared<FakeWindow>(false, head); });
        register_head_windows();
        register_test_quilt_playlist();
        // As in host mode: a failure leaving a task tears the process down.
        set_service_failure_handler([] { teardown_globals(); });
        // The getter returns service_ when it is called, not when the factory is set. A test that
        // replaces service_ before Start, as the stop-signal test does, is seen by the new tray.
        // tray_ is weak so that the exit test can check that teardown released the Tray.
        set_tray_factory([this]() -> std::shared_ptr<ITray> {
            auto made = std::make_shared<Tray>([this] { return service_; });
            // A pass pause of 1 keeps the waits that span dozens of passes short.
            made->SetPassPause(1);
            tray_ = made;
            return made;
        });
    }
    void TearDown() override {
        // run_ is still valid only if a test did not reach Finish. Quit ends that loop before the
        // globals it uses are torn down.
        if (run_.valid()) {
            tp::post_message({tp::MessageKind::Quit, 0, 0});
            run_.wait_for(10s);
        }
        teardown_globals();
        set_tray_factory({});
        set_service_failure_handler({});
        set_test_quilt_playlist_maker({});
        set_system_information_factory({});
        set_window_factory({});
        set_display_window_maker({});
        register_renderer_type(1, nullptr);
        {
            // The head window maps are shared with the loop, so they are cleared under their own
            // lock.
            std::lock_guard lock(head_window_lock());
            head_window_map().clear();
            vanished_display_map().clear();
        }
        tp::reset();
    }

    // Makes the tray as host mode does and runs its loop on a thread.
    void Start() {
        // Goes through the factory set in SetUp. If it yields null, ASSERT returns from Start with
        // run_ left invalid, so TearDown posts no Quit.
        auto tray = get_tray();
        ASSERT_NE(tray, nullptr);
        // The loop's int result comes back through the future and is read by Finish.
        run_ = std::async(std::launch::async, [tray] { return tray->Run(); });
    }
    int Finish() {
        // A loop that is still running fails the test; get then waits for its result.
        EXPECT_EQ(run_.wait_for(10s), std::future_status::ready) << "the loop did not end";
        return run_.get();
    }
    // Two whole passes after now: a message posted before has been taken.
    void AwaitPasses(int passes = 2) {
        // Counts from the passes already done, so earlier waits don't count towards this one.
        int from = service_->Passes();
        ASSERT_TRUE(wait_for([&] { return service_->Passes() >= from + passes; }));
    }
    // The id of the n-th row (0 first) with this text in the applied menu.
    static unsigned IdOf(const std::wstring& text, int nth = 0) {
        // nth falls only on rows that match, so nth 1 gives the second match, which is the second
        // display's row when each display has one.
        for (const auto& [id, row] : tp::menu_table(current_tray_menu()))
            if (!row.separator && row.text == text && nth-- == 0) return id;
        // Returns 0 after recording the failure, and 0 is never a row id.
        ADD_FAILURE() << "no row " << wide_to_utf8(text);
        return 0;
    }
    // Posts the Command message a native menu click would post.
    static void Choose(unsigned id) { tp::post_message({tp::MessageKind::Command, id, 0}); }
    static std::shared_ptr<FakeWindow> WindowOf(int head) {
        std::shared_ptr<IWindow> window;
        // Leaves window empty for a head with no window, and the cast then gives null.
        find_window_for_head(head, window);
        return std::dynamic_pointer_cast<FakeWindow>(window);
    }
    static std::wstring ActivePath(IWindow& window) {
        std::shared_ptr<IPlaylist> active;
        std::wstring path;
        // Returns an empty path if there is no active playlist or the query fails.
        if (window.GetActivePlaylist(&active) == Results::Completion && active) active->GetEntryPath(0, path);
        return path;
    }

    std::shared_ptr<test::DisplaysInformation> info_ = std::make_shared<test::DisplaysInformation>();
    std::shared_ptr<FakeService> service_ = std::make_shared<FakeService>();
    std::weak_ptr<Tray> tray_;
    std::future<int> run_;
};

}  // namespace

// The Exit row must end the loop with 0 within two passes of its posted task. It must also run the
// whole teardown, so no icon, icon handle, menu or window is left.
TEST_F(TrayLoopTest, ExitRemovesTheIconWithinTwoPassesAndTheLoopReturnsZero) {
    Start();
    EXPECT_TRUE(tp::icon_state().present);
    EXPECT_NE(tp::icon_state().shown, 0u) << "the shipped icon";
    Choose(IdOf(L"Exit Vantle"));
    EXPECT_EQ(Finish(), 0);
    EXPECT_LE(service_->Passes() - service_->PostedAt(), 2);
    auto icon = tp::icon_state();
    EXPECT_FALSE(icon.present);
    EXPECT_EQ(icon.removes, 1);
    EXPECT_EQ(icon.live_icons, 0);
    EXPECT_EQ(tp::live_menus(), 0);
    EXPECT_FALSE(tp::window_exists());
    EXPECT_EQ(current_tray(), nullptr) << "the teardown ran";
    // Expired means nothing else still holds the Tray after teardown.
    EXPECT_TRUE(tray_.expired());
    // A second teardown finds nothing left to do.
    EXPECT_EQ(teardown_globals(), Results::Completion);
    EXPECT_EQ(teardown_globals(), Results::Completion);
    // Still 1, so the repeated teardown did not remove the icon a second time.
    EXPECT_EQ(tp::icon_state().removes, 1);
}

TEST_F(TrayLoopTest, StopSignalsEndTheLoopAsExitDoes) {
    // Installed once; each signal then runs on fresh platform state, a fresh stop flag and a fresh
    // service, so PostedAt reflects that run alone.
    tp::install_stop_signal_handlers();
    for (int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal_number);
        tp::reset();
        tp::clear_stop_signal();
        service_ = std::make_shared<FakeService>();
        Start();
        // Two passes first, so the loop is surely running when the signal arrives.
        AwaitPasses();
        raise(signal_number);
        EXPECT_EQ(Finish(), 0);
        // A posted task shows that the signal was turned into the same failure path Exit takes,
        // not a bare return from the loop.
        EXPECT_GE(service_->PostedAt(), 0) << "ended through the posted failure";
        EXPECT_FALSE(tp::icon_state().present);
        EXPECT_EQ(current_tray(), nullptr);
    }
    // Puts back the default handlers so that later tests in the process are not caught by them.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    tp::clear_stop_signal();
}

TEST_F(TrayLoopTest, LeftAndRightButtonUpOpenTheMenuAndMiddleDoesNothing) {
    Start();
    // Each button with the number of popups it should open.
    const std::pair<unsigned, int> clicks[] = {{tp::kLeftButtonUp, 1}, {tp::kRightButtonUp, 1}, {tp::kMiddleButtonUp, 0}};
    for (const auto& [button, opened] : clicks) {
        int before = tp::popups_shown();
        // The button code travels in the message's third field, as the notify message carries it.
        tp::post_message({tp::MessageKind::IconNotify, 0, static_cast<std::intptr_t>(button)});
        AwaitPasses();
        EXPECT_EQ(tp::popups_shown() - before, opened) << button;
    }
    // The row chosen in the popup is carried out.
    tp::set_popup_chooser([](tp::MenuHandle menu) {
        // Returns the Exit row's id as the user's choice, or 0 for no choice.
        for (const auto& [id, row] : tp::menu_table(menu))
            if (row.text == L"Exit Vantle") return id;
        return 0u;
    });
    tp::post_message({tp::MessageKind::IconNotify, 0, tp::kRightButtonUp});
    EXPECT_EQ(Finish(), 0);
}

TEST_F(TrayLoopTest, CommandIdsBelowTheFirstRowAreIgnored) {
    Start();
    AwaitPasses();
    std::atomic<int> called{0};
    // A captureless lambda is needed for the plain callback type, so the count is reached through
    // this static pointer.
    static std::atomic<int>* counter = nullptr;
    counter = &called;
    tray_menu_item item;
    item.text = L"probe";
    item.callback = [](tray_menu_item*) { counter->fetch_add(1); };
    // 999 lies below the first command id (the golden dumps start at 1000), and 5000 lies above
    // it. Both rows point at the same item.
    for (unsigned id : {999u, 5000u}) {
        tp::MenuRow row;
        row.text = L"probe";
        row.data = &item;
        tp::insert_item(current_tray_menu(), id, row);
    }
    Choose(999);
    Choose(0);
    // Three passes, so both ignored commands have surely been taken before the count is checked.
    AwaitPasses(3);
    EXPECT_EQ(called.load(), 0);
    Choose(5000);
    AwaitPasses();
    EXPECT_EQ(called.load(), 1);
    Choose(IdOf(L"Exit Vantle"));
    EXPECT_EQ(Finish(), 0);
}

TEST_F(TrayLoopTest, ADisplayChangeReachesTheMenuAtTheNextRebuildAndNoChangeAppliesNothing) {
    Start();
    // The first menu applied when the loop starts counts as one icon modify.
    EXPECT_EQ(tp::icon_state().modifies, 1);
    // Two rebuilds' worth of passes with nothing changed.
    AwaitPasses(70);
    EXPECT_EQ(tp::icon_state().modifies, 1);
    // Used as a check: IdOf records a failure if the row is missing.
    IdOf(L"2 devices connected");

    // Adds a third enabled display at x 3072, after the other two.
    info_->Set({{true, 0, 0, 1536, 2048, "First", 4, {}, {}}, {true, 1536, 0, 1536, 2048, "Second", 4, {}, {}},
                {true, 3072, 0, 1536, 2048, "Third", 0, {}, {}}});
    // The modify count rises to 2 only when a rebuild finds the changed displays, so waiting for
    // it waits for the next rebuild.
    ASSERT_TRUE(wait_for([] { return tp::icon_state().modifies == 2; }));
    IdOf(L"3 devices connected");
    IdOf(L"Display 2: Tavrix Model A");
    IdOf(L"Name: Third");
    // The icon changes before the old menu goes.
    EXPECT_TRUE(wait_for([] { return tp::live_menus() == 4; })) << "the old menu and its submenus went";
    Choose(IdOf(L"Exit Vantle"));
    EXPECT_EQ(Finish(), 0);
}

TEST_F(TrayLoopTest, DebugViewOnAHiddenDisplayShowsHidesAndShowsTheTestQuilt) {
    Start();
    const unsigned toggle = IdOf(L"Toggle Debug View", 1);  // the second display's
    Choose(toggle);
    AwaitPasses();
    auto window = WindowOf(1);
    ASSERT_NE(window, nullptr);
    // Shows records each Show call. The first toggle on a window that was not shown shows it and
    // makes the test quilt active.
    EXPECT_EQ(window->Shows(), std::vector<bool>{true});
    EXPECT_EQ(ActivePath(*window), kTestQuilt);
    Choose(toggle);
    AwaitPasses();
    EXPECT_EQ(window->Shows(), (std::vector<bool>{true, false}));
    Choose(toggle);
    AwaitPasses();
    EXPECT_EQ(window->Shows(), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(ActivePath(*window), kTestQuilt);
    // Display 0 was never toggled, so it got no window at all.
    EXPECT_EQ(WindowOf(0), nullptr) << "the other display was left alone";
    Choose(IdOf(L"Exit Vantle"));
    EXPECT_EQ(Finish(), 0);
}

TEST_F(TrayLoopTest, DebugViewOverOtherContentSwitchesToTheTestQuiltAndStaysShown) {
    // Makes head 0's window before the loop starts and shows it with another playlist, so the
    // toggle finds it already visible.
    auto window = std::dynamic_pointer_cast<FakeWindow>(get_window_for_head(0));
    ASSERT_NE(window, nullptr);
    std::shared_ptr<IPlaylist> other;
    ASSERT_EQ(make_playlist(0, nullptr, other), Results::Completion);
    window->AddPlaylist(L"other", other);
    window->ActivatePlaylist(L"other", nullptr);
    window->Show(true);
    Start();
    Choose(IdOf(L"Toggle Debug View", 0));
    AwaitPasses();
    EXPECT_EQ(ActivePath(*window), kTestQuilt);
    // The toggle swapped the playlist without calling Show again, because the window was already
    // shown.
    EXPECT_EQ(window->Shows(), std::vector<bool>{true}) << "only the test's own Show";
    // Toggle Window hides it, and shows it again.
    Choose(IdOf(L"Toggle Window", 0));
    AwaitPasses();
    EXPECT_EQ(window->Shows(), (std::vector<bool>{true, false}));
    Choose(IdOf(L"Toggle Window", 0));
    AwaitPasses();
    EXPECT_EQ(window->Shows(), (std::vector<bool>{true, false, true}));
    Choose(IdOf(L"Exit Vantle"));
    EXPECT_EQ(Finish(), 0);
}

TEST_F(TrayLoopTest, SetAutostartThroughTheChooserStoresItForEveryDisplay) {
    Start();
    auto settings = get_settings();
    const std::wstring chosen = L"/media/shows/evening.m3u";
    std::wstring name, path;
    for (int display : {0, 1}) {
        SCOPED_TRACE(display);
        // The headless chooser answers the next request with chosen.
        tp::set_file_chooser_answer(chosen);
        Choose(IdOf(L"Set Autostart Playlist", display));
        AwaitPasses();
        // Display -1 reads the stored entry, and it holds the same value whichever display's row
        // set it.
        ASSERT_EQ(settings->GetAutostartPlaylist(-1, name, path), Results::Completion);
        EXPECT_EQ(name, L"Autostart from Tray");
        EXPECT_EQ(path, chosen);
        Choose(IdOf(L"Clear Autostart Playlist", display));
        AwaitPasses();
        settings->GetAutostartPlaylist(-1, name, path);
        EXPECT_EQ(path, L"");
    }
    // The request from the last chooser call shows the filters, default extension, buffer, folder
    // and must-exist flag the Set row asks for.
    auto request = tp::last_file_chooser_request();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->filters.size(), 4u);
    EXPECT_EQ(request->filters[0].second, L"*.m3u;*.json");
    EXPECT_EQ(request->default_extension, L"m3u");
    EXPECT_EQ(request->buffer_characters, 260u);
    EXPECT_EQ(request->initial_folder, Settings::GetAppDataFolder());
    EXPECT_TRUE(request->file_must_exist);

    // Cancelling changes nothing.
    Choose(IdOf(L"Set Autostart Playlist", 0));
    AwaitPasses();
    settings->GetAutostartPlaylist(-1, name, path);
    EXPECT_EQ(path, L"");
    Choose(IdOf(L"Exit Vantle"));
    EXPECT_EQ(Finish(), 0);
}

TEST_F(TrayLoopTest, AutostartIsRetriedEveryRebuildUntilItCompletes) {
    service_->SetAutostartAnswers({Results::Failure, Results::Failure, Results::Completion});
    Start();
    // 165 passes cover five rebuild intervals. After Completion on the third try, the rebuilds at
    // passes 132 and 165 make no further attempt.
    AwaitPasses(33 * 5);
    // Passes 33, 66 and 99, counted by the passes already done.
    EXPECT_EQ(service_->AutostartPasses(), (std::vector<int>{32, 65, 98}));
    Choose(IdOf(L"Restart Vantle"));
    AwaitPasses();
    // Counted only, so the loop goes on and Exit still works.
    EXPECT_EQ(service_->Restarts(), 1);
    Choose(IdOf(L"Exit Vantle"));
    EXPECT_EQ(Finish(), 0);
}

TEST_F(TrayLoopTest, TheTestQuiltIsALoopingFiveByNineQuilt) {
    // Built straight from the image path: the result loops, has one entry whose path is the image,
    // and is null for a missing file.
    auto playlist = make_test_quilt_playlist(wide_to_utf8(kTestQuilt), nullptr);
    ASSERT_NE(playlist, nullptr);
    bool loop = false;
    std::int32_t entries = 0;
    playlist->GetLoop(loop);
    playlist->GetEntryCount(entries);
    EXPECT_TRUE(loop);
    EXPECT_EQ(entries, 1);
    std::wstring path;
    playlist->GetEntryPath(0, path);
    EXPECT_EQ(path, kTestQuilt);
    EXPECT_EQ(make_test_quilt_playlist(wide_to_utf8(kAssets + L"missing.jpg"), nullptr), nullptr);
}

TEST_F(TrayLoopTest, WithoutTheImageTheDebugViewChangesNothing) {
    // With no image in the assets folder, the test quilt cannot be made.
    info_->SetAssetsFolder(L"/nonexistent/");
    Start();
    Choose(IdOf(L"Toggle Debug View", 0));
    AwaitPasses();
    auto window = WindowOf(0);
    ASSERT_NE(window, nullptr) << "the window is had all the same";
    // The window is made, but it is neither shown nor given a playlist.
    EXPECT_TRUE(window->Shows().empty());
    EXPECT_EQ(ActivePath(*window), L"");
    Choose(IdOf(L"Exit Vantle"));
    EXPECT_EQ(Finish(), 0);
}

TEST_F(TrayLoopTest, ATrayThatCannotBeMadeSaysSoAndThrows) {
    // The headless platform refuses to make the window. The Tray constructor prints a line and
    // throws the int -1, leaving no icon.
    tp::refuse_window(true);
    testing::internal::CaptureStdout();
    int thrown = 0;
    try {
        Tray tray([this] { return service_; });
    } catch (int value) {
        thrown = value;
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "failed to create tray\n");
    EXPECT_EQ(thrown, -1);
    EXPECT_FALSE(tp::icon_state().present);
}

TEST_F(TrayLoopTest, OnlyAnIconFileGivesTheTrayItsIcon) {
    // Each file with whether it should load. The JPEG and the missing file both give 0.
    const std::pair<std::wstring, bool> files[] = {
        {kAssets + L"kaltrop.ico", true}, {kTestQuilt, false}, {kAssets + L"missing.ico", false}};
    for (const auto& [file, loads] : files) {
        auto icon = tp::load_icon(file);
        EXPECT_EQ(icon != 0, loads) << wide_to_utf8(file);
        // Called for 0 as well; live_icons must still come back to 0.
        tp::destroy_icon(icon);
    }
    EXPECT_EQ(tp::icon_state().live_icons, 0);
}
