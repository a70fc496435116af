#pragma once
// GLSL of the video conversion passes, for the built-in shader table:
// fragment "YUVPlanar" (after vertex "Default_No_GS"), its full-range twin,
// and fragment "UYUV" (after vertex and geometry "Default").
#include <string>

#include "service_engine/snorvel/ShaderNames.h"
#include "service_engine/snorvel/YuvConversion.h"

namespace vantle {

// GLSL function vec3 yuv_to_rgb(float y, float u, float v) with the matrix's constants.
std::string yuv_conversion_glsl(const YuvMatrix& matrix = limited_range_yuv_matrix());
// GLSL function vec3 uyvy_rgb(vec2 uv) (and yuv_to_rgb) reading the packed
// picture; the caller declares sampler2D UYVYTexture and vec2 texture_dim.
std::string uyvy_sampling_glsl(const YuvMatrix& matrix = limited_range_yuv_matrix());

// Three single-channel planes sampled at the same coordinate, so smaller
// chroma planes are upsampled by the textures' linear filtering.
std::string yuv_planar_fragment(const YuvMatrix& matrix = limited_range_yuv_matrix());

// Packed 4:2:2: each texel of UYVYTexture holds U, Y0, V, Y1 of two pixels.
std::string uyvy_fragment(const YuvMatrix& matrix = limited_range_yuv_matrix());

}  // namespace vantle
