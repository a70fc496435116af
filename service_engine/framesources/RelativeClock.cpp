/*
 * Measures a source's time from a start read off the bound clock, keeping paused time as a running
 * millisecond total that ElapsedMs subtracts; with no clock bound every reading is 0.
 */
#include "service_engine/framesources/RelativeClock.h"

namespace vantle {

RelativeClock::RelativeClock(std::shared_ptr<IClockReader> clock) : clock_(std::move(clock)) {
    start_ = now();
}

void RelativeClock::Bind(std::shared_ptr<IClockReader> clock) {
    const bool was_unbound = !clock_;
    clock_ = std::move(clock);
    if (was_unbound) start_ = now();
}

void RelativeClock::BeginPause() {
    if (pause_open_) return;
    pause_start_ = now();
    pause_open_ = true;
}

void RelativeClock::EndPause() {
    if (!pause_open_) return;
    // Each pause is truncated to whole milliseconds before it is added, so sub-millisecond pauses
    // are lost.
    paused_total_ += (now() - pause_start_) / 1'000'000;
    pause_open_ = false;
}

std::int64_t RelativeClock::ElapsedMs() const {
    if (clock_ && clock_->Stepped()) return clock_->PeriodMs() * clock_->Count() - paused_total_;
    const std::int64_t t = pause_open_ ? pause_start_ : now();
    return (t - paused_total_ * 1'000'000 - start_) / 1'000'000;
}

}  // namespace vantle
