/*
 * Compares a display's observed desktop mode with the one its calibration expects; IsValid
 * combines the resolution and scale checks with orientation and bit depth.
 */
#include "service_engine/displays/MonitorValidation.h"

#include <cmath>

namespace vantle {

namespace {
// Compared after widening to double with a 1e-9 tolerance, so floats pass only when practically
// equal.
bool close(float a, float b) { return std::fabs(static_cast<double>(a) - static_cast<double>(b)) < 1e-9; }
}  // namespace

bool MonitorValidation::IsResolutionValid() const {
    return observed_width == expected_width && observed_height == expected_height;
}

bool MonitorValidation::IsScaleValid() const {
    return close(observed_scale_x, expected_scale_x) && close(observed_scale_y, expected_scale_y);
}

bool MonitorValidation::IsValid() const {
    return IsResolutionValid() && IsScaleValid() && observed_orientation == expected_orientation &&
           observed_bit_depth >= expected_bit_depth;
}

}  // namespace vantle
