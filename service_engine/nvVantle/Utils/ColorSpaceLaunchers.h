#pragma once
// Host side of the colour conversion: the matrices by matrix-coefficients
// value and one launcher per kernel instance. Launchers run in the context
// current on the calling thread (the caller holds its CudaContextLock), on the
// default stream, and do not wait for the kernel.
#include <cstdint>
#include <span>

#include "platform/cuda/CudaDriver.h"
#include "service_engine/nvVantle/Utils/ColorSpace.h"

namespace vantle {

// Kr, Kb and the sample levels of a matrix-coefficients value; BT.709 for
// every value without a row of its own.
void GetColorConstants(int iMatrix, float& wr, float& wb, int& black, int& white, int& max);
color::Matrix3 YuvToRgbMatrix(int iMatrix);
color::Matrix3 RgbToYuvMatrix(int iMatrix);

// Write the matrix into the kernels' constant of the current context.
void SetYuvToRgbMatrix(int iMatrix);
void SetRgbToYuvMatrix(int iMatrix);

// The kernel image built into the library; empty where nvcc was missing.
std::span<const std::uint8_t> color_space_image();

// Loads the kernels into the current context on first use (logging once
// when the driver refuses the image); false while they cannot run there.
bool LoadColorSpaceKernels();
// Drops what was loaded for a context that is being destroyed.
void ForgetColorSpaceKernels(CUcontext context);

template <class COLOR32>
void ConvertNv12ToColor32(uint8_t* dpNv12, int nNv12Pitch, uint8_t* dpColor, int nColorPitch, int nWidth,
                          int nHeight, int iMatrix);
template <class COLOR64>
void ConvertNv12ToColor64(uint8_t* dpNv12, int nNv12Pitch, uint8_t* dpColor, int nColorPitch, int nWidth,
                          int nHeight, int iMatrix);
template <class COLOR32>
void ConvertNv12ToColorPlanar(uint8_t* dpNv12, int nNv12Pitch, uint8_t* dpColorP, int nColorPPitch, int nWidth,
                              int nHeight, int iMatrix);
template <class COLOR32>
void ConvertP016ToColor32(uint8_t* dpP016, int nP016Pitch, uint8_t* dpColor, int nColorPitch, int nWidth,
                          int nHeight, int iMatrix);
template <class COLOR64>
void ConvertP016ToColor64(uint8_t* dpP016, int nP016Pitch, uint8_t* dpColor, int nColorPitch, int nWidth,
                          int nHeight, int iMatrix);
template <class COLOR32>
void ConvertP016ToColorPlanar(uint8_t* dpP016, int nP016Pitch, uint8_t* dpColorP, int nColorPPitch, int nWidth,
                              int nHeight, int iMatrix);
template <class COLOR32>
void ConvertYuv444ToColor32(uint8_t* dpYuv444, int nPitch, uint8_t* dpColor, int nColorPitch, int nWidth,
                            int nHeight, int iMatrix);
template <class COLOR64>
void ConvertYuv444ToColor64(uint8_t* dpYuv444, int nPitch, uint8_t* dpColor, int nColorPitch, int nWidth,
                            int nHeight, int iMatrix);
template <class COLOR32>
void ConvertYuv444ToColorPlanar(uint8_t* dpYuv444, int nPitch, uint8_t* dpColorP, int nColorPPitch, int nWidth,
                                int nHeight, int iMatrix);
template <class COLOR32>
void ConvertYuv444P16ToColor32(uint8_t* dpYuv444, int nPitch, uint8_t* dpColor, int nColorPitch, int nWidth,
                               int nHeight, int iMatrix);
template <class COLOR64>
void ConvertYuv444P16ToColor64(uint8_t* dpYuv444, int nPitch, uint8_t* dpColor, int nColorPitch, int nWidth,
                               int nHeight, int iMatrix);
template <class COLOR32>
void ConvertYuv444P16ToColorPlanar(uint8_t* dpYuv444, int nPitch, uint8_t* dpColorP, int nColorPPitch, int nWidth,
                                   int nHeight, int iMatrix);
void ConvertBgra64ToP016(uint8_t* dpBgra, int nBgraPitch, uint8_t* dpP016, int nP016Pitch, int nWidth, int nHeight,
                         int iMatrix);

}  // namespace vantle
