#include "service_engine/epc/RestRoutes.h"

#include "service_engine/epc/RestRoute.h"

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
    for (const auto& route : rest_route_descriptions()) table.push_back({route.path, make_rest_handler(route)});
    return table;
}

}  // namespace

std::vector<RestRoute> rest_route_descriptions() {
    std::vector<RestRoute> routes;
    for (const char* path : kRoutePaths) {
        RestRoute route;
        route.path = path;
        routes.push_back(std::move(route));
    }
    // Registered so that the path is known, but it does nothing.
    for (auto& route : routes)
        if (route.path == "/delete_playlist_entry") route.no_op = true;
    return routes;
}

const RestRouteTable& rest_routes() {
    static const RestRouteTable table = make_routes();
    return table;
}

}  // namespace vantle
