#pragma once
// The shared render thread's loop and its frame pacing.
#include <memory>
#include <vector>

#include "service_engine/pictures/Clock.h"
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

// Waits until the earliest deadline of the clocks and raises their ticks; a
// clock of rate 0 makes every clock tick at once without waiting.
void pace_clocks(const std::vector<std::shared_ptr<Clock>>& clocks, const RenderTiming& timing);

}  // namespace vantle
