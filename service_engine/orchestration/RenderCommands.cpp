/*
 * Hands closures to the render thread and lets a verb wait for a playlist removal. A command is
 * queued on the service with its target, and then the pending flag is raised.
 * playlist_removal_command captures everything the removal needs, so the closure can run alone on
 * the render thread. remove_playlist_and_wait pairs that closure with a promise, and its future
 * tells apart a run, a drop and a timeout.
 */
#include "service_engine/orchestration/RenderCommands.h"

#include <utility>

#include "service_engine/core/Orchestration.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/Service.h"
#include "service_engine/pictures/IPlaylist.h"
#include "service_engine/snorvel/Renderer.h"

namespace vantle {

void queue_render_command(IService& service, RenderCommand command, std::weak_ptr<Renderer> target) {
    // The command is queued before the flag is raised, so the cycle that sees the flag finds the
    // command waiting.
    service.AddTaggedCommand(std::move(command), std::move(target));
    service.SetPendingCommands();
}

void queue_render_command(RenderCommand command) {
    // Without a process service the command is silently dropped and never runs.
    if (auto service = get_service()) queue_render_command(*service, std::move(command));
}

void store_payload(VariantMap& results, VariantMap payload) {
    // Any earlier "payload" entry is replaced.
    results.insert_or_assign(L"payload", Variant(payload, L"payload"));
}

RenderCommand playlist_removal_command(std::shared_ptr<Orchestration> orchestration, std::wstring name,
                                       std::shared_ptr<IPlaylist> playlist, std::shared_ptr<std::promise<int>> done) {
    // The captures are by value, so the orchestration and the playlist stay alive until the
    // command runs, even after a waiting verb has given up.
    return [orchestration = std::move(orchestration), name = std::move(name), playlist = std::move(playlist),
            done = std::move(done)](std::shared_ptr<Renderer> renderer) {
        if (renderer && playlist) renderer->FinishSource(playlist);
        // Without an orchestration the removal counts as Failure, and the promise is still
        // fulfilled.
        const Results removed = orchestration ? orchestration->RemovePlaylist(name) : Results::Failure;
        if (done) done->set_value(static_cast<int>(removed));
    };
}

Results remove_playlist_and_wait(IService& service, std::shared_ptr<Orchestration> orchestration,
                                 std::wstring name, std::shared_ptr<IPlaylist> playlist,
                                 std::chrono::milliseconds bound, std::weak_ptr<Renderer> target) {
    auto done = std::make_shared<std::promise<int>>();
    std::future<int> removed = done->get_future();
    queue_render_command(
        service, playlist_removal_command(std::move(orchestration), std::move(name), std::move(playlist), done),
        std::move(target));
    // The command holds the only other reference to the promise: a command
    // dropped unrun breaks it, which readies the future too.
    done.reset();
    if (removed.wait_for(bound) != std::future_status::ready) return Results::Aborted;
    try {
        removed.get();
        return Results::Completion;
    } catch (const std::future_error&) {
        return Results::Failure;
    }
}

}  // namespace vantle
