#include "service_engine/epc/RestRoutes.h"

namespace vantle {

namespace {

const char* const kRoutePaths[] = {
    "/readback",
    "/source_readback",
    "/source_saveout",
    "/instance_pembril_playlist",
    "/vantle_version",
    "/api_version",
    "/set_named_autostart_playlist",
    "/set_autostart_playlist",
    "/get_autostart_playlist",
    "/available_output_devices",
    "/generate_shader_parameters",
    "/get_camera_parameters",
    "/enter_orchestration",
    "/exit_orchestration",
    "/instance_playlist",
    "/instance_standalone_playlist",
    "/delete_playlist",
    "/insert_playlist_entry",
    "/update_playlist_entry",
    "/update_current_entry",
    "/delete_playlist_entry",
    "/sync_overwrite_playlist",
    "/show_window",
    "/cancel_pending",
    "/synced_file_hash",
    "/transport_control_play",
    "/transport_control_pause",
    "/transport_control_next",
    "/transport_control_previous",
    "/transport_control_seek_to_index",
    "/transport_control_loop_single",
    "/play_playlist",
};

RestRouteTable make_routes() {
    RestRouteTable table;
    // A route without its handler yet answers what the pre-routing left.
    for (const char* path : kRoutePaths) table.push_back({path, [](HTTPLibServer&, const httplib::Request&, httplib::Response&) {}});
    return table;
}

}  // namespace

const RestRouteTable& rest_routes() {
    static const RestRouteTable table = make_routes();
    return table;
}

}  // namespace vantle
