#pragma once
// The shared render thread's loop; it paces its clocks by pace_clocks.
#include <memory>
#include <vector>

#include "service_engine/pictures/Clock.h"
#include "service_engine/pictures/RenderTiming.h"
#include "service_engine/snorvel/InterRendererDependencies.h"

namespace vantle {

class Renderer;

// Thread entry of one run: waits for the previous run to end, then loops
// until this run is told to stop.
void render_thread_main(std::shared_ptr<InterRendererDependencies> dependencies, std::shared_ptr<Renderer> owner,
                        std::shared_ptr<RenderThreadRun> run, std::shared_ptr<RenderThreadRun> previous);

// With `single` one cycle for that renderer alone on the calling thread; else
// cycles until `run` stops. `owner` pumps the commands (when it is gone, the
// oldest renderer in the list takes over).
void render_loop(InterRendererDependencies& dependencies, std::weak_ptr<Renderer> owner,
                 const std::shared_ptr<Renderer>& single, RenderThreadRun* run = nullptr);

}  // namespace vantle
