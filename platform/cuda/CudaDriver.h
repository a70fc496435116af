#pragma once
// The GPU driver and its video-decode library, opened by soname on first use
// through the packaged loader's function tables. Nothing links against them,
// so a machine without the driver still loads whatever uses this; there a
// missing library simply reads as no device.
#include <string>

// The loader opens libraries through these hooks, so dlfcn stays inside
// CudaDriver.cpp and nothing that includes this header sees it.
namespace vantle::cuda::loader {
void* open(const char* soname);
void* symbol(void* library, const char* name);
void close(void* library);
// Collects the loader's complaints into the std::string that context points at.
void note(void* context, const char* format, ...) __attribute__((format(printf, 2, 3)));
}  // namespace vantle::cuda::loader

#define FFNV_LOAD_FUNC(path) ::vantle::cuda::loader::open(path)
#define FFNV_SYM_FUNC(lib, sym) ::vantle::cuda::loader::symbol((lib), (sym))
#define FFNV_FREE_FUNC(lib) ::vantle::cuda::loader::close(lib)
#define FFNV_LOG_FUNC(logctx, msg, ...) ::vantle::cuda::loader::note((logctx), (msg), __VA_ARGS__)
#define FFNV_DEBUG_LOG_FUNC(logctx, msg, ...)
#include <ffnvcodec/dynlink_loader.h>
#undef FFNV_LOAD_FUNC
#undef FFNV_SYM_FUNC
#undef FFNV_FREE_FUNC
#undef FFNV_LOG_FUNC
#undef FFNV_DEBUG_LOG_FUNC
#undef LOAD_SYMBOL_OPT

namespace vantle::cuda {

// Driver calls the packaged table leaves out. Its cuModuleGetGlobal names
// the driver's old 32-bit-pointer export, so the 64-bit one is looked up here.
typedef CUresult CUDAAPI tcuCtxSetCurrent(CUcontext ctx);
typedef CUresult CUDAAPI tcuCtxGetCurrent(CUcontext* ctx);
typedef CUresult CUDAAPI tcuGraphicsGLRegisterBuffer(CUgraphicsResource* resource, GLuint buffer, unsigned int flags);
typedef CUresult CUDAAPI tcuModuleGetGlobal_v2(CUdeviceptr* address, size_t* bytes, CUmodule module,
                                                const char* name);

struct CudaDriver {
    // Null when libcuda.so.1 is missing or lacks a call we use; then
    // `failure` says why.
    CudaFunctions* cu = nullptr;
    tcuCtxSetCurrent* cuCtxSetCurrent = nullptr;
    tcuCtxGetCurrent* cuCtxGetCurrent = nullptr;
    tcuGraphicsGLRegisterBuffer* cuGraphicsGLRegisterBuffer = nullptr;
    tcuModuleGetGlobal_v2* cuModuleGetGlobal = nullptr;
    // Null when libnvcuvid.so.1 is missing.
    CuvidFunctions* cuvid = nullptr;
    std::string failure;
};

// Opened on the first call (thread-safe) and kept for the life of the
// process: nothing is closed at exit, so a late caller never finds it gone.
const CudaDriver& cuda_driver();

}  // namespace vantle::cuda
