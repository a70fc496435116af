/*
 * Runs queued jobs in order on a single worker thread started by the constructor; enqueue appends
 * a job under the mutex and wakes the worker, and shutdown sets the flag and joins.
 */
#include "service_engine/epc/ThreadPool.h"

#include <iostream>

namespace vantle {

ThreadPool::ThreadPool() : worker_([this] { worker(); }) {}

ThreadPool::~ThreadPool() {
    if (worker_.joinable()) shutdown();
}

void ThreadPool::enqueue(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    changed_.notify_one();
}

void ThreadPool::shutdown() {
    {
        std::lock_guard lock(mutex_);
        shutdown_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void ThreadPool::worker() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return !jobs_.empty() || shutdown_; });
            // The queue is empty here only once shutdown_ is set, so jobs queued before shutdown
            // still run; an exception thrown by a job is reported and the loop goes on.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        try {
            job();
        } catch (...) {
            std::cerr << "Exception in ThreadPool worker" << std::endl;
        }
    }
}

}  // namespace vantle
