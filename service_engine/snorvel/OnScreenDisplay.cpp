#include "service_engine/snorvel/OnScreenDisplay.h"

#include <sstream>

namespace vantle {

std::wstring on_screen_display_text(float frames_per_second, unsigned dropped_frames) {
    std::wostringstream text;
    text.setf(std::ios::fixed, std::ios::floatfield);
    text.precision(0);
    text << frames_per_second << L" FPS";
    if (dropped_frames != 0) text << L"  " << dropped_frames << L" DROPPED FRAMES";
    return text.str();
}

OnScreenDisplayLayout on_screen_display_layout(int window_width, int window_height, std::uint32_t text_width,
                                               std::uint32_t text_height) {
    const float W = static_cast<float>(window_width), H = static_cast<float>(window_height);
    const float w = static_cast<float>(text_width), h = static_cast<float>(text_height);
    const float offset = static_cast<float>(kOnScreenDisplayOffset);

    OnScreenDisplayLayout layout;
    // The origin (window centre) moves to the text's top-left corner.
    layout.world = mat4_translation(offset - W * 0.5f, H * 0.5f - offset, 0.0f);
    layout.view = mat4_look_at({0.0f, 0.0f, -1.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
    layout.projection = mat4_orthographic(W, H, 0.00001f, 10000.0f);

    const float corners[4][4] = {{0, -h, 0, 1}, {0, 0, 0, 0}, {w, -h, 1, 1}, {w, 0, 1, 0}};
    for (int i = 0; i < 4; ++i) {
        Vertex& v = layout.quad[i];
        v.position[0] = corners[i][0];
        v.position[1] = corners[i][1];
        v.position[2] = 0.0f;
        v.position[3] = 0.0f;
        v.normal[0] = v.normal[1] = v.normal[2] = 0.0f;
        v.normal[3] = -1.0f;
        v.texcoord[0] = corners[i][2];
        v.texcoord[1] = corners[i][3];
    }
    layout.left = kOnScreenDisplayOffset;
    layout.top = kOnScreenDisplayOffset;
    layout.right = kOnScreenDisplayOffset + static_cast<int>(text_width);
    layout.bottom = kOnScreenDisplayOffset + static_cast<int>(text_height);
    return layout;
}

}  // namespace vantle
