/*
 * Runs a per-source tick thread: the constructor makes the Clock, then the thread builds the
 * RelativeClock, publishes it under the clock mutex and loops stamping the clock, calling the
 * tick, feeding the optional RateMeter and pacing to the next period. Now, Pause and Resume block
 * until that relative clock exists and read or adjust it only under the clock mutex, while the
 * pause flag and stop request travel through the pause mutex and its condition variable.
 */
#include "service_engine/nvVantle/WorkerThread.h"

#include <cstdio>
#include <exception>
#include <system_error>
#include <vector>

#include "platform/os/Os.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/nvVantle/CUDAThreading.h"

namespace vantle {

RateMeter::RateMeter(std::wstring name, std::function<std::int64_t()> now_ns, Output output)
    : name_(std::move(name)), now_ns_(std::move(now_ns)), output_(std::move(output)) {
    if (!now_ns_) now_ns_ = [] { return performance_counter_ns(); };
    if (!output_)
        output_ = [](const std::wstring& line) {
            std::fputs(wide_to_utf8(line).c_str(), stderr);
            std::fflush(stderr);
        };
}

void RateMeter::Tick() {
    const std::int64_t now = now_ns_();
    // The first tick only opens the window, so every line counts the ticks
    // that followed its window's start, the first line too.
    if (window_start_ == 0) {
        window_start_ = now;
        return;
    }
    ++count_;
    // Example: ticks every 100 ms after the opening one reach 1 000 000 000 ns at the tenth, which
    // prints 10 and opens the next window at that tick.
    if (now - window_start_ > 999'999'999) {
        output_(L"[" + name_ + L"] Rate: " + std::to_wstring(count_) + L"\n");
        window_start_ = now;
        count_ = 0;
    }
}

WorkerThread::WorkerThread(float rate, std::function<void()> tick, RenderTiming timing,
                           std::shared_ptr<RateMeter> meter)
    : timing_(std::move(timing)), tick_(std::move(tick)), meter_(std::move(meter)) {
    clock_ = std::make_shared<Clock>(Clock::Make(rate, timing_.now_ns()));
    thread_ = std::thread(&WorkerThread::tick_loop, this);
}

WorkerThread::~WorkerThread() {
    {
        // Under the pause mutex, so a paused loop cannot miss the request.
        std::lock_guard lock(pause_mutex_);
        // With the flag set under the mutex, the loop is either before its predicate check and
        // sees it, or already waiting and gets the notify.
        stop_.store(true);
    }
    pause_changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void WorkerThread::tick_loop() {
    os::set_current_thread_name("nvv-tick");
    try {
        {
            auto relative = std::make_shared<RelativeClock>(clock_, timing_.now_ns());
            std::lock_guard lock(clock_mutex_);
            relative_clock_ = std::move(relative);
        }
        clock_created_.notify_all();
        const std::vector<std::shared_ptr<Clock>> clocks{clock_};
        while (!stop_.load()) {
            {
                std::unique_lock lock(pause_mutex_);
                pause_changed_.wait(lock, [&] { return !pause_ || stop_.load(); });
            }
            if (stop_.load()) break;
            clock_->Stamp(timing_.now_ns());
            tick_();
            if (meter_) meter_->Tick();
            // Rate 0 ticks back to back and counts nothing.
            if (clock_->rate == 0) continue;
            pace_clocks(clocks, timing_, &stop_);
        }
    } catch (const std::exception& e) {
        LogMessage(Error) << "WorkerThread: the tick loop ended: " << e.what();
    } catch (...) {
        LogMessage(Error) << "WorkerThread: the tick loop ended";
    }
}

std::unique_lock<std::mutex> WorkerThread::wait_for_clock() {
    std::unique_lock lock(clock_mutex_);
    clock_created_.wait(lock, [&] { return relative_clock_ != nullptr; });
    return lock;
}

// Callers hold the clock mutex, since relative_clock_ is read here without locking.
std::int64_t WorkerThread::read_now() const { return relative_clock_->ElapsedMs(timing_.now_ns()); }

std::int64_t WorkerThread::Now() {
    auto lock = wait_for_clock();
    return read_now();
}

bool WorkerThread::Now(std::chrono::milliseconds limit, std::int64_t& ms) {
    std::unique_lock lock(clock_mutex_);
    if (!clock_created_.wait_for(lock, limit, [&] { return relative_clock_ != nullptr; })) return false;
    ms = read_now();
    return true;
}

void WorkerThread::Pause() {
    {
        auto lock = wait_for_clock();
        // The clock stops counting before the loop stops ticking; no notify is needed because
        // setting the flag only makes the next wait block.
        relative_clock_->BeginPause(timing_.now_ns());
    }
    std::lock_guard lock(pause_mutex_);
    pause_ = true;
}

void WorkerThread::Resume() {
    {
        auto lock = wait_for_clock();
        relative_clock_->EndPause(timing_.now_ns());
    }
    {
        std::lock_guard lock(pause_mutex_);
        pause_ = false;
    }
    // Without this notify a loop waiting on the pause flag would sleep until the destructor's
    // notify.
    pause_changed_.notify_all();
}

}  // namespace vantle
