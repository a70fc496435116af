#pragma once
// The state all renderers of the process share, and the shared render thread.
//
// The render thread runs while at least one renderer is started: it ends when
// the last renderer shuts down (or at the global teardown), and the next start
// makes a new one. Each run of the thread has its own stop flag, so a run that
// is still finishing never eats the stop request of its successor.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "service_engine/pictures/RenderTiming.h"

namespace vantle {

class Renderer;
class IService;


// One run of the shared render thread.
class RenderThreadRun {
public:
    std::atomic<bool> stop{false};
    std::atomic<std::uint32_t> thread_id{0};
    std::atomic<std::int64_t> system_thread_id{0};

    void MarkEnded();
    bool Ended();
    // True when the run ended within `limit`.
    bool WaitEnded(std::chrono::milliseconds limit);

private:
    std::mutex mutex_;
    std::condition_variable ended_cv_;
    bool ended_ = false;
};

class InterRendererDependencies {
public:
    using ServiceProvider = std::function<std::shared_ptr<IService>()>;

    InterRendererDependencies();
    virtual ~InterRendererDependencies();
    InterRendererDependencies(const InterRendererDependencies&) = delete;
    InterRendererDependencies& operator=(const InterRendererDependencies&) = delete;

    std::list<std::shared_ptr<Renderer>> renderers;   // drawn by the loop
    std::list<std::shared_ptr<Renderer>> incoming;    // started since the loop last looked
    // Also guards every renderer's encoder switch and the GL part of a shutdown.
    std::recursive_mutex list_mutex;
    std::recursive_mutex incoming_mutex;
    std::atomic<std::int32_t> start_count{0};

    // Where the render loop finds the service's command queue; empty: no commands.
    ServiceProvider service_provider;
    RenderTiming timing;
    std::chrono::milliseconds idle_wait_limit{300};
    // False: started renderers join the list but no thread is made; whoever
    // set it runs render_loop itself (the loop's tests drive it cycle by cycle).
    bool start_render_thread = true;

    std::shared_ptr<IService> Service() const;

    // A renderer drawn by the loop (`background`) joins the list and a render
    // thread is made sure to run (it becomes the owner of a new run); one its
    // host draws is left out.
    // Throws std::system_error when the thread cannot be created.
    void AddStarted(const std::shared_ptr<Renderer>& renderer, bool background);
    // Takes the renderer out of both lists; the run stops when none is left.
    void RemoveShutDown(const Renderer* renderer);
    // Global teardown: stops the running thread and joins every render thread
    // started so far. One that has not ended its run within `limit` makes it
    // false, and is let go, or with `wait_past_limit` joined all the same.
    // Nothing of theirs runs once it returns true, or with `wait_past_limit`.
    bool StopRenderThread(std::chrono::milliseconds limit, bool wait_past_limit = false);

    std::shared_ptr<RenderThreadRun> CurrentRun();
    // The latest run started, ended or not.
    std::shared_ptr<RenderThreadRun> LastRun();
    bool RenderThreadRunning();
    bool OnRenderThread();

private:
    std::mutex thread_mutex_;  // before the list mutexes
    std::shared_ptr<RenderThreadRun> run_;
    std::shared_ptr<RenderThreadRun> last_run_;  // a new run waits for it to end
    // Every thread started and not yet joined, with its run: a run that has
    // ended still unwinds (and may let go of renderers) before its thread does.
    std::vector<std::pair<std::shared_ptr<RenderThreadRun>, std::thread>> threads_;
};

std::shared_ptr<InterRendererDependencies> make_inter_renderer_dependencies();

}  // namespace vantle
