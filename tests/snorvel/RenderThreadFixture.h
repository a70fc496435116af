#pragma once
// What the render-thread tests share: a service whose commands the thread
// pumps, the renderers' shared state, and a bounded wait.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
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

struct RenderThreadFixture : ::testing::Test {
    std::shared_ptr<BaseService> service = std::make_shared<BaseService>(0, nullptr, true);
    std::shared_ptr<InterRendererDependencies> deps = make_inter_renderer_dependencies();

    RenderThreadFixture() {
        std::weak_ptr<BaseService> weak = service;
        deps->service_provider = [weak]() -> std::shared_ptr<IService> { return weak.lock(); };
    }
    ~RenderThreadFixture() override {
        deps->StopRenderThread(kHang);
        // A renderer the test left started holds the dependencies that list it.
        std::lock_guard list(deps->list_mutex);
        std::lock_guard in(deps->incoming_mutex);
        deps->renderers.clear();
        deps->incoming.clear();
    }
};

}  // namespace vantle::test
