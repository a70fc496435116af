/*
 * The installed lookup is kept in an atomic, so installing and reading it need no lock.
 * renderer_clock empties the clock before asking.
 */
#include "service_engine/pictures/RendererClock.h"

#include <atomic>

namespace vantle {

namespace {
std::atomic<RendererClockLookup> g_lookup{nullptr};
}  // namespace

void set_renderer_clock_lookup(RendererClockLookup lookup) { g_lookup.store(lookup); }

Results renderer_clock(Renderer& renderer, std::shared_ptr<Clock>& clock) {
    clock.reset();
    const RendererClockLookup lookup = g_lookup.load();
    return lookup ? lookup(renderer, clock) : Results::Failure;
}

}  // namespace vantle
