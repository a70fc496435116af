#pragma once
// What the pacing benches measure with: the calling thread's CPU time and a
// percentile of a sample.
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vantle::bench {

inline std::int64_t thread_cpu_ns() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The value at `fraction` (0..1) of the sorted sample.
inline double at_fraction(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(static_cast<double>(values.size()) * fraction))];
}

}  // namespace vantle::bench
