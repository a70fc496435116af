// Host mode over doubles: the single-instance check with an injected count
// and sleep, the restart with an injected spawner, the autostart pass and the
// autostart setting's apply steps with fake displays, windows, renderers and
// playlists and a recording orchestration.
#include "service_engine/orchestration/HostMode.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/os/Os.h"
#include "service_engine/core/Orchestration.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/Service.h"
#include "service_engine/core/Settings.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/framesources/Playlist.h"
#include "tests/core/SettingsTestHome.h"
#include "tests/pictures/FrameSourceTestSupport.h"
#include "tests/snorvel/RenderThreadFixture.h"
#include "tests/snorvel/StubRenderer.h"
#include "tests/support/FakeSystemInformation.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/ProcessLog.h"
#include "tests/support/TempFolder.h"

namespace vantle {
namespace {

// ---- Single instance -----------------------------------------------------------

struct InstanceCase {
    const char* name;
    std::vector<std::wstring> args;
    // Number of leading sleeps after which the injected count drops to 1; -1 keeps it at `running`
    // (or one less, see the count lambda) for good.
    int running;         // the count until the old host ends
    int ends_after;      // sleeps after which the count is 1 (-1: never)
    // The expected answer of check_single_instance for these arguments and counts.
    bool passes;
    // How many times the check is expected to call the injected sleep; every call must ask for 500
    // ms, so 20 sleeps put 10 s on the wait.
    int sleeps;
};

TEST(SingleInstance, CountsAndWaitsOnlyForARestart) {
    const InstanceCase cases[] = {
        {"the only host", {L"TavrixVantle"}, 1, -1, true, 0},
        {"no count could be taken", {L"TavrixVantle"}, 0, -1, true, 0},
        {"restart, old host ends after 3 s", {L"TavrixVantle", L"/restart"}, 2, 6, true, 6},
        {"/rest and art join to the switch", {L"TavrixVantle", L"/rest", L"art"}, 2, 6, true, 6},
        {"a second host without restart", {L"TavrixVantle"}, 2, 6, false, 0},
        {"the program's path is not an argument", {L"/restart/TavrixVantle"}, 2, 6, false, 0},
        {"the switch is case-sensitive", {L"TavrixVantle", L"/RESTART"}, 2, 6, false, 0},
        {"the old host outlives the waits", {L"TavrixVantle", L"/restart"}, 2, -1, false, 20},
        {"three hosts down to two is not enough", {L"TavrixVantle", L"/restart"}, 3, -1, false, 20},
    };
    // Each case gets fresh argv and sleep buffers, so no sleeps from one case leak into the next
    // one's count.
    for (const InstanceCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::wstring> args = c.args;
        std::vector<wchar_t*> argv;
        for (auto& a : args) argv.push_back(a.data());
        std::vector<unsigned> sleeps;
        // The count lambda reads how many sleeps have happened so far, which lets each case script
        // the other host's lifetime without real processes or time.
        const bool passed = check_single_instance(
            static_cast<int>(argv.size()), argv.data(),
            [&] {
                const int slept = static_cast<int>(sleeps.size());
                // Worked cases: running 2, ends_after 6 gives 2,2,…,2 and then 1 after the sixth
                // sleep, so the restart passes after 3 s; running 3, ends_after -1 gives 3 before
                // any sleep and 2 after, never 1, so the check gives up after 20 sleeps.
                return c.ends_after >= 0 && slept >= c.ends_after ? 1 : c.running - (c.running > 2 && slept > 0);
            },
            [&](unsigned ms) { sleeps.push_back(ms); });
        EXPECT_EQ(passed, c.passes);
        EXPECT_EQ(static_cast<int>(sleeps.size()), c.sleeps);
        for (unsigned ms : sleeps) EXPECT_EQ(ms, 500u);
    }
}

// The two hooks are process-wide, so every test using this fixture puts both back to empty,
// leaving later tests with the default check and no failure handler.
class HostHooks : public ::testing::Test {
protected:
    void TearDown() override {
        set_single_instance_check({});
        set_service_failure_handler({});
    }
};

TEST_F(HostHooks, ASecondHostLogsTheCriticalLineAndStopsAtItsFirstPass) {
    // The injected check always sees two hosts and never really sleeps; since argv carries no
    // /restart switch it fails at once.
    set_single_instance_check([](int argc, wchar_t** argv) {
        return check_single_instance(argc, argv, [] { return 2; }, [](unsigned) {});
    });
    int teardowns = 0;
    // Counts how often the service's failure path runs its teardown handler; the test expects
    // exactly one call.
    set_service_failure_handler([&] { ++teardowns; });
    const test_support::ProcessLogMark mark;
    std::wstring exe = L"TavrixVantle";
    wchar_t* argv[] = {exe.data(), nullptr};
    // The Service constructor runs the single-instance check; on failure it logs the critical line
    // and queues the stop rather than stopping inside the constructor, hence one pending task.
    Service service(1, argv, false);
    EXPECT_EQ(mark.Count("Unable to start Tavrix Vantle: Another instance is already running."), 1u);
    EXPECT_EQ(service.PendingTaskCount(), 1u);
    // Only running that queued task sets the quit request and calls the failure handler.
    service.RunPendingTasks();
    EXPECT_TRUE(service.QuitRequested());
    EXPECT_EQ(teardowns, 1);
}

// ---- Restart -------------------------------------------------------------------

TEST(Restart, StartsTheRunningExecutableWithTheSwitchThenStops) {
    // A service with no arguments is enough: restart_host takes the executable path from the OS,
    // not from argv.
    BaseService service(0, nullptr, false);
    std::vector<std::string> started;
    // The injected spawner stands in for process creation: it records the argv it was given and
    // reports success with no error text.
    restart_host(service, [&](const std::vector<std::string>& argv, std::string&) {
        started = argv;
        return true;
    });
    // The new process gets the running executable's own path plus the /restart switch, which is
    // what lets the check in the first test wait for this host to end.
    EXPECT_EQ(started, (std::vector<std::string>{os::executable_path().string(), "/restart"}));
    // The quit is queued as a pending task, so the old host only stops once the spawn has already
    // been reported successful.
    service.RunPendingTasks();
    EXPECT_TRUE(service.QuitRequested());
}

TEST(Restart, AFailedStartIsLoggedAndTheServiceKeepsRunning) {
    BaseService service(0, nullptr, false);
    const test_support::ProcessLogMark mark;
    // A spawner that fails fills the error out-parameter; restart_host is expected to put that
    // text in its log line.
    restart_host(service, [](const std::vector<std::string>&, std::string& error) {
        error = "no such file";
        return false;
    });
    // On a failed spawn nothing is queued, so the host keeps serving instead of quitting without a
    // successor.
    EXPECT_EQ(service.PendingTaskCount(), 0u);
    service.RunPendingTasks();
    EXPECT_FALSE(service.QuitRequested());
    EXPECT_NE(mark.Since().find("Unable to restart Tavrix Vantle"), std::string::npos);
    EXPECT_NE(mark.Since().find("no such file"), std::string::npos);
}

// ---- Autostart doubles ---------------------------------------------------------

// Remembers how it was loaded; a path holding "broken" does not load.
class FakePlaylist : public StubPlaylist {
public:
    // The last path loaded and which loader took it: "text" for LoadFromFile, "json" for
    // LoadPembrilPlaylist.
    std::wstring path, reader;
    bool loop = false;

    Results LoadFromFile(const std::wstring& p) override { return Load(p, L"text"); }
    Results LoadPembrilPlaylist(const std::wstring& p) override { return Load(p, L"json"); }
    // Records whether looping was asked for; the autostart test expects it only for playlists that
    // loaded.
    Results SetLoop(bool on) override {
        loop = on;
        return Results::Completion;
    }

private:
    // Both loaders record path and reader before deciding, so a failed load still shows what was
    // tried.
    Results Load(const std::wstring& p, const wchar_t* how) {
        path = p;
        reader = how;
        return p.find(L"broken") == std::wstring::npos ? Results::Completion : Results::Failure;
    }
};

// What a display's renderer was given, and on which thread.
class RecordingRenderer : public test::StubRenderer {
public:
    using StubRenderer::StubRenderer;
    // One renderer call: "set" or "finish", the source handed over, and the id of the thread that
    // made the call.
    struct Call {
        std::string what;
        std::shared_ptr<IFrameSource> source;
        std::uint32_t thread;
    };
    // The orchestration argument is dropped; only the source and the calling thread are recorded.
    Results SetFrameSource(std::shared_ptr<IFrameSource> source, std::shared_ptr<Orchestration>) override {
        return Record("set", std::move(source));
    }
    Results FinishSource(std::shared_ptr<IFrameSource> source) override { return Record("finish", std::move(source)); }
    // Returns a copy taken under the lock, since on the render-thread fixture the render thread
    // appends while the test thread reads.
    std::vector<Call> Calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    Results Record(const char* what, std::shared_ptr<IFrameSource> source) {
        std::lock_guard lock(mutex_);
        calls_.push_back({what, std::move(source), os::current_thread_id()});
        return Results::Completion;
    }
    std::mutex mutex_;
    std::vector<Call> calls_;
};

// Lets a test say the displays have not been enumerated yet by setting `polling` to false.
class PollingDisplays : public test::FakeSystemInformation {
public:
    using FakeSystemInformation::FakeSystemInformation;
    bool polling = true;
    bool IsPolling() override { return polling; }
};

// Keeps each complete or cancelled broadcast as one "id head name message" string in arrival
// order, so a test can check order and content together.
class RecordingOrchestration : public Orchestration {
public:
    std::vector<std::wstring> Broadcasts() {
        std::lock_guard lock(mutex_);
        return broadcasts_;
    }
    Results BroadcastSyncPlaylistComplete(const std::wstring& id, int head, const std::wstring& name,
                                          const std::wstring& message) override {
        return Record(id, head, name, message);
    }
    Results BroadcastSyncPlaylistCancelled(const std::wstring& id, int head, const std::wstring& name,
                                           const std::wstring& message) override {
        return Record(id, head, name, message);
    }

private:
    Results Record(const std::wstring& id, int head, const std::wstring& name, const std::wstring& message) {
        std::lock_guard lock(mutex_);
        // For example, cancelling playlist "b" on head 1 records "<its GUID> 1 b playing playlist
        // cancelled".
        broadcasts_.push_back(id + L" " + std::to_wstring(head) + L" " + name + L" " + message);
        return Results::Completion;
    }
    std::mutex mutex_;
    std::vector<std::wstring> broadcasts_;
};

class Autostart : public ::testing::Test {
protected:
    void SetUp() override {
        // Renderer type 1 builds RecordingRenderer, so every window's renderer can be read back
        // through RendererOf.
        register_renderer_type(1, [](auto dependencies, auto, bool visible) {
            return std::make_shared<RecordingRenderer>(std::move(dependencies), visible);
        });
        // Every request for system information gets this fixture's one PollingDisplays, so
        // per-test changes to polling and holographic flags are what the code under test sees.
        set_system_information_factory([this] { return displays_; });
        set_orchestration_factory([] { return std::make_shared<RecordingOrchestration>(); });
        // Index -1 is written back as 0 through the reference, so an any-display request lands on
        // display 0; indices in `no_window_` get no window, and each created window is kept in
        // `windows_` by its final index.
        set_window_factory([this](int& index, std::shared_ptr<WindowShareParams>) -> std::shared_ptr<IWindow> {
            if (index == -1) index = 0;
            if (no_window_.count(index)) return nullptr;
            auto window = std::make_shared<test::FakeWindow>(false, index);
            // A window whose Create fails is not returned or recorded.
            if (window->Create() != Results::Completion) return nullptr;
            windows_[index] = window;
            return window;
        });
    }
    void TearDown() override {
        // A playlist and the work engine it runs in hold each other until
        // the work ends, as a renderer would end it.
        for (auto& playlist : made_) playlist->CancelWork();
        // Dropping the fixture's references only after CancelWork lets each playlist and its work
        // engine be freed.
        made_.clear();
        remove_orchestration(kAutostartOrchestration, 0);
        {
            // Both maps are cleared under the head-window lock the code under test uses for them.
            std::lock_guard lock(head_window_lock());
            head_window_map().clear();
            vanished_display_map().clear();
        }
        // Each window lets go of its renderer before teardown_globals runs, which must report
        // Completion.
        for (auto& [index, window] : windows_) window->ReleaseRenderer();
        set_window_factory({});
        set_orchestration_factory({});
        EXPECT_EQ(teardown_globals(), Results::Completion);
        set_system_information_factory({});
        register_renderer_type(1, nullptr);
    }

    // Every playlist this maker builds is also kept in `made_`, so tests can inspect how it was
    // loaded and TearDown can cancel its work.
    PlaylistMaker Maker() {
        return [this] {
            auto playlist = std::make_shared<FakePlaylist>();
            made_.push_back(playlist);
            return playlist;
        };
    }
    // Entries as {head (nullopt: none), name}; the path is "/shows/<name>".
    void Entries(Settings& settings, const std::vector<std::pair<std::optional<int>, std::wstring>>& entries) {
        // For {{0, L"zero"}} this builds {"autostart_playlists": [{"playlist": "/shows/zero",
        // "name": "zero", "head_index": 0}]}.
        std::wstring json = L"{\"autostart_playlists\": [";
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i) json += L",";
            json += L"{\"playlist\": \"/shows/" + entries[i].second + L"\", \"name\": \"" + entries[i].second + L"\"";
            // A nullopt head leaves the "head_index" key out entirely, giving an entry with no
            // head.
            if (entries[i].first) json += L", \"head_index\": " + std::to_wstring(*entries[i].first);
            json += L"}";
        }
        json += L"]}";
        ASSERT_EQ(settings.ParseSettings(json), Results::Completion);
    }
    // Returns null when no window was made for the index; the static cast relies on the renderer
    // type registered in SetUp.
    std::shared_ptr<RecordingRenderer> RendererOf(int index) {
        std::shared_ptr<Renderer> renderer;
        if (windows_.count(index)) windows_[index]->GetRenderer(&renderer);
        return std::static_pointer_cast<RecordingRenderer>(renderer);
    }
    // What each display's renderer was set to play, by playlist path, once
    // the queued commands ran (with no renderer of their own to pump them).
    std::map<int, std::vector<std::wstring>> Played() {
        // Autostart queues its renderer commands; running them with no renderer executes them on
        // this thread.
        service_.RunTaggedCommands(nullptr);
        std::map<int, std::vector<std::wstring>> played;
        // A display shows up in the result only if its renderer got at least one "set", so a
        // window that played nothing is absent rather than mapped to an empty list.
        for (auto& [index, window] : windows_)
            for (const auto& call : RendererOf(index)->Calls())
                if (call.what == "set")
                    played[index].push_back(std::static_pointer_cast<FakePlaylist>(call.source)->path);
        return played;
    }
    std::shared_ptr<RecordingOrchestration> Orchestration() {
        return std::static_pointer_cast<RecordingOrchestration>(get_orchestration(kAutostartOrchestration, 0));
    }

    // Two displays; each case chooses which of them count as the maker's.
    std::shared_ptr<PollingDisplays> displays_ = std::make_shared<PollingDisplays>(nullptr, 2);
    std::set<int> no_window_;
    std::map<int, std::shared_ptr<test::FakeWindow>> windows_;
    std::vector<std::shared_ptr<FakePlaylist>> made_;
    // Held through a shared_ptr so the render-thread fixture can hand out a weak_ptr to it;
    // `service_` is the same object by reference.
    std::shared_ptr<BaseService> shared_service_ = std::make_shared<BaseService>(0, nullptr, false);
    BaseService& service_ = *shared_service_;
};

struct PassCase {
    const char* name;
    std::vector<std::pair<std::optional<int>, std::wstring>> entries;
    // Displays marked as not the maker's for this case; the rest are marked as the maker's.
    std::set<int> not_ours;
    // Display indices for which the window factory returns no window.
    std::set<int> no_window;
    std::map<int, std::vector<std::wstring>> played;
};

TEST_F(Autostart, EachDisplayPlaysItsChosenEntryOnItsOwnRenderer) {
    const PassCase cases[] = {
        {"-1 and 1 on displays 0 and 1", {{-1, L"any"}, {1, L"one"}}, {}, {},
         {{0, {L"/shows/any"}}, {1, {L"/shows/one"}}}},
        {"0 only", {{0, L"zero"}}, {}, {}, {{0, {L"/shows/zero"}}}},
        {"5 with two displays is never used", {{5, L"five"}}, {}, {}, {}},
        {"-1 goes to the first of the maker's displays, whose own entry waits",
         {{-1, L"any"}, {1, L"one"}}, {0}, {}, {{1, {L"/shows/any"}}}},
        {"a display without a window is skipped", {{0, L"zero"}, {1, L"one"}}, {}, {0}, {{1, {L"/shows/one"}}}},
        {"the first entry of a head counts, one without a head none", {{0, L"first"}, {0, L"second"}, {{}, L"x"}},
         {}, {}, {{0, {L"/shows/first"}}}},
    };
    for (const PassCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (int d : {0, 1}) displays_->SetHolographic(d, !c.not_ours.count(d));
        no_window_ = c.no_window;
        Settings settings;
        Entries(settings, c.entries);
        EXPECT_EQ(run_autostart(service_, settings, Maker()), Results::Completion);
        EXPECT_EQ(Played(), c.played);
        // Every window that was made was shown exactly once.
        for (auto& [index, window] : windows_) EXPECT_EQ(window->Shows(), std::vector<bool>{true}) << index;
        // Globals are reset by hand between cases; SetUp runs again after the last case so gtest's
        // own TearDown still has a set-up fixture to undo.
        TearDown();
        SetUp();
        // TearDown does not clear `windows_`, so it is emptied here before the next case creates
        // its own windows.
        windows_.clear();
    }
}

TEST_F(Autostart, BeforeTheFirstEnumerationNothingStarts) {
    // Polling false means the displays have not been enumerated yet; run_autostart must fail
    // without making any window or playlist.
    displays_->polling = false;
    Settings settings;
    Entries(settings, {{0, L"zero"}});
    EXPECT_EQ(run_autostart(service_, settings, Maker()), Results::Failure);
    EXPECT_TRUE(windows_.empty());
    EXPECT_TRUE(made_.empty());
}

TEST_F(Autostart, ThePathsKindChoosesTheReaderAndTheWorkReportsToTheOrchestration) {
    Settings settings;
    // The upper-case ".JSON" extension is still taken as the json reader, and the path holding
    // "broken" makes FakePlaylist's load fail.
    ASSERT_EQ(settings.ParseSettings(LR"({"autostart_playlists": [
        {"playlist": "/shows/a.JSON", "name": "a", "head_index": 0},
        {"playlist": "/shows/broken.m3u", "name": "b", "head_index": 1}]})"),
              Results::Completion);
    EXPECT_EQ(run_autostart(service_, settings, Maker()), Results::Completion);
    ASSERT_EQ(made_.size(), 2u);
    EXPECT_EQ(made_[0]->reader, L"json");
    EXPECT_TRUE(made_[0]->loop);
    EXPECT_EQ(made_[1]->reader, L"text");
    // The failed load still goes through the text reader, as the ".m3u" path asks.
    EXPECT_FALSE(made_[1]->loop) << "a playlist that did not load is not looped";

    auto orchestration = Orchestration();
    EXPECT_EQ(orchestration->Name(), kAutostartOrchestration);
    // The autostart pass holds one reference to its orchestration.
    EXPECT_EQ(orchestration->ReferenceCount(), 1);
    // Also the one that did not load is stored and played.
    EXPECT_EQ(orchestration->GetPlaylist(L"a"), made_[0]);
    EXPECT_EQ(orchestration->GetPlaylist(L"b"), made_[1]);
    EXPECT_EQ(Played(), (std::map<int, std::vector<std::wstring>>{{0, {L"/shows/a.JSON"}}, {1, {L"/shows/broken.m3u"}}}));

    // Cancelling b's work and detaching a's each broadcast once, carrying the entry's head and
    // name; the expected list is in call order.
    orchestration->CancelHostWork(made_[1]);
    orchestration->DetachHostWork(made_[0]);
    EXPECT_EQ(orchestration->Broadcasts(),
              (std::vector<std::wstring>{made_[1]->GUID() + L" 1 b playing playlist cancelled",
                                         made_[0]->GUID() + L" 0 a play playlist complete"}));
}

// A saved path that names a FIFO (which nobody writes to) is refused at once:
// the owner thread that runs the autostart is never held by it.
TEST_F(Autostart, AFifoSavedAsThePlaylistPathIsRefusedAndTheStartGoesOn) {
    const test::TempFolder folder("vantle-autostart-fifo");
    // Both FIFOs are made with no writer.
    for (const char* name : {"pipe.m3u", "pipe.json"}) ASSERT_EQ(::mkfifo((folder / name).c_str(), 0600), 0);
    Settings settings;
    ASSERT_EQ(settings.ParseSettings(utf8_to_wide(R"({"autostart_playlists": [
        {"playlist": ")" + (folder / "pipe.m3u").string() + R"(", "name": "m", "head_index": 0},
        {"playlist": ")" + (folder / "pipe.json").string() + R"(", "name": "j", "head_index": 1}]})")),
              Results::Completion);
    std::vector<std::shared_ptr<IPlaylist>> made;
    // Uses the real playlist maker, so the real loaders meet the FIFOs; the made playlists are
    // kept for the checks below.
    const PlaylistMaker real = [&made] {
        std::shared_ptr<IPlaylist> playlist;
        make_playlist(0, nullptr, playlist);
        made.push_back(playlist);
        return playlist;
    };
    const test_support::ProcessLogMark mark;
    EXPECT_EQ(run_autostart(service_, settings, real), Results::Completion);
    ASSERT_EQ(made.size(), 2u);
    for (const auto& playlist : made) {
        // Starts at -1, so the check only passes if GetEntryCount really wrote 0.
        std::int32_t count = -1;
        playlist->GetEntryCount(count);
        EXPECT_EQ(count, 0);
    }
    for (const char* name : {"pipe.m3u", "pipe.json"})
        EXPECT_EQ(mark.Count("Refused to read " + (folder / name).string() + ": not a regular file"), 1u) << name;
    // These playlists are not in `made_`, so their work is cancelled here rather than in TearDown.
    for (const auto& playlist : made) Orchestration()->CancelHostWork(playlist);
}

// ---- The autostart setting --------------------------------------------------

class AutostartSetting : public Autostart {
protected:
    void SetUp() override {
        Autostart::SetUp();
        // Each change the settings object reports is applied with the fixture's service and maker,
        // so setting changes drive playback synchronously in these tests.
        settings_.SetAutostartApplier([this](const AutostartChange& change) {
            apply_autostart_change(service_, change, Maker());
        });
    }
    // The entries of the settings file as {head, name}.
    std::vector<std::pair<int, std::wstring>> Stored() {
        // Reads the settings file into a fresh Settings, so only what was written to disk shows
        // up.
        Settings read;
        EXPECT_EQ(read.ReadSettingsFile(Settings::GetSettingsPath()), Results::Completion);
        std::vector<std::pair<int, std::wstring>> out;
        // An entry with no head reads back as -9, so it cannot be mistaken for head -1 or a real
        // display.
        for (const auto& entry : read.Record().autostart_playlists) out.push_back({entry.head_index.value_or(-9), entry.name});
        return out;
    }
    // Each call the renderer of a display got, as "set <path>" or "finish <path>".
    std::vector<std::wstring> Calls(int index) {
        // Queued renderer commands run first, so the returned list includes everything the latest
        // setting change asked for.
        service_.RunTaggedCommands(nullptr);
        std::vector<std::wstring> out;
        if (auto renderer = RendererOf(index))
            for (const auto& call : renderer->Calls())
                out.push_back(utf8_to_wide(call.what) + L" " + std::static_pointer_cast<FakePlaylist>(call.source)->path);
        return out;
    }

    // Declared before `settings_`, so it is constructed before it and destroyed after it.
    PrivateConfigHome home_;
    Settings settings_;
};

TEST_F(AutostartSetting, TheFileKeepsOnlyTheLatestEntryAndEachDisplayPlaysItsOwn) {
    settings_.SetAutostartPlaylist(0, L"zero", L"/shows/zero.m3u");
    EXPECT_EQ(Stored(), (std::vector<std::pair<int, std::wstring>>{{0, L"zero"}}));
    // Saving head 1 replaces head 0's entry in the file, but display 0 keeps playing what it was
    // given.
    settings_.SetAutostartPlaylist(1, L"one", L"/shows/one.json");
    EXPECT_EQ(Stored(), (std::vector<std::pair<int, std::wstring>>{{1, L"one"}}));
    EXPECT_EQ(Calls(0), std::vector<std::wstring>{L"set /shows/zero.m3u"});
    EXPECT_EQ(Calls(1), std::vector<std::wstring>{L"set /shows/one.json"});
    ASSERT_EQ(made_.size(), 2u);
    EXPECT_EQ(made_[1]->reader, L"json");

    // An empty name and path clear the entry: the file empties, display 1 finishes its playlist
    // and its window is hidden.
    settings_.SetAutostartPlaylist(1, L"", L"");
    EXPECT_TRUE(Stored().empty());
    EXPECT_EQ(Calls(1), (std::vector<std::wstring>{L"set /shows/one.json", L"finish /shows/one.json"}));
    EXPECT_EQ(windows_[1]->Shows(), (std::vector<bool>{true, false}));
    EXPECT_EQ(Orchestration()->GetPlaylist(L"one"), nullptr);
    // The playlist of head 0, no longer in the file, still stays in the orchestration.
    EXPECT_EQ(Orchestration()->GetPlaylist(L"zero"), made_[0]) << "only the stored head's playlist stops";
}

TEST_F(AutostartSetting, ATrayClearStopsAndRemovesItsPlaylistAndHidesTheFirstWindow) {
    // Head -1 resolves to display 0.
    settings_.SetAutostartPlaylist(-1, L"Autostart from Tray", L"/shows/tray.m3u");
    EXPECT_EQ(Calls(0), std::vector<std::wstring>{L"set /shows/tray.m3u"});
    EXPECT_EQ(Orchestration()->Name(), kAutostartOrchestration);
    EXPECT_EQ(Orchestration()->ReferenceCount(), 1);

    settings_.SetAutostartPlaylist(-1, L"", L"");
    EXPECT_EQ(Calls(0), (std::vector<std::wstring>{L"set /shows/tray.m3u", L"finish /shows/tray.m3u"}));
    EXPECT_EQ(Orchestration()->GetPlaylist(L"Autostart from Tray"), nullptr);
    EXPECT_EQ(windows_[0]->Shows(), (std::vector<bool>{true, false}));
    // Clearing makes no new playlist, and the orchestration stays with its one reference.
    EXPECT_EQ(made_.size(), 1u);
    EXPECT_EQ(Orchestration()->ReferenceCount(), 1);
}

TEST_F(AutostartSetting, ClearingTheAnyDisplayEntryWhenOnlyHeadZeroHasOneStartsNothing) {
    settings_.SetAutostartPlaylist(0, L"zero", L"/shows/zero.m3u");
    EXPECT_EQ(Calls(0), std::vector<std::wstring>{L"set /shows/zero.m3u"});
    // The stored entry is head 0's, not -1's, yet clearing -1 still empties the file.
    settings_.SetAutostartPlaylist(-1, L"", L"");
    EXPECT_TRUE(Stored().empty());
    // Display 0 gets no further call, and its window is neither hidden nor shown again.
    EXPECT_EQ(Calls(0), std::vector<std::wstring>{L"set /shows/zero.m3u"});
    EXPECT_EQ(windows_[0]->Shows(), std::vector<bool>{true});
    EXPECT_EQ(made_.size(), 1u);
}

// No render thread runs: the old playlist is finished on the caller before
// the call returns, and the file is loaded afresh.
TEST_F(AutostartSetting, TheSameNameTwiceFinishesTheFirstBeforeItReturns) {
    settings_.SetAutostartPlaylist(0, L"show", L"/shows/first.m3u");
    EXPECT_EQ(Calls(0), std::vector<std::wstring>{L"set /shows/first.m3u"});
    // The same name with a new path makes a new playlist, loaded from the new file, and it
    // replaces the old one in the orchestration.
    settings_.SetAutostartPlaylist(0, L"show", L"/shows/second.m3u");
    ASSERT_EQ(made_.size(), 2u);
    EXPECT_EQ(Orchestration()->GetPlaylist(L"show"), made_[1]);
    // The finish of the first playlist comes before the set of the second.
    EXPECT_EQ(Calls(0), (std::vector<std::wstring>{L"set /shows/first.m3u", L"finish /shows/first.m3u",
                                                    L"set /shows/second.m3u"}));
}

TEST_F(AutostartSetting, WithoutAWindowOnlyTheSettingChanges) {
    // Display 0 gets no window, so applying the change has nothing to play on.
    no_window_ = {0};
    settings_.SetAutostartPlaylist(0, L"zero", L"/shows/zero.m3u");
    EXPECT_EQ(Stored(), (std::vector<std::pair<int, std::wstring>>{{0, L"zero"}}));
    EXPECT_TRUE(made_.empty());
    EXPECT_EQ(Orchestration()->GetPlaylist(L"zero"), nullptr);
}

// The windows' renderers share dependencies whose render thread pumps this
// test's service; the thread is stopped and gone before the test ends.
class AutostartOnTheRenderThread : public AutostartSetting {
protected:
    void SetUp() override {
        // A weak_ptr, so the dependencies do not keep the service alive; once the service is gone
        // the provider returns null.
        deps_->service_provider = [weak = std::weak_ptr<BaseService>(shared_service_)]() -> std::shared_ptr<IService> {
            return weak.lock();
        };
        // Every renderer built during the test gets this same dependencies object, and with it the
        // same render thread.
        set_inter_renderer_dependencies_factory([deps = deps_] { return deps; });
        // The dependencies factory has to be in place before the base SetUp registers the renderer
        // and window factories that use it.
        AutostartSetting::SetUp();
    }
    void TearDown() override {
        // Taken before stopping, so the last render thread can be awaited after the dependencies
        // let go of it.
        const auto last = deps_->LastRun();
        // The render thread stops before the base teardown releases windows and globals; the
        // dependencies then forget their renderers before their factory is cleared.
        deps_->StopRenderThread(test::kHang);
        AutostartSetting::TearDown();
        test::forget_renderers(*deps_);
        set_inter_renderer_dependencies_factory({});
        if (last) {
            EXPECT_TRUE(test::eventually([&] { return test::render_thread_gone(*last); }));
        }
    }
    // Starts display 0's renderer, whose thread then pumps the commands.
    std::shared_ptr<RecordingRenderer> Started() {
        auto renderer = RendererOf(0);
        // Once started, this renderer's thread pumps the service's tagged commands, so later calls
        // no longer need RunTaggedCommands.
        EXPECT_EQ(renderer->Start(test::record(true)), Results::Completion);
        return renderer;
    }

    std::shared_ptr<InterRendererDependencies> deps_ = make_inter_renderer_dependencies();
};

TEST_F(AutostartOnTheRenderThread, TheSameNameTwiceReturnsOnlyAfterTheRenderThreadFinishedTheFirst) {
    settings_.SetAutostartPlaylist(0, L"show", L"/shows/first.m3u");
    auto renderer = Started();
    // Waits for the render thread to run the first "set" before the name is reused.
    ASSERT_TRUE(test::eventually([&] { return renderer->Calls().size() == 1; }));
    // This call only returns after the render thread has finished the first playlist, so calls[1]
    // can be read at once without waiting.
    settings_.SetAutostartPlaylist(0, L"show", L"/shows/second.m3u");
    const auto calls = renderer->Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[1].what, "finish");
    EXPECT_EQ(calls[1].source, made_[0]);
    // The finish ran on the render thread, not on the test thread that changed the setting.
    EXPECT_NE(calls[1].thread, os::current_thread_id());
    // The set of the second playlist may still come later, so it is awaited.
    EXPECT_TRUE(test::eventually([&] { return renderer->Calls().size() == 3; }));
    EXPECT_EQ(renderer->Calls().back().source, made_[1]);
}

TEST_F(AutostartOnTheRenderThread, OnTheRenderThreadOnlyTheSettingChanges) {
    settings_.SetAutostartPlaylist(0, L"show", L"/shows/first.m3u");
    auto renderer = Started();
    ASSERT_TRUE(test::eventually([&] { return renderer->Calls().size() == 1; }));
    const test_support::ProcessLogMark mark;
    // The setting change runs on the render thread itself; kHang bounds the wait for it.
    EXPECT_EQ(renderer->RunOnRenderThread([&](Renderer&) { settings_.SetAutostartPlaylist(1, L"one", L"/shows/one.m3u"); },
                                          test::kHang),
              Results::Completion);
    EXPECT_EQ(Stored(), (std::vector<std::pair<int, std::wstring>>{{1, L"one"}}));
    // Only the file changes: no playlist, no window for display 1 and no new renderer call.
    EXPECT_EQ(made_.size(), 1u);
    EXPECT_EQ(windows_.count(1), 0u);
    EXPECT_EQ(renderer->Calls().size(), 1u);
    EXPECT_NE(mark.Since().find("render thread: only the setting changed"), std::string::npos);
}

}  // namespace
}  // namespace vantle
