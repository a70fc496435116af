#pragma once
// YUV to packed or planar colour and back, pixel by pixel. The GPU kernels
// (ColorSpace.cu) and their CPU twin (the stand-in driver's) both run the
// functions below, so the two never drift apart. Everything here compiles
// under g++ and nvcc alike.
#include <cstdint>
#include <cstring>

#ifdef __CUDACC__
#define VANTLE_HOST_DEVICE __host__ __device__ __forceinline__
#else
#define VANTLE_HOST_DEVICE inline
// The GPU's vector types, for the CPU build; the kernel names are mangled
// from these names.
struct alignas(2) uchar2 {
    unsigned char x, y;
};
struct alignas(4) ushort2 {
    unsigned short x, y;
};
struct alignas(8) uint2 {
    unsigned int x, y;
};
struct alignas(16) ulonglong2 {
    unsigned long long x, y;
};
#endif

// Colour types, each channel in memory order. The 16-bit ones span 0..65535.
struct RGBA32 {
    std::uint8_t r, g, b, a;
};
struct BGRA32 {
    std::uint8_t b, g, r, a;
};
struct RGBA64 {
    std::uint16_t r, g, b, a;
};
struct BGRA64 {
    std::uint16_t b, g, r, a;
};

namespace vantle::color {

// A 3 × 3 matrix, row-major: 36 bytes, as the kernels' constants hold it.
struct Matrix3 {
    float m[3][3];
};

enum class KernelFamily { YuvToRgb, Yuv444ToRgb, YuvToRgbPlanar, Yuv444ToRgbPlanar, RgbToYuv };
enum class ColorType { RGBA32, BGRA32, RGBA64, BGRA64 };

template <class Rgb>
constexpr ColorType color_type_of();
template <>
constexpr ColorType color_type_of<RGBA32>() { return ColorType::RGBA32; }
template <>
constexpr ColorType color_type_of<BGRA32>() { return ColorType::BGRA32; }
template <>
constexpr ColorType color_type_of<RGBA64>() { return ColorType::RGBA64; }
template <>
constexpr ColorType color_type_of<BGRA64>() { return ColorType::BGRA64; }

// The 25 kernel instances and their names in the image; launchers and the
// stand-in find each other by these.
struct KernelInstance {
    KernelFamily family;
    int sample_bits;  // 8: uchar2 samples, 16: ushort2
    ColorType color;
    const char* name;
};

inline constexpr KernelInstance kKernels[] = {
    {KernelFamily::YuvToRgb, 8, ColorType::RGBA32, "_Z14YuvToRgbKernelI6uchar26RGBA325uint2EvPhiS3_iii"},
    {KernelFamily::YuvToRgb, 8, ColorType::BGRA32, "_Z14YuvToRgbKernelI6uchar26BGRA325uint2EvPhiS3_iii"},
    {KernelFamily::YuvToRgb, 8, ColorType::RGBA64, "_Z14YuvToRgbKernelI6uchar26RGBA6410ulonglong2EvPhiS3_iii"},
    {KernelFamily::YuvToRgb, 8, ColorType::BGRA64, "_Z14YuvToRgbKernelI6uchar26BGRA6410ulonglong2EvPhiS3_iii"},
    {KernelFamily::YuvToRgb, 16, ColorType::RGBA32, "_Z14YuvToRgbKernelI7ushort26RGBA325uint2EvPhiS3_iii"},
    {KernelFamily::YuvToRgb, 16, ColorType::BGRA32, "_Z14YuvToRgbKernelI7ushort26BGRA325uint2EvPhiS3_iii"},
    {KernelFamily::YuvToRgb, 16, ColorType::RGBA64, "_Z14YuvToRgbKernelI7ushort26RGBA6410ulonglong2EvPhiS3_iii"},
    {KernelFamily::YuvToRgb, 16, ColorType::BGRA64, "_Z14YuvToRgbKernelI7ushort26BGRA6410ulonglong2EvPhiS3_iii"},
    {KernelFamily::Yuv444ToRgb, 8, ColorType::RGBA32, "_Z17Yuv444ToRgbKernelI6uchar26RGBA325uint2EvPhiS3_iii"},
    {KernelFamily::Yuv444ToRgb, 8, ColorType::BGRA32, "_Z17Yuv444ToRgbKernelI6uchar26BGRA325uint2EvPhiS3_iii"},
    {KernelFamily::Yuv444ToRgb, 8, ColorType::RGBA64, "_Z17Yuv444ToRgbKernelI6uchar26RGBA6410ulonglong2EvPhiS3_iii"},
    {KernelFamily::Yuv444ToRgb, 8, ColorType::BGRA64, "_Z17Yuv444ToRgbKernelI6uchar26BGRA6410ulonglong2EvPhiS3_iii"},
    {KernelFamily::Yuv444ToRgb, 16, ColorType::RGBA32, "_Z17Yuv444ToRgbKernelI7ushort26RGBA325uint2EvPhiS3_iii"},
    {KernelFamily::Yuv444ToRgb, 16, ColorType::BGRA32, "_Z17Yuv444ToRgbKernelI7ushort26BGRA325uint2EvPhiS3_iii"},
    {KernelFamily::Yuv444ToRgb, 16, ColorType::RGBA64, "_Z17Yuv444ToRgbKernelI7ushort26RGBA6410ulonglong2EvPhiS3_iii"},
    {KernelFamily::Yuv444ToRgb, 16, ColorType::BGRA64, "_Z17Yuv444ToRgbKernelI7ushort26BGRA6410ulonglong2EvPhiS3_iii"},
    {KernelFamily::YuvToRgbPlanar, 8, ColorType::RGBA32, "_Z20YuvToRgbPlanarKernelI6uchar26RGBA32S0_EvPhiS2_iii"},
    {KernelFamily::YuvToRgbPlanar, 8, ColorType::BGRA32, "_Z20YuvToRgbPlanarKernelI6uchar26BGRA32S0_EvPhiS2_iii"},
    {KernelFamily::YuvToRgbPlanar, 16, ColorType::RGBA32, "_Z20YuvToRgbPlanarKernelI7ushort26RGBA326uchar2EvPhiS3_iii"},
    {KernelFamily::YuvToRgbPlanar, 16, ColorType::BGRA32, "_Z20YuvToRgbPlanarKernelI7ushort26BGRA326uchar2EvPhiS3_iii"},
    {KernelFamily::Yuv444ToRgbPlanar, 8, ColorType::RGBA32, "_Z23Yuv444ToRgbPlanarKernelI6uchar26RGBA32S0_EvPhiS2_iii"},
    {KernelFamily::Yuv444ToRgbPlanar, 8, ColorType::BGRA32, "_Z23Yuv444ToRgbPlanarKernelI6uchar26BGRA32S0_EvPhiS2_iii"},
    {KernelFamily::Yuv444ToRgbPlanar, 16, ColorType::RGBA32,
     "_Z23Yuv444ToRgbPlanarKernelI7ushort26RGBA326uchar2EvPhiS3_iii"},
    {KernelFamily::Yuv444ToRgbPlanar, 16, ColorType::BGRA32,
     "_Z23Yuv444ToRgbPlanarKernelI7ushort26BGRA326uchar2EvPhiS3_iii"},
    {KernelFamily::RgbToYuv, 16, ColorType::BGRA64, "_Z14RgbToYuvKernelI7ushort26BGRA6410ulonglong2EvPhiS3_iii"},
};
inline constexpr int kKernelCount = sizeof kKernels / sizeof kKernels[0];

// The instance's index in kKernels; -1 (which fails to compile where it is
// used as a constant) when there is none.
constexpr int kernel_index(KernelFamily family, int sample_bits, ColorType color) {
    for (int i = 0; i < kKernelCount; ++i)
        if (kKernels[i].family == family && kKernels[i].sample_bits == sample_bits && kKernels[i].color == color)
            return i;
    return -1;
}

// The device constants' names in the image.
inline constexpr const char* kYuvToRgbMatrixName = "matYuv2Rgb";
inline constexpr const char* kRgbToYuvMatrixName = "matRgb2Yuv";

// ---- Per pixel ---------------------------------------------------------------

template <class T>
VANTLE_HOST_DEVICE T load(const std::uint8_t* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

template <class T>
VANTLE_HOST_DEVICE void store(std::uint8_t* p, const T& value) {
    std::memcpy(p, &value, sizeof value);
}

// Samples on an 8-bit scale (16-bit ones divided by 256), so one offset of
// 16 and one chroma middle of 128 serve both depths.
VANTLE_HOST_DEVICE float sample_scale(unsigned char) { return 1.0f; }
VANTLE_HOST_DEVICE float sample_scale(unsigned short) { return 1.0f / 256.0f; }

template <class Channel>
struct ChannelRange;
template <>
struct ChannelRange<std::uint8_t> {
    static constexpr float kFromEightBit = 1.0f;
    static constexpr float kMax = 255.0f;
};
template <>
struct ChannelRange<std::uint16_t> {
    static constexpr float kFromEightBit = 257.0f;
    static constexpr float kMax = 65535.0f;
};

template <class Channel>
VANTLE_HOST_DEVICE Channel to_channel(float eight_bit) {
    float v = eight_bit * ChannelRange<Channel>::kFromEightBit + 0.5f;
    v = v < 0.0f ? 0.0f : (v > ChannelRange<Channel>::kMax ? ChannelRange<Channel>::kMax : v);
    return static_cast<Channel>(v);
}

// Y, U, V on the 8-bit scale to one pixel, opaque.
template <class Rgb>
VANTLE_HOST_DEVICE Rgb yuv_to_rgb(float y, float u, float v, const float (&m)[3][3]) {
    using Channel = decltype(Rgb{}.r);
    y -= 16.0f;
    u -= 128.0f;
    v -= 128.0f;
    Rgb p{};
    p.r = to_channel<Channel>(m[0][0] * y + m[0][1] * u + m[0][2] * v);
    p.g = to_channel<Channel>(m[1][0] * y + m[1][1] * u + m[1][2] * v);
    p.b = to_channel<Channel>(m[2][0] * y + m[2][1] * u + m[2][2] * v);
    p.a = static_cast<Channel>(ChannelRange<Channel>::kMax);
    return p;
}

// The channels a planar picture keeps, one plane each, in the colour's order.
template <class Rgb>
VANTLE_HOST_DEVICE void planar_channels(const Rgb& p, std::uint8_t (&out)[3]);
template <>
VANTLE_HOST_DEVICE void planar_channels<RGBA32>(const RGBA32& p, std::uint8_t (&out)[3]) {
    out[0] = p.r;
    out[1] = p.g;
    out[2] = p.b;
}
template <>
VANTLE_HOST_DEVICE void planar_channels<BGRA32>(const BGRA32& p, std::uint8_t (&out)[3]) {
    out[0] = p.b;
    out[1] = p.g;
    out[2] = p.r;
}

// One thread's share of a YUV to colour conversion. A thread converts two
// columns of two rows (4:2:0) or of one row (4:4:4), the block's threads
// side by side; columns and rows past the picture are left alone, so odd
// sizes and spare blocks touch nothing outside it. The chroma data follows
// the luma rows: one plane of interleaved U, V for 4:2:0, a U then a V plane
// for 4:4:4, all of the source pitch.
template <class YuvUnit, class Rgb, class RgbUnit, bool k444, bool kPlanar>
VANTLE_HOST_DEVICE void yuv_to_rgb_thread(int block_x, int block_y, int block_w, int block_h, int thread_x,
                                          int thread_y, const std::uint8_t* yuv, int yuv_pitch, std::uint8_t* rgb,
                                          int rgb_pitch, int width, int height, const float (&m)[3][3]) {
    using Sample = decltype(YuvUnit{}.x);
    const int x = (thread_x + block_x * block_w) * 2;
    const int y = (thread_y + block_y * block_h) * (k444 ? 1 : 2);
    if (x >= width || y >= height) return;
    const int columns = x + 1 < width ? 2 : 1;
    const int rows = k444 ? 1 : (y + 1 < height ? 2 : 1);
    const float scale = sample_scale(Sample{});
    const std::size_t plane = static_cast<std::size_t>(yuv_pitch) * static_cast<std::size_t>(height);

    for (int r = 0; r < rows; ++r) {
        const std::uint8_t* luma = yuv + static_cast<std::size_t>(y + r) * yuv_pitch + x * sizeof(Sample);
        Rgb pixel[2];
        for (int c = 0; c < columns; ++c) {
            float u, v;
            if constexpr (k444) {
                const std::uint8_t* at = luma + c * sizeof(Sample);
                u = load<Sample>(at + plane) * scale;
                v = load<Sample>(at + 2 * plane) * scale;
            } else {
                const std::uint8_t* chroma =
                    yuv + plane + static_cast<std::size_t>(y / 2) * yuv_pitch + x * sizeof(Sample);
                u = load<Sample>(chroma) * scale;
                v = load<Sample>(chroma + sizeof(Sample)) * scale;
            }
            pixel[c] = yuv_to_rgb<Rgb>(load<Sample>(luma + c * sizeof(Sample)) * scale, u, v, m);
        }
        const std::size_t row = static_cast<std::size_t>(y + r) * rgb_pitch;
        if constexpr (kPlanar) {
            // Each plane gets the pair as one unit.
            const std::size_t rgb_plane = static_cast<std::size_t>(rgb_pitch) * static_cast<std::size_t>(height);
            std::uint8_t channels[2][3];
            for (int c = 0; c < columns; ++c) planar_channels(pixel[c], channels[c]);
            for (int p = 0; p < 3; ++p) {
                std::uint8_t* out = rgb + p * rgb_plane + row + x;
                if (columns == 2)
                    store(out, RgbUnit{channels[0][p], channels[1][p]});
                else
                    *out = channels[0][p];
            }
        } else {
            static_assert(kPlanar || sizeof(RgbUnit) == 2 * sizeof(Rgb), "a unit holds two pixels");
            std::uint8_t* out = rgb + row + x * sizeof(Rgb);
            if (columns == 2)
                store(out, pixel);
            else
                store(out, pixel[0]);
        }
    }
}

// One thread's share of packed colour to 16-bit 4:2:0 (luma rows, then one
// plane of interleaved U, V): two columns of two rows, chroma from their mean.
template <class YuvUnit, class Rgb, class RgbUnit>
VANTLE_HOST_DEVICE void rgb_to_yuv_thread(int block_x, int block_y, int block_w, int block_h, int thread_x,
                                          int thread_y, const std::uint8_t* rgb, int rgb_pitch, std::uint8_t* yuv,
                                          int yuv_pitch, int width, int height, const float (&m)[3][3]) {
    using Sample = decltype(YuvUnit{}.x);
    const int x = (thread_x + block_x * block_w) * 2;
    const int y = (thread_y + block_y * block_h) * 2;
    if (x >= width || y >= height) return;
    const int columns = x + 1 < width ? 2 : 1;
    const int rows = y + 1 < height ? 2 : 1;
    float sum[3] = {0, 0, 0};
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const Rgb p = load<Rgb>(rgb + static_cast<std::size_t>(y + r) * rgb_pitch + (x + c) * sizeof(Rgb));
            const float rgb3[3] = {float(p.r), float(p.g), float(p.b)};
            const float luma = m[0][0] * rgb3[0] + m[0][1] * rgb3[1] + m[0][2] * rgb3[2] + 4096.0f + 0.5f;
            store(yuv + static_cast<std::size_t>(y + r) * yuv_pitch + (x + c) * sizeof(Sample),
                  static_cast<Sample>(luma < 0.0f ? 0.0f : (luma > 65535.0f ? 65535.0f : luma)));
            for (int i = 0; i < 3; ++i) sum[i] += rgb3[i];
        }
    }
    const float n = static_cast<float>(rows * columns);
    for (int i = 0; i < 3; ++i) sum[i] /= n;
    Sample uv[2];
    for (int k = 0; k < 2; ++k) {
        const float v = m[k + 1][0] * sum[0] + m[k + 1][1] * sum[1] + m[k + 1][2] * sum[2] + 32768.0f + 0.5f;
        uv[k] = static_cast<Sample>(v < 0.0f ? 0.0f : (v > 65535.0f ? 65535.0f : v));
    }
    std::uint8_t* chroma = yuv + static_cast<std::size_t>(yuv_pitch) * height +
                           static_cast<std::size_t>(y / 2) * yuv_pitch + x * sizeof(Sample);
    store(chroma, YuvUnit{uv[0], uv[1]});
}

}  // namespace vantle::color
