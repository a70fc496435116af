// The colour-plus-depth shaders drawn with the pass's cameras, tiles and
// grid on llvmpipe: a flat plane at a known depth lands in every view where
// the cameras put it.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/gl/GLApi.h"
#include "service_engine/snorvel/RgbdQuiltParameters.h"
#include "service_engine/snorvel/shaders/RgbdShaders.h"
#include "tests/snorvel/ConversionPassHarness.h"
#include "tests/snorvel/GLTestSupport.h"

using namespace vantle;

namespace {

constexpr int kPicture = 64;  // 64 x 64: colour and depth halves of 64 x 32

// Depth below the colour: the colour half is the first half of the rows in
// upload order (the top of the picture). Black with a white vertical stripe
// centred on the picture, over a flat depth.
std::vector<std::uint8_t> flat_plane_picture(std::uint8_t depth) {
    std::vector<std::uint8_t> rgba(kPicture * kPicture * 4);
    for (int r = 0; r < kPicture; ++r) {
        for (int c = 0; c < kPicture; ++c) {
            std::uint8_t* p = &rgba[(static_cast<size_t>(r) * kPicture + c) * 4];
            const bool colour_half = r < kPicture / 2;
            const std::uint8_t v = colour_half ? (c >= 30 && c < 34 ? 255 : 0) : depth;
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    }
    return rgba;
}

// p x view x projection, x divided by w.
float projected_x(const RgbdCamera& camera, float z) {
    const Matrix4 m = mat4_multiply(camera.view, camera.projection);
    return (z * m[8] + m[12]) / (z * m[11] + m[15]);
}

class RgbdQuiltDraw : public test::ConversionPassTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ConversionPassTest::SetUp());
        std::string log;
        ASSERT_TRUE(harness_->Build(rgbd_vertex(), rgbd_fragment(), &log)) << log;
        harness_->SetGrid(rgbd_grid().positions, rgbd_grid().indices);
    }

    // What the pass does per run: uniforms, then every view into its tile
    // with depth kept where it is greater or equal.
    std::vector<std::uint8_t> DrawQuilt(const RgbdQuiltParameters& p, const std::vector<RgbdCamera>& cameras,
                                        std::uint8_t depth) {
        auto& gl = harness_->GL();
        harness_->SetTexture(0, "tex", GL_RGBA8, GL_RGBA, kPicture, kPicture, flat_plane_picture(depth));
        const RgbdUniforms u = rgbd_uniforms(p);
        harness_->Set("cols", u.cols);
        harness_->Set("rows", u.rows);
        harness_->Set("frame_scale", u.frame_scale);
        harness_->Set("device_aspect", u.device_aspect);
        harness_->Set("content_aspect", u.content_aspect);
        harness_->Set("depthInversion", u.depthInversion);
        harness_->Set("depth_off", u.depth_off);
        harness_->Set("searchStartOffset", u.searchStartOffset);
        harness_->Set("depthiness", u.depthiness);
        harness_->Set("depth_cutoff", u.depth_cutoff);
        harness_->Set("depth_location", u.depth_location);
        harness_->Set("chroma_depth", u.chroma_depth);

        harness_->BindTarget(p.quilt_width, p.quilt_height);
        gl.glClearDepth(0.0);
        gl.glEnable(GL_CULL_FACE);
        gl.glEnable(GL_DEPTH_TEST);
        gl.glFrontFace(GL_CCW);
        gl.glDepthFunc(GL_GEQUAL);
        gl.glEnable(GL_BLEND);
        gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        gl.glDepthMask(GL_TRUE);
        gl.glClearColor(0, 0, 0, 0);
        gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        for (int i = 0; i < p.view_count; ++i) {
            harness_->Set("index", 0);
            harness_->Set("view_mat", cameras[i].view);
            harness_->Set("proj_mat", cameras[i].projection);
            const auto v = rgbd_tile_viewport(p, i);
            gl.glViewport(v.x, v.y, v.width, v.height);
            harness_->DrawGrid();
        }
        gl.glDepthFunc(GL_LESS);
        EXPECT_EQ(gl.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        return harness_->ReadBack();
    }

    // Brightness-weighted x of the stripe across the tile's middle row,
    // in pixels from the tile's left edge; -1 when the row is dark.
    static float StripeCentre(const std::vector<std::uint8_t>& quilt, const RgbdQuiltParameters& p, int view) {
        const auto v = rgbd_tile_viewport(p, view);
        const int row = v.y + v.height / 2;
        double sum = 0, weighted = 0;
        for (int x = 0; x < v.width; ++x) {
            const double w = quilt[(static_cast<size_t>(row) * p.quilt_width + v.x + x) * 4];
            sum += w;
            weighted += w * (x + 0.5);
        }
        return sum > 0 ? static_cast<float>(weighted / sum) : -1.0f;
    }

};

}  // namespace

TEST_F(RgbdQuiltDraw, FlatPlaneShiftsByTheParallaxOfItsDepth) {
    VariantMap metadata{{L"cols", Variant(2)},           {L"rows", Variant(2)},
                        {L"quilt_size_x", Variant(128.0f)}, {L"quilt_size_y", Variant(64.0f)},
                        {L"depthiness", Variant(1.5f)}};
    RgbdQuiltParameters p;
    std::string error;
    ASSERT_EQ(read_rgbd_parameters(metadata, kPicture, kPicture, &p, &error), Results::Completion) << error;
    ASSERT_EQ(p.tile_width, 64);
    ASSERT_EQ(p.tile_height, 32);
    const auto cameras = compute_rgbd_cameras(p.view_count, p.device_aspect);
    ASSERT_EQ(cameras.size(), 4u);

    // White depth: the whole plane sits at z = (1 - 0.5) x -(1.5 x 2).
    const float z = 0.5f * rgbd_uniforms(p).depthiness;
    const auto quilt = DrawQuilt(p, cameras, 255);
    float previous = 1e9f;
    for (int i = 0; i < p.view_count; ++i) {
        const float expected = (projected_x(cameras[i], z) + 1.0f) * 0.5f * p.tile_width;
        const float seen = StripeCentre(quilt, p, i);
        EXPECT_NEAR(seen, expected, 0.5f) << "view " << i;
        // Views run left to right, then down, and the stripe moves steadily across them.
        EXPECT_LT(seen, previous) << "view " << i;
        previous = seen;
    }
    // View 0 is seen from the most extreme angle: a clear parallax.
    EXPECT_GT(StripeCentre(quilt, p, 0) - p.tile_width / 2.0f, 8.0f);
    EXPECT_LT(StripeCentre(quilt, p, 3) - p.tile_width / 2.0f, -4.0f);
}

TEST_F(RgbdQuiltDraw, NoDepthStrengthGivesTheSamePictureInEveryView) {
    VariantMap metadata{{L"cols", Variant(2)}, {L"rows", Variant(2)}, {L"quilt_size_x", Variant(128)},
                        {L"quilt_size_y", Variant(64)}};
    RgbdQuiltParameters p;
    ASSERT_EQ(read_rgbd_parameters(metadata, kPicture, kPicture, &p), Results::Completion);
    const auto quilt = DrawQuilt(p, compute_rgbd_cameras(p.view_count, p.device_aspect), 255);
    for (int i = 0; i < p.view_count; ++i) EXPECT_NEAR(StripeCentre(quilt, p, i), 32.0f, 0.5f) << "view " << i;
}
