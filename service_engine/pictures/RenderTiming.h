#pragma once
// The frame-pacing rule every clock keeper waits by (the render loop and the
// plug-in's worker), and the time it reads, which tests replace.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <vector>

#include "service_engine/pictures/Clock.h"

namespace vantle {

struct RenderTiming {
    std::function<std::int64_t()> now_ns;             // performance counter, ns
    std::function<void(std::int64_t ms)> sleep_ms;
    // A sleep to an absolute time of now_ns's clock. Where a timer wakes on
    // time (Linux), the wait sleeps to kSpinMarginNs before its deadline and
    // spins only that margin; without it (tests' fake time, coarse timers) it
    // sleeps while 10 ms remain and spins the last 5 ms.
    std::function<void(std::int64_t deadline_ns)> sleep_until_ns;
    std::function<void()> yield;
    // Waits for the idle promise at most `limit`.
    std::function<void(std::shared_future<void>&, std::chrono::milliseconds limit)> idle_wait;
};
RenderTiming default_render_timing();

// What the absolute sleep leaves to spin: a deadline sleep wakes 50-80 us
// late under the smallest timer slack (bench/render_pacing), more under load.
inline constexpr std::int64_t kSpinMarginNs = 200'000;

// Waits until the earliest deadline of the clocks and raises their ticks; a
// clock of rate 0 makes every clock tick at once without waiting. When
// `abandon` is given and becomes set, the wait ends early and raises nothing
// (a waiter that is being stopped).
void pace_clocks(const std::vector<std::shared_ptr<Clock>>& clocks, const RenderTiming& timing,
                 const std::atomic<bool>* abandon = nullptr);

}  // namespace vantle
