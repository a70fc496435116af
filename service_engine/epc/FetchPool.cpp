#include "service_engine/epc/FetchPool.h"

#include <system_error>
#include <utility>

namespace vantle {

FetchPool::FetchPool(std::size_t threads) : threads_(threads) {}

FetchPool::~FetchPool() { Close(); }

void FetchPool::Run(std::function<void()> job) {
    auto queued = std::make_shared<Job>();
    queued->work = std::move(job);
    std::unique_lock lock(mutex_);
    if (closed_) return;
    queue_.push_back(queued);
    if (idle_ < queue_.size() && workers_.size() < threads_) {
        try {
            workers_.emplace_back([this] { worker(); });
            ++idle_;
        } catch (const std::system_error&) {
            // The threads there take it in turn; with none it is not run.
            if (workers_.empty()) {
                queue_.pop_back();
                return;
            }
        }
    }
    changed_.notify_all();
    // A job already running is waited for even at a close: it may write
    // into what the caller holds.
    changed_.wait(lock, [&] { return queued->done || (closed_ && !queued->started); });
}

void FetchPool::Close() {
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        queue_.clear();
        workers.swap(workers_);
    }
    changed_.notify_all();
    for (auto& w : workers) w.join();
}

void FetchPool::worker() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return closed_ || !queue_.empty(); });
        if (closed_) return;
        auto job = std::move(queue_.front());
        queue_.pop_front();
        job->started = true;
        --idle_;
        lock.unlock();
        try {
            job->work();
        } catch (...) {
            // A failed fetch is the request's own failure; the thread goes on.
        }
        job->work = nullptr;
        lock.lock();
        ++idle_;
        job->done = true;
        changed_.notify_all();
    }
}

}  // namespace vantle
