#pragma once
// Read-only tables of the known device types, all indexed by the same type
// number (0 to device_type_count() - 1). Callers check the index first.
#include <cstdint>

namespace vantle {

inline constexpr int kDeviceTypeCount = 18;
// The type of every display that is not one of ours.
inline constexpr int kThirdPartyDeviceType = 7;

int device_type_count();

extern const char* const device_type_id[kDeviceTypeCount];
extern const char* const device_display_name[kDeviceTypeCount];
// JSON: quiltAspect, quiltX, quiltY, tileX, tileY ("{}" for third-party).
extern const char* const device_default_quilt[kDeviceTypeCount];
// Calibration JSON; empty where the type has no template.
extern const char* const device_calibration_template[kDeviceTypeCount];
// Width then height in pixels, one pair per type.
extern const std::int32_t device_native_resolution[2 * kDeviceTypeCount];

}  // namespace vantle
