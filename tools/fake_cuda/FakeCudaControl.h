#pragma once
// Control calls of the stand-in GPU driver (libcuda.so.1 built here). Tests
// open the library by soname, as the plug-in does, and drive it through
// these. Device memory is host memory behind a registry: addresses are never
// reused, every copy is bounds-checked, and unknown or repeated frees are
// refused.
#include <cstddef>

#include <ffnvcodec/dynlink_cuda.h>

// Driver result codes the packaged enum leaves out (the driver's numbers).
enum FakeCudaResult : int {
    kCudaSuccess = 0,
    kCudaErrorInvalidValue = 1,
    kCudaErrorOutOfMemory = 2,
    kCudaErrorNotInitialized = 3,
    kCudaErrorNoDevice = 100,
    kCudaErrorInvalidDevice = 101,
    kCudaErrorInvalidImage = 200,
    kCudaErrorInvalidContext = 201,
    kCudaErrorMapFailed = 205,
    kCudaErrorAlreadyMapped = 208,
    kCudaErrorNotMapped = 211,
    kCudaErrorInvalidHandle = 400,
    kCudaErrorNotFound = 500,
    kCudaErrorIllegalAddress = 700,
    kCudaErrorNotSupported = 801,
    kCudaErrorUnknown = 999,
};

extern "C" {
// Back to one device ("Stand-in GPU 0"), a working cuInit, no memory cap,
// no planned failures and no call counts. Contexts and memory stay.
void fake_cuda_reset();
// The devices by name; none makes cuInit answer kCudaErrorNoDevice.
void fake_cuda_set_devices(const char* const* names, int count);
// What cuInit answers (and every later call until it succeeds).
void fake_cuda_set_init_result(int code);
// The nth call from now (1 = the next) of the named export answers code
// without doing anything. Names are the exported ones ("cuCtxCreate_v2").
void fake_cuda_fail_call(const char* function, int nth, int code);
// Calls of the named export since the last reset.
long fake_cuda_call_count(const char* function);
// Device memory beyond the cap answers kCudaErrorOutOfMemory.
void fake_cuda_set_memory_cap(std::size_t bytes);
std::size_t fake_cuda_allocated_bytes();
int fake_cuda_allocation_count();
// The calling thread's current context (null when none).
CUcontext fake_cuda_thread_context();
// 0 with the context's device and flags; kCudaErrorInvalidContext when it is
// not a live context.
int fake_cuda_context_info(CUcontext context, int* device, unsigned* flags);
// Grid x, y, z then block x, y, z of the last kernel launch that ran.
void fake_cuda_last_launch(unsigned* grid_and_block);
// The host bytes behind a device range, or null when the range is not inside
// one allocation.
void* fake_cuda_host_pointer(CUdeviceptr address, std::size_t bytes);
// For the decode stand-in: a copy of a decoded picture as device memory of
// its own (bounds-checked like any other, never counted as the caller's),
// and its release; kCudaErrorNotMapped for an address that is not one.
CUdeviceptr fake_cuda_map_surface(const void* bytes, std::size_t size);
int fake_cuda_unmap_surface(CUdeviceptr address);
int fake_cuda_mapped_surfaces();
// Time the stand-ins spent on what a GPU does on its own engines beside the
// CPU (copies, fills, kernels, the decode stand-in's pictures), in
// nanoseconds since the library loaded; the decode stand-in adds its share.
long long fake_cuda_device_nanoseconds();
void fake_cuda_add_device_nanoseconds(long long ns);
}
