/*
 * Implements the transport verbs through one table-driven handler. Each verb names a constant
 * TransportStep: its reply event, its optional second key, how that key is read, and a
 * capture-free function that does the step. run_transport_verb checks the keys, looks up the
 * orchestration and reads the argument. It then queues a render command that calls the step's
 * function with the pumping renderer and the orchestration, and it answers Pending with the event
 * at once.
 */
#include "service_engine/orchestration/TransportVerbs.h"

#include <cstdint>
#include <memory>
#include <string>

#include "service_engine/core/Orchestration.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/orchestration/RenderCommands.h"
#include "service_engine/orchestration/VerbConventions.h"
#include "service_engine/snorvel/Renderer.h"

namespace vantle {

namespace {

// Says how the second key's value becomes the step's integer: not at all, as a whole number, or as
// a flag collapsed to 0 or 1.
enum class Argument { None, Index, Flag };

struct TransportStep {
    const wchar_t* reply;  // the reply payload's "event"
    const wchar_t* key;    // the second required key
    // Steps with Argument::None have a null key and always receive 0.
    Argument argument;
    // On the render thread; the renderer may be missing, the broadcast is not.
    void (*run)(Renderer* renderer, Orchestration& orchestration, std::int32_t argument);
};

// A plain function pointer, filled from a capture-free lambda, keeps each step a constexpr
// constant. The renderer is called first, and the broadcast goes out even when there is no
// renderer.
constexpr TransportStep kPlay{L"Transport Control Play", nullptr, Argument::None,
                              [](Renderer* r, Orchestration& o, std::int32_t) {
                                  if (r) r->Play();
                                  o.BroadcastTransportControlPlay();
                              }};
constexpr TransportStep kPause{L"Transport Control Pause", nullptr, Argument::None,
                               [](Renderer* r, Orchestration& o, std::int32_t) {
                                   if (r) r->Pause();
                                   o.BroadcastTransportControlPause();
                               }};
// Clients have always been answered "Nexy"; the broadcast says "Next".
constexpr TransportStep kNext{L"Transport Control Nexy", nullptr, Argument::None,
                              [](Renderer* r, Orchestration& o, std::int32_t) {
                                  if (r) r->Next();
                                  o.BroadcastTransportControlNext();
                              }};
constexpr TransportStep kPrevious{L"Transport Control Previous", nullptr, Argument::None,
                                  [](Renderer* r, Orchestration& o, std::int32_t) {
                                      if (r) r->Previous();
                                      o.BroadcastTransportControlPrevious();
                                  }};
// The index reaches the renderer exactly as read, and the broadcast carries that same index
// whether or not the renderer accepted it.
constexpr TransportStep kSeek{L"Transport Control Seek To Index", L"index", Argument::Index,
                              [](Renderer* r, Orchestration& o, std::int32_t index) {
                                  if (r) r->SeekToIndex(index);
                                  o.BroadcastTransportControlSeekToIndex(index);
                              }};
// The flag arrives as 0 or 1 and is turned back into a bool for both calls.
constexpr TransportStep kLoopSingle{L"Transport Control Loop Single", L"value", Argument::Flag,
                                    [](Renderer* r, Orchestration& o, std::int32_t on) {
                                        if (r) r->SetLoopSingle(on != 0);
                                        o.BroadcastTransportControlLoopSingle(on != 0);
                                    }};

Results run_transport_verb(const TransportStep& step, const VariantMap& params, VariantMap& results) {
    if (step.key) {
        // A step with a second key needs both keys; if either is missing it answers ErrorInParams
        // and writes nothing.
        if (!has_keys(params, {L"orchestration", step.key})) return Results::ErrorInParams;
    } else if (!has_keys(params, {L"orchestration"})) {
        return Results::Completion;
    }
    const std::wstring guid = read_text(params.at(L"orchestration"));
    std::shared_ptr<Orchestration> orchestration = get_orchestration(guid, 1);
    // An unknown guid shows up only in the status. The empty text leaves out the "orchestration"
    // entry, and the call itself still completes.
    if (!orchestration) {
        write_status(L"", Results::UnknownOrchestration, results);
        return Results::Completion;
    }
    std::int32_t argument = 0;
    // read_whole_number takes the value's first four bytes, so a text or map value reads as index
    // 0.
    if (step.argument == Argument::Index) argument = read_whole_number(params.at(step.key));
    if (step.argument == Argument::Flag) argument = read_flag(params.at(step.key)) ? 1 : 0;

    // The refusal of a step (no source, not a playlist, index out of range)
    // is not reported: the client was answered already.
    queue_render_command([run = step.run, orchestration, argument](std::shared_ptr<Renderer> renderer) {
        // The shared_ptr capture keeps the orchestration alive until the command runs.
        // renderer.get() may be null, and every step checks for that before calling it.
        run(renderer.get(), *orchestration, argument);
    });

    VariantMap payload;
    payload.emplace(L"event", Variant(std::wstring(step.reply), L"event"));
    // The client gets Pending with the guid echoed back; the step's actual outcome reaches clients
    // only through the broadcast.
    write_status(guid, Results::Pending, results);
    store_payload(results, std::move(payload));
    return Results::Completion;
}

}  // namespace

// Each public verb binds one step. For example, seek needs "orchestration" and "index" and answers
// with the event "Transport Control Seek To Index".
Results transport_control_play(const VariantMap& p, VariantMap& r) { return run_transport_verb(kPlay, p, r); }
Results transport_control_pause(const VariantMap& p, VariantMap& r) { return run_transport_verb(kPause, p, r); }
Results transport_control_next(const VariantMap& p, VariantMap& r) { return run_transport_verb(kNext, p, r); }
Results transport_control_previous(const VariantMap& p, VariantMap& r) { return run_transport_verb(kPrevious, p, r); }
Results transport_control_seek_to_index(const VariantMap& p, VariantMap& r) { return run_transport_verb(kSeek, p, r); }
Results transport_control_loop_single(const VariantMap& p, VariantMap& r) {
    return run_transport_verb(kLoopSingle, p, r);
}

}  // namespace vantle
