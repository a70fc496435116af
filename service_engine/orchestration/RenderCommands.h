#pragma once
// What the verbs that hand work to the render thread share.
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "service_engine/core/CommandQueue.h"
#include "service_engine/core/Results.h"
#include "service_engine/core/Variant.h"

namespace vantle {

class IPlaylist;
class IService;
class Orchestration;

// Tags the command with the calling thread's tag and raises the pending
// flag, so the render thread pumps it in its next cycle. An empty target
// leaves it to the renderer that pumps.
void queue_render_command(IService& service, RenderCommand command, std::weak_ptr<Renderer> target = {});
// The same through the process's service.
void queue_render_command(RenderCommand command);

// Stores the payload under "payload", named like its key.
void store_payload(VariantMap& results, VariantMap payload);

// Retires a named playlist on the render thread: finishes it on the renderer
// the command runs with (when it is that renderer's current source playback
// stops and its jobs are cancelled), then removes the name from the
// orchestration. With `done`, the removal's result is handed over last.
RenderCommand playlist_removal_command(std::shared_ptr<Orchestration> orchestration, std::wstring name,
                                       std::shared_ptr<IPlaylist> playlist,
                                       std::shared_ptr<std::promise<int>> done = {});

// Queues the removal and waits for it at most `bound`. Completion once it ran;
// Aborted when the bound passed first (the command still runs later and
// touches only what it holds); Failure when it was dropped unrun (its target
// renderer went away). Never call it on the render thread.
Results remove_playlist_and_wait(IService& service, std::shared_ptr<Orchestration> orchestration,
                                 std::wstring name, std::shared_ptr<IPlaylist> playlist,
                                 std::chrono::milliseconds bound, std::weak_ptr<Renderer> target = {});

}  // namespace vantle
