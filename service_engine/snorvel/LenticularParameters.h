#pragma once
// What the lenticular encoding pass hands its shader: the texture transform
// that fits the content into the output, every uniform, and the subpixel
// cells as the storage buffer holds them. Pure functions, so they can be
// checked without a context.
#include <array>
#include <optional>
#include <vector>

#include "service_engine/core/Variant.h"
#include "service_engine/displays/Calibration.h"
#include "service_engine/snorvel/CalibrationBlock.h"
#include "service_engine/snorvel/Matrix4.h"

namespace vantle {

// Per-content settings from the source's metadata; absent keys stay empty.
struct LenticularContent {
    std::optional<int> is_rgbd;
    std::optional<int> depth_loc;
    std::optional<float> zoom;
    std::optional<float> crop_pos_x;
    std::optional<float> crop_pos_y;
    std::optional<float> focus;
    std::optional<float> filter_end;
    std::optional<float> filter_size;
    std::optional<float> gaussian_sigma;
    std::optional<float> edge_threshold;
    std::optional<int> filter_mode;
};

// Numbers are converted by their stored type; values that are not numbers
// count as absent.
LenticularContent lenticular_content_from_metadata(const VariantMap& metadata);

// The aspect of the content one view shows: the input place's aspect (the
// output's when not positive), or for colour-plus-depth content the colour
// half of a source_width x source_height frame.
float lenticular_content_aspect(float input_aspect, float output_aspect, unsigned source_width,
                                unsigned source_height, const LenticularContent& content);

// Scale and offset that fit content of one aspect into an output of another,
// with bands on the sides that are left over.
struct ContentFit {
    float scale_x = 1, scale_y = 1;
    float offset_x = 0, offset_y = 0;
};
ContentFit fit_content(float content_aspect, float output_aspect);

// DiffuseTextureTransform: maps the output coordinate s (0..1 across the
// output) to the content coordinate t, with fit, zoom and crop offset.
Matrix4 lenticular_texture_transform(float input_aspect, float output_aspect, unsigned source_width,
                                     unsigned source_height, const LenticularContent& content);

// t = (M x (s.x, s.y, 1, 1)).xy, as the vertex shader computes it.
std::array<float, 2> content_coordinate(const Matrix4& transform, float s_x, float s_y);

// The part of a quilt texture that whole tiles cover: (floor(W / C) x C / W,
// floor(H / R) x R / H); (0, 0) for an empty texture or grid.
std::array<float, 2> view_portion(unsigned texture_width, unsigned texture_height, int columns, int rows);

// What the pass reads from the renderer besides the content's settings.
struct LenticularInputs {
    float shader_pitch = 0;
    float shader_slope = 0;
    float center = 0;
    int screen_width = 0;
    int screen_height = 0;
    int columns = 1;
    int rows = 1;
    float focus = 0;
    bool filter_edge = false;
    int cell_pattern_mode = 0;
    int cell_count = 0;
    // The quilt texture bound for the pass.
    unsigned source_width = 0;
    unsigned source_height = 0;
};

// Fills the inputs from a calibration block and the bound quilt's size.
LenticularInputs lenticular_inputs(const CalibrationBlock& block, unsigned source_width, unsigned source_height);
// The same through a block filled from the calibration, with its default
// quilt grid replaced by columns x rows.
LenticularInputs lenticular_inputs(const ICalibration& calibration, int columns, int rows, unsigned source_width,
                                   unsigned source_height);

// Below this the gaussian and the content fade would divide by zero.
constexpr float kLenticularMinimumWidth = 1e-4f;

struct LenticularUniforms {
    float pitch = 0;
    float slope = 0;
    float center = 0;
    float subpixelSize = 0;
    float screenW = 0;
    float screenH = 0;
    std::array<float, 2> viewPortion{0, 0};
    std::array<float, 4> tile{0, 0, 0, 0};
    float tileCount = 0;
    float focus = 0;
    int filter_edge = 0;
    float filter_end = 0.05f;
    float filter_size = 0.15f;
    float gaussian_sigma = 0.01f;
    float edgeThreshold = 0.01f;
    int filter_mode = 2;
    int cellPatternType = 0;
    int subpixelCellCount = 0;
};

LenticularUniforms lenticular_uniforms(const LenticularInputs& inputs, const LenticularContent& content);

// Calls set(name, value) for every uniform, in the order the pass sets them;
// values are float, int, std::array<float, 2> or std::array<float, 4>.
template <class Setter>
void for_each_lenticular_uniform(const LenticularUniforms& u, Setter&& set) {
    set("pitch", u.pitch);
    set("slope", u.slope);
    set("center", u.center);
    set("subpixelSize", u.subpixelSize);
    set("screenW", u.screenW);
    set("screenH", u.screenH);
    set("viewPortion", u.viewPortion);
    set("tile", u.tile);
    set("tileCount", u.tileCount);
    set("focus", u.focus);
    set("filter_edge", u.filter_edge);
    set("filter_end", u.filter_end);
    set("filter_size", u.filter_size);
    set("gaussian_sigma", u.gaussian_sigma);
    set("edgeThreshold", u.edgeThreshold);
    set("filter_mode", u.filter_mode);
    set("cellPatternType", u.cellPatternType);
    set("subpixelCellCount", u.subpixelCellCount);
}

// One element of the shader's SubpixelCellBuffer (std430: six floats, no
// padding).
struct SubpixelCellStd430 {
    float ROffsetX, ROffsetY, GOffsetX, GOffsetY, BOffsetX, BOffsetY;
};
static_assert(sizeof(SubpixelCellStd430) == 24);

std::vector<SubpixelCellStd430> pack_subpixel_cells(const std::vector<SubpixelOffsets>& cells);

}  // namespace vantle
