/*
 * Host side of the GPU colour conversion. For each CUDA context it loads the kernel image once,
 * looks up every kernel by name along with the two matrix constants, and launches the kernel that
 * matches a pixel layout. Each converter first writes the matrix for the requested colour
 * constants into the current context's constant, then launches a grid sized to the picture. A
 * context whose image was refused or incomplete keeps a failed entry, so it is not reloaded and
 * the error is logged once. ForgetColorSpaceKernels removes a context's entry.
 */
#include "service_engine/nvVantle/Utils/ColorSpaceLaunchers.h"

#include <map>
#include <mutex>

#include "service_engine/core/Logger.h"
#include "service_engine/nvVantle/CUDAThreading.h"

namespace vantle {

using color::ColorType;
using color::KernelFamily;
using color::Matrix3;

namespace {

// What one context holds of the kernel image; `loaded` false after a refusal,
// so the refusal is logged once rather than on every picture.
struct KernelModule {
    // True only when the module loaded and every kernel and both matrices were found.
    bool loaded = false;
    CUmodule module = nullptr;
    CUfunction functions[color::kKernelCount] = {};
    // Device addresses of the two matrix constants, written by write_matrix.
    CUdeviceptr yuv_to_rgb = 0;
    CUdeviceptr rgb_to_yuv = 0;
};

struct ModuleRegistry {
    std::mutex mutex;
    // Keyed by context, because a CUDA module and its functions belong to the context they were
    // loaded in.
    std::map<CUcontext, KernelModule> modules;
};

// Never destroyed: a late thread may still convert while the process ends.
ModuleRegistry& registry() {
    static ModuleRegistry* r = new ModuleRegistry;
    return *r;
}

void load_module(KernelModule& m) {
    const cuda::CudaDriver& driver = cuda::cuda_driver();
    const std::span<const std::uint8_t> image = color_space_image();
    // A real driver refuses an empty image; the pointer is never null.
    static const std::uint8_t kNoImage = 0;
    // On a refusal the entry stays with loaded false, so current_module does not try this context
    // again.
    if (!CHECK_CUDA(driver.cu->cuModuleLoadData(&m.module, image.empty() ? &kNoImage : image.data()))) {
        m.module = nullptr;
        LogMessage(Error) << "The GPU colour conversion cannot run: the driver refused the kernel image"
                          << (image.empty() ? " (this build carries none)" : "");
        return;
    }
    bool complete = true;
    // Combined with &=, so every lookup is still tried after one fails.
    for (int i = 0; i < color::kKernelCount; ++i)
        complete &= CHECK_CUDA(driver.cu->cuModuleGetFunction(&m.functions[i], m.module, color::kKernels[i].name));
    std::size_t bytes = 0;
    // The size must be 36 bytes, so a constant with another layout is refused. bytes is reused for
    // the second lookup.
    complete &= CHECK_CUDA(driver.cuModuleGetGlobal(&m.yuv_to_rgb, &bytes, m.module, color::kYuvToRgbMatrixName)) &&
                bytes == sizeof(Matrix3);
    complete &= CHECK_CUDA(driver.cuModuleGetGlobal(&m.rgb_to_yuv, &bytes, m.module, color::kRgbToYuvMatrixName)) &&
                bytes == sizeof(Matrix3);
    if (!complete) {
        LogMessage(Error) << "The GPU colour conversion cannot run: the kernel image lacks kernels or matrices";
        CHECK_CUDA(driver.cu->cuModuleUnload(m.module));
        // Resets the entry so no handles from the unloaded module remain; loaded stays false.
        m = KernelModule{};
        return;
    }
    m.loaded = true;
}

// The current context's kernels, loaded on first use; null without them.
const KernelModule* current_module() {
    const cuda::CudaDriver& driver = cuda::cuda_driver();
    // With no driver or no current context, no entry is made, so a later call can still load.
    if (!driver.cu || !driver.cuCtxGetCurrent) return nullptr;
    CUcontext context = nullptr;
    if (!CHECK_CUDA(driver.cuCtxGetCurrent(&context)) || !context) return nullptr;
    ModuleRegistry& r = registry();
    std::lock_guard lock(r.mutex);
    // try_emplace loads only for a context it has not seen. Loading happens under the registry
    // lock, so two threads never load the same context twice.
    auto [it, made] = r.modules.try_emplace(context);
    if (made) load_module(it->second);
    return it->second.loaded ? &it->second : nullptr;
}

// The pointer to member chooses which constant is written. Without loaded kernels nothing happens.
void write_matrix(CUdeviceptr KernelModule::*constant, const Matrix3& matrix) {
    const KernelModule* m = current_module();
    if (!m) return;
    CHECK_CUDA(cuda::cuda_driver().cu->cuMemcpyHtoD(m->*constant, &matrix, sizeof matrix));
}

struct Grid {
    unsigned x, y;
};
// One thread per two columns of two rows (4:2:0) or of one row (4:4:4), in
// blocks of 32 × 2 threads.
Grid grid_420(int width, int height) { return {unsigned(width + 63) / 64, unsigned(height + 3) / 4}; }
// Blocks are 32 × 2 threads and each thread covers 2 columns, so a block spans 64 columns. For
// 1920 × 1080, 4:2:0 gives 30 × 270 blocks and 4:4:4 gives 30 × 541; the threads of the last row
// of blocks lie past the picture and return at once.
Grid grid_444(int width, int height) { return {unsigned(width + 63) / 64, unsigned(height + 3) / 2}; }

void launch(int kernel, Grid grid, uint8_t* source, int source_pitch, uint8_t* destination, int destination_pitch,
            int width, int height) {
    // An empty picture launches nothing and does not load the module.
    if (width <= 0 || height <= 0) return;
    const KernelModule* m = current_module();
    if (!m) return;
    // Pointers to each argument, in the order the kernels take them: source, pitch, destination,
    // pitch, width, height. The driver reads them during the launch call, so locals are enough.
    void* args[] = {&source, &source_pitch, &destination, &destination_pitch, &width, &height};
    // No dynamic shared memory and the null stream, so launches in one context run in issue order.
    CHECK_CUDA(cuda::cuda_driver().cu->cuLaunchKernel(m->functions[kernel], grid.x, grid.y, 1, 32, 2, 1, 0, nullptr,
                                                       args, nullptr));
}

template <KernelFamily family, int bits, class Rgb>
void yuv_to_color(uint8_t* source, int source_pitch, uint8_t* destination, int destination_pitch, int width,
                  int height, int matrix) {
    // Looked up at compile time; a combination with no kernel fails the static_assert instead of
    // launching index -1.
    constexpr int kernel = color::kernel_index(family, bits, color::color_type_of<Rgb>());
    static_assert(kernel >= 0, "no such kernel instance");
    constexpr bool k444 = family == KernelFamily::Yuv444ToRgb || family == KernelFamily::Yuv444ToRgbPlanar;
    // The matrix is written before the launch, so the kernel reads the constants for this call.
    SetYuvToRgbMatrix(matrix);
    launch(kernel, k444 ? grid_444(width, height) : grid_420(width, height), source, source_pitch, destination,
           destination_pitch, width, height);
}

}  // namespace

void GetColorConstants(int iMatrix, float& wr, float& wb, int& black, int& white, int& max) {
    // Limited range on the 8-bit scale; any value not listed takes the default pair.
    black = 16;
    white = 235;
    max = 255;
    switch (iMatrix) {
        case 4: wr = 0.30f, wb = 0.11f; break;
        case 5:
        case 6: wr = 0.299f, wb = 0.114f; break;
        case 7: wr = 0.212f, wb = 0.087f; break;
        case 9:
        case 10:
            wr = 0.2627f, wb = 0.0593f;
            // 10-bit limited range in 16-bit samples.
            black = 64 << 6;
            white = 940 << 6;
            max = (1 << 16) - 1;
            break;
        default: wr = 0.2126f, wb = 0.0722f; break;
    }
}

namespace {

// Every element times `scale`, computed in double precision.
Matrix3 scaled(Matrix3 mat, double scale) {
    // Each element is multiplied in double and rounded to float once.
    for (auto& row : mat.m)
        for (float& v : row) v = static_cast<float>(v * scale);
    return mat;
}

}  // namespace

Matrix3 YuvToRgbMatrix(int iMatrix) {
    float wr = 0, wb = 0;
    int black = 0, white = 0, max = 0;
    GetColorConstants(iMatrix, wr, wb, black, white, max);
    // Rows give R, G and B from Y and the centred U and V. With the default pair, R takes 2 × (1 −
    // 0.2126) = 1.5748 of V and B takes 2 × (1 − 0.0722) = 1.8556 of U.
    const Matrix3 mat = {{
        {1.0f, 0.0f, (1.0f - wr) / 0.5f},
        {1.0f, -wb * (1.0f - wb) / 0.5f / (1 - wb - wr), -wr * (1 - wr) / 0.5f / (1 - wb - wr)},
        {1.0f, (1.0f - wb) / 0.5f, 0.0f},
    }};
    // Stretches the limited range to full: 255 / (235 − 16) ≈ 1.164 by default, so R's V term
    // becomes about 1.834; for 9 and 10 the factor is 65535 / 56064 ≈ 1.169.
    return scaled(mat, double(max) / double(white - black));
}

Matrix3 RgbToYuvMatrix(int iMatrix) {
    float wr = 0, wb = 0;
    int black = 0, white = 0, max = 0;
    GetColorConstants(iMatrix, wr, wb, black, white, max);
    // Rows give Y, U and V from R, G and B. rgb_to_yuv_thread adds the offsets of 4096 and 32768
    // after this matrix.
    const Matrix3 mat = {{
        {wr, 1.0f - wb - wr, wb},
        {-0.5f * wr / (1.0f - wb), -0.5f * (1 - wb - wr) / (1.0f - wb), 0.5f},
        {0.5f, -0.5f * (1.0f - wb - wr) / (1.0f - wr), -0.5f * wb / (1.0f - wr)},
    }};
    // The inverse factor, 219 / 255 ≈ 0.859 by default, compresses full range into limited.
    return scaled(mat, double(white - black) / double(max));
}

// Writes only into the current context's module; this does nothing when that context has no
// kernels.
void SetYuvToRgbMatrix(int iMatrix) { write_matrix(&KernelModule::yuv_to_rgb, YuvToRgbMatrix(iMatrix)); }
void SetRgbToYuvMatrix(int iMatrix) { write_matrix(&KernelModule::rgb_to_yuv, RgbToYuvMatrix(iMatrix)); }

// Loads the kernels for the current context on the first call there.
bool LoadColorSpaceKernels() { return current_module() != nullptr; }

// Only the registry entry is removed; a later conversion in a context with this handle loads the
// image again.
void ForgetColorSpaceKernels(CUcontext context) {
    ModuleRegistry& r = registry();
    std::lock_guard lock(r.mutex);
    r.modules.erase(context);
}

// Defines a template that fixes the family and sample depth and leaves the colour type to its
// instantiation.
#define VANTLE_LAUNCHER(name, family, bits)                                                                \
    template <class Rgb>                                                                                   \
    void name(uint8_t* source, int source_pitch, uint8_t* destination, int destination_pitch, int width,  \
              int height, int matrix) {                                                                    \
        yuv_to_color<family, bits, Rgb>(source, source_pitch, destination, destination_pitch, width, height, \
                                        matrix);                                                           \
    }

VANTLE_LAUNCHER(ConvertNv12ToColor32, KernelFamily::YuvToRgb, 8)
VANTLE_LAUNCHER(ConvertNv12ToColor64, KernelFamily::YuvToRgb, 8)
VANTLE_LAUNCHER(ConvertNv12ToColorPlanar, KernelFamily::YuvToRgbPlanar, 8)
VANTLE_LAUNCHER(ConvertP016ToColor32, KernelFamily::YuvToRgb, 16)
VANTLE_LAUNCHER(ConvertP016ToColor64, KernelFamily::YuvToRgb, 16)
VANTLE_LAUNCHER(ConvertP016ToColorPlanar, KernelFamily::YuvToRgbPlanar, 16)
VANTLE_LAUNCHER(ConvertYuv444ToColor32, KernelFamily::Yuv444ToRgb, 8)
VANTLE_LAUNCHER(ConvertYuv444ToColor64, KernelFamily::Yuv444ToRgb, 8)
VANTLE_LAUNCHER(ConvertYuv444ToColorPlanar, KernelFamily::Yuv444ToRgbPlanar, 8)
VANTLE_LAUNCHER(ConvertYuv444P16ToColor32, KernelFamily::Yuv444ToRgb, 16)
VANTLE_LAUNCHER(ConvertYuv444P16ToColor64, KernelFamily::Yuv444ToRgb, 16)
VANTLE_LAUNCHER(ConvertYuv444P16ToColorPlanar, KernelFamily::Yuv444ToRgbPlanar, 16)
#undef VANTLE_LAUNCHER

#define VANTLE_INSTANCES(name, first, second)                                     \
    template void name<first>(uint8_t*, int, uint8_t*, int, int, int, int);      \
    template void name<second>(uint8_t*, int, uint8_t*, int, int, int, int)

VANTLE_INSTANCES(ConvertNv12ToColor32, BGRA32, RGBA32);
// Explicit instantiations, so other files link against these converters. Planar converters use the
// 32-bit colours because planar_channels exists only for those, and a combination without a kernel
// would fail the static_assert.
VANTLE_INSTANCES(ConvertNv12ToColor64, BGRA64, RGBA64);
VANTLE_INSTANCES(ConvertNv12ToColorPlanar, BGRA32, RGBA32);
VANTLE_INSTANCES(ConvertP016ToColor32, BGRA32, RGBA32);
VANTLE_INSTANCES(ConvertP016ToColor64, BGRA64, RGBA64);
VANTLE_INSTANCES(ConvertP016ToColorPlanar, BGRA32, RGBA32);
VANTLE_INSTANCES(ConvertYuv444ToColor32, BGRA32, RGBA32);
VANTLE_INSTANCES(ConvertYuv444ToColor64, BGRA64, RGBA64);
VANTLE_INSTANCES(ConvertYuv444ToColorPlanar, BGRA32, RGBA32);
VANTLE_INSTANCES(ConvertYuv444P16ToColor32, BGRA32, RGBA32);
VANTLE_INSTANCES(ConvertYuv444P16ToColor64, BGRA64, RGBA64);
VANTLE_INSTANCES(ConvertYuv444P16ToColorPlanar, BGRA32, RGBA32);
#undef VANTLE_INSTANCES

void ConvertBgra64ToP016(uint8_t* dpBgra, int nBgraPitch, uint8_t* dpP016, int nP016Pitch, int nWidth, int nHeight,
                         int iMatrix) {
    // The table's only RgbToYuv entry: BGRA64 to 16-bit 4:2:0.
    constexpr int kernel = color::kernel_index(KernelFamily::RgbToYuv, 16, ColorType::BGRA64);
    SetRgbToYuvMatrix(iMatrix);
    // A 4:2:0 grid, because each thread writes two columns of two rows and one U, V pair.
    launch(kernel, grid_420(nWidth, nHeight), dpBgra, nBgraPitch, dpP016, nP016Pitch, nWidth, nHeight);
}

}  // namespace vantle
