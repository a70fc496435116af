// The plug-in's source clock over 90 ticks at 30 per second with the real
// counter and sleep: how far each tick starts after its target (the previous
// tick's stamp plus one period), and the CPU time the worker's thread spends
// per tick (it sleeps, then spins the rest).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "bench/support/ThreadTiming.h"
#include "service_engine/nvVantle/WorkerThread.h"

namespace {

constexpr int kTicks = 90;

using vantle::bench::at_fraction;
using vantle::bench::thread_cpu_ns;

void BM_SourceClock30Hz90Ticks(benchmark::State& state) {
    std::vector<double> late_us;
    std::int64_t cpu_ns = 0;
    for (auto _ : state) {
        std::mutex mutex;
        std::condition_variable done;
        std::vector<std::int64_t> stamps;
        std::int64_t cpu_first = 0, cpu_last = 0;
        std::shared_ptr<vantle::Clock> clock;
        {
            std::unique_lock lock(mutex);
            vantle::WorkerThread worker(30, [&] {
                std::lock_guard tick_lock(mutex);
                if (!clock || stamps.size() >= kTicks) return;
                stamps.push_back(clock->LastStamp());
                (stamps.size() == 1 ? cpu_first : cpu_last) = thread_cpu_ns();
                if (stamps.size() == kTicks) done.notify_all();
            });
            clock = worker.GetClock();
            done.wait(lock, [&] { return stamps.size() >= kTicks; });
        }
        late_us.clear();
        for (std::size_t i = 1; i < stamps.size(); ++i)
            late_us.push_back(static_cast<double>(stamps[i] - stamps[i - 1] - clock->period * 1'000'000) / 1000.0);
        cpu_ns = cpu_last - cpu_first;
    }
    state.counters["late_median_us"] = at_fraction(late_us, 0.5);
    state.counters["late_p99_us"] = at_fraction(late_us, 0.99);
    state.counters["late_max_us"] = at_fraction(late_us, 1.0);
    state.counters["cpu_us_per_tick"] = static_cast<double>(cpu_ns) / 1000.0 / (kTicks - 1);
}
BENCHMARK(BM_SourceClock30Hz90Ticks)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
