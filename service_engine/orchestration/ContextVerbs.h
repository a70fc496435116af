#pragma once
// The verbs a client meets first (entering and leaving an orchestration,
// versions, showing a display's window), the display queries and the
// autostart setting.
#include <initializer_list>
#include <string>

#include "service_engine/core/Results.h"
#include "service_engine/core/Variant.h"

namespace vantle {

// Set once at load; the api_version verb hands it out.
extern const std::wstring api_version_text;

Results enter_orchestration(const VariantMap& params, VariantMap& results);
Results exit_orchestration(const VariantMap& params, VariantMap& results);
Results vantle_version(const VariantMap& params, VariantMap& results);
Results api_version(const VariantMap& params, VariantMap& results);
Results show_window(const VariantMap& params, VariantMap& results);

Results available_output_devices(const VariantMap& params, VariantMap& results);
Results generate_shader_parameters(const VariantMap& params, VariantMap& results);
Results get_camera_parameters(const VariantMap& params, VariantMap& results);

Results set_autostart_playlist(const VariantMap& params, VariantMap& results);
Results get_autostart_playlist(const VariantMap& params, VariantMap& results);
Results set_named_autostart_playlist(const VariantMap& params, VariantMap& results);

// The common start of the display and autostart verbs: the keys (else
// ErrorInParams), then the orchestration by the GUID in "orchestration"
// (else status UnknownOrchestration without the GUID, and Completion). False
// with `answer` set when the handler has answered already.
bool begin_client_verb(const VariantMap& params, VariantMap& results, std::initializer_list<const wchar_t*> keys,
                       Results& answer, std::wstring& guid);

// Stores value under key, named by the key.
void set_member(VariantMap& map, const std::wstring& key, Variant value);

// The payload, and the status with the echoed text; Completion, the
// handler's answer.
Results answer_with(VariantMap& results, const std::wstring& echoed, Results status, VariantMap payload);

}  // namespace vantle
