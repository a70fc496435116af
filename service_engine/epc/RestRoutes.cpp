/*
 * Describes every REST route as data and builds the server's route table from those descriptions.
 * Small builders pair a key with a reader, a storage type and an optional default. The route
 * builders then set flags for special cases: a required key, a derived view count, an added update
 * marker, a prefetched URI, a skipped body or no action at all. rest_routes builds the table on
 * its first call, pairing each path with its handler and, where a fetch key is set, a prepare
 * step.
 */
#include "service_engine/epc/RestRoutes.h"

#include "service_engine/epc/RestRoute.h"

namespace vantle {

namespace {

// Has no default, so an absent key puts nothing in params.
RestParameter text(const char* key) { return {key, RestReader::Text, VariantType::WSTRING}; }
// An absent key gives an empty wide string.
RestParameter text_or_empty(const char* key) {
    return {key, RestReader::Text, VariantType::WSTRING, std::wstring()};
}
// No default: an absent head_index puts nothing in params.
RestParameter head_index() { return {"head_index", RestReader::HeadIndex, VariantType::INT}; }
// The default is kept as the bool alternative, which put_rest_value stores as a BOOLEAN.
RestParameter flag(const char* key, bool when_absent) {
    return {key, RestReader::Boolean, VariantType::BOOLEAN, when_absent};
}
// Read with the 32-bit unsigned rules; the _or form's default is kept as int64 and stored
// unsigned.
RestParameter count(const char* key) { return {key, RestReader::Unsigned, VariantType::UNSIGNED_INT}; }
RestParameter count_or(const char* key, std::int64_t when_absent) {
    return {key, RestReader::Unsigned, VariantType::UNSIGNED_INT, when_absent};
}
RestParameter real(const char* key) { return {key, RestReader::Float, VariantType::FLOAT}; }
RestParameter real_or(const char* key, float when_absent) {
    return {key, RestReader::Float, VariantType::FLOAT, when_absent};
}
// The caller chooses the reader; the default is kept as a narrow string and stored as STRING.
RestParameter narrow_or(const char* key, RestReader reader, const char* when_absent) {
    return {key, reader, VariantType::STRING, std::string(when_absent)};
}

// The verb stays empty, so it is the path without its slash, and every flag keeps its default.
RestRoute route(const char* path, std::vector<RestParameter> parameters) {
    RestRoute r;
    r.path = path;
    r.parameters = std::move(parameters);
    return r;
}

// A route that does nothing unless the body holds `key`, the one key it reads.
RestRoute single_key_route(const char* path, const char* key) {
    // Unlike a plain route, a body without the key ends before any verb call instead of invoking
    // the verb with the key absent.
    RestRoute r = route(path, {text(key)});
    r.required_key = key;
    return r;
}

// Every setting of an entry, each with its default.
RestRoute insert_entry_route() {
    // rows and cols come before view_count so that its derivation finds them. view_count has no
    // default, so without it in the body it becomes rows times cols.
    RestRoute r = route("/insert_playlist_entry",
                        {text_or_empty("orchestration"), text_or_empty("name"), count_or("index", 0),
                         text_or_empty("uri"), count_or("rows", 5), count_or("cols", 5), count("view_count"),
                         real_or("aspect", 1.0f), count_or("durationMS", 20000), count_or("isRGBD", 0),
                         real_or("cam_dist", 2.0f), real_or("fov", 40.0f), real_or("quilt_size_x", 8192.0f),
                         real_or("quilt_size_y", 8192.0f), real_or("crop_pos_x", 0.0f), real_or("crop_pos_y", 0.0f),
                         count_or("depth_inversion", 0), count_or("chroma_depth", 0), count_or("depth_loc", 2),
                         real_or("depthiness", 0.1f), real_or("depth_cutoff", 1.0f), real_or("focus", 0.0f),
                         real_or("zoom", 1.0f), text_or_empty("tag")});
    r.view_count_is_rows_times_cols = true;
    // The prepare step fetches a remote uri into the file cache before the verb runs.
    r.fetch_key = "uri";
    return r;
}

// Only the settings the body names, so that a client changes just those;
// the entry is chosen by "index" places from the one playing, or is the one
// playing.
RestRoute update_entry_route(const char* path, bool by_index) {
    // Apart from orchestration, name and index, no setting has a default, so only keys present in
    // the body reach the verb.
    std::vector<RestParameter> parameters{text_or_empty("orchestration"), text_or_empty("name")};
    // update_current_entry passes false and so reads no index.
    if (by_index) parameters.push_back(count_or("index", 0));
    // Each parameter is copied from the list. view_count is not derived here, because
    // view_count_is_rows_times_cols stays false.
    for (RestParameter p : {count("rows"), count("cols"), count("view_count"), real("aspect"), count("isRGBD"),
                            real("cam_dist"), real("fov"), real("quilt_size_x"), real("quilt_size_y"),
                            real("crop_pos_x"), real("crop_pos_y"), count("depth_inversion"), count("chroma_depth"),
                            count("depth_loc"), real("depthiness"), real("depth_cutoff"), real("focus"),
                            real("zoom"), count("filter_mode"), real("gaussian_sigma")})
        parameters.push_back(p);
    RestRoute r = route(path, std::move(parameters));
    // Adds updateRequested = 1 after every key is read.
    r.update_requested = true;
    return r;
}

RestRoute version_route(const char* path) {
    // The body is never parsed, so even a malformed body reaches the verb, with at most the
    // request's Origin as a parameter.
    RestRoute r = route(path, {});
    r.skip_body = true;
    return r;
}

RestRouteTable make_routes() {
    RestRouteTable table;
    // Each handler holds its own copy of the route. Of these routes, only the insert route sets a
    // fetch key and so gets a prepare step.
    for (const auto& route : rest_route_descriptions())
        table.push_back({route.path, make_rest_handler(route), make_rest_prepare(route)});
    return table;
}

}  // namespace

std::vector<RestRoute> rest_route_descriptions() {
    std::vector<RestRoute> routes;
    // The table keeps routes in the order they are pushed here.
    routes.push_back(route("/readback", {text("orchestration"), head_index(), text("filename")}));
    routes.push_back(route("/source_readback", {text("orchestration"), head_index(), text("source")}));
    routes.push_back(
        route("/source_saveout", {text("orchestration"), head_index(), text("source"), text("filename")}));
    routes.push_back(route("/instance_pembril_playlist", {text("orchestration"), text("name"), flag("loop", true),
                                                          text("playlist_path"), flag("perform_test", false)}));
    routes.push_back(version_route("/vantle_version"));
    routes.push_back(version_route("/api_version"));
    routes.push_back(
        route("/set_named_autostart_playlist", {text("orchestration"), head_index(), text("playlist_name")}));
    routes.push_back(route("/set_autostart_playlist",
                           {text("orchestration"), head_index(), text("playlist_name"), text("playlist_path")}));
    routes.push_back(route("/get_autostart_playlist", {text("orchestration"), head_index()}));
    // Several routes use this form: each reads only its required key.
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
    routes.push_back(insert_entry_route());
    routes.push_back(update_entry_route("/update_playlist_entry", true));
    routes.push_back(update_entry_route("/update_current_entry", false));
    // Registered so that the path is known, but it does nothing.
    routes.push_back(route("/delete_playlist_entry", {}));
    // Applies to the route just pushed.
    routes.back().no_op = true;
    routes.push_back(route("/sync_overwrite_playlist",
                           {text("orchestration"), text("name"), head_index(), flag("show_window", false),
                            narrow_or("encoder", RestReader::LowerText, "h264"),
                            narrow_or("crf", RestReader::LowerText, "20"), real_or("scale_x", 1.0f),
                            real_or("scale_y", 1.0f), narrow_or("pixel_format", RestReader::NarrowText, "yuv420p")}));
    routes.push_back(route("/show_window", {text("orchestration"), head_index(), flag("show_window", false)}));
    routes.push_back(route("/cancel_pending", {text("orchestration"), text("id")}));
    routes.push_back(route("/synced_file_hash", {text("orchestration"), head_index(), text("filename")}));
    // Makes this route read its other keys only when orchestration is present.
    routes.back().required_key = "orchestration";
    // Each of these four paths reads only orchestration, and its verb is its own path without the
    // slash.
    for (const char* path : {"/transport_control_play", "/transport_control_pause", "/transport_control_next",
                             "/transport_control_previous"})
        routes.push_back(route(path, {text("orchestration")}));
    routes.push_back(route("/transport_control_seek_to_index",
                           {text("orchestration"), {"index", RestReader::Integer, VariantType::LONG}}));
    // An absent value gives true.
    routes.push_back(route("/transport_control_loop_single", {text("orchestration"), flag("value", true)}));
    routes.push_back(route("/play_playlist", {text("orchestration"), text("name"), head_index()}));
    return routes;
}

const RestRouteTable& rest_routes() {
    // A function-local static, built once on the first call with initialisation safe across
    // threads; later calls return the same table.
    static const RestRouteTable table = make_routes();
    return table;
}

}  // namespace vantle
