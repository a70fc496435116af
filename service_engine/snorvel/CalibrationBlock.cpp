/*
 * Fills the renderer's CalibrationBlock either from a calibration record or from a calibration
 * file tokenized with jsmn. Loading a file reads its bytes under a size cap and pulls six numbers
 * by their token position. It then derives the shader pitch and slope into a copy of the block and
 * commits the copy only when every derived value is finite.
 */
#include "service_engine/snorvel/CalibrationBlock.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "service_engine/core/FileHelpers.h"

#define JSMN_STATIC
#include <jsmn.h>

namespace vantle {

void apply_calibration(CalibrationBlock& block, const ICalibration& calibration) {
    block.center = calibration.Center();
    block.shader_pitch = calibration.ShaderPitch();
    block.pitch = calibration.Pitch();
    block.slope = calibration.Slope();
    block.shader_slope = calibration.ShaderSlope();
    block.screen_width = calibration.ScreenW();
    block.screen_height = calibration.ScreenH();
    block.dpi = calibration.DPI();
    block.flip_image_x = calibration.FlipImageX();
    block.cell_pattern_mode = calibration.CellPatternMode();
    calibration.SubpixelCells(block.cells);
}

// Cells are stored as fractions of the screen size, and multiplying by width and height restores
// pixels. For example, an R x offset of 0.25 on a 1536-wide screen becomes 384.
std::vector<float> cells_in_pixels(const CalibrationBlock& block) {
    const float w = static_cast<float>(block.screen_width);
    const float h = static_cast<float>(block.screen_height);
    std::vector<float> out;
    out.reserve(block.cells.size() * 6);
    for (const auto& c : block.cells) {
        for (float v : {c.ROffsetX * w, c.ROffsetY * h, c.GOffsetX * w, c.GOffsetY * h, c.BOffsetX * w,
                        c.BOffsetY * h})
            out.push_back(v);
    }
    return out;
}

namespace {

// The leading decimal number of a token, 0 when it has none.
float token_number(std::string_view text) {
    float value = 0;
    const char* first = text.data();
    // from_chars rejects a leading '+', so it is skipped by hand. A token with no leading number
    // yields 0.
    if (!text.empty() && text.front() == '+') ++first;
    if (std::from_chars(first, text.data() + text.size(), value).ec != std::errc()) return 0;
    return value;
}

// Truncation that stays defined for any number a file can hold.
int saturating_int(float value) {
    if (std::isnan(value)) return 0;
    // The clamp is done in double so the cast stays defined: a float outside the int range would
    // make the conversion undefined, and INT_MAX is not exact as a float.
    return static_cast<int>(std::clamp<double>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

std::optional<CalibrationFileValues> read_calibration_file_values(std::string_view text, float current_slope) {
    // jsmn keeps offsets in ints; the file cap keeps far below that.
    if (text.size() > kCalibrationFileMaxBytes) return std::nullopt;

    jsmn_parser parser;
    // The token array has a fixed size on the stack. jsmn_parse returns a negative count when the
    // text needs more tokens than this, which ends the read.
    jsmntok_t tokens[kCalibrationFileMaxTokens];
    jsmn_init(&parser);
    const int count = jsmn_parse(&parser, text.data(), text.size(), tokens, kCalibrationFileMaxTokens);
    if (count <= 0) return std::nullopt;

    CalibrationFileValues values;
    values.slope = current_slope;

    auto token_text = [&](int i) {
        const jsmntok_t& t = tokens[i];
        // Offsets outside the text yield an empty view, which matches no key and parses as 0.
        if (t.start < 0 || t.end < t.start || static_cast<std::size_t>(t.end) > text.size()) return std::string_view();
        return text.substr(static_cast<std::size_t>(t.start), static_cast<std::size_t>(t.end - t.start));
    };
    const struct {
        const char* key;
        float CalibrationFileValues::*field;
    } keys[] = {{"pitch", &CalibrationFileValues::pitch},   {"slope", &CalibrationFileValues::slope},
                {"center", &CalibrationFileValues::center}, {"DPI", &CalibrationFileValues::dpi},
                {"screenH", &CalibrationFileValues::screen_h}, {"screenW", &CalibrationFileValues::screen_w}};
    // The value is taken three tokens after a matching key. In {"pitch": {"value": 49.8}} the
    // tokens are "pitch", the inner object, "value", then 49.8. The loop stops three short of
    // count so that i + 3 stays in range, and a repeated key overwrites the earlier one.
    for (int i = 0; i + 3 < count; ++i) {
        const std::string_view name = token_text(i);
        for (const auto& k : keys) {
            if (name == k.key) values.*k.field = token_number(token_text(i + 3));
        }
    }
    return values;
}

void apply_calibration_file_values(CalibrationBlock& block, const CalibrationFileValues& v) {
    // cos(atan(2)) is about 0.447. For example, screenW 1536, pitch 50 and DPI 324 give 1536 * 50
    // / 324 * 0.447, about 106.
    block.shader_pitch = v.screen_w * v.pitch / v.dpi * std::cos(std::atan(2.0f));
    block.slope = v.slope;
    // For example, screenH 2048, screenW 1536 and slope -7 give 2048 / (1536 * -7), about -0.19.
    block.shader_slope = v.screen_h / (v.screen_w * v.slope);
    block.center = v.center;
    block.screen_width = saturating_int(v.screen_w);
    block.screen_height = saturating_int(v.screen_h);
    block.lenticular = 1;
}

Results load_calibration_file(CalibrationBlock& block, const std::string& path) {
    if (path.empty()) {
        block.lenticular = 0;
        return Results::Completion;
    }
    std::string text;
    // Any result other than Completion from the capped read is reported as FileNotFound.
    if (read_file_bytes(path, text, kCalibrationFileMaxBytes) != Results::Completion) return Results::FileNotFound;
    const auto values = read_calibration_file_values(text, block.slope);
    if (!values) return Results::Failure;
    // A missing key or a zero screen width, DPI or slope gives inf or NaN,
    // which would blank the lens pass.
    CalibrationBlock loaded = block;
    apply_calibration_file_values(loaded, *values);
    // The raw screen size is checked as well, since saturating_int would turn an inf or NaN into a
    // finite int.
    for (float v : {loaded.shader_pitch, loaded.shader_slope, loaded.slope, loaded.center, values->screen_w,
                    values->screen_h})
        if (!std::isfinite(v)) return Results::Failure;
    block = std::move(loaded);
    return Results::Completion;
}

}  // namespace vantle
