/*
 * Checks the frame clock and the pacing loop that waits for the earliest clock deadline. The first
 * tests call Clock directly: the whole-millisecond period for a rate, the scaling of counter
 * values to nanoseconds, and how each mode turns a counter reading into a stamp. The pacing tests
 * hand pace_clocks a RenderTiming wired to test::FakeTime, whose reads move its time forward by
 * spin_step_ns. They then check which sleeps were asked for, that time reached the deadline, and
 * that every clock ticked once per call.
 */
#include <gtest/gtest.h>

#include "service_engine/pictures/Clock.h"
#include "service_engine/snorvel/RenderLoop.h"
#include "StubRenderer.h"

namespace vantle {
namespace {

// The period is truncated to whole milliseconds. 1000/60 is 16.67, which gives 16; 59.94 Hz also
// gives 16; 30 Hz gives 33 from 33.3; 144 Hz gives 6 from 6.94. A zero or negative rate gives a
// period of 0.
TEST(Clock, PeriodIsWholeMillisecondsPerFrame) {
    struct Case { float rate; std::int64_t period; };
    for (const Case& c : {Case{60, 16}, Case{59.94f, 16}, Case{30, 33}, Case{144, 6}, Case{0, 0}, Case{-5, 0}})
        EXPECT_EQ(Clock::PeriodFor(c.rate), c.period) << c.rate;
}

TEST(Clock, CounterConversion) {
    // 123 counts at 10 MHz is 12.3 µs, which is 12,300 ns. At 1 GHz one count is one nanosecond,
    // so the value comes back unchanged.
    EXPECT_EQ(counter_to_ns(123, 10'000'000), 12'300);
    EXPECT_EQ(counter_to_ns(5'000'000'123, 1'000'000'000), 5'000'000'123);
    // 3 MHz: whole seconds and the remainder apart, so nothing overflows.
    EXPECT_EQ(counter_to_ns(3'000'000 * 7 + 1'500'000, 3'000'000), 7'500'000'000);
}

TEST(Clock, SteppedTimeCountsTicksAndOtherModesKeepTheStamp) {
    // The second argument is the starting stamp, and it appears as the +1000 in the expected
    // stamps.
    Clock stepped = Clock::Make(60, 1000);
    stepped.mode = 1;
    stepped.RaiseTicks();
    stepped.RaiseTicks();
    // In mode 1 the counter argument is ignored. Two ticks of the 16 ms period give 32,000,000 ns,
    // plus the starting 1000.
    EXPECT_EQ(stepped.Stamp(999'999), 2 * 16 * 1'000'000 + 1000);

    // A frame-count clock moves by its ticks alone, whatever the counter says.
    Clock counting = Clock::Counting(30, 1000);
    for (int i = 0; i < 3; ++i) counting.RaiseTicks();
    // 100 ms is exactly three thirtieths of a second, not 3 × 33 ms. A counting clock therefore
    // steps by the exact rate, not by the truncated period.
    EXPECT_EQ(counting.Stamp(5), 1000 + 100'000'000);
    EXPECT_EQ(counting.Stamp(999'999'999), 1000 + 100'000'000);

    Clock real = Clock::Make(60, 0);
    EXPECT_EQ(real.Stamp(42), 42);
    real.mode = 3;
    // In mode 3 the stamp stays at 42, the value from the last read, even though the counter now
    // says 77.
    EXPECT_EQ(real.Stamp(77), 42);
}

// The expected sleeps are whole milliseconds, in the order they were requested.
struct PaceCase {
    const char* name;
    std::int64_t remaining_ns;  // from the first read to the deadline
    std::vector<std::int64_t> sleeps;
};

// A coarse sleep is the remaining time less 5 ms, in whole milliseconds: 16 ms gives 11 and 10 ms
// gives 5. No sleep is expected when that would be under 5 ms (9.999999 ms) or when the deadline
// has already passed.
TEST(Pacing, SleepsUntilFiveMillisecondsBeforeTheDeadlineThenSpins) {
    const std::vector<PaceCase> cases = {
        {"a whole 60 Hz period", 16'000'000, {11}},
        {"exactly 10 ms", 10'000'000, {5}},
        {"just under 10 ms", 9'999'999, {}},
        {"deadline passed", -3'000'000, {}},
    };
    for (const PaceCase& c : cases) {
        test::FakeTime time;
        time.spin_step_ns = 1000;
        RenderTiming timing;
        time.Install(timing);
        auto clock = std::make_shared<Clock>(Clock::Make(60, 0));
        // The first read advances by one step; place the deadline from there.
        clock->stamp = time.now + time.spin_step_ns + c.remaining_ns - clock->period * 1'000'000;
        // With now 0, a step of 1000 and 16,000,000 remaining, the stamp is 1000 and the deadline
        // is 16,001,000. That is exactly remaining_ns after the first read.
        const std::int64_t deadline = clock->stamp + clock->period * 1'000'000;
        pace_clocks({clock}, timing);
        EXPECT_EQ(time.sleeps, c.sleeps) << c.name;
        for (std::int64_t ms : time.sleeps) EXPECT_GE(ms, 5) << c.name;
        EXPECT_GE(time.now, deadline) << c.name;
        // One call to pace_clocks is one frame, so the clock must tick exactly once whatever the
        // waiting did.
        EXPECT_EQ(clock->Ticks(), 1) << c.name;
    }
}

TEST(Pacing, WithADeadlineSleepItSleepsToTheMarginBeforeTheDeadlineThenSpins) {
    const std::vector<std::pair<const char*, std::int64_t>> cases = {
        {"a whole 60 Hz period", 16'000'000},
        {"just over the margin", kSpinMarginNs + 2000},
        {"inside the margin", kSpinMarginNs - 2000},
        {"deadline passed", -3'000'000},
    };
    for (const auto& [name, remaining_ns] : cases) {
        test::FakeTime time;
        time.spin_step_ns = 1000;
        RenderTiming timing;
        // The extra argument gives the timing a deadline sleep. Pacing is expected to use it in
        // place of the millisecond sleep.
        time.Install(timing, true);
        auto clock = std::make_shared<Clock>(Clock::Make(60, 0));
        clock->stamp = time.now + time.spin_step_ns + remaining_ns - clock->period * 1'000'000;
        const std::int64_t deadline = clock->stamp + clock->period * 1'000'000;
        pace_clocks({clock}, timing);
        EXPECT_TRUE(time.sleeps.empty()) << name;  // never the coarse sleep
        // The absolute sleep targets kSpinMarginNs before the deadline, and it is requested only
        // when more than the margin remains.
        if (remaining_ns > kSpinMarginNs)
            EXPECT_EQ(time.sleeps_until, std::vector<std::int64_t>{deadline - kSpinMarginNs}) << name;
        else
            EXPECT_TRUE(time.sleeps_until.empty()) << name;
        EXPECT_GE(time.now, deadline) << name;
        // What is left after the sleep is spun, not slept: the reads stop at the deadline.
        if (remaining_ns > 0) {
            // Spinning stops within two read steps of the deadline. This shows the time after the
            // sleep is covered by reads, not by another sleep.
            EXPECT_LT(time.now, deadline + 2 * time.spin_step_ns) << name;
        }
        EXPECT_EQ(clock->Ticks(), 1) << name;
    }
}

// Both clocks start at the same moment. The 60 Hz deadline, 16 ms away, comes before the 30 Hz one
// at 33 ms, so the single sleep must end by the faster clock's deadline.
TEST(Pacing, EarliestDeadlineWinsAndEveryClockTicks) {
    test::FakeTime time;
    RenderTiming timing;
    time.Install(timing);
    auto slow = std::make_shared<Clock>(Clock::Make(30, 0));
    auto fast = std::make_shared<Clock>(Clock::Make(60, 0));
    slow->stamp = fast->stamp = time.now;
    pace_clocks({slow, fast}, timing);
    ASSERT_EQ(time.sleeps.size(), 1u);
    EXPECT_LE(time.now, fast->stamp + 17'000'000);  // not the 30 Hz deadline
    EXPECT_EQ(slow->Ticks(), 1);
    EXPECT_EQ(fast->Ticks(), 1);
}

// A clock of rate 0 in the set makes pace_clocks skip waiting entirely. It makes no sleep and does
// not even read the time, yet every clock still ticks once per call: three cycles give 3 ticks
// each.
TEST(Pacing, RateZeroTicksEveryClockWithoutWaiting) {
    test::FakeTime time;
    RenderTiming timing;
    time.Install(timing);
    auto free_clock = std::make_shared<Clock>(Clock::Make(0, 0));
    auto paced = std::make_shared<Clock>(Clock::Make(60, 0));
    paced->stamp = time.now;
    const std::int64_t before = time.now;
    for (int cycle = 0; cycle < 3; ++cycle) pace_clocks({paced, free_clock}, timing);
    EXPECT_TRUE(time.sleeps.empty());
    EXPECT_EQ(time.now, before);  // not even read
    EXPECT_EQ(free_clock->Ticks(), 3);
    EXPECT_EQ(paced->Ticks(), 3);
}

}  // namespace
}  // namespace vantle
