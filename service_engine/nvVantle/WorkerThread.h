#pragma once
// A source's own clock: a thread that keeps a Clock, derives the source's
// presentation time from it and calls a tick once per clock period, waiting
// by the same pacing rule as the render loop.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "service_engine/pictures/Clock.h"
#include "service_engine/pictures/RelativeClock.h"
#include "service_engine/pictures/RenderTiming.h"

namespace vantle {

// Counts ticks and writes "[<name>] Rate: <count>" once a second.
class RateMeter {
public:
    using Output = std::function<void(const std::wstring& line)>;
    // Without an output the lines go to the debug output (standard error).
    explicit RateMeter(std::wstring name, std::function<std::int64_t()> now_ns = nullptr, Output output = nullptr);

    void Tick();

private:
    std::int64_t window_start_ = 0;  // ns; 0 until the first tick
    std::int64_t count_ = 0;
    std::wstring name_;
    std::function<std::int64_t()> now_ns_;
    Output output_;
};

class WorkerThread {
public:
    // Starts the tick thread ("nvv-tick"); throws std::system_error when it
    // cannot be started. The clock runs in real time at `rate` ticks per second.
    WorkerThread(float rate, std::function<void()> tick, RenderTiming timing = default_render_timing(),
                 std::shared_ptr<RateMeter> meter = nullptr);
    // Stops the tick loop (also a paused one) and waits for the running tick
    // to return. Never from the tick itself.
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Presentation time in ms, pauses taken out; waits until the tick thread
    // has made the relative clock.
    std::int64_t Now();
    // The same, waiting at most `limit`; false when the clock is not there yet.
    bool Now(std::chrono::milliseconds limit, std::int64_t& ms);
    // A second Pause keeps the first one's start.
    void Pause();
    void Resume();

    const std::shared_ptr<Clock>& GetClock() const { return clock_; }

private:
    void tick_loop();
    std::unique_lock<std::mutex> wait_for_clock();
    std::int64_t read_now() const;

    std::shared_ptr<Clock> clock_;
    RenderTiming timing_;
    std::function<void()> tick_;
    std::atomic<bool> stop_{false};
    std::shared_ptr<RateMeter> meter_;
    // Made by the tick thread; every use is under the clock mutex.
    std::shared_ptr<RelativeClock> relative_clock_;
    std::mutex clock_mutex_;
    std::condition_variable clock_created_;
    std::mutex pause_mutex_;
    std::condition_variable pause_changed_;
    bool pause_ = false;
    std::thread thread_;  // last: it starts once everything else is set
};

}  // namespace vantle
