// Pacing of a 60 Hz clock over 600 frames with the real counter and sleep:
// - how far each cycle starts after the deadline the previous cycle waited for;
// - how far each cycle's interval is from the display's nominal period (1/60 s;
//   the clock's own period is whole milliseconds);
// - the CPU time the wait costs per frame (it sleeps, then spins the rest).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/support/ThreadTiming.h"
#include "service_engine/pictures/Clock.h"
#include "service_engine/snorvel/InterRendererDependencies.h"
#include "service_engine/snorvel/RenderLoop.h"

namespace {

constexpr float kDisplayRate = 60;
constexpr int kFrames = 600;

using vantle::bench::at_fraction;
using vantle::bench::thread_cpu_ns;

void BM_Pacing60Hz600Frames(benchmark::State& state) {
    const vantle::RenderTiming timing = vantle::default_render_timing();
    const double nominal_period_ns = 1e9 / kDisplayRate;
    std::vector<double> late_us, period_error_us;
    std::int64_t wait_cpu_ns = 0;
    for (auto _ : state) {
        late_us.clear();
        period_error_us.clear();
        wait_cpu_ns = 0;
        auto clock = std::make_shared<vantle::Clock>(vantle::Clock::Make(kDisplayRate, timing.now_ns()));
        std::int64_t previous_start = timing.now_ns();
        clock->Stamp(previous_start);
        for (int frame = 0; frame < kFrames; ++frame) {
            const std::int64_t deadline = clock->period * 1'000'000 + clock->LastStamp();
            const std::int64_t cpu_before = thread_cpu_ns();
            vantle::pace_clocks({clock}, timing);
            wait_cpu_ns += thread_cpu_ns() - cpu_before;
            const std::int64_t cycle_start = timing.now_ns();
            late_us.push_back(static_cast<double>(cycle_start - deadline) / 1000.0);
            period_error_us.push_back((static_cast<double>(cycle_start - previous_start) - nominal_period_ns) / 1000.0);
            previous_start = cycle_start;
            clock->Stamp(cycle_start);  // what PrepareFrame does at the start of the cycle
        }
    }
    state.counters["late_median_us"] = at_fraction(late_us, 0.5);
    state.counters["late_p99_us"] = at_fraction(late_us, 0.99);
    state.counters["late_max_us"] = at_fraction(late_us, 1.0);
    // Signed: negative when cycles come faster than the display refreshes.
    state.counters["vs_nominal_median_us"] = at_fraction(period_error_us, 0.5);
    std::vector<double> magnitude(period_error_us.size());
    std::transform(period_error_us.begin(), period_error_us.end(), magnitude.begin(),
                   [](double e) { return std::abs(e); });
    state.counters["vs_nominal_abs_p99_us"] = at_fraction(magnitude, 0.99);
    state.counters["wait_cpu_us_per_frame"] = static_cast<double>(wait_cpu_ns) / 1000.0 / kFrames;
}
BENCHMARK(BM_Pacing60Hz600Frames)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
