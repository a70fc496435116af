#include "service_engine/pictures/QuiltSettingsJson.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "service_engine/core/FileHelpers.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/core/Variant.h"
#include "service_engine/pictures/IFrameSource.h"

namespace vantle {

namespace {

using json = nlohmann::json;

struct Malformed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const json& member(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) throw Malformed(std::string("missing \"") + key + "\"");
    return *it;
}

// Lenient like the files' writers expect: a numeric string counts as a number.
double to_number(const json& value, const char* key) {
    double d = 0;
    if (value.is_number()) {
        d = value.get<double>();
    } else if (value.is_string()) {
        const std::string& s = value.get_ref<const std::string&>();
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
        if (ec != std::errc() || end != s.data() + s.size() || s.empty())
            throw Malformed(std::string("\"") + key + "\" is not a number");
    } else {
        throw Malformed(std::string("\"") + key + "\" is not a number");
    }
    if (!std::isfinite(d)) throw Malformed(std::string("\"") + key + "\" is not finite");
    return d;
}

std::int32_t to_int(const json& value, const char* key) {
    double d = std::trunc(to_number(value, key));
    if (d < std::numeric_limits<std::int32_t>::min() || d > std::numeric_limits<std::int32_t>::max())
        throw Malformed(std::string("\"") + key + "\" is out of range");
    return static_cast<std::int32_t>(d);
}

// Lenient: a number is true when it is not 0.
bool to_bool(const json& value, const char* key) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0;
    throw Malformed(std::string("\"") + key + "\" is not a boolean");
}

std::string to_text(const json& value, const char* key) {
    if (!value.is_string()) throw Malformed(std::string("\"") + key + "\" is not a string");
    return value.get<std::string>();
}

struct SideCar {
    std::string media_type;
    std::int32_t view_x = 0;
    std::int32_t view_y = 0;
    float aspect = 0;
    float zoom = 1;
    float position_x = 0;
    float position_y = 0;
    float duration_s = 0;
    float depthiness = 0;
    bool depth_inversion = false;
    bool chroma_depth = false;
    std::string depth_position;
};

SideCar decode(const json& doc) {
    if (!doc.is_object()) throw Malformed("not a JSON object");
    SideCar s;
    s.media_type = to_text(member(doc, "mediaType"), "mediaType");
    const json& qs = member(doc, "quilt_settings");
    if (!qs.is_object()) throw Malformed("\"quilt_settings\" is not an object");
    s.view_x = to_int(member(qs, "viewX"), "viewX");
    s.view_y = to_int(member(qs, "viewY"), "viewY");
    to_int(member(qs, "viewTotal"), "viewTotal");
    to_bool(member(qs, "invertViews"), "invertViews");
    s.aspect = static_cast<float>(to_number(member(qs, "aspect"), "aspect"));
    s.zoom = static_cast<float>(to_number(member(doc, "zoom"), "zoom"));
    s.position_x = static_cast<float>(to_number(member(doc, "position_x"), "position_x"));
    s.position_y = static_cast<float>(to_number(member(doc, "position_y"), "position_y"));
    s.duration_s = static_cast<float>(to_number(member(doc, "duration"), "duration"));
    s.depthiness = static_cast<float>(to_number(member(doc, "depthiness"), "depthiness"));
    s.depth_inversion = to_bool(member(doc, "depthInversion"), "depthInversion");
    s.chroma_depth = to_bool(member(doc, "chromaDepth"), "chromaDepth");
    s.depth_position = to_text(member(doc, "depthPosition"), "depthPosition");
    to_number(member(doc, "focus"), "focus");
    to_bool(member(doc, "viewOrderReversed"), "viewOrderReversed");
    to_bool(member(doc, "movie"), "movie");
    return s;
}

bool positive_finite(float v) { return v > 0 && std::isfinite(v); }

// Seconds to whole milliseconds, kept inside the 32-bit count.
std::int32_t duration_ms_of(float seconds) {
    const float ms = seconds * 1000.0f;
    if (!(ms > 0)) return 0;
    if (ms >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(ms);
}

int depth_location(const std::string& position) {
    if (position == "top") return 1;
    if (position == "right") return 2;
    if (position == "left") return 3;
    return 0;
}

void put(VariantMap& map, const wchar_t* key, Variant value) { map.emplace(key, std::move(value)); }

}  // namespace

Results read_quilt_settings_json(IFrameSource& source, const std::wstring& path, std::int32_t& duration_ms) {
    auto fail = [&](const std::string& why) {
        log_wide(LogLevel::Warning, L"ignoring side-car " + path + L": " + utf8_to_wide(why));
        return Results::Failure;
    };

    std::wstring text;
    Results read = read_file_to_string(path, text, kMaxSideCarBytes);
    if (read == Results::FileNotFound) return Results::Failure;  // most media have none
    if (read != Results::Completion) return fail("cannot be read or is larger than 1 MiB");

    json doc = json::parse(wide_to_utf8(text), nullptr, false);
    if (doc.is_discarded()) return fail("not valid JSON");
    SideCar s;
    try {
        s = decode(doc);
    } catch (const Malformed& e) {
        return fail(e.what());
    } catch (const json::exception& e) {
        return fail(e.what());
    }

    const bool rgbd = s.media_type == "rgbd";
    if (!rgbd && s.media_type != "quilt") return fail("unknown mediaType \"" + s.media_type + "\"");
    if (!rgbd && (s.view_x < 1 || s.view_y < 1)) return fail("quilt needs at least one view across and down");

    // A zoom of 0 or below has no meaning (its inverse is infinite); show the content unzoomed.
    float zoom = s.zoom;
    if (!positive_finite(zoom)) {
        log_wide(LogLevel::Warning, L"side-car " + path + L": zoom must be above 0, using 1");
        zoom = 1.0f;
    }
    const float aspect = positive_finite(s.aspect) ? s.aspect : -1.0f;

    auto metadata = std::make_shared<VariantMap>();
    std::uint32_t columns, rows;
    if (!rgbd) {
        columns = static_cast<std::uint32_t>(s.view_x);
        rows = static_cast<std::uint32_t>(s.view_y);
        put(*metadata, L"isRGBD", Variant(0, L"isRGBD"));
        put(*metadata, L"zoom", Variant(1.0f / zoom, L"zoom"));
        put(*metadata, L"crop_pos_x", Variant(s.position_x * 0.5f, L"crop_pos_x"));
        put(*metadata, L"crop_pos_y", Variant(s.position_y * 0.5f, L"crop_pos_y"));
        put(*metadata, L"cols", Variant(columns, L"cols"));
        put(*metadata, L"rows", Variant(rows, L"rows"));
        put(*metadata, L"aspect", Variant(aspect, L"aspect"));
    } else {
        // The renderer turns colour plus depth into a 9 × 5 quilt.
        columns = 9;
        rows = 5;
        const float z = 1.0f / zoom;
        put(*metadata, L"isRGBD", Variant(1, L"isRGBD"));
        put(*metadata, L"depthiness", Variant(s.depthiness, L"Depthiness"));
        put(*metadata, L"depth_loc", Variant(depth_location(s.depth_position), L"depth_loc"));
        put(*metadata, L"focus", Variant(0.0f, L"focus"));
        put(*metadata, L"depth_inversion", Variant(s.depth_inversion ? 1 : 0, L"depth_inversion"));
        put(*metadata, L"chroma_depth", Variant(s.chroma_depth ? 1 : 0, L"chroma_depth"));
        put(*metadata, L"zoom", Variant(z, L"zoom"));
        put(*metadata, L"crop_pos_x", Variant(s.position_x * 0.5f / z, L"crop_pos_x"));
        put(*metadata, L"crop_pos_y", Variant(s.position_y * 0.5f / z, L"crop_pos_y"));
        put(*metadata, L"depth_cutoff", Variant(0.25f, L"depth_cutoff"));
        put(*metadata, L"quilt_size_x", Variant(4096.0f, L"quilt_size_x"));
        put(*metadata, L"quilt_size_y", Variant(4096.0f, L"quilt_size_y"));
        put(*metadata, L"cols", Variant(9, L"cols"));
        put(*metadata, L"rows", Variant(5, L"rows"));
        put(*metadata, L"aspect", Variant(aspect > 0 ? 1.0f : -1.0f, L"aspect"));
    }

    source.SetMetadata(metadata);
    source.SetQuiltColumns(columns);
    source.SetQuiltRows(rows);
    source.SetQuiltAspect(aspect);
    duration_ms = duration_ms_of(s.duration_s);
    return Results::Completion;
}

}  // namespace vantle
