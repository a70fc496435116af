// The YUV matrices and the packed 4:2:2 chroma interpolation on the CPU.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "service_engine/snorvel/YuvConversion.h"

using namespace vantle;

namespace {

// Code values are divided by 255 before conversion. The tolerance is per case, loosest for the
// full-range cases.
struct YuvCase {
    const char* name;
    bool full_range;
    float y, u, v;  // 8-bit code values
    float r, g, b;  // expected, normalised
    float tolerance;
};

}  // namespace

TEST(YuvConversion, KnownColoursThroughBothMatrices) {
    const YuvCase cases[] = {
        // Luma is not stretched: limited-range white stays below 1.
        {"limited white", false, 235, 128, 128, 0.86f, 0.86f, 0.86f, 0.005f},
        {"limited black", false, 16, 128, 128, 0.0f, 0.0f, 0.0f, 0.005f},
        {"limited red", false, 81, 90, 240, 0.9593f, -0.0460f, -0.0416f, 0.0005f},
        {"limited blue", false, 41, 240, 110, -0.0112f, -0.0184f, 0.9886f, 0.0005f},
        {"full white", true, 255, 128, 128, 1.0f, 1.0f, 1.0f, 0.006f},
        {"full black", true, 0, 128, 128, 0.0f, 0.0f, 0.0f, 0.006f},
        {"full red", true, 76, 85, 255, 1.0f, 0.0f, 0.0f, 0.01f},
        {"full green", true, 150, 44, 21, 0.0f, 1.0f, 0.0f, 0.01f},
        {"full blue", true, 29, 255, 107, 0.0f, 0.0f, 1.0f, 0.01f},
    };
    // Each case is checked per channel against its own tolerance, and the case name tags any
    // failure.
    for (const auto& c : cases) {
        const YuvMatrix m = c.full_range ? full_range_yuv_matrix() : limited_range_yuv_matrix();
        auto rgb = yuv_to_rgb(m, c.y / 255.0f, c.u / 255.0f, c.v / 255.0f);
        EXPECT_NEAR(rgb[0], c.r, c.tolerance) << c.name;
        EXPECT_NEAR(rgb[1], c.g, c.tolerance) << c.name;
        EXPECT_NEAR(rgb[2], c.b, c.tolerance) << c.name;
    }
}

TEST(YuvConversion, OddPixelChromaInterpolatesAndClamps) {
    // Constant chroma comes back with the formula's half-step rounding bias.
    auto flat = uyvy_odd_chroma({0.25f, 0.75f}, {0.25f, 0.75f}, {0.25f, 0.75f});
    EXPECT_NEAR(flat[0], 0.25f + 0.5f / 255.0f, 1e-6f);
    EXPECT_NEAR(flat[1], 0.75f + 0.5f / 255.0f, 1e-6f);
    // Weighted towards the texel itself and its left neighbour.
    auto ramp = uyvy_odd_chroma({0.0f, 0.0f}, {0.5f, 0.5f}, {1.0f, 1.0f});
    EXPECT_NEAR(ramp[0], (4.5f - 1.0f + 8.0f / 255.0f) / 16.0f, 1e-6f);
    auto high = uyvy_odd_chroma({1.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f});
    // Results outside 0..1 are clamped, so saturated inputs give exactly 1 and 0.
    EXPECT_EQ(high[0], 1.0f);
    EXPECT_EQ(high[1], 0.0f);
}

TEST(YuvConversion, EightBitTargetsRoundAndClamp) {
    // unorm8 maps NaN and negative values to 0 and clamps values above 1 to 255. It rounds to
    // nearest, so 0.5 × 255 = 127.5 gives 128 and 0.859 × 255 = 219.05 gives 219.
    EXPECT_EQ(unorm8(-0.2f), 0);
    EXPECT_EQ(unorm8(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(unorm8(0.5f), 128);
    EXPECT_EQ(unorm8(0.859f), 219);
    EXPECT_EQ(unorm8(1.3f), 255);
}
