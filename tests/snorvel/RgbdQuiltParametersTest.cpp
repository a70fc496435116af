// Settings, cameras, tiles and grid of the colour-plus-depth to quilt pass,
// without a context.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "service_engine/snorvel/RgbdQuiltParameters.h"

using namespace vantle;

namespace {

// p x view x projection, divided by w.
std::array<float, 3> project(const RgbdCamera& camera, float x, float y, float z) {
    // The point is a row vector times m, with component c = x·m[c] + y·m[4+c] + z·m[8+c] + m[12+c]
    // for w = 1.
    const Matrix4 m = mat4_multiply(camera.view, camera.projection);
    float out[4];
    for (int c = 0; c < 4; ++c) out[c] = x * m[c] + y * m[4 + c] + z * m[8 + c] + m[12 + c];
    // Dividing by the fourth component gives normalised device coordinates.
    return {out[0] / out[3], out[1] / out[3], out[2] / out[3]};
}

RgbdQuiltParameters read(const VariantMap& metadata, uint32_t width, uint32_t height) {
    RgbdQuiltParameters p;
    std::string error;
    // Each caller expects the metadata to be accepted; a refusal fails the test and prints the
    // error.
    EXPECT_EQ(read_rgbd_parameters(metadata, width, height, &p, &error), Results::Completion) << error;
    return p;
}

}  // namespace

TEST(RgbdQuiltParameters, AbsentKeysGiveOneViewAtMinusSevenDegrees) {
    const auto p = read({}, 64, 64);
    EXPECT_EQ(p.columns, 1);
    EXPECT_EQ(p.rows, 1);
    EXPECT_EQ(p.view_count, 1);
    // With no size keys the quilt is 1 x 1 pixel.
    EXPECT_EQ(p.quilt_width, 1);
    EXPECT_EQ(p.quilt_height, 1);
    EXPECT_EQ(p.depth_location, 0);
    EXPECT_EQ(p.depthiness, 0.0f);
    EXPECT_EQ(p.focus, 0.0f);
    // Depth below the colour: the colour half is 64 x 32.
    EXPECT_FLOAT_EQ(p.device_aspect, 2.0f);
    // frame_scale is 1 / device_aspect: 1 / 2 = 0.5.
    EXPECT_FLOAT_EQ(p.frame_scale, 0.5f);
    EXPECT_EQ(p.content_aspect, 1.0f);
    EXPECT_FLOAT_EQ(p.depth_cutoff, 0.05f);
    EXPECT_FLOAT_EQ(p.depth_offset, 0.001f);
    EXPECT_FLOAT_EQ(p.search_start_offset, 0.025f);
    // The angle is (i / n - 0.5) x 14 degrees, so view 0 of 1 gives -0.5 x 14 = -7.
    EXPECT_EQ(rgbd_view_angle_degrees(0, p.view_count), -7.0f);
    EXPECT_EQ(compute_rgbd_cameras(p.view_count, p.device_aspect).size(), 1u);
}

TEST(RgbdQuiltParameters, DepthLocationChoosesTheHalfThatIsColour) {
    struct Case {
        int depth_loc;
        float device_aspect, depthiness_uniform;
    } cases[] = {{0, 1.0f, -1.0f}, {1, 1.0f, -1.0f}, {2, 0.25f, -3.0f}, {3, 0.25f, -3.0f}};
    for (const auto& c : cases) {
        const auto p = read({{L"depth_loc", Variant(c.depth_loc)}, {L"depthiness", Variant(0.5f)}}, 100, 200);
        EXPECT_FLOAT_EQ(p.device_aspect, c.device_aspect) << c.depth_loc;
        // When the colour half is not taller than wide, the uniform strength is -2 x depthiness:
        // 0.5 gives -1.
        EXPECT_FLOAT_EQ(p.frame_scale, 1.0f / c.device_aspect) << c.depth_loc;
        // Taller than wide: three times the strength.
        EXPECT_FLOAT_EQ(rgbd_uniforms(p).depthiness, c.depthiness_uniform) << c.depth_loc;
        EXPECT_EQ(rgbd_uniforms(p).depth_location, c.depth_loc);
    }
}

TEST(RgbdQuiltParameters, ReadsNumbersWhateverTheirTypeAndSplitsTheQuilt) {
    // The numbers arrive as float, unsigned, int, double and bool, and each is read; 33.9 becomes
    // 33.
    VariantMap m{{L"cols", Variant(4.0f)},           {L"rows", Variant(2u)},
                 {L"quilt_size_x", Variant(257)},    {L"quilt_size_y", Variant(33.9)},
                 {L"depth_inversion", Variant(true)}, {L"chroma_depth", Variant(1)},
                 {L"focus", Variant(-0.25f)},        {L"depthiness", Variant(2)}};
    const auto p = read(m, 640, 480);
    EXPECT_EQ(p.columns, 4);
    EXPECT_EQ(p.rows, 2);
    EXPECT_EQ(p.view_count, 8);
    EXPECT_EQ(p.quilt_width, 257);
    EXPECT_EQ(p.quilt_height, 33);
    // Tiles use integer division: 257 / 4 = 64 with one pixel column left over, and 33 / 2 = 16.
    EXPECT_EQ(p.tile_width, 64);
    EXPECT_EQ(p.tile_height, 16);
    EXPECT_EQ(p.depth_inversion, 1);
    EXPECT_EQ(p.chroma_depth, 1);
    EXPECT_FLOAT_EQ(p.focus, -0.25f);
    EXPECT_FLOAT_EQ(p.depthiness, 2.0f);
    const auto u = rgbd_uniforms(p);
    EXPECT_EQ(u.cols, 4);
    EXPECT_EQ(u.rows, 2);
    EXPECT_EQ(u.depthInversion, 1);
    // 640 x 480 with depth below gives a 640 x 240 colour half, wider than tall, so the strength
    // is 2 x -2 = -4.
    EXPECT_FLOAT_EQ(u.depthiness, -4.0f);

    // View 0 top-left in bottom-up coordinates, then left to right, then down.
    struct { int view, x, y; } tiles[] = {{0, 0, 16}, {3, 192, 16}, {4, 0, 0}, {7, 192, 0}};
    // Columns of 64 put view 3 at x 192. Views 0 to 3 form the row at y 16, and views 4 to 7 the
    // row at y 0.
    for (const auto& t : tiles) {
        const auto v = rgbd_tile_viewport(p, t.view);
        EXPECT_EQ(v.x, t.x) << t.view;
        EXPECT_EQ(v.y, t.y) << t.view;
        EXPECT_EQ(v.width, 64);
        EXPECT_EQ(v.height, 16);
    }
}

TEST(RgbdQuiltParameters, RefusesWhatTheMatrixArraysOrTheTilesCannotHold) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        VariantMap metadata;
    } refused[] = {
        {"0 columns", {{L"cols", Variant(0)}}},
        {"0 rows", {{L"cols", Variant(4)}, {L"rows", Variant(0)}}},
        {"negative columns", {{L"cols", Variant(-3)}, {L"rows", Variant(-3)}}},
        {"500 views", {{L"cols", Variant(50)}, {L"rows", Variant(10)}}},
        {"129 views", {{L"cols", Variant(129)}}},
        {"product beyond int", {{L"cols", Variant(65536)}, {L"rows", Variant(65536)}}},
        {"NaN quilt width", {{L"quilt_size_x", Variant(nan)}}},
        {"negative quilt height", {{L"quilt_size_y", Variant(-5.0f)}}},
        {"quilt width beyond int", {{L"quilt_size_x", Variant(1e20f)}}},
    };
    // 65536 x 65536 overflows int, and a NaN, negative or 1e20 quilt size cannot become a pixel
    // count; each case must give ErrorInParams and a message.
    for (const auto& c : refused) {
        RgbdQuiltParameters p;
        // 77 lets the check below tell an untouched struct from one reset to defaults.
        p.columns = 77;
        std::string error;
        EXPECT_EQ(read_rgbd_parameters(c.metadata, 64, 64, &p, &error), Results::ErrorInParams) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        EXPECT_EQ(p.columns, 77) << c.name;  // left as it was
    }
    // The largest quilt that fits.
    EXPECT_EQ(read({{L"cols", Variant(16)}, {L"rows", Variant(8)}}, 64, 64).view_count, 128);

    RgbdQuiltParameters p;
    // A zero-sized picture gives Failure rather than ErrorInParams, and the error string is
    // optional.
    EXPECT_EQ(read_rgbd_parameters({}, 0, 64, &p), Results::Failure);
    EXPECT_EQ(read_rgbd_parameters({}, 64, 0, &p), Results::Failure);
    // compute_rgbd_cameras keeps the same 1 to 128 view range on its own, returning no cameras
    // outside it.
    EXPECT_TRUE(compute_rgbd_cameras(0, 1.0f).empty());
    EXPECT_TRUE(compute_rgbd_cameras(500, 1.0f).empty());
    EXPECT_EQ(compute_rgbd_cameras(128, 1.0f).size(), 128u);
}

TEST(RgbdQuiltParameters, CamerasShiftAPointByItsDepth) {
    const int n = 4;
    const float aspect = 2.0f;
    const auto cameras = compute_rgbd_cameras(n, aspect);
    ASSERT_EQ(cameras.size(), 4u);
    const double cot = 1.0 / std::tan(0.5 * std::numbers::pi / 180.0);
    float previous = std::numeric_limits<float>::infinity();
    for (int i = 0; i < n; ++i) {
        // For n = 4 the angles are -7, -3.5, 0 and 3.5 degrees.
        const double a = (i / double(n) - 0.5) * 14.0 * std::numbers::pi / 180.0;
        EXPECT_NEAR(rgbd_view_angle_degrees(i, n), a * 180.0 / std::numbers::pi, 1e-5);
        // The origin is the centre of every view.
        auto origin = project(cameras[i], 0, 0, 0);
        EXPECT_NEAR(origin[0], 0.0f, 1e-5f);
        EXPECT_NEAR(origin[1], 0.0f, 1e-5f);
        // A point off the plane moves sideways by the view's angle.
        const double z = -1.0;
        // With z = -1, view 0 gives about 114.59 x 2 x 0.1219 / 122.9 ≈ 0.227, view 2 gives 0 and
        // view 3 about -0.114, so x falls as i rises.
        const double expected = cot * aspect * std::sin(a) * z / (120.0 / std::cos(a) - std::cos(a) * z + 1.0);
        auto shifted = project(cameras[i], 0, 0, static_cast<float>(z));
        EXPECT_NEAR(shifted[0], expected, 1e-4) << i;
        EXPECT_LT(shifted[0], previous);
        previous = shifted[0];
        // Up is -y: the picture's y is flipped; depth stays inside the clip range.
        EXPECT_LT(project(cameras[i], 0, 0.5f, 0)[1], 0.0f);
        EXPECT_GT(origin[2], 0.0f);
        EXPECT_LT(origin[2], 1.0f);
    }
}

TEST(RgbdQuiltParameters, GridIsBentTowardsTheCentre) {
    const RgbdGrid& grid = rgbd_grid();
    // Two calls return the same object, so one grid is built and shared.
    EXPECT_EQ(&grid, &rgbd_grid());
    // 512 x 512 vertices of two floats use 524288 of these floats; the remainder must be zero.
    ASSERT_EQ(grid.positions.size(), 526338u);
    // 511 x 511 cells with two triangles each: 511 x 511 x 6 = 1566726.
    ASSERT_EQ(grid.indices.size(), 1566726u);
    auto vertex = [&](uint32_t i, uint32_t j) {
        // Vertex (i, j) is row i, column j, with 512 vertices per row and two floats each.
        const size_t at = (size_t(i) * 512 + j) * 2;
        return std::array<float, 2>{grid.positions[at], grid.positions[at + 1]};
    };
    // Row 0 is y = +1 and column 0 is x = -1, so rows run downwards.
    EXPECT_NEAR(vertex(0, 0)[0], -1.0f, 1e-5f);
    EXPECT_NEAR(vertex(0, 0)[1], 1.0f, 1e-5f);
    EXPECT_NEAR(vertex(511, 511)[0], 1.0f, 1e-5f);
    EXPECT_NEAR(vertex(511, 511)[1], -1.0f, 1e-5f);
    // Column 383 gives 766 / 511 - 1 ≈ 0.499, which is bent to 0.7 x 0.499 + 0.3 x 0.249 ≈ 0.424,
    // nearer the centre.
    const float x = 383 * 2.0f / 511 - 1;  // about 0.5
    EXPECT_NEAR(vertex(7, 383)[0], 0.7f * x + 0.3f * x * x, 1e-5f);
    // Row 128 mirrors column 383 on y, and column 128 gives the negative of the same value, so the
    // bend is symmetric about 0.
    EXPECT_NEAR(vertex(511 - 383, 7)[1], 0.7f * x + 0.3f * x * x, 1e-5f);
    EXPECT_NEAR(vertex(7, 511 - 383)[0], -(0.7f * x + 0.3f * x * x), 1e-5f);
    for (size_t k = 512 * 512 * 2; k < grid.positions.size(); ++k) ASSERT_EQ(grid.positions[k], 0.0f);
    const std::vector<uint32_t> first(grid.indices.begin(), grid.indices.begin() + 6);
    // Each cell with top-left vertex a becomes triangles (a, a+1, a+512) and (a+512, a+1, a+513);
    // the last cell starts at row 510, column 510.
    EXPECT_EQ(first, (std::vector<uint32_t>{0, 1, 512, 512, 1, 513}));
    const std::vector<uint32_t> last(grid.indices.end() - 6, grid.indices.end());
    const uint32_t v = 510 * 512 + 510;
    EXPECT_EQ(last, (std::vector<uint32_t>{v, v + 1, v + 512, v + 512, v + 1, v + 513}));
}
