/*
 * Runs the lifecycle of the shared render thread for all renderers of the process. AddStarted
 * queues a background renderer in incoming, and when start_render_thread is set it makes a new
 * RenderThreadRun and thread on the first start or whenever no live run exists. RemoveShutDown
 * drops a renderer from both lists and raises the current run's stop flag once both are empty. A
 * thread stays in threads_ until a later AddStarted finds its run ended, or StopRenderThread or
 * the destructor joins or detaches it. Each method here takes thread_mutex_ before any list mutex.
 */
#include "service_engine/snorvel/InterRendererDependencies.h"

#include <algorithm>
#include <system_error>

#include "platform/os/Os.h"
#include "service_engine/pictures/Clock.h"
#include "service_engine/snorvel/RenderLoop.h"
#include "service_engine/snorvel/Renderer.h"

namespace vantle {

// The flag only changes under the mutex, and the notify comes after the lock is left, so woken
// waiters do not block on it again.
void RenderThreadRun::MarkEnded() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    ended_cv_.notify_all();
}

bool RenderThreadRun::Ended() {
    std::lock_guard lock(mutex_);
    return ended_;
}

bool RenderThreadRun::WaitEnded(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return ended_cv_.wait_for(lock, limit, [&] { return ended_; });
}

InterRendererDependencies::InterRendererDependencies() : timing(default_render_timing()) {}

InterRendererDependencies::~InterRendererDependencies() {
    // A run holds the dependencies while it lives, so none runs here: the
    // last reference may be a thread's own, as it leaves.
    for (auto& [run, thread] : threads_) {
        if (!thread.joinable()) continue;
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
}

std::shared_ptr<IService> InterRendererDependencies::Service() const {
    return service_provider ? service_provider() : nullptr;
}

void InterRendererDependencies::AddStarted(const std::shared_ptr<Renderer>& renderer, bool background) {
    // A renderer its host draws never joins the shared thread's list: that
    // thread would bind its context there too and race the host on it.
    if (!background) return;
    std::unique_lock thread_lock(thread_mutex_);
    {
        std::lock_guard lock(incoming_mutex);
        incoming.push_back(renderer);
    }
    timing.yield();
    // Only the very first start ever sees 0; every later start decides from run_.
    const bool first = start_count.fetch_add(1) == 0;
    if (!start_render_thread) return;
    // A run already asked to stop is replaced, never revived, because its stop flag stays set.
    if (!first && run_ && !run_->stop.load()) return;
    auto run = std::make_shared<RenderThreadRun>();
    std::thread thread;
    try {
        // The run keeps the dependencies alive; the loop holds its owner weakly.
        std::shared_ptr<InterRendererDependencies> self(renderer->Dependencies());
        // The previous run goes to the new thread, which by its field's comment waits for it to
        // end; last_run_ moves on only once the thread exists.
        thread = std::thread(render_thread_main, std::move(self), renderer, run, last_run_);
    } catch (const std::system_error&) {
        std::lock_guard lock(incoming_mutex);
        incoming.remove(renderer);
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "render thread");
    }
    threads_.emplace_back(run, std::move(thread));
    last_run_ = run;
    run_ = std::move(run);
    // Threads of ended runs are only unwinding: joined here, outside the lock,
    // so a long-lived process does not collect them.
    std::vector<std::thread> finished;
    for (auto it = threads_.begin(); it != threads_.end();) {
        if (it->first->Ended() && it->second.get_id() != std::this_thread::get_id()) {
            finished.push_back(std::move(it->second));
            it = threads_.erase(it);
        } else {
            ++it;
        }
    }
    // Joining under the lock would hold up every other start, stop and query for as long as the
    // unwinding takes.
    thread_lock.unlock();
    for (auto& ended : finished)
        if (ended.joinable()) ended.join();
}

void InterRendererDependencies::RemoveShutDown(const Renderer* renderer) {
    // thread_mutex_ serializes this with AddStarted, so no start can slip in between the emptiness
    // check and the stop.
    std::lock_guard thread_lock(thread_mutex_);
    bool empty = false;
    {
        std::lock_guard lock(list_mutex);
        renderers.remove_if([&](const std::shared_ptr<Renderer>& r) { return r.get() == renderer; });
        std::lock_guard in_lock(incoming_mutex);
        incoming.remove_if([&](const std::shared_ptr<Renderer>& r) { return r.get() == renderer; });
        empty = renderers.empty() && incoming.empty();
    }
    // The thread is not joined here; it stays in threads_ for a later AddStarted or
    // StopRenderThread.
    if (empty && run_) {
        run_->stop.store(true);
        run_.reset();
    }
}

bool InterRendererDependencies::StopRenderThread(std::chrono::milliseconds limit, bool wait_past_limit) {
    std::shared_ptr<RenderThreadRun> run;
    std::vector<std::pair<std::shared_ptr<RenderThreadRun>, std::thread>> threads;
    {
        std::lock_guard thread_lock(thread_mutex_);
        // Taking run_ and threads_ under the lock and waiting outside it lets finishing threads
        // still call methods that lock thread_mutex_.
        run = std::move(run_);
        threads.swap(threads_);
    }
    if (run) run->stop.store(true);
    bool ended = true;
    // One deadline serves all threads: with a limit of 300 ms, if the first thread takes 200 ms,
    // the second gets about 100 ms, and any later one none once it has passed.
    const auto until = std::chrono::steady_clock::now() + limit;
    for (auto& [thread_run, thread] : threads) {
        if (!thread.joinable()) continue;
        // Called from a render thread: that one leaves after this cycle.
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
            continue;
        }
        const auto left = std::max(std::chrono::steady_clock::duration::zero(), until - std::chrono::steady_clock::now());
        if (thread_run->WaitEnded(std::chrono::duration_cast<std::chrono::milliseconds>(left))) {
            thread.join();
            continue;
        }
        ended = false;
        if (wait_past_limit)
            thread.join();
        else
            thread.detach();
    }
    return ended;
}

std::shared_ptr<RenderThreadRun> InterRendererDependencies::CurrentRun() {
    std::lock_guard thread_lock(thread_mutex_);
    return run_;
}

std::shared_ptr<RenderThreadRun> InterRendererDependencies::LastRun() {
    std::lock_guard thread_lock(thread_mutex_);
    return last_run_;
}

bool InterRendererDependencies::RenderThreadRunning() {
    auto run = CurrentRun();
    return run && !run->stop.load() && !run->Ended();
}

bool InterRendererDependencies::OnRenderThread() {
    auto run = CurrentRun();
    // False between runs, since run_ is then null.
    return run && run->thread_id.load() == os::current_thread_id();
}

std::shared_ptr<InterRendererDependencies> make_inter_renderer_dependencies() {
    return std::make_shared<InterRendererDependencies>();
}

}  // namespace vantle
