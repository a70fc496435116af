/*
 * Implements the entry verbs and the helpers the other client verbs share. Entering looks an
 * orchestration up by name and adds a reference. Exiting looks it up by GUID, releases one
 * reference and removes the orchestration when the count returned is zero. Every handler past its
 * key check returns Completion and carries the verb's real outcome in the status written into
 * results, with the payload beside it.
 */
#include <cstdint>
#include <memory>

#include "service_engine/core/ISystemInformation.h"
#include "service_engine/core/IWindow.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/Orchestration.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/orchestration/ContextVerbs.h"
#include "service_engine/orchestration/VerbConventions.h"

namespace vantle {

const std::wstring api_version_text = L"0.1.0";

// Names the variant after its key so a map member carries its own name; insert_or_assign replaces
// an earlier value under the same key.
void set_member(VariantMap& map, const std::wstring& key, Variant value) {
    value.SetName(key);
    map.insert_or_assign(key, std::move(value));
}

// Returns Completion whatever the status, so callers pass the outcome in status; the payload map
// is wrapped in a Variant.
Results answer_with(VariantMap& results, const std::wstring& echoed, Results status, VariantMap payload) {
    set_member(results, L"payload", Variant(payload));
    write_status(echoed, status, results);
    return Results::Completion;
}

bool begin_client_verb(const VariantMap& params, VariantMap& results, std::initializer_list<const wchar_t*> keys,
           Results& answer, std::wstring& guid) {
    // A missing key is the only case where the handler's own return value reports an error.
    if (!has_keys(params, keys)) {
        answer = Results::ErrorInParams;
        return false;
    }
    guid = read_text(params.at(L"orchestration"));
    if (!get_orchestration(guid, 1)) {
        // The status echoes no text here, unlike show_window, which echoes the unknown GUID.
        write_status(L"", Results::UnknownOrchestration, results);
        answer = Results::Completion;
        return false;
    }
    return true;
}

namespace {

// -1 stands for the first window there is.
bool names_display(int head) {
    // -1 is accepted without asking for the display count. Any other head must lie in 0..count-1,
    // so with three displays head 3 is refused. Without system information every head but -1 is
    // refused.
    if (head == -1) return true;
    int count = 0;
    auto info = get_system_information();
    return head >= 0 && info && info->GetDisplayCount(count) == Results::Completion && head < count;
}

}  // namespace

Results enter_orchestration(const VariantMap& params, VariantMap& results) {
    if (!has_keys(params, {L"name"})) return Results::ErrorInParams;
    const std::wstring name = read_text(params.at(L"name"));
    auto orchestration = get_orchestration(name, 0);
    if (!orchestration) return Results::Failure;
    // A second client entering the same name joins it; the name stays.
    orchestration->SetName(name);
    // Each entry adds one reference; exit_orchestration releases one per call and removes the
    // orchestration only when the count it gets back is zero.
    orchestration->AddReference();
    write_status(name, Results::Completion, results);
    // The GUID goes out as payload so the client can name the orchestration in later verbs.
    set_member(results, L"payload", Variant(orchestration->GUID()));
    return Results::Completion;
}

Results exit_orchestration(const VariantMap& params, VariantMap& results) {
    if (!has_keys(params, {L"orchestration"})) return Results::ErrorInParams;
    const std::wstring guid = read_text(params.at(L"orchestration"));
    int count = 0;
    auto orchestration = get_orchestration(guid, 1);
    if (orchestration) {
        count = orchestration->ReleaseReference();
        // Below zero it stays registered: only the last exit removes it.
        if (count == 0) remove_orchestration(guid, 1);
    }
    // An unknown GUID still answers Completion, with payload 0 and status UnknownOrchestration.
    set_member(results, L"payload", Variant(static_cast<unsigned>(count)));
    write_status(guid, orchestration ? Results::Completion : Results::UnknownOrchestration, results);
    return Results::Completion;
}

Results vantle_version(const VariantMap&, VariantMap& results) {
    // Neither version verb reads its parameters.
    write_status(L"", Results::Completion, results);
    set_member(results, L"payload", Variant(version_string()));
    return Results::Completion;
}

Results api_version(const VariantMap&, VariantMap& results) {
    write_status(L"", Results::Completion, results);
    set_member(results, L"payload", Variant(api_version_text));
    return Results::Completion;
}

Results show_window(const VariantMap& params, VariantMap& results) {
    if (!has_keys(params, {L"orchestration", L"head_index", L"show_window"})) return Results::ErrorInParams;
    const std::wstring guid = read_text(params.at(L"orchestration"));
    if (!get_orchestration(guid, 1)) {
        write_status(guid, Results::UnknownOrchestration, results);
        return Results::Completion;
    }
    const int head = read_whole_number(params.at(L"head_index"));
    const bool show = read_flag(params.at(L"show_window"));
    // A head that names no display gets no window made for it.
    auto window = names_display(head) ? get_window_for_head(head) : nullptr;
    // An out-of-range head and a head whose window could not be got both answer Failure with the
    // same message.
    if (!window) {
        VariantMap payload;
        set_member(payload, L"message", Variant(L"invalid head_index"));
        return answer_with(results, guid, Results::Failure, std::move(payload));
    }
    window->Show(show);
    write_status(guid, Results::Completion, results);
    return Results::Completion;
}

}  // namespace vantle
