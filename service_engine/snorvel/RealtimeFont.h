#pragma once
// Short texts as RGBA pictures for the on-screen display: one TrueType face
// at a fixed pixel height, glyph pictures cached by UTF-16 code unit, and a
// layout that puts the pictures side by side, bottom-aligned (no kerning,
// no baseline).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "service_engine/core/Results.h"
#include "service_engine/pictures/Image.h"

struct FT_LibraryRec_;
struct FT_FaceRec_;

namespace vantle {

class RealtimeFont {
public:
    // The bytes must outlive the font. A failed step (FreeType, the face,
    // the size) leaves a usable font without glyphs; nothing is reported.
    RealtimeFont(const std::uint8_t* bytes, std::size_t size, unsigned pixel_height);
    RealtimeFont(const std::wstring& path, unsigned pixel_height);
    RealtimeFont(const RealtimeFont&) = delete;
    RealtimeFont& operator=(const RealtimeFont&) = delete;
    virtual ~RealtimeFont();

    // Rasterises code into the cache in the colour (red c3, green c2, blue
    // c1), replacing an earlier picture. Failure when the glyph did not load
    // or nothing was stored.
    Results RenderGlyph(std::uint8_t c1, std::uint8_t c2, std::uint8_t c3, char16_t code);
    // Sum of the glyph picture widths, maximum of their heights; code units
    // not yet cached are rendered in white first.
    void MeasureText(const std::wstring& text, int& width, unsigned& height);
    // GL_RGBA picture of the text; code units without a picture are left out.
    std::shared_ptr<Image> RenderText(const std::wstring& text);

    bool HasFace() const { return face_ != nullptr; }
    // Empty when the code has no picture.
    std::shared_ptr<Image> GlyphPicture(char16_t code) const;
    std::size_t CachedGlyphCount() const { return cache_.size(); }

private:
    void Start(unsigned pixel_height, bool face_loaded);

    FT_LibraryRec_* library_ = nullptr;
    FT_FaceRec_* face_ = nullptr;
    std::map<char16_t, std::shared_ptr<Image>> cache_;
};

// The text's UTF-16 code units: code points above the Basic Multilingual
// Plane become surrogate pairs, values that are no code point U+FFFD.
std::u16string utf16_code_units(const std::wstring& text);

// "SecularOne-Regular.ttf" in the assets folder beside the executable,
// whether or not it exists.
std::filesystem::path bundled_font_path();

// The font from the file when one is named and FreeType loads it, else the
// built-in font; a named file that could not be used is logged.
std::shared_ptr<RealtimeFont> make_realtime_font(const std::wstring& path, unsigned pixel_height);

}  // namespace vantle
