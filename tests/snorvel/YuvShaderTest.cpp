// The "YUVPlanar" and "UYUV" shaders on llvmpipe against the conversion
// computed on the CPU, within one step per 8-bit channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/gl/GLApi.h"
#include "service_engine/snorvel/shaders/YuvShaders.h"
#include "tests/snorvel/ConversionPassHarness.h"
#include "tests/snorvel/GLTestSupport.h"

using namespace vantle;

namespace {

// Hands the quad's coordinate to the stage the fragment shader reads.
std::string pass_through_vertex(const char* output) {
    return std::string("#version 430\nlayout(location = 0) in vec2 corner;\nlayout(location = 1) in vec2 uv;\nout vec2 ") +
           output + ";\nvoid main() {\n    " + output + " = uv;\n    gl_Position = vec4(corner, 0.0, 1.0);\n}\n";
}

// Written from the formulas: BT.601 chroma, 16/256 luma offset, no stretch.
std::array<float, 3> limited(float y, float u, float v) {
    y -= 0.0625f;
    u -= 0.5f;
    v -= 0.5f;
    return {y + 1.596f * v, y - 0.813f * v - 0.391f * u, y + 2.018f * u};
}

std::uint8_t to8(float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// Bilinear sample of a single-channel plane at a normalised coordinate,
// with the texture's clamp to edge.
float bilinear(const std::vector<std::uint8_t>& plane, int w, int h, float s, float t) {
    const float x = s * w - 0.5f, y = t * h - 0.5f;
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const float fx = x - x0, fy = y - y0;
    auto at = [&](int i, int j) {
        i = std::clamp(i, 0, w - 1);
        j = std::clamp(j, 0, h - 1);
        return plane[static_cast<size_t>(j) * w + i] / 255.0f;
    };
    return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
           (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
}

class YuvShaders : public test::ConversionPassTest {
protected:
    void BuildPlanar(const std::string& fragment) {
        std::string log;
        ASSERT_TRUE(harness_->Build(pass_through_vertex("VSUV"), fragment, &log)) << log;
        harness_->Set("DiffuseMaterial", std::array<float, 4>{1, 1, 1, 1});
    }
    void UploadPlanes(int w, int h, const std::vector<std::uint8_t>& y, int cw, int ch,
                      const std::vector<std::uint8_t>& u, const std::vector<std::uint8_t>& v) {
        harness_->SetTexture(0, "YTexture", GL_R8, GL_RED, w, h, y);
        harness_->SetTexture(1, "UTexture", GL_R8, GL_RED, cw, ch, u);
        harness_->SetTexture(2, "VTexture", GL_R8, GL_RED, cw, ch, v);
    }
    // The pass draws the quad flipped, so the picture's first row is the
    // target's top row: read back rows are returned top row first.
    std::vector<std::uint8_t> DrawFlipped(int w, int h) {
        harness_->BindTarget(w, h);
        harness_->DrawQuad(true);
        auto bottom_up = harness_->ReadBack();
        std::vector<std::uint8_t> top_down(bottom_up.size());
        for (int r = 0; r < h; ++r)
            std::copy_n(bottom_up.begin() + static_cast<long>(r) * w * 4, w * 4,
                        top_down.begin() + static_cast<long>(h - 1 - r) * w * 4);
        EXPECT_EQ(harness_->GL().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        return top_down;
    }
    static void ExpectPixel(const std::vector<std::uint8_t>& image, int w, int x, int y,
                            const std::array<float, 3>& rgb, const std::string& what) {
        const std::uint8_t* p = &image[(static_cast<size_t>(y) * w + x) * 4];
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], to8(rgb[c]), 1) << what << " channel " << c;
        EXPECT_EQ(p[3], 255) << what;
    }

};

struct Yuv8 {
    const char* name;
    std::uint8_t y, u, v;
};
// Limited-range white and black, the saturated colours, grey and an out-of-range code.
const Yuv8 kTable[] = {{"white", 235, 128, 128}, {"black", 16, 128, 128},  {"red", 81, 90, 240},
                       {"green", 145, 54, 34},   {"blue", 41, 240, 110},   {"yellow", 210, 16, 146},
                       {"cyan", 170, 166, 16},   {"magenta", 106, 202, 222}, {"grey", 128, 128, 128},
                       {"extreme", 255, 0, 255}};

}  // namespace

TEST_F(YuvShaders, PlanarMatchesTheMatrixOnATableOfColours) {
    ASSERT_NO_FATAL_FAILURE(BuildPlanar(yuv_planar_fragment()));
    // Row 0 the table, row 1 black: the picture's first row must land on top.
    const int w = static_cast<int>(std::size(kTable)), h = 2;
    std::vector<std::uint8_t> y(w * h, 16), u(w * h, 128), v(w * h, 128);
    for (int i = 0; i < w; ++i) {
        y[i] = kTable[i].y;
        u[i] = kTable[i].u;
        v[i] = kTable[i].v;
    }
    UploadPlanes(w, h, y, w, h, u, v);
    auto image = DrawFlipped(w, h);
    for (int i = 0; i < w; ++i) {
        const auto& c = kTable[i];
        ExpectPixel(image, w, i, 0, limited(c.y / 255.0f, c.u / 255.0f, c.v / 255.0f), c.name);
        ExpectPixel(image, w, i, 1, limited(16 / 255.0f, 128 / 255.0f, 128 / 255.0f), "second row");
    }
    // Luma is not stretched: white is about 0.86, black close to 0.
    EXPECT_NEAR(image[0], 219, 2);
    EXPECT_LE(image[4], 1);
}

TEST_F(YuvShaders, FullRangeTwinUsesTheFullRangeMatrix) {
    ASSERT_NO_FATAL_FAILURE(BuildPlanar(yuv_planar_fragment(full_range_yuv_matrix())));
    const int w = static_cast<int>(std::size(kTable));
    std::vector<std::uint8_t> y(w), u(w), v(w);
    for (int i = 0; i < w; ++i) {
        y[i] = kTable[i].y;
        u[i] = kTable[i].u;
        v[i] = kTable[i].v;
    }
    y[0] = 255;  // full-range white
    y[1] = 0;    // and black
    UploadPlanes(w, 1, y, w, 1, u, v);
    auto image = DrawFlipped(w, 1);
    for (int i = 0; i < w; ++i)
        ExpectPixel(image, w, i, 0, yuv_to_rgb(full_range_yuv_matrix(), y[i] / 255.0f, u[i] / 255.0f, v[i] / 255.0f),
                    kTable[i].name);
    // Unlike the limited matrix, white and black reach the ends of the range.
    for (int c = 0; c < 3; ++c) {
        EXPECT_GE(image[c], 254);
        EXPECT_LE(image[4 + c], 1);
    }
}

TEST_F(YuvShaders, QuarterSizeChromaIsUpsampledToTheFullLumaSize) {
    ASSERT_NO_FATAL_FAILURE(BuildPlanar(yuv_planar_fragment()));
    const int w = 8, h = 4, cw = 4, ch = 2;
    std::vector<std::uint8_t> y(w * h), u(cw * ch), v(cw * ch);
    for (int i = 0; i < w * h; ++i) y[i] = static_cast<std::uint8_t>(32 + 6 * i);
    // Multiples of 16, so the quarter weights of the upsampling are exact.
    const std::uint8_t us[] = {32, 64, 128, 240, 176, 16, 96, 224};
    const std::uint8_t vs[] = {224, 112, 48, 160, 16, 240, 128, 80};
    std::copy(std::begin(us), std::end(us), u.begin());
    std::copy(std::begin(vs), std::end(vs), v.begin());
    UploadPlanes(w, h, y, cw, ch, u, v);
    auto image = DrawFlipped(w, h);
    for (int r = 0; r < h; ++r) {
        for (int x = 0; x < w; ++x) {
            const float s = (x + 0.5f) / w, t = (r + 0.5f) / h;
            ExpectPixel(image, w, x, r,
                        limited(y[r * w + x] / 255.0f, bilinear(u, cw, ch, s, t), bilinear(v, cw, ch, s, t)),
                        "pixel " + std::to_string(x) + "," + std::to_string(r));
        }
    }
}

TEST_F(YuvShaders, PackedPicturesTakeEachPixelsOwnLuma) {
    std::string log;
    ASSERT_TRUE(harness_->Build(pass_through_vertex("GSUV"), uyvy_fragment(), &log)) << log;
    // 4 x 2 texels of (U, Y0, V, Y1) for an 8 x 2 picture, chroma the same everywhere.
    const int tw = 4, th = 2, w = 8, h = 2;
    const std::uint8_t u = 90, v = 240;
    std::vector<std::uint8_t> texels;
    std::vector<std::uint8_t> luma(w * h);
    for (int i = 0; i < w * h; ++i) luma[i] = static_cast<std::uint8_t>(20 + 13 * i);
    for (int r = 0; r < th; ++r)
        for (int k = 0; k < tw; ++k)
            for (std::uint8_t b : {u, luma[r * w + 2 * k], v, luma[r * w + 2 * k + 1]}) texels.push_back(b);
    harness_->SetTexture(0, "UYVYTexture", GL_RGBA8, GL_RGBA, tw, th, texels);
    harness_->Set("texture_dim", std::array<float, 2>{float(tw), float(th)});
    harness_->Set("texel_dim", std::array<float, 2>{1.0f / tw, 1.0f / th});
    auto image = DrawFlipped(w, h);
    for (int r = 0; r < h; ++r) {
        for (int x = 0; x < w; ++x) {
            // Odd pixels interpolate chroma, which for a constant comes back
            // half a step up.
            const float bias = (x % 2) ? 0.5f / 255.0f : 0.0f;
            ExpectPixel(image, w, x, r, limited(luma[r * w + x] / 255.0f, u / 255.0f + bias, v / 255.0f + bias),
                        "pixel " + std::to_string(x) + "," + std::to_string(r));
        }
    }
}
