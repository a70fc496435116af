// The "YUVPlanar" and "UYUV" shaders on llvmpipe against the conversion
// computed on the CPU, within one step per 8-bit channel: first alone, then
// as the renderer's passes run them inside a filter net.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/gl/GLApi.h"
#include "service_engine/snorvel/net/FilterTransitionYUVtoRGB.h"
#include "service_engine/snorvel/opengl/shaders/YuvShaders.h"
#include "tests/snorvel/ConversionPassHarness.h"
#include "tests/snorvel/GLTestSupport.h"
#include "tests/snorvel/RendererNetFixture.h"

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

// One RGBA8 pixel of a top-down picture against the expected colour, within one step.
void ExpectPixel(const std::vector<std::uint8_t>& image, int w, int x, int y, const std::array<float, 3>& rgb,
                 const std::string& what) {
    const std::uint8_t* p = &image[(static_cast<size_t>(y) * w + x) * 4];
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], to8(rgb[c]), 1) << what << " channel " << c;
    EXPECT_EQ(p[3], 255) << what;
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


// Three planes of one picture; chroma may be smaller than luma.
struct Planes {
    int w = 0, h = 0, cw = 0, ch = 0;
    std::vector<std::uint8_t> y, u, v;
};

// Row 0 the table, the rows below black: the picture's first row must stay first.
Planes table_planes(int rows) {
    Planes p;
    p.w = p.cw = static_cast<int>(std::size(kTable));
    p.h = p.ch = rows;
    p.y.assign(p.w * rows, 16);
    p.u.assign(p.w * rows, 128);
    p.v.assign(p.w * rows, 128);
    for (int i = 0; i < p.w; ++i) {
        p.y[i] = kTable[i].y;
        p.u[i] = kTable[i].u;
        p.v[i] = kTable[i].v;
    }
    return p;
}

// 8 x 4 luma over 4 x 2 chroma (4:2:0).
Planes quarter_chroma_planes() {
    Planes p;
    p.w = 8, p.h = 4, p.cw = 4, p.ch = 2;
    for (int i = 0; i < p.w * p.h; ++i) p.y.push_back(static_cast<std::uint8_t>(32 + 6 * i));
    // Multiples of 16, so the quarter weights of the upsampling are exact.
    p.u = {32, 64, 128, 240, 176, 16, 96, 224};
    p.v = {224, 112, 48, 160, 16, 240, 128, 80};
    return p;
}

// Every pixel of a top-down picture against the conversion of the planes,
// chroma sampled at the pixel's centre as the texture's filtering does.
template <class Convert>
void ExpectConverted(const std::vector<std::uint8_t>& image, const Planes& p, Convert convert) {
    ASSERT_EQ(image.size(), static_cast<size_t>(p.w * p.h * 4));
    for (int r = 0; r < p.h; ++r) {
        for (int x = 0; x < p.w; ++x) {
            const float s = (x + 0.5f) / p.w, t = (r + 0.5f) / p.h;
            ExpectPixel(image, p.w, x, r,
                        convert(p.y[r * p.w + x] / 255.0f, bilinear(p.u, p.cw, p.ch, s, t),
                                bilinear(p.v, p.cw, p.ch, s, t)),
                        "pixel " + std::to_string(x) + "," + std::to_string(r));
        }
    }
}

std::array<float, 3> full(float y, float u, float v) { return yuv_to_rgb(full_range_yuv_matrix(), y, u, v); }

// An 8 x 2 packed picture: 4 x 2 texels of (U, Y0, V, Y1), chroma the same everywhere.
struct Packed {
    static constexpr int tw = 4, th = 2, w = 8, h = 2;
    static constexpr std::uint8_t u = 90, v = 240;
    std::vector<std::uint8_t> texels, luma;
};
Packed packed_picture() {
    Packed p;
    for (int i = 0; i < p.w * p.h; ++i) p.luma.push_back(static_cast<std::uint8_t>(20 + 13 * i));
    for (int r = 0; r < p.th; ++r)
        for (int k = 0; k < p.tw; ++k)
            for (std::uint8_t b : {p.u, p.luma[r * p.w + 2 * k], p.v, p.luma[r * p.w + 2 * k + 1]})
                p.texels.push_back(b);
    return p;
}

void ExpectPacked(const std::vector<std::uint8_t>& image, const Packed& p) {
    ASSERT_EQ(image.size(), static_cast<size_t>(p.w * p.h * 4));
    for (int r = 0; r < p.h; ++r) {
        for (int x = 0; x < p.w; ++x) {
            // Odd pixels interpolate chroma, which for a constant comes back
            // half a step up.
            const float bias = (x % 2) ? 0.5f / 255.0f : 0.0f;
            ExpectPixel(image, p.w, x, r, limited(p.luma[r * p.w + x] / 255.0f, p.u / 255.0f + bias, p.v / 255.0f + bias),
                        "pixel " + std::to_string(x) + "," + std::to_string(r));
        }
    }
}

}  // namespace

TEST_F(YuvShaders, PlanarMatchesTheMatrixOnATableOfColours) {
    ASSERT_NO_FATAL_FAILURE(BuildPlanar(yuv_planar_fragment()));
    const Planes p = table_planes(2);
    UploadPlanes(p.w, p.h, p.y, p.cw, p.ch, p.u, p.v);
    auto image = DrawFlipped(p.w, p.h);
    ExpectConverted(image, p, limited);
    // Luma is not stretched: white is about 0.86, black close to 0.
    EXPECT_NEAR(image[0], 219, 2);
    EXPECT_LE(image[4], 1);
}

TEST_F(YuvShaders, FullRangeTwinUsesTheFullRangeMatrix) {
    ASSERT_NO_FATAL_FAILURE(BuildPlanar(yuv_planar_fragment(full_range_yuv_matrix())));
    Planes p = table_planes(1);
    p.y[0] = 255;  // full-range white
    p.y[1] = 0;    // and black
    UploadPlanes(p.w, p.h, p.y, p.cw, p.ch, p.u, p.v);
    auto image = DrawFlipped(p.w, p.h);
    ExpectConverted(image, p, full);
    // Unlike the limited matrix, white and black reach the ends of the range.
    for (int c = 0; c < 3; ++c) {
        EXPECT_GE(image[c], 254);
        EXPECT_LE(image[4 + c], 1);
    }
}

TEST_F(YuvShaders, QuarterSizeChromaIsUpsampledToTheFullLumaSize) {
    ASSERT_NO_FATAL_FAILURE(BuildPlanar(yuv_planar_fragment()));
    const Planes p = quarter_chroma_planes();
    UploadPlanes(p.w, p.h, p.y, p.cw, p.ch, p.u, p.v);
    ExpectConverted(DrawFlipped(p.w, p.h), p, limited);
}

TEST_F(YuvShaders, PackedPicturesTakeEachPixelsOwnLuma) {
    std::string log;
    ASSERT_TRUE(harness_->Build(pass_through_vertex("GSUV"), uyvy_fragment(), &log)) << log;
    const Packed p = packed_picture();
    harness_->SetTexture(0, "UYVYTexture", GL_RGBA8, GL_RGBA, p.tw, p.th, p.texels);
    harness_->Set("texture_dim", std::array<float, 2>{float(p.tw), float(p.th)});
    harness_->Set("texel_dim", std::array<float, 2>{1.0f / p.tw, 1.0f / p.th});
    ExpectPacked(DrawFlipped(p.w, p.h), p);
}

// ---------------------------------------------------------------- in a net

namespace {

std::shared_ptr<Frame> planar_frame(std::int32_t format, const Planes& p) {
    auto frame = std::make_shared<Frame>();
    frame->pixel_format = format;
    frame->planes[kPlaneY] = test::picture_image(p.w, p.h, kGlRed, p.y);
    frame->planes[kPlaneU] = test::picture_image(p.cw, p.ch, kGlRed, p.u);
    frame->planes[kPlaneV] = test::picture_image(p.cw, p.ch, kGlRed, p.v);
    return frame;
}

// source → pass → a target of the picture's size; its rows as stored.
std::vector<std::uint8_t> run_pass(OpenGLRenderer& renderer, std::shared_ptr<Frame> frame, int w, int h,
                                   std::shared_ptr<FilterTransition> pass, const wchar_t* output) {
    auto source = std::make_shared<test::PictureSource>(std::move(frame), w, h);
    auto net = test::one_pass_net(renderer, std::make_shared<FrameSourcePlace>(source, std::wstring()), std::move(pass), w,
                                  h, output);
    EXPECT_EQ(net->Fire(renderer.shared_from_this()), Results::Completion);
    return test::stored_rows(*net, output);
}

using YuvPass = test::RendererNetTest;

}  // namespace

TEST_F(YuvPass, PlanarFramesConvertIntoRgbaViewAsStored) {
    auto r = StartRenderer();
    Planes full_range = table_planes(2);
    full_range.y[0] = 255;
    full_range.y[1] = 0;
    struct Case {
        const char* name;
        std::int32_t format;
        Planes planes;
        std::array<float, 3> (*convert)(float, float, float);
    } const cases[] = {
        {"limited 4:4:4 table", AV_PIX_FMT_YUV444P, table_planes(2), limited},
        {"limited 4:2:0 upsampled", AV_PIX_FMT_YUV420P, quarter_chroma_planes(), limited},
        {"full-range 4:4:4 table", AV_PIX_FMT_YUVJ444P, full_range, full},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> image;
        OnRenderThread(*r, [&](OpenGLRenderer& self) {
            image = run_pass(self, planar_frame(c.format, c.planes), c.planes.w, c.planes.h,
                             std::make_shared<FilterTransitionYUVtoRGB>(), kRgbaView);
        });
        ExpectConverted(image, c.planes, c.convert);
    }
}

TEST_F(YuvPass, PackedFramesConvertThroughThePlainPass) {
    auto r = StartRenderer();
    const Packed p = packed_picture();
    auto frame = std::make_shared<Frame>();
    frame->pixel_format = AV_PIX_FMT_UYVY422;
    frame->planes[kPlaneUyvy] = test::picture_image(p.tw, p.th, kGlRgba, p.texels);
    std::vector<std::uint8_t> image;
    OnRenderThread(*r, [&](OpenGLRenderer& self) {
        image = run_pass(self, frame, p.w, p.h, std::make_shared<FilterTransition>(), kRendererView);
    });
    ExpectPacked(image, p);
}
