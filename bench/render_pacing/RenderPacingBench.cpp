// Pacing error of a 60 Hz clock: how far each cycle starts after the deadline
// the previous cycle waited for, over 600 frames with the real counter and sleep.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "service_engine/pictures/Clock.h"
#include "service_engine/snorvel/InterRendererDependencies.h"
#include "service_engine/snorvel/RenderLoop.h"

namespace {

void BM_Pacing60Hz600Frames(benchmark::State& state) {
    const vantle::RenderTiming timing = vantle::default_render_timing();
    std::vector<double> errors_us;
    for (auto _ : state) {
        errors_us.clear();
        auto clock = std::make_shared<vantle::Clock>(vantle::Clock::Make(60, timing.now_ns()));
        clock->Stamp(timing.now_ns());
        for (int frame = 0; frame < 600; ++frame) {
            const std::int64_t deadline = clock->period * 1'000'000 + clock->LastStamp();
            vantle::pace_clocks({clock}, timing);
            const std::int64_t cycle_start = timing.now_ns();
            errors_us.push_back(static_cast<double>(cycle_start - deadline) / 1000.0);
            clock->Stamp(cycle_start);  // what PrepareFrame does at the start of the cycle
        }
    }
    std::sort(errors_us.begin(), errors_us.end());
    state.counters["median_us"] = errors_us[errors_us.size() / 2];
    state.counters["p99_us"] = errors_us[errors_us.size() * 99 / 100];
    state.counters["max_us"] = errors_us.back();
}
BENCHMARK(BM_Pacing60Hz600Frames)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
