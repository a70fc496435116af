// The source clock: a worker thread that ticks once per period by the render
// loop's pacing rule, its pausable presentation time, and the rate meter.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service_engine/nvVantle/WorkerThread.h"
#include "tests/support/FakeTime.h"

namespace vantle::test {
namespace {

using namespace std::chrono_literals;
// Nanoseconds per millisecond; the fake clocks and the tick logs count in nanoseconds.
constexpr std::int64_t kMs = 1'000'000;

// What a tick function saw: the time of each tick, up to a count the test waits for.
struct TickLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::int64_t> times;

    // Notifies after the lock is released, so a waiting thread can take the mutex as soon as it
    // wakes.
    void Add(std::int64_t t) {
        {
            std::lock_guard lock(mutex);
            times.push_back(t);
        }
        changed.notify_all();
    }
    // Gives up after 10 s and returns false, so a test whose worker stops ticking fails its
    // assertion instead of hanging.
    bool WaitFor(std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return times.size() >= n; });
    }
    std::vector<std::int64_t> Times() {
        std::lock_guard lock(mutex);
        return times;
    }
};

TEST(WorkerClock, TicksOnePeriodApartOrBackToBackOnFakeTime) {
    struct Case {
        float rate;
        std::int64_t period;
        std::int64_t min_gap_ns, max_gap_ns;
        bool sleeps;
    };
    // Fake reads move time by 0.1 ms; a 30 Hz tick sleeps 27 ms and spins the rest.
    for (const Case& c : {Case{30, 33, 33 * kMs, 34 * kMs, true}, Case{0, 0, 0, kMs, false}}) {
        FakeTime time;
        RenderTiming timing;
        time.Install(timing);
        TickLog log;
        // Reads the fake time under its mutex, because the worker's own clock reads change that
        // time from the same thread.
        auto worker = std::make_unique<WorkerThread>(c.rate, [&] {
            std::lock_guard lock(time.mutex);
            log.Add(time.now);
        }, timing);
        // Six ticks give five gaps to check.
        ASSERT_TRUE(log.WaitFor(6)) << c.rate;
        std::shared_ptr<Clock> clock = worker->GetClock();
        // Destroying the worker stops its thread before the log is read; the clock is held through
        // its shared_ptr, so it is still there afterwards.
        worker.reset();

        EXPECT_EQ(clock->mode, 0);
        EXPECT_EQ(clock->period, c.period) << c.rate;
        const auto times = log.Times();
        for (std::size_t i = 1; i < times.size(); ++i) {
            EXPECT_GE(times[i] - times[i - 1], c.min_gap_ns) << c.rate << " tick " << i;
            EXPECT_LT(times[i] - times[i - 1], c.max_gap_ns) << c.rate << " tick " << i;
        }
        std::lock_guard lock(time.mutex);
        if (c.sleeps) {
            EXPECT_GE(clock->Ticks(), static_cast<std::int64_t>(times.size()) - 1);
            for (std::int64_t ms : time.sleeps) EXPECT_EQ(ms, 27);
        } else {
            // At rate 0 the period is 0 and the ticks run back to back with no sleep, so the
            // clock's tick count stays at zero.
            EXPECT_EQ(clock->Ticks(), 0);  // rate 0 counts nothing
            EXPECT_TRUE(time.sleeps.empty());
        }
    }
}

TEST(WorkerClock, NowWaitsForTheTickThreadsClockThenReadsZero) {
    HeldTime time;
    RenderTiming timing;
    time.Install(timing);
    // The tick thread's first read (the clock's start) waits for the gate.
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    const std::thread::id test_thread = std::this_thread::get_id();
    auto held_read = timing.now_ns;
    // Only threads other than the test's own thread block here, so the worker's first read waits
    // for the gate while the test's own reads go through.
    timing.now_ns = [=] {
        if (std::this_thread::get_id() != test_thread) opened.wait();
        return held_read();
    };
    WorkerThread worker(30, [] {}, timing);
    std::int64_t now = -1;
    // The clock does not exist yet, so the bounded wait returns false after 50 ms and leaves now
    // untouched.
    EXPECT_FALSE(worker.Now(50ms, now));
    time.Advance(70);  // before the clock exists: not part of its time
    gate.set_value();
    // Without a timeout, Now waits until the worker's thread has made its clock.
    EXPECT_EQ(worker.Now(), 0);
    ASSERT_TRUE(worker.Now(1s, now));
    EXPECT_EQ(now, 0);
}

TEST(WorkerClock, PausesStandStillAndCountFromTheFirstPause) {
    struct Step {
        char op;  // 'a'dvance by ms, 'p'ause, 'r'esume
        std::int64_t ms;
        std::int64_t now_after;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // A second pause does not restart the pause. In "two pauses, one resume", the 100 ms and 400
    // ms paused spans are both left out, so 200 stays at 200, and after the resume the 100 ms
    // advance gives 300.
    const std::vector<Case> cases = {
        {"a 500 ms pause", {{'a', 200, 200}, {'p', 0, 200}, {'a', 500, 200}, {'r', 0, 200}, {'a', 100, 300}}},
        {"two pauses, one resume", {{'a', 200, 200}, {'p', 0, 200}, {'a', 100, 200}, {'p', 0, 200}, {'a', 400, 200},
                                    {'r', 0, 200}, {'a', 100, 300}}},
        {"resume without a pause", {{'r', 0, 0}, {'a', 100, 100}}},
        {"pause, resume, pause again", {{'p', 0, 0}, {'a', 100, 0}, {'r', 0, 0}, {'a', 100, 100}, {'p', 0, 100},
                                        {'a', 300, 100}, {'r', 0, 100}, {'a', 200, 300}}},
    };
    for (const Case& c : cases) {
        HeldTime time;
        RenderTiming timing;
        time.Install(timing);
        WorkerThread worker(30, [] {}, timing);
        // With held time the worker parks on its first wait, so Now reads a fixed value between
        // steps.
        ASSERT_TRUE(time.WaitParked()) << c.name;  // its clock exists and time stands
        ASSERT_EQ(worker.Now(), 0) << c.name;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            if (s.op == 'a') time.Advance(s.ms);
            if (s.op == 'p') worker.Pause();
            if (s.op == 'r') worker.Resume();
            EXPECT_EQ(worker.Now(), s.now_after) << c.name << " step " << i;
        }
    }
}

TEST(WorkerClock, DiesPromptlyPausedParkedOrOnceItsTickReturns) {
    enum class Where { Paused, Waiting, InTick };
    for (Where where : {Where::Paused, Where::Waiting, Where::InTick}) {
        HeldTime time;
        RenderTiming timing;
        time.Install(timing);
        std::promise<void> entered, release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<int> ticks{0};
        auto worker = std::make_unique<WorkerThread>(30, [&] {
            // fetch_add returns the old count, so only the first tick blocks, and only in the
            // InTick case.
            if (ticks.fetch_add(1) == 0 && where == Where::InTick) {
                entered.set_value();
                released.wait();
            }
        }, timing);
        if (where == Where::InTick) {
            entered.get_future().wait();
        } else {
            ASSERT_TRUE(time.WaitParked());
            if (where == Where::Paused) {
                // Let the parked wait go through: the loop counts the tick and pauses.
                worker->Pause();
                time.Run();
                // Polls for up to about 10 s, until the loop has counted the tick that was let
                // through.
                for (int i = 0; i < 10'000 && worker->GetClock()->Ticks() < 1; ++i) std::this_thread::sleep_for(1ms);
                ASSERT_EQ(worker->GetClock()->Ticks(), 1);
            }
        }
        // The reset runs on another thread, so the test can use timeouts to see whether
        // destruction is blocked.
        auto gone = std::async(std::launch::async, [&] { worker.reset(); });
        if (where == Where::InTick) {
            // The running tick is waited for, then nothing more runs.
            EXPECT_EQ(gone.wait_for(50ms), std::future_status::timeout);
            release.set_value();
        }
        ASSERT_EQ(gone.wait_for(10s), std::future_status::ready) << static_cast<int>(where);
        // In all three cases exactly one tick has run: none starts after the pause, from the
        // parked wait, or after the running tick returns.
        EXPECT_EQ(ticks.load(), 1) << static_cast<int>(where);
    }
}

TEST(WorkerClock, AnEmptyTickEndsTheLoopButNotTheClock) {
    HeldTime time;
    RenderTiming timing;
    time.Install(timing);
    // A null tick function.
    WorkerThread worker(30, nullptr, timing);
    ASSERT_EQ(worker.Now(), 0);
    time.Advance(40);
    // The clock still tracks held time after the loop has ended: the 40 ms advance reads as 40.
    EXPECT_EQ(worker.Now(), 40);
}

TEST(RateMeter, WritesTheTicksOfEverySecond) {
    struct Case {
        std::int64_t spacing_ns;
        const wchar_t* line;
    };
    // The counts match counting the ticks within one second of a window's first tick. At 33 ms
    // spacing, ticks 0 to 30 land between 0 and 990 ms, which is 31 ticks. At 34 ms, tick 30 lands
    // at 1020 ms, which leaves 30. At 33.4 ms, tick 30 lands at 1002 ms, which also gives 30.
    for (const Case& c : {Case{33 * kMs, L"[video] Rate: 31\n"}, Case{33'333'333, L"[video] Rate: 31\n"},
                          Case{34 * kMs, L"[video] Rate: 30\n"}, Case{33'400'000, L"[video] Rate: 30\n"}}) {
        // Time starts at a nonzero value, so the first window does not begin at zero.
        std::int64_t now = 5'000 * kMs;
        std::vector<std::wstring> lines;
        RateMeter meter(L"video", [&] { return now; }, [&](const std::wstring& line) { lines.push_back(line); });
        for (int tick = 0; tick < 100; ++tick, now += c.spacing_ns) meter.Tick();
        ASSERT_EQ(lines.size(), 3u) << c.spacing_ns;  // 3.3 s of ticks
        for (const auto& line : lines) EXPECT_EQ(line, c.line) << c.spacing_ns;
    }
}

TEST(RateMeter, AWorkerAt30WritesAbout30AShot) {
    FakeTime time;
    RenderTiming timing;
    time.Install(timing);
    std::mutex mutex;
    std::vector<std::wstring> lines;
    // The meter reads the same fake time as the worker. Lines are guarded by a mutex because the
    // meter writes them from the worker's thread.
    auto meter = std::make_shared<RateMeter>(L"nvv", timing.now_ns, [&](const std::wstring& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    });
    TickLog log;
    {
        WorkerThread worker(30, [&] { log.Add(0); }, timing, meter);
        ASSERT_TRUE(log.WaitFor(100));
    }
    std::lock_guard lock(mutex);
    ASSERT_GE(lines.size(), 2u);
    // Fake clock reads move time forward a little, so a second of ticks can hold either 30 or 31.
    for (const auto& line : lines) EXPECT_TRUE(line == L"[nvv] Rate: 30\n" || line == L"[nvv] Rate: 31\n");
}

TEST(WorkerClockRealTime, TicksAtLeastAPeriodApartAndPausesStandStill) {
    const std::int64_t started = performance_counter_ns();
    // The first tick can run before GetClock returns here. The tick blocks on the future until the
    // clock is published.
    std::promise<std::shared_ptr<Clock>> clock_ready;
    std::shared_future<std::shared_ptr<Clock>> clock = clock_ready.get_future().share();
    TickLog log;
    WorkerThread worker(30, [&] { log.Add(clock.get()->LastStamp()); });
    clock_ready.set_value(worker.GetClock());
    ASSERT_TRUE(log.WaitFor(4));
    const auto times = log.Times();
    // Timestamps from the real counter are never closer than one 33 ms period.
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 33 * kMs) << i;

    worker.Pause();
    const std::int64_t at_pause = worker.Now();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(worker.Now(), at_pause);
    worker.Resume();
    const std::int64_t after = worker.Now();
    const std::int64_t real_ms = (performance_counter_ns() - started) / kMs;
    EXPECT_GE(after, at_pause);
    // Real time since start, minus presentation time, includes the 500 ms pause; 1 ms is allowed
    // for truncation to whole milliseconds.
    EXPECT_GE(real_ms - after, 500 - 1);  // the pause is not in the presentation time
}

}  // namespace
}  // namespace vantle::test
