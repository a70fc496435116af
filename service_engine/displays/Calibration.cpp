/*
 * Turns a display calibration, either JSON text or numbers passed in directly, into lens, screen
 * and subpixel values plus the derived numbers the shader uses. The JSON constructor parses with a
 * depth limit and catches any failure into parse_failed_; fields read before the failure keep
 * their parsed values and the rest keep their defaults. Both constructors then run NormaliseCells
 * once and UpdateDerived once. calibration_value_problem checks a finished record and names its
 * first bad value. The firmware version has its own mutex, separate from the other fields.
 */
#include "service_engine/displays/Calibration.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "service_engine/core/Logger.h"
#include "service_engine/core/StringHelpers.h"

namespace vantle {

namespace {

using Json = nlohmann::ordered_json;

// Calibration JSON is three levels deep; anything far deeper is hostile and
// would make later recursive walks (dumping the document) dangerous.
constexpr int kMaxJsonDepth = 32;

// Strings, booleans, null and objects all throw, and the constructor turns that into a failed
// parse.
float number_of(const Json& value, const char* key) {
    if (!value.is_number()) throw std::runtime_error(std::string("'") + key + "' value is not a number");
    return value.get<float>();
}

// Float to int by truncation, without the undefined behaviour of an
// out-of-range conversion (a file may hold any number).
int truncate_to_int(float value) {
    // 3.9 gives 3, -3.9 gives -3, 3e9 gives INT_MAX and NaN gives 0.
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0f) return std::numeric_limits<int>::max();
    if (value <= -2147483648.0f) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

const Json& required_object(const Json& doc, const char* key) {
    // at throws out_of_range when the key is absent, so every required_object key is mandatory.
    const Json& member = doc.at(key);
    if (!member.is_object()) throw std::runtime_error(std::string("'") + key + "' is not an object");
    return member;
}

// {"value": x} under key; the object must be there, its value may be missing.
float read_value(const Json& doc, const char* key, float fallback) {
    const Json& member = required_object(doc, key);
    // {"value": 2} gives 2, {} gives the fallback, and {"value": "2"} throws.
    auto it = member.find("value");
    return it == member.end() ? fallback : number_of(*it, key);
}

float read_optional_value(const Json& doc, const char* key, float fallback) {
    // A missing key gives the fallback, but a key that is present must still be an object.
    return doc.contains(key) ? read_value(doc, key, fallback) : fallback;
}

}  // namespace

Calibration::Calibration() = default;

Calibration::Calibration(std::string json_text, std::string source_path)
    : source_path_(std::move(source_path)), json_text_(std::move(json_text)), tvx_name_("TVX") {
    try {
        ReadJson();
    } catch (const std::exception& e) {
        // Only the flag and a Debug line record the failure; the record stays usable with partial
        // values.
        parse_failed_ = true;
        log_utf8(LogLevel::Debug, std::string("Exception caught during parsing: ") + e.what() + "\n");
    } catch (...) {
        parse_failed_ = true;
        log_utf8(LogLevel::Debug, "Unknown exception caught during parsing.\n");
    }
    // Once per record, also after a failed read, so cells and derived values agree.
    NormaliseCells();
    UpdateDerived();
}

Calibration::Calibration(float center, float pitch, float slope, int screen_w, int screen_h, float dpi,
                         float flip_image_x, int cell_pattern_mode, int cell_count, const float* cells)
    : pitch_(pitch), slope_(slope), center_(center), screen_w_(screen_w), screen_h_(screen_h),
      flip_image_x_(flip_image_x), dpi_(dpi), cell_pattern_mode_(cell_pattern_mode) {
    // cells must hold 6 * cell_count floats: R x, R y, G x, G y, B x, B y for each cell, in pixels
    // until normalised.
    if (cells != nullptr) {
        for (int i = 0; i < cell_count; ++i) {
            const float* c = cells + 6 * i;
            cells_.push_back({c[0], c[1], c[2], c[3], c[4], c[5]});
        }
    }
    NormaliseCells();
    UpdateDerived();
}

void Calibration::ReadJson() {
    // Throwing from the parser callback aborts the parse, and the exception reaches the
    // constructor's catch.
    auto depth_guard = [](int depth, Json::parse_event_t, Json&) {
        if (depth > kMaxJsonDepth) throw std::runtime_error("calibration JSON is nested too deeply");
        return true;
    };
    document_ = Json::parse(json_text_, depth_guard);
    if (!document_.is_object()) throw std::runtime_error("calibration JSON is not an object");
    const Json& doc = document_;

    // value() throws type_error when "serial" is present but is not a string.
    serial_ = doc.value("serial", std::string());
    // These three must carry "value", so their fallbacks in read_value below are never used.
    for (const char* key : {"center", "slope", "pitch"}) {
        if (!required_object(doc, key).contains("value"))
            throw std::runtime_error(std::string("'") + key + "' has no value");
    }

    tvx_name_ = doc.value("tvxName", std::string("TVX"));
    pitch_ = read_value(doc, "pitch", pitch_);
    slope_ = read_value(doc, "slope", slope_);
    center_ = read_value(doc, "center", center_);
    // calVersion is a bare number, not a {"value": x} object.
    if (auto it = doc.find("calVersion"); it != doc.end()) cal_version_ = truncate_to_int(number_of(*it, "calVersion"));
    // screenW, screenH, invView, DPI and the other keys read with read_value must be present as
    // objects.
    screen_w_ = truncate_to_int(read_value(doc, "screenW", static_cast<float>(screen_w_)));
    screen_h_ = truncate_to_int(read_value(doc, "screenH", static_cast<float>(screen_h_)));
    inv_view_ = truncate_to_int(read_value(doc, "invView", static_cast<float>(inv_view_)));
    dpi_ = read_value(doc, "DPI", dpi_);
    view_cone_ = read_value(doc, "viewCone", view_cone_);
    flip_subp_ = read_value(doc, "flipSubp", flip_subp_);
    flip_image_x_ = read_value(doc, "flipImageX", flip_image_x_);
    flip_image_y_ = read_value(doc, "flipImageY", flip_image_y_);
    // CellPatternMode and fringe are optional and fall back to 0.
    cell_pattern_mode_ = truncate_to_int(read_optional_value(doc, "CellPatternMode", 0.0f));

    // A subpixelCells key that is not an array is ignored rather than rejected.
    if (auto it = doc.find("subpixelCells"); it != doc.end() && it->is_array()) {
        for (const Json& element : *it) {
            if (!element.is_object()) throw std::runtime_error("a subpixel cell is not an object");
            auto offset = [&element](const char* key) {
                auto m = element.find(key);
                // An absent offset becomes -1 pixels before normalisation.
                return m == element.end() ? -1.0f : number_of(*m, key);
            };
            cells_.push_back({offset("ROffsetX"), offset("ROffsetY"), offset("GOffsetX"), offset("GOffsetY"),
                              offset("BOffsetX"), offset("BOffsetY")});
        }
    }

    fringe_ = read_optional_value(doc, "fringe", 0.0f);
}

// Divides in place, so a second call would shrink the offsets again. With screenW 1920, an
// ROffsetX of 960 becomes 0.5. A zero screen size produces inf or NaN, which
// calibration_value_problem reports.
void Calibration::NormaliseCells() {
    const float w = static_cast<float>(screen_w_);
    const float h = static_cast<float>(screen_h_);
    for (SubpixelOffsets& c : cells_) {
        c.ROffsetX /= w;
        c.GOffsetX /= w;
        c.BOffsetX /= w;
        c.ROffsetY /= h;
        c.GOffsetY /= h;
        c.BOffsetY /= h;
    }
}

void Calibration::UpdateDerived() {
    const float w = static_cast<float>(screen_w_);
    const float h = static_cast<float>(screen_h_);
    const bool flipped = flip_image_x_ > 0.5f;
    const float flip = flipped ? -1.0f : 1.0f;
    // With w 1920, pitch 50, DPI 300 and slope 1, the factor is cos(pi/4) ≈ 0.707, giving 320 ×
    // 0.707 ≈ 226.3.
    shader_pitch_ = std::cos(std::atan(1.0f / slope_)) * (w * pitch_ / dpi_);
    aspect_ = w / h;
    // With h 1080, w 1920 and slope 1 this is 0.5625, negated when flipImageX is above 0.5.
    shader_slope_ = h / (w * slope_) * flip;
    subpixel_size_ = 1.0f / (w * 3.0f) * flip;
    // A flipped image shifts the centre by half a unit, so a centre of 0.2 becomes 0.7.
    shader_center_ = center_ + (flipped ? 0.5f : 0.0f);
    // Either 0 or 2; the reverse order is the other of the two values.
    subpixel_order_ = flip_subp_ < 0.5f ? 0.0f : 2.0f;
    reverse_subpixel_order_ = 2.0f - subpixel_order_;
}

// Derived shader values are not recomputed here.
void Calibration::SetLens(float pitch, float slope, float center) {
    pitch_ = pitch;
    slope_ = slope;
    center_ = center;
}

std::string Calibration::FirmwareVersion() const {
    // Returns a copy taken under the lock, so the caller never holds a reference into the guarded
    // string.
    std::lock_guard<std::mutex> lock(firmware_mutex_);
    return firmware_version_;
}

void Calibration::SetFirmwareVersion(std::string version) {
    std::lock_guard<std::mutex> lock(firmware_mutex_);
    firmware_version_ = std::move(version);
}

SubpixelOffsets Calibration::SubpixelCell(int index) const {
    // An out-of-range index gives all-zero offsets rather than throwing.
    if (index < 0 || index >= static_cast<int>(cells_.size())) return {};
    return cells_[static_cast<std::size_t>(index)];
}

void Calibration::SubpixelCells(std::vector<SubpixelOffsets>& out) const {
    // Passing the record's own vector is a no-op.
    if (&out == &cells_) return;
    out = cells_;
}

std::wstring Calibration::SourcePath() const { return utf8_to_wide(source_path_); }

std::string calibration_value_problem(const Calibration& c) {
    auto first_not_finite = [](std::initializer_list<std::pair<const char*, float>> numbers) -> std::string {
        for (const auto& [name, value] : numbers)
            if (!std::isfinite(value)) return std::string(name) + " is not a finite number";
        return {};
    };
    // Checks run in a fixed order: raw values finite, screen size, DPI, slope, derived values,
    // then cells. Only the first problem found is reported.
    std::string problem = first_not_finite({{"pitch", c.Pitch()}, {"slope", c.Slope()}, {"center", c.RawCenter()},
                                            {"DPI", c.DPI()}, {"viewCone", c.ViewCone()}, {"fringe", c.Fringe()},
                                            {"flipImageX", c.FlipImageX()}, {"flipImageY", c.FlipImageY()},
                                            {"flipSubp", c.FlipSubp()}});
    if (!problem.empty()) return problem;
    if (c.ScreenW() <= 0 || c.ScreenH() <= 0) return "the screen size is not above 0";
    // Written as !(x > 0) so NaN would also fail, though the finiteness check above has already
    // caught it.
    if (!(c.DPI() > 0)) return "DPI is not above 0";
    // Checked before the derived values so that a zero slope is reported by name rather than as an
    // infinite shader slope.
    if (c.Slope() == 0) return "slope is 0";
    // Finite inputs can still overflow on the way to the shader.
    problem = first_not_finite(
        {{"shader pitch", c.ShaderPitch()}, {"shader slope", c.ShaderSlope()}, {"shader center", c.Center()}});
    if (!problem.empty()) return problem;
    // Offsets are checked after normalisation, so a screen size of 0 would already have been
    // reported above.
    std::vector<SubpixelOffsets> cells;
    c.SubpixelCells(cells);
    for (const SubpixelOffsets& o : cells)
        for (float v : {o.ROffsetX, o.ROffsetY, o.GOffsetX, o.GOffsetY, o.BOffsetX, o.BOffsetY})
            if (!std::isfinite(v)) return "a subpixel offset is not a finite number";
    // An empty string means the record passed every check.
    return {};
}

std::shared_ptr<Calibration> make_calibration(float center, float pitch, float slope, int screen_w, int screen_h,
                                              float dpi, float flip_image_x, int cell_pattern_mode, int cell_count,
                                              const float* cells) {
    // Same as the numeric constructor: offsets are normalised and derived values computed before
    // the pointer is returned.
    return std::make_shared<Calibration>(center, pitch, slope, screen_w, screen_h, dpi, flip_image_x,
                                         cell_pattern_mode, cell_count, cells);
}

}  // namespace vantle
