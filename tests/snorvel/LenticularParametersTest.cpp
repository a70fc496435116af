// Texture transform, uniforms and cell packing of the lenticular pass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "service_engine/snorvel/LenticularParameters.h"

using namespace vantle;

namespace {

// Maps the output coordinate (sx, sy) through the lenticular texture transform to a content
// coordinate. The source size defaults to 0 x 0.
std::array<float, 2> t_of(float input_aspect, float output_aspect, const LenticularContent& content, float sx,
                          float sy, unsigned source_w = 0, unsigned source_h = 0) {
    return content_coordinate(
        lenticular_texture_transform(input_aspect, output_aspect, source_w, source_h, content), sx, sy);
}

}  // namespace

// With aspect 16/9 on a 0.75 display, half_height is 0.75 / 1.778 * 0.5, about 0.211. The content
// spans output y from about 0.289 to 0.711.
TEST(LenticularTextureTransform, WideContentOnATallDisplayIsCentredBetweenBands) {
    const float a = 16.0f / 9, d = 0.75f;
    // Content spans t.y 0..1 over the middle of the output: bands above and below.
    const float half_height = d / a * 0.5f;  // the content's half height in output units
    auto bottom = t_of(a, d, {}, 0.5f, 0.5f - half_height);
    auto top = t_of(a, d, {}, 0.5f, 0.5f + half_height);
    auto middle = t_of(a, d, {}, 0.5f, 0.5f);
    EXPECT_NEAR(bottom[1], 0.0f, 1e-5f);
    EXPECT_NEAR(top[1], 1.0f, 1e-5f);
    EXPECT_NEAR(middle[0], 0.5f, 1e-6f);
    EXPECT_NEAR(middle[1], 0.5f, 1e-6f);
    // Full width, and the output's corners fall outside the content.
    EXPECT_NEAR(t_of(a, d, {}, 0, 0.5f)[0], 0.0f, 1e-6f);
    EXPECT_NEAR(t_of(a, d, {}, 1, 0.5f)[0], 1.0f, 1e-6f);
    EXPECT_LT(t_of(a, d, {}, 0.5f, 0)[1], 0.0f);
    EXPECT_GT(t_of(a, d, {}, 0.5f, 1)[1], 1.0f);

    // scale_y = a / d is about 2.370 and offset_y is about -0.685, so output y 0.289 maps to about
    // -0.685 + 2.370 * 0.289, which is 0.
    const ContentFit fit = fit_content(a, d);
    EXPECT_FLOAT_EQ(fit.scale_x, 1);
    EXPECT_FLOAT_EQ(fit.scale_y, a / d);
    EXPECT_FLOAT_EQ(fit.offset_y, (1 - a / d) * 0.5f);
}

TEST(LenticularTextureTransform, FitZoomAndCrop) {
    struct Case {
        const char* name;
        float a, d;
        LenticularContent content;
        float sx, sy, tx, ty;
    };
    // A default-constructed content has no zoom and no crop.
    LenticularContent zoom2, zoom0, zoom_negative, crop, crop_x_only;
    zoom2.zoom = 2;
    zoom0.zoom = 0;
    zoom_negative.zoom = -3;
    crop.crop_pos_x = 0.1f;
    crop.crop_pos_y = -0.2f;
    crop_x_only.crop_pos_x = 0.1f;
    // Tall content (0.5 on 1.0) scales x by 2 with offset -0.5, so sx 0.25 maps to 0. Zoom 2 maps
    // t to 0.5 + 0.5 * (s - 0.5), so sx 1 gives 0.75. Zoom 0.001 multiplies the distance from the
    // centre by 1000, so 0.5005 gives 1. A crop of 0.1 and -0.2 moves the centre to (0.6, 0.3),
    // but only when both are set.
    const Case cases[] = {
        {"same aspect is the identity", 1.5f, 1.5f, {}, 0.25f, 0.75f, 0.25f, 0.75f},
        {"no aspect takes the output's", 0, 1.5f, {}, 0.25f, 0.75f, 0.25f, 0.75f},
        {"tall content gets side bands", 0.5f, 1.0f, {}, 0.25f, 0.5f, 0.0f, 0.5f},
        {"zoom 2 halves the view", 1, 1, zoom2, 1.0f, 0.0f, 0.75f, 0.25f},
        {"zoom 0 counts as 0.001", 1, 1, zoom0, 0.5005f, 0.5f, 1.0f, 0.5f},
        {"negative zoom counts as 0.001", 1, 1, zoom_negative, 0.4995f, 0.5f, 0.0f, 0.5f},
        {"crop offsets", 1, 1, crop, 0.5f, 0.5f, 0.6f, 0.3f},
        {"crop x alone is ignored", 1, 1, crop_x_only, 0.5f, 0.5f, 0.5f, 0.5f},
    };
    for (const auto& c : cases) {
        auto t = t_of(c.a, c.d, c.content, c.sx, c.sy);
        EXPECT_NEAR(t[0], c.tx, 1e-3f) << c.name;
        EXPECT_NEAR(t[1], c.ty, 1e-3f) << c.name;
    }
}

// For colour plus depth, the colour half sets the aspect. Depth location 1 halves the height (1920
// / 1080), location 2 halves the width (3840 / 2 / 1080), and a zero width gives 1. Without the
// flag, the given aspect 0.3 is returned unchanged.
TEST(LenticularTextureTransform, ColourPlusDepthTakesTheColourHalf) {
    LenticularContent stacked, beside;
    stacked.is_rgbd = beside.is_rgbd = 1;
    stacked.depth_loc = 1;
    beside.depth_loc = 2;
    EXPECT_FLOAT_EQ(lenticular_content_aspect(0.3f, 2, 1920, 2160, stacked), 1920.0f / 1080);
    EXPECT_FLOAT_EQ(lenticular_content_aspect(0.3f, 2, 3840, 1080, beside), 1920.0f / 1080);
    EXPECT_FLOAT_EQ(lenticular_content_aspect(0.3f, 2, 0, 1080, beside), 1.0f);
    LenticularContent plain;
    plain.is_rgbd = 0;
    EXPECT_FLOAT_EQ(lenticular_content_aspect(0.3f, 2, 3840, 1080, plain), 0.3f);
}

// Only whole tiles count. 4096 / 5 leaves tiles of 819 pixels and 4096 / 9 leaves 455, both
// totalling 4095, hence 4095 / 4096. 4000 / 8 and 3600 / 6 divide exactly, giving 1. A zero size
// or zero tile count gives 0.
TEST(LenticularUniforms, ViewPortionKeepsToWholeTiles) {
    auto p = view_portion(4096, 4096, 5, 9);
    EXPECT_NEAR(p[0], 0.99976f, 5e-6f);
    EXPECT_NEAR(p[1], 0.99976f, 5e-6f);
    EXPECT_FLOAT_EQ(p[0], 4095.0f / 4096);
    EXPECT_FLOAT_EQ(p[1], 4095.0f / 4096);
    auto whole = view_portion(4000, 3600, 8, 6);
    EXPECT_FLOAT_EQ(whole[0], 1.0f);
    EXPECT_FLOAT_EQ(whole[1], 1.0f);
    for (auto empty : {view_portion(0, 4096, 5, 9), view_portion(4096, 0, 5, 9), view_portion(4096, 4096, 0, 9)}) {
        EXPECT_EQ(empty[0], 0.0f);
        EXPECT_EQ(empty[1], 0.0f);
    }
}

TEST(LenticularUniforms, ComeFromTheCalibrationAndTheContent) {
    // 1536 x 2048 panel with two cells given in pixels.
    const float cells[12] = {0, 0, 0.5f, 0, 1, 0, 0, 1, 0.5f, 1, 1, 1};
    auto calibration = make_calibration(0.25f, 52, -7, 1536, 2048, 324, 0, 2, 2, cells);
    const LenticularInputs in = lenticular_inputs(*calibration, 5, 9, 4096, 4096);
    const LenticularUniforms u = lenticular_uniforms(in, {});
    EXPECT_FLOAT_EQ(u.pitch, calibration->ShaderPitch());
    EXPECT_FLOAT_EQ(u.slope, calibration->ShaderSlope());
    EXPECT_FLOAT_EQ(u.center, calibration->Center());
    // One subpixel of a 1536-wide panel: a third of one pixel, as a fraction of the width.
    EXPECT_FLOAT_EQ(u.subpixelSize, 1.0f / (3 * 1536));
    EXPECT_EQ(u.screenW, 1536);
    EXPECT_EQ(u.screenH, 2048);
    EXPECT_FLOAT_EQ(u.viewPortion[0], 4095.0f / 4096);
    // Columns, rows, their product 45, and 0.
    EXPECT_EQ(u.tile, (std::array<float, 4>{5, 9, 45, 0}));
    EXPECT_EQ(u.tileCount, 45);
    EXPECT_EQ(u.focus, 0);
    // With no content settings, these are the fallbacks the uniforms use.
    EXPECT_EQ(u.filter_edge, 0);
    EXPECT_FLOAT_EQ(u.filter_end, 0.05f);
    EXPECT_FLOAT_EQ(u.filter_size, 0.15f);
    EXPECT_FLOAT_EQ(u.gaussian_sigma, 0.01f);
    EXPECT_FLOAT_EQ(u.edgeThreshold, 0.01f);
    EXPECT_EQ(u.filter_mode, 2);
    EXPECT_EQ(u.cellPatternType, 2);
    EXPECT_EQ(u.subpixelCellCount, 2);

    // Content settings replace the defaults; focus is scaled by the columns.
    VariantMap metadata{{L"focus", Variant(0.1f)},         {L"filter_mode", Variant(3)},
                        {L"gaussian_sigma", Variant(0.03)}, {L"edgeThreshold", Variant(0.2f)},
                        {L"filter_end", Variant(0.5f)},     {L"filter_size", Variant(1)}};
    CalibrationBlock block;
    block.focus = 0.4f;
    block.filter_edge = true;
    const LenticularUniforms v =
        lenticular_uniforms(lenticular_inputs(block, 4096, 4096), lenticular_content_from_metadata(metadata));
    // The default block has 5 columns, as the expected values show. Content focus 0.1 becomes 0.5,
    // and without content focus the block's 0.4 becomes 2.
    EXPECT_FLOAT_EQ(v.focus, 5 * 0.1f);
    EXPECT_EQ(v.filter_mode, 3);
    EXPECT_FLOAT_EQ(v.gaussian_sigma, 0.03f);
    EXPECT_FLOAT_EQ(v.edgeThreshold, 0.2f);
    EXPECT_FLOAT_EQ(v.filter_end, 0.5f);
    EXPECT_FLOAT_EQ(v.filter_size, 1.0f);
    EXPECT_EQ(v.filter_edge, 1);
    EXPECT_FLOAT_EQ(lenticular_uniforms(lenticular_inputs(block, 4096, 4096), {}).focus, 5 * 0.4f);
}

TEST(LenticularUniforms, WidthsStayPositive) {
    // Zero, negative and NaN widths, and widths below the minimum, all become
    // kLenticularMinimumWidth.
    for (float bad : {0.0f, -1.0f, NAN}) {
        LenticularContent c;
        c.gaussian_sigma = bad;
        c.edge_threshold = bad;
        const auto u = lenticular_uniforms({}, c);
        EXPECT_EQ(u.gaussian_sigma, kLenticularMinimumWidth) << bad;
        EXPECT_EQ(u.edgeThreshold, kLenticularMinimumWidth) << bad;
    }
    LenticularContent tiny;
    tiny.gaussian_sigma = 0.5f * kLenticularMinimumWidth;
    EXPECT_EQ(lenticular_uniforms({}, tiny).gaussian_sigma, kLenticularMinimumWidth);
}

TEST(LenticularContent, ReadsNumbersByTheirStoredType) {
    // Each key is read by its stored type. A float 1.0 sets the flag, an integer zoom is accepted,
    // a string crop is dropped, and a double crop is narrowed to float. Keys that are absent stay
    // unset.
    VariantMap metadata{{L"isRGBD", Variant(1.0f)},  // a float flag still counts
                        {L"depth_loc", Variant(3)},
                        {L"zoom", Variant(2)},  // an integer zoom is a zoom of 2
                        {L"crop_pos_x", Variant(std::string("left"))},
                        {L"crop_pos_y", Variant(0.5)}};
    const LenticularContent c = lenticular_content_from_metadata(metadata);
    EXPECT_EQ(c.is_rgbd, 1);
    EXPECT_EQ(c.depth_loc, 3);
    EXPECT_EQ(c.zoom, 2.0f);
    EXPECT_FALSE(c.crop_pos_x.has_value());
    EXPECT_EQ(c.crop_pos_y, 0.5f);
    EXPECT_FALSE(c.focus.has_value());
    EXPECT_FALSE(c.filter_mode.has_value());
}

TEST(SubpixelCellBuffer, PacksSixFloatsPerCellWithoutPadding) {
    const std::vector<SubpixelOffsets> cells{{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};
    const auto packed = pack_subpixel_cells(cells);
    ASSERT_EQ(packed.size(), 2u);
    // Copying twelve floats out of two packed cells must give 1 to 12 in order, proving there is
    // no padding between or after the cells.
    float flat[12];
    std::memcpy(flat, packed.data(), sizeof flat);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(flat[i], float(i + 1));
    EXPECT_TRUE(pack_subpixel_cells({}).empty());
}
