#pragma once
// The renderer's own copy of the display calibration, from which the
// lenticular pass takes its uniforms every frame, and the operations that
// fill it: from a calibration record, and from a small JSON file read by the
// renderer itself. Locking is the renderer's business (its frame mutex).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service_engine/core/Results.h"
#include "service_engine/displays/Calibration.h"

namespace vantle {

struct CalibrationBlock {
    int lenticular = 0;
    float pitch = 0;  // as read, not the shader pitch
    float shader_pitch = 10.0f;
    float shader_slope = 0.5f;
    float slope = 0;
    float center = 0;
    int screen_width = 0;
    int screen_height = 0;
    int tile_columns = 5;
    int tile_rows = 9;
    float quilt_aspect = 1.0f;
    float focus = 0;
    bool filter_edge = false;
    std::vector<SubpixelOffsets> cells;  // normalised by screen width and height
    int cell_pattern_mode = 0;
    float dpi = 0;
    float flip_image_x = 0;
};

// Copies a calibration's lens values, screen size and cells; the lenticular
// flag, the filter-edge flag and the quilt settings are left alone.
void apply_calibration(CalibrationBlock& block, const ICalibration& calibration);

// The cells scaled back to pixels, six floats per cell (R x, R y, G x, G y,
// B x, B y).
std::vector<float> cells_in_pixels(const CalibrationBlock& block);

// The numbers the renderer's file reader takes from a calibration file.
struct CalibrationFileValues {
    float pitch = 10;
    float slope = 0;
    float center = 0;
    float dpi = 0;
    float screen_w = 0;
    float screen_h = 0;
};

// Most tokens the reader splits a file into; a longer file cannot be read.
constexpr int kCalibrationFileMaxTokens = 128;
// Calibration files are a few kilobytes; anything far larger is refused unread.
constexpr std::uintmax_t kCalibrationFileMaxBytes = 1 << 20;

// Each key ("pitch", "slope", "center", "DPI", "screenH", "screenW") takes the
// number three tokens further on, which in the calibration format is the one
// inside the key's "value" object. Absent keys keep the starting values
// (slope: current_slope). Empty for a text that cannot be tokenized or holds
// no token: there is nothing in it to derive shader values from.
std::optional<CalibrationFileValues> read_calibration_file_values(std::string_view text, float current_slope);

// Writes the values of read_calibration_file_values into the block: shader
// pitch screenW x pitch / DPI x cos(atan(2)), shader slope screenH / (screenW
// x slope), center as read, screen size truncated, lenticular flag 1. Pitch,
// DPI, flipImageX, cells and pattern keep their values.
void apply_calibration_file_values(CalibrationBlock& block, const CalibrationFileValues& values);

// An empty path switches the lenticular flag off (Completion); a file that
// cannot be read gives FileNotFound, one that cannot be tokenized or whose
// values give a shader pitch or slope that is not finite Failure, all
// leaving the block unchanged.
Results load_calibration_file(CalibrationBlock& block, const std::string& path);

}  // namespace vantle
