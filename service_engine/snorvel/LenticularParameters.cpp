/*
 * Derives what the lenticular pass needs from metadata and calibration, without GL. Metadata
 * becomes a LenticularContent, whose aspect, zoom and crop feed lenticular_texture_transform
 * through fit_content. Calibration becomes LenticularInputs, which lenticular_uniforms combines
 * with the content, with fixed defaults for absent keys. Subpixel cells are repacked separately
 * into the std430 layout.
 */
#include "service_engine/snorvel/LenticularParameters.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "service_engine/snorvel/MetadataValues.h"

namespace vantle {

namespace {

// NaN falls to the minimum as well.
float at_least(float value, float minimum) { return value >= minimum ? value : minimum; }

}  // namespace

LenticularContent lenticular_content_from_metadata(const VariantMap& metadata) {
    LenticularContent c;
    c.is_rgbd = metadata_int(metadata, L"isRGBD");
    c.depth_loc = metadata_int(metadata, L"depth_loc");
    c.zoom = metadata_float(metadata, L"zoom");
    c.crop_pos_x = metadata_float(metadata, L"crop_pos_x");
    c.crop_pos_y = metadata_float(metadata, L"crop_pos_y");
    c.focus = metadata_float(metadata, L"focus");
    c.filter_end = metadata_float(metadata, L"filter_end");
    c.filter_size = metadata_float(metadata, L"filter_size");
    c.gaussian_sigma = metadata_float(metadata, L"gaussian_sigma");
    c.edge_threshold = metadata_float(metadata, L"edgeThreshold");
    c.filter_mode = metadata_int(metadata, L"filter_mode");
    return c;
}

float lenticular_content_aspect(float input_aspect, float output_aspect, unsigned source_width,
                                unsigned source_height, const LenticularContent& content) {
    float a = input_aspect <= 0 ? output_aspect : input_aspect;
    if (content.is_rgbd.value_or(0) == 1) {
        const float w = static_cast<float>(source_width);
        const float h = static_cast<float>(source_height);
        const int depth_loc = content.depth_loc.value_or(0);
        // A zero side would divide by zero, so the aspect falls to 1; an absent depth_loc counts
        // as 0.
        if (source_width == 0 || source_height == 0)
            a = 1;
        else if (depth_loc == 0 || depth_loc == 1)
            a = w / (h * 0.5f);  // depth below or above the colour
        else
            a = (w * 0.5f) / h;  // depth beside the colour
    }
    return a;
}

ContentFit fit_content(float content_aspect, float output_aspect) {
    const float a = content_aspect, d = output_aspect;
    ContentFit fit;
    // Example: content aspect 2.0 in an output of 1.0 gives scale_y 2 and offset_y -0.5, so t.y
    // runs from -0.5 to 1.5 and the content fills only the middle half of the output; equal
    // aspects keep the identity.
    if (d < a) {
        fit.scale_y = a / d;
        fit.offset_y = (1 - a / d) * 0.5f;
    } else if (d > a) {
        fit.scale_x = d / a;
        fit.offset_x = (1 - d / a) * 0.5f;
    }
    return fit;
}

Matrix4 lenticular_texture_transform(float input_aspect, float output_aspect, unsigned source_width,
                                     unsigned source_height, const LenticularContent& content) {
    const float a = lenticular_content_aspect(input_aspect, output_aspect, source_width, source_height, content);
    const ContentFit fit = fit_content(a, output_aspect);
    // Zoom is inverted, so zoom 2 gives z 0.5 and halves the texture span; values under 0.001,
    // zero and negatives included, clamp to 0.001.
    const float z = content.zoom ? 1.0f / std::max(0.001f, *content.zoom) : 1.0f;
    float cx = 0, cy = 0;
    // The crop applies only when both coordinates are present; one alone is ignored.
    if (content.crop_pos_x && content.crop_pos_y) {
        cx = *content.crop_pos_x;
        cy = *content.crop_pos_y;
    }
    // Row-vector order: the first matrix is applied first.
    Matrix4 m = mat4_scale(fit.scale_x, fit.scale_y, 1);
    // After the fit, coordinates move to centre on 0.5, are scaled by z, move back, then shift by
    // the crop, so zoom stays centred on the middle of the fitted content.
    for (const Matrix4& next : {mat4_translation(fit.offset_x, fit.offset_y, 0), mat4_translation(-0.5f, -0.5f, 0),
                                mat4_scale(z, z, 1), mat4_translation(0.5f, 0.5f, 0), mat4_translation(cx, cy, 0)})
        m = mat4_multiply(m, next);
    return m;
}

std::array<float, 2> content_coordinate(const Matrix4& m, float s_x, float s_y) {
    // Column-major storage: element (row r, column c) at 4c + r.
    auto at = [&](int r, int c) { return m[static_cast<std::size_t>(4 * c + r)]; };
    // Only the first two rows are needed; z and w both count as 1, so the third and fourth columns
    // are added as they are.
    return {at(0, 0) * s_x + at(0, 1) * s_y + at(0, 2) + at(0, 3),
            at(1, 0) * s_x + at(1, 1) * s_y + at(1, 2) + at(1, 3)};
}

std::array<float, 2> view_portion(unsigned texture_width, unsigned texture_height, int columns, int rows) {
    if (texture_width == 0 || texture_height == 0 || columns <= 0 || rows <= 0) return {0, 0};
    const unsigned c = static_cast<unsigned>(columns), r = static_cast<unsigned>(rows);
    // Example: width 1000 with 3 columns gives 999 / 1000 = 0.999, since integer division drops
    // the leftover pixel.
    return {static_cast<float>(texture_width / c * c) / static_cast<float>(texture_width),
            static_cast<float>(texture_height / r * r) / static_cast<float>(texture_height)};
}

LenticularInputs lenticular_inputs(const CalibrationBlock& block, unsigned source_width, unsigned source_height) {
    LenticularInputs in;
    in.shader_pitch = block.shader_pitch;
    in.shader_slope = block.shader_slope;
    in.center = block.center;
    in.screen_width = block.screen_width;
    in.screen_height = block.screen_height;
    in.columns = block.tile_columns;
    in.rows = block.tile_rows;
    in.focus = block.focus;
    in.filter_edge = block.filter_edge;
    in.cell_pattern_mode = block.cell_pattern_mode;
    in.cell_count = static_cast<int>(block.cells.size());
    in.source_width = source_width;
    in.source_height = source_height;
    return in;
}

LenticularInputs lenticular_inputs(const ICalibration& calibration, int columns, int rows, unsigned source_width,
                                   unsigned source_height) {
    CalibrationBlock block;
    apply_calibration(block, calibration);
    block.tile_columns = columns;
    block.tile_rows = rows;
    return lenticular_inputs(block, source_width, source_height);
}

LenticularUniforms lenticular_uniforms(const LenticularInputs& in, const LenticularContent& content) {
    LenticularUniforms u;
    const float columns = static_cast<float>(in.columns);
    const float rows = static_cast<float>(in.rows);
    u.pitch = in.shader_pitch;
    u.slope = in.shader_slope;
    u.center = in.center;
    // One third of a screen pixel in normalized width, for three subpixels per pixel.
    u.subpixelSize = 1.0f / (3.0f * static_cast<float>(in.screen_width));
    u.screenW = static_cast<float>(in.screen_width);
    u.screenH = static_cast<float>(in.screen_height);
    u.viewPortion = view_portion(in.source_width, in.source_height, in.columns, in.rows);
    u.tile = {columns, rows, columns * rows, 0};
    u.tileCount = columns * rows;
    // Focus is scaled by the column count; the content's focus replaces the calibration's only
    // when the metadata has one.
    u.focus = columns * content.focus.value_or(in.focus);
    u.filter_edge = in.filter_edge ? 1 : 0;
    u.filter_end = content.filter_end.value_or(0.05f);
    u.filter_size = content.filter_size.value_or(0.15f);
    // Defaults apply to absent keys first, then the floor: a sigma of 0 or NaN from the metadata
    // becomes 1e-4.
    u.gaussian_sigma = at_least(content.gaussian_sigma.value_or(0.01f), kLenticularMinimumWidth);
    u.edgeThreshold = at_least(content.edge_threshold.value_or(0.01f), kLenticularMinimumWidth);
    u.filter_mode = content.filter_mode.value_or(2);
    u.cellPatternType = in.cell_pattern_mode;
    u.subpixelCellCount = in.cell_count;
    return u;
}

std::vector<SubpixelCellStd430> pack_subpixel_cells(const std::vector<SubpixelOffsets>& cells) {
    std::vector<SubpixelCellStd430> out;
    out.reserve(cells.size());
    // Copies the six offsets in order, one element per cell, keeping the input order.
    for (const auto& c : cells)
        out.push_back({c.ROffsetX, c.ROffsetY, c.GOffsetX, c.GOffsetY, c.BOffsetX, c.BOffsetY});
    return out;
}

}  // namespace vantle
