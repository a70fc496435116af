/*
 * Builds the two BT.601 matrices and applies them per pixel, along with the packed 4:2:2 odd-pixel
 * chroma filter and 8-bit quantisation.
 */
#include "service_engine/snorvel/YuvConversion.h"

#include <algorithm>
#include <cmath>

namespace vantle {

YuvMatrix limited_range_yuv_matrix() {
    YuvMatrix m;
    m.luma_offset = 0.0625f;
    m.luma_scale = 1.0f;
    m.r_from_v = 1.596f;
    m.g_from_v = 0.813f;
    m.g_from_u = 0.391f;
    m.b_from_u = 2.018f;
    return m;
}

YuvMatrix full_range_yuv_matrix() {
    YuvMatrix m;
    m.luma_offset = 0.0f;
    m.luma_scale = 1.0f;
    m.r_from_v = 1.402f;
    m.g_from_v = 0.714136f;
    m.g_from_u = 0.344136f;
    m.b_from_u = 1.772f;
    return m;
}

std::array<float, 3> yuv_to_rgb(const YuvMatrix& m, float y, float u, float v) {
    // Limited range: Y = 235/255 ≈ 0.922 with U = V = 0.5 gives l ≈ 0.859 and a grey of 0.859 in
    // all three channels; full range with Y = 1 gives white.
    const float l = (y - m.luma_offset) * m.luma_scale;
    const float cu = u - m.chroma_offset;
    const float cv = v - m.chroma_offset;
    return {l + m.r_from_v * cv, l - m.g_from_v * cv - m.g_from_u * cu, l + m.b_from_u * cu};
}

std::array<float, 2> uyvy_odd_chroma(const std::array<float, 2>& c0, const std::array<float, 2>& c1,
                                     const std::array<float, 2>& c2) {
    std::array<float, 2> out{};
    for (int k = 0; k < 2; ++k)
        out[k] = std::clamp((9.0f * (c0[k] + c1[k]) - (c0[k] + c2[k]) + 8.0f / 255.0f) / 16.0f, 0.0f, 1.0f);
    return out;
}

std::uint8_t unorm8(float value) {
    if (!(value > 0.0f)) return 0;  // NaN too
    if (value >= 1.0f) return 255;
    // 0.5 becomes lround(127.5) = 128, since halves round away from zero.
    return static_cast<std::uint8_t>(std::lround(value * 255.0f));
}

}  // namespace vantle
