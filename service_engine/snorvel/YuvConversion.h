#pragma once
// YUV to RGB conversion as the video passes apply it, for the CPU side and
// for generating the shaders' constants from the same numbers.
#include <array>
#include <cstdint>

namespace vantle {

// R = s(Y - y0) + rv V'; G = s(Y - y0) - gv V' - gu U'; B = s(Y - y0) + bu U',
// with U' = U - 0.5 and V' = V - 0.5; all channels normalised to 0..1.
struct YuvMatrix {
    float luma_offset = 0.0f;
    float luma_scale = 1.0f;
    float chroma_offset = 0.5f;
    float r_from_v = 0.0f;
    float g_from_v = 0.0f;
    float g_from_u = 0.0f;
    float b_from_u = 0.0f;
};

// The conversion used for limited-range video: BT.601 chroma, the 16/256
// luma offset removed, luma not stretched (white 235 gives about 0.86).
YuvMatrix limited_range_yuv_matrix();
// Full-range (JPEG-style) BT.601: no luma offset, chroma 1.402 / 0.714136 /
// 0.344136 / 1.772, so white and black land on 1 and 0.
YuvMatrix full_range_yuv_matrix();

// Unclamped, as the shaders write it before the target clamps.
std::array<float, 3> yuv_to_rgb(const YuvMatrix& m, float y, float u, float v);

// The (U, V) a packed 4:2:2 shader uses for an odd pixel: c0, c1, c2 are the
// (U, V) of the texels to the left, at and to the right of it.
std::array<float, 2> uyvy_odd_chroma(const std::array<float, 2>& c0, const std::array<float, 2>& c1,
                                     const std::array<float, 2>& c2);

// What an 8-bit normalised target stores for a channel value.
std::uint8_t unorm8(float value);

}  // namespace vantle
