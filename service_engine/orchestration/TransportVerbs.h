#pragma once
// The verbs that steer what is shown: each queues one render command and
// answers "Pending" at once; the command runs the step on the renderer that
// pumps and then tells the orchestration's clients, whatever the renderer
// answered.
#include "service_engine/core/Results.h"
#include "service_engine/core/Variant.h"

namespace vantle {

Results transport_control_play(const VariantMap& params, VariantMap& results);
Results transport_control_pause(const VariantMap& params, VariantMap& results);
Results transport_control_next(const VariantMap& params, VariantMap& results);
Results transport_control_previous(const VariantMap& params, VariantMap& results);
// "index": the entry to show.
Results transport_control_seek_to_index(const VariantMap& params, VariantMap& results);
// "value": loop-single on or off.
Results transport_control_loop_single(const VariantMap& params, VariantMap& results);

}  // namespace vantle
