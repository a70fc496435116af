#include "service_engine/pictures/RenderTiming.h"

#include <algorithm>
#include <limits>

#include "platform/os/Os.h"

namespace vantle {

RenderTiming default_render_timing() {
    RenderTiming timing;
    timing.now_ns = [] { return performance_counter_ns(); };
    timing.sleep_ms = [](std::int64_t ms) {
        if (ms > 0) os::sleep_ms(static_cast<unsigned>(ms));
    };
    // The performance counter is the steady clock, which is the monotonic
    // clock the absolute sleep waits on.
    timing.sleep_until_ns = [](std::int64_t deadline_ns) { os::sleep_until_steady_ns(deadline_ns); };
    timing.yield = [] { os::yield_thread(); };
    timing.idle_wait = [](std::shared_future<void>& future, std::chrono::milliseconds limit) {
        future.wait_for(limit);
    };
    return timing;
}

void pace_clocks(const std::vector<std::shared_ptr<Clock>>& clocks, const RenderTiming& timing,
                 const std::atomic<bool>* abandon) {
    if (clocks.empty()) return;
    const auto abandoned = [abandon] { return abandon && abandon->load(); };
    std::int64_t deadline = std::numeric_limits<std::int64_t>::max();
    bool free_running = false;
    for (const auto& clock : clocks) {
        deadline = std::min(deadline, clock->period * 1'000'000 + clock->LastStamp());
        if (clock->rate == 0) free_running = true;
    }
    if (free_running) {
        for (const auto& clock : clocks) clock->RaiseTicks();
        return;
    }
    for (const auto& clock : clocks) {
        for (;;) {
            if (abandoned()) return;
            const std::int64_t now = timing.now_ns();
            if (now >= deadline) break;
            if (timing.sleep_until_ns) {
                if (deadline - now > kSpinMarginNs) timing.sleep_until_ns(deadline - kSpinMarginNs);
            } else if (deadline - now > 9'999'999) {
                // Sleep only when at least 10 ms remain and wake 5 ms early;
                // the last stretch spins, since such sleeps overshoot.
                timing.sleep_ms((deadline - now) / 1'000'000 - 5);
            }
        }
        clock->RaiseTicks();
    }
}

}  // namespace vantle
