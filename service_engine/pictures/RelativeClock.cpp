/*
 * Turns the bound Clock's nanosecond readings into a source's elapsed milliseconds. The start and
 * an open pause's start are kept in ns, and the sum of closed pauses in ms. Without a clock every
 * reading is 0.
 */
#include "service_engine/pictures/RelativeClock.h"

namespace vantle {

RelativeClock::RelativeClock(std::shared_ptr<Clock> clock) : RelativeClock(std::move(clock), performance_counter_ns()) {}

RelativeClock::RelativeClock(std::shared_ptr<Clock> clock, std::int64_t counter_ns) : clock_(std::move(clock)) {
    start_ = now(counter_ns);
}

void RelativeClock::Bind(std::shared_ptr<Clock> clock) { Bind(std::move(clock), performance_counter_ns()); }

void RelativeClock::Bind(std::shared_ptr<Clock> clock, std::int64_t counter_ns) {
    const bool was_unbound = !clock_;
    clock_ = std::move(clock);
    // Only the first clock sets the start; a later Bind keeps it, so elapsed time carries on
    // across clocks.
    if (was_unbound) start_ = now(counter_ns);
}

void RelativeClock::BeginPause() { BeginPause(performance_counter_ns()); }

void RelativeClock::BeginPause(std::int64_t counter_ns) {
    if (pause_open_) return;
    pause_start_ = now(counter_ns);
    pause_open_ = true;
}

void RelativeClock::EndPause() { EndPause(performance_counter_ns()); }

void RelativeClock::EndPause(std::int64_t counter_ns) {
    if (!pause_open_) return;
    paused_total_ += (now(counter_ns) - pause_start_) / 1'000'000;
    pause_open_ = false;
}

std::int64_t RelativeClock::ElapsedMs() const { return ElapsedMs(performance_counter_ns()); }

std::int64_t RelativeClock::ElapsedMs(std::int64_t counter_ns) const {
    if (clock_ && clock_->mode == 1) return clock_->period * clock_->Ticks() - paused_total_;
    const std::int64_t t = pause_open_ ? pause_start_ : now(counter_ns);
    // For example, start 1e9 ns, 200 ms of pauses and a reading of 3e9 ns give (3e9 - 2e8 - 1e9) /
    // 1e6 = 1800 ms. While a pause is open, its start replaces the reading, so the value stands
    // still.
    return (t - paused_total_ * 1'000'000 - start_) / 1'000'000;
}

}  // namespace vantle
