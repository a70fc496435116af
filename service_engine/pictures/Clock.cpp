/*
 * Converts counter readings to nanoseconds and computes a frame clock's time for each mode. Real
 * time returns the reading as given. Stepped and frame-count clocks derive their time from the
 * tick count that the render loop raises. Fields shared across threads go through atomic_ref, so
 * the record stays a plain layout.
 */
#include "service_engine/pictures/Clock.h"

#include <atomic>
#include <chrono>
#include <cmath>

namespace vantle {

std::int64_t counter_to_ns(std::int64_t counter, std::int64_t frequency) {
    // At 10 MHz each count is exactly 100 ns.
    if (frequency == 10'000'000) return counter * 100;
    if (frequency <= 0) return 0;
    // The split into whole seconds and remainder keeps counter * 1e9 from overflowing. For
    // example, counter 25 at frequency 10 gives 2e9 + 5e8 = 2.5e9 ns.
    return counter / frequency * 1'000'000'000 + (counter % frequency) * 1'000'000'000 / frequency;
}

std::int64_t performance_counter_ns() {
    using namespace std::chrono;
    return counter_to_ns(steady_clock::now().time_since_epoch().count(),
                         steady_clock::period::den / steady_clock::period::num);
}

std::int64_t Clock::PeriodFor(float rate) {
    // A rate of 30 gives 1000 / 30 = 33.3, truncated to 33 ms.
    return rate > 0 ? static_cast<std::int64_t>(1000.0f / rate) : 0;
}

Clock Clock::Make(float rate, std::int64_t now_ns) {
    Clock clock;
    clock.rate = rate;
    clock.mode = 0;
    clock.period = PeriodFor(rate);
    clock.start = now_ns;
    return clock;
}

Clock Clock::Counting(float rate, std::int64_t time_ns) {
    Clock clock = Make(rate, time_ns);
    clock.mode = 2;
    return clock;
}

std::int64_t Clock::TimeNs(std::int64_t counter_ns) const {
    // Stepped mode: period 33 with 3 ticks gives start + 99 ms. Frame-count mode at rate 30 with 3
    // ticks gives start + 100,000,000 ns exactly.
    if (mode == 1) return Ticks() * period * 1'000'000 + start;
    // Counted from the start, so no rounding adds up over the frames.
    if (mode == 2)
        return rate > 0 ? start + std::llround(static_cast<double>(Ticks()) * 1e9 / static_cast<double>(rate)) : start;
    return counter_ns;
}

std::int64_t Clock::Stamp(std::int64_t counter_ns) {
    std::atomic_ref<std::int64_t> slot(stamp);
    // In any other mode the previous stamp is returned unchanged.
    if (mode == 0 || mode == 1 || mode == 2) slot.store(TimeNs(counter_ns));
    return slot.load();
}

std::int64_t Clock::Ticks() const {
    // The const_cast exists only because atomic_ref needs a non-const reference; the value is only
    // loaded here.
    return std::atomic_ref<std::int64_t>(const_cast<std::int64_t&>(tick_count)).load();
}

void Clock::RaiseTicks() { std::atomic_ref<std::int64_t>(tick_count).fetch_add(1); }

std::int64_t Clock::LastStamp() const {
    return std::atomic_ref<std::int64_t>(const_cast<std::int64_t&>(stamp)).load();
}

}  // namespace vantle
