#pragma once
// The statistics line drawn over a renderer's output: its text and where it
// goes. The text picture comes from a RealtimeFont; the quad is drawn with
// the matrices below at one texel per window pixel.
#include <array>
#include <cstdint>
#include <string>

#include "service_engine/snorvel/Matrix4.h"
#include "service_engine/snorvel/Vertex.h"

namespace vantle {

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

}  // namespace vantle
