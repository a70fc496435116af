/*
 * Reads a JSON side-car into a PembrilSidecar and applies it to a frame source as quilt layout,
 * metadata and duration. load_side_car reads the file, parses it with the depth bound and converts
 * it through the from_json overloads here, turning every failure into a reason text.
 * read_quilt_settings_json then checks the media type and view counts and replaces a zoom that is
 * not positive and finite. It builds a VariantMap for either a quilt or an RGBD picture and sets
 * it on the source before the columns, rows and aspect.
 */
#include "service_engine/pictures/QuiltSettingsJson.h"

#include <cmath>
#include <limits>
#include <memory>

#include "service_engine/core/FileHelpers.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/core/Variant.h"
#include "service_engine/pictures/IFrameSource.h"
#include "service_engine/pictures/LenientJson.h"

namespace vantle {

namespace {

using json = nlohmann::json;

// Record texts for JsonConversionError: a missing member or a non-object names the record being
// read.
constexpr const char* kNotASidecar = "Not a PembrilSidecar";
constexpr const char* kNotQuiltSettings = "Not a PembrilSidecarQuiltSettings";

}  // namespace

// Every member is required; an absent key or an unconvertible value throws, and doc.get finds
// these overloads by argument-dependent lookup.
void from_json(const json& j, PembrilSidecarQuiltSettings& q) {
    auto at = [&j](const char* key) -> const json& { return json_member(j, key, kNotQuiltSettings); };
    q.viewX = json_int(at("viewX"), "viewX");
    q.viewY = json_int(at("viewY"), "viewY");
    q.viewTotal = json_int(at("viewTotal"), "viewTotal");
    q.invertViews = json_bool(at("invertViews"), "invertViews");
    q.aspect = static_cast<float>(json_number(at("aspect"), "aspect"));
}

void from_json(const json& j, PembrilSidecar& s) {
    auto at = [&j](const char* key) -> const json& { return json_member(j, key, kNotASidecar); };
    auto number = [&at](const char* key) { return static_cast<float>(json_number(at(key), key)); };
    s.movie = json_bool(at("movie"), "movie");
    s.mediaType = json_text(at("mediaType"), "mediaType");
    // The nested record goes through its own from_json, so its errors name the quilt settings
    // record, not the side-car.
    s.quilt_settings = at("quilt_settings").get<PembrilSidecarQuiltSettings>();
    s.depthiness = number("depthiness");
    s.depthInversion = json_bool(at("depthInversion"), "depthInversion");
    s.chromaDepth = json_bool(at("chromaDepth"), "chromaDepth");
    s.depthPosition = json_text(at("depthPosition"), "depthPosition");
    s.focus = number("focus");
    s.viewOrderReversed = json_bool(at("viewOrderReversed"), "viewOrderReversed");
    s.zoom = number("zoom");
    s.position_x = number("position_x");
    s.position_y = number("position_y");
    s.duration = number("duration");
}

namespace {

// The reader's code when the file cannot be read, else Failure with why set
// when the text is not a side-car.
Results load_side_car(const std::wstring& path, PembrilSidecar& out, std::string& why) {
    std::wstring text;
    if (Results read = read_file_to_string(path, text, kMaxSideCarBytes); read != Results::Completion) {
        why = "cannot be read or is larger than 1 MiB";
        return read;
    }
    const json doc = parse_content_json(wide_to_utf8(text));
    if (doc.is_discarded()) {
        why = "not valid JSON";
        return Results::Failure;
    }
    try {
        out = doc.get<PembrilSidecar>();
    } catch (const JsonConversionError& e) {
        // A wrong value gives just the detail, e.g. "zoom" is not a number; a missing member gives
        // record and detail, e.g. Not a PembrilSidecar: missing "zoom".
        why = std::string(e.what()) == e.detail() ? e.detail() : std::string(e.what()) + ": " + e.detail();
        return Results::Failure;
    } catch (const json::exception& e) {
        why = e.what();
        return Results::Failure;
    }
    return Results::Completion;
}

bool positive_finite(float v) { return v > 0 && std::isfinite(v); }

// Seconds to whole milliseconds, kept inside the 32-bit count.
std::int32_t duration_ms_of(float seconds) {
    const float ms = seconds * 1000.0f;
    if (!(ms > 0)) return 0;
    // 2^31 is the first float past the 32-bit range, and the cast is undefined from there: 2.5 s
    // gives 2500, NaN or 0 gives 0, 3,000,000 s gives the maximum.
    if (ms >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(ms);
}

// Any text other than the three names, including empty, gives 0.
int depth_location(const std::wstring& position) {
    if (position == L"top") return 1;
    if (position == L"right") return 2;
    if (position == L"left") return 3;
    return 0;
}

// emplace keeps an existing entry, so a key put twice keeps its first value.
void put(VariantMap& map, const wchar_t* key, Variant value) { map.emplace(key, std::move(value)); }

}  // namespace

Results read_pembril_sidecar(const std::wstring& path, PembrilSidecar& out) {
    PembrilSidecar read;
    std::string why;
    const Results r = load_side_car(path, read, why);
    // out changes only on success; the reason text is dropped here.
    if (r == Results::Completion) out = std::move(read);
    return r;
}

Results read_quilt_settings_json(IFrameSource& source, const std::wstring& path, std::int32_t& duration_ms) {
    auto fail = [&](const std::string& why) {
        log_wide(LogLevel::Warning, L"ignoring side-car " + uri_for_log(path) + L": " + utf8_to_wide(why));
        return Results::Failure;
    };

    PembrilSidecar s;
    std::string why;
    const Results read = load_side_car(path, s, why);
    // A missing side-car is silent; any other read failure or bad content is logged as a warning
    // and also returns Failure.
    if (read == Results::FileNotFound) return Results::Failure;  // most media have none
    if (read != Results::Completion) return fail(why);

    const bool rgbd = s.mediaType == L"rgbd";
    if (!rgbd && s.mediaType != L"quilt") return fail("unknown mediaType \"" + wide_to_utf8(s.mediaType) + "\"");
    const int view_x = s.quilt_settings.viewX, view_y = s.quilt_settings.viewY;
    // RGBD content ignores viewX and viewY, since its layout is fixed below.
    if (!rgbd && (view_x < 1 || view_y < 1)) return fail("quilt needs at least one view across and down");

    // A zoom of 0 or below has no meaning (its inverse is infinite); show the content unzoomed.
    float zoom = s.zoom;
    if (!positive_finite(zoom)) {
        log_wide(LogLevel::Warning, L"side-car " + uri_for_log(path) + L": zoom must be above 0, using 1");
        zoom = 1.0f;
    }
    // -1 marks an unusable aspect such as 0 or NaN, and reaches both the metadata and
    // SetQuiltAspect.
    const float aspect = positive_finite(s.quilt_settings.aspect) ? s.quilt_settings.aspect : -1.0f;

    auto metadata = std::make_shared<VariantMap>();
    std::uint32_t columns, rows;
    if (!rgbd) {
        columns = static_cast<std::uint32_t>(view_x);
        rows = static_cast<std::uint32_t>(view_y);
        put(*metadata, L"isRGBD", Variant(0, L"isRGBD"));
        // Metadata zoom is the inverse, so a side-car zoom of 2 gives 0.5; the crop positions are
        // half the side-car's.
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
        put(*metadata, L"depth_loc", Variant(depth_location(s.depthPosition), L"depth_loc"));
        put(*metadata, L"focus", Variant(0.0f, L"focus"));
        put(*metadata, L"depth_inversion", Variant(s.depthInversion ? 1 : 0, L"depth_inversion"));
        put(*metadata, L"chroma_depth", Variant(s.chromaDepth ? 1 : 0, L"chroma_depth"));
        put(*metadata, L"zoom", Variant(z, L"zoom"));
        // For RGBD the crop is also divided by the inverse zoom: position_x 0.4 with zoom 2 gives
        // 0.4 × 0.5 / 0.5 = 0.4.
        put(*metadata, L"crop_pos_x", Variant(s.position_x * 0.5f / z, L"crop_pos_x"));
        put(*metadata, L"crop_pos_y", Variant(s.position_y * 0.5f / z, L"crop_pos_y"));
        put(*metadata, L"depth_cutoff", Variant(0.25f, L"depth_cutoff"));
        put(*metadata, L"quilt_size_x", Variant(4096.0f, L"quilt_size_x"));
        put(*metadata, L"quilt_size_y", Variant(4096.0f, L"quilt_size_y"));
        put(*metadata, L"cols", Variant(9, L"cols"));
        put(*metadata, L"rows", Variant(5, L"rows"));
        // The metadata only says whether the aspect was usable, 1 or -1, while the source gets the
        // real value below.
        put(*metadata, L"aspect", Variant(aspect > 0 ? 1.0f : -1.0f, L"aspect"));
    }

    source.SetMetadata(metadata);
    source.SetQuiltColumns(columns);
    source.SetQuiltRows(rows);
    source.SetQuiltAspect(aspect);
    // duration_ms is written only on this successful path.
    duration_ms = duration_ms_of(s.duration);
    return Results::Completion;
}

}  // namespace vantle
