/*
 * Exercises the Image codec layer: saving through narrow and wide paths, encoding to memory, and
 * loading back from files or memory with a top-down flag, plus the extension-to-format mapping.
 * Images come from pattern, where every channel and alpha vary with position, or gradient, which
 * JPEG keeps close. Row order depends on the flag, on whether the format was named or detected,
 * and on the format, so each expectation pairs a load with either the original or
 * flipped(original). Corrupt inputs are made by patching the size fields of valid encodings.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "service_engine/core/StringHelpers.h"
#include "service_engine/pictures/Image.h"
#include "tests/support/TempFolder.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

// These are the ids that freeimage_format_from_extension returns for bmp, jpg, png and tga, as the
// last test in this file checks.
constexpr int kFifBmp = 0, kFifJpeg = 2, kFifPng = 13, kFifTarga = 17;

// Every pixel distinct, alpha varying, so row order, channel order and alpha all show.
std::shared_ptr<Image> pattern(std::uint32_t w, std::uint32_t h, bool opaque = false) {
    auto image = std::make_shared<Image>(w, h, kGlRgba);
    std::uint8_t* p = image->GetPixels();
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x, p += 4) {
            // Worked: pixel (2, 3) gets 14, 33, 21 and alpha 255 - 5 = 250; alpha never drops
            // below 56, because (x + y) % 200 is at most 199.
            p[0] = static_cast<std::uint8_t>(x * 7);
            p[1] = static_cast<std::uint8_t>(y * 11);
            p[2] = static_cast<std::uint8_t>(x * 3 + y * 5);
            p[3] = opaque ? 255 : static_cast<std::uint8_t>(255 - (x + y) % 200);
        }
    return image;
}

// Smooth enough for JPEG to keep it close.
std::shared_ptr<Image> gradient(std::uint32_t w, std::uint32_t h) {
    auto image = std::make_shared<Image>(w, h, kGlRgba);
    std::uint8_t* p = image->GetPixels();
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x, p += 4) {
            // Integer division keeps each channel below 255: with w = 64, x = 32 gives 32 * 255 /
            // 64 = 127.
            p[0] = static_cast<std::uint8_t>(x * 255 / w);
            p[1] = static_cast<std::uint8_t>(y * 255 / h);
            p[2] = static_cast<std::uint8_t>((x + y) * 255 / (w + h));
            p[3] = 255;
        }
    return image;
}

// The expected result for each load whose flag and format reverse the rows relative to the
// original.
std::shared_ptr<Image> flipped(const std::shared_ptr<Image>& image) { return image->image_to_rgba(); }

bool same_pixels(const std::shared_ptr<Image>& a, const std::shared_ptr<Image>& b) {
    // A null on either side counts as a mismatch, so a failed decode fails the check instead of
    // being dereferenced.
    return a && b && image_difference(a, b) == 0.0f;
}

int max_colour_error(const std::shared_ptr<Image>& a, const std::shared_ptr<Image>& b) {
    int worst = 0;
    // Walks a's bytes as four-channel pixels and skips each alpha byte; b must be at least as
    // large as a.
    for (std::size_t i = 0; i < a->GetByteSize(); ++i)
        if (i % 4 != 3) worst = std::max(worst, std::abs(int{a->GetPixels()[i]} - int{b->GetPixels()[i]}));
    return worst;
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_all(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string encode(const std::shared_ptr<Image>& image, const std::string& format) {
    std::shared_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a void function; a failed
    // encode yields an empty string.
    EXPECT_EQ(image->image_encode_to_memory(format, bytes, size), Results::Completion) << format;
    return bytes ? std::string(reinterpret_cast<const char*>(bytes.get()), size) : std::string();
}

std::uint32_t crc32(const std::string& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        // Reflected CRC-32, one bit at a time: 0u - (crc & 1u) is all ones when the low bit is set
        // and zero otherwise, so the polynomial is applied only in that case.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put_be32(std::string& s, std::size_t at, std::uint32_t v) {
    // Writes v big-endian, most significant byte first, as PNG stores its sizes.
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}
void put_le(std::string& s, std::size_t at, std::uint32_t v, int bytes) {
    // Writes the low bytes of v little-endian, as BMP and TGA store their sizes.
    for (int i = 0; i < bytes; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

class ImageFiles : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return (folder_ / name).string(); }
    const test::TempFolder folder_{"vantle-image"};
};

TEST_F(ImageFiles, LosslessFormatsRoundTripThroughFilesAndMemory) {
    const auto original = pattern(37, 23);
    const struct {
        const char* ext;
        int fif;
    } formats[] = {{"png", kFifPng}, {"tga", kFifTarga}, {"bmp", kFifBmp}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.ext);
        const std::string narrow = path(std::string("narrow.") + f.ext);
        const std::string wide = path(std::string("wide.") + f.ext);
        // The second argument is the create flag; a save with it set and a save with it clear must
        // give identical bytes.
        ASSERT_EQ(original->image_save_to_file_narrow(narrow, true), Results::Completion);
        ASSERT_EQ(original->image_save_to_file(utf8_to_wide(wide), false), Results::Completion);
        EXPECT_EQ(read_all(narrow), read_all(wide));

        auto top_down = image_from_file(narrow, true);
        ASSERT_TRUE(top_down);
        EXPECT_EQ(top_down->GetFormat(), kGlRgba);
        EXPECT_TRUE(same_pixels(top_down, original));
        // With the flag clear, a file load whose extension names the format comes back
        // row-reversed.
        EXPECT_TRUE(same_pixels(image_from_file(narrow, false), flipped(original)));
        EXPECT_TRUE(same_pixels(image_from_file_wide(utf8_to_wide(wide), true), original));

        const std::string bytes = encode(original, f.ext);
        // Memory encoding and file saving give the same bytes, so both decode paths are tested on
        // one encoding.
        EXPECT_EQ(bytes, read_all(narrow));
        EXPECT_TRUE(same_pixels(image_from_memory(f.fif, bytes.data(), bytes.size(), true), original));
        EXPECT_TRUE(same_pixels(image_from_memory(f.fif, bytes.data(), bytes.size(), false), flipped(original)));
    }
}

TEST_F(ImageFiles, JpegRoundTripsWithinToleranceAndWithoutAlpha) {
    const auto original = gradient(64, 48);
    // A zero alpha on the first pixel checks that JPEG decodes come back fully opaque.
    original->GetPixels()[3] = 0;  // alpha is not kept in JPEG
    for (const char* ext : {"jpg", "jpeg", "JPG"}) {
        SCOPED_TRACE(ext);
        const std::string file = path(std::string("g.") + ext);
        // Saving must pick JPEG from each of the three spellings, including upper case.
        ASSERT_EQ(original->image_save_to_file_narrow(file, true), Results::Completion);
        const std::string bytes = read_all(file);
        ASSERT_GE(bytes.size(), 3u);
        // Checks the leading JPEG signature, so the extension alone cannot make this pass.
        EXPECT_EQ(bytes.substr(0, 3), std::string("\xFF\xD8\xFF"));
        for (auto decoded : {image_from_file(file, true), image_from_memory(kFifJpeg, bytes.data(), bytes.size(), true),
                             flipped(image_from_memory(kFifJpeg, bytes.data(), bytes.size(), false))}) {
            // The third decode was bottom-up and went through flipped, so all three are compared
            // in the original row order.
            ASSERT_TRUE(decoded);
            EXPECT_EQ(decoded->GetWidth(), 64u);
            EXPECT_EQ(decoded->GetHeight(), 48u);
            // Tolerances: no colour channel off by 24 or more, and a mean difference under 1.5.
            EXPECT_LT(max_colour_error(decoded, original), 24);
            EXPECT_LT(image_difference(decoded, original), 1.5f);
            EXPECT_EQ(decoded->GetPixels()[3], 255);
        }
    }
}

TEST_F(ImageFiles, RowOrderFollowsTheFormatArgumentAndDetection) {
    const auto original = pattern(16, 9, true);
    const std::string png = encode(original, "png");
    // Named PNG and detected PNG come out in opposite orders with the flag clear.
    auto named = image_from_memory(kFifPng, png.data(), png.size(), false);
    auto detected = image_from_memory(-1, png.data(), png.size(), false);
    EXPECT_TRUE(same_pixels(named, flipped(original)));
    EXPECT_TRUE(same_pixels(detected, original));
    // Setting the flag on a detected load reverses it, giving what a named load gives with the
    // flag clear.
    EXPECT_TRUE(same_pixels(image_from_memory(-1, png.data(), png.size(), true), flipped(original)));

    // JPEG data under an unknown extension is detected and comes out top-down with the flag clear.
    const std::string jpeg = encode(gradient(32, 32), "jpg");
    write_all(path("photo.dat"), jpeg);
    write_all(path("photo.jpg"), jpeg);
    auto from_dat = image_from_file(path("photo.dat"), false);
    auto from_jpg = image_from_file(path("photo.jpg"), true);
    ASSERT_TRUE(from_dat);
    EXPECT_TRUE(same_pixels(from_dat, from_jpg));

    // Only the named format decides the order for other kinds.
    const std::string tga = encode(original, "tga");
    EXPECT_TRUE(same_pixels(image_from_memory(kFifTarga, tga.data(), tga.size(), false), flipped(original)));
}

TEST_F(ImageFiles, QuiltSettingsComeFromTheNameOnlyForNarrowPaths) {
    const auto original = pattern(8, 8);
    // From this name only narrow-path file loads take 4 columns, 2 rows and aspect 0.5.
    const std::string named = path("holo_qs4x2a0.5.png");
    const std::string plain = path("holo.png");
    ASSERT_EQ(original->image_save_to_file_narrow(named, true), Results::Completion);
    ASSERT_EQ(original->image_save_to_file_narrow(plain, true), Results::Completion);
    auto check = [](const std::shared_ptr<Image>& image, int c, int r, float a) {
        ASSERT_TRUE(image);
        EXPECT_EQ(image->GetColumns(), c);
        EXPECT_EQ(image->GetRows(), r);
        EXPECT_FLOAT_EQ(image->GetAspect(), a);
        EXPECT_EQ(image->GetOrganization(), 0);
    };
    check(image_from_file(named, true), 4, 2, 0.5f);
    // Without settings in the name, a narrow load gives 5 columns and 9 rows for this 8 by 8
    // image, while wide and memory loads give 1 by 1 with aspect 1 whatever the name.
    check(image_from_file(plain, true), 5, 9, 1.0f);
    check(image_from_file_wide(utf8_to_wide(named), true), 1, 1, 1.0f);
    const std::string bytes = read_all(named);
    check(image_from_memory(-1, bytes.data(), bytes.size(), true), 1, 1, 1.0f);
}

TEST_F(ImageFiles, SavingReplacesALongerFileWholly) {
    const auto small = pattern(4, 4);
    for (bool create : {false, true}) {
        const std::string file = path(create ? "create.png" : "update.png");
        // The 200000-byte filler is far longer than the encoded 4 by 4 PNG, so any leftover tail
        // would show in the byte comparison.
        write_all(file, std::string(200000, 'Z'));
        ASSERT_EQ(small->image_save_to_file(utf8_to_wide(file), create), Results::Completion);
        EXPECT_EQ(read_all(file), encode(small, "png")) << create;
        EXPECT_TRUE(same_pixels(image_from_file(file, true), small));
        write_all(file, std::string(200000, 'Z'));
        ASSERT_EQ(small->image_save_to_file_narrow(file, create), Results::Completion);
        EXPECT_EQ(read_all(file), encode(small, "png")) << create;
    }
    // Nothing is left beside the file.
    std::size_t entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(folder_.path())) ++entries;
    // create.png and update.png are the only names this test writes.
    EXPECT_EQ(entries, 2u);
}

TEST_F(ImageFiles, SavesThatCannotWorkFailAndLeaveFilesAlone) {
    const auto image = pattern(4, 4);
    // A path without an extension fails for both path types and creates no file.
    EXPECT_EQ(image->image_save_to_file(utf8_to_wide(path("noextension")), true), Results::Failure);
    EXPECT_FALSE(fs::exists(path("noextension")));
    EXPECT_EQ(image->image_save_to_file_narrow(path("noextension"), true), Results::Failure);
    EXPECT_FALSE(fs::exists(path("noextension")));
    EXPECT_EQ(image->image_save_to_file_narrow("", true), Results::Failure);
    // GIF saving fails, creating nothing when asked to create and leaving an existing file's bytes
    // untouched when asked to update.
    EXPECT_EQ(image->image_save_to_file(utf8_to_wide(path("anim.gif")), true), Results::Failure);
    EXPECT_FALSE(fs::exists(path("anim.gif")));
    write_all(path("keep.gif"), "old");
    EXPECT_EQ(image->image_save_to_file(utf8_to_wide(path("keep.gif")), false), Results::Failure);
    EXPECT_EQ(read_all(path("keep.gif")), "old");
    EXPECT_EQ(image->image_save_to_file(utf8_to_wide(path("missing/dir.png")), true), Results::Failure);
    EXPECT_EQ(image->image_encode_to_stream("png", nullptr), Results::Failure);

    std::shared_ptr<std::uint8_t[]> bytes(new std::uint8_t[1]);
    std::size_t size = 0;
    // bytes starts non-null, so the next check shows that a failed encode resets the output
    // pointer.
    EXPECT_EQ(image->image_encode_to_memory("webp", bytes, size), Results::Failure);
    EXPECT_FALSE(bytes);
    // Block formats cannot be encoded without decoding their blocks.
    for (int format : {kGlCompressedRgbS3tcDxt1, kGlCompressedRgbaS3tcDxt5, kGlCompressedRedRgtc1, kHapQYCoCgDxt5})
        EXPECT_EQ(Image(8, 8, format).image_save_to_file_narrow(path("block.png"), true), Results::Failure);
    EXPECT_FALSE(fs::exists(path("block.png")));
}

TEST_F(ImageFiles, EveryPixelFormatEncodesItsOwnChannelOrder) {
    const auto expected = pattern(6, 5);
    struct Case {
        int format;
        bool keeps_alpha;
    };
    for (const Case c : {Case{kGlBgra, true}, Case{kGlSrgb8Alpha8, true}, Case{kGlRgb, false}, Case{kGlSrgb8, false},
                         Case{kGlRed, false}}) {
        SCOPED_TRACE(c.format);
        Image image(6, 5, c.format);
        // channel_count is the byte stride per pixel in this format, used to copy the leading
        // channels of each RGBA pattern pixel.
        const int ch = channel_count(image);
        for (std::uint32_t i = 0; i < 30; ++i) {
            const std::uint8_t* e = expected->GetPixels() + i * 4;
            std::uint8_t* p = image.GetPixels() + i * ch;
            // BGRA stores the pattern's red and blue swapped, yet its PNG must still decode to the
            // RGBA pattern.
            if (c.format == kGlBgra)
                p[0] = e[2], p[1] = e[1], p[2] = e[0], p[3] = e[3];
            else
                std::memcpy(p, e, ch);
        }
        const std::string bytes = [&] {
            std::shared_ptr<std::uint8_t[]> b;
            std::size_t n = 0;
            EXPECT_EQ(image.image_encode_to_memory("PNG", b, n), Results::Completion);
            return std::string(reinterpret_cast<const char*>(b.get()), n);
        }();
        auto decoded = image_from_memory(kFifPng, bytes.data(), bytes.size(), true);
        ASSERT_TRUE(decoded);
        for (std::uint32_t i = 0; i < 30; ++i) {
            const std::uint8_t* e = expected->GetPixels() + i * 4;
            const std::uint8_t* d = decoded->GetPixels() + i * 4;
            // A red-only image decodes as grey, its red repeated in all three channels, and
            // formats without alpha decode as opaque.
            const std::uint8_t want[4] = {e[0], c.format == kGlRed ? e[0] : e[1], c.format == kGlRed ? e[0] : e[2],
                                          c.keeps_alpha ? e[3] : std::uint8_t{255}};
            ASSERT_EQ(std::memcmp(d, want, 4), 0) << i;
        }
    }
}

TEST_F(ImageFiles, CorruptAndHostileInputsFailCleanly) {
    const auto original = pattern(40, 30, true);
    const std::string png = encode(original, "png");
    const std::string jpeg = encode(gradient(64, 64), "jpg");
    const std::string bmp = encode(original, "bmp");
    const std::string tga = encode(original, "tga");

    auto png_sized = [&](std::uint32_t w, std::uint32_t h) {
        std::string s = png;  // IHDR data at 16, its CRC after it
        // Worked: after the 8-byte signature the IHDR type starts at 12 and its 13 data bytes at
        // 16, so width sits at 16, height at 20, and the CRC over type and data, substr(12, 17),
        // at 29.
        put_be32(s, 16, w);
        put_be32(s, 20, h);
        put_be32(s, 29, crc32(s.substr(12, 17)));
        return s;
    };
    auto jpeg_sized = [&](std::uint16_t w, std::uint16_t h) {
        std::string s = jpeg;
        // Finds the first baseline start-of-frame marker; height and width follow the marker, its
        // 2-byte length and the 1-byte precision, at offsets 5 and 7.
        const std::size_t sof = s.find("\xFF\xC0", 2);
        EXPECT_NE(sof, std::string::npos);
        s[sof + 5] = static_cast<char>(h >> 8), s[sof + 6] = static_cast<char>(h);
        s[sof + 7] = static_cast<char>(w >> 8), s[sof + 8] = static_cast<char>(w);
        return s;
    };
    std::string bmp_huge = bmp;
    // The width and height fields of the BMP info header, both set to 100000.
    put_le(bmp_huge, 18, 100000, 4);
    put_le(bmp_huge, 22, 100000, 4);
    std::string tga_huge = tga;
    // TGA width and height, each set to the 16-bit maximum.
    put_le(tga_huge, 12, 65535, 2);
    put_le(tga_huge, 14, 65535, 2);
    // Built with explicit lengths because the bytes contain zeros that would end a C string early.
    std::string gif_huge("GIF89a\xFF\xFF\xFF\xFF\x00\x00\x00", 13);
    gif_huge += std::string("\x2C\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0\x3B", 16);
    // A fixed seed keeps the noise the same on every run.
    std::mt19937 rng(7);
    std::string noise(4096, '\0');
    for (char& c : noise) c = static_cast<char>(rng());

    // Sanity: the patch helpers leave a valid file when the size is unchanged.
    ASSERT_TRUE(image_from_memory(kFifPng, png_sized(40, 30).data(), png.size(), true));
    ASSERT_TRUE(image_from_memory(kFifJpeg, jpeg_sized(64, 64).data(), jpeg.size(), true));

    const struct {
        const char* name;
        std::string bytes;
        // Set only for JPEG bytes under a PNG name, which decode when the format is detected but
        // fail when it is named or taken from the file's extension.
        bool valid_when_detected = false;
    } cases[] = {
        {"truncated.png", png.substr(0, png.size() / 2)},
        {"truncated.jpg", jpeg.substr(0, jpeg.size() / 2)},
        {"headeronly.jpg", jpeg.substr(0, 200)},
        {"noise.png", noise},
        {"noise.jpg", noise},
        {"noise.bmp", "BM" + noise},
        {"jpegdata.png", jpeg, true},  // fails only where PNG is named
        {"empty.png", ""},
        {"huge.png", png_sized(100000, 100000)},
        {"wide.png", png_sized(kMaxImageSide + 1, 1)},
        {"huge.jpg", jpeg_sized(60000, 60000)},
        {"wide.jpg", jpeg_sized(static_cast<std::uint16_t>(kMaxImageSide + 1), 1)},
        {"huge.bmp", bmp_huge},
        {"huge.tga", tga_huge},
        {"huge.gif", gif_huge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path(c.name);
        write_all(file, c.bytes);
        // The format comes from the name, so the named-format load sees what the extension claims.
        const int fif = freeimage_format_from_extension(c.name);
        for (bool top_down : {false, true}) {
            EXPECT_FALSE(image_from_file(file, top_down));
            EXPECT_FALSE(image_from_file_wide(utf8_to_wide(file), top_down));
            EXPECT_FALSE(image_from_memory(fif, c.bytes.data(), c.bytes.size(), top_down));
            // Format -1 asks for detection, which succeeds only where valid_when_detected is set.
            EXPECT_EQ(!!image_from_memory(-1, c.bytes.data(), c.bytes.size(), top_down), c.valid_when_detected);
        }
    }
    EXPECT_FALSE(image_from_file(path("absent.png"), true));
    EXPECT_FALSE(image_from_file_wide(utf8_to_wide(path("absent.png")), true));
    fs::create_directories(path("folder.png"));
    EXPECT_FALSE(image_from_file(path("folder.png"), true));
    EXPECT_FALSE(image_from_file_wide(utf8_to_wide(path("noextension")), true));
    EXPECT_FALSE(image_from_memory(kFifPng, nullptr, 10, true));
    EXPECT_FALSE(image_from_memory(kFifPng, png.data(), 0, true));
    // Only -1 means detect; unknown ids above and below the table fail.
    EXPECT_FALSE(image_from_memory(999, png.data(), png.size(), true));
    EXPECT_FALSE(image_from_memory(-5, png.data(), png.size(), true));
}

TEST(FreeImageFormats, ExtensionsMapCaseInsensitively) {
    const std::pair<const char*, int> cases[] = {
        {"bmp", 0},   {"x.ICO", 1}, {"a/b.JPG", 2}, {"c.jpeg", 2}, {"lbm", 5},  {"iff", 5},   {"pbmraw", 8},
        {"png", 13},  {"tga", 17},  {"tif", 18},    {"TIFF", 18},  {"gif", 25}, {"g3", 27},   {"pct", 33},
        {"pict", 33}, {"webp", 35}, {"jxr", 36},    {"txt", -1},   {"", -1},    {"file.", -1}, {"a.png.x", -1},
    };
    // Accepts a bare extension or a path, ignores case and reads only what follows the last dot,
    // so empty text, a trailing dot or an unknown last part gives -1.
    for (const auto& [text, fif] : cases) EXPECT_EQ(freeimage_format_from_extension(text), fif) << text;
}

}  // namespace
}  // namespace vantle
