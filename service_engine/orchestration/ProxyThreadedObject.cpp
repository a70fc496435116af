#include "service_engine/orchestration/ProxyThreadedObject.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "platform/os/Os.h"
#include "service_engine/core/Logger.h"

namespace vantle {

namespace {
constexpr auto kIdleWait = std::chrono::milliseconds(500);
}

struct ProxyThreadedObject::State {
    std::mutex wake_mutex;
    std::condition_variable wake;
    std::mutex queue_mutex;
    std::list<std::function<void()>> queue;
    std::mutex stop_mutex;
    std::condition_variable stopped_condition;
    bool stopped = false;
    std::atomic<bool> stop{false};
    std::thread::id worker;
};

ProxyThreadedObject::ProxyThreadedObject() : state_(std::make_shared<State>()) {
    std::thread worker(proxy_loop, state_);
    state_->worker = worker.get_id();
    worker.detach();
}

ProxyThreadedObject::~ProxyThreadedObject() { StopWorker(); }

Results ProxyThreadedObject::Post(std::function<void()> callable) {
    if (state_->stop.load()) return Results::Aborted;
    {
        std::lock_guard lock(state_->queue_mutex);
        state_->queue.push_back(std::move(callable));
    }
    // Without the wake mutex: a worker in the middle of a pass misses it and
    // picks the callable up when its next wait times out.
    state_->wake.notify_one();
    return Results::Pending;
}

void ProxyThreadedObject::StopWorker() {
    State& s = *state_;
    {
        // Under the wake mutex, so that a worker about to wait sees the flag
        // or gets the signal.
        std::lock_guard lock(s.wake_mutex);
        s.stop.store(true);
    }
    s.wake.notify_all();
    if (std::this_thread::get_id() != s.worker) {
        std::unique_lock lock(s.stop_mutex);
        s.stopped_condition.wait(lock, [&] { return s.stopped; });
    }
    std::list<std::function<void()>> dropped;
    std::lock_guard lock(s.queue_mutex);
    dropped.swap(s.queue);
}

void ProxyThreadedObject::proxy_loop(std::shared_ptr<State> state) {
    State& s = *state;
    os::set_current_thread_name("Proxy Thread");
    while (!s.stop.load()) {
        std::list<std::function<void()>> pass;
        {
            std::lock_guard lock(s.queue_mutex);
            pass.swap(s.queue);
        }
        for (auto& callable : pass) {
            if (s.stop.load()) break;
            // One failing broadcast must not end the process or the others.
            try {
                callable();
            } catch (const std::exception& e) {
                log_utf8(Error, std::string("Proxy Thread: a queued task threw: ") + e.what());
            } catch (...) {
                log_utf8(Error, "Proxy Thread: a queued task threw");
            }
        }
        // Destroying the callables may release the object itself.
        pass.clear();

        bool timed_out;
        {
            std::unique_lock lock(s.wake_mutex);
            if (s.stop.load()) break;
            timed_out = s.wake.wait_for(lock, kIdleWait) == std::cv_status::timeout;
        }
        if (timed_out) {
            bool waiting;
            {
                std::lock_guard lock(s.queue_mutex);
                waiting = !s.queue.empty();
            }
            if (waiting) log_utf8(Debug, "work was waiting for the timeout!");
        }
    }
    {
        std::lock_guard lock(s.stop_mutex);
        s.stopped = true;
    }
    s.stopped_condition.notify_all();
}

}  // namespace vantle
