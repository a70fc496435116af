// A stand-in for the GPU driver that runs on the CPU, so the plug-in's own
// logic (contexts, locks, memory, error reporting) runs in tests on machines
// without the GPU. Every export the packaged loader insists on is here; the
// ones nothing uses yet answer kCudaErrorNotSupported. Kernels run as their
// CPU twin, built from the same per-pixel code; OpenGL buffers are mapped
// through Mesa.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/gl/GLApi.h"
#include "platform/gl/GLPlatform.h"
#include "service_engine/nvVantle/Utils/ColorSpace.h"
#include "tools/fake_cuda/FakeCudaControl.h"
#include "tools/fake_cuda/PlannedCalls.h"

namespace {

// Integer codes from the helpers become the driver's result type here; every export returns
// through this or CUDA_SUCCESS.
CUresult result(int code) { return static_cast<CUresult>(code); }

// A context is only its device and creation flags; its identity is its address, kept in
// State::contexts while it is alive.
struct Context {
    CUdevice device = 0;
    unsigned flags = 0;
};

// Work runs synchronously, so a stream carries no state and only has to be a known pointer.
struct Stream {};

// The single device a fresh start or fake_cuda_reset reports; tests replace the list with
// fake_cuda_set_devices.
const char* const kDefaultDevice = "Stand-in GPU 0";
// Device addresses lie above every user-space address, so a device pointer
// is never mistaken for host memory, and they are never reused, so a second
// free of one is always seen.
constexpr CUdeviceptr kDeviceBase = CUdeviceptr(1) << 56;
// Unowned gap after each block: an access running past a block's end lands outside every block and
// is refused instead of reaching the next one.
constexpr CUdeviceptr kGuard = 4096;
// Blocks start on multiples of this above kDeviceBase, cuMemAllocPitch pads rows to it, and the
// device reports it as its texture pitch alignment.
constexpr std::size_t kPitchAlignment = 512;


using vantle::color::kKernelCount;

struct Module;
// A kernel handle points at one of these inside its module's array, so cuLaunchKernel finds the
// module from the pointer's position.
struct Function {
    Module* module = nullptr;
    int kernel = 0;
};

// A loaded kernel image. Whatever image is handed over, it holds the 25
// conversion kernels (as their CPU twin) and the two matrix constants.
struct Module {
    // The context current at load; launches must run under it, and destroying it unloads the
    // module.
    Context* context = nullptr;
    Function functions[kKernelCount];
    // Device addresses of the two matrix blocks in State::constants; zero-filled at load.
    CUdeviceptr yuv_to_rgb = 0;
    CUdeviceptr rgb_to_yuv = 0;
};

// A registered OpenGL buffer; while mapped, its storage is device memory at
// the address OpenGL maps it to.
struct Resource {
    // OpenGL buffer name; mapped and size are set only between a map and the matching unmap.
    GLuint buffer = 0;
    unsigned flags = 0;
    unsigned char* mapped = nullptr;
    std::size_t size = 0;
};

// All driver state, guarded by mutex except device_ns, which is atomic so time can be added or
// read without the lock.
struct State {
    std::mutex mutex;
    std::vector<std::string> devices{kDefaultDevice};
    // What cuInit answers with; anything but success keeps the driver uninitialised.
    int init_result = kCudaSuccess;
    // Set only by a successful cuInit; every export except cuInit, the error texts and the
    // unsupported ones refuses to run before that.
    bool initialised = false;
    std::set<Context*> contexts;
    std::set<Stream*> streams;
    // Caller allocations by start address; the map's ordering lets block_range find the block
    // around any address.
    std::map<CUdeviceptr, std::vector<unsigned char>> memory;
    // The modules' constants: device memory, but not the caller's allocations.
    std::map<CUdeviceptr, std::vector<unsigned char>> constants;
    // Decoded pictures the decode stand-in has mapped: device memory that is
    // the decoder's, not the caller's.
    std::map<CUdeviceptr, std::vector<unsigned char>> surfaces;
    // Storage of unmapped pictures, for the next ones: a picture per frame
    // would otherwise cost a fresh allocation each time.
    std::vector<std::vector<unsigned char>> spare_surfaces;
    std::set<Module*> modules;
    std::set<Resource*> resources;
    // Mapped OpenGL buffers by address, with their size.
    std::map<CUdeviceptr, std::size_t> mapped;
    // Grid x, y, z and block x, y, z of the last launch that ran.
    unsigned last_launch[6] = {};
    // Only ever grows, so no address is handed out twice, whether for an allocation, a constant or
    // a surface.
    CUdeviceptr next_address = kDeviceBase;
    // Bytes of caller allocations only; constants and surfaces do not count toward cap.
    std::size_t allocated = 0;
    // Test-set limit on allocated; a request that would pass it fails with out of memory.
    std::size_t cap = std::numeric_limits<std::size_t>::max();
    // Consulted on entry to every export for a planned failure, and read by fake_cuda_call_count.
    vantle::fake::PlannedCalls planned;
    // Time spent on work a GPU does on its own engines (copies, fills,
    // kernels, pictures); nanoseconds.
    std::atomic<long long> device_ns{0};
};

// Never destroyed: a test's threads may still call in while the process ends.
State& state() {
    static State* s = new State;
    return *s;
}

// Counts the scope's time as device work.
class DeviceWork {
public:
    // Starts the clock on construction; the destructor adds the elapsed time, so every return
    // after this point is counted.
    explicit DeviceWork(State& s) : s_(s), start_(std::chrono::steady_clock::now()) {}
    ~DeviceWork() {
        s_.device_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_)
                            .count();
    }
    DeviceWork(const DeviceWork&) = delete;
    DeviceWork& operator=(const DeviceWork&) = delete;

private:
    State& s_;
    std::chrono::steady_clock::time_point start_;
};

// In the static TLS block: the leak checker misreads a block that a library
// opened at run time gets on demand, and this one is always opened so.
__attribute__((tls_model("initial-exec"))) thread_local std::vector<Context*> context_stack;

// Returns a planned failure code for this call, or zero to proceed; the name is the export's own
// __func__.
int enter(State& s, const char* function) { return s.planned.enter(function); }

// Holds the lock for the rest of the export, so each call runs alone; a planned failure returns
// before any argument is checked.
#define FAKE_ENTER(s)                                  \
    State& s = state();                                \
    std::lock_guard lock(s.mutex);                     \
    if (int planned = enter(s, __func__)) return result(planned)

// As FAKE_ENTER, then refuses with not-initialized until cuInit has succeeded.
#define FAKE_ENTER_INITIALISED(s)                      \
    FAKE_ENTER(s);                                     \
    if (!s.initialised) return result(kCudaErrorNotInitialized)

// The thread's current context is the top of its own stack, and counts only while it is still in
// State::contexts, since any thread may have destroyed it.
bool live_current_context(State& s) {
    return !context_stack.empty() && s.contexts.count(context_stack.back()) != 0;
}

// The host bytes of [address, address + bytes) when that lies inside one
// block of `blocks`.
unsigned char* block_range(std::map<CUdeviceptr, std::vector<unsigned char>>& blocks, CUdeviceptr address,
                           std::size_t bytes) {
    // upper_bound finds the first block starting after address; the block before it is the only
    // one that can contain it.
    auto it = blocks.upper_bound(address);
    if (it == blocks.begin()) return nullptr;
    --it;
    const CUdeviceptr offset = address - it->first;
    // Tested by subtraction so a huge size cannot wrap around; a zero-byte range exactly at a
    // block's end passes.
    if (offset > it->second.size() || bytes > it->second.size() - offset) return nullptr;
    return it->second.data() + offset;
}

// The host bytes of [address, address + bytes) when that lies inside one
// allocation, one module constant or one mapped OpenGL buffer.
unsigned char* device_range(State& s, CUdeviceptr address, std::size_t bytes) {
    // Caller allocations, module constants, decoded surfaces and mapped buffers are searched in
    // turn; the range resolves only if it lies within one of them.
    if (unsigned char* p = block_range(s.memory, address, bytes)) return p;
    if (unsigned char* p = block_range(s.constants, address, bytes)) return p;
    if (unsigned char* p = block_range(s.surfaces, address, bytes)) return p;
    auto it = s.mapped.upper_bound(address);
    if (it == s.mapped.begin()) return nullptr;
    --it;
    const CUdeviceptr offset = address - it->first;
    if (offset > it->second || bytes > it->second - offset) return nullptr;
    // A mapped buffer's device address is its host mapping, so the address itself is the host
    // pointer.
    return reinterpret_cast<unsigned char*>(static_cast<std::uintptr_t>(address));
}

// Mapped OpenGL buffers lie among host addresses but are device memory.
bool is_device_address(State& s, CUdeviceptr address) {
    // Everything from kDeviceBase up is device memory; lower addresses are only inside a mapped
    // buffer, end excluded.
    if (address >= kDeviceBase) return true;
    auto it = s.mapped.upper_bound(address);
    return it != s.mapped.begin() && address - std::prev(it)->first < std::prev(it)->second;
}

// A unified-address copy end: device addresses must be inside an
// allocation, anything else is host memory the caller vouches for.
unsigned char* either_range(State& s, CUdeviceptr address, std::size_t bytes) {
    if (is_device_address(s, address)) return device_range(s, address, bytes);
    // Host ends are taken as given, without a range check.
    return reinterpret_cast<unsigned char*>(static_cast<std::uintptr_t>(address));
}

// Zero bytes is invalid rather than a no-op, and a context must be current although the block is
// not tied to it.
int allocate(State& s, CUdeviceptr* out, std::size_t bytes) {
    if (!out || bytes == 0) return kCudaErrorInvalidValue;
    if (!live_current_context(s)) return kCudaErrorInvalidContext;
    // Written to avoid overflow: with cap 1000 and 600 allocated, a request of 500 fails because
    // 600 > 1000 - 500.
    if (bytes > s.cap || s.allocated > s.cap - bytes) return kCudaErrorOutOfMemory;
    std::vector<unsigned char> block;
    try {
        block.assign(bytes, 0);
    } catch (const std::bad_alloc&) {
        return kCudaErrorOutOfMemory;
    }
    const CUdeviceptr address = s.next_address;
    // Skips the block and the guard, rounded up to the alignment: 100 bytes move the next address
    // by (100 + 4096 + 511) / 512 * 512 = 4608.
    s.next_address += (bytes + kGuard + kPitchAlignment - 1) / kPitchAlignment * kPitchAlignment;
    s.memory.emplace(address, std::move(block));
    s.allocated += bytes;
    *out = address;
    return kCudaSuccess;
}

// One-dimensional copy between any two ends; memmove keeps overlapping ranges within one block
// correct.
int copy(State& s, CUdeviceptr dst, CUdeviceptr src, std::size_t bytes) {
    if (!live_current_context(s)) return kCudaErrorInvalidContext;
    // A zero-length copy succeeds without looking at either address.
    if (bytes == 0) return kCudaSuccess;
    unsigned char* to = either_range(s, dst, bytes);
    unsigned char* from = either_range(s, src, bytes);
    if (!to || !from) return kCudaErrorInvalidValue;
    DeviceWork work(s);
    std::memmove(to, from, bytes);
    return kCudaSuccess;
}

CUdeviceptr host_address(const void* p) { return static_cast<CUdeviceptr>(reinterpret_cast<std::uintptr_t>(p)); }

// One end of a 2D copy: the first byte and the span the rows cover.
unsigned char* plane_range(State& s, CUmemorytype type, const void* host, CUdeviceptr device, std::size_t x,
                           std::size_t y, std::size_t pitch, std::size_t width, std::size_t height) {
    // Rows wider than their pitch would overlap; a single row needs no pitch check.
    if (height > 1 && pitch < width) return nullptr;
    // Only the bytes the rows reach, not height full pitches: pitch 2048, width 1920 and 1080 rows
    // span 1079 * 2048 + 1920 = 2211712 bytes.
    const std::size_t span = height == 0 ? 0 : (height - 1) * pitch + width;
    const std::size_t start = y * pitch + x;
    if (type == CU_MEMORYTYPE_HOST)
        return host ? static_cast<unsigned char*>(const_cast<void*>(host)) + start : nullptr;
    // The device range starts at the x and y offset, so an offset that pushes rows past the
    // block's end fails.
    if (type == CU_MEMORYTYPE_DEVICE) return device_range(s, device + start, span);
    // Any other memory type resolves to nothing, so copy_2d answers invalid value.
    return nullptr;
}

int copy_2d(State& s, const CUDA_MEMCPY2D* c) {
    if (!c) return kCudaErrorInvalidValue;
    if (!live_current_context(s)) return kCudaErrorInvalidContext;
    if (c->srcMemoryType == CU_MEMORYTYPE_ARRAY || c->dstMemoryType == CU_MEMORYTYPE_ARRAY)
        return kCudaErrorNotSupported;
    // An empty copy succeeds before either end is resolved.
    if (c->WidthInBytes == 0 || c->Height == 0) return kCudaSuccess;
    unsigned char* from = plane_range(s, c->srcMemoryType, c->srcHost, c->srcDevice, c->srcXInBytes, c->srcY,
                                      c->srcPitch, c->WidthInBytes, c->Height);
    unsigned char* to = plane_range(s, c->dstMemoryType, c->dstHost, c->dstDevice, c->dstXInBytes, c->dstY,
                                    c->dstPitch, c->WidthInBytes, c->Height);
    if (!from || !to) return kCudaErrorInvalidValue;
    DeviceWork work(s);
    // Row by row, because the two pitches may differ.
    for (std::size_t row = 0; row < c->Height; ++row)
        std::memmove(to + row * c->dstPitch, from + row * c->srcPitch, c->WidthInBytes);
    return kCudaSuccess;
}

// The null stream is always there.
int known_stream(State& s, CUstream stream) {
    // Handle zero is the default stream; any other must come from cuStreamCreate and not yet be
    // destroyed.
    return stream && !s.streams.count(reinterpret_cast<Stream*>(stream)) ? kCudaErrorInvalidHandle : kCudaSuccess;
}

struct ErrorText {
    int code;
    const char* name;
    const char* text;
};

// The codes the two error exports can name; any code missing here makes them fail.
const ErrorText kErrors[] = {
    {0, "CUDA_SUCCESS", "no error"},
    {1, "CUDA_ERROR_INVALID_VALUE", "invalid argument"},
    {2, "CUDA_ERROR_OUT_OF_MEMORY", "out of memory"},
    {3, "CUDA_ERROR_NOT_INITIALIZED", "initialization error"},
    {4, "CUDA_ERROR_DEINITIALIZED", "driver shutting down"},
    {100, "CUDA_ERROR_NO_DEVICE", "no CUDA-capable device is detected"},
    {101, "CUDA_ERROR_INVALID_DEVICE", "invalid device ordinal"},
    {200, "CUDA_ERROR_INVALID_IMAGE", "device kernel image is invalid"},
    {201, "CUDA_ERROR_INVALID_CONTEXT", "invalid device context"},
    {205, "CUDA_ERROR_MAP_FAILED", "mapping of buffer object failed"},
    {208, "CUDA_ERROR_ALREADY_MAPPED", "resource already mapped"},
    {211, "CUDA_ERROR_NOT_MAPPED", "resource not mapped"},
    {400, "CUDA_ERROR_INVALID_HANDLE", "invalid resource handle"},
    {500, "CUDA_ERROR_NOT_FOUND", "named symbol not found"},
    {600, "CUDA_ERROR_NOT_READY", "device not ready"},
    {700, "CUDA_ERROR_ILLEGAL_ADDRESS", "an illegal memory access was encountered"},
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

namespace {

// ---- Kernels' CPU twin ------------------------------------------------------

namespace twin {

using vantle::color::ColorType;
using vantle::color::KernelFamily;
using vantle::color::kKernels;

// Maps each colour enum to the pixel struct the shared per-pixel code takes.
template <ColorType C>
struct ColorOf;
template <>
struct ColorOf<ColorType::RGBA32> {
    using type = RGBA32;
};
template <>
struct ColorOf<ColorType::BGRA32> {
    using type = BGRA32;
};
template <>
struct ColorOf<ColorType::RGBA64> {
    using type = RGBA64;
};
template <>
struct ColorOf<ColorType::BGRA64> {
    using type = BGRA64;
};

// Everything one launch hands a kernel's CPU twin: grid and block shape, host pointers to the
// checked source and destination, pitches in bytes, picture size and the matrix.
struct Launch {
    unsigned grid_x, grid_y, block_x, block_y;
    const std::uint8_t* source;
    int source_pitch;
    std::uint8_t* destination;
    int destination_pitch;
    int width, height;
    const vantle::color::Matrix3* matrix;
};

// 4:4:4 kernels read full-size chroma planes instead of the 4:2:0 layout.
constexpr bool is_444(KernelFamily f) { return f == KernelFamily::Yuv444ToRgb || f == KernelFamily::Yuv444ToRgbPlanar; }
// Planar kernels write three separate planes of one byte per pixel instead of packed pixels.
constexpr bool is_planar(KernelFamily f) {
    return f == KernelFamily::YuvToRgbPlanar || f == KernelFamily::Yuv444ToRgbPlanar;
}

// Every thread of every block, in turn, as the GPU would run them side by side.
template <int I>
void run(const Launch& l) {
    // Everything about the kernel is fixed at compile time: the sample type from its bit depth and
    // the unit each thread handles from its layout and pixel size.
    constexpr vantle::color::KernelInstance k = kKernels[I];
    using Rgb = typename ColorOf<k.color>::type;
    using Yuv = std::conditional_t<k.sample_bits == 8, uchar2, ushort2>;
    using Unit = std::conditional_t<is_planar(k.family), uchar2, std::conditional_t<sizeof(Rgb) == 4, uint2, ulonglong2>>;
    const float(&m)[3][3] = l.matrix->m;
    // Threads run one after another in block order; nothing runs concurrently.
    for (unsigned by = 0; by < l.grid_y; ++by)
        for (unsigned bx = 0; bx < l.grid_x; ++bx)
            for (unsigned ty = 0; ty < l.block_y; ++ty)
                for (unsigned tx = 0; tx < l.block_x; ++tx) {
                    // The family picks the conversion direction at compile time, so each
                    // instantiation contains only one of the two thread functions.
                    if constexpr (k.family == KernelFamily::RgbToYuv)
                        vantle::color::rgb_to_yuv_thread<Yuv, Rgb, Unit>(
                            bx, by, l.block_x, l.block_y, tx, ty, l.source, l.source_pitch, l.destination,
                            l.destination_pitch, l.width, l.height, m);
                    else
                        vantle::color::yuv_to_rgb_thread<Yuv, Rgb, Unit, is_444(k.family), is_planar(k.family)>(
                            bx, by, l.block_x, l.block_y, tx, ty, l.source, l.source_pitch, l.destination,
                            l.destination_pitch, l.width, l.height, m);
                }
}

using Twin = void (*)(const Launch&);
// Instantiates run once per kernel index, so kTwins[i] runs kKernels[i].
template <std::size_t... I>
constexpr std::array<Twin, sizeof...(I)> make_table(std::index_sequence<I...>) {
    return {&run<static_cast<int>(I)>...};
}
constexpr auto kTwins = make_table(std::make_index_sequence<vantle::color::kKernelCount>());

// Bytes from a plane set's first byte to one past the last a kernel may touch.
std::size_t extent(std::size_t rows, int pitch, std::size_t row_bytes) {
    return rows == 0 ? 0 : (rows - 1) * static_cast<std::size_t>(pitch) + row_bytes;
}

struct Extents {
    std::size_t source, destination;
};

// The spans a launch may touch at source and destination, which cuLaunchKernel requires to lie
// inside device memory.
Extents extents(int kernel, int source_pitch, int destination_pitch, int width, int height) {
    const vantle::color::KernelInstance& k = kKernels[kernel];
    const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    const std::size_t sample = k.sample_bits / 8;
    const std::size_t pixel = k.color == ColorType::RGBA32 || k.color == ColorType::BGRA32 ? 4 : 8;
    // 4:2:0: luma rows, then rows of U, V pairs for two columns each.
    const std::size_t rows_420 = h + (h + 1) / 2, pairs_420 = (w + 1) / 2 * 2;
    // RGB to YUV reads h rows of w packed pixels and writes the 4:2:0 layout.
    if (k.family == KernelFamily::RgbToYuv)
        return {extent(h, source_pitch, w * pixel), extent(rows_420, destination_pitch, pairs_420 * sample)};
    // 4:4:4 input is three full planes stacked at the source pitch, 3h rows; other kinds read the
    // 4:2:0 layout.
    const std::size_t source = is_444(k.family) ? extent(3 * h, source_pitch, w * sample)
                                                : extent(rows_420, source_pitch, pairs_420 * sample);
    // Planar output is three planes stacked at the destination pitch, 3h rows of w bytes; packed
    // output is h rows of w pixels.
    const std::size_t destination =
        is_planar(k.family) ? extent(3 * h, destination_pitch, w) : extent(h, destination_pitch, w * pixel);
    return {source, destination};
}

}  // namespace twin

// ---- OpenGL, for the interop calls -------------------------------------------

struct GlCalls {
    // Entry points fetched by name through the platform's proc-address lookup, used only by the
    // interop calls.
    PFNGLBINDBUFFERPROC bind_buffer;
    PFNGLISBUFFERPROC is_buffer;
    PFNGLGETBUFFERPARAMETERIVPROC buffer_parameter;
    PFNGLMAPBUFFERRANGEPROC map_range;
    PFNGLUNMAPBUFFERPROC unmap;
    void (*get_integer)(GLenum, GLint*);
};

template <typename Call>
Call gl_call(const char* name) {
    return reinterpret_cast<Call>(vantle::gl::default_proc_address(name));
}

// Fetched once; interop calls run with the caller's OpenGL context current.
const GlCalls* gl() {
    // Looked up once, on the first call; if any lookup failed, every later call returns null as
    // well and interop is refused.
    static const GlCalls calls = {
        gl_call<PFNGLBINDBUFFERPROC>("glBindBuffer"),
        gl_call<PFNGLISBUFFERPROC>("glIsBuffer"),
        gl_call<PFNGLGETBUFFERPARAMETERIVPROC>("glGetBufferParameteriv"),
        gl_call<PFNGLMAPBUFFERRANGEPROC>("glMapBufferRange"),
        gl_call<PFNGLUNMAPBUFFERPROC>("glUnmapBuffer"),
        gl_call<void (*)(GLenum, GLint*)>("glGetIntegerv"),
    };
    const bool complete = calls.bind_buffer && calls.is_buffer && calls.buffer_parameter && calls.map_range &&
                          calls.unmap && calls.get_integer;
    return complete ? &calls : nullptr;
}

// Runs `work` with the buffer bound to the copy-write target, which no
// upload reads, and puts back what was bound there.
template <typename Work>
void with_buffer_bound(const GlCalls& g, GLuint buffer, Work work) {
    // The previous binding is read first so it can be put back after work.
    GLint previous = 0;
    g.get_integer(GL_COPY_WRITE_BUFFER_BINDING, &previous);
    g.bind_buffer(GL_COPY_WRITE_BUFFER, buffer);
    work();
    g.bind_buffer(GL_COPY_WRITE_BUFFER, static_cast<GLuint>(previous));
}

bool map_buffer(State& s, Resource& r) {
    const GlCalls* g = gl();
    if (!g) return false;
    // Access follows the registration flags: write-discard maps for writing and drops the old
    // contents, read-only maps for reading, otherwise both.
    GLbitfield access = GL_MAP_READ_BIT | GL_MAP_WRITE_BIT;
    if (r.flags & CU_GRAPHICS_REGISTER_FLAGS_WRITE_DISCARD)
        access = GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT;
    else if (r.flags & CU_GRAPHICS_REGISTER_FLAGS_READ_ONLY)
        access = GL_MAP_READ_BIT;
    void* p = nullptr;
    GLint size = 0;
    with_buffer_bound(*g, r.buffer, [&] {
        g->buffer_parameter(GL_COPY_WRITE_BUFFER, GL_BUFFER_SIZE, &size);
        // A buffer without storage is never mapped, so the map fails.
        if (size > 0) p = g->map_range(GL_COPY_WRITE_BUFFER, 0, size, access);
    });
    if (!p) return false;
    r.mapped = static_cast<unsigned char*>(p);
    r.size = static_cast<std::size_t>(size);
    // Recorded by host address, so device_range and is_device_address treat the mapping as device
    // memory.
    s.mapped[host_address(p)] = r.size;
    return true;
}

void unmap_buffer(State& s, Resource& r) {
    // The record goes first, so the range stops resolving even when OpenGL is unavailable and the
    // unmap itself cannot run.
    s.mapped.erase(host_address(r.mapped));
    r.mapped = nullptr;
    r.size = 0;
    if (const GlCalls* g = gl()) with_buffer_bound(*g, r.buffer, [&] { g->unmap(GL_COPY_WRITE_BUFFER); });
}

// A handle counts only while it is still registered; any other value gives null without being
// dereferenced.
Resource* find_resource(State& s, CUgraphicsResource resource) {
    auto* r = reinterpret_cast<Resource*>(resource);
    return s.resources.count(r) ? r : nullptr;
}

// Whether a map (resources unmapped) or an unmap (all mapped) of these may
// run; kCudaSuccess when it may.
int check_resources(State& s, unsigned count, CUgraphicsResource* resources, CUstream stream, bool want_mapped) {
    if (!live_current_context(s)) return kCudaErrorInvalidContext;
    if (count == 0 || !resources) return kCudaErrorInvalidValue;
    if (int code = known_stream(s, stream)) return code;
    for (unsigned i = 0; i < count; ++i) {
        Resource* r = find_resource(s, resources[i]);
        if (!r) return kCudaErrorInvalidHandle;
        // Mapping a mapped resource reports already-mapped; unmapping an unmapped one reports
        // not-mapped.
        if ((r->mapped != nullptr) != want_mapped) return want_mapped ? kCudaErrorNotMapped : kCudaErrorAlreadyMapped;
    }
    return kCudaSuccess;
}

// As find_resource: only a loaded module's handle resolves.
Module* find_module(State& s, CUmodule module) {
    auto* m = reinterpret_cast<Module*>(module);
    return s.modules.count(m) ? m : nullptr;
}

// Same addressing as allocate, for blocks the caller did not allocate, so neither allocated nor
// cap is involved.
CUdeviceptr add_block(State& s, std::map<CUdeviceptr, std::vector<unsigned char>>& blocks,
                      std::vector<unsigned char> bytes) {
    const CUdeviceptr address = s.next_address;
    s.next_address += (bytes.size() + kGuard + kPitchAlignment - 1) / kPitchAlignment * kPitchAlignment;
    blocks.emplace(address, std::move(bytes));
    return address;
}

CUdeviceptr add_constant(State& s, std::size_t bytes) {
    return add_block(s, s.constants, std::vector<unsigned char>(bytes, 0));
}

// Both constants are erased, so their addresses stop resolving once the module is gone.
void unload(State& s, Module* m) {
    s.constants.erase(m->yuv_to_rgb);
    s.constants.erase(m->rgb_to_yuv);
    s.modules.erase(m);
    delete m;
}

}  // namespace

// Declared through the loader's own call types, so a signature that drifts
// from what the plug-in calls does not compile.
extern "C" {
// Each loader type is used as a function type, so these lines declare functions, not pointers.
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
tcuModuleLoadData cuModuleLoadData;
tcuModuleUnload cuModuleUnload;
tcuModuleGetFunction cuModuleGetFunction;
tcuLaunchKernel cuLaunchKernel;
tcuGraphicsUnregisterResource cuGraphicsUnregisterResource;
tcuGraphicsMapResources cuGraphicsMapResources;
tcuGraphicsUnmapResources cuGraphicsUnmapResources;
tcuGraphicsResourceGetMappedPointer cuGraphicsResourceGetMappedPointer_v2;
// The calls the loader's table leaves out.
CUresult cuCtxSetCurrent(CUcontext ctx);
CUresult cuCtxGetCurrent(CUcontext* ctx);
CUresult cuGraphicsGLRegisterBuffer(CUgraphicsResource* resource, GLuint buffer, unsigned int flags);
CUresult cuModuleGetGlobal_v2(CUdeviceptr* address, size_t* bytes, CUmodule module, const char* name);
}

extern "C" {

// ---- Devices ----------------------------------------------------------------

CUresult cuInit(unsigned int flags) {
    FAKE_ENTER(s);
    // Nonzero flags are refused before any state changes.
    if (flags != 0) return result(kCudaErrorInvalidValue);
    // A failed initialisation leaves the driver uninitialised.
    s.initialised = s.init_result == kCudaSuccess && !s.devices.empty();
    // A planned init failure takes precedence over an empty device list.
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

// A device handle is just its ordinal in the device list.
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
    // Truncates to len - 1 characters and always terminates: len 5 gives "Stan".
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(len) - 1);
    std::memcpy(name, text.data(), n);
    name[n] = '\0';
    return CUDA_SUCCESS;
}

CUresult cuDeviceGetAttribute(int* value, CUdevice_attribute attribute, CUdevice device) {
    FAKE_ENTER_INITIALISED(s);
    if (!value) return result(kCudaErrorInvalidValue);
    if (device < 0 || device >= static_cast<int>(s.devices.size())) return result(kCudaErrorInvalidDevice);
    // Fixed answers: compute capability 7.5, pitch alignment kPitchAlignment and unified
    // addressing on; every other attribute reads 0.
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
    // Owned by State::contexts until cuCtxDestroy_v2 deletes it.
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
    // An unknown or already destroyed handle fails before anything is freed.
    if (!s.contexts.erase(c)) return result(kCudaErrorInvalidContext);
    // Its modules go with it.
    for (auto it = s.modules.begin(); it != s.modules.end();) {
        // The iterator moves on before unload, which erases the module from the set being walked.
        Module* m = *it++;
        if (m->context == c) unload(s, m);
    }
    delete c;
    // Other threads' stacks may still name it; every use checks liveness.
    std::erase(context_stack, c);
    return CUDA_SUCCESS;
}

CUresult cuCtxSetCurrent(CUcontext context) {
    FAKE_ENTER_INITIALISED(s);
    auto* c = reinterpret_cast<Context*>(context);
    // Null pops the top entry, and still succeeds when the stack is empty.
    if (!c) {
        if (!context_stack.empty()) context_stack.pop_back();
        return CUDA_SUCCESS;
    }
    if (!s.contexts.count(c)) return result(kCudaErrorInvalidContext);
    // A context replaces the top entry, keeping the stack's depth, or becomes its only entry.
    if (context_stack.empty())
        context_stack.push_back(c);
    else
        context_stack.back() = c;
    return CUDA_SUCCESS;
}

// A destroyed context on top reads as none.
CUresult cuCtxGetCurrent(CUcontext* context) {
    FAKE_ENTER_INITIALISED(s);
    if (!context) return result(kCudaErrorInvalidValue);
    *context = live_current_context(s) ? reinterpret_cast<CUcontext>(context_stack.back()) : nullptr;
    return CUDA_SUCCESS;
}

CUresult cuCtxPushCurrent_v2(CUcontext context) {
    FAKE_ENTER_INITIALISED(s);
    auto* c = reinterpret_cast<Context*>(context);
    // Only live contexts may be pushed; one context may appear several times on the stack.
    if (!s.contexts.count(c)) return result(kCudaErrorInvalidContext);
    context_stack.push_back(c);
    return CUDA_SUCCESS;
}

CUresult cuCtxPopCurrent_v2(CUcontext* context) {
    FAKE_ENTER_INITIALISED(s);
    // Pops the top entry even when that context has been destroyed.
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
    // Width and height must be nonzero; element_size is validated but otherwise unused.
    if (!pitch || width == 0 || height == 0) return result(kCudaErrorInvalidValue);
    if (element_size != 4 && element_size != 8 && element_size != 16) return result(kCudaErrorInvalidValue);
    // Rows are padded to kPitchAlignment: a width of 1921 bytes gives a pitch of 2048.
    const std::size_t padded = (width + kPitchAlignment - 1) / kPitchAlignment * kPitchAlignment;
    // Refuses a padding that wrapped, or a pitch times height that would not fit size_t, before
    // allocating.
    if (padded < width || height > std::numeric_limits<std::size_t>::max() / padded)
        return result(kCudaErrorOutOfMemory);
    int code = allocate(s, address, padded * height);
    // The pitch is written only on success.
    if (code == kCudaSuccess) *pitch = padded;
    return result(code);
}

CUresult cuMemFree_v2(CUdeviceptr address) {
    FAKE_ENTER_INITIALISED(s);
    // Only the exact start of a caller allocation frees; an interior address, a constant, a
    // surface or a second free fails, since addresses are never reused.
    auto it = s.memory.find(address);
    if (it == s.memory.end()) return result(kCudaErrorInvalidValue);
    s.allocated -= it->second.size();
    s.memory.erase(it);
    return CUDA_SUCCESS;
}

CUresult cuMemsetD8Async(CUdeviceptr address, unsigned char value, size_t bytes, CUstream) {
    FAKE_ENTER_INITIALISED(s);
    // The range must lie within one device block or mapped buffer.
    if (!live_current_context(s)) return result(kCudaErrorInvalidContext);
    unsigned char* to = device_range(s, address, bytes);
    if (!to) return result(kCudaErrorInvalidValue);
    DeviceWork work(s);
    std::memset(to, value, bytes);
    return CUDA_SUCCESS;
}

CUresult cuMemcpy(CUdeviceptr dst, CUdeviceptr src, size_t bytes) {
    FAKE_ENTER_INITIALISED(s);
    return result(copy(s, dst, src, bytes));
}

// Runs at once and ignores the stream, so the copy is complete on return.
CUresult cuMemcpyAsync(CUdeviceptr dst, CUdeviceptr src, size_t bytes, CUstream) {
    FAKE_ENTER_INITIALISED(s);
    return result(copy(s, dst, src, bytes));
}

// Directed copies insist that each end is of its stated kind.
#define FAKE_DIRECTED_COPY(dst_is_device, dst, src_is_device, src, bytes)                          \
    if ((dst_is_device) != is_device_address(s, dst) || (src_is_device) != is_device_address(s, src)) \
        return result(kCudaErrorInvalidValue);                                                    \
    return result(copy(s, dst, src, bytes))

// The device end must be device memory and the host end must not be; otherwise invalid value,
// before any byte moves.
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
    // Owned by State::streams until cuStreamDestroy_v2.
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

// Nothing is ever pending, so synchronizing or querying a known stream succeeds at once.
CUresult cuStreamSynchronize(CUstream stream) {
    FAKE_ENTER_INITIALISED(s);
    return result(known_stream(s, stream));
}

CUresult cuStreamQuery(CUstream stream) {
    FAKE_ENTER_INITIALISED(s);
    return result(known_stream(s, stream));
}

// ---- Modules and launches ---------------------------------------------------

CUresult cuModuleLoadData(CUmodule* module, const void* image) {
    FAKE_ENTER_INITIALISED(s);
    // The image's bytes are never read: any non-null image loads every kernel.
    if (!module || !image) return result(kCudaErrorInvalidValue);
    if (!live_current_context(s)) return result(kCudaErrorInvalidContext);
    auto* m = new Module;
    m->context = context_stack.back();
    // Function i carries kernel index i and a pointer back to its module.
    for (int i = 0; i < kKernelCount; ++i) m->functions[i] = {m, i};
    m->yuv_to_rgb = add_constant(s, sizeof(vantle::color::Matrix3));
    m->rgb_to_yuv = add_constant(s, sizeof(vantle::color::Matrix3));
    s.modules.insert(m);
    *module = reinterpret_cast<CUmodule>(m);
    return CUDA_SUCCESS;
}

CUresult cuModuleUnload(CUmodule module) {
    FAKE_ENTER_INITIALISED(s);
    Module* m = find_module(s, module);
    if (!m) return result(kCudaErrorInvalidHandle);
    unload(s, m);
    return CUDA_SUCCESS;
}

// The handle found by name stays valid until its module is unloaded.
CUresult cuModuleGetFunction(CUfunction* function, CUmodule module, const char* name) {
    FAKE_ENTER_INITIALISED(s);
    if (!function || !name) return result(kCudaErrorInvalidValue);
    Module* m = find_module(s, module);
    if (!m) return result(kCudaErrorInvalidHandle);
    for (int i = 0; i < kKernelCount; ++i) {
        if (std::strcmp(vantle::color::kKernels[i].name, name) == 0) {
            *function = reinterpret_cast<CUfunction>(&m->functions[i]);
            return CUDA_SUCCESS;
        }
    }
    return result(kCudaErrorNotFound);
}

CUresult cuModuleGetGlobal_v2(CUdeviceptr* address, size_t* bytes, CUmodule module, const char* name) {
    FAKE_ENTER_INITIALISED(s);
    if (!name) return result(kCudaErrorInvalidValue);
    Module* m = find_module(s, module);
    if (!m) return result(kCudaErrorInvalidHandle);
    // Zero never names a constant, since constants lie above kDeviceBase, so it marks a name that
    // matched neither matrix.
    CUdeviceptr found = 0;
    if (std::strcmp(name, vantle::color::kYuvToRgbMatrixName) == 0) found = m->yuv_to_rgb;
    if (std::strcmp(name, vantle::color::kRgbToYuvMatrixName) == 0) found = m->rgb_to_yuv;
    if (!found) return result(kCudaErrorNotFound);
    // Either output may be null.
    if (address) *address = found;
    if (bytes) *bytes = sizeof(vantle::color::Matrix3);
    return CUDA_SUCCESS;
}

CUresult cuLaunchKernel(CUfunction function, unsigned int grid_x, unsigned int grid_y, unsigned int grid_z,
                        unsigned int block_x, unsigned int block_y, unsigned int block_z, unsigned int shared_bytes,
                        CUstream stream, void** params, void** extra) {
    FAKE_ENTER_INITIALISED(s);
    if (!live_current_context(s)) return result(kCudaErrorInvalidContext);
    auto* f = reinterpret_cast<Function*>(function);
    Module* m = nullptr;
    // The handle is matched by position in a loaded module's array, so a handle from an unloaded
    // module matches none and is never dereferenced.
    for (Module* candidate : s.modules)
        if (f >= candidate->functions && f < candidate->functions + kKernelCount) m = candidate;
    if (!m) return result(kCudaErrorInvalidHandle);
    // A module's kernels run only under the context that loaded it.
    if (m->context != context_stack.back()) return result(kCudaErrorInvalidContext);
    if (int code = known_stream(s, stream)) return result(code);
    // At most 1024 threads per block and 48 KiB of shared memory.
    if (grid_x == 0 || grid_y == 0 || grid_z == 0 || block_x == 0 || block_y == 0 || block_z == 0 ||
        block_x * block_y * block_z > 1024 || shared_bytes > 48 * 1024 || !params)
        return result(kCudaErrorInvalidValue);
    // The twin runs flat grids and takes its arguments the usual way only.
    if (grid_z != 1 || block_z != 1 || extra) return result(kCudaErrorNotSupported);

    // The arguments are six pointers in order: source pointer, source pitch, destination pointer,
    // destination pitch, width, height.
    auto arg = [&](int i) -> const void* { return params[i]; };
    std::uint8_t* source_address = nullptr;
    std::uint8_t* destination_address = nullptr;
    int source_pitch = 0, destination_pitch = 0, width = 0, height = 0;
    // memcpy reads each argument whatever the alignment of the caller's storage.
    std::memcpy(&source_address, arg(0), sizeof source_address);
    std::memcpy(&source_pitch, arg(1), sizeof source_pitch);
    std::memcpy(&destination_address, arg(2), sizeof destination_address);
    std::memcpy(&destination_pitch, arg(3), sizeof destination_pitch);
    std::memcpy(&width, arg(4), sizeof width);
    std::memcpy(&height, arg(5), sizeof height);
    // An empty picture is a successful no-op, checked before the pitches.
    if (width <= 0 || height <= 0) return CUDA_SUCCESS;
    if (source_pitch <= 0 || destination_pitch <= 0) return result(kCudaErrorIllegalAddress);

    // What the GPU would fault on: any byte the kernel may reach outside
    // device memory.
    const twin::Extents e = twin::extents(f->kernel, source_pitch, destination_pitch, width, height);
    // The whole span the kernel may reach must lie inside one device block or mapped buffer, or
    // the launch fails as an illegal address before any pixel is written.
    const unsigned char* source = device_range(s, host_address(source_address), e.source);
    unsigned char* destination = device_range(s, host_address(destination_address), e.destination);
    const CUdeviceptr constant = vantle::color::kKernels[f->kernel].family == vantle::color::KernelFamily::RgbToYuv
                                     ? m->rgb_to_yuv
                                     : m->yuv_to_rgb;
    const unsigned char* matrix = block_range(s.constants, constant, sizeof(vantle::color::Matrix3));
    if (!source || !destination || !matrix) return result(kCudaErrorIllegalAddress);
    // The kernel works on a local copy of the module's matrix as it is at launch.
    vantle::color::Matrix3 constants;
    std::memcpy(&constants, matrix, sizeof constants);
    const unsigned launched[6] = {grid_x, grid_y, grid_z, block_x, block_y, block_z};
    // Recorded only for launches that passed every check; fake_cuda_last_launch reads it back.
    std::copy(std::begin(launched), std::end(launched), s.last_launch);
    DeviceWork work(s);
    twin::kTwins[static_cast<std::size_t>(f->kernel)]({grid_x, grid_y, block_x, block_y, source, source_pitch,
                                                        destination, destination_pitch, width, height, &constants});
    return CUDA_SUCCESS;
}

// ---- OpenGL buffers -----------------------------------------------------------

CUresult cuGraphicsGLRegisterBuffer(CUgraphicsResource* resource, GLuint buffer, unsigned int flags) {
    FAKE_ENTER_INITIALISED(s);
    if (!resource) return result(kCudaErrorInvalidValue);
    if (!live_current_context(s)) return result(kCudaErrorInvalidContext);
    // Flag values above write-discard are refused.
    if (flags > CU_GRAPHICS_REGISTER_FLAGS_WRITE_DISCARD) return result(kCudaErrorInvalidValue);
    const GlCalls* g = gl();
    // The buffer must name a buffer in the caller's current OpenGL context; a missing OpenGL entry
    // point also refuses registration.
    if (!g || buffer == 0 || !g->is_buffer(buffer)) return result(kCudaErrorInvalidValue);
    auto* r = new Resource;
    r->buffer = buffer;
    r->flags = flags;
    s.resources.insert(r);
    *resource = reinterpret_cast<CUgraphicsResource>(r);
    return CUDA_SUCCESS;
}

CUresult cuGraphicsUnregisterResource(CUgraphicsResource resource) {
    FAKE_ENTER_INITIALISED(s);
    Resource* r = find_resource(s, resource);
    if (!r) return result(kCudaErrorInvalidHandle);
    // A mapped buffer is unmapped first, so its range stops resolving.
    if (r->mapped) unmap_buffer(s, *r);
    s.resources.erase(r);
    delete r;
    return CUDA_SUCCESS;
}

CUresult cuGraphicsMapResources(unsigned int count, CUgraphicsResource* resources, CUstream stream) {
    FAKE_ENTER_INITIALISED(s);
    if (int code = check_resources(s, count, resources, stream, false)) return result(code);
    for (unsigned i = 0; i < count; ++i) {
        // check_resources has already matched every handle, so find_resource cannot return null
        // here.
        if (!map_buffer(s, *find_resource(s, resources[i]))) {
            // All or none.
            for (unsigned j = 0; j < i; ++j) unmap_buffer(s, *find_resource(s, resources[j]));
            return result(kCudaErrorMapFailed);
        }
    }
    return CUDA_SUCCESS;
}

CUresult cuGraphicsUnmapResources(unsigned int count, CUgraphicsResource* resources, CUstream stream) {
    FAKE_ENTER_INITIALISED(s);
    if (int code = check_resources(s, count, resources, stream, true)) return result(code);
    for (unsigned i = 0; i < count; ++i) unmap_buffer(s, *find_resource(s, resources[i]));
    return CUDA_SUCCESS;
}

CUresult cuGraphicsResourceGetMappedPointer_v2(CUdeviceptr* address, size_t* bytes, CUgraphicsResource resource) {
    FAKE_ENTER_INITIALISED(s);
    Resource* r = find_resource(s, resource);
    if (!r) return result(kCudaErrorInvalidHandle);
    if (!r->mapped) return result(kCudaErrorNotMapped);
    // The device pointer is the OpenGL mapping's host address.
    if (address) *address = host_address(r->mapped);
    if (bytes) *bytes = r->size;
    return CUDA_SUCCESS;
}

// ---- Errors (answer before initialisation too) ------------------------------

CUresult cuGetErrorName(CUresult error, const char** text) {
    // FAKE_ENTER only, so planned failures still apply but cuInit is not needed.
    FAKE_ENTER(s);
    if (!text) return result(kCudaErrorInvalidValue);
    const ErrorText* e = find_error(error);
    *text = e ? e->name : nullptr;
    // An unlisted code sets text to null and returns invalid value.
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

// Each still goes through FAKE_ENTER, so a planned failure code replaces not-supported.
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
FAKE_NOT_SUPPORTED(cuLinkCreate, unsigned int, CUjit_option*, void**, CUlinkState*)
FAKE_NOT_SUPPORTED(cuLinkAddData, CUlinkState, CUjitInputType, void*, size_t, const char*, unsigned int,
                   CUjit_option*, void**)
FAKE_NOT_SUPPORTED(cuLinkComplete, CUlinkState, void**, size_t*)
FAKE_NOT_SUPPORTED(cuLinkDestroy, CUlinkState)
// The old export of 32-bit device pointers; the 64-bit one is below.
FAKE_NOT_SUPPORTED(cuModuleGetGlobal, CUdeviceptr*, size_t*, CUmodule, const char*)
FAKE_NOT_SUPPORTED(cuTexObjectCreate, CUtexObject*, const CUDA_RESOURCE_DESC*, const CUDA_TEXTURE_DESC*,
                   const CUDA_RESOURCE_VIEW_DESC*)
FAKE_NOT_SUPPORTED(cuTexObjectDestroy, CUtexObject)
FAKE_NOT_SUPPORTED(cuGLGetDevices_v2, unsigned int*, CUdevice*, unsigned int, CUGLDeviceList)
FAKE_NOT_SUPPORTED(cuGraphicsGLRegisterImage, CUgraphicsResource*, GLuint, GLenum, unsigned int)
FAKE_NOT_SUPPORTED(cuGraphicsSubResourceGetMappedArray, CUarray*, CUgraphicsResource, unsigned int, unsigned int)
FAKE_NOT_SUPPORTED(cuArray3DCreate_v2, CUarray*, const CUDA_ARRAY3D_DESCRIPTOR*)
FAKE_NOT_SUPPORTED(cuArrayDestroy, CUarray)

// ---- Control ------------------------------------------------------------------

void fake_cuda_reset() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Devices, init result and cap return to their defaults and the planned calls are cleared;
    // allocations, contexts, modules, streams, resources and surfaces stay.
    s.devices = {kDefaultDevice};
    s.init_result = kCudaSuccess;
    // The driver is left uninitialised, so the next test must call cuInit again.
    s.initialised = false;
    s.cap = std::numeric_limits<std::size_t>::max();
    s.planned.clear();
}

void fake_cuda_set_devices(const char* const* names, int count) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.devices.clear();
    // Null names become empty strings; a count of 0 makes the next cuInit fail with no device.
    for (int i = 0; i < count; ++i) s.devices.emplace_back(names[i] ? names[i] : "");
}

void fake_cuda_set_init_result(int code) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.init_result = code;
    // A failure code also uninitialises the driver at once, not only at the next cuInit.
    if (code != kCudaSuccess) s.initialised = false;
}

void fake_cuda_fail_call(const char* function, int nth, int code) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.planned.fail(function, nth, code);
}

long fake_cuda_call_count(const char* function) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.planned.count(function);
}

void fake_cuda_set_memory_cap(std::size_t bytes) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Existing allocations stay even above the new cap; only later requests are checked against
    // it.
    s.cap = bytes;
}

// Caller allocations only: module constants, surfaces and mapped buffers are not included.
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

// The calling thread's current context, null when there is none or it was destroyed.
CUcontext fake_cuda_thread_context() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return live_current_context(s) ? reinterpret_cast<CUcontext>(context_stack.back()) : nullptr;
}

int fake_cuda_context_info(CUcontext context, int* device, unsigned* flags) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto* c = reinterpret_cast<Context*>(context);
    // Only live contexts answer; either output may be null.
    if (!s.contexts.count(c)) return kCudaErrorInvalidContext;
    if (device) *device = c->device;
    if (flags) *flags = c->flags;
    return kCudaSuccess;
}

void fake_cuda_last_launch(unsigned* grid_and_block) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (grid_and_block) std::copy(std::begin(s.last_launch), std::end(s.last_launch), grid_and_block);
}

void* fake_cuda_host_pointer(CUdeviceptr address, std::size_t bytes) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Lets a test read or write device memory directly; null unless the range lies within one
    // block or mapped buffer.
    return device_range(s, address, bytes);
}

CUdeviceptr fake_cuda_map_surface(const void* bytes, std::size_t size) {
    // Nothing is mapped for null or empty input; 0 is never a device address, so it signals
    // failure.
    if (!bytes || size == 0) return 0;
    State& s = state();
    std::lock_guard lock(s.mutex);
    const auto* first = static_cast<const unsigned char*>(bytes);
    std::vector<unsigned char> copy;
    // Reuses a spare vector, so assign can keep its capacity instead of allocating.
    if (!s.spare_surfaces.empty()) {
        copy.swap(s.spare_surfaces.back());
        s.spare_surfaces.pop_back();
    }
    {
        // The copy counts as device time, as a decoder's write of its picture would.
        DeviceWork work(s);
        copy.assign(first, first + size);
    }
    // Each map gets a fresh address, even when storage is reused.
    return add_block(s, s.surfaces, std::move(copy));
}

int fake_cuda_unmap_surface(CUdeviceptr address) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.surfaces.find(address);
    // Only addresses returned by fake_cuda_map_surface resolve, each just once.
    if (it == s.surfaces.end()) return kCudaErrorNotMapped;
    // A decoder maps two pictures at most at a time.
    if (s.spare_surfaces.size() < 4) s.spare_surfaces.push_back(std::move(it->second));
    s.surfaces.erase(it);
    return kCudaSuccess;
}

// Atomic, so read without taking the lock.
long long fake_cuda_device_nanoseconds() { return state().device_ns.load(); }

// Lets a test add time spent outside these calls to the device total.
void fake_cuda_add_device_nanoseconds(long long ns) { state().device_ns += ns; }

int fake_cuda_mapped_surfaces() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return static_cast<int>(s.surfaces.size());
}

}  // extern "C"
