#include "service_engine/epc/RestRoutes.h"

#include "service_engine/epc/RestRoute.h"

namespace vantle {

namespace {

RestParameter text(const char* key) { return {key, RestReader::Text, VariantType::WSTRING}; }
RestParameter head_index() { return {"head_index", RestReader::HeadIndex, VariantType::INT}; }
RestParameter flag(const char* key, bool when_absent) {
    return {key, RestReader::Boolean, VariantType::BOOLEAN, when_absent};
}
RestParameter count_or(const char* key, std::int64_t when_absent) {
    return {key, RestReader::Unsigned, VariantType::UNSIGNED_INT, when_absent};
}
RestParameter real_or(const char* key, float when_absent) {
    return {key, RestReader::Float, VariantType::FLOAT, when_absent};
}
RestParameter narrow_or(const char* key, RestReader reader, const char* when_absent) {
    return {key, reader, VariantType::STRING, std::string(when_absent)};
}

RestRoute route(const char* path, std::vector<RestParameter> parameters) {
    RestRoute r;
    r.path = path;
    r.parameters = std::move(parameters);
    return r;
}

// A route that does nothing unless the body holds `key`, the one key it reads.
RestRoute single_key_route(const char* path, const char* key) {
    RestRoute r = route(path, {text(key)});
    r.required_key = key;
    return r;
}

RestRoute version_route(const char* path) {
    RestRoute r = route(path, {});
    r.skip_body = true;
    return r;
}

RestRouteTable make_routes() {
    RestRouteTable table;
    for (const auto& route : rest_route_descriptions()) table.push_back({route.path, make_rest_handler(route)});
    return table;
}

}  // namespace

std::vector<RestRoute> rest_route_descriptions() {
    std::vector<RestRoute> routes;
    routes.push_back(route("/readback", {}));
    routes.push_back(route("/source_readback", {}));
    routes.push_back(route("/source_saveout", {}));
    routes.push_back(route("/instance_pembril_playlist", {text("orchestration"), text("name"), flag("loop", true),
                                                          text("playlist_path"), flag("perform_test", false)}));
    routes.push_back(version_route("/vantle_version"));
    routes.push_back(version_route("/api_version"));
    routes.push_back(route("/set_named_autostart_playlist", {}));
    routes.push_back(route("/set_autostart_playlist", {}));
    routes.push_back(route("/get_autostart_playlist", {}));
    routes.push_back(single_key_route("/available_output_devices", "orchestration"));
    routes.push_back(route("/generate_shader_parameters",
                           {text("orchestration"), head_index(), count_or("render_pos_x", 0),
                            count_or("render_pos_y", 0), count_or("render_width", 0), count_or("render_height", 0)}));
    routes.push_back(route("/get_camera_parameters", {text("orchestration"), head_index()}));
    routes.push_back(single_key_route("/enter_orchestration", "name"));
    routes.push_back(single_key_route("/exit_orchestration", "orchestration"));
    routes.push_back(route("/instance_playlist", {text("orchestration"), text("name"), flag("loop", true),
                                                  flag("perform_test", false)}));
    routes.push_back(route("/instance_standalone_playlist", {text("orchestration"), text("name"), flag("loop", true),
                                                             flag("perform_test", false), head_index()}));
    routes.push_back(route("/delete_playlist", {text("orchestration"), text("name")}));
    routes.push_back(route("/insert_playlist_entry", {}));
    routes.push_back(route("/update_playlist_entry", {}));
    routes.push_back(route("/update_current_entry", {}));
    // Registered so that the path is known, but it does nothing.
    routes.push_back(route("/delete_playlist_entry", {}));
    routes.back().no_op = true;
    routes.push_back(route("/sync_overwrite_playlist",
                           {text("orchestration"), text("name"), head_index(), flag("show_window", false),
                            narrow_or("encoder", RestReader::LowerText, "h264"),
                            narrow_or("crf", RestReader::LowerText, "20"), real_or("scale_x", 1.0f),
                            real_or("scale_y", 1.0f), narrow_or("pixel_format", RestReader::NarrowText, "yuv420p")}));
    routes.push_back(route("/show_window", {text("orchestration"), head_index(), flag("show_window", false)}));
    routes.push_back(route("/cancel_pending", {text("orchestration"), text("id")}));
    routes.push_back(route("/synced_file_hash", {}));
    for (const char* path : {"/transport_control_play", "/transport_control_pause", "/transport_control_next",
                             "/transport_control_previous"})
        routes.push_back(route(path, {text("orchestration")}));
    routes.push_back(route("/transport_control_seek_to_index",
                           {text("orchestration"), {"index", RestReader::Integer, VariantType::LONG}}));
    routes.push_back(route("/transport_control_loop_single", {text("orchestration"), flag("value", true)}));
    routes.push_back(route("/play_playlist", {text("orchestration"), text("name"), head_index()}));
    return routes;
}

const RestRouteTable& rest_routes() {
    static const RestRouteTable table = make_routes();
    return table;
}

}  // namespace vantle
