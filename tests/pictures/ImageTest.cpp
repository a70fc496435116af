/*
 * Tests the Image picture type and the free functions around it. They check how each pixel format
 * sets channel count, row bytes and buffer size, and that construction zeroes and aligns the
 * buffer and copies deeply. They also cover conversion to RGBA, bilinear resize, colour range
 * mapping, picture comparison, generated pictures, locking across threads and reuse of a spare
 * picture. Most tests write bytes straight through GetPixels and read results back through px.
 */
#include "service_engine/pictures/Image.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <cstring>
#include <tuple>
#include <thread>

namespace vantle {
namespace {

// Address of pixel (x, y) in a buffer of four bytes per pixel whose rows are exactly width × 4
// bytes, so it suits only RGBA or BGRA images. y is widened to size_t before the multiply so large
// pictures cannot overflow 32 bits. For example, (3, 2) in a 5-wide picture is byte (2 × 5 + 3) ×
// 4 = 52.
std::uint8_t* px(Image& image, std::uint32_t x, std::uint32_t y) {
    return image.GetPixels() + (std::size_t{y} * image.GetWidth() + x) * 4;
}

TEST(ImageFormats, ChannelsAndRowBytesFollowTheFormatTable) {
    // Block formats hold every 4 x 4 block their picture touches: 7 x 5 is 2 x 2 blocks.
    struct Case {
        int format;
        int channels;
        std::size_t row_bytes_at_7;
        std::size_t bytes_at_7x5;
    };
    // Plain formats give width × channels per row and row bytes × 5 in all, e.g. RGB is 7 × 3 = 21
    // and 21 × 5 = 105. Block formats give 8 bytes per block (DXT1, RGTC1) or 16 (DXT5, HAP) over
    // the 2 × 2 blocks. An unknown format yields zero for every figure.
    const Case cases[] = {
        {kGlRed, 1, 7, 35},          {kGlRgb, 3, 21, 105},         {kGlRgba, 4, 28, 140},
        {kGlBgra, 4, 28, 140},       {kGlSrgb8, 3, 21, 105},       {kGlSrgb8Alpha8, 4, 28, 140},
        {kGlCompressedRgbS3tcDxt1, 3, 3, 32}, {kGlCompressedRedRgtc1, 1, 3, 32},
        {kGlCompressedRgbaS3tcDxt5, 4, 7, 64}, {kHapQYCoCgDxt5, 3, 7, 64},
        {0x1234, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Image image(7, 5, c.format);
        EXPECT_EQ(channel_count(image), c.channels) << std::hex << c.format;
        EXPECT_EQ(image_row_bytes(image), c.row_bytes_at_7) << std::hex << c.format;
        EXPECT_EQ(image.GetByteSize(), c.bytes_at_7x5) << std::hex << c.format;
        // The free function must agree with the image's own size without building an Image.
        EXPECT_EQ(format_picture_bytes(c.format, 7, 5), c.bytes_at_7x5) << std::hex << c.format;
    }
    // A null image has no rows, so its row size is 0 rather than an error.
    EXPECT_EQ(image_row_bytes(std::shared_ptr<Image>()), 0u);
}

TEST(ImageConstruction, BufferIsZeroedAlignedAndCopiedDeeply) {
    // The arguments after the format are 0, then quilt columns 4, rows 2 and aspect 0.75, as the
    // copy's getters show. The odd width gives 132-byte rows, so alignment cannot come from the
    // row size.
    auto image = std::make_shared<Image>(33, 17, kGlRgba, 0, 4, 2, 0.75f);
    std::uint8_t* p = image->GetPixels();
    ASSERT_NE(p, nullptr);
    // The buffer start must sit on a 16-byte boundary.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
    for (std::size_t i = 0; i < image->GetByteSize(); ++i) ASSERT_EQ(p[i], 0) << i;
    // Marks one byte so the copy can be told apart from a fresh zeroed buffer.
    p[5] = 42;

    Image copy(image);
    EXPECT_NE(copy.GetPixels(), p);
    EXPECT_EQ(copy.GetPixels()[5], 42);
    EXPECT_EQ(copy.GetColumns(), 4);
    EXPECT_EQ(copy.GetRows(), 2);
    EXPECT_FLOAT_EQ(copy.GetAspect(), 0.75f);
    // Changing the original after copying must not reach the copy, which proves the pixels were
    // duplicated rather than shared.
    p[5] = 1;
    EXPECT_EQ(copy.GetPixels()[5], 42);
    EXPECT_THROW(Image{std::shared_ptr<Image>()}, std::invalid_argument);

    // An unknown format allocates nothing and reports a size of zero instead of throwing.
    Image odd(10, 10, 0x4242);
    EXPECT_EQ(odd.GetPixels(), nullptr);
    EXPECT_EQ(odd.GetByteSize(), 0u);
}

TEST(ImageConstruction, QuiltSettingsAreStoredAndTheCacheIsEmpty) {
    Image image(4, 4, kGlRgba);
    int c = 0, r = 0;
    float a = 0;
    // Before any SetQuiltSettings call the settings read as a 1 × 1 grid with aspect 1.0.
    EXPECT_EQ(image.GetQuiltSettings(&c, &r, &a), Results::Completion);
    EXPECT_EQ(c, 1);
    EXPECT_EQ(r, 1);
    EXPECT_FLOAT_EQ(a, 1.0f);
    image.SetQuiltSettings(8, 6, 0.5625f);
    // A null out-pointer is allowed; only the pointers given are filled.
    EXPECT_EQ(image.GetQuiltSettings(&c, nullptr, &a), Results::Completion);
    EXPECT_EQ(c, 8);
    EXPECT_FLOAT_EQ(a, 0.5625f);
    EXPECT_EQ(image.GetCachedDistanceFunction(), nullptr);
    // Clearing a cache that is already empty must be harmless.
    image.ClearCachedDistanceFunction();
}

TEST(ImageToRgba, FlipsRowsAndWidensEveryPixelFormat) {
    // Each source row y holds pixels whose bytes are (y, x, 100+x, 200).
    for (int format : {kGlRgba, kGlBgra, kGlRgb, kGlRed}) {
        auto src = std::make_shared<Image>(5, 3, format);
        const int ch = channel_count(src);
        for (std::uint32_t y = 0; y < 3; ++y)
            for (std::uint32_t x = 0; x < 5; ++x) {
                // Rows are addressed through image_row_bytes rather than width × channels, so the
                // test follows the layout each format actually has.
                std::uint8_t* p = src->GetPixels() + image_row_bytes(src) * y + x * ch;
                const std::uint8_t v[4] = {static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(x),
                                           static_cast<std::uint8_t>(100 + x), 200};
                // Only the first ch bytes of v are copied: RGB gets (y, x, 100 + x) and Red gets
                // just y.
                std::memcpy(p, v, ch);
            }
        auto out = src->image_to_rgba();
        ASSERT_TRUE(out);
        EXPECT_EQ(out->GetFormat(), kGlRgba);
        for (std::uint32_t y = 0; y < 3; ++y)
            for (std::uint32_t x = 0; x < 5; ++x) {
                const std::uint8_t* p = px(*out, x, y);
                // Output row y comes from source row 2 − y, a vertical flip of the three rows. For
                // example, RGB source pixel x = 1 on row 0, (0, 1, 101), appears at output (1, 2)
                // as (0, 1, 101, 255).
                const int row = 2 - static_cast<int>(y);
                SCOPED_TRACE(::testing::Message() << std::hex << format << " " << x << "," << y);
                const int ux = static_cast<int>(x);
                std::array<int, 4> want;
                // BGRA swaps its first and third bytes into RGBA order, RGB gains an opaque alpha
                // of 255, and Red repeats its one byte into all three colour channels.
                if (format == kGlRgba)
                    want = {row, ux, 100 + ux, 200};
                else if (format == kGlBgra)
                    want = {100 + ux, ux, row, 200};
                else if (format == kGlRgb)
                    want = {row, ux, 100 + ux, 255};
                else
                    want = {row, row, row, 255};
                EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), want);
            }
    }
    // Block formats hold fewer bytes than width × channels: no conversion, no overrun.
    for (int format : {kGlCompressedRgbS3tcDxt1, kGlCompressedRedRgtc1, kGlCompressedRgbaS3tcDxt5, kHapQYCoCgDxt5, 7})
        EXPECT_FALSE(Image(9, 8, format).image_to_rgba()) << format;
}

TEST(ImageDifference, ZeroForEqualHundredForMismatchAndScaledInBetween) {
    auto a = std::make_shared<Image>(8, 4, kGlRgba);
    // b is a deep copy of a, so the two start equal but own separate buffers.
    auto b = std::make_shared<Image>(*a);
    EXPECT_EQ(image_difference(a, a), 0.0f);
    EXPECT_EQ(image_difference(a, b), 0.0f);
    // Setting half the bytes to the full 255 away from a's zeros scores exactly 50, halfway
    // between equal (0) and mismatched (100).
    std::memset(b->GetPixels(), 255, b->GetByteSize() / 2);
    EXPECT_FLOAT_EQ(image_difference(a, b), 50.0f);
    // A different height, a different format of the same size, or a null image all count as a full
    // mismatch of 100.
    EXPECT_EQ(image_difference(a, std::make_shared<Image>(8, 5, kGlRgba)), 100.0f);
    EXPECT_EQ(image_difference(a, std::make_shared<Image>(8, 4, kGlBgra)), 100.0f);
    EXPECT_EQ(image_difference(a, nullptr), 100.0f);
    // One byte per pixel: compares only what the buffers hold.
    auto r1 = std::make_shared<Image>(8, 4, kGlRed), r2 = std::make_shared<Image>(8, 4, kGlRed);
    // Every byte of the one-channel buffer differs by 255, which must reach the full 100, not a
    // quarter of it.
    std::memset(r2->GetPixels(), 255, r2->GetByteSize());
    EXPECT_FLOAT_EQ(image_difference(r1, r2), 100.0f);
}

TEST(GeneratedImage, EdgeFadeRampsAlphaOnEveryBorder) {
    // Kind 1 is the edge fade. Colour stays white everywhere while alpha is 0 on the outermost
    // border and 127 on the second row from the top and from the bottom. At this size columns 1
    // and 98 are already fully opaque.
    auto image = make_generated_image(1, 100, 200);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetFormat(), kGlRgba);
    for (std::uint32_t y = 0; y < 200; ++y)
        for (std::uint32_t x = 0; x < 100; ++x) {
            const std::uint8_t* p = px(*image, x, y);
            int expected = 255;
            if (x == 0 || x == 99 || y == 0 || y == 199)
                expected = 0;
            else if (y == 1 || y == 198)
                expected = 127;
            ASSERT_EQ(p[3], expected) << x << "," << y;
            ASSERT_EQ(p[0] & p[1] & p[2], 255);
        }
}

TEST(GeneratedImage, WhiteBarsAndUnknownKinds) {
    auto white = make_generated_image(2, 3, 2);
    ASSERT_TRUE(white);
    for (std::size_t i = 0; i < white->GetByteSize(); ++i) EXPECT_EQ(white->GetPixels()[i], 255);
    // Kinds outside 0 to 2 return null, as does a size whose buffer would be 100000 × 100000 × 4
    // bytes.
    EXPECT_FALSE(make_generated_image(3, 10, 10));
    EXPECT_FALSE(make_generated_image(-1, 10, 10));
    EXPECT_FALSE(make_generated_image(2, 100000, 100000));

    // 700 × 100: bars 100 wide; top rows 0-64, middle 64-71, bottom 71-99; white from 112 to 221.
    auto bars = make_generated_image(0, 700, 100);
    ASSERT_TRUE(bars);
    // Every bar pixel must be opaque; only the colour bytes are returned for comparison.
    auto rgb = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* p = px(*bars, x, y);
        EXPECT_EQ(p[3], 255);
        return std::make_tuple(int{p[0]}, int{p[1]}, int{p[2]});
    };
    EXPECT_EQ(rgb(0, 0), std::make_tuple(191, 191, 191));
    EXPECT_EQ(rgb(150, 10), std::make_tuple(191, 191, 0));
    EXPECT_EQ(rgb(699, 63), std::make_tuple(0, 0, 191));
    EXPECT_EQ(rgb(0, 64), std::make_tuple(0, 0, 191));
    EXPECT_EQ(rgb(699, 70), std::make_tuple(191, 191, 191));
    // x = 111 is the last black column and 112 the first white one in the bottom band.
    EXPECT_EQ(rgb(111, 71), std::make_tuple(0, 0, 0));
    EXPECT_EQ(rgb(112, 99), std::make_tuple(255, 255, 255));
    EXPECT_EQ(rgb(221, 80), std::make_tuple(255, 255, 255));
    EXPECT_EQ(rgb(222, 80), std::make_tuple(0, 0, 0));
    // Tiny sizes stay inside the buffer.
    for (std::uint32_t s : {0u, 1u, 2u, 3u}) EXPECT_TRUE(make_generated_image(0, s, s));
}

TEST(ImageResize, BilinearPerChannelAndSafeAtTheEdges) {
    Image red(3, 3, kGlRed);
    // The bytes are 0, 10, …, 80, so the value is linear: v = 10 × (x + 3y).
    for (int i = 0; i < 9; ++i) red.GetPixels()[i] = static_cast<std::uint8_t>(i * 10);
    auto same = red.image_resize_bilinear(3, 3);
    ASSERT_TRUE(same);
    // x = j × 2 / 3 and y = 2 / 3 × i: (1, 1) samples (0.667, 0.667).
    EXPECT_EQ(same->GetPixels()[0], 0);
    // Bilinear sampling at (0.667, 0.667) gives 6.67 + 20 = 26.67, which truncates to 26.
    EXPECT_EQ(same->GetPixels()[4], static_cast<std::uint8_t>(0.6666667f * 10 + 0.6666667f * 30));
    auto one = Image(1, 1, kGlRgba);
    std::memset(one.GetPixels(), 77, 4);
    // Upscaling a single pixel must clamp every sample to that pixel, so all sixteen outputs stay
    // 77.
    auto big = one.image_resize_bilinear(4, 4);
    ASSERT_TRUE(big);
    for (std::size_t i = 0; i < big->GetByteSize(); ++i) EXPECT_EQ(big->GetPixels()[i], 77);
    // A block format cannot be sampled per pixel, so the resize returns null.
    EXPECT_FALSE(Image(8, 8, kGlCompressedRgbS3tcDxt1).image_resize_bilinear(4, 4));
}

TEST(ImageConvertRange, MapsColourBytesKeepsAlphaAndQuiltSettings) {
    auto rgba = std::make_shared<Image>(2, 1, kGlRgba, 0, 4, 3, 0.5f);
    // The first pixel holds the video-range limits 16 and 235 plus a 0 below them. The second
    // holds 255, 128 and 16, with alphas 99 and 7 that must pass through unchanged.
    const std::uint8_t in[8] = {16, 235, 0, 99, 255, 128, 16, 7};
    std::memcpy(rgba->GetPixels(), in, 8);
    // Mode 0 stretches video range to full range: 16 becomes 0, 235 becomes 254, and values
    // outside the range clamp to 0 or 255.
    auto full = image_convert_range(rgba, 0);
    ASSERT_TRUE(full);
    const std::uint8_t* f = full->GetPixels();
    EXPECT_EQ(f[0], 0);
    EXPECT_EQ(f[1], 254);  // trunc(((235/255) - 0.0627451) × 1.164 × 255)
    EXPECT_EQ(f[2], 0);
    EXPECT_EQ(f[3], 99);
    EXPECT_EQ(f[4], 255);
    EXPECT_EQ(f[7], 7);
    EXPECT_EQ(full->GetColumns(), 4);
    EXPECT_FLOAT_EQ(full->GetAspect(), 0.5f);
    // Mode 1 squeezes full range into video range: 0 becomes 16 and 255 becomes 235.
    auto video = image_convert_range(rgba, 1);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->GetPixels()[2], 16);  // trunc(0.0627451 × 255)
    EXPECT_EQ(video->GetPixels()[4], 235);
    // An unknown mode still returns an image, but byte 1 reads 0 rather than the input's 235.
    auto untouched = image_convert_range(rgba, 5);
    ASSERT_TRUE(untouched);
    EXPECT_EQ(untouched->GetPixels()[1], 0);
    // Only four-byte RGBA input is accepted; RGB and null both give null.
    EXPECT_FALSE(image_convert_range(std::make_shared<Image>(2, 2, kGlRgb), 0));
    EXPECT_FALSE(image_convert_range(nullptr, 0));
}

TEST(ImageConcurrency, CopiesAndEncodesShareTheImageSafely) {
    auto image = make_generated_image(0, 64, 64);
    // One thread copies the image while the main thread encodes it, so the two reads overlap on
    // the same shared picture.
    std::thread t([&] {
        for (int i = 0; i < 20; ++i) Image copy(image);
    });
    for (int i = 0; i < 20; ++i) {
        std::shared_ptr<std::uint8_t[]> bytes;
        std::size_t size = 0;
        // The encoded bytes and their size come back through the two out-parameters.
        EXPECT_EQ(image->image_encode_to_memory("bmp", bytes, size), Results::Completion);
    }
    t.join();
}

TEST(ImageConcurrency, AHolderOfTheLockReadsThePixelsAndCopies) {
    auto image = make_generated_image(0, 8, 8);
    // On a thread of its own, so a lock that does not nest fails the test
    // instead of hanging it.
    std::packaged_task<bool()> holder([&] {
        // The image's mutex is held while copying and reading pixels on the same thread, so those
        // calls must not try to take it again without nesting.
        std::lock_guard lock(image->GetMutex());
        Image copy(image);
        return image->GetPixels() != nullptr && image_difference(std::make_shared<Image>(copy), image) == 0.0f;
    });
    auto done = holder.get_future();
    std::thread t(std::move(holder));
    // If the task is not done within 10 seconds, the calls are taken to be blocked on the held
    // lock.
    const bool finished = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!finished) {
        // Detaching lets the test report the failure instead of hanging on join; the blocked
        // thread is left running.
        t.detach();
        FAIL() << "GetPixels blocks the thread that holds the image's lock";
    }
    t.join();
    EXPECT_TRUE(done.get());
}

// A spare picture is written again only while nobody else holds it: one still
// held by a caller, or of another shape, is left as it is and replaced.
TEST(ImageReuse, HandsOutTheSpareOnlyWhenNobodyHoldsIt) {
    std::shared_ptr<Image> spare;
    // An empty spare always yields a newly made picture.
    const auto first = Image::ReuseUnfilled(spare, 4, 2, kGlRgba);
    ASSERT_TRUE(first);
    first->GetPixels()[0] = 7;

    // Still held: a new picture, the held one untouched.
    auto second = Image::ReuseUnfilled(spare, 4, 2, kGlRgba);
    // While the test still holds first, the call must make another picture and leave first's
    // marked byte alone.
    EXPECT_NE(second, first);
    EXPECT_EQ(first->GetPixels()[0], 7);

    // Let go of: the same picture again, with plain quilt settings.
    second->SetQuiltSettings(3, 2, 0.5f);
    // The raw pointer lets the test check identity after its own reference is dropped.
    Image* const kept = second.get();
    second.reset();
    // After second is released, spare is its only holder, so the same object comes back with its
    // quilt settings reset to 1 × 1 and aspect 1.0.
    const auto third = Image::ReuseUnfilled(spare, 4, 2, kGlRgba);
    EXPECT_EQ(third.get(), kept);
    EXPECT_EQ(third->GetColumns(), 1);
    EXPECT_EQ(third->GetRows(), 1);
    EXPECT_EQ(third->GetAspect(), 1.0f);

    // Another shape or format: a new picture of that shape.
    const struct {
        std::uint32_t width, height;
        int format;
    } others[] = {{8, 2, kGlRgba}, {4, 3, kGlRgba}, {4, 2, kGlRgb}};
    for (const auto& o : others) {
        // unheld is referenced only here, so any replacement can only come from the width, height
        // or format differing.
        std::shared_ptr<Image> unheld = Image::MakeUnfilled(4, 2, kGlRgba, 0, 1, 1, 1.0f);
        const Image* const old = unheld.get();
        const auto made = Image::ReuseUnfilled(unheld, o.width, o.height, o.format);
        EXPECT_NE(made.get(), old);
        EXPECT_EQ(made->GetWidth(), o.width);
        EXPECT_EQ(made->GetHeight(), o.height);
        EXPECT_EQ(made->GetFormat(), o.format);
    }
}

}  // namespace
}  // namespace vantle
