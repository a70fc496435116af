#pragma once
// A window's frame clock. The plug-in library makes and reads the same record,
// so its fields, their order and widths are fixed; nothing virtual may be added.
#include <cstddef>
#include <cstdint>

namespace vantle {

// Nanoseconds of a performance-counter reading.
std::int64_t counter_to_ns(std::int64_t counter, std::int64_t frequency);
// The performance counter now, in nanoseconds (monotonic).
std::int64_t performance_counter_ns();

struct Clock {
    float rate = 0;                 // frames per second
    std::int32_t mode = 0;          // 0 real time, 1 stepped, 2 frame count (encodings)
    std::int64_t period = 0;        // milliseconds per frame
    std::int64_t tick_count = 0;    // frame deadlines passed; raised by the render loop
    std::int64_t start = 0;         // performance counter at creation, ns
    std::int64_t stamp = 0;         // latest frame, ns

    // 1000 / rate truncated when rate > 0, else 0.
    static std::int64_t PeriodFor(float rate);
    // Real-time clock (mode 0) of that rate, started at `now_ns`.
    static Clock Make(float rate, std::int64_t now_ns);

    // Stepped clocks count ticks; the others read `counter_ns`, but for a
    // frame-count clock: its time is `start` plus one period at `rate` for
    // each tick, whatever the real time.
    std::int64_t TimeNs(std::int64_t counter_ns) const;
    std::int64_t TimeNs() const { return TimeNs(performance_counter_ns()); }
    // Modes 0 to 2 take the time as stamp; others keep it. Returns the stamp.
    std::int64_t Stamp(std::int64_t counter_ns);
    std::int64_t Stamp() { return Stamp(performance_counter_ns()); }

    // A frame-count clock of that rate whose time is now `time_ns`.
    static Clock Counting(float rate, std::int64_t time_ns);
    // Written by the render thread and read by sources on theirs.
    std::int64_t Ticks() const;
    void RaiseTicks();
    std::int64_t LastStamp() const;
};

static_assert(offsetof(Clock, rate) == 0);
static_assert(offsetof(Clock, mode) == 4);
static_assert(offsetof(Clock, period) == 8);
static_assert(offsetof(Clock, tick_count) == 16);
static_assert(offsetof(Clock, start) == 24);
static_assert(offsetof(Clock, stamp) == 32);
static_assert(sizeof(Clock) == 40);

}  // namespace vantle
