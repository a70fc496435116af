// The layered colour-plus-depth renderer's arithmetic: slices that share no
// depth and leave none out, cameras under which every layer fills its tile
// alike, views spread about the centre, layouts that cannot be drawn.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "service_engine/snorvel/DipartiteColorAndDepth.h"
#include "service_engine/snorvel/DipartiteLayers.h"

namespace vantle {
namespace {

// Slice 0 is topped by depth 1 and the last slice bottoms out at depth 0, so the two ends of the
// range must be exact for every layer count, 255 included.
TEST(DipartiteLayers, EveryDepthLiesInExactlyOneSlice) {
    for (int layers : {1, 2, 3, 4, 5, 7, 10, 255}) {
        SCOPED_TRACE("layers " + std::to_string(layers));
        EXPECT_EQ(dipartite_depth_slice(0, layers).high, 1.0f);
        EXPECT_EQ(dipartite_depth_slice(layers - 1, layers).low, 0.0f);
        std::vector<float> depths;
        // As the shaders compute them from 8-bit samples...
        for (int red = 0; red <= 255; ++red) depths.push_back(1.0f - static_cast<float>(red) / 255.0f);
        // ... and each border with the floats on either side of it.
        for (int k = 0; k < layers; ++k) {
            // The top of each slice is a border, and the floats just below and just above it are
            // where two slices could both claim a depth or both let it go.
            const float border = dipartite_depth_slice(k, layers).high;
            depths.insert(depths.end(), {border, std::nextafter(border, -1.0f), std::nextafter(border, 2.0f)});
        }
        for (float depth : depths) {
            // Slice 0's border is 1.0, so the float just above it falls outside the range and
            // belongs to no slice; it is skipped rather than counted as a gap.
            if (depth < 0.0f || depth > 1.0f) continue;
            int holding = 0;
            // The sum counts the slices that hold the depth: 0 means it fell between two slices, 2
            // means neighbouring slices overlap at their shared border.
            for (int k = 0; k < layers; ++k) holding += in_depth_slice(dipartite_depth_slice(k, layers), depth);
            EXPECT_EQ(holding, 1) << "depth " << depth;
        }
    }
}

TEST(DipartiteLayers, LayoutsThatMakeNoPictureAreRefused) {
    // NaN and infinity check that a step must be finite as well as positive.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const struct {
        int columns, rows, layers;
        float step;
        Results result;
    } cases[] = {{2, 2, 3, 3.0f, Results::Completion},     {1, 1, 1, 179.0f, Results::Completion},
                 {1, 1, 60, 3.0f, Results::Completion},    {0, 2, 3, 3.0f, Results::ErrorInParams},
                 {2, 0, 3, 3.0f, Results::ErrorInParams},  {-1, 2, 3, 3.0f, Results::ErrorInParams},
                 {2, 2, 0, 3.0f, Results::ErrorInParams},  {2, 2, 3, 0.0f, Results::ErrorInParams},
                 {2, 2, 3, -3.0f, Results::ErrorInParams}, {2, 2, 3, nan, Results::ErrorInParams},
                 {2, 2, 3, inf, Results::ErrorInParams},   {1, 1, 61, 3.0f, Results::ErrorInParams},
                 {1, 1, 1, 180.0f, Results::ErrorInParams}};
    // The streamed layout names the failing row, since a loop of EXPECT_EQ would otherwise report
    // only the two results.
    for (const auto& c : cases)
        EXPECT_EQ(check_dipartite_layout(c.columns, c.rows, c.layers, c.step), c.result)
            << c.columns << " x " << c.rows << ", " << c.layers << " layers of " << c.step << " degrees";
}

// x and y of a point after view x projection, divided by w.
std::array<float, 2> projected(const LayerCamera& camera, float x, float y) {
    // The point is taken at z = 0 and w = 1 as a row vector times the matrix: x scales row 0, y
    // scales row 1, row 3 adds the translation, and column 3 gives w.
    const Matrix4 m = mat4_multiply(camera.view, camera.projection);
    const float w = x * m[3] + y * m[7] + m[15];
    return {(x * m[0] + y * m[4] + m[12]) / w, (x * m[1] + y * m[5] + m[13]) / w};
}

TEST(DipartiteLayers, ATileSizedLayerFillsItsTileUnderEveryCamera) {
    for (float step : {3.0f, 20.0f, 44.0f}) {
        for (int layer = 0; layer < 4; ++layer) {
            SCOPED_TRACE("step " + std::to_string(step) + ", layer " + std::to_string(layer));
            const LayerCamera camera = dipartite_layer_camera(layer, step, 640, 480, 0.0f);
            // (320, 240) is the corner of a 640 × 480 tile centred on the origin, so every step
            // and layer must bring it exactly to the clip-space corner (1, 1).
            const auto corner = projected(camera, 320.0f, 240.0f);
            EXPECT_NEAR(corner[0], 1.0f, 1e-5f);
            EXPECT_NEAR(corner[1], 1.0f, 1e-5f);
            const auto opposite = projected(camera, -320.0f, -240.0f);
            EXPECT_NEAR(opposite[0], -1.0f, 1e-5f);
            EXPECT_NEAR(opposite[1], -1.0f, 1e-5f);
            // Moved sideways by 32 units, a tenth of half the tile.
            EXPECT_NEAR(projected(dipartite_layer_camera(layer, step, 640, 480, 32.0f), 0.0f, 0.0f)[0], 0.1f,
                        1e-5f);
        }
    }
}

// With a single view the offset is 0; with more, the first and last views sit at -4 and 4 whatever
// their count.
TEST(DipartiteLayers, ViewsSpreadEvenlyAboutTheCentre) {
    EXPECT_EQ(dipartite_view_offset(0, 1, 100), 0.0f);
    for (int views : {2, 4, 5, 45}) {
        SCOPED_TRACE("views " + std::to_string(views));
        EXPECT_NEAR(dipartite_view_offset(0, views, 100), -4.0f, 1e-5f);
        EXPECT_NEAR(dipartite_view_offset(views - 1, views, 100), 4.0f, 1e-5f);
        // Each view mirrors its partner from the other end; for an odd count the middle view
        // equals its own negation, so it lies at 0.
        for (int i = 0; i < views; ++i)
            EXPECT_NEAR(dipartite_view_offset(i, views, 100), -dipartite_view_offset(views - 1 - i, views, 100),
                        1e-5f);
    }
}

}  // namespace
}  // namespace vantle
