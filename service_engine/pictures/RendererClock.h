#pragma once
// The renderer sits above the frame types, so a frame source reaches its
// renderer's clock through a lookup the renderer installs when it is made.
#include <memory>

#include "service_engine/core/Results.h"

namespace vantle {

class Renderer;
struct Clock;

using RendererClockLookup = Results (*)(Renderer& renderer, std::shared_ptr<Clock>& clock);

void set_renderer_clock_lookup(RendererClockLookup lookup);
// Failure (and no clock) until a renderer has installed the lookup.
Results renderer_clock(Renderer& renderer, std::shared_ptr<Clock>& clock);

}  // namespace vantle
