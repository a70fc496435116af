/*
 * Maps verb names to their handler functions and puts them into the process's verb atlas. Two
 * constant tables exist: the main one, registered straight away, and a creation-only one,
 * registered later by the atlas's initializer. Both go through the same loop, which skips rows
 * without a handler. register_orchestration_verbs is the single entry point that wires both
 * tables.
 */
#include "service_engine/orchestration/OrchestrationVerbs.h"

#include <array>

#include "service_engine/core/ProcessObjects.h"
#include "service_engine/orchestration/ContextVerbs.h"
#include "service_engine/orchestration/EncodeVerb.h"
#include "service_engine/orchestration/JobVerbs.h"
#include "service_engine/orchestration/PlaylistVerbs.h"
#include "service_engine/orchestration/ReadbackVerbs.h"
#include "service_engine/orchestration/TransportVerbs.h"

namespace vantle {

namespace {

// Each row pairs the name a client sends with the function that answers it. To add or remove a
// verb, change a row here; nothing else in this file lists the verbs.
constexpr std::array kVerbs{
    VerbRow{L"readback", readback},
    VerbRow{L"source_saveout", source_saveout},
    VerbRow{L"source_readback", source_readback},
    VerbRow{L"instance_pembril_playlist", instance_pembril_playlist},
    VerbRow{L"vantle_version", vantle_version},
    VerbRow{L"api_version", api_version},
    VerbRow{L"transport_control_pause", transport_control_pause},
    VerbRow{L"transport_control_play", transport_control_play},
    VerbRow{L"transport_control_next", transport_control_next},
    VerbRow{L"transport_control_previous", transport_control_previous},
    VerbRow{L"transport_control_seek_to_index", transport_control_seek_to_index},
    VerbRow{L"transport_control_loop_single", transport_control_loop_single},
    VerbRow{L"set_named_autostart_playlist", set_named_autostart_playlist},
    VerbRow{L"set_autostart_playlist", set_autostart_playlist},
    VerbRow{L"get_autostart_playlist", get_autostart_playlist},
    VerbRow{L"enter_orchestration", enter_orchestration},
    VerbRow{L"exit_orchestration", exit_orchestration},
    VerbRow{L"available_output_devices", available_output_devices},
    VerbRow{L"generate_shader_parameters", generate_shader_parameters},
    VerbRow{L"get_camera_parameters", get_camera_parameters},
    VerbRow{L"instance_playlist", instance_playlist},
    VerbRow{L"instance_standalone_playlist", instance_standalone_playlist},
    VerbRow{L"delete_playlist", delete_playlist},
    VerbRow{L"insert_playlist_entry", insert_playlist_entry},
    VerbRow{L"update_playlist_entry", update_playlist_entry},
    VerbRow{L"update_current_entry", update_current_entry},
    VerbRow{L"show_window", show_window},
    VerbRow{L"sync_overwrite_playlist", sync_overwrite_playlist},
    VerbRow{L"cancel_pending", cancel_pending},
    VerbRow{L"synced_file_hash", synced_file_hash},
    VerbRow{L"play_playlist", play_playlist},
};

// No REST route names it.
constexpr std::array kCreationVerbs{
    VerbRow{L"encode_frame_source", encode_frame_source},
};

}  // namespace

// The span views a namespace-scope constexpr array, so it stays valid for the whole process.
std::span<const VerbRow> orchestration_verb_table() { return kVerbs; }

std::span<const VerbRow> verb_table_creation_verbs() { return kCreationVerbs; }

void register_verbs(VerbAtlas& atlas, std::span<const VerbRow> rows) {
    // A row whose handler is null is passed over, so a table can keep a name that never reaches
    // the atlas.
    for (const auto& row : rows)
        if (row.handler) atlas.Register(row.name, row.handler);
}

// The main table is registered at once. The creation table is registered only when the atlas runs
// the initializer installed here.
void register_orchestration_verbs() {
    // The initializer runs under the getter's lock, which lets it re-enter.
    set_verb_atlas_initializer([] { register_verbs(*get_verb_atlas(), verb_table_creation_verbs()); });
    register_verbs(*get_verb_atlas(), orchestration_verb_table());
}

}  // namespace vantle
