/*
 * Draws short texts into RGBA pictures with FreeType. A font starts FreeType, loads a face from
 * memory or from a file, and Start sets the pixel height and pre-renders codes 0 to 256 in white
 * into a map of pictures keyed by UTF-16 code unit. RenderText first measures the text, which
 * renders any code unit not yet cached, then copies the cached pictures left to right into one
 * picture, bottom-aligned. Helper functions convert wide strings to UTF-16 code units, locate the
 * bundled font, and build a font from a file with the built-in font data as the fallback.
 */
#include "service_engine/snorvel/RealtimeFont.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdlib>
#include <cstring>

#include "platform/os/Os.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/snorvel/BuiltinFont.h"

namespace vantle {

namespace {

// The bound is inclusive, so the pre-render loop covers 257 codes.
constexpr char16_t kLastPrerenderedCode = 256;

// Coverage of bitmap pixel (x, y), y counted from the top row, for the pixel
// modes FreeType's renderer produces; the row stride is the bitmap's pitch.
std::uint8_t coverage_at(const FT_Bitmap& bitmap, unsigned x, unsigned y) {
    const int pitch = bitmap.pitch;
    const unsigned stride = static_cast<unsigned>(std::abs(pitch));
    // A negative pitch stores the bottom row first.
    const unsigned stored_row = pitch >= 0 ? y : bitmap.rows - 1 - y;
    const unsigned char* row = bitmap.buffer + std::size_t{stored_row} * stride;
    // Mono packs eight pixels per byte with the leftmost in the top bit: x = 10 reads byte 1, bit
    // 5, and a set bit becomes full coverage 255.
    if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) return (row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
    return row[x];
}

bool has_ink(const FT_Bitmap& bitmap) {
    // Only gray or mono bitmaps that have a size and a buffer count as ink; any other result gets
    // the blank picture.
    return bitmap.width != 0 && bitmap.rows != 0 && bitmap.buffer != nullptr &&
           (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY || bitmap.pixel_mode == FT_PIXEL_MODE_MONO);
}

}  // namespace

RealtimeFont::RealtimeFont(const std::uint8_t* bytes, std::size_t size, unsigned pixel_height) {
    if (FT_Init_FreeType(&library_) != 0) {
        // Left null so that the destructor skips FT_Done_FreeType; face_ also stays null, so every
        // RenderGlyph call fails.
        library_ = nullptr;
        return;
    }
    bool loaded = bytes != nullptr && size != 0 &&
                  FT_New_Memory_Face(library_, bytes, static_cast<FT_Long>(size), 0, &face_) == 0;
    Start(pixel_height, loaded);
}

RealtimeFont::RealtimeFont(const std::wstring& path, unsigned pixel_height) {
    if (FT_Init_FreeType(&library_) != 0) {
        library_ = nullptr;
        return;
    }
    bool loaded = FT_New_Face(library_, wide_to_utf8(path).c_str(), 0, &face_) == 0;
    Start(pixel_height, loaded);
}

void RealtimeFont::Start(unsigned pixel_height, bool face_loaded) {
    if (!face_loaded) {
        // Cleared so that HasFace reports false and the destructor does not release a face that
        // never loaded.
        face_ = nullptr;
        return;
    }
    // A rejected size leaves the cache empty, which make_realtime_font treats as unusable. In the
    // pre-render below, blank codes met while the cache is still empty store nothing, because
    // their size is an average of cached pictures; MeasureText tries them again on first use.
    if (FT_Set_Pixel_Sizes(face_, 0, pixel_height) != 0) return;
    // The common codes up front, so the first frames do not pay for them.
    for (char16_t code = 0; code <= kLastPrerenderedCode; ++code) RenderGlyph(255, 255, 255, code);
}

RealtimeFont::~RealtimeFont() {
    if (face_) FT_Done_Face(face_);
    if (library_) FT_Done_FreeType(library_);
}

Results RealtimeFont::RenderGlyph(std::uint8_t c1, std::uint8_t c2, std::uint8_t c3, char16_t code) {
    if (!face_) return Results::Failure;
    // FT_LOAD_RENDER loads and rasterises at the size set in Start, leaving the bitmap in the
    // face's glyph slot.
    const bool failed = FT_Load_Char(face_, code, FT_LOAD_RENDER) != 0;
    // After a failed load the slot may still hold the previous glyph's
    // bitmap, which must not be stored under this code.
    const FT_Bitmap* bitmap = failed ? nullptr : &face_->glyph->bitmap;
    const bool inked = bitmap && has_ink(*bitmap);

    std::uint32_t width = 0, height = 0;
    if (inked) {
        width = bitmap->width;
        // The picture is two rows taller than the bitmap because the copy below writes rows 1 to
        // rows; a 12-row bitmap gives a 14-row picture whose first and last rows are never
        // written.
        height = bitmap->rows + 2;
    } else {
        // No ink (the space, control codes): a transparent picture of the
        // average cached size.
        if (cache_.empty()) return Results::Failure;
        std::uint64_t widths = 0, heights = 0;
        for (const auto& [cached_code, picture] : cache_) {
            widths += picture->GetWidth();
            heights += picture->GetHeight();
        }
        width = static_cast<std::uint32_t>(widths / cache_.size());
        // These are integer averages over all cached pictures: pictures of 10 by 14 and 9 by 13
        // give 9 by 13.
        height = static_cast<std::uint32_t>(heights / cache_.size());
    }

    auto picture = std::make_shared<Image>(width, height, kGlRgba);
    if (inked) {
        std::uint8_t* pixels = picture->GetPixels();
        for (unsigned y = 0; y < bitmap->rows; ++y) {
            // The + 1 skips the top padding row, and each pixel takes 4 bytes.
            std::uint8_t* out = pixels + std::size_t{width} * 4 * (y + 1);
            for (unsigned x = 0; x < width; ++x, out += 4) {
                out[0] = c3;
                out[1] = c2;
                out[2] = c1;
                out[3] = coverage_at(*bitmap, x, y);
            }
        }
    }
    cache_[code] = std::move(picture);
    // A failed load still caches a blank picture when the cache is not empty, yet the call reports
    // Failure.
    return failed ? Results::Failure : Results::Completion;
}

std::shared_ptr<Image> RealtimeFont::GlyphPicture(char16_t code) const {
    auto it = cache_.find(code);
    return it == cache_.end() ? nullptr : it->second;
}

void RealtimeFont::MeasureText(const std::wstring& text, int& width, unsigned& height) {
    width = 0;
    height = 0;
    for (char16_t unit : utf16_code_units(text)) {
        // A code whose rendering stores nothing is tried again on every call.
        if (!cache_.count(unit)) RenderGlyph(255, 255, 255, unit);
        auto picture = GlyphPicture(unit);
        if (!picture) continue;
        width += static_cast<int>(picture->GetWidth());
        if (picture->GetHeight() >= height) height = picture->GetHeight();
    }
}

std::shared_ptr<Image> RealtimeFont::RenderText(const std::wstring& text) {
    int text_width = 0;
    unsigned text_height = 0;
    MeasureText(text, text_width, text_height);
    auto out = std::make_shared<Image>(static_cast<std::uint32_t>(text_width), text_height, kGlRgba);
    std::uint8_t* dst = out->GetPixels();
    const std::size_t dst_stride = std::size_t{out->GetWidth()} * 4;
    std::size_t pen = 0;
    for (char16_t unit : utf16_code_units(text)) {
        auto glyph = GlyphPicture(unit);
        if (!glyph) continue;
        // text_height is the tallest picture, so text_height - h below is never negative: with a
        // text height of 14 and a glyph of 12, rows 2 to 13 are written.
        const std::uint32_t w = glyph->GetWidth(), h = glyph->GetHeight();
        const std::uint8_t* src = glyph->GetPixels();
        // Bottom-aligned: the glyph's last row lands on the text's last row.
        for (std::uint32_t i = 0; i < h && src; ++i)
            std::memcpy(dst + dst_stride * (text_height - h + i) + pen * 4, src + std::size_t{w} * 4 * i,
                        std::size_t{w} * 4);
        pen += w;
    }
    return out;
}

std::u16string utf16_code_units(const std::wstring& text) {
    std::u16string units;
    units.reserve(text.size());
    for (wchar_t ch : text) {
        auto cp = static_cast<std::uint32_t>(ch);
        if (cp <= 0xFFFF) {
            units.push_back(static_cast<char16_t>(cp));
        } else if (cp <= 0x10FFFF) {
            // For U+1F600, 0xF600 remains after the subtraction, which gives 0xD83D and 0xDE00.
            cp -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            units.push_back(u'\uFFFD');
        }
    }
    return units;
}

std::filesystem::path bundled_font_path() {
    return os::executable_path().parent_path() / "assets" / "SecularOne-Regular.ttf";
}

std::shared_ptr<RealtimeFont> make_realtime_font(const std::wstring& path, unsigned pixel_height) {
    if (!path.empty()) {
        auto font = std::make_shared<RealtimeFont>(path, pixel_height);
        // A face without glyphs (no usable size) is as good as none.
        if (font->HasFace() && font->CachedGlyphCount() != 0) return font;
        log_wide(Warning, L"Could not load the font \"" + path + L"\"; using the built-in font");
    }
    auto data = builtin_font_data();
    return std::make_shared<RealtimeFont>(data.data(), data.size(), pixel_height);
}

}  // namespace vantle
