#pragma once
// GLSL of the video conversion passes, for the built-in shader table:
// fragment "YUVPlanar" (after vertex "Default_No_GS"), its full-range twin,
// and fragment "UYUV" (after vertex and geometry "Default").
#include <string>

#include "service_engine/snorvel/YuvConversion.h"

namespace vantle {

inline constexpr const char* kYuvPlanarShaderName = "YUVPlanar";
// Full-range planar frames need their own matrix; same interface as "YUVPlanar".
inline constexpr const char* kYuvPlanarFullRangeShaderName = "YUVPlanarFullRange";
inline constexpr const char* kUyvyShaderName = "UYUV";

// Three single-channel planes sampled at the same coordinate, so smaller
// chroma planes are upsampled by the textures' linear filtering.
std::string yuv_planar_fragment(const YuvMatrix& matrix = limited_range_yuv_matrix());

// Packed 4:2:2: each texel of UYVYTexture holds U, Y0, V, Y1 of two pixels.
std::string uyvy_fragment(const YuvMatrix& matrix = limited_range_yuv_matrix());

}  // namespace vantle
