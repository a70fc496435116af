// The process-wide objects: getters, orchestration registry, the display
// poll pass, the transport pump and the global teardown, driven with fakes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cwctype>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/Os.h"
#include "service_engine/core/EventDispatcher.h"
#include "service_engine/core/IExtraProcessCommunication.h"
#include "service_engine/core/IFileCache.h"
#include "service_engine/core/ISystemInformation.h"
#include "service_engine/core/IWindow.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/Orchestration.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/QorvanMode.h"
#include "service_engine/core/SentryWrapper.h"
#include "service_engine/core/Service.h"
#include "service_engine/core/Settings.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/core/TavrixException.h"
#include "service_engine/core/Tray.h"
#include "service_engine/core/UsageTracker.h"
#include "service_engine/core/VerbAtlas.h"
#include "tests/support/FakeSystemInformation.h"
#include "tests/support/FakeWindow.h"

using namespace vantle;
using namespace std::chrono_literals;
using test::FakeSystemInformation;
using test::Recorder;

namespace {

// Adds to the shared fake a "name.release" entry in the recorder whenever ReleaseRenderer runs, so
// the teardown order of windows can be checked.
class FakeWindow : public test::FakeWindow {
public:
    FakeWindow(bool shown, std::string name = {}, Recorder* recorder = nullptr)
        : test::FakeWindow(shown), name_(std::move(name)), recorder_(recorder) {}
    Results ReleaseRenderer() override {
        if (recorder_) recorder_->Add(name_ + ".release");
        return test::FakeWindow::ReleaseRenderer();
    }

private:
    std::string name_;
    Recorder* recorder_;
};

// Update counts its calls and runs an optional hook, and Shutdown records "name.shutdown" and runs
// another. Tests use these hooks to block inside the pump thread or inside the teardown.
class FakeTransport : public IExtraProcessCommunication {
public:
    FakeTransport(std::string name = {}, Recorder* recorder = nullptr) : name_(std::move(name)), recorder_(recorder) {}
    int StartServer(const std::string&, std::shared_ptr<IEPCServer>&) override { return 0; }
    Results Update() override {
        updates.fetch_add(1);
        if (on_update) on_update();
        return Results::NotImplemented;
    }
    Results Shutdown() override {
        if (recorder_) recorder_->Add(name_ + ".shutdown");
        if (on_shutdown) on_shutdown();
        return Results::Completion;
    }
    std::atomic<int> updates{0};
    std::function<void()> on_update;
    std::function<void()> on_shutdown;

private:
    std::string name_;
    Recorder* recorder_;
};

// Records both its stop and its destruction, which give the tray's two entries in the teardown
// order.
class FakeTray final : public ITray {
public:
    explicit FakeTray(Recorder* recorder = nullptr) : recorder_(recorder) {}
    ~FakeTray() {
        if (recorder_) recorder_->Add("tray.destroyed");
    }
    int Run() override { return 0; }
    Results Stop() override {
        if (recorder_) recorder_->Add("tray.stop");
        return Results::InTeardown;
    }

private:
    Recorder* recorder_;
};

// Initialize always fails; the getter test checks that the getter still keeps the object.
class FakeFileCache : public IFileCache {
public:
    std::wstring GetCacheFolder() override { return L"/tmp/"; }
    Results Initialize() override { return Results::Failure; }
    Results CacheFile(std::wstring, std::wstring&) override { return Results::Failure; }
};

// Records each serial it is asked about, so the wrapper test can see that calls reach the plugin.
// It also records shutdown and destruction for the teardown order.
class FakePlugin : public IQorvanMode {
public:
    explicit FakePlugin(Recorder* recorder = nullptr) : recorder_(recorder) {}
    ~FakePlugin() override {
        if (recorder_) recorder_->Add("plugin.destroyed");
    }
    int Operation0(tray_menu_item*, const std::string&, ITray*) override { return 0; }
    int GetOverrideCalibration(const std::string& serial, std::shared_ptr<ICalibration>*) override {
        asked.push_back(serial);
        return 0;
    }
    void Shutdown() override {
        if (recorder_) recorder_->Add("plugin.shutdown");
    }
    std::vector<std::string> asked;

private:
    Recorder* recorder_;
};

// The renderer dependencies belong to a later folder; the getters only hold
// them, so an opaque pointer with a deleter will do.
template <class T>
std::shared_ptr<T> opaque(std::function<void()> on_drop = {}) {
    // Every returned pointer holds the address of this one static int, and the deleter frees
    // nothing. It only runs on_drop when the last owner goes, and the address is never null, which
    // the getter test checks.
    static int token;
    return std::shared_ptr<T>(reinterpret_cast<T*>(&token), [on_drop](T*) {
        if (on_drop) on_drop();
    });
}

// Polls pred about once a millisecond until it holds or limit passes, and returns false on
// timeout; with the default 5000ms that is roughly 5000 polls.
template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = 5000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Each test starts and ends with no process-wide objects of its own left.
class ProcessObjectsTest : public testing::Test {
protected:
    // Runs after every fixture test. The teardown must complete; every factory is cleared, with
    // transport kinds 0 to 2; the plugin is made available again; and both window maps are emptied
    // under their lock. This keeps a test's fakes and captured locals from outliving it.
    void TearDown() override {
        EXPECT_EQ(teardown_globals(), Results::Completion);
        set_system_information_factory({});
        for (int kind = 0; kind < 3; ++kind) set_extra_process_communication_factory(kind, {});
        set_file_cache_factory({});
        set_inter_renderer_dependencies_factory({});
        set_tray_factory({});
        set_usage_tracker_factory({});
        set_orchestration_factory({});
        set_window_factory({});
        set_qorvan_mode_unavailable(false);
        std::lock_guard lock(head_window_lock());
        head_window_map().clear();
        vanished_display_map().clear();
    }
};

// Each install lambda takes made by reference and sets a factory that counts its calls. Cases with
// no install only check that all threads get one and the same object.
TEST_F(ProcessObjectsTest, EachGetterCreatesItsObjectOnceUnderConcurrentFirstCalls) {
    struct Case {
        const char* name;
        std::function<void(std::atomic<int>& made)> install;  // empty: no factory to count
        std::function<const void*()> get;
    };
    auto slow = [] { std::this_thread::sleep_for(2ms); };  // widens the race
    // Static, so each run of this test in one process asks for an orchestration name no earlier
    // run registered. Without it, an existing entry would be found and made would stay 0.
    static int runs = 0;
    std::vector<Case> cases = {
        {"system information",
         [&](std::atomic<int>& made) {
             set_system_information_factory([&made, slow] {
                 ++made;
                 slow();
                 return std::make_shared<FakeSystemInformation>();
             });
         },
         [] { return static_cast<const void*>(get_system_information().get()); }},
        {"transport 1",
         [&](std::atomic<int>& made) {
             set_extra_process_communication_factory(1, [&made, slow] {
                 ++made;
                 slow();
                 return std::make_shared<FakeTransport>();
             });
         },
         [] { return static_cast<const void*>(get_extra_process_communication(1).get()); }},
        {"file cache (its failed Initialize keeps it)",
         [&](std::atomic<int>& made) {
             set_file_cache_factory([&made, slow] {
                 ++made;
                 slow();
                 return std::make_shared<FakeFileCache>();
             });
         },
         [] { return static_cast<const void*>(get_file_cache().get()); }},
        {"renderer dependencies",
         [&](std::atomic<int>& made) {
             set_inter_renderer_dependencies_factory([&made, slow] {
                 ++made;
                 slow();
                 return opaque<InterRendererDependencies>();
             });
         },
         [] { return static_cast<const void*>(get_inter_renderer_dependencies().get()); }},
        {"tray",
         [&](std::atomic<int>& made) {
             set_tray_factory([&made, slow] {
                 ++made;
                 slow();
                 return std::make_shared<FakeTray>();
             });
         },
         [] { return static_cast<const void*>(get_tray().get()); }},
        {"usage tracker",
         [&](std::atomic<int>& made) {
             set_usage_tracker_factory([&made, slow] {
                 ++made;
                 slow();
                 return std::make_shared<UsageTracker>();
             });
         },
         [] { return static_cast<const void*>(get_usage_tracker().get()); }},
        {"orchestration by name",
         [&](std::atomic<int>& made) {
             set_orchestration_factory([&made, slow] {
                 ++made;
                 slow();
                 return std::make_shared<Orchestration>();
             });
         },
         [name = L"concurrent " + std::to_wstring(++runs)] {
             return static_cast<const void*>(get_orchestration(name, 0).get());
         }},
        {"verb registry (its initializer runs once)",
         [&](std::atomic<int>& made) {
             // The initializer calls get_verb_atlas itself. The case passes only if that nested
             // call returns without deadlock and without running the initializer a second time, so
             // made ends at 1.
             set_verb_atlas_initializer([&made] {
                 ++made;
                 get_verb_atlas();  // re-enters under the same lock
             });
         },
         [] { return static_cast<const void*>(get_verb_atlas().get()); }},
        {"settings", {}, [] { return static_cast<const void*>(get_settings().get()); }},
        {"event dispatcher", {}, [] { return static_cast<const void*>(get_event_dispatcher().get()); }},
        {"logger", {}, [] { return static_cast<const void*>(get_logger().get()); }},
    };
    // In each case eight threads block on one shared future and are released together by
    // go.set_value, so their first calls race. The returned pointers must form one non-null
    // address, the factory must have run once, and a later call must return the same object.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> made{0};
        if (c.install) c.install(made);
        constexpr int kThreads = 8;
        std::promise<void> go;
        std::shared_future<void> start = go.get_future().share();
        std::vector<std::future<const void*>> results;
        for (int i = 0; i < kThreads; ++i)
            results.push_back(std::async(std::launch::async, [&, start] {
                start.wait();
                return c.get();
            }));
        go.set_value();
        std::set<const void*> seen;
        for (auto& r : results) seen.insert(r.get());
        EXPECT_EQ(seen.size(), 1u);
        EXPECT_NE(*seen.begin(), nullptr);
        if (c.install) {
            EXPECT_EQ(made.load(), 1);
        }
        EXPECT_EQ(c.get(), *seen.begin());
    }
    // Cleared here because the fixture's TearDown does not reset the verb atlas initializer.
    set_verb_atlas_initializer({});
}

// Without factories these getters return null. No display poll thread is running, since the poll
// only starts when system information is first made.
TEST_F(ProcessObjectsTest, GettersOfLaterSubsystemsAreEmptyWithoutAFactory) {
    EXPECT_EQ(get_system_information(), nullptr);
    EXPECT_FALSE(display_poll_running());
    EXPECT_EQ(get_tray(), nullptr);
    EXPECT_EQ(get_inter_renderer_dependencies(), nullptr);
    EXPECT_EQ(get_extra_process_communication(0), nullptr);
}

TEST_F(ProcessObjectsTest, AnEmptyUsageTrackerIsTriedAgainOnTheNextCall) {
    // The tracker lives as long as the library; only a fresh process shows this.
    if (get_usage_tracker()) GTEST_SKIP() << "a tracker was made earlier in this process";
    // The first factory call gives null and the second gives a tracker. The getter must not keep
    // the null, so calls reaches 2, and it must keep the tracker, so the third get leaves calls at
    // 2.
    int calls = 0;
    set_usage_tracker_factory([&]() -> std::shared_ptr<UsageTracker> {
        return ++calls == 1 ? nullptr : std::make_shared<UsageTracker>();
    });
    EXPECT_EQ(get_usage_tracker(), nullptr);
    EXPECT_NE(get_usage_tracker(), nullptr);
    EXPECT_NE(get_usage_tracker(), nullptr);
    EXPECT_EQ(calls, 2);
}

// Kinds 0, 1 and 2 each get their own transport, while -1 and 3 return null and start no pump. The
// pump counter is process-wide, so it is compared with its value before: the first valid request
// raises it by one, and later kinds join that pump.
TEST_F(ProcessObjectsTest, TransportKindOutsideTheThreeIsEmptyAndStartsNoPump) {
    std::shared_ptr<FakeTransport> transports[3];
    for (int kind = 0; kind < 3; ++kind) {
        transports[kind] = std::make_shared<FakeTransport>();
        set_extra_process_communication_factory(kind, [t = transports[kind]] { return t; });
    }
    unsigned before = transport_pump_starts();
    EXPECT_EQ(get_extra_process_communication(3), nullptr);
    EXPECT_EQ(get_extra_process_communication(-1), nullptr);
    EXPECT_EQ(transport_pump_starts(), before);

    EXPECT_EQ(get_extra_process_communication(0), transports[0]);
    EXPECT_EQ(transport_pump_starts(), before + 1);
    EXPECT_EQ(get_extra_process_communication(1), transports[1]);
    EXPECT_EQ(get_extra_process_communication(0), transports[0]);
    EXPECT_EQ(get_extra_process_communication(2), transports[2]);
    EXPECT_EQ(transport_pump_starts(), before + 1);
    // The pump updates every transport it holds.
    EXPECT_TRUE(wait_until([&] { return transports[0]->updates > 0 && transports[2]->updates > 0; }));
}

TEST_F(ProcessObjectsTest, TheTeardownIsNotHeldUpByATransportUpdate) {
    // A legacy verb inside Update may wait for the thread that tears down.
    auto transport = std::make_shared<FakeTransport>();
    std::mutex m;
    std::condition_variable cv;
    bool shut_down = false;
    std::promise<void> entered;
    std::promise<bool> update_done;
    std::atomic<bool> first{true};
    // Only the first Update blocks. It signals entered, then waits up to five seconds for Shutdown
    // to set shut_down. If the teardown waited for Update to return before calling Shutdown, the
    // wait would time out and in_time would be false.
    transport->on_update = [&] {
        if (!first.exchange(false)) return;
        entered.set_value();
        bool in_time = false;
        {
            std::unique_lock lock(m);
            in_time = cv.wait_for(lock, 5s, [&] { return shut_down; });
        }
        // Last touch of the test's locals: the test may end once it is set.
        update_done.set_value(in_time);
    };
    transport->on_shutdown = [&] {
        std::lock_guard lock(m);
        shut_down = true;
        cv.notify_all();
    };
    set_extra_process_communication_factory(0, [transport] { return transport; });
    // Makes transport 0 and starts the pump, whose thread calls Update.
    get_extra_process_communication(0);
    // The teardown starts only once the pump thread is blocked inside Update.
    entered.get_future().wait();
    EXPECT_EQ(teardown_globals(), Results::Completion);
    EXPECT_TRUE(update_done.get_future().get()) << "Update waited out its limit: the teardown was blocked";
}

// Mode 0 looks up by name and creates on a miss, and mode 1 looks up by GUID and only finds; the
// test expects other modes, such as 2 and -1, to find nothing.
TEST_F(ProcessObjectsTest, RegistryFindsByExactNameAndExactGuid) {
    auto a = get_orchestration(L"Alpha", 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(get_orchestration(L"Alpha", 0), a);
    auto lower = get_orchestration(L"alpha", 0);
    EXPECT_NE(lower, a);  // names are case-sensitive
    auto b = get_orchestration(L"Beta", 0);

    // The GUID contains hex letters, so lowering it changes it; mode 1 with the lowered key must
    // then miss, showing GUID lookup is exact.
    std::wstring guid = a->GUID();
    std::wstring guid_lower = guid;
    for (auto& c : guid_lower) c = static_cast<wchar_t>(std::towlower(c));
    ASSERT_NE(guid, guid_lower);  // stored in upper case
    struct Find {
        std::wstring key;
        int mode;
        std::shared_ptr<Orchestration> expected;
    };
    for (const auto& f : std::vector<Find>{{guid, 1, a},
                                           {guid_lower, 1, nullptr},
                                           {guid.substr(1), 1, nullptr},
                                           {L"Alpha", 1, nullptr},
                                           {guid, 0, nullptr},  // mode 0 creates "guid" instead
                                           {L"Alpha", 2, nullptr},
                                           {L"Alpha", -1, nullptr}}) {
        SCOPED_TRACE(wide_to_utf8(f.key) + " mode " + std::to_string(f.mode));
        auto found = get_orchestration(f.key, f.mode);
        if (f.expected) EXPECT_EQ(found, f.expected);
        else if (f.mode == 0) EXPECT_NE(found, a);
        else EXPECT_EQ(found, nullptr);
    }
    // Mode 0 with the GUID text made a new orchestration named by that text, and it is removed
    // here by name.
    EXPECT_EQ(remove_orchestration(guid, 0), Results::Completion);  // the one mode 0 made

    // The list is ordered by name in code-unit order, so upper-case names come first, because 'A'
    // (0x41) < 'B' (0x42) < 'a' (0x61).
    auto listed = list_orchestrations();
    auto pos = [&](const std::shared_ptr<Orchestration>& o) { return std::find(listed.begin(), listed.end(), o); };
    ASSERT_NE(pos(a), listed.end());
    EXPECT_LT(pos(a), pos(b));      // "Alpha" < "Beta"
    EXPECT_LT(pos(b), pos(lower));  // "Beta" < "alpha" by code units

    // Unknown names and GUIDs leave the registry as it was.
    for (auto [key, mode] : std::vector<std::pair<std::wstring, int>>{
             {L"Gamma", 0}, {L"ALPHA", 0}, {guid_lower, 1}, {L"Alpha", 1}, {L"Alpha", 2}}) {
        SCOPED_TRACE(wide_to_utf8(key));
        EXPECT_EQ(remove_orchestration(key, mode), Results::UnknownOrchestration);
    }
    // Comparing the whole list shows the failed removals changed nothing.
    EXPECT_EQ(list_orchestrations(), listed);

    // Removing by GUID also frees the name, so mode 0 with "Alpha" then makes a different object.
    EXPECT_EQ(remove_orchestration(guid, 1), Results::Completion);
    EXPECT_EQ(get_orchestration(guid, 1), nullptr);
    EXPECT_NE(get_orchestration(L"Alpha", 0), a);  // a new one under the old name
    for (auto name : {L"Alpha", L"alpha", L"Beta"}) EXPECT_EQ(remove_orchestration(name, 0), Results::Completion);

    // An orchestration registered under the empty name cannot be removed.
    auto unnamed = get_orchestration(L"", 0);
    // Both the name path and the GUID path report UnknownOrchestration for this entry.
    EXPECT_EQ(remove_orchestration(L"", 0), Results::UnknownOrchestration);
    EXPECT_EQ(remove_orchestration(unnamed->GUID(), 1), Results::UnknownOrchestration);
}

// SetName succeeds only the first time and returns Aborted afterwards. The reference count starts
// at 0, and each add or release returns the new count.
TEST(Orchestration, IsNamedOnceAndCountsReferences) {
    Orchestration o;
    EXPECT_EQ(o.SetName(L"first"), Results::Completion);
    EXPECT_EQ(o.SetName(L"second"), Results::Aborted);
    EXPECT_EQ(o.Name(), L"first");
    EXPECT_EQ(o.ReferenceCount(), 0);
    EXPECT_EQ(o.AddReference(), 1);
    EXPECT_EQ(o.AddReference(), 2);
    EXPECT_EQ(o.ReferenceCount(), 2);
    EXPECT_EQ(o.ReleaseReference(), 1);
    EXPECT_EQ(o.ReleaseReference(), 0);
    EXPECT_EQ(o.ReleaseReference(), -1);  // nothing clamps it
}

// Installs one of each object the teardown handles, all reporting to rec, and checks the fixed
// order: plugin, transports by kind, head windows by index then parked ones, renderer dependencies
// (stop hook, then drop), tray, system information.
TEST_F(ProcessObjectsTest, TeardownStopsEverythingInItsOrder) {
    Recorder rec;
    set_qorvan_mode_unavailable(false);
    // The test keeps no reference to this plugin, so the teardown's shutdown and release produce
    // both plugin entries.
    adopt_qorvan_mode(std::make_shared<FakePlugin>(&rec), nullptr);
    // Kind 2 is made before kind 0, yet the expected order puts transport0 first, so the teardown
    // goes by kind and not by creation order.
    for (int kind : {2, 0})
        set_extra_process_communication_factory(
            kind, [&rec, kind] { return std::make_shared<FakeTransport>("transport" + std::to_string(kind), &rec); });
    // The second argument is a stop hook the teardown calls before it releases the object; the
    // deleter then records the drop.
    set_inter_renderer_dependencies_factory(
        [&rec] { return opaque<InterRendererDependencies>([&rec] { rec.Add("renderer-dependencies.dropped"); }); },
        [&rec](InterRendererDependencies&) { rec.Add("renderer-dependencies.stop"); });
    set_tray_factory([&rec] { return std::make_shared<FakeTray>(&rec); });
    int infos = 0;
    set_system_information_factory([&rec, &infos] {
        // Only the first one reports; the recorder dies before the second.
        return std::make_shared<FakeSystemInformation>(++infos == 1 ? &rec : nullptr);
    });
    ASSERT_NE(get_extra_process_communication(2), nullptr);
    ASSERT_NE(get_extra_process_communication(0), nullptr);
    ASSERT_NE(get_inter_renderer_dependencies(), nullptr);
    ASSERT_NE(get_tray(), nullptr);
    ASSERT_NE(get_system_information(), nullptr);
    EXPECT_TRUE(display_poll_running());
    auto w0 = std::make_shared<FakeWindow>(true, "window0", &rec);
    auto w1 = std::make_shared<FakeWindow>(true, "window1", &rec);
    auto w7 = std::make_shared<FakeWindow>(false, "window7", &rec);
    {
        // Window 1 is inserted before window 0, yet window0 releases first, and the window of
        // vanished display 7 follows the live ones even though it is hidden.
        std::lock_guard lock(head_window_lock());
        head_window_map()[1] = w1;
        head_window_map()[0] = w0;
        vanished_display_map()[7] = VanishedDisplay{true, w7};
    }

    EXPECT_EQ(teardown_globals(), Results::Completion);
    const std::vector<std::string> order = {
        "plugin.shutdown", "plugin.destroyed",
        "transport0.shutdown", "transport2.shutdown",
        "window0.release", "window1.release", "window7.release",  // parked windows go too
        "renderer-dependencies.stop", "renderer-dependencies.dropped",
        "tray.stop", "tray.destroyed",
        "system-information.destroyed",
    };
    EXPECT_EQ(rec.Calls(), order);
    // The in-progress flag is clear once the call returns, and the poll thread that
    // get_system_information started has stopped.
    EXPECT_FALSE(teardown_in_progress());
    EXPECT_FALSE(display_poll_running());
    EXPECT_EQ(get_qorvan_mode(), nullptr);
    {
        std::lock_guard lock(head_window_lock());
        EXPECT_TRUE(head_window_map().empty());
        EXPECT_TRUE(vanished_display_map().empty());
    }
    // Getters make fresh objects for what the teardown released.
    EXPECT_NE(get_system_information(), nullptr);
    // infos reaches 2 because the teardown dropped the first system information and the getter
    // made a second.
    EXPECT_EQ(infos, 2);
}

// Six threads race teardown_globals while the first to enter is held inside the transport's
// Shutdown. The others must return Aborted at once rather than wait, and a seventh call from the
// test aborts too.
TEST_F(ProcessObjectsTest, ConcurrentTeardownsRunOnceAndTheOthersAbort) {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto transport = std::make_shared<FakeTransport>();
    transport->on_shutdown = [&] {
        entered.set_value();
        released.wait();
    };
    set_extra_process_communication_factory(0, [transport] { return transport; });
    ASSERT_NE(get_extra_process_communication(0), nullptr);

    constexpr int kThreads = 6;
    std::atomic<int> completed{0}, aborted{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            Results r = teardown_globals();
            (r == Results::Completion ? completed : aborted).fetch_add(1);
        });
    entered.get_future().wait();  // one teardown holds in the transport shutdown
    EXPECT_TRUE(teardown_in_progress());
    // Polling covers threads that have not yet reached teardown_globals.
    EXPECT_TRUE(wait_until([&] { return aborted.load() == kThreads - 1; }));
    EXPECT_EQ(teardown_globals(), Results::Aborted);
    // Lets the held teardown finish; the joins then wait for all six threads.
    release.set_value();
    for (auto& t : threads) t.join();
    EXPECT_EQ(completed.load(), 1);
    EXPECT_EQ(aborted.load(), kThreads - 1);
    EXPECT_FALSE(teardown_in_progress());
    EXPECT_EQ(teardown_globals(), Results::Completion);  // runs again once the first ended
}

// Two rounds show that each teardown stops the poll thread its round's getter started, and that a
// getter after a teardown starts a new one.
TEST_F(ProcessObjectsTest, EveryTeardownWaitsForThePollThreadOfItsTime) {
    set_system_information_factory([] { return std::make_shared<FakeSystemInformation>(); });
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NE(get_system_information(), nullptr);
        EXPECT_TRUE(display_poll_running());
        EXPECT_EQ(teardown_globals(), Results::Completion);
        EXPECT_FALSE(display_poll_running());
    }
}

// Drives display_poll_pass directly on a fake with three displays, so no poll thread is involved.
TEST_F(ProcessObjectsTest, AVanishedDisplayHidesItsWindowAndAReturningOneRestoresIt) {
    FakeSystemInformation info(nullptr, 3);
    auto shown = std::make_shared<FakeWindow>(true);
    auto hidden = std::make_shared<FakeWindow>(false);
    auto stays = std::make_shared<FakeWindow>(true);
    {
        std::lock_guard lock(head_window_lock());
        head_window_map() = {{0, shown}, {1, hidden}, {2, stays}};
    }
    auto heads = [] {
        std::lock_guard lock(head_window_lock());
        std::set<int> out;
        for (auto& [i, w] : head_window_map()) out.insert(i);
        return out;
    };
    auto vanished = [] {
        std::lock_guard lock(head_window_lock());
        std::map<int, bool> out;
        for (auto& [i, r] : vanished_display_map()) out[i] = r.was_shown;
        return out;
    };

    // All three displays still count, so no window moves and none is shown or hidden.
    display_poll_pass(info);
    EXPECT_TRUE(shown->Shows().empty());
    EXPECT_EQ(heads(), (std::set<int>{0, 1, 2}));

    // Display 0 is no longer one of the maker's; display 1 is unplugged.
    info.SetHolographic(0, false);
    info.SetHolographic(1, false);
    // The windows of displays 0 and 1 move from the head map to the vanished map, which records
    // whether each was shown. Each gets one hide call, and display 2 is left alone.
    display_poll_pass(info);
    EXPECT_EQ(heads(), (std::set<int>{2}));
    EXPECT_EQ(vanished(), (std::map<int, bool>{{0, true}, {1, false}}));
    EXPECT_EQ(shown->Shows(), (std::vector<bool>{false}));
    EXPECT_EQ(hidden->Shows(), (std::vector<bool>{false}));
    EXPECT_TRUE(stays->Shows().empty());

    std::shared_ptr<IWindow> found;
    // The lookup also searches the vanished map, so display 0's parked window is still found.
    EXPECT_EQ(find_window_for_head(0, found), Results::Completion);
    EXPECT_EQ(found, shown);
    // -1 asks for any window, so display 2's live window is returned ahead of display 0's parked
    // one.
    EXPECT_EQ(find_window_for_head(-1, found), Results::Completion);
    EXPECT_EQ(found, stays);  // the head-window map comes first

    display_poll_pass(info);  // hidden again on every pass
    EXPECT_EQ(shown->Shows(), (std::vector<bool>{false, false}));
    EXPECT_EQ(vanished(), (std::map<int, bool>{{0, true}, {1, false}}));

    // Once both displays count again, their windows return to the head map and get their recorded
    // state back: the shown one is shown again, and the hidden one stays hidden.
    info.SetHolographic(0, true);
    info.SetHolographic(1, true);
    display_poll_pass(info);
    EXPECT_EQ(heads(), (std::set<int>{0, 1, 2}));
    EXPECT_TRUE(vanished().empty());
    EXPECT_TRUE(shown->Shown());
    EXPECT_FALSE(hidden->Shown());
    EXPECT_EQ(shown->Shows().back(), true);
    EXPECT_EQ(hidden->Shows().back(), false);
    // Four passes ran, and each polled the fake once.
    EXPECT_EQ(info.PollCount(), 4);
}

TEST_F(ProcessObjectsTest, AnIndexOutsideTheDisplaysCountsAsVanished) {
    FakeSystemInformation info(nullptr, 2);
    auto window = std::make_shared<FakeWindow>(true);
    {
        std::lock_guard lock(head_window_lock());
        head_window_map()[1] = window;
    }
    // A count of 1 puts index 1 outside the displays, so its window is parked as shown and then
    // hidden.
    info.SetCount(1);
    display_poll_pass(info);
    std::lock_guard lock(head_window_lock());
    EXPECT_TRUE(head_window_map().empty());
    ASSERT_EQ(vanished_display_map().count(1), 1u);
    EXPECT_TRUE(vanished_display_map()[1].was_shown);
    EXPECT_FALSE(window->Shown());
}

// -1 lets the factory choose: it rewrites the index to 4, and the window is stored under 4, so
// lookups by 4 or -1 return it with no further factory call. Index 9 gets null, which is not
// stored, so made ends at 2: the first window and the failed 9.
TEST_F(ProcessObjectsTest, WindowsForHeadsAreFoundOrMadeOnce) {
    std::shared_ptr<IWindow> found;
    EXPECT_EQ(find_window_for_head(-1, found), Results::Failure);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(get_window_for_head(0), nullptr);  // no factory yet

    int made = 0;
    set_window_factory([&](int& index, std::shared_ptr<WindowShareParams>) -> std::shared_ptr<IWindow> {
        ++made;
        if (index == -1) index = 4;  // the factory picks the first maker display
        if (index == 9) return nullptr;
        return std::make_shared<FakeWindow>(false);
    });
    auto first = get_window_for_head(-1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(get_window_for_head(4), first);
    EXPECT_EQ(get_window_for_head(-1), first);
    EXPECT_EQ(find_window_for_head(4, found), Results::Completion);
    EXPECT_EQ(found, first);
    EXPECT_EQ(get_window_for_head(9), nullptr);
    EXPECT_EQ(made, 2);
}

TEST_F(ProcessObjectsTest, OnceTheTeardownBeganNoWindowIsHandedOutNotEvenOneThatExists) {
    auto existing = std::make_shared<FakeWindow>(false);
    {
        std::lock_guard lock(head_window_lock());
        head_window_map()[0] = existing;
    }
    int made = 0;
    set_window_factory([&](int&, std::shared_ptr<WindowShareParams>) -> std::shared_ptr<IWindow> {
        ++made;
        return std::make_shared<FakeWindow>(false);
    });
    ASSERT_EQ(get_window_for_head(0), existing);
    // Transports stop before the windows go.
    std::shared_ptr<IWindow> found = existing, other = existing;
    auto transport = std::make_shared<FakeTransport>();
    // Runs inside the teardown, before windows are released. Head 0 still has a window, and head 1
    // would need the factory, yet both lookups return null and made stays 0.
    transport->on_shutdown = [&] {
        found = get_window_for_head(0);
        other = get_window_for_head(1);
    };
    set_extra_process_communication_factory(0, [transport] { return transport; });
    ASSERT_NE(get_extra_process_communication(0), nullptr);
    EXPECT_EQ(teardown_globals(), Results::Completion);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(made, 0);
}

// A host process ends after its teardown: late callers find it still begun
// and fail fast, while a later teardown may still run.
TEST_F(ProcessObjectsTest, AHostProcessKeepsItsTeardownBegunAfterItEnds) {
    int made = 0;
    set_window_factory([&](int&, std::shared_ptr<WindowShareParams>) -> std::shared_ptr<IWindow> {
        ++made;
        return std::make_shared<FakeWindow>(false);
    });
    // The mark keeps teardown_in_progress true after the teardown returns, so get_window_for_head
    // gives null without calling the factory, while a second teardown still completes. Clearing
    // the mark ends that state, and the factory then runs once.
    mark_host_process();
    EXPECT_EQ(teardown_globals(), Results::Completion);
    EXPECT_TRUE(teardown_in_progress());
    EXPECT_EQ(get_window_for_head(0), nullptr);
    EXPECT_EQ(teardown_globals(), Results::Completion);
    mark_host_process(false);
    EXPECT_FALSE(teardown_in_progress());
    EXPECT_NE(get_window_for_head(0), nullptr);
    EXPECT_EQ(made, 1);
}

// get_qorvan_mode returns a wrapper that holds qorvan_mode_lock while it lives and forwards calls
// to the adopted plugin. The holding thread may take the lock again, while another thread's
// try_lock fails until every wrapper is gone.
TEST_F(ProcessObjectsTest, ThePluginWrapperHoldsThePluginLock) {
    auto plugin = std::make_shared<FakePlugin>();
    EXPECT_EQ(get_qorvan_mode(), nullptr);  // none held
    adopt_qorvan_mode(plugin, nullptr);
    // try_lock has to run on another thread, since the holding thread would be let in again.
    auto other_thread_can_lock = [] {
        return std::async(std::launch::async, [] {
                   if (!qorvan_mode_lock().try_lock()) return false;
                   qorvan_mode_lock().unlock();
                   return true;
               })
            .get();
    };
    {
        auto wrapper = get_qorvan_mode();
        ASSERT_NE(wrapper, nullptr);
        std::shared_ptr<ICalibration> calibration;
        wrapper->GetOverrideCalibration("TVX-A000001", &calibration);
        EXPECT_EQ(plugin->asked, std::vector<std::string>{"TVX-A000001"});
        auto nested = get_qorvan_mode();  // one thread may hold several
        EXPECT_NE(nested, nullptr);
        EXPECT_FALSE(other_thread_can_lock());
    }
    EXPECT_TRUE(other_thread_can_lock());
    // While marked unavailable, the getter returns null even with a plugin adopted.
    set_qorvan_mode_unavailable(true);
    EXPECT_EQ(get_qorvan_mode(), nullptr);
    set_qorvan_mode_unavailable(false);
    // The teardown drops the adopted plugin, so the getter returns null afterwards.
    EXPECT_EQ(teardown_globals(), Results::Completion);
    EXPECT_EQ(get_qorvan_mode(), nullptr);
}

// Eight racing get_service calls must yield one service. current_service returns it without making
// one, and later calls with other arguments return it unchanged.
TEST_F(ProcessObjectsTest, TheServiceIsMadeOnceAndAFailingTaskTearsDown) {
    constexpr int kThreads = 8;
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    std::vector<std::future<std::shared_ptr<IService>>> results;
    for (int i = 0; i < kThreads; ++i)
        results.push_back(std::async(std::launch::async, [start] {
            start.wait();
            return get_service(0, nullptr, true);
        }));
    go.set_value();
    std::set<IService*> seen;
    for (auto& r : results) seen.insert(r.get().get());
    ASSERT_EQ(seen.size(), 1u);
    auto service = current_service();
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service.get(), *seen.begin());
    EXPECT_EQ(get_service(), service);  // later arguments change nothing

    Recorder rec;
    set_system_information_factory([&rec] { return std::make_shared<FakeSystemInformation>(&rec); });
    ASSERT_NE(get_system_information(), nullptr);
    // A task that throws TavrixFailure makes the service run the global teardown, which destroys
    // the system information, and it also sets the quit request.
    service->RunTask([] { throw TavrixFailure(); });  // in-process: runs here
    EXPECT_EQ(rec.Calls(), std::vector<std::string>{"system-information.destroyed"});
    EXPECT_TRUE(service->QuitRequested());
    // Cleared so the quit request does not carry into later tests in this process.
    service->ClearQuitRequest();
    set_system_information_factory({});
}

// With no reporter set, init, capture and close each return 2. With one set, close before init
// also returns 2.
TEST(SentryWrapper, RecordsItsOptionsAndSendsNothing) {
    set_crash_reporter(nullptr);
    EXPECT_EQ(init_crash_reporter(), 2);
    EXPECT_EQ(capture_crash_message("m", "l"), 2);
    EXPECT_EQ(close_crash_reporter(), 2);

    auto wrapper = std::make_shared<SentryWrapper>();
    set_crash_reporter(wrapper);
    EXPECT_EQ(close_crash_reporter(), 2);  // not started
    // Init returns 0 and records its options: a database folder under the app-data folder, an
    // empty DSN, no debug output and symbolized stack traces.
    EXPECT_EQ(init_crash_reporter(), 0);
    auto options = wrapper->Options();
    EXPECT_EQ(options.database_path, wide_to_utf8(Settings::GetAppDataFolder()) + "/.sentry_error_reporting");
    EXPECT_EQ(options.release, "TavrixVantle@2.4.7 - 0aed0ba0");
    EXPECT_TRUE(options.dsn.empty());
    EXPECT_FALSE(options.debug);
    EXPECT_TRUE(options.symbolize_stacktraces);
    // Capturing a message still returns 2 after a successful init, while close now returns 0.
    EXPECT_EQ(capture_crash_message("hello", "test"), 2);
    EXPECT_EQ(close_crash_reporter(), 0);
    set_crash_reporter(nullptr);
}

}  // namespace
