/*
 * Gives the plug-in tests a logger that records its lines under a mutex, a file cache that records
 * every URI it is asked for, and three shared libraries opened once each: the plug-in, the fake
 * driver and the fake decode library. Each library is reached through a function-local static
 * pointer that is created on first use and never deleted, so every test in the process shares one
 * handle and the libraries stay loaded until exit. The fake libraries' control calls are all
 * resolved in their constructors, and a missing one throws there. WithoutDecoderCaps and
 * fresh_process_context change or reset the driver table and the fake driver's state that tests
 * share, so calls to them affect later tests in the same process.
 */
#pragma once
// What the main library hands the plug-in, made for tests: a logger that keeps
// its lines, a file cache with a fixed answer, the plug-in library opened by
// path as the frame-source factory opens it, and the stand-in driver's control
// calls, reached by soname as the plug-in reaches the driver.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "platform/cuda/CudaDriver.h"
#include "platform/os/Os.h"
#include "service_engine/core/IFileCache.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/nvVantle/CUDAThreading.h"
#include "tools/fake_cuda/FakeCudaControl.h"
#include "tools/fake_cuda/FakeNvcuvidControl.h"

namespace vantle {
class IFrameSource;
}

namespace vantle::test {

// Records every logged line with its level so a test can check what was written, and can be told
// to throw from Log to test callers whose logger fails.
class CapturingLogger : public ILogger {
public:
    struct Line {
        int level;
        std::string text;
    };

    bool Open() override { return true; }
    // The throw happens inside the lock and before the push, so a refused line is never recorded;
    // lock_guard releases the mutex as the exception leaves.
    int Log(int level, const std::string& text) override {
        std::lock_guard lock(mutex_);
        if (throw_on_log_) throw std::runtime_error("logger refuses the line");
        lines_.push_back({level, text});
        return 0;
    }
    // Wide text is converted to UTF-8 and goes through Log, so it takes the same lock, is stored
    // as UTF-8 and throws under the same switch.
    int LogWide(int level, const std::wstring& text) override { return Log(level, wide_to_utf8(text)); }
    // Only counts the calls. Nothing is queued, so there is nothing to write out.
    int ProcessQueue() override {
        std::lock_guard lock(mutex_);
        ++flushes_;
        return 0;
    }

    // Returns a copy taken under the lock, so a test can read it while other threads keep logging.
    std::vector<Line> Lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    int Flushes() const {
        std::lock_guard lock(mutex_);
        return flushes_;
    }
    void ThrowOnLog(bool on) {
        std::lock_guard lock(mutex_);
        throw_on_log_ = on;
    }

private:
    // Mutable so that the const readers Lines and Flushes can lock it.
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
    int flushes_ = 0;
    bool throw_on_log_ = false;
};

// Answers every URI with one local file, or with a failure code (2 or 8, as
// the real cache does when no copy can be made).
class FakeFileCache : public IFileCache {
public:
    explicit FakeFileCache(std::wstring local_file) : local_file_(std::move(local_file)) {}
    explicit FakeFileCache(Results failure) : failure_(failure) {}
    std::wstring GetCacheFolder() override { return L"/nonexistent/cache/"; }
    Results Initialize() override { return Results::Completion; }
    // The URI is recorded before the failure check, so asked also lists calls that failed; on
    // failure local_path is left as the caller passed it.
    Results CacheFile(std::wstring uri, std::wstring& local_path) override {
        asked.push_back(std::move(uri));
        if (failure_) return *failure_;
        local_path = local_file_;
        return Results::Completion;
    }
    // Not guarded by a lock; tests read it after the calls that fill it.
    std::vector<std::wstring> asked;

private:
    std::wstring local_file_;
    std::optional<Results> failure_;
};

// libnvVantle.so and its two exports. Opened once and kept, as the main
// library keeps it: unloading it would strand what it allocated for good.
struct NvVantlePlugin {
    using NewSource = IFrameSource* (*)(const char* path, ILogger* logger);

    // Throws when the library cannot be opened. The two exports are looked up without
    // resolve_control's check, so a test that uses them checks them itself.
    NvVantlePlugin() {
        std::string error;
        library = os::DynamicLibrary::Open(VANTLE_NVVANTLE_LIBRARY, &error);
        if (!library) throw std::runtime_error("cannot open the plug-in: " + error);
        new_source = reinterpret_cast<NewSource>(library->Symbol("new_nvFrameSource"));
        // NvOptimusEnablementCuda is an exported variable, not a function, so its address is read
        // as a pointer to the 32-bit value.
        optimus = static_cast<const std::uint32_t*>(library->Symbol("NvOptimusEnablementCuda"));
    }
    std::unique_ptr<os::DynamicLibrary> library;
    NewSource new_source = nullptr;
    const std::uint32_t* optimus = nullptr;
};

// Casts the symbol's address to the exact pointer type of the field it fills. A missing symbol
// throws with the library's label and the symbol's name, so a mismatched fake library fails when
// the fixture is built, not at its first use.
template <typename Call>
void resolve_control(os::DynamicLibrary& library, Call& call, const char* name, const char* owner) {
    call = reinterpret_cast<Call>(library.Symbol(name));
    if (!call) throw std::runtime_error(std::string(owner) + " lacks " + name);
}

// The stand-in driver's control calls; kept open for the same reason.
struct FakeCuda {
    FakeCuda() {
        std::string error;
        library = os::DynamicLibrary::Open("libcuda.so.1", &error);
        if (!library) throw std::runtime_error("the stand-in driver is not on the library path: " + error);
        resolve(reset, "fake_cuda_reset");
        resolve(set_devices, "fake_cuda_set_devices");
        resolve(set_init_result, "fake_cuda_set_init_result");
        resolve(fail_call, "fake_cuda_fail_call");
        resolve(call_count, "fake_cuda_call_count");
        resolve(set_memory_cap, "fake_cuda_set_memory_cap");
        resolve(allocated_bytes, "fake_cuda_allocated_bytes");
        resolve(allocation_count, "fake_cuda_allocation_count");
        resolve(thread_context, "fake_cuda_thread_context");
        resolve(context_info, "fake_cuda_context_info");
        resolve(host_pointer, "fake_cuda_host_pointer");
        resolve(last_launch, "fake_cuda_last_launch");
        resolve(mapped_surfaces, "fake_cuda_mapped_surfaces");
    }

    std::unique_ptr<os::DynamicLibrary> library;
    // Each field's type is taken from the declaration in the control header, so the pointer's
    // signature follows that header.
    decltype(&fake_cuda_reset) reset = nullptr;
    decltype(&fake_cuda_set_devices) set_devices = nullptr;
    decltype(&fake_cuda_set_init_result) set_init_result = nullptr;
    decltype(&fake_cuda_fail_call) fail_call = nullptr;
    decltype(&fake_cuda_call_count) call_count = nullptr;
    decltype(&fake_cuda_set_memory_cap) set_memory_cap = nullptr;
    decltype(&fake_cuda_allocated_bytes) allocated_bytes = nullptr;
    decltype(&fake_cuda_allocation_count) allocation_count = nullptr;
    decltype(&fake_cuda_thread_context) thread_context = nullptr;
    decltype(&fake_cuda_context_info) context_info = nullptr;
    decltype(&fake_cuda_host_pointer) host_pointer = nullptr;
    decltype(&fake_cuda_last_launch) last_launch = nullptr;
    decltype(&fake_cuda_mapped_surfaces) mapped_surfaces = nullptr;

private:
    // Adds this library's label to the message, so a failure names which library lacks the call.
    template <typename Call>
    void resolve(Call& call, const char* name) {
        resolve_control(*library, call, name, "the stand-in driver");
    }
};

// The stand-in decode library's control calls, reached the same way.
struct FakeNvcuvidLibrary {
    FakeNvcuvidLibrary() {
        std::string error;
        library = os::DynamicLibrary::Open("libnvcuvid.so.1", &error);
        if (!library) throw std::runtime_error("the stand-in decode library is not on the library path: " + error);
        resolve(reset, "fake_nvcuvid_reset");
        resolve(set_caps, "fake_nvcuvid_set_caps");
        resolve(set_decoder_limit, "fake_nvcuvid_set_decoder_limit");
        resolve(fail_call, "fake_nvcuvid_fail_call");
        resolve(call_count, "fake_nvcuvid_call_count");
        resolve(set_picture_status, "fake_nvcuvid_set_picture_status");
        resolve(live_decoders, "fake_nvcuvid_live_decoders");
        resolve(live_parsers, "fake_nvcuvid_live_parsers");
        resolve(live_locks, "fake_nvcuvid_live_locks");
    }

    std::unique_ptr<os::DynamicLibrary> library;
    decltype(&fake_nvcuvid_reset) reset = nullptr;
    decltype(&fake_nvcuvid_set_caps) set_caps = nullptr;
    decltype(&fake_nvcuvid_set_decoder_limit) set_decoder_limit = nullptr;
    decltype(&fake_nvcuvid_fail_call) fail_call = nullptr;
    decltype(&fake_nvcuvid_call_count) call_count = nullptr;
    decltype(&fake_nvcuvid_set_picture_status) set_picture_status = nullptr;
    decltype(&fake_nvcuvid_live_decoders) live_decoders = nullptr;
    decltype(&fake_nvcuvid_live_parsers) live_parsers = nullptr;
    decltype(&fake_nvcuvid_live_locks) live_locks = nullptr;

private:
    template <typename Call>
    void resolve(Call& call, const char* name) {
        resolve_control(*library, call, name, "the stand-in decode library");
    }
};

// The static is initialised once even if several threads call this at the same time. If the
// constructor throws, nothing is stored and the next call tries again. The object is never
// deleted, so the library is never closed.
inline NvVantlePlugin& nvvantle_plugin() {
    static NvVantlePlugin* plugin = new NvVantlePlugin;
    return *plugin;
}

inline FakeCuda& fake_cuda() {
    static FakeCuda* fake = new FakeCuda;
    return *fake;
}

inline FakeNvcuvidLibrary& fake_nvcuvid() {
    static FakeNvcuvidLibrary* fake = new FakeNvcuvidLibrary;
    return *fake;
}

// The decode library's codec for the clips' codecs.
inline cudaVideoCodec codec_of(AVCodecID id) {
    // Any other codec maps to the count enumerator, which is not one of the four codec values
    // returned above, so a caller can tell the codec is unsupported.
    switch (id) {
    case AV_CODEC_ID_MPEG2VIDEO: return cudaVideoCodec_MPEG2;
    case AV_CODEC_ID_H264: return cudaVideoCodec_H264;
    case AV_CODEC_ID_HEVC: return cudaVideoCodec_HEVC;
    case AV_CODEC_ID_VP9: return cudaVideoCodec_VP9;
    default: return cudaVideoCodec_NumCodecs;
    }
}

// For the scope, a decode library without the capability call, which the
// loader finds optional.
class WithoutDecoderCaps {
public:
    // std::exchange saves the current pointer and nulls it in one step. The destructor puts the
    // saved pointer back, and copying is deleted so the restore happens only once.
    WithoutDecoderCaps() : saved_(std::exchange(cuda::cuda_driver().cuvid->cuvidGetDecoderCaps, nullptr)) {}
    ~WithoutDecoderCaps() { cuda::cuda_driver().cuvid->cuvidGetDecoderCaps = saved_; }
    WithoutDecoderCaps(const WithoutDecoderCaps&) = delete;
    WithoutDecoderCaps& operator=(const WithoutDecoderCaps&) = delete;

private:
    tcuvidGetDecoderCaps* saved_;
};

// The stand-in driver reset and initialised, and the process's context
// (made on first use); null and a failure recorded when either fails.
inline CUcontext fresh_process_context() {
    // The reset comes first so that counters, injected failures and devices from an earlier test
    // do not carry over into this one.
    fake_cuda().reset();
    CudaFunctions* cu = cuda::cuda_driver().cu;
    // cu is null when the driver could not be loaded. ADD_FAILURE does not stop the test, so
    // callers must check for the null return.
    if (!cu || cu->cuInit(0) != CUDA_SUCCESS) {
        ADD_FAILURE() << "the stand-in driver does not initialise: " << cuda::cuda_driver().failure;
        return nullptr;
    }
    // The context for device 0.
    CUcontext context = GetProcessCudaContext(0);
    if (!context) ADD_FAILURE() << "no process context";
    return context;
}

}  // namespace vantle::test
