// Pacing of a 60 Hz clock over 600 frames with the real counter and sleep:
// - how far each cycle starts after the deadline the previous cycle waited for;
// - how far each cycle's interval is from the display's nominal period (1/60 s;
//   the clock's own period is whole milliseconds);
// - the CPU time the wait costs per frame (it sleeps, then spins the rest).
// Each figure for the wait the render thread uses here (a sleep to just before
// the deadline, with the smallest timer slack) and, in the same run, for the
// coarse wait (sleep while 10 ms remain, spin the last 5 ms); each once on a
// quiet machine and once with every core kept busy by the bench's own load
// threads, which end with the run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "bench/support/ThreadTiming.h"
#include "platform/os/Os.h"
#include "service_engine/pictures/Clock.h"
#include "service_engine/snorvel/InterRendererDependencies.h"
#include "service_engine/snorvel/RenderLoop.h"

namespace {

constexpr float kDisplayRate = 60;
constexpr int kFrames = 600;

using vantle::bench::at_fraction;
using vantle::bench::thread_cpu_ns;

enum Wait { kDeadlineSleep = 0, kCoarseSleepAndSpin = 1 };

// One spinning thread per core for as long as it lives.
class CoreLoad {
public:
    explicit CoreLoad(bool on) {
        if (!on) return;
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i)
            threads_.emplace_back([this] {
                volatile std::uint64_t n = 0;
                while (!stop_.load(std::memory_order_relaxed)) n = n + 1;
            });
    }
    ~CoreLoad() {
        stop_.store(true);
        for (auto& t : threads_) t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

void BM_Pacing60Hz600Frames(benchmark::State& state) {
    vantle::RenderTiming timing = vantle::default_render_timing();
    if (state.range(0) == kCoarseSleepAndSpin) timing.sleep_until_ns = nullptr;
    vantle::os::minimise_timer_slack();  // as the render thread does
    const CoreLoad load(state.range(1) != 0);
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
BENCHMARK(BM_Pacing60Hz600Frames)
    ->ArgNames({"coarse_wait", "all_cores_loaded"})
    ->Args({kDeadlineSleep, 0})
    ->Args({kCoarseSleepAndSpin, 0})
    ->Args({kDeadlineSleep, 1})
    ->Args({kCoarseSleepAndSpin, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
