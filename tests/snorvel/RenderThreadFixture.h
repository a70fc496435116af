#pragma once
// What the render-thread tests share: a service whose commands the thread
// pumps, the renderers' shared state, and a bounded wait.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "service_engine/core/Service.h"
#include "service_engine/snorvel/InterRendererDependencies.h"

namespace vantle::test {

// Bounds of the waits only catch hangs; no outcome depends on them.
inline constexpr auto kHang = std::chrono::seconds(10);

template <class Pred>
bool eventually(Pred pred) {
    const auto end = std::chrono::steady_clock::now() + kHang;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The lists hold the renderers strongly and each renderer holds the lists:
// a test that never shuts its renderers down lets go of them here.
inline void forget_renderers(InterRendererDependencies& deps) {
    std::list<std::shared_ptr<Renderer>> drawn, incoming;
    {
        std::lock_guard list_lock(deps.list_mutex);
        std::lock_guard incoming_lock(deps.incoming_mutex);
        drawn.swap(deps.renderers);
        incoming.swap(deps.incoming);
    }
}

// A render thread marks its run ended before it lets go of its last objects
// and thread-locals; a test process that exits meanwhile has them reported
// as leaked. True once the run's thread has left the process.
inline bool render_thread_gone(const RenderThreadRun& run) {
    const auto id = run.system_thread_id.load();
    return id == 0 || !std::filesystem::exists("/proc/self/task/" + std::to_string(id));
}

struct RenderThreadFixture : ::testing::Test {
    std::shared_ptr<BaseService> service = std::make_shared<BaseService>(0, nullptr, true);
    std::shared_ptr<InterRendererDependencies> deps = make_inter_renderer_dependencies();

    RenderThreadFixture() {
        std::weak_ptr<BaseService> weak = service;
        deps->service_provider = [weak]() -> std::shared_ptr<IService> { return weak.lock(); };
    }
    ~RenderThreadFixture() override {
        const auto last = deps->LastRun();
        deps->StopRenderThread(kHang);
        forget_renderers(*deps);
        if (last) eventually([&] { return render_thread_gone(*last); });
    }
};

}  // namespace vantle::test
