/*
 * Exercises the shared render loop. Background-started renderers are queued and then drawn in
 * turn, either by the render thread or by a render_loop call that the test makes itself and ends
 * through a RenderThreadRun's stop flag. Host-drawn renderers are drawn only when their host
 * passes them to render_loop. The fixture's helpers start StubRenderers whose prepare, render and
 * present counters and on_prepare hooks let each test count cycles, stop a run or hold the thread.
 * The tests cover skipping, late joiners, idle waits, visibility, thread start and stop, where
 * shutdown runs, queued commands and clock pacing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

#include "service_engine/core/Service.h"
#include "service_engine/snorvel/RenderLoop.h"
#include "RenderThreadFixture.h"
#include "StubRenderer.h"

namespace vantle {
namespace {

using namespace std::chrono_literals;
using test::StubRenderer;
using test::eventually;
using test::kHang;

struct RenderLoopTest : test::RenderThreadFixture {
    // Builds a StubRenderer on the shared deps and starts it: background true puts it on the
    // shared thread's side, false leaves it to its host. The renderer is returned even if Start
    // fails; only the EXPECT records the failure.
    std::shared_ptr<StubRenderer> Started(bool background, bool visible = true, std::shared_ptr<Clock> clock = {}) {
        auto r = std::make_shared<StubRenderer>(deps, visible);
        EXPECT_EQ(r->Start(test::record(background, std::move(clock))), Results::Completion);
        return r;
    }
    // Drawn by the shared loop, which the test runs itself: no thread is made.
    std::shared_ptr<StubRenderer> LoopDrawn(bool visible = true, std::shared_ptr<Clock> clock = {}) {
        // With start_render_thread off, Start only queues the renderer, and nothing draws it until
        // the test runs render_loop itself.
        deps->start_render_thread = false;
        return Started(true, visible, std::move(clock));
    }
    // Started in the background, its render thread held in its first
    // PrepareFrame until `release` is set; null when it never got there.
    std::shared_ptr<StubRenderer> HeldInItsFirstFrame(std::promise<void>& release) {
        // Shared with the hook through a shared_ptr because the hook lives on in the renderer
        // after this function returns.
        auto blocked = std::make_shared<std::atomic<bool>>(false);
        auto r = std::make_shared<StubRenderer>(deps);
        r->on_prepare = [blocked, released = release.get_future().share()](StubRenderer&) {
            // exchange makes only the first PrepareFrame block, so after release the thread draws
            // on without stopping again.
            if (!blocked->exchange(true)) released.wait();
        };
        // Null if Start fails or the thread does not reach its first prepare within kHang, so
        // callers must ASSERT_NE before using the result.
        if (r->Start(test::record(true)) != Results::Completion ||
            !eventually([&] { return blocked->load(); }))
            return nullptr;
        return r;
    }
};

// Prepare result 0 draws and 4 skips; in both cases PrepareFrame runs once, and the gate count
// taken by LockRendering must come back unchanged (1) from render_loop, then drop to 0 on unlock.
TEST_F(RenderLoopTest, SkippedRendererIsNotDrawnAndItsGateCountIsRestored) {
    for (int prepare : {0, 4}) {
        auto r = Started(false);
        r->LockRendering();  // a host holds the shared side meanwhile
        r->prepare_result = prepare;
        // One host-drawn frame: the renderer is passed in both places and no run is given, so a
        // single cycle runs, as prepares == 1 shows.
        render_loop(*deps, r, r);
        EXPECT_EQ(r->prepares, 1);
        EXPECT_EQ(r->renders, prepare == 0 ? 1 : 0);
        EXPECT_EQ(r->presents, prepare == 0 ? 1 : 0);
        EXPECT_EQ(r->GateCount(), 1);
        r->UnlockRendering();
        EXPECT_EQ(r->GateCount(), 0);
        r->Shutdown();
    }
}

// Trace: at first's 2nd prepare, late is started; late's first prepare sees first->prepares == 3,
// so it joins only from the next cycle. The run stops after cycle 4, so late prepares in cycles 3
// and 4, which gives 2.
TEST_F(RenderLoopTest, RendererStartedDuringACycleIsDrawnFromTheNextCycle) {
    RenderThreadRun run;
    auto first = LoopDrawn();
    std::shared_ptr<StubRenderer> late;
    int first_cycle_of_late = 0;
    first->on_prepare = [&](StubRenderer& self) {
        if (self.prepares == 2) {
            late = std::make_shared<StubRenderer>(deps);
            late->on_prepare = [&](StubRenderer&) {
                if (!first_cycle_of_late) first_cycle_of_late = first->prepares;
            };
            // With no render thread, this Start only queues late; the loop takes it up between
            // cycles, not inside the cycle that is running.
            late->Start(test::record(true));
        }
        // The stop is seen after the cycle ends, since late still prepares in cycle 4.
        if (self.prepares == 4) run.stop = true;
    };
    render_loop(*deps, first, nullptr, &run);
    EXPECT_EQ(first_cycle_of_late, 3);
    EXPECT_EQ(late->prepares, 2);
    EXPECT_EQ(first->last_presents, 2);  // only while it was the last of the list
    EXPECT_EQ(late->last_presents, 2);
}

// The host-drawn renderer never enters renderers or incoming, so three loop cycles leave it
// unprepared until its host draws it.
TEST_F(RenderLoopTest, HostDrawnRendererStaysOutOfTheSharedList) {
    RenderThreadRun run;
    auto host_drawn = Started(false);
    auto looped = LoopDrawn();
    looped->on_prepare = [&](StubRenderer& self) {
        if (self.prepares == 3) run.stop = true;
    };
    render_loop(*deps, looped, nullptr, &run);
    EXPECT_EQ(looped->prepares, 3);
    EXPECT_EQ(host_drawn->prepares, 0);
    {
        // Read under list_mutex, the lock that guards the shared list.
        std::lock_guard list(deps->list_mutex);
        EXPECT_EQ(deps->renderers, std::list<std::shared_ptr<Renderer>>{looped});
        EXPECT_TRUE(deps->incoming.empty());
    }
    // Drawing it as its host does touches only it: looped stays at 3.
    render_loop(*deps, host_drawn, host_drawn);  // a frame drawn by its host
    EXPECT_EQ(host_drawn->prepares, 1);
    EXPECT_EQ(looped->prepares, 3);
}

// Both renderers return 4 from prepare, so nothing is drawn, and idle_wait is replaced to record
// each limit instead of sleeping; the run stops at hidden's 5th prepare.
TEST_F(RenderLoopTest, IdleCyclesArmThenWaitAtMost300ms) {
    RenderThreadRun run;
    std::vector<std::chrono::milliseconds> waits;
    // Records the limit and returns at once, so the test does not sleep.
    deps->timing.idle_wait = [&](std::shared_future<void>&, std::chrono::milliseconds limit) {
        waits.push_back(limit);
    };
    auto hidden = LoopDrawn();
    auto also_hidden = LoopDrawn();
    hidden->prepare_result = also_hidden->prepare_result = 4;
    hidden->on_prepare = [&](StubRenderer& self) {
        if (self.prepares == 5) run.stop = true;
    };
    render_loop(*deps, hidden, nullptr, &run);
    // The first cycle finds the list empty; then one arms, the next waits.
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{300ms, 300ms}));
    EXPECT_EQ(hidden->renders, 0);
}

// The owner starts hidden on the real thread; with a one-hour limit, only SetVisible fulfilling
// the wait's future can let rendering start within kHang.
TEST_F(RenderLoopTest, ShowingTheOwnerEndsTheIdleWaitAtOnce) {
    deps->idle_wait_limit = 3600s;  // only the promise can end it in time
    std::promise<void> waiting;
    std::atomic<bool> told{false};
    deps->timing.idle_wait = [&](std::shared_future<void>& future, std::chrono::milliseconds limit) {
        // told makes sure set_value runs only once; a second set_value on the same promise would
        // throw.
        if (!told.exchange(true)) waiting.set_value();
        future.wait_for(limit);
    };
    auto owner = Started(true, false);
    // Shows the owner only once the thread is known to sit in its idle wait.
    ASSERT_EQ(waiting.get_future().wait_for(kHang), std::future_status::ready);
    owner->SetVisible(true);
    EXPECT_TRUE(eventually([&] { return owner->renders > 0; }));
    EXPECT_EQ(owner->Shutdown(), Results::Completion);
}

// Both changes are pending until the next frame; render_loop applies them in order, so the later
// hide stands.
TEST_F(RenderLoopTest, ALaterHideWinsOverAShowNotYetApplied) {
    auto r = Started(false, false);
    r->SetVisible(true);
    r->SetVisible(false);
    render_loop(*deps, r, r);
    bool visible = true;
    r->IsVisible(visible);
    EXPECT_FALSE(visible);
}

// FakeTime records sleeps instead of taking them. GetMaxTextureSize polls in 33 ms sleeps until a
// size is set; the hook sets it during the third sleep, so three are recorded.
TEST_F(RenderLoopTest, GetMaxTextureSizeWaitsForTheContext) {
    test::FakeTime time;
    time.Install(deps->timing);
    auto r = std::make_shared<StubRenderer>(deps);
    time.on_sleep = [&](std::int64_t) {
        if (time.sleeps.size() == 3) r->SetMaxTextureSize(16384);
    };
    int size = -1;
    EXPECT_EQ(r->GetMaxTextureSize(size), Results::Completion);
    EXPECT_EQ(size, 16384);
    EXPECT_EQ(time.sleeps, (std::vector<std::int64_t>{33, 33, 33}));

    // A context that never reports ends the wait with a failure, not a hang.
    auto never = std::make_shared<StubRenderer>(deps);
    // With no hook nothing ever sets the size, so the call gives up with Aborted and writes 0.
    time.on_sleep = nullptr;
    EXPECT_EQ(never->GetMaxTextureSize(size), Results::Aborted);
    EXPECT_EQ(size, 0);
}

// a and b are drawn by the real thread; a's shutdown runs on that thread while b keeps presenting,
// and only b's shutdown ends the run.
TEST_F(RenderLoopTest, ShuttingDownOneOfTwoLeavesTheOtherDrawing) {
    auto a = Started(true);
    auto b = Started(true);
    ASSERT_TRUE(eventually([&] { return a->presents > 0 && b->presents > 0; }));
    // Kept so the run can still be checked after CurrentRun moves on to a new one.
    const auto run = deps->CurrentRun();
    EXPECT_EQ(a->Shutdown(), Results::Completion);
    EXPECT_EQ(a->shutdown_thread, run->thread_id);
    const int drawn = b->presents;
    EXPECT_TRUE(eventually([&] { return b->presents > drawn + 2; }));
    EXPECT_TRUE(deps->RenderThreadRunning());

    EXPECT_EQ(b->Shutdown(), Results::Completion);
    EXPECT_TRUE(run->WaitEnded(kHang));  // the last one ends the thread

    // A later start makes a new one.
    auto c = Started(true);
    EXPECT_TRUE(eventually([&] { return c->presents > 0; }));
    EXPECT_NE(deps->CurrentRun(), run);
    // Three starts in all, a, b and c, across the two runs.
    EXPECT_EQ(deps->start_count, 3);
}

// Each of the three shutdowns runs on the render thread, and the run ends after the last one.
TEST_F(RenderLoopTest, TeardownWithThreeRenderersReturns) {
    std::vector<std::shared_ptr<StubRenderer>> renderers{Started(true), Started(true), Started(true)};
    ASSERT_TRUE(eventually([&] { return renderers.back()->presents > 0; }));
    const auto run = deps->CurrentRun();
    for (auto& r : renderers) EXPECT_EQ(r->Shutdown(), Results::Completion);
    for (auto& r : renderers) EXPECT_EQ(r->shutdown_thread, run->thread_id);
    EXPECT_TRUE(run->WaitEnded(kHang));
}

// First stop: no renderer is left, the run is already ending, and the stop must return only once
// the OS thread has left. Second stop: the thread is still drawing.
TEST_F(RenderLoopTest, TheTeardownsStopReturnsOnceTheRenderThreadHasLeft) {
    // Shut down last, the renderer ends the run before the teardown asks it to.
    auto r = Started(true);
    ASSERT_TRUE(eventually([&] { return r->presents > 0; }));
    const auto run = deps->CurrentRun();
    EXPECT_EQ(r->Shutdown(), Results::Completion);
    EXPECT_TRUE(deps->StopRenderThread(kHang));
    EXPECT_TRUE(test::render_thread_gone(*run));
    // Started again and stopped while drawing.
    auto again = Started(true);
    ASSERT_TRUE(eventually([&] { return again->presents > 0; }));
    const auto second = deps->CurrentRun();
    ASSERT_NE(second, run);
    EXPECT_TRUE(deps->StopRenderThread(kHang));
    EXPECT_TRUE(test::render_thread_gone(*second));
}

// After the global stop no render thread exists, so each Shutdown runs on the calling thread.
TEST_F(RenderLoopTest, ShutdownWithoutARenderThreadRunsOnTheCaller) {
    auto a = Started(true);
    auto b = Started(true);
    ASSERT_TRUE(eventually([&] { return b->presents > 0; }));
    EXPECT_TRUE(deps->StopRenderThread(kHang));  // the global teardown's stop
    EXPECT_EQ(a->Shutdown(), Results::Completion);
    EXPECT_EQ(b->Shutdown(), Results::Completion);
    EXPECT_EQ(a->shutdown_thread, os::current_thread_id());
    EXPECT_EQ(b->shutdown_thread, os::current_thread_id());
}

// While the thread is held in its first prepare, a 50 ms RunOnRenderThread fails with Aborted.
// Once released, several frames pass and the work is still never run, so a timed-out task is
// dropped rather than run late.
TEST_F(RenderLoopTest, WorkTheRenderThreadCannotTakeInTimeFailsAndNeverRunsLate) {
    std::promise<void> release;
    auto r = HeldInItsFirstFrame(release);
    ASSERT_NE(r, nullptr);
    std::atomic<bool> ran{false};
    EXPECT_EQ(r->RunOnRenderThread([&](Renderer&) { ran = true; }, 50ms), Results::Aborted);
    release.set_value();
    const int drawn = r->presents;
    ASSERT_TRUE(eventually([&] { return r->presents > drawn + 2; }));  // commands were pumped meanwhile
    EXPECT_FALSE(ran);
    r->Shutdown();
}

// A 1 ms stop on a held thread returns false in both modes. Without waiting it returns while the
// thread still lives; with waiting it returns only after release. Either way the thread then
// leaves.
TEST_F(RenderLoopTest, AStopPastItsLimitLetsTheThreadGoOrWaitsForItAsAsked) {
    for (const bool wait_past_limit : {false, true}) {
        SCOPED_TRACE(wait_past_limit ? "waiting past the limit" : "letting go");
        std::promise<void> release;
        auto r = HeldInItsFirstFrame(release);
        ASSERT_NE(r, nullptr);
        const auto run = deps->CurrentRun();
        // Run with std::async because, in the waiting mode, the stop blocks until the main thread
        // releases the frame.
        auto stop = std::async(std::launch::async, [&] { return deps->StopRenderThread(1ms, wait_past_limit); });
        if (wait_past_limit) {
            // Long past its limit the stop still waits: only the thread's end ends it.
            EXPECT_EQ(stop.wait_for(200ms), std::future_status::timeout);
            release.set_value();
            EXPECT_FALSE(stop.get());
        } else {
            EXPECT_FALSE(stop.get());
            EXPECT_FALSE(test::render_thread_gone(*run));
            release.set_value();
        }
        EXPECT_TRUE(eventually([&] { return test::render_thread_gone(*run); }));
        r->Shutdown();
    }
}

// A command tagged for b runs with b, and an untargeted one runs with the loop's owner a, both on
// the render thread.
TEST_F(RenderLoopTest, ACommandQueuedForRendererBRunsOnB) {
    auto a = Started(true);
    auto b = Started(true);
    ASSERT_TRUE(eventually([&] { return b->presents > 0; }));
    std::promise<std::pair<Renderer*, std::uint32_t>> for_b, untargeted;
    service->AddTaggedCommand(
        [&](std::shared_ptr<Renderer> r) { for_b.set_value({r.get(), os::current_thread_id()}); },
        std::weak_ptr<Renderer>(b));
    service->SetPendingCommands();
    service->AddCommand([&](std::shared_ptr<Renderer> r) { untargeted.set_value({r.get(), os::current_thread_id()}); });
    auto got_b = for_b.get_future();
    auto got_any = untargeted.get_future();
    ASSERT_EQ(got_b.wait_for(kHang), std::future_status::ready);
    ASSERT_EQ(got_any.wait_for(kHang), std::future_status::ready);
    const auto render_thread = deps->CurrentRun()->thread_id.load();
    EXPECT_EQ(got_b.get(), std::make_pair(static_cast<Renderer*>(b.get()), render_thread));
    EXPECT_EQ(got_any.get(), std::make_pair(static_cast<Renderer*>(a.get()), render_thread));  // the loop's owner

    // The owner gone, the oldest remaining renderer pumps.
    a->Shutdown();
    std::promise<Renderer*> after;
    // With a shut down, the next untargeted command runs with b.
    service->AddCommand([&](std::shared_ptr<Renderer> r) { after.set_value(r.get()); });
    auto got_after = after.get_future();
    ASSERT_EQ(got_after.wait_for(kHang), std::future_status::ready);
    EXPECT_EQ(got_after.get(), b.get());
    b->Shutdown();
}

// On the 2nd cycle the yield hook queues a command and asks the run to stop; the command must
// still run, once and with r, before render_loop returns.
TEST_F(RenderLoopTest, CommandsQueuedBeforeTheEndStillRun) {
    RenderThreadRun run;
    auto r = LoopDrawn();
    std::vector<Renderer*> ran;
    int cycles = 0;
    deps->timing.yield = [&] {
        if (++cycles == 2) {
            service->AddCommand([&](std::shared_ptr<Renderer> with) { ran.push_back(with.get()); });
            run.stop = true;
        }
    };
    render_loop(*deps, r, nullptr, &run);
    EXPECT_EQ(ran, std::vector<Renderer*>{r.get()});
}

// Clock::Make(60, ...) gives a 16 ms period (1000/60 in integers). The loop's sleeps must each be
// at least 5 ms, and cycle starts, read in nanoseconds from the fake time, must be at least
// 16,000,000 apart.
TEST_F(RenderLoopTest, SixtyHertzCyclesWaitForTheirDeadline) {
    test::FakeTime time;
    time.Install(deps->timing);
    RenderThreadRun run;
    auto clock = std::make_shared<Clock>(Clock::Make(60, time.now));
    auto r = LoopDrawn(true, clock);
    std::vector<std::int64_t> starts;
    r->on_prepare = [&](StubRenderer& self) {
        starts.push_back(time.now);
        if (self.prepares == 6) run.stop = true;
    };
    render_loop(*deps, r, nullptr, &run);
    EXPECT_EQ(clock->period, 16);
    EXPECT_EQ(clock->Ticks(), 6);  // one per cycle that drew it
    for (std::int64_t ms : time.sleeps) EXPECT_GE(ms, 5);
    for (std::size_t i = 1; i < starts.size(); ++i) EXPECT_GE(starts[i] - starts[i - 1], 16'000'000);
}

}  // namespace
}  // namespace vantle
