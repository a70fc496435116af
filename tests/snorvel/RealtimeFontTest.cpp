// Glyph pictures, text layout and the font fallbacks of RealtimeFont.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "service_engine/snorvel/BuiltinFont.h"
#include "service_engine/snorvel/RealtimeFont.h"
#include "tests/snorvel/GLTestSupport.h"
#include "tests/support/TempFolder.h"

using namespace vantle;
using test::TempFolder;

namespace {

// A regular-weight face, compared against the built-in font when a font file does load.
const wchar_t* const kRegularFont = L"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The font is built from the embedded bytes at the given pixel height, 100 unless stated.
std::shared_ptr<RealtimeFont> builtin_font(unsigned pixel_height = 100) {
    auto data = builtin_font_data();
    return std::make_shared<RealtimeFont>(data.data(), data.size(), pixel_height);
}

// Rows are stored one after another with 4 bytes per pixel; the width is widened to size_t before
// multiplying. On width 5, (2,1) is at (5 + 2) × 4 = 28.
const std::uint8_t* pixel(Image& image, std::uint32_t x, std::uint32_t y) {
    return image.GetPixels() + (std::size_t{image.GetWidth()} * y + x) * 4;
}

// Whether any pixel in [x0, x1) × [y0, y1) has coverage.
bool has_ink(Image& image, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
    // Only the alpha byte is tested, and an empty range returns false.
    for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x)
            if (pixel(image, x, y)[3] != 0) return true;
    return false;
}

}  // namespace

TEST(RealtimeFont, EmbedsTheBuiltInFont) {
    auto data = builtin_font_data();
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", std::ios::binary);
    std::stringstream file;
    file << in.rdbuf();
    // The sizes are compared first, so a mismatch reports two lengths instead of a dump of the
    // contents.
    ASSERT_EQ(data.size(), file.str().size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data()), data.size()), file.str());
}

TEST(RealtimeFont, PrerendersTheCodesUpTo256AsWhiteGlyphPictures) {
    auto font = builtin_font();
    ASSERT_TRUE(font->HasFace());
    // Codes 0 through 256 are prerendered; 257 gets null, and the cache holds at most those 257
    // pictures.
    EXPECT_NE(font->GlyphPicture(256), nullptr);  // 257 codes, not 256
    EXPECT_EQ(font->GlyphPicture(257), nullptr);
    EXPECT_LE(font->CachedGlyphCount(), 257u);

    for (char16_t code : {u'A', u'g', u'1', u'\u00E9', char16_t{256}}) {
        SCOPED_TRACE(static_cast<int>(code));
        auto picture = font->GlyphPicture(code);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->GetFormat(), kGlRgba);
        const std::uint32_t w = picture->GetWidth(), h = picture->GetHeight();
        ASSERT_GT(w, 0u);
        // At least 3 rows are needed: one empty row above, one below, and at least one row of ink.
        ASSERT_GE(h, 3u);
        // One empty row above and below the bitmap; ink in between, in white.
        EXPECT_FALSE(has_ink(*picture, 0, 0, w, 1));
        EXPECT_FALSE(has_ink(*picture, 0, h - 1, w, h));
        EXPECT_TRUE(has_ink(*picture, 0, 1, w, h - 1));
        // Every inner pixel, inked or not, has RGB summing to 765, so the colour is white and
        // coverage lives only in alpha.
        for (std::uint32_t y = 1; y + 1 < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x)
                ASSERT_EQ(pixel(*picture, x, y)[0] + pixel(*picture, x, y)[1] + pixel(*picture, x, y)[2], 3 * 255);
    }
    // A 100-pixel capital is roughly that tall.
    EXPECT_GT(font->GlyphPicture(u'A')->GetHeight(), 60u);
    EXPECT_LT(font->GlyphPicture(u'A')->GetHeight(), 110u);
}

TEST(RealtimeFont, GlyphColourIsStoredBlueFirstGivenLast) {
    auto font = builtin_font(20);
    ASSERT_EQ(font->RenderGlyph(10, 20, 30, u'H'), Results::Completion);
    auto picture = font->GlyphPicture(u'H');
    ASSERT_NE(picture, nullptr);
    // Row 1 is the first row of the bitmap, below the empty border row.
    const std::uint8_t* p = pixel(*picture, 0, 1);
    // Given (10, 20, 30), the bytes come out as 30, 20, 10: blue first.
    EXPECT_EQ(p[0], 30);
    EXPECT_EQ(p[1], 20);
    EXPECT_EQ(p[2], 10);
    EXPECT_GT(p[3], 0);  // the left stem of H
}

TEST(RealtimeFont, TheSpaceIsTransparentAtTheAverageSizeOfTheGlyphsBeforeIt) {
    auto font = builtin_font();
    auto space = font->GlyphPicture(u' ');
    ASSERT_NE(space, nullptr);
    std::uint64_t widths = 0, heights = 0, count = 0;
    // Codes below the space that have no picture are skipped, and the space uses integer averages
    // (for example widths of 50 over 3 glyphs give 16).
    for (char16_t code = 0; code < u' '; ++code) {
        if (auto picture = font->GlyphPicture(code)) {
            widths += picture->GetWidth();
            heights += picture->GetHeight();
            ++count;
        }
    }
    ASSERT_GT(count, 0u);
    EXPECT_EQ(space->GetWidth(), widths / count);
    EXPECT_EQ(space->GetHeight(), heights / count);
    EXPECT_FALSE(has_ink(*space, 0, 0, space->GetWidth(), space->GetHeight()));
}

TEST(RealtimeFont, AnEmptyTextMeasuresAndRendersNothing) {
    auto font = builtin_font();
    int width = -1;
    unsigned height = 7;
    // Both outputs are overwritten with zero, not left at their starting values of -1 and 7.
    font->MeasureText(L"", width, height);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0u);
    auto picture = font->RenderText(L"");
    // An empty text still yields an image, just a 0×0 one.
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->GetWidth(), 0u);
    EXPECT_EQ(picture->GetHeight(), 0u);
}

// The known string: "1" and "g" side by side, the shorter bottom-aligned,
// each glyph's ink inside its own box and nothing elsewhere.
TEST(RealtimeFont, TextPutsGlyphsSideBySideOnTheBottomEdge) {
    auto font = builtin_font();
    auto one = font->GlyphPicture(u'1'), g = font->GlyphPicture(u'g');
    ASSERT_TRUE(one && g);
    // The two heights must differ, or the bottom alignment would not be tested.
    ASSERT_NE(one->GetHeight(), g->GetHeight());

    int width = 0;
    unsigned height = 0;
    font->MeasureText(L"1g", width, height);
    EXPECT_EQ(width, static_cast<int>(one->GetWidth() + g->GetWidth()));
    EXPECT_EQ(height, std::max(one->GetHeight(), g->GetHeight()));

    auto text = font->RenderText(L"1g");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->GetFormat(), kGlRgba);
    ASSERT_EQ(text->GetWidth(), static_cast<std::uint32_t>(width));
    ASSERT_EQ(text->GetHeight(), height);

    struct Box {
        std::shared_ptr<Image> glyph;
        std::uint32_t left;
    };
    for (const Box& box : {Box{one, 0}, Box{g, one->GetWidth()}}) {
        // The top is the text height minus the glyph height; with heights 80 and 100, the shorter
        // glyph starts at row 20.
        const std::uint32_t w = box.glyph->GetWidth(), h = box.glyph->GetHeight(), top = height - h;
        EXPECT_FALSE(has_ink(*text, box.left, 0, box.left + w, top)) << "ink above a glyph";
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x)
                ASSERT_EQ(std::memcmp(pixel(*text, box.left + x, top + y), pixel(*box.glyph, x, y), 4), 0)
                    << "glyph pixel " << x << "," << y << " at column " << box.left;
    }
    // The taller glyph starts right under the top row.
    EXPECT_TRUE(has_ink(*text, 0, 1, text->GetWidth(), 2));
}

TEST(RealtimeFont, CodePointsAboveThePlaneAreTwoCodeUnits) {
    // Code points above 0xFFFF become a surrogate pair, and a value past 0x10FFFF becomes U+FFFD.
    EXPECT_EQ(utf16_code_units(L"a\U0001F600"), std::u16string(u"a\xD83D\xDE00"));
    EXPECT_EQ(utf16_code_units(std::wstring(1, static_cast<wchar_t>(0x110000))), std::u16string(u"\uFFFD"));

    auto font = builtin_font(20);
    int width = 0;
    unsigned height = 0;
    font->MeasureText(L"\U0001F600", width, height);
    auto high = font->GlyphPicture(0xD83D), low = font->GlyphPicture(0xDE00);
    ASSERT_TRUE(high && low);
    // An emoji measures as the two surrogate glyph pictures laid side by side.
    EXPECT_EQ(width, static_cast<int>(high->GetWidth() + low->GetWidth()));
    EXPECT_EQ(font->RenderText(L"\U0001F600")->GetWidth(), static_cast<std::uint32_t>(width));
}

// Without a face nothing is read through it and texts come out empty.
TEST(RealtimeFont, AFontThatDidNotLoadHasNoGlyphs) {
    TempFolder folder;
    const auto corrupt = folder.write("corrupt.ttf", std::string(4096, '\x5a'));
    const std::string garbage(1000, '\x01');
    std::vector<std::pair<const char*, std::shared_ptr<RealtimeFont>>> fonts = {
        {"missing file", std::make_shared<RealtimeFont>((folder.path() / "none.ttf").wstring(), 100)},
        {"corrupt file", std::make_shared<RealtimeFont>(corrupt.wstring(), 100)},
        {"corrupt bytes",
         std::make_shared<RealtimeFont>(reinterpret_cast<const std::uint8_t*>(garbage.data()), garbage.size(), 100)},
        {"no bytes", std::make_shared<RealtimeFont>(nullptr, 0, 100)},
    };
    // Each font that failed to load behaves alike: no face, an empty cache, a failed RenderGlyph,
    // zero measurements, and a non-null text image of zero area.
    for (auto& [name, font] : fonts) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(font->HasFace());
        EXPECT_EQ(font->CachedGlyphCount(), 0u);
        EXPECT_EQ(font->RenderGlyph(255, 255, 255, u'A'), Results::Failure);
        int width = -1;
        unsigned height = 9;
        font->MeasureText(L"60 FPS", width, height);
        EXPECT_EQ(width, 0);
        EXPECT_EQ(height, 0u);
        auto text = font->RenderText(L"60 FPS");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->GetWidth() * text->GetHeight(), 0u);
    }
}

TEST(RealtimeFont, AFontFileThatCannotBeUsedFallsBackToTheBuiltInFont) {
    TempFolder folder;
    const auto corrupt = folder.write("SecularOne-Regular.ttf", "not a font");
    const auto missing = folder.path() / "assets" / "SecularOne-Regular.ttf";
    const auto reference = builtin_font()->GlyphPicture(u'W');
    ASSERT_NE(reference, nullptr);

    // A missing file and an unreadable file both fall back to the built-in font, with
    // pixel-identical glyphs and a log line naming the path.
    for (const auto& path : {missing, corrupt}) {
        SCOPED_TRACE(path.string());
        auto font = make_realtime_font(path.wstring(), 100);
        ASSERT_NE(font, nullptr);
        ASSERT_TRUE(font->HasFace());
        EXPECT_EQ(image_difference(font->GlyphPicture(u'W'), reference), 0.0f);
        EXPECT_NE(test::written_log().find("Could not load the font \"" + path.string() + "\"; using the built-in font"),
                  std::string::npos);
    }
    // No file named: the built-in font, nothing logged.
    EXPECT_EQ(image_difference(make_realtime_font(L"", 100)->GlyphPicture(u'W'), reference), 0.0f);
}

TEST(RealtimeFont, AFontFileThatLoadsTakesPrecedence) {
    auto font = make_realtime_font(kRegularFont, 100);
    auto regular = font->GlyphPicture(u'W'), bold = builtin_font()->GlyphPicture(u'W');
    ASSERT_TRUE(regular && bold);
    // The regular W is narrower than the built-in font's, which shows the loaded file is the one
    // in use.
    EXPECT_LT(regular->GetWidth(), bold->GetWidth());
    EXPECT_EQ(bundled_font_path().filename(), "SecularOne-Regular.ttf");
    // The bundled font is looked up in an assets folder beside the executable, found through
    // /proc/self/exe.
    EXPECT_EQ(bundled_font_path().parent_path(), std::filesystem::canonical("/proc/self/exe").parent_path() / "assets");
}
