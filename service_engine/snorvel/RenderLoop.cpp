#include "service_engine/snorvel/RenderLoop.h"

#include <algorithm>
#include <exception>

#include "platform/os/Os.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/Service.h"
#include "service_engine/snorvel/Renderer.h"

namespace vantle {

namespace {

// Runs one renderer's frame under its frame mutex and the shared side of its
// gate. True when PrepareFrame skipped it (or the frame failed).
bool draw_frame(Renderer& renderer, bool is_last) {
    Renderer::FrameScope scope;
    std::lock_guard frame(renderer.FrameMutex());
    renderer.LockRendering();
    struct Unlock {
        Renderer& r;
        ~Unlock() { r.UnlockRendering(); }
    } unlock{renderer};
    try {
        if (renderer.PrepareFrame() != Results::Completion) return true;
        renderer.RenderFrame();
        renderer.PresentFrame(is_last);
        return false;
    } catch (const std::exception& e) {
        log_utf8(Error, std::string("Render loop: a frame failed: ") + e.what());
    } catch (...) {
        log_wide(Error, L"Render loop: a frame failed");
    }
    return true;
}

// The frame, then what it left to run once its locks are released.
bool draw_renderer(Renderer& renderer, bool is_last) {
    const bool skipped = draw_frame(renderer, is_last);
    renderer.RunAfterFrameWork();
    return skipped;
}

// Moves the started renderers into the list and picks the renderer that pumps
// the commands: the owner while it is in the list, else the oldest one there.
std::shared_ptr<Renderer> take_incoming(InterRendererDependencies& dependencies, std::weak_ptr<Renderer>& owner) {
    std::lock_guard list(dependencies.list_mutex);
    {
        std::lock_guard in(dependencies.incoming_mutex);
        for (auto& renderer : dependencies.incoming) dependencies.renderers.push_back(renderer);
        dependencies.incoming.clear();
    }
    std::shared_ptr<Renderer> current = owner.lock();
    const bool listed = current && std::find(dependencies.renderers.begin(), dependencies.renderers.end(), current) !=
                                       dependencies.renderers.end();
    if (!listed && !dependencies.renderers.empty()) {
        current = dependencies.renderers.front();
        owner = current;
    }
    return current;
}

void pump_commands(IService* service, const std::shared_ptr<Renderer>& pumper) {
    if (!service || !pumper) return;
    try {
        // A command queued for a window runs with that window's renderer (the
        // queue routes it); the rest run with the pumper.
        service->RunCommands(pumper);
        if (service->HasPendingCommands()) service->RunTaggedCommands(pumper);
    } catch (const std::exception& e) {
        log_utf8(Error, std::string("Render loop: a command failed: ") + e.what());
    } catch (...) {
        log_wide(Error, L"Render loop: a command failed");
    }
}

}  // namespace

void render_loop(InterRendererDependencies& dependencies, std::weak_ptr<Renderer> owner,
                 const std::shared_ptr<Renderer>& single, RenderThreadRun* run) {
    std::shared_ptr<IService> service = dependencies.Service();
    const RenderTiming& timing = dependencies.timing;
    if (!single) os::raise_current_thread_priority();
    std::shared_ptr<Renderer> pumper;
    for (;;) {
        std::vector<std::shared_ptr<Renderer>> snapshot;
        if (single) {
            snapshot.push_back(single);
        } else {
            std::lock_guard list(dependencies.list_mutex);
            snapshot.assign(dependencies.renderers.begin(), dependencies.renderers.end());
        }
        if (run && run->stop.load()) break;

        std::size_t skipped = 0;
        for (std::size_t i = 0; i < snapshot.size(); ++i)
            if (draw_renderer(*snapshot[i], i + 1 == snapshot.size())) ++skipped;

        pumper = take_incoming(dependencies, owner);
        if (!pumper && !single) break;  // no renderer is left to run commands with
        pump_commands(service.get(), pumper);

        std::vector<std::shared_ptr<Clock>> clocks;
        for (const auto& renderer : snapshot) {
            std::shared_ptr<Clock> clock;
            if (renderer->GetClock(clock) == Results::Completion && clock) clocks.push_back(std::move(clock));
        }
        pace_clocks(clocks, timing);
        if (single) return;

        if (!snapshot.empty() && skipped == snapshot.size() && pumper) pumper->IdleWait();
        pumper.reset();
        timing.yield();
    }
    // What was queued before the end still runs here, on the render thread;
    // commands of renderers that have gone are dropped by the queue.
    if (!pumper) pumper = owner.lock();
    pump_commands(service.get(), pumper);
}

void render_thread_main(std::shared_ptr<InterRendererDependencies> dependencies, std::shared_ptr<Renderer> owner,
                        std::shared_ptr<RenderThreadRun> run, std::shared_ptr<RenderThreadRun> previous) {
    run->thread_id.store(os::current_thread_id());
    run->system_thread_id.store(os::system_thread_id());
    os::set_current_thread_name("vantle render");
    os::minimise_timer_slack();  // the pacing wait sleeps to just before each deadline
    // Two runs never draw at once: the new one waits for the old one's last cycle.
    if (previous && !previous->WaitEnded(Renderer::kRenderThreadWait))
        log_wide(Warning, L"Render thread: the previous render thread did not end in time");
    std::weak_ptr<Renderer> weak_owner = owner;
    owner.reset();  // the loop must not keep its owner alive
    try {
        render_loop(*dependencies, std::move(weak_owner), nullptr, run.get());
    } catch (...) {
        log_wide(Error, L"Render thread ended by a failure");
    }
    run->MarkEnded();
}

}  // namespace vantle
