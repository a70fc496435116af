/*
 * Checks where a Frame says its picture lives and how frame_width, frame_height, frame_aspect and
 * frame_visible_fraction derive a size from it. The pixel format picks the storage slot to read,
 * and each case fills one slot, often with a decoy image of aspect 9 in another slot so that
 * reading the wrong slot shows up. Texture sizes come through a process-wide reader set with
 * set_texture_extent_reader; the extent test installs fake_extent and removes it again at its end.
 */
#include "service_engine/pictures/Frame.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "service_engine/pictures/Image.h"
#include "tests/pictures/FrameSourceTestSupport.h"

namespace vantle {
namespace {

// The three arguments become index, time and duration; every other field keeps its default, with
// -1 marking an unset time or pixel format.
TEST(FrameStorage, DefaultFrameHoldsItsPictureInPlanes) {
    Frame f(4, 120, 9000);
    EXPECT_EQ(f.GetStorageKind(), kStorageInPlanes);
    EXPECT_EQ(f.GetWidth(), 0u);
    EXPECT_EQ(f.GetHeight(), 0u);
    EXPECT_EQ(f.GetPitch(), 0u);
    EXPECT_EQ(f.index, 4);
    EXPECT_EQ(f.time, 120);
    EXPECT_EQ(f.duration, 9000);
    EXPECT_EQ(f.pixel_format, -1);
    EXPECT_EQ(f.playlist_time, -1);
    EXPECT_EQ(f.playlist_total, -1);
    for (const auto& plane : f.planes) EXPECT_EQ(plane, nullptr);
    EXPECT_EQ(f.texture, nullptr);
    EXPECT_EQ(f.prepared_texture, nullptr);

    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    EXPECT_EQ(f.UploadToTexture(opaque_pointer<Texture>(token), opaque_pointer<PixelBuffer>(token)),
              Results::NotImplemented);
    // Dropping the test's only owner expires watch only if UploadToTexture stored neither
    // argument, since both share the token's ownership.
    token.reset();
    EXPECT_TRUE(watch.expired());  // the frame kept neither pointer
}

TEST(FrameStorage, TextureFramesAreOnTheGpuInRgba) {
    auto token = std::make_shared<int>(0);
    auto texture = opaque_pointer<Texture>(token);
    // Building from a texture fixes texture storage and the rgba pixel format; index starts at 0
    // while both times stay -1.
    Frame f(texture);
    EXPECT_EQ(f.GetStorageKind(), kStorageInTexture);
    EXPECT_EQ(f.pixel_format, av_get_pix_fmt("rgba"));
    EXPECT_EQ(f.texture, texture);
    EXPECT_EQ(f.index, 0);
    EXPECT_EQ(f.time, -1);
    EXPECT_EQ(f.duration, -1);
    EXPECT_EQ(f.playlist_time, -1);

    // GPUStillFrame also reports texture storage but starts with no texture and an unset duration;
    // the 500 becomes its time.
    GPUStillFrame still(2, 500);
    EXPECT_EQ(still.GetStorageKind(), kStorageInTexture);
    EXPECT_EQ(still.texture, nullptr);
    EXPECT_EQ(still.duration, -1);
    EXPECT_EQ(still.time, 500);
}

// The plug-in's frame: its picture stays outside the frame until uploaded.
class OutsideFrame : public Frame {
public:
    // Reports texture storage once a texture is attached and outside-the-frame storage until then;
    // height is a field so one case can set it to zero.
    int GetStorageKind() override { return texture ? kStorageInTexture : kStorageOutsideFrame; }
    std::uint32_t GetWidth() override { return 1920; }
    std::uint32_t GetHeight() override { return height; }
    std::uint32_t GetPitch() override { return 7680; }
    std::uint32_t height = 1080;
};

const Texture* g_known_texture = nullptr;
// Gives 640 by 480 with aspect 0.75 for the one registered texture and an empty extent for any
// other, so a lookup on the wrong texture reads as zero.
TextureExtent fake_extent(const Texture& texture) {
    if (&texture != g_known_texture) return {};
    return {640, 480, 0.75f};
}

TEST(FrameExtent, FollowsPixelFormatThenStorageKind) {
    auto image = [](std::uint32_t w, std::uint32_t h, float aspect) {
        return std::make_shared<Image>(w, h, kGlRed, 0, 1, 1, aspect);
    };
    auto token = std::make_shared<int>(0);
    auto texture = opaque_pointer<Texture>(token);
    g_known_texture = texture.get();
    set_texture_extent_reader(&fake_extent);

    struct Case {
        const char* name;
        std::shared_ptr<Frame> frame;
        std::uint32_t width, height;
        float aspect;
    };
    auto make = [](const char* format, auto fill) {
        auto f = std::make_shared<Frame>();
        // A null format name gives kNoPixelFormat, and with it the extent is zero even though the
        // frame holds an RGBA plane.
        f->pixel_format = format ? av_get_pix_fmt(format) : kNoPixelFormat;
        fill(*f);
        return f;
    };
    auto outside = std::make_shared<OutsideFrame>();
    outside->pixel_format = av_get_pix_fmt("nv12");
    auto flat = std::make_shared<OutsideFrame>();
    flat->height = 0;

    const Case cases[] = {
        {"uyvy from the packed slot",
         make("uyvy422", [&](Frame& f) {
             f.planes[kPlaneUyvy] = image(960, 1080, 1.5f);
             f.planes[kPlaneY] = image(1, 1, 9);
         }),
         960, 1080, 1.5f},
        {"planar from the Y slot",
         make("yuvj420p", [&](Frame& f) {
             f.planes[kPlaneY] = image(1920, 1080, 0.6f);
             f.planes[kPlaneRgba] = image(1, 1, 9);
         }),
         1920, 1080, 0.6f},
        {"yuv410p from the Y slot", make("yuv410p", [&](Frame& f) { f.planes[kPlaneY] = image(64, 32, 2); }), 64,
         32, 2},
        {"rgba from the texture first",
         make("rgba", [&](Frame& f) {
             f.texture = texture;
             f.planes[kPlaneRgba] = image(5, 5, 9);
         }),
         640, 480, 0.75f},
        {"bgra from the prepared texture",
         make("bgra", [&](Frame& f) { f.prepared_texture = texture; }), 640, 480, 0.75f},
        {"rgba image without texture", make("rgba", [&](Frame& f) { f.planes[kPlaneRgba] = image(30, 20, 1.25f); }),
         30, 20, 1.25f},
        {"hap image without texture", make("rgb0", [&](Frame& f) { f.planes[kPlaneDxt1] = image(16, 8, 1); }), 16,
         8, 1},
        {"planar without planes", make("yuv420p", [](Frame&) {}), 0, 0, 0},
        {"external picture",
         make("nv12", [](Frame& f) {
             // A plain Frame stays in planes storage, so these external sizes are ignored and the
             // extent is zero; ExternalFrame below shows the opposite case.
             f.on_gpu = false;
             f.external_width = 300;
             f.external_height = 200;
         }),
         0, 0, 0},
        {"picture outside the frame", outside, 1920, 1080, 1920.0f / 1080.0f},
        {"outside the frame with no height", flat, 1920, 0, 0},
        {"no pixel format in planes", make(nullptr, [&](Frame& f) { f.planes[kPlaneRgba] = image(4, 4, 1); }), 0,
         0, 0},
        // Rows longer than the picture (a decoder's alignment) do not widen it.
        {"planar narrower than its planes",
         make("yuv420p", [&](Frame& f) {
             f.planes[kPlaneY] = image(128, 64, 1.5f);
             // Worked: the Y plane is 128 wide but the picture is 96, so width is 96 and the
             // visible fraction 96 / 128 = 0.75, while aspect stays the plane's 1.5.
             f.picture_width = 96;
         }),
         96, 64, 1.5f},
        {"uyvy narrower than its texels, in whole texels",
         make("uyvy422", [&](Frame& f) {
             f.planes[kPlaneUyvy] = image(64, 64, 1);
             // UYVY packs two pixels into each texel, so 95 pixels round up to (95 + 1) / 2 = 48
             // texels, and 48 / 64 gives a visible fraction of 0.75.
             f.picture_width = 95;
         }),
         48, 64, 1},
        {"empty frame", nullptr, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(frame_width(c.frame), c.width) << c.name;
        EXPECT_EQ(frame_height(c.frame), c.height) << c.name;
        EXPECT_FLOAT_EQ(frame_aspect(c.frame), c.aspect) << c.name;
    }

    // The texture coordinate of the picture's right edge.
    const std::size_t count = std::size(cases);
    // cases[count - 3] and cases[count - 2] are the two narrowed frames; cases[1] and cases[3]
    // have no picture_width and so span their whole width.
    EXPECT_FLOAT_EQ(frame_visible_fraction(cases[count - 3].frame), 0.75f);
    EXPECT_FLOAT_EQ(frame_visible_fraction(cases[count - 2].frame), 0.75f);
    EXPECT_FLOAT_EQ(frame_visible_fraction(cases[1].frame), 1.0f);
    EXPECT_FLOAT_EQ(frame_visible_fraction(cases[3].frame), 1.0f);

    // Without a reader the texture's size is unknown rather than guessed.
    set_texture_extent_reader(nullptr);
    // cases[3] still holds a 5 by 5 RGBA plane, yet its width is zero: a texture frame does not
    // fall back to its plane image.
    EXPECT_EQ(frame_width(cases[3].frame), 0u);
    // Cleared so that no later extent lookup can match this test's texture address.
    g_known_texture = nullptr;
}

// Storage kind 1 has no frame type of its own; a subclass that reports it
// gives the stored external size.
class ExternalFrame : public Frame {
public:
    int GetStorageKind() override { return kStorageExternal; }
};

TEST(FrameExtent, ExternalPictureUsesTheStoredSize) {
    auto f = std::make_shared<ExternalFrame>();
    f->pixel_format = av_get_pix_fmt("nv12");
    f->external_width = 300;
    f->external_height = 200;
    EXPECT_EQ(frame_width(f), 300u);
    EXPECT_EQ(frame_height(f), 200u);
    // Aspect is width over height: 300 / 200 = 1.5.
    EXPECT_FLOAT_EQ(frame_aspect(f), 1.5f);
}

}  // namespace
}  // namespace vantle
