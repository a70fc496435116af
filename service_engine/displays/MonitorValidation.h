#pragma once
// A display's desktop mode next to what its calibration expects.
#include <cstdint>

namespace vantle {

struct MonitorValidation {
    std::int32_t observed_width = 0;
    std::int32_t observed_height = 0;
    std::int32_t expected_width = 0;
    std::int32_t expected_height = 0;
    float observed_scale_x = 0;
    float observed_scale_y = 0;
    float expected_scale_x = 1;
    float expected_scale_y = 1;
    std::int32_t observed_orientation = 0;
    std::int32_t expected_orientation = 1;
    std::int32_t observed_bit_depth = 0;
    std::int32_t expected_bit_depth = 32;

    bool IsResolutionValid() const;
    bool IsScaleValid() const;
    // Resolution and scale as above, the same orientation, and at least the
    // expected bits per pixel.
    bool IsValid() const;

    // Field by field; floats compare exactly.
    bool operator==(const MonitorValidation&) const = default;
};

}  // namespace vantle
