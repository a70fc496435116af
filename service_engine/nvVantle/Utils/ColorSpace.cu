// The colour conversion kernels. Built only where nvcc is found; the image it
// makes is embedded in the plug-in and loaded once per context through the
// driver. The arithmetic lives in ColorSpace.h, shared with the CPU twin.
#include "service_engine/nvVantle/Utils/ColorSpace.h"

__constant__ float matYuv2Rgb[3][3];
__constant__ float matRgb2Yuv[3][3];

// The four YUV to colour kernels differ only in the chroma layout (4:2:0 or
// 4:4:4) and whether the colour is packed or planar.
#define VANTLE_YUV_TO_RGB_KERNEL(name, is_444, is_planar)                                                        \
    template <class YuvUnit, class Rgb, class RgbUnit>                                                           \
    __global__ void name(uint8_t* pYuv, int nYuvPitch, uint8_t* pRgb, int nRgbPitch, int nWidth, int nHeight) { \
        vantle::color::yuv_to_rgb_thread<YuvUnit, Rgb, RgbUnit, is_444, is_planar>(                              \
            blockIdx.x, blockIdx.y, blockDim.x, blockDim.y, threadIdx.x, threadIdx.y, pYuv, nYuvPitch, pRgb,    \
            nRgbPitch, nWidth, nHeight, matYuv2Rgb);                                                             \
    }

VANTLE_YUV_TO_RGB_KERNEL(YuvToRgbKernel, false, false)
VANTLE_YUV_TO_RGB_KERNEL(Yuv444ToRgbKernel, true, false)
VANTLE_YUV_TO_RGB_KERNEL(YuvToRgbPlanarKernel, false, true)
VANTLE_YUV_TO_RGB_KERNEL(Yuv444ToRgbPlanarKernel, true, true)
#undef VANTLE_YUV_TO_RGB_KERNEL

template <class YuvUnit, class Rgb, class RgbUnit>
__global__ void RgbToYuvKernel(uint8_t* pRgb, int nRgbPitch, uint8_t* pYuv, int nYuvPitch, int nWidth, int nHeight) {
    vantle::color::rgb_to_yuv_thread<YuvUnit, Rgb, RgbUnit>(blockIdx.x, blockIdx.y, blockDim.x, blockDim.y,
                                                            threadIdx.x, threadIdx.y, pRgb, nRgbPitch, pYuv,
                                                            nYuvPitch, nWidth, nHeight, matRgb2Yuv);
}

#define VANTLE_KERNEL(kernel, yuv, rgb, unit) \
    template __global__ void kernel<yuv, rgb, unit>(uint8_t*, int, uint8_t*, int, int, int)
#define VANTLE_PACKED_KERNELS(kernel, yuv)               \
    VANTLE_KERNEL(kernel, yuv, RGBA32, uint2);           \
    VANTLE_KERNEL(kernel, yuv, BGRA32, uint2);           \
    VANTLE_KERNEL(kernel, yuv, RGBA64, ulonglong2);      \
    VANTLE_KERNEL(kernel, yuv, BGRA64, ulonglong2)
#define VANTLE_PLANAR_KERNELS(kernel, yuv)     \
    VANTLE_KERNEL(kernel, yuv, RGBA32, uchar2); \
    VANTLE_KERNEL(kernel, yuv, BGRA32, uchar2)

VANTLE_PACKED_KERNELS(YuvToRgbKernel, uchar2);
VANTLE_PACKED_KERNELS(YuvToRgbKernel, ushort2);
VANTLE_PACKED_KERNELS(Yuv444ToRgbKernel, uchar2);
VANTLE_PACKED_KERNELS(Yuv444ToRgbKernel, ushort2);
VANTLE_PLANAR_KERNELS(YuvToRgbPlanarKernel, uchar2);
VANTLE_PLANAR_KERNELS(YuvToRgbPlanarKernel, ushort2);
VANTLE_PLANAR_KERNELS(Yuv444ToRgbPlanarKernel, uchar2);
VANTLE_PLANAR_KERNELS(Yuv444ToRgbPlanarKernel, ushort2);
VANTLE_KERNEL(RgbToYuvKernel, ushort2, BGRA64, ulonglong2);
