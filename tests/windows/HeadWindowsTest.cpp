// Where windows are made: one window per display, found again by every later
// caller, head -1 as the first holographic display, off-screen windows
// belonging to their caller alone, and a creation that never waits for ever.
#include "service_engine/windows/HeadWindows.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <vector>

#include "service_engine/core/EventDispatcher.h"
#include "service_engine/core/ProcessObjects.h"
#include "tests/snorvel/StubRenderer.h"
#include "tests/support/FakeSystemInformation.h"
#include "tests/support/FakeWindow.h"

using namespace vantle;
using test::FakeWindow;

namespace {

// Displays side by side, 800 × 600 each; no rectangle outside them.
class RectInformation : public test::FakeSystemInformation {
public:
    // count_ bounds GetDisplayRect below, and the base class gets the same count with a null first
    // argument.
    explicit RectInformation(int count) : FakeSystemInformation(nullptr, count), count_(count) {}
    Results GetDisplayRect(int index, int& x, int& y, int& width, int& height, bool) override {
        // An index outside 0..count-1 fails; the table's index-5 case expects no window to be
        // constructed for it.
        if (index < 0 || index >= count_) return Results::Failure;
        // Display i starts at x = i × 800, so index 2 is at 1600, as in the table's expected Made
        // entries.
        x = index * 800;
        y = 0;
        width = 800;
        height = 600;
        return Results::Completion;
    }

private:
    int count_;
};

// One record of the arguments the display window maker received; the defaulted == lets whole
// vectors be compared in EXPECT_EQ.
struct Made {
    int head, x, y, width, height;
    bool operator==(const Made&) const = default;
};

class HeadWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Renderer type 1 yields a StubRenderer that keeps the given dependencies and visibility
        // flag.
        register_renderer_type(1, [](auto dependencies, auto, bool visible) {
            return std::make_shared<test::StubRenderer>(std::move(dependencies), visible);
        });
        // Every call to the maker is recorded under mutex_, because the concurrency test calls it
        // from four threads; the FakeWindow it returns carries the requested head.
        set_display_window_maker([this](int head, int x, int y, int width, int height, auto, auto) {
            std::lock_guard lock(mutex_);
            made_.push_back({head, x, y, width, height});
            return std::make_shared<FakeWindow>(false, head);
        });
        register_head_windows();
    }
    // Undoes everything SetUp and the tests installed, then empties both window maps under the
    // same lock the production code's maps are read with.
    void TearDown() override {
        teardown_globals();
        set_system_information_factory({});
        set_window_factory({});
        set_display_window_maker({});
        register_renderer_type(1, nullptr);
        std::lock_guard lock(head_window_lock());
        head_window_map().clear();
        vanished_display_map().clear();
    }
    // `count` displays, the listed ones holographic.
    std::shared_ptr<RectInformation> Displays(int count, std::vector<int> holographic) {
        auto info = std::make_shared<RectInformation>(count);
        // Every display is set ordinary first, so only the listed indices end up holographic.
        for (int i = 0; i < count; ++i) info->SetHolographic(i, false);
        for (int i : holographic) info->SetHolographic(i, true);
        // The factory hands back this same object each time, so a later SetHolographic on the
        // returned pointer is seen by the code under test.
        set_system_information_factory([info] { return info; });
        return info;
    }
    // Returns a copy taken under the lock, so callers never read made_ while a maker call appends.
    std::vector<Made> MadeWindows() {
        std::lock_guard lock(mutex_);
        return made_;
    }
    static int Head(const std::shared_ptr<IWindow>& window) {
        // 99 survives only if GetHeadIndex leaves the value unwritten; the table uses 99 to mean
        // no window.
        int head = 99;
        window->GetHeadIndex(&head);
        return head;
    }
    // Create ran: the window holds its renderer.
    static bool Created(const std::shared_ptr<IWindow>& window) {
        std::shared_ptr<Renderer> renderer;
        // True only when the call completes and also hands back a non-null renderer.
        return window->GetRenderer(&renderer) == Results::Completion && renderer;
    }
    // Kept under their heads, present or parked: the display poll parks the
    // windows of displays that are not holographic at any moment.
    static std::vector<int> StoredHeads() {
        std::lock_guard lock(head_window_lock());
        std::set<int> heads;
        // A std::set merges the keys of both maps, so a head that is present and parked at once is
        // listed once, in ascending order.
        for (const auto& [index, window] : head_window_map()) heads.insert(index);
        for (const auto& [index, parked] : vanished_display_map()) heads.insert(index);
        return {heads.begin(), heads.end()};
    }

    std::mutex mutex_;
    std::vector<Made> made_;
};

}  // namespace

TEST_F(HeadWindowsTest, HeadsResolveAsTheDisplaysAllow) {
    struct Case {
        const char* name;
        int count;
        std::vector<int> holographic;
        std::vector<int> requests;  // in order
        std::vector<Made> made;     // windows constructed
        std::vector<int> stored;    // head-window map keys afterwards
        int last_head;              // head index of the last request's window; 99: none
    };
    // The last case: with no holographic display, -1 makes one window at head -1 with a zero
    // rectangle, and the second -1 request reuses it, so only one Made is recorded.
    const Case cases[] = {
        {"-1 is the first holographic display", 2, {1}, {-1, -1}, {{1, 800, 0, 800, 600}}, {1}, 1},
        {"-1 takes the lowest index already made", 3, {}, {2, 1, -1},
         {{2, 1600, 0, 800, 600}, {1, 800, 0, 800, 600}}, {1, 2}, 1},
        {"an ordinary display still gets its window", 2, {1}, {0}, {{0, 0, 0, 800, 600}}, {0}, 0},
        {"-1 passes over an ordinary display's window", 3, {2}, {0, -1, -1},
         {{0, 0, 0, 800, 600}, {2, 1600, 0, 800, 600}}, {0, 2}, 2},
        {"an index past the displays gets none", 3, {0, 1, 2}, {5}, {}, {}, 99},
        {"-1 with no holographic display", 2, {}, {-1, -1}, {{-1, 0, 0, 0, 0}}, {-1}, -1},
    };
    // Each case starts from an empty record and empty maps so earlier cases cannot satisfy its
    // requests.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(mutex_);
            made_.clear();
        }
        {
            std::lock_guard lock(head_window_lock());
            head_window_map().clear();
            vanished_display_map().clear();
        }
        Displays(c.count, c.holographic);
        std::shared_ptr<IWindow> last;
        for (int head : c.requests) last = get_window_for_head(head);
        EXPECT_EQ(MadeWindows(), c.made);
        EXPECT_EQ(StoredHeads(), c.stored);
        EXPECT_EQ(last ? Head(last) : 99, c.last_head);
        // Clears the globals so the factory installed by the next case's Displays call is the one
        // consulted.
        teardown_globals();  // the next case's system information
    }
}

TEST_F(HeadWindowsTest, APlaceholderGivesWayToADisplayThatBecameHolographic) {
    // No holographic display at first, so the first -1 request gets a placeholder at head -1.
    auto info = Displays(2, {});
    auto placeholder = get_window_for_head(-1);
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(Head(placeholder), -1);
    // Once display 1 turns holographic, -1 resolves to a new window at 1, and a further request
    // returns that same window rather than the placeholder.
    info->SetHolographic(1, true);
    auto display = get_window_for_head(-1);
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(Head(display), 1);
    EXPECT_EQ(get_window_for_head(-1), display);
    EXPECT_EQ(MadeWindows(), (std::vector<Made>{{-1, 0, 0, 0, 0}, {1, 800, 0, 800, 600}}));
}

TEST_F(HeadWindowsTest, AHeadWindowIsCreatedAndListensToEvents) {
    Displays(1, {0});
    auto window = get_window_for_head(0);
    ASSERT_NE(window, nullptr);
    // Created proves that Create ran, since only then does the window hold a renderer.
    EXPECT_TRUE(Created(window));
    // Already listening: the second subscription is refused.
    EXPECT_EQ(window->SubscribeToEvents(get_event_dispatcher()), Results::Aborted);
    EXPECT_EQ(get_window_for_head(0), window);
}

TEST_F(HeadWindowsTest, TwoConcurrentMissesMakeOneWindow) {
    Displays(1, {0});
    std::promise<void> go;
    // A shared future lets all four threads wait on one signal, so their requests start together
    // and race on the same missing head.
    std::shared_future<void> start = go.get_future().share();
    std::vector<std::future<std::shared_ptr<IWindow>>> asks;
    for (int i = 0; i < 4; ++i)
        asks.push_back(std::async(std::launch::async, [start] {
            start.wait();
            return get_window_for_head(0);
        }));
    go.set_value();
    std::vector<std::shared_ptr<IWindow>> got;
    for (auto& a : asks) got.push_back(a.get());
    ASSERT_NE(got[0], nullptr);
    for (const auto& w : got) EXPECT_EQ(w, got[0]);
    // Exactly one maker call shows the racing misses were merged into one construction.
    EXPECT_EQ(MadeWindows().size(), 1u);
}

TEST_F(HeadWindowsTest, OffScreenWindowsBelongToTheirCallerAlone) {
    Displays(1, {0});
    // The last two numbers reach the maker as x and y, as the expected 3, 4 entry shows.
    auto first = make_offscreen_window(640, 480, nullptr, 3, 4, nullptr);
    auto second = make_offscreen_window(640, 480, nullptr, 0, 0, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(Head(first), kOffScreenHead);
    EXPECT_TRUE(Created(first));
    EXPECT_EQ(MadeWindows(), (std::vector<Made>{{kOffScreenHead, 3, 4, 640, 480}, {kOffScreenHead, 0, 0, 640, 480}}));
    // Off-screen windows go into neither map, so no later get_window_for_head call can return
    // them.
    EXPECT_TRUE(StoredHeads().empty());
    // Not subscribed by its maker.
    EXPECT_EQ(first->SubscribeToEvents(get_event_dispatcher()), Results::Completion);
}

TEST_F(HeadWindowsTest, NoWindowIsMadeOnceTheTeardownHasBegun) {
    Displays(1, {0});
    std::atomic<int> asked{0};
    std::shared_ptr<IWindow> during = std::make_shared<FakeWindow>();
    std::shared_ptr<IWindow> offscreen = std::make_shared<FakeWindow>();
    // The teardown releases the windows' renderers; a request made from
    // there finds the teardown under way.
    auto probe = std::make_shared<FakeWindow>(false, 7);
    // Runs during the teardown; it counts how often it is called and makes one display request and
    // one off-screen request from inside the teardown.
    probe->on_release = [&] {
        ++asked;
        during = get_window_for_head(0);
        offscreen = make_offscreen_window(8, 8, nullptr, 0, 0, nullptr);
    };
    {
        std::lock_guard lock(head_window_lock());
        head_window_map()[7] = probe;
    }
    teardown_globals();
    // The probe is released exactly once, and both requests made from within the teardown return
    // null without reaching the maker.
    EXPECT_EQ(asked.load(), 1);
    EXPECT_EQ(during, nullptr);
    EXPECT_EQ(offscreen, nullptr);
    EXPECT_TRUE(MadeWindows().empty());
}
