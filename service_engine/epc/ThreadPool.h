#pragma once
// The HTTP server's task queue: one worker thread, so REST connections are
// served one at a time, in the order they were accepted.
#include <httplib.h>

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace vantle {

using TaskQueue = httplib::TaskQueue;

class ThreadPool : public TaskQueue {
public:
    // Starts the worker; std::system_error when it cannot.
    ThreadPool();
    ~ThreadPool() override;
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void enqueue(std::function<void()> job) override;
    // Runs every queued job, then joins the worker.
    void shutdown() override;
    void on_idle() override {}

private:
    void worker();

    std::list<std::function<void()>> jobs_;
    bool shutdown_ = false;
    std::condition_variable changed_;
    std::mutex mutex_;
    std::thread worker_;  // last: it starts once the rest exists
};

}  // namespace vantle
