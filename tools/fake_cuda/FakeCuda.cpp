// A stand-in for the GPU driver that runs on the CPU, so the plug-in's own
// logic (contexts, locks, memory, error reporting) runs in tests on machines
// without the GPU. Every export the packaged loader insists on is here; the
// ones nothing uses yet answer kCudaErrorNotSupported.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "tools/fake_cuda/FakeCudaControl.h"

namespace {

CUresult result(int code) { return static_cast<CUresult>(code); }

struct Context {
    CUdevice device = 0;
    unsigned flags = 0;
};

struct Stream {};

const char* const kDefaultDevice = "Stand-in GPU 0";
// Device addresses lie above every user-space address, so a device pointer
// is never mistaken for host memory, and they are never reused, so a second
// free of one is always seen.
constexpr CUdeviceptr kDeviceBase = CUdeviceptr(1) << 56;
constexpr CUdeviceptr kGuard = 4096;
constexpr std::size_t kPitchAlignment = 512;

struct Failure {
    long call;
    int code;
};

struct State {
    std::mutex mutex;
    std::vector<std::string> devices{kDefaultDevice};
    int init_result = kCudaSuccess;
    bool initialised = false;
    std::set<Context*> contexts;
    std::set<Stream*> streams;
    std::map<CUdeviceptr, std::vector<unsigned char>> memory;
    CUdeviceptr next_address = kDeviceBase;
    std::size_t allocated = 0;
    std::size_t cap = std::numeric_limits<std::size_t>::max();
    std::map<std::string, long> calls;
    std::map<std::string, std::vector<Failure>> failures;
};

// Never destroyed: a test's threads may still call in while the process ends.
State& state() {
    static State* s = new State;
    return *s;
}

thread_local std::vector<Context*> context_stack;

// Counts the call and answers a planned failure; kCudaSuccess to go on.
int enter(State& s, const char* function) {
    long n = ++s.calls[function];
    auto it = s.failures.find(function);
    if (it == s.failures.end()) return kCudaSuccess;
    for (auto f = it->second.begin(); f != it->second.end(); ++f) {
        if (f->call == n) {
            int code = f->code;
            it->second.erase(f);
            return code;
        }
    }
    return kCudaSuccess;
}

#define FAKE_ENTER(s)                                  \
    State& s = state();                                \
    std::lock_guard lock(s.mutex);                     \
    if (int planned = enter(s, __func__)) return result(planned)

#define FAKE_ENTER_INITIALISED(s)                      \
    FAKE_ENTER(s);                                     \
    if (!s.initialised) return result(kCudaErrorNotInitialized)

bool live_current_context(State& s) {
    return !context_stack.empty() && s.contexts.count(context_stack.back()) != 0;
}

// The host bytes of [address, address + bytes) when that lies inside one
// allocation.
unsigned char* device_range(State& s, CUdeviceptr address, std::size_t bytes) {
    auto it = s.memory.upper_bound(address);
    if (it == s.memory.begin()) return nullptr;
    --it;
    const CUdeviceptr offset = address - it->first;
    if (offset > it->second.size() || bytes > it->second.size() - offset) return nullptr;
    return it->second.data() + offset;
}

bool is_device_address(CUdeviceptr address) { return address >= kDeviceBase; }

// A unified-address copy end: device addresses must be inside an
// allocation, anything else is host memory the caller vouches for.
unsigned char* either_range(State& s, CUdeviceptr address, std::size_t bytes) {
    if (is_device_address(address)) return device_range(s, address, bytes);
    return reinterpret_cast<unsigned char*>(static_cast<std::uintptr_t>(address));
}

int allocate(State& s, CUdeviceptr* out, std::size_t bytes) {
    if (!out || bytes == 0) return kCudaErrorInvalidValue;
    if (!live_current_context(s)) return kCudaErrorInvalidContext;
    if (bytes > s.cap || s.allocated > s.cap - bytes) return kCudaErrorOutOfMemory;
    std::vector<unsigned char> block;
    try {
        block.assign(bytes, 0);
    } catch (const std::bad_alloc&) {
        return kCudaErrorOutOfMemory;
    }
    const CUdeviceptr address = s.next_address;
    s.next_address += (bytes + kGuard + kPitchAlignment - 1) / kPitchAlignment * kPitchAlignment;
    s.memory.emplace(address, std::move(block));
    s.allocated += bytes;
    *out = address;
    return kCudaSuccess;
}

int copy(State& s, CUdeviceptr dst, CUdeviceptr src, std::size_t bytes) {
    if (!live_current_context(s)) return kCudaErrorInvalidContext;
    if (bytes == 0) return kCudaSuccess;
    unsigned char* to = either_range(s, dst, bytes);
    unsigned char* from = either_range(s, src, bytes);
    if (!to || !from) return kCudaErrorInvalidValue;
    std::memmove(to, from, bytes);
    return kCudaSuccess;
}

CUdeviceptr host_address(const void* p) { return static_cast<CUdeviceptr>(reinterpret_cast<std::uintptr_t>(p)); }

// One end of a 2D copy: the first byte and the span the rows cover.
unsigned char* plane_range(State& s, CUmemorytype type, const void* host, CUdeviceptr device, std::size_t x,
                           std::size_t y, std::size_t pitch, std::size_t width, std::size_t height) {
    if (height > 1 && pitch < width) return nullptr;
    const std::size_t span = height == 0 ? 0 : (height - 1) * pitch + width;
    const std::size_t start = y * pitch + x;
    if (type == CU_MEMORYTYPE_HOST)
        return host ? static_cast<unsigned char*>(const_cast<void*>(host)) + start : nullptr;
    if (type == CU_MEMORYTYPE_DEVICE) return device_range(s, device + start, span);
    return nullptr;
}

int copy_2d(State& s, const CUDA_MEMCPY2D* c) {
    if (!c) return kCudaErrorInvalidValue;
    if (!live_current_context(s)) return kCudaErrorInvalidContext;
    if (c->srcMemoryType == CU_MEMORYTYPE_ARRAY || c->dstMemoryType == CU_MEMORYTYPE_ARRAY)
        return kCudaErrorNotSupported;
    if (c->WidthInBytes == 0 || c->Height == 0) return kCudaSuccess;
    unsigned char* from = plane_range(s, c->srcMemoryType, c->srcHost, c->srcDevice, c->srcXInBytes, c->srcY,
                                      c->srcPitch, c->WidthInBytes, c->Height);
    unsigned char* to = plane_range(s, c->dstMemoryType, c->dstHost, c->dstDevice, c->dstXInBytes, c->dstY,
                                    c->dstPitch, c->WidthInBytes, c->Height);
    if (!from || !to) return kCudaErrorInvalidValue;
    for (std::size_t row = 0; row < c->Height; ++row)
        std::memmove(to + row * c->dstPitch, from + row * c->srcPitch, c->WidthInBytes);
    return kCudaSuccess;
}

// The null stream is always there.
int known_stream(State& s, CUstream stream) {
    return stream && !s.streams.count(reinterpret_cast<Stream*>(stream)) ? kCudaErrorInvalidHandle : kCudaSuccess;
}

struct ErrorText {
    int code;
    const char* name;
    const char* text;
};

const ErrorText kErrors[] = {
    {0, "CUDA_SUCCESS", "no error"},
    {1, "CUDA_ERROR_INVALID_VALUE", "invalid argument"},
    {2, "CUDA_ERROR_OUT_OF_MEMORY", "out of memory"},
    {3, "CUDA_ERROR_NOT_INITIALIZED", "initialization error"},
    {4, "CUDA_ERROR_DEINITIALIZED", "driver shutting down"},
    {100, "CUDA_ERROR_NO_DEVICE", "no CUDA-capable device is detected"},
    {101, "CUDA_ERROR_INVALID_DEVICE", "invalid device ordinal"},
    {201, "CUDA_ERROR_INVALID_CONTEXT", "invalid device context"},
    {400, "CUDA_ERROR_INVALID_HANDLE", "invalid resource handle"},
    {600, "CUDA_ERROR_NOT_READY", "device not ready"},
    {702, "CUDA_ERROR_LAUNCH_TIMEOUT", "the launch timed out and was terminated"},
    {801, "CUDA_ERROR_NOT_SUPPORTED", "operation not supported"},
    {999, "CUDA_ERROR_UNKNOWN", "unknown error"},
};

const ErrorText* find_error(CUresult error) {
    for (const ErrorText& e : kErrors)
        if (e.code == static_cast<int>(error)) return &e;
    return nullptr;
}

}  // namespace

// Declared through the loader's own call types, so a signature that drifts
// from what the plug-in calls does not compile.
extern "C" {
tcuInit cuInit;
tcuDeviceGetCount cuDeviceGetCount;
tcuDeviceGet cuDeviceGet;
tcuDeviceGetAttribute cuDeviceGetAttribute;
tcuDeviceGetName cuDeviceGetName;
tcuDeviceComputeCapability cuDeviceComputeCapability;
tcuCtxCreate_v2 cuCtxCreate_v2;
tcuCtxDestroy_v2 cuCtxDestroy_v2;
tcuCtxPushCurrent_v2 cuCtxPushCurrent_v2;
tcuCtxPopCurrent_v2 cuCtxPopCurrent_v2;
tcuCtxGetDevice cuCtxGetDevice;
tcuMemAlloc_v2 cuMemAlloc_v2;
tcuMemAllocPitch_v2 cuMemAllocPitch_v2;
tcuMemFree_v2 cuMemFree_v2;
tcuMemsetD8Async cuMemsetD8Async;
tcuMemcpy cuMemcpy;
tcuMemcpyAsync cuMemcpyAsync;
tcuMemcpy2D_v2 cuMemcpy2D_v2;
tcuMemcpy2DAsync_v2 cuMemcpy2DAsync_v2;
tcuMemcpyHtoD_v2 cuMemcpyHtoD_v2;
tcuMemcpyHtoDAsync_v2 cuMemcpyHtoDAsync_v2;
tcuMemcpyDtoH_v2 cuMemcpyDtoH_v2;
tcuMemcpyDtoHAsync_v2 cuMemcpyDtoHAsync_v2;
tcuMemcpyDtoD_v2 cuMemcpyDtoD_v2;
tcuMemcpyDtoDAsync_v2 cuMemcpyDtoDAsync_v2;
tcuGetErrorName cuGetErrorName;
tcuGetErrorString cuGetErrorString;
tcuStreamCreate cuStreamCreate;
tcuStreamDestroy_v2 cuStreamDestroy_v2;
tcuStreamSynchronize cuStreamSynchronize;
tcuStreamQuery cuStreamQuery;
// The two calls the loader's table leaves out.
CUresult cuCtxSetCurrent(CUcontext ctx);
CUresult cuGraphicsGLRegisterBuffer(CUgraphicsResource* resource, GLuint buffer, unsigned int flags);
}

extern "C" {

// ---- Devices ----------------------------------------------------------------

CUresult cuInit(unsigned int flags) {
    FAKE_ENTER(s);
    if (flags != 0) return result(kCudaErrorInvalidValue);
    // A failed initialisation leaves the driver uninitialised.
    s.initialised = s.init_result == kCudaSuccess && !s.devices.empty();
    if (s.init_result != kCudaSuccess) return result(s.init_result);
    if (s.devices.empty()) return result(kCudaErrorNoDevice);
    return CUDA_SUCCESS;
}

CUresult cuDeviceGetCount(int* count) {
    FAKE_ENTER_INITIALISED(s);
    if (!count) return result(kCudaErrorInvalidValue);
    *count = static_cast<int>(s.devices.size());
    return CUDA_SUCCESS;
}

CUresult cuDeviceGet(CUdevice* device, int ordinal) {
    FAKE_ENTER_INITIALISED(s);
    if (!device) return result(kCudaErrorInvalidValue);
    if (ordinal < 0 || ordinal >= static_cast<int>(s.devices.size())) return result(kCudaErrorInvalidDevice);
    *device = ordinal;
    return CUDA_SUCCESS;
}

CUresult cuDeviceGetName(char* name, int len, CUdevice device) {
    FAKE_ENTER_INITIALISED(s);
    if (!name || len <= 0) return result(kCudaErrorInvalidValue);
    if (device < 0 || device >= static_cast<int>(s.devices.size())) return result(kCudaErrorInvalidDevice);
    const std::string& text = s.devices[static_cast<std::size_t>(device)];
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(len) - 1);
    std::memcpy(name, text.data(), n);
    name[n] = '\0';
    return CUDA_SUCCESS;
}

CUresult cuDeviceGetAttribute(int* value, CUdevice_attribute attribute, CUdevice device) {
    FAKE_ENTER_INITIALISED(s);
    if (!value) return result(kCudaErrorInvalidValue);
    if (device < 0 || device >= static_cast<int>(s.devices.size())) return result(kCudaErrorInvalidDevice);
    switch (attribute) {
        case CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR: *value = 7; break;
        case CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR: *value = 5; break;
        case CU_DEVICE_ATTRIBUTE_TEXTURE_PITCH_ALIGNMENT: *value = static_cast<int>(kPitchAlignment); break;
        case CU_DEVICE_ATTRIBUTE_UNIFIED_ADDRESSING: *value = 1; break;
        default: *value = 0; break;
    }
    return CUDA_SUCCESS;
}

CUresult cuDeviceComputeCapability(int* major, int* minor, CUdevice device) {
    FAKE_ENTER_INITIALISED(s);
    if (!major || !minor) return result(kCudaErrorInvalidValue);
    if (device < 0 || device >= static_cast<int>(s.devices.size())) return result(kCudaErrorInvalidDevice);
    *major = 7;
    *minor = 5;
    return CUDA_SUCCESS;
}

// ---- Contexts -----------------------------------------------------------------

CUresult cuCtxCreate_v2(CUcontext* context, unsigned int flags, CUdevice device) {
    FAKE_ENTER_INITIALISED(s);
    if (!context) return result(kCudaErrorInvalidValue);
    if (device < 0 || device >= static_cast<int>(s.devices.size())) return result(kCudaErrorInvalidDevice);
    auto* made = new Context{device, flags};
    s.contexts.insert(made);
    // A new context becomes current on the creating thread.
    context_stack.push_back(made);
    *context = reinterpret_cast<CUcontext>(made);
    return CUDA_SUCCESS;
}

CUresult cuCtxDestroy_v2(CUcontext context) {
    FAKE_ENTER_INITIALISED(s);
    auto* c = reinterpret_cast<Context*>(context);
    if (!s.contexts.erase(c)) return result(kCudaErrorInvalidContext);
    delete c;
    // Other threads' stacks may still name it; every use checks liveness.
    std::erase(context_stack, c);
    return CUDA_SUCCESS;
}

CUresult cuCtxSetCurrent(CUcontext context) {
    FAKE_ENTER_INITIALISED(s);
    auto* c = reinterpret_cast<Context*>(context);
    if (!c) {
        if (!context_stack.empty()) context_stack.pop_back();
        return CUDA_SUCCESS;
    }
    if (!s.contexts.count(c)) return result(kCudaErrorInvalidContext);
    if (context_stack.empty())
        context_stack.push_back(c);
    else
        context_stack.back() = c;
    return CUDA_SUCCESS;
}

CUresult cuCtxPushCurrent_v2(CUcontext context) {
    FAKE_ENTER_INITIALISED(s);
    auto* c = reinterpret_cast<Context*>(context);
    if (!s.contexts.count(c)) return result(kCudaErrorInvalidContext);
    context_stack.push_back(c);
    return CUDA_SUCCESS;
}

CUresult cuCtxPopCurrent_v2(CUcontext* context) {
    FAKE_ENTER_INITIALISED(s);
    if (context_stack.empty()) return result(kCudaErrorInvalidContext);
    if (context) *context = reinterpret_cast<CUcontext>(context_stack.back());
    context_stack.pop_back();
    return CUDA_SUCCESS;
}

CUresult cuCtxGetDevice(CUdevice* device) {
    FAKE_ENTER_INITIALISED(s);
    if (!device) return result(kCudaErrorInvalidValue);
    if (!live_current_context(s)) return result(kCudaErrorInvalidContext);
    *device = context_stack.back()->device;
    return CUDA_SUCCESS;
}

// ---- Memory -------------------------------------------------------------------

CUresult cuMemAlloc_v2(CUdeviceptr* address, size_t bytes) {
    FAKE_ENTER_INITIALISED(s);
    return result(allocate(s, address, bytes));
}

CUresult cuMemAllocPitch_v2(CUdeviceptr* address, size_t* pitch, size_t width, size_t height,
                            unsigned int element_size) {
    FAKE_ENTER_INITIALISED(s);
    if (!pitch || width == 0 || height == 0) return result(kCudaErrorInvalidValue);
    if (element_size != 4 && element_size != 8 && element_size != 16) return result(kCudaErrorInvalidValue);
    const std::size_t padded = (width + kPitchAlignment - 1) / kPitchAlignment * kPitchAlignment;
    if (padded < width || height > std::numeric_limits<std::size_t>::max() / padded)
        return result(kCudaErrorOutOfMemory);
    int code = allocate(s, address, padded * height);
    if (code == kCudaSuccess) *pitch = padded;
    return result(code);
}

CUresult cuMemFree_v2(CUdeviceptr address) {
    FAKE_ENTER_INITIALISED(s);
    auto it = s.memory.find(address);
    if (it == s.memory.end()) return result(kCudaErrorInvalidValue);
    s.allocated -= it->second.size();
    s.memory.erase(it);
    return CUDA_SUCCESS;
}

CUresult cuMemsetD8Async(CUdeviceptr address, unsigned char value, size_t bytes, CUstream) {
    FAKE_ENTER_INITIALISED(s);
    if (!live_current_context(s)) return result(kCudaErrorInvalidContext);
    unsigned char* to = device_range(s, address, bytes);
    if (!to) return result(kCudaErrorInvalidValue);
    std::memset(to, value, bytes);
    return CUDA_SUCCESS;
}

CUresult cuMemcpy(CUdeviceptr dst, CUdeviceptr src, size_t bytes) {
    FAKE_ENTER_INITIALISED(s);
    return result(copy(s, dst, src, bytes));
}

CUresult cuMemcpyAsync(CUdeviceptr dst, CUdeviceptr src, size_t bytes, CUstream) {
    FAKE_ENTER_INITIALISED(s);
    return result(copy(s, dst, src, bytes));
}

// Directed copies insist that each end is of its stated kind.
#define FAKE_DIRECTED_COPY(dst_is_device, dst, src_is_device, src, bytes)                          \
    if ((dst_is_device) != is_device_address(dst) || (src_is_device) != is_device_address(src)) \
        return result(kCudaErrorInvalidValue);                                                    \
    return result(copy(s, dst, src, bytes))

CUresult cuMemcpyHtoD_v2(CUdeviceptr dst, const void* src, size_t bytes) {
    FAKE_ENTER_INITIALISED(s);
    FAKE_DIRECTED_COPY(true, dst, false, host_address(src), bytes);
}

CUresult cuMemcpyHtoDAsync_v2(CUdeviceptr dst, const void* src, size_t bytes, CUstream) {
    FAKE_ENTER_INITIALISED(s);
    FAKE_DIRECTED_COPY(true, dst, false, host_address(src), bytes);
}

CUresult cuMemcpyDtoH_v2(void* dst, CUdeviceptr src, size_t bytes) {
    FAKE_ENTER_INITIALISED(s);
    FAKE_DIRECTED_COPY(false, host_address(dst), true, src, bytes);
}

CUresult cuMemcpyDtoHAsync_v2(void* dst, CUdeviceptr src, size_t bytes, CUstream) {
    FAKE_ENTER_INITIALISED(s);
    FAKE_DIRECTED_COPY(false, host_address(dst), true, src, bytes);
}

CUresult cuMemcpyDtoD_v2(CUdeviceptr dst, CUdeviceptr src, size_t bytes) {
    FAKE_ENTER_INITIALISED(s);
    FAKE_DIRECTED_COPY(true, dst, true, src, bytes);
}

CUresult cuMemcpyDtoDAsync_v2(CUdeviceptr dst, CUdeviceptr src, size_t bytes, CUstream) {
    FAKE_ENTER_INITIALISED(s);
    FAKE_DIRECTED_COPY(true, dst, true, src, bytes);
}

CUresult cuMemcpy2D_v2(const CUDA_MEMCPY2D* c) {
    FAKE_ENTER_INITIALISED(s);
    return result(copy_2d(s, c));
}

CUresult cuMemcpy2DAsync_v2(const CUDA_MEMCPY2D* c, CUstream) {
    FAKE_ENTER_INITIALISED(s);
    return result(copy_2d(s, c));
}

// ---- Streams (work runs at once, so they only need to be known) -------------

CUresult cuStreamCreate(CUstream* stream, unsigned int) {
    FAKE_ENTER_INITIALISED(s);
    if (!stream) return result(kCudaErrorInvalidValue);
    if (!live_current_context(s)) return result(kCudaErrorInvalidContext);
    auto* made = new Stream;
    s.streams.insert(made);
    *stream = reinterpret_cast<CUstream>(made);
    return CUDA_SUCCESS;
}

CUresult cuStreamDestroy_v2(CUstream stream) {
    FAKE_ENTER_INITIALISED(s);
    auto* st = reinterpret_cast<Stream*>(stream);
    if (!s.streams.erase(st)) return result(kCudaErrorInvalidHandle);
    delete st;
    return CUDA_SUCCESS;
}

CUresult cuStreamSynchronize(CUstream stream) {
    FAKE_ENTER_INITIALISED(s);
    return result(known_stream(s, stream));
}

CUresult cuStreamQuery(CUstream stream) {
    FAKE_ENTER_INITIALISED(s);
    return result(known_stream(s, stream));
}

// ---- Errors (answer before initialisation too) ------------------------------

CUresult cuGetErrorName(CUresult error, const char** text) {
    FAKE_ENTER(s);
    if (!text) return result(kCudaErrorInvalidValue);
    const ErrorText* e = find_error(error);
    *text = e ? e->name : nullptr;
    return e ? CUDA_SUCCESS : result(kCudaErrorInvalidValue);
}

CUresult cuGetErrorString(CUresult error, const char** text) {
    FAKE_ENTER(s);
    if (!text) return result(kCudaErrorInvalidValue);
    const ErrorText* e = find_error(error);
    *text = e ? e->text : nullptr;
    return e ? CUDA_SUCCESS : result(kCudaErrorInvalidValue);
}

// ---- Not used yet -------------------------------------------------------------

#define FAKE_NOT_SUPPORTED(name, ...)  \
    CUresult name(__VA_ARGS__) {       \
        FAKE_ENTER(s);                 \
        return result(kCudaErrorNotSupported); \
    }

FAKE_NOT_SUPPORTED(cuGraphicsGLRegisterBuffer, CUgraphicsResource*, GLuint, unsigned int)
FAKE_NOT_SUPPORTED(cuCtxSetLimit, CUlimit, size_t)
FAKE_NOT_SUPPORTED(cuMemAllocManaged, CUdeviceptr*, size_t, unsigned int)
FAKE_NOT_SUPPORTED(cuDevicePrimaryCtxRetain, CUcontext*, CUdevice)
FAKE_NOT_SUPPORTED(cuDevicePrimaryCtxRelease, CUdevice)
FAKE_NOT_SUPPORTED(cuDevicePrimaryCtxSetFlags, CUdevice, unsigned int)
FAKE_NOT_SUPPORTED(cuDevicePrimaryCtxGetState, CUdevice, unsigned int*, int*)
FAKE_NOT_SUPPORTED(cuDevicePrimaryCtxReset, CUdevice)
FAKE_NOT_SUPPORTED(cuStreamAddCallback, CUstream, CUstreamCallback*, void*, unsigned int)
FAKE_NOT_SUPPORTED(cuEventCreate, CUevent*, unsigned int)
FAKE_NOT_SUPPORTED(cuEventDestroy_v2, CUevent)
FAKE_NOT_SUPPORTED(cuEventSynchronize, CUevent)
FAKE_NOT_SUPPORTED(cuEventQuery, CUevent)
FAKE_NOT_SUPPORTED(cuEventRecord, CUevent, CUstream)
FAKE_NOT_SUPPORTED(cuLaunchKernel, CUfunction, unsigned int, unsigned int, unsigned int, unsigned int, unsigned int,
                   unsigned int, unsigned int, CUstream, void**, void**)
FAKE_NOT_SUPPORTED(cuLinkCreate, unsigned int, CUjit_option*, void**, CUlinkState*)
FAKE_NOT_SUPPORTED(cuLinkAddData, CUlinkState, CUjitInputType, void*, size_t, const char*, unsigned int,
                   CUjit_option*, void**)
FAKE_NOT_SUPPORTED(cuLinkComplete, CUlinkState, void**, size_t*)
FAKE_NOT_SUPPORTED(cuLinkDestroy, CUlinkState)
FAKE_NOT_SUPPORTED(cuModuleLoadData, CUmodule*, const void*)
FAKE_NOT_SUPPORTED(cuModuleUnload, CUmodule)
FAKE_NOT_SUPPORTED(cuModuleGetFunction, CUfunction*, CUmodule, const char*)
FAKE_NOT_SUPPORTED(cuModuleGetGlobal, CUdeviceptr*, size_t*, CUmodule, const char*)
FAKE_NOT_SUPPORTED(cuTexObjectCreate, CUtexObject*, const CUDA_RESOURCE_DESC*, const CUDA_TEXTURE_DESC*,
                   const CUDA_RESOURCE_VIEW_DESC*)
FAKE_NOT_SUPPORTED(cuTexObjectDestroy, CUtexObject)
FAKE_NOT_SUPPORTED(cuGLGetDevices_v2, unsigned int*, CUdevice*, unsigned int, CUGLDeviceList)
FAKE_NOT_SUPPORTED(cuGraphicsGLRegisterImage, CUgraphicsResource*, GLuint, GLenum, unsigned int)
FAKE_NOT_SUPPORTED(cuGraphicsUnregisterResource, CUgraphicsResource)
FAKE_NOT_SUPPORTED(cuGraphicsMapResources, unsigned int, CUgraphicsResource*, CUstream)
FAKE_NOT_SUPPORTED(cuGraphicsUnmapResources, unsigned int, CUgraphicsResource*, CUstream)
FAKE_NOT_SUPPORTED(cuGraphicsSubResourceGetMappedArray, CUarray*, CUgraphicsResource, unsigned int, unsigned int)
FAKE_NOT_SUPPORTED(cuGraphicsResourceGetMappedPointer_v2, CUdeviceptr*, size_t*, CUgraphicsResource)
FAKE_NOT_SUPPORTED(cuArray3DCreate_v2, CUarray*, const CUDA_ARRAY3D_DESCRIPTOR*)
FAKE_NOT_SUPPORTED(cuArrayDestroy, CUarray)

// ---- Control ------------------------------------------------------------------

void fake_cuda_reset() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.devices = {kDefaultDevice};
    s.init_result = kCudaSuccess;
    s.initialised = false;
    s.cap = std::numeric_limits<std::size_t>::max();
    s.calls.clear();
    s.failures.clear();
}

void fake_cuda_set_devices(const char* const* names, int count) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.devices.clear();
    for (int i = 0; i < count; ++i) s.devices.emplace_back(names[i] ? names[i] : "");
}

void fake_cuda_set_init_result(int code) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.init_result = code;
    if (code != kCudaSuccess) s.initialised = false;
}

void fake_cuda_fail_call(const char* function, int nth, int code) {
    if (!function || nth < 1) return;
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.failures[function].push_back({s.calls[function] + nth, code});
}

long fake_cuda_call_count(const char* function) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.calls.find(function ? function : "");
    return it == s.calls.end() ? 0 : it->second;
}

void fake_cuda_set_memory_cap(std::size_t bytes) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.cap = bytes;
}

std::size_t fake_cuda_allocated_bytes() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.allocated;
}

int fake_cuda_allocation_count() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return static_cast<int>(s.memory.size());
}

CUcontext fake_cuda_thread_context() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return live_current_context(s) ? reinterpret_cast<CUcontext>(context_stack.back()) : nullptr;
}

int fake_cuda_context_info(CUcontext context, int* device, unsigned* flags) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto* c = reinterpret_cast<Context*>(context);
    if (!s.contexts.count(c)) return kCudaErrorInvalidContext;
    if (device) *device = c->device;
    if (flags) *flags = c->flags;
    return kCudaSuccess;
}

void* fake_cuda_host_pointer(CUdeviceptr address, std::size_t bytes) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return device_range(s, address, bytes);
}

}  // extern "C"
