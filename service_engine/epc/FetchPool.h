#pragma once
// Threads of their own for the remote files that requests fetch: at most so
// many transfers at once, the others wait in arrival order behind them. The
// threads that read clients' requests never carry a transfer.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vantle {

class FetchPool {
public:
    explicit FetchPool(std::size_t threads);
    ~FetchPool();
    FetchPool(const FetchPool&) = delete;
    FetchPool& operator=(const FetchPool&) = delete;

    // Runs the job on a pool thread and returns once it has run, or at once
    // without running it when the pool is closed or no thread can be made.
    void Run(std::function<void()> job);
    // Runs no more jobs, wakes the callers of those still queued, waits for
    // the ones running (a transfer ends at a teardown), whose callers wake
    // once they are done.
    void Close();

private:
    struct Job {
        std::function<void()> work;
        bool started = false;
        bool done = false;
    };
    void worker();

    const std::size_t threads_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<Job>> queue_;
    std::vector<std::thread> workers_;
    std::size_t idle_ = 0;
    bool closed_ = false;
};

}  // namespace vantle
