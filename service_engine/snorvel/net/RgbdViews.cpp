/*
 * Keeps one process-wide factory pointer, set by a backend, and uses it to make a views drawer for
 * a renderer; with no factory set, none is made.
 */
#include "service_engine/snorvel/net/RgbdViews.h"

#include <atomic>

namespace vantle {

namespace {
std::atomic<RgbdViewsDrawerFactory> g_factory{nullptr};
}

RgbdViewsDrawer::~RgbdViewsDrawer() = default;

void set_rgbd_views_drawer_factory(RgbdViewsDrawerFactory factory) { g_factory.store(factory); }

std::shared_ptr<RgbdViewsDrawer> make_rgbd_views_drawer(Renderer& renderer) {
    const RgbdViewsDrawerFactory factory = g_factory.load();
    return factory ? factory(renderer) : nullptr;
}

}  // namespace vantle
