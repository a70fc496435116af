#pragma once
// Fake time for the pacing rule's waiters (the render loop, the plug-in's
// worker): reads and sleeps move it, nothing waits for real.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "service_engine/pictures/RenderTiming.h"

namespace vantle::test {

// Time that moves by `spin_step_ns` on every read and by the sleep's length.
struct FakeTime {
    std::mutex mutex;
    std::int64_t now = 1'000'000'000;
    std::int64_t spin_step_ns = 100'000;
    std::vector<std::int64_t> sleeps;
    std::vector<std::int64_t> sleeps_until;  // absolute deadlines, when installed
    std::function<void(std::int64_t)> on_sleep;

    // With `absolute`, the timing also has the deadline sleep, which moves
    // time to exactly the deadline it was given.
    // Without it, any real deadline sleep the timing came with is dropped, so
    // nothing waits on the real clock for a fake deadline.
    void Install(RenderTiming& timing, bool absolute = false) {
        timing.sleep_until_ns = nullptr;
        if (absolute)
            timing.sleep_until_ns = [this](std::int64_t deadline_ns) {
                std::lock_guard lock(mutex);
                sleeps_until.push_back(deadline_ns);
                if (deadline_ns > now) now = deadline_ns;
            };
        timing.now_ns = [this] {
            std::lock_guard lock(mutex);
            now += spin_step_ns;
            return now;
        };
        timing.sleep_ms = [this](std::int64_t ms) {
            std::function<void(std::int64_t)> hook;
            {
                std::lock_guard lock(mutex);
                sleeps.push_back(ms);
                now += ms * 1'000'000;
                hook = on_sleep;
            }
            if (hook) hook(ms);
        };
        timing.yield = [] {};
    }
};

// Time that only the test moves. A sleeper waits (briefly, then returns
// without time having moved) until the test lets one sleep through or lets
// time run; a sleep let through moves time past the waiter's deadline. So a
// waiter is parked at a known time, and whatever reads the time reads
// exactly what the test set.
struct HeldTime {
    std::mutex mutex;
    std::condition_variable changed;
    std::int64_t now = 1'000'000'000;
    bool running = false;     // every sleep goes through at once
    int passes = 0;           // sleeps the test let through
    std::int64_t entries = 0; // sleeps begun
    std::vector<std::int64_t> sleeps;  // the ones that went through

    void Install(RenderTiming& timing) {
        timing.sleep_until_ns = nullptr;  // the real one would wait on the real clock
        timing.now_ns = [this] {
            std::lock_guard lock(mutex);
            return now;
        };
        timing.sleep_ms = [this](std::int64_t ms) {
            std::unique_lock lock(mutex);
            ++entries;
            changed.notify_all();
            if (!changed.wait_for(lock, std::chrono::milliseconds(2), [&] { return running || passes > 0; }))
                return;
            if (!running) --passes;
            sleeps.push_back(ms);
            // The pacing rule sleeps to 5 ms before its deadline.
            now += (ms + 6) * 1'000'000;
            changed.notify_all();
        };
        timing.yield = [] {};
    }
    void Advance(std::int64_t ms) {
        std::lock_guard lock(mutex);
        now += ms * 1'000'000;
    }
    std::int64_t Now() {
        std::lock_guard lock(mutex);
        return now;
    }
    // True once a sleeper is parked (it has done its tick and waits).
    bool WaitParked(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex);
        const std::int64_t seen = entries;
        return changed.wait_for(lock, limit, [&] { return entries > seen; });
    }
    // Lets one sleep through and waits until the sleeper is parked again.
    bool Step(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex);
        ++passes;
        changed.notify_all();
        if (!changed.wait_for(lock, limit, [&] { return passes == 0; })) return false;
        const std::int64_t seen = entries;
        return changed.wait_for(lock, limit, [&] { return entries > seen; });
    }
    void Run() {
        std::lock_guard lock(mutex);
        running = true;
        changed.notify_all();
    }
};

}  // namespace vantle::test
