#pragma once
// The statistics line drawn over a renderer's output: its text and where it
// goes. The text picture comes from a RealtimeFont; the quad is drawn with
// the matrices below at one texel per window pixel.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "service_engine/snorvel/Matrix4.h"
#include "service_engine/snorvel/Vertex.h"

namespace vantle {

class Program;
class RealtimeFont;
class Renderer;

inline constexpr unsigned kOnScreenDisplayPixelHeight = 100;
// Window pixels from the top-left corner to the text's top-left corner.
inline constexpr int kOnScreenDisplayOffset = 100;

// "60 FPS", or "60 FPS  3 DROPPED FRAMES" when frames were dropped; the rate
// is rounded to a whole number.
std::wstring on_screen_display_text(float frames_per_second, unsigned dropped_frames);

struct OnScreenDisplayLayout {
    Matrix4 world{};
    Matrix4 view{};
    Matrix4 projection{};
    // A GL_TRIANGLE_STRIP of four vertices; texture row 0 is the top.
    std::array<Vertex, 4> quad{};
    // Window pixels covered, from the top-left corner; right and bottom exclusive.
    int left = 0, top = 0, right = 0, bottom = 0;
};

// The text picture of text_width × text_height over a window of
// window_width × window_height.
OnScreenDisplayLayout on_screen_display_layout(int window_width, int window_height, std::uint32_t text_width,
                                               std::uint32_t text_height);

// Draws the statistics line onto the window its renderer has bound, with the
// renderer's own program, texture and draw operations. The renderer owns the
// display, so the display only watches it.
class OnScreenDisplay {
public:
    // The bytes must outlive the display.
    OnScreenDisplay(std::weak_ptr<Renderer> renderer, const std::uint8_t* font_bytes, std::size_t font_size,
                    unsigned pixel_height);
    // A font file that cannot be loaded gives the built-in font.
    OnScreenDisplay(std::weak_ptr<Renderer> renderer, const std::wstring& font_path, unsigned pixel_height);
    OnScreenDisplay(const OnScreenDisplay&) = delete;
    OnScreenDisplay& operator=(const OnScreenDisplay&) = delete;
    virtual ~OnScreenDisplay();

    // Leaves the renderer's world, view and projection matrices, program and
    // ambient material as set, and its diffuse texture empty. Always 0.
    int Draw(float frames_per_second, unsigned dropped_frames);

    const std::shared_ptr<RealtimeFont>& Font() const { return font_; }

private:
    OnScreenDisplay(std::weak_ptr<Renderer> renderer, std::shared_ptr<RealtimeFont> font);

    std::weak_ptr<Renderer> renderer_;
    std::shared_ptr<Program> program_;
    std::shared_ptr<RealtimeFont> font_;
};

// The display a renderer makes on its render thread: from the font file when
// one is named, else from the built-in font, at the display's pixel height.
std::shared_ptr<OnScreenDisplay> make_on_screen_display(std::weak_ptr<Renderer> renderer,
                                                        const std::wstring& font_path);

}  // namespace vantle
