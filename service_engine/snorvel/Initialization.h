#pragma once
// The start record a window hands its renderer. Handles are the platform
// layer's opaque pointers.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "service_engine/displays/Calibration.h"
#include "service_engine/pictures/Clock.h"

namespace vantle {

struct Initialization {
    bool background_render_thread = true;  // false: a host draws through the in-process calls
    void* hdc = nullptr;                   // the window's drawable
    void* hwnd = nullptr;
    void* share_hdc = nullptr;             // host's drawable and context, null when none is shared
    void* share_hglrc = nullptr;
    void* share_d3d_device = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::shared_ptr<Clock> clock;
    std::int32_t head_index = 0;
    std::wstring font_path;                // empty: the embedded font
    bool on_screen_display = false;
    float shader_pitch = 10.0f;
    float shader_slope = 0.5f;
    float center = 0;
    std::int32_t screen_w = 0;
    std::int32_t screen_h = 0;
    float pitch = 0;
    float dpi = 0;
    float flip_image_x = 0;
    float slope = 0;
    std::vector<SubpixelOffsets> subpixel_cells;
    std::int32_t cell_pattern_mode = 0;
    std::wstring serial;
    bool calibration_valid = false;
};

}  // namespace vantle
