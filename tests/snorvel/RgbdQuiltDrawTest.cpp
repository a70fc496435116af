// The colour-plus-depth shaders drawn with the pass's cameras, tiles and
// grid on llvmpipe: a flat plane at a known depth lands in every view where
// the cameras put it. Then the pass itself in a filter net on the renderer,
// into QUILT_VIEW.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/gl/GLApi.h"
#include "service_engine/snorvel/net/FilterTransitionRGBD.h"
#include "service_engine/snorvel/RgbdQuiltParameters.h"
#include "service_engine/snorvel/Texture.h"
#include "service_engine/snorvel/opengl/shaders/RgbdShaders.h"
#include "tests/snorvel/ConversionPassHarness.h"
#include "tests/snorvel/GLTestSupport.h"
#include "tests/snorvel/RendererNetFixture.h"
#include "tests/snorvel/RgbdStripe.h"

using namespace vantle;

namespace {

constexpr int kPicture = 64;  // 64 x 64: colour and depth halves of 64 x 32

// Passes the depth byte through to stripe_picture; the tests below use 255, white depth.
std::vector<std::uint8_t> flat_plane_picture(std::uint8_t depth) { return test::stripe_picture(kPicture, depth); }

// Compiles the colour-plus-depth shaders and loads the shared grid once per test, so each test
// supplies only parameters, cameras and a picture.
class RgbdQuiltDraw : public test::ConversionPassTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ConversionPassTest::SetUp());
        std::string log;
        // The build log is streamed on failure, so a compile or link error shows in the test
        // output.
        ASSERT_TRUE(harness_->Build(rgbd_vertex(), rgbd_fragment(), &log)) << log;
        harness_->SetGrid(rgbd_grid().positions, rgbd_grid().indices);
    }

    // What the pass does per run: uniforms, then every view into its tile
    // with depth kept where it is greater or equal.
    std::vector<std::uint8_t> DrawQuilt(const RgbdQuiltParameters& p, const std::vector<RgbdCamera>& cameras,
                                        std::uint8_t depth) {
        auto& gl = harness_->GL();
        // Texture unit 0 is bound to the sampler tex and refilled on every call, so each draw sees
        // the picture made for its depth.
        harness_->SetTexture(0, "tex", GL_RGBA8, GL_RGBA, kPicture, kPicture, flat_plane_picture(depth));
        // Every uniform is taken from rgbd_uniforms, so a change there reaches this draw without
        // editing it.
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

        // The target covers the whole quilt; each view later narrows drawing to its own tile
        // through the viewport.
        harness_->BindTarget(p.quilt_width, p.quilt_height);
        // Clearing depth to 0 and then testing with GL_GEQUAL lets the first fragment at a pixel
        // pass whatever its depth. After that, a fragment with greater or equal depth replaces it.
        gl.glClearDepth(0.0);
        // With counter-clockwise front faces, culling drops the grid's triangles that face away
        // from the camera.
        gl.glEnable(GL_CULL_FACE);
        gl.glEnable(GL_DEPTH_TEST);
        gl.glFrontFace(GL_CCW);
        gl.glDepthFunc(GL_GEQUAL);
        // Source-alpha blending mixes fragments whose alpha is below 1 with what the tile already
        // holds.
        gl.glEnable(GL_BLEND);
        gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        gl.glDepthMask(GL_TRUE);
        gl.glClearColor(0, 0, 0, 0);
        gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // One draw per view: view i takes camera i's matrices and the tile that rgbd_tile_viewport
        // gives it, so cameras must hold at least view_count entries.
        for (int i = 0; i < p.view_count; ++i) {
            harness_->Set("index", 0);
            harness_->Set("view_mat", cameras[i].view);
            harness_->Set("proj_mat", cameras[i].projection);
            const auto v = rgbd_tile_viewport(p, i);
            gl.glViewport(v.x, v.y, v.width, v.height);
            harness_->DrawGrid();
        }
        // GL_LESS is GL's initial depth function; setting it back keeps later draws in the same
        // context from inheriting GL_GEQUAL.
        gl.glDepthFunc(GL_LESS);
        // Checked once after the whole sequence, so an error left by any call above fails here.
        EXPECT_EQ(gl.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        return harness_->ReadBack();
    }

};

}  // namespace

TEST_F(RgbdQuiltDraw, FlatPlaneShiftsByTheParallaxOfItsDepth) {
    VariantMap metadata{{L"cols", Variant(2)},           {L"rows", Variant(2)},
                        {L"quilt_size_x", Variant(128.0f)}, {L"quilt_size_y", Variant(64.0f)},
                        {L"depthiness", Variant(1.5f)}};
    RgbdQuiltParameters p;
    std::string error;
    // With a 2 x 2 layout the 128 x 64 quilt splits into four 64 x 32 tiles, the space the stripe
    // positions are measured in.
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
        // Clip-space x from -1 to 1 maps to pixel columns 0 to 64 of the tile, so x = 0 lands on
        // column 32.
        const float expected = (test::projected_x(cameras[i], z) + 1.0f) * 0.5f * p.tile_width;
        const float seen = test::stripe_centre(quilt, p, i);
        EXPECT_NEAR(seen, expected, 0.5f) << "view " << i;
        // Views run left to right, then down, and the stripe moves steadily across them.
        EXPECT_LT(seen, previous) << "view " << i;
        previous = seen;
    }
    // View 0 is seen from the most extreme angle: a clear parallax.
    EXPECT_GT(test::stripe_centre(quilt, p, 0) - p.tile_width / 2.0f, 8.0f);
    // The tile centre is column 32. View 0 must sit more than 8 pixels right of it and view 3 more
    // than 4 pixels left, so a draw that ignores depth fails.
    EXPECT_LT(test::stripe_centre(quilt, p, 3) - p.tile_width / 2.0f, -4.0f);
}

TEST_F(RgbdQuiltDraw, NoDepthStrengthGivesTheSamePictureInEveryView) {
    // No depthiness key means depthiness 0. The quilt size is given as ints here and is read as a
    // number whatever its type.
    VariantMap metadata{{L"cols", Variant(2)}, {L"rows", Variant(2)}, {L"quilt_size_x", Variant(128)},
                        {L"quilt_size_y", Variant(64)}};
    RgbdQuiltParameters p;
    ASSERT_EQ(read_rgbd_parameters(metadata, kPicture, kPicture, &p), Results::Completion);
    const auto quilt = DrawQuilt(p, compute_rgbd_cameras(p.view_count, p.device_aspect), 255);
    // With strength 0 no view shifts the plane, so the stripe is expected at column 32 of its
    // 64-column tile in every view.
    for (int i = 0; i < p.view_count; ++i) EXPECT_NEAR(test::stripe_centre(quilt, p, i), 32.0f, 0.5f) << "view " << i;
}

// ---------------------------------------------------------------- in a net

namespace {

struct QuiltRun {
    // Stays Failure until run_quilt stores the pass's own answer.
    Results result = Results::Failure;
    std::vector<std::uint8_t> quilt;  // QUILT_VIEW's rows as stored
    // The texture behind QUILT_VIEW, used to read the quilt settings the pass gave it.
    std::shared_ptr<Texture> texture;
};

// An RGBA picture (with its metadata, when given) → the pass → QUILT_VIEW of
// quilt_w x quilt_h. The firing is spelled out to keep the pass's own answer.
QuiltRun run_quilt(OpenGLRenderer& renderer, const std::vector<std::uint8_t>& rgba, int w, int h,
                   const VariantMap* metadata, int quilt_w, int quilt_h) {
    // The metadata pointer may be null; the refusal test uses this for a source that carries no
    // metadata.
    auto source = std::make_shared<test::PictureSource>(test::rgba_frame(w, h, rgba), w, h, metadata);
    auto input = std::make_shared<FrameSourcePlace>(source, std::wstring());
    auto pass = std::make_shared<FilterTransitionRGBD>();
    // A net holding only this pass, whose output is kQuiltView at quilt_w x quilt_h.
    auto net = test::one_pass_net(renderer, input, pass, quilt_w, quilt_h, kQuiltView);
    const auto self = renderer.shared_from_this();
    const auto& output = pass->Outputs().front();
    QuiltRun run;
    // Input is acquired for reading before the output for writing, and they are released in
    // reverse order around a single Run. Only the input's acquire result is checked.
    EXPECT_EQ(input->Acquire(net, self, kPlaceRead), Results::Completion);
    output->Acquire(net, self, kPlaceWrite);
    run.result = pass->Run(net, self, input, output);
    output->Release(net, self, kPlaceWrite);
    input->Release(net, self, kPlaceRead);
    // Read after both places are released.
    run.quilt = test::stored_rows(*net, kQuiltView);
    net->GetPlaceTexture(kQuiltView, run.texture);
    return run;
}

// The flat-plane layout plus a focus of 0.25, which the stored-quilt test expects the renderer to
// report.
const VariantMap kFlatPlaneMetadata{{L"cols", Variant(2)},
                                    {L"rows", Variant(2)},
                                    {L"quilt_size_x", Variant(128.0f)},
                                    {L"quilt_size_y", Variant(64.0f)},
                                    {L"depthiness", Variant(1.5f)},
                                    {L"focus", Variant(0.25f)}};

using RgbdPass = test::RendererNetTest;

}  // namespace

TEST_F(RgbdPass, FlatPlaneViewsShiftByTheirParallaxInTheStoredQuilt) {
    // The pass runs inside OnRenderThread, and its result is copied out through run.
    auto r = StartRenderer();
    QuiltRun run;
    OnRenderThread(*r, [&](OpenGLRenderer& self) {
        run = run_quilt(self, flat_plane_picture(255), kPicture, kPicture, &kFlatPlaneMetadata, 128, 64);
    });
    ASSERT_EQ(run.result, Results::Completion);
    // 128 x 64 pixels of 4 bytes each is 32768 bytes.
    ASSERT_EQ(run.quilt.size(), 128u * 64u * 4u);
    RgbdQuiltParameters p;
    ASSERT_EQ(read_rgbd_parameters(kFlatPlaneMetadata, kPicture, kPicture, &p), Results::Completion);
    const auto cameras = compute_rgbd_cameras(p.view_count, p.device_aspect);
    const float z = 0.5f * rgbd_uniforms(p).depthiness;
    // Stored like an uploaded quilt picture: view 0 is the bottom-left tile,
    // the rows nearest v = 1, and the views run left to right, then up.
    ASSERT_EQ(rgbd_tile_viewport(p, 0).y, 32);
    ASSERT_EQ(rgbd_tile_viewport(p, 2).y, 0);
    for (int i = 0; i < p.view_count; ++i) {
        const float expected = (test::projected_x(cameras[i], z) + 1.0f) * 0.5f * p.tile_width;
        EXPECT_NEAR(test::stripe_centre(run.quilt, p, i), expected, 0.5f) << "view " << i;
    }
    // Views 0 and 3 shift to opposite sides of the centre, so their stripes must be more than 12
    // pixels apart.
    EXPECT_GT(test::stripe_centre(run.quilt, p, 0) - test::stripe_centre(run.quilt, p, 3), 12.0f);
    // The quilt says how it is laid out; its layout and the content's focus
    // reach the renderer for the lens pass after it.
    int columns = 0, rows = 0;
    float aspect = 0;
    ASSERT_NE(run.texture, nullptr);
    run.texture->GetQuiltSettings(&columns, &rows, &aspect);
    EXPECT_EQ(columns, 2);
    EXPECT_EQ(rows, 2);
    // 2 is 64 / 32, the width over height of both a tile and the colour half here.
    EXPECT_FLOAT_EQ(aspect, 2.0f);
    // Focus comes from the metadata, and the tile layout from cols and rows.
    EXPECT_FLOAT_EQ(r->GetFocus(), 0.25f);
    EXPECT_EQ(r->GetTileColumns(), 2);
    EXPECT_EQ(r->GetTileRows(), 2);
}

TEST_F(RgbdPass, EveryDepthLocationShowsTheColourHalfUpright) {
    // A colour half of four quadrants, as seen: red top left, green top
    // right, blue bottom left, white bottom right; the depth half mid grey.
    using Rgb = std::array<std::uint8_t, 3>;
    const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255};
    auto picture = [&](int location) {
        // Locations 0 and 1 stack colour and depth as top and bottom halves of 64 x 32; locations
        // 2 and 3 set them side by side as halves of 32 x 64.
        const bool stacked = location == 0 || location == 1;
        const int cw = stacked ? kPicture : kPicture / 2, ch = stacked ? kPicture / 2 : kPicture;
        // Where the colour half starts, in picture pixels from the top left.
        const int cx = location == 3 ? kPicture / 2 : 0, cy = location == 1 ? kPicture / 2 : 0;
        std::vector<std::uint8_t> rgba(kPicture * kPicture * 4);
        for (int r = 0; r < kPicture; ++r) {
            for (int c = 0; c < kPicture; ++c) {
                const int x = c - cx, y = r - cy;
                Rgb v{128, 128, 128};
                if (x >= 0 && x < cw && y >= 0 && y < ch)
                    v = y < ch / 2 ? (x < cw / 2 ? red : green) : (x < cw / 2 ? blue : white);
                std::uint8_t* px = &rgba[(static_cast<size_t>(r) * kPicture + c) * 4];
                std::copy(v.begin(), v.end(), px);
                px[3] = 255;
            }
        }
        return rgba;
    };
    auto r = StartRenderer();
    for (int location = 0; location < 4; ++location) {
        SCOPED_TRACE("depth_loc " + std::to_string(location));
        // No cols or rows are given, so one view fills the 64 x 64 quilt.
        const VariantMap metadata{{L"quilt_size_x", Variant(64.0f)},
                                  {L"quilt_size_y", Variant(64.0f)},
                                  {L"depth_loc", Variant(location)}};
        QuiltRun run;
        OnRenderThread(*r, [&](OpenGLRenderer& self) {
            run = run_quilt(self, picture(location), kPicture, kPicture, &metadata, 64, 64);
        });
        ASSERT_EQ(run.result, Results::Completion);
        ASSERT_EQ(run.quilt.size(), 64u * 64u * 4u);
        // One view over the whole target, its top row at the lower v.
        const struct {
            int x, row;
            Rgb colour;
        } samples[] = {{16, 16, red}, {48, 16, green}, {16, 48, blue}, {48, 48, white}};
        for (const auto& at : samples) {
            // A stored row is 64 pixels of 4 bytes, so pixel (x, row) starts at byte (row x 64 +
            // x) x 4.
            const std::uint8_t* px = &run.quilt[(static_cast<size_t>(at.row) * 64 + at.x) * 4];
            EXPECT_EQ((Rgb{px[0], px[1], px[2]}), at.colour) << "at " << at.x << "," << at.row;
        }
    }
}

TEST_F(RgbdPass, MetadataThatCannotMakeAQuiltDrawsNothing) {
    // White colour over mid-grey depth: any drawing leaves white pixels.
    std::vector<std::uint8_t> rgba(kPicture * kPicture * 4, 255);
    // Starts halfway through the bytes, at row 32, so the lower half's RGB becomes 128 while alpha
    // stays 255.
    for (size_t i = kPicture * kPicture * 2; i < rgba.size(); i += 4) rgba[i] = rgba[i + 1] = rgba[i + 2] = 128;
    auto layout = [](int cols, int rows) {
        return VariantMap{{L"cols", Variant(cols)},
                          {L"rows", Variant(rows)},
                          {L"quilt_size_x", Variant(64.0f)},
                          {L"quilt_size_y", Variant(64.0f)}};
    };
    // 25 x 20 = 500 views and 129 x 1 = 129 views are more than the 128 that 16 x 8 reaches. Zero
    // columns and negative rows are refused as well.
    const VariantMap five_hundred = layout(25, 20), no_columns = layout(0, 4), negative_rows = layout(2, -3),
                     one_too_many = layout(129, 1), fine = layout(2, 2);
    // The null metadata case is refused by the pass, even though an empty map read directly gives
    // one default view.
    const struct {
        const char* name;
        const VariantMap* metadata;
        Results result;
    } cases[] = {{"500 views", &five_hundred, Results::ErrorInParams},
                 {"0 columns", &no_columns, Results::ErrorInParams},
                 {"negative rows", &negative_rows, Results::ErrorInParams},
                 {"no metadata", nullptr, Results::ErrorInParams},
                 {"129 views", &one_too_many, Results::ErrorInParams},
                 {"2 x 2", &fine, Results::Completion}};
    auto r = StartRenderer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QuiltRun run;
        OnRenderThread(*r, [&](OpenGLRenderer& self) {
            run = run_quilt(self, rgba, kPicture, kPicture, c.metadata, 64, 64);
        });
        EXPECT_EQ(run.result, c.result);
        // The quilt place is stored at full size even when the pass refuses, so the scan below
        // always covers 64 x 64 pixels.
        ASSERT_EQ(run.quilt.size(), 64u * 64u * 4u);
        bool drawn = false;
        // Only red bytes are checked. White colour has 255 there, grey depth has 128 and the
        // cleared quilt has 0, so any 255 means colour was drawn.
        for (size_t i = 0; i < run.quilt.size(); i += 4) drawn = drawn || run.quilt[i] == 255;
        EXPECT_EQ(drawn, c.result == Results::Completion);
    }
}

TEST_F(RgbdPass, EachRendererDrawsWithAGridOfItsOwnContext) {
    auto first = StartRenderer();
    auto second = StartRenderer();
    std::vector<std::vector<std::uint8_t>> quilts;
    // First, second, then first again, so each renderer also draws after the other has drawn.
    for (auto* r : {first.get(), second.get(), first.get()}) {
        OnRenderThread(*r, [&](OpenGLRenderer& self) {
            const QuiltRun run =
                run_quilt(self, flat_plane_picture(255), kPicture, kPicture, &kFlatPlaneMetadata, 128, 64);
            EXPECT_EQ(run.result, Results::Completion);
            quilts.push_back(run.quilt);
        });
    }
    ASSERT_EQ(quilts.size(), 3u);
    RgbdQuiltParameters p;
    ASSERT_EQ(read_rgbd_parameters(kFlatPlaneMetadata, kPicture, kPicture, &p), Results::Completion);
    // A stripe found in view 0 shows the first quilt is not blank, so the equality checks below
    // compare drawn pictures.
    EXPECT_GT(test::stripe_centre(quilts[0], p, 0), 0.0f);
    EXPECT_EQ(quilts[1], quilts[0]);
    EXPECT_EQ(quilts[2], quilts[0]);
}
