// The renderer's nets drawn on llvmpipe: a single-view picture reaches the
// window upright, and planar YUV and packed 4:2:2 quilts end up as the same
// lenticular picture as those quilts in RGBA; YUV planes wider than their
// picture show only the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "service_engine/pictures/Image.h"
#include "service_engine/snorvel/net/FilterNets.h"
#include "service_engine/snorvel/FrameFlags.h"
#include "service_engine/snorvel/opengl/OpenGLRenderer.h"
#include "service_engine/snorvel/RenderTarget.h"
#include "service_engine/snorvel/Texture.h"
#include "service_engine/snorvel/YuvConversion.h"
#include "tests/snorvel/FilterNetDoubles.h"
#include "tests/snorvel/RenderThreadFixture.h"

namespace vantle {
namespace {

using test::eventually;
using test::kHang;
using Rgba = std::array<int, 4>;

// Y, U, V of a picture and its RGBA twin as the limited-range matrix decodes it.
struct YuvPicture {
    std::uint32_t width, height;
    // Each plane is width × height bytes, row-major, one byte per pixel (4:4:4), with no row
    // padding.
    std::vector<std::uint8_t> y, u, v;

    // 0, 1 and 2 give Y, U and V; any other value also gives V.
    std::uint8_t* Plane(int which) { return which == 0 ? y.data() : which == 1 ? u.data() : v.data(); }
    // Each plane is copied as one contiguous block of width × height bytes into a single-channel
    // image, placed in consecutive slots from kPlaneY.
    std::shared_ptr<Frame> PlanarFrame() const {
        auto frame = std::make_shared<Frame>();
        frame->pixel_format = AV_PIX_FMT_YUV444P;
        const std::vector<std::uint8_t>* planes[] = {&y, &u, &v};
        for (int p = 0; p < 3; ++p) {
            auto image = std::make_shared<Image>(width, height, kGlRed);
            std::copy(planes[p]->begin(), planes[p]->end(), image->GetPixels());
            frame->planes[kPlaneY + p] = image;
        }
        return frame;
    }
    // Decodes on the CPU with limited_range_yuv_matrix. It scales each 8-bit code to 0–1, converts
    // back with unorm8 and sets alpha to 255. The result is the reference that the GPU output is
    // compared with.
    std::shared_ptr<Frame> RgbaFrame() const {
        auto frame = std::make_shared<Frame>();
        frame->pixel_format = AV_PIX_FMT_RGBA;
        auto image = std::make_shared<Image>(width, height, kGlRgba);
        const YuvMatrix m = limited_range_yuv_matrix();
        for (std::size_t i = 0; i < y.size(); ++i) {
            const auto rgb = yuv_to_rgb(m, y[i] / 255.0f, u[i] / 255.0f, v[i] / 255.0f);
            // Four bytes per output pixel, so pixel i starts at byte i × 4.
            for (int c = 0; c < 3; ++c) image->GetPixels()[i * 4 + c] = unorm8(rgb[c]);
            image->GetPixels()[i * 4 + 3] = 255;
        }
        frame->planes[kPlaneRgba] = image;
        return frame;
    }
};

// Quadrants of distinct colour, so a flip or mirror shows.
YuvPicture quadrants(std::uint32_t width, std::uint32_t height) {
    const std::uint8_t yuv[4][3] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {235, 128, 128}};
    YuvPicture p{width, height, {}, {}, {}};
    for (auto* plane : {&p.y, &p.u, &p.v}) plane->resize(width * height);
    for (std::uint32_t row = 0; row < height; ++row)
        for (std::uint32_t col = 0; col < width; ++col) {
            // q counts quadrants from the top-left: 0 and 1 on top, 2 and 3 below. For a 32 × 24
            // picture, row 12, column 16 gives q = 2 + 1 = 3, because row 12 is not below height /
            // 2 = 12 and column 16 is not below width / 2 = 16.
            const int q = (row < height / 2 ? 0 : 2) + (col < width / 2 ? 0 : 1);
            for (int c = 0; c < 3; ++c) p.Plane(c)[row * width + col] = yuv[q][c];
        }
    return p;
}

// A 4 × 2 quilt of 16 × 16 tiles: a colour per tile, luma rising down each tile.
YuvPicture quilt_picture() {
    // 16-pixel tiles in 64 × 32 give 4 columns by 2 rows. The tile index runs 0–7 left to right,
    // top row first.
    YuvPicture p{64, 32, {}, {}, {}};
    for (auto* plane : {&p.y, &p.u, &p.v}) plane->resize(64 * 32);
    for (std::uint32_t row = 0; row < 32; ++row)
        for (std::uint32_t col = 0; col < 64; ++col) {
            const int tile = static_cast<int>((row / 16) * 4 + col / 16);
            const std::size_t i = row * 64 + col;
            // Luma reaches at most 30 + 7 × 20 + 15 × 4 = 230, so no channel passes 255. U spans
            // 60–179 and V spans 95–200.
            p.y[i] = static_cast<std::uint8_t>(30 + tile * 20 + (row % 16) * 4);
            p.u[i] = static_cast<std::uint8_t>(60 + tile * 17);
            p.v[i] = static_cast<std::uint8_t>(200 - tile * 15);
        }
    return p;
}

// Drives a real OpenGLRenderer with a 32 × 24 window. All GL work goes through OnRenderThread.
struct FilterNetDrawTest : test::RenderThreadFixture {
    static constexpr int kWindowWidth = 32, kWindowHeight = 24;
    std::shared_ptr<OpenGLRenderer> renderer;

    void SetUp() override {
        renderer = std::make_shared<OpenGLRenderer>(deps, std::make_shared<test::NullWindow>(), true);
        // A display-size source that always fails, so init's 32 × 24 is the only size the renderer
        // is given.
        renderer->SetDisplaySizeSource([](int, int&, int&) { return Results::Failure; });
        auto init = test::record(true);
        init->width = kWindowWidth;
        init->height = kWindowHeight;
        ASSERT_EQ(renderer->Start(init), Results::Completion);
        // Waits for the first swap, so the render thread is presenting frames before any test
        // posts work to it.
        ASSERT_TRUE(eventually([&] { return renderer->SwapCount() >= 1; }));
    }
    void TearDown() override {
        // Checks that shutdown succeeds even after a failed test.
        if (renderer) {
            EXPECT_EQ(renderer->Shutdown(), Results::Completion);
        }
    }
    void OnRenderThread(std::function<void(OpenGLRenderer&)> work) {
        // Runs work on the render thread and returns once it is done, so locals captured by
        // reference can be written inside. An ASSERT in work only leaves the lambda. The outer
        // ASSERT fails the test if the run itself does not complete within kHang.
        ASSERT_EQ(renderer->RunOnRenderThread([&](Renderer&) { work(*renderer); }, kHang), Results::Completion);
    }
    // A fresh source with default quilt settings that returns this one frame on every GetFrame.
    static std::shared_ptr<test::OneFrameSource> SourceOf(std::shared_ptr<Frame> frame) {
        auto source = std::make_shared<test::OneFrameSource>();
        source->frame = std::move(frame);
        return source;
    }
    // The window's pixels, bottom row first.
    std::vector<std::uint8_t> WindowPixels(OpenGLRenderer& self) {
        // 32 × 24 × 4 = 3072 bytes, RGBA.
        std::vector<std::uint8_t> pixels(kWindowWidth * kWindowHeight * 4);
        self.ReadPixels(0, 0, kWindowWidth, kWindowHeight, kGlRgba, pixels.data());
        return pixels;
    }
    // The lenticular picture of a 4 × 2 quilt frame (or of a single view)
    // through the main net; `inspect` sees the fired net on the render thread.
    std::shared_ptr<Image> LenticularOf(const std::shared_ptr<Frame>& frame,
                                        const std::function<void(FilterNet&)>& inspect = {}, bool quilt = true) {
        auto source = SourceOf(frame);
        // A quilt gets 4 × 2 views of aspect 0.8 and a single view gets 1 × 1. The planar quilt
        // test reads 0.8 back from RGBA_VIEW.
        source->SetQuiltColumns(quilt ? 4 : 1);
        source->SetQuiltRows(quilt ? 2 : 1);
        source->SetQuiltAspect(0.8f);
        std::shared_ptr<Image> output;
        OnRenderThread([&](OpenGLRenderer& self) {
            MainNetRequest request;
            request.input = std::make_shared<FrameSourcePlace>(source, std::wstring());
            // classify_frame sets the flag bits that choose the YUV, packed or RGBA path. The
            // request also carries the frame's picture size.
            ASSERT_EQ(classify_frame(frame, request.flags), Results::Completion);
            request.frame_width = static_cast<std::int32_t>(frame_width(frame));
            request.frame_height = static_cast<std::int32_t>(frame_height(frame));
            auto net = build_main_net(self, request);
            ASSERT_NE(net, nullptr);
            ASSERT_EQ(net->Fire(renderer), Results::Completion);
            // Downloaded inside the same render-thread call, because the net's textures are GL
            // objects. inspect runs after that, on the fired net.
            output = Download(net, kRendererView);
            if (inspect) inspect(*net);
        });
        return output;
    }
    // Returns null when the place is unknown, has no texture or fails to download, so callers can
    // ASSERT_NE on the result. The image is RGBA at the texture's own size.
    static std::shared_ptr<Image> Download(const std::shared_ptr<FilterNet>& net, const wchar_t* place) {
        std::shared_ptr<Texture> texture;
        if (net->GetPlaceTexture(place, texture) != Results::Completion || !texture) return nullptr;
        auto image = std::make_shared<Image>(texture->GetWidth(), texture->GetHeight(), kGlRgba);
        return texture->Download(image) == Results::Completion ? image : nullptr;
    }
};

Rgba pixel_at(const std::vector<std::uint8_t>& pixels, int width, int x, int y) {
    // The buffer is tightly packed RGBA. For x = 3, y = 2 in a 32-wide buffer, the pixel starts at
    // byte (64 + 3) × 4 = 268.
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
    return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
}

// True when every channel, alpha included, is within tolerance. A tolerance of 0 means an exact
// match.
bool near(const Rgba& a, const Rgba& b, int tolerance) {
    for (int c = 0; c < 4; ++c)
        if (std::abs(a[c] - b[c]) > tolerance) return false;
    return true;
}

TEST_F(FilterNetDrawTest, SingleViewPictureIsUprightOnTheWindow) {
    const YuvPicture picture = quadrants(kWindowWidth, kWindowHeight);
    const auto rgba = picture.RgbaFrame()->planes[kPlaneRgba];
    // The CPU decode is the reference, so the RGBA frame must match exactly and the shader-decoded
    // planar frame within 2.
    const std::vector<std::uint8_t> expected(rgba->GetPixels(), rgba->GetPixels() + rgba->GetByteSize());
    for (bool planar : {false, true}) {
        SCOPED_TRACE(planar ? "planar YUV" : "RGBA");
        auto frame = planar ? picture.PlanarFrame() : picture.RgbaFrame();
        OnRenderThread([&](OpenGLRenderer& self) {
            std::uint32_t flags = 0;
            ASSERT_EQ(classify_frame(frame, flags), Results::Completion);
            auto net = build_single_view_net(self, SourceOf(frame), flags);
            ASSERT_NE(net, nullptr);
            ASSERT_EQ(net->Fire(renderer), Results::Completion);
            // With no render target bound, DrawPlace draws into the window, which WindowPixels
            // then reads.
            self.BindRenderTarget(nullptr);
            ASSERT_EQ(net->DrawPlace(renderer, kRendererView), Results::Completion);
            const auto window = WindowPixels(self);
            // Picture row r is window row (height - 1 - r) as read back.
            for (int y : {0, kWindowHeight - 1})
                for (int x : {0, kWindowWidth - 1}) {
                    // Window row 0, the bottom one as read back, is compared with picture row 23.
                    const auto want = pixel_at(expected, kWindowWidth, x, kWindowHeight - 1 - y);
                    EXPECT_TRUE(near(pixel_at(window, kWindowWidth, x, y), want, planar ? 2 : 0))
                        << "window pixel " << x << "," << y;
                }
        });
    }
}

TEST_F(FilterNetDrawTest, PlanarQuiltGivesTheSameLenticularPictureAsItsRgbaTwin) {
    const YuvPicture quilt = quilt_picture();
    std::shared_ptr<Image> outputs[2];
    // Both frames use the same 4 × 2 quilt settings, so only the input path differs.
    outputs[0] = LenticularOf(quilt.RgbaFrame());
    outputs[1] = LenticularOf(quilt.PlanarFrame(), [](FilterNet& net) {
        // The converted quilt keeps the source's layout and view aspect.
        std::shared_ptr<RenderTarget> rgba;
        ASSERT_EQ(net.GetPlaceTarget(kRgbaView, rgba), Results::Completion);
        RenderTargetPlace place(rgba, kRgbaView);
        // The converted target is wrapped in a place to read its aspect. It must be the 0.8 that
        // LenticularOf set on the source.
        EXPECT_FLOAT_EQ(place.GetAspect(), 0.8f);
    });
    ASSERT_NE(outputs[0], nullptr);
    ASSERT_NE(outputs[1], nullptr);
    const std::vector<std::uint8_t> rgba(outputs[0]->GetPixels(), outputs[0]->GetPixels() + outputs[0]->GetByteSize());
    const std::vector<std::uint8_t> yuv(outputs[1]->GetPixels(), outputs[1]->GetPixels() + outputs[1]->GetByteSize());
    int lit = 0;
    for (int y = 0; y < kWindowHeight; ++y)
        for (int x = 0; x < kWindowWidth; ++x) {
            const auto a = pixel_at(rgba, kWindowWidth, x, y);
            ASSERT_TRUE(near(a, pixel_at(yuv, kWindowWidth, x, y), 2)) << x << "," << y;
            // A pixel is lit when its RGB sum passes 30. More than 32 × 24 / 4 = 192 pixels must
            // be lit.
            if (a[0] + a[1] + a[2] > 30) ++lit;
        }
    EXPECT_GT(lit, kWindowWidth * kWindowHeight / 4);  // not two blank pictures
}

TEST_F(FilterNetDrawTest, MissingInputsBuildNoNet) {
    // Every builder is given a null or empty input and must return null or ErrorInParams. source
    // is valid, so the quilt builder is refused only for its null second argument.
    OnRenderThread([&](OpenGLRenderer& self) {
        auto source = SourceOf(test::plane_frame(AV_PIX_FMT_RGBA));
        EXPECT_EQ(build_single_view_net(self, nullptr, 0), nullptr);
        EXPECT_EQ(build_main_net(self, MainNetRequest{}), nullptr);
        EXPECT_EQ(build_conversion_net(self, nullptr), nullptr);
        std::shared_ptr<RenderTarget> target;
        EXPECT_EQ(self.BuildConversionFilterNet(nullptr, target), Results::ErrorInParams);
        EXPECT_EQ(self.BuildQuiltFilterNet(source, nullptr, target), Results::ErrorInParams);
    });
}

// A packed 4:2:2 picture (texels of U, Y0, V, Y1) and the RGBA the "UYUV"
// program gives for it, evaluated here: even pixels take their texel's
// chroma, odd ones the four-tap blend of the texel and its neighbours.
struct UyvyPicture {
    std::uint32_t width, height;  // in pixels; texels are half as wide
    // Four bytes per texel in the order U, Y0, V, Y1, with (width / 2) × height texels and no row
    // padding.
    std::vector<std::uint8_t> texels;

    std::shared_ptr<Frame> PackedFrame() const {
        auto frame = test::plane_frame(AV_PIX_FMT_UYVY422, width, height);
        std::copy(texels.begin(), texels.end(), frame->planes[kPlaneUyvy]->GetPixels());
        return frame;
    }
    // Pixel x reads texel t = x / 2. An even x takes Y0 and the texel's own U and V. An odd x
    // takes Y1 with chroma blended from texels t − 1, t and t + 1.
    std::vector<std::uint8_t> Expected() const {
        const YuvMatrix m = limited_range_yuv_matrix();
        const std::uint32_t columns = width / 2;
        std::vector<std::uint8_t> rgba(width * height * 4);
        const auto at = [&](std::uint32_t row, std::int64_t texel, int channel) {
            // Clamping to 0..columns − 1 repeats the edge texel. At x = 1, texel t − 1 = −1 reads
            // texel 0.
            const auto t = static_cast<std::uint32_t>(std::clamp<std::int64_t>(texel, 0, columns - 1));
            return texels[(row * columns + t) * 4 + channel] / 255.0f;
        };
        for (std::uint32_t row = 0; row < height; ++row)
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::int64_t t = x / 2;
                float y = at(row, t, 1), u = at(row, t, 0), v = at(row, t, 2);
                if (x % 2) {
                    y = at(row, t, 3);
                    const auto blend = [&](int c) {
                        const float c0 = at(row, t - 1, c), c1 = at(row, t, c), c2 = at(row, t + 1, c);
                        // Clamped to 0–1 after the blend. For a flat row where c0 = c1 = c2 = c,
                        // 18c − 2c = 16c, so the result is c plus half an 8-bit step.
                        return std::clamp((9.0f * (c0 + c1) - (c0 + c2) + 8.0f / 255.0f) / 16.0f, 0.0f, 1.0f);
                    };
                    u = blend(0);
                    v = blend(2);
                }
                const auto rgb = yuv_to_rgb(m, y, u, v);
                for (int c = 0; c < 3; ++c) rgba[(row * width + x) * 4 + c] = unorm8(rgb[c]);
                rgba[(row * width + x) * 4 + 3] = 255;
            }
        return rgba;
    }
    // Carries the expected decode as plain RGBA, so the packed quilt can be compared with an RGBA
    // quilt of the same pixels.
    std::shared_ptr<Frame> RgbaFrame() const {
        auto frame = test::plane_frame(AV_PIX_FMT_RGBA, width, height);
        const auto pixels = Expected();
        std::copy(pixels.begin(), pixels.end(), frame->planes[kPlaneRgba]->GetPixels());
        return frame;
    }
};

// Luma and chroma varying along each row, so pixel parity and chroma
// placement both show.
UyvyPicture uyvy_ramp(std::uint32_t width, std::uint32_t height) {
    // width / 2 texels per row, four bytes each. For 32 × 24 that is 16 × 24 × 4 = 1536 bytes.
    UyvyPicture p{width, height, std::vector<std::uint8_t>(width / 2 * height * 4)};
    for (std::uint32_t row = 0; row < height; ++row)
        for (std::uint32_t t = 0; t < width / 2; ++t) {
            std::uint8_t* texel = &p.texels[(row * (width / 2) + t) * 4];
            // Every channel changes with the texel index, and U, V and Y1 also change with the
            // row, so a shift, a row swap or a wrong parity each alter the decode.
            texel[0] = static_cast<std::uint8_t>(40 + t * 11 + row * 3);   // U
            texel[1] = static_cast<std::uint8_t>(30 + t * 13);             // Y0
            texel[2] = static_cast<std::uint8_t>(220 - t * 9 - row * 2);   // V
            texel[3] = static_cast<std::uint8_t>(200 - t * 7 + row);       // Y1
        }
    return p;
}

TEST_F(FilterNetDrawTest, PackedPicturesDrawAsTheirUyuvEvaluation) {
    const UyvyPicture picture = uyvy_ramp(kWindowWidth, kWindowHeight);
    const std::vector<std::uint8_t> expected = picture.Expected();
    const auto frame = picture.PackedFrame();
    OnRenderThread([&](OpenGLRenderer& self) {
        std::uint32_t flags = 0;
        ASSERT_EQ(classify_frame(frame, flags), Results::Completion);
        // The frame must be classed as packed 4:2:2, so the net takes the UYVY path under test.
        ASSERT_TRUE(flags & FrameFlags::Packed422);
        auto net = build_single_view_net(self, SourceOf(frame), flags);
        ASSERT_NE(net, nullptr);
        ASSERT_EQ(net->Fire(renderer), Results::Completion);
        self.BindRenderTarget(nullptr);
        ASSERT_EQ(net->DrawPlace(renderer, kRendererView), Results::Completion);
        const auto window = WindowPixels(self);
        // Every pixel is checked, not just the corners, because even and odd pixels decode
        // differently.
        for (int y = 0; y < kWindowHeight; ++y)
            for (int x = 0; x < kWindowWidth; ++x)
                ASSERT_TRUE(near(pixel_at(window, kWindowWidth, x, y),
                                 pixel_at(expected, kWindowWidth, x, kWindowHeight - 1 - y), 2))
                    << "window pixel " << x << "," << y;
    });

    // As a quilt: the same lenticular picture as its RGBA twin, through an
    // RGBA_VIEW of the picture's full width.
    const UyvyPicture quilt = uyvy_ramp(64, 32);
    std::shared_ptr<Image> outputs[2];
    outputs[0] = LenticularOf(quilt.RgbaFrame());
    // The converted RGBA_VIEW must be 64 wide, the pixel width, not the 32 texels of the packed
    // plane.
    outputs[1] = LenticularOf(quilt.PackedFrame(), [](FilterNet& net) {
        std::shared_ptr<Texture> converted;
        ASSERT_EQ(net.GetPlaceTexture(kRgbaView, converted), Results::Completion);
        ASSERT_NE(converted, nullptr);
        EXPECT_EQ(converted->GetWidth(), 64u);
    });
    ASSERT_NE(outputs[0], nullptr);
    ASSERT_NE(outputs[1], nullptr);
    const std::vector<std::uint8_t> a(outputs[0]->GetPixels(), outputs[0]->GetPixels() + outputs[0]->GetByteSize());
    const std::vector<std::uint8_t> b(outputs[1]->GetPixels(), outputs[1]->GetPixels() + outputs[1]->GetByteSize());
    for (int y = 0; y < kWindowHeight; ++y)
        for (int x = 0; x < kWindowWidth; ++x)
            ASSERT_TRUE(near(pixel_at(a, kWindowWidth, x, y), pixel_at(b, kWindowWidth, x, y), 2)) << x << "," << y;
}

// A 4:2:0 picture with luma and chroma rising along each row and down it.
std::shared_ptr<Frame> planar_420_ramp(std::uint32_t width, std::uint32_t height) {
    auto frame = std::make_shared<Frame>();
    frame->pixel_format = AV_PIX_FMT_YUV420P;
    for (int p = 0; p < 3; ++p) {
        // Chroma planes are half size each way: a 24 × 16 luma plane comes with 12 × 8 U and V
        // planes.
        const std::uint32_t w = p == 0 ? width : width / 2, h = p == 0 ? height : height / 2;
        auto image = std::make_shared<Image>(w, h, kGlRed);
        for (std::uint32_t row = 0; row < h; ++row)
            for (std::uint32_t col = 0; col < w; ++col)
                image->GetPixels()[row * image_row_bytes(*image) + col] = static_cast<std::uint8_t>(
                    p == 0 ? 30 + col * 7 + row * 3 : p == 1 ? 60 + col * 13 : 220 - col * 11 - row);
        frame->planes[kPlaneY + p] = image;
    }
    return frame;
}

// The frame with its planes `extra` luma columns wider, as a decoder's line
// alignment leaves them and the frame sources fill them: with the row's last
// texel, which a lens pass reading past the picture's edge takes.
std::shared_ptr<Frame> with_alignment(const Frame& frame, std::uint32_t extra) {
    auto aligned = std::make_shared<Frame>();
    aligned->pixel_format = frame.pixel_format;
    const bool packed = frame.pixel_format == AV_PIX_FMT_UYVY422;
    // texel is the byte size of one plane column: 4 for a UYVY texel, 1 for a single-channel
    // plane. first is the first plane's width in those columns.
    const std::uint32_t texel = packed ? 4 : 1, first = frame.planes[packed ? kPlaneUyvy : kPlaneY]->GetWidth();
    for (int p = 0; p < kPlaneCount; ++p) {
        const auto& image = frame.planes[p];
        if (!image) continue;
        // Each plane widens in proportion to its width over first, and a packed plane by half that
        // because a texel holds two pixels. A 24-wide 4:2:0 frame with extra 8 gives Y 32 and U, V
        // 12 + 8 × 12 / 24 = 16. A packed 12-texel row gives 12 + 8 / 2 = 16 texels, which is 32
        // pixels.
        const std::uint32_t width = image->GetWidth(), wider = width + extra * width / first / (packed ? 2 : 1);
        auto wide = std::make_shared<Image>(wider, image->GetHeight(), image->GetFormat());
        const std::size_t from = image_row_bytes(*image), to = image_row_bytes(*wide), used = width * texel;
        for (std::uint32_t row = 0; row < image->GetHeight(); ++row) {
            std::uint8_t* line = wide->GetPixels() + row * to;
            std::memcpy(line, image->GetPixels() + row * from, used);
            // The padding is filled with copies of the row's last column, one whole column at a
            // time. A tail shorter than one column is left as allocated.
            for (std::size_t at = used; at + texel <= to; at += texel)
                std::memcpy(line + at, line + used - texel, texel);
        }
        aligned->planes[p] = wide;
    }
    // The visible width in pixels, 24 in the example. first counts texels for packed frames, hence
    // the doubling.
    aligned->picture_width = first * (packed ? 2 : 1);
    return aligned;
}

// Planes wider than their picture draw as the picture alone: RGBA_VIEW as
// wide as the picture, with no alignment column, and a lens picture of the
// picture's own aspect.
TEST_F(FilterNetDrawTest, AlignmentColumnsOfYuvPlanesDoNotShow) {
    constexpr std::uint32_t kPictureWidth = 24, kPictureHeight = 16, kAlignment = 8;
    const struct {
        const char* name;
        std::shared_ptr<Frame> frame;
    } cases[] = {{"planar 4:2:0", planar_420_ramp(kPictureWidth, kPictureHeight)},
                 {"packed 4:2:2", uyvy_ramp(kPictureWidth, kPictureHeight).PackedFrame()}};
    // Every pixel of two pictures of `width` within one step.
    const auto expect_same = [](const std::shared_ptr<Image>& a, const std::shared_ptr<Image>& b, int width,
                                const char* what) {
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        // Equal byte sizes let both buffers be indexed with the same width.
        ASSERT_EQ(a->GetByteSize(), b->GetByteSize());
        const std::vector<std::uint8_t> pa(a->GetPixels(), a->GetPixels() + a->GetByteSize()),
            pb(b->GetPixels(), b->GetPixels() + b->GetByteSize());
        for (int y = 0; y < static_cast<int>(a->GetHeight()); ++y)
            for (int x = 0; x < width; ++x)
                ASSERT_TRUE(near(pixel_at(pa, width, x, y), pixel_at(pb, width, x, y), 1))
                    << what << " " << x << "," << y;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto aligned = with_alignment(*c.frame, kAlignment);
        // Picture width over padded width: 24 / 32 = 0.75.
        EXPECT_FLOAT_EQ(frame_visible_fraction(aligned), float(kPictureWidth) / float(kPictureWidth + kAlignment));
        std::shared_ptr<Image> views[2], lens[2];
        // k = 0 draws the unpadded frame and k = 1 the padded one, both as a single view.
        for (int k = 0; k < 2; ++k)
            lens[k] = LenticularOf(
                k == 0 ? c.frame : aligned,
                [&](FilterNet& net) {
                    std::shared_ptr<RenderTarget> rgba;
                    ASSERT_EQ(net.GetPlaceTarget(kRgbaView, rgba), Results::Completion);
                    ASSERT_NE(rgba, nullptr);
                    EXPECT_EQ(rgba->GetWidth(), static_cast<std::int32_t>(kPictureWidth));
                    // RGBA_VIEW is exactly the 24-pixel picture, with aspect 24 / 16 = 1.5, not
                    // the 32 / 16 of the padded planes.
                    EXPECT_FLOAT_EQ(RenderTargetPlace(rgba, kRgbaView).GetAspect(), 1.5f);
                    views[k] = std::make_shared<Image>(kPictureWidth, kPictureHeight, kGlRgba);
                    ASSERT_EQ(rgba->Download(views[k]), Results::Completion);
                },
                false);
        // Within 1 here, tighter than the cross-path tests, because both sides run the same path
        // on the same pixels.
        expect_same(views[0], views[1], kPictureWidth, "RGBA_VIEW");
        expect_same(lens[0], lens[1], kWindowWidth, "lens");
        // A lens pass reading a planar frame itself, as the encoder's does
        // for video. (Past a packed picture's edge, where the lens reads
        // clamped texels, odd pixels blend their neighbours' chroma.)
        if (c.frame->pixel_format == AV_PIX_FMT_UYVY422) continue;
        std::shared_ptr<Image> direct[2];
        OnRenderThread([&](OpenGLRenderer& self) {
            for (int k = 0; k < 2; ++k) {
                // The conversion net reads the planes directly, so its CONVERSION_VIEW must also
                // ignore the padding.
                auto net = build_conversion_net(self, k == 0 ? c.frame : aligned);
                ASSERT_NE(net, nullptr);
                ASSERT_EQ(net->Fire(renderer), Results::Completion);
                direct[k] = Download(net, kConversionView);
            }
        });
        expect_same(direct[0], direct[1], kWindowWidth, "lens on the frame");
    }
}

}  // namespace
}  // namespace vantle
