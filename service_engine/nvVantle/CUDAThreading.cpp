#include "service_engine/nvVantle/CUDAThreading.h"

#include <cstdio>
#include <map>
#include <type_traits>

#include "service_engine/core/Logger.h"

namespace vantle {

namespace {

std::atomic<ILogger*> g_logger{nullptr};

// The driver's CUDA_ERROR_NOT_INITIALIZED, for calls made without a driver.
constexpr CUresult kNotInitialized = static_cast<CUresult>(3);

// Hands one line to the logger and writes it out at once. Whatever the
// logger throws stays here: a destructor that throws ends the process.
template <typename Line>
void deliver(ILogger* logger, int level, const Line& text) {
    if (!logger) return;
    try {
        if constexpr (std::is_same_v<Line, std::wstring>)
            logger->LogWide(level, text);
        else
            logger->Log(level, text);
        logger->ProcessQueue();
    } catch (...) {
    }
}

// Process-wide state that is never destroyed, so static destruction neither
// logs nor calls the driver, whatever thread still runs then.
struct ContextRegistry {
    std::mutex mutex;
    std::map<CUcontext, std::shared_ptr<ContextMutex>> mutexes;
    std::mutex process_context_mutex;
    CUcontext process_context = nullptr;
};

ContextRegistry& registry() {
    static ContextRegistry* r = new ContextRegistry;
    return *r;
}

}  // namespace

void set_plugin_logger(ILogger* logger) { g_logger.store(logger); }

ILogger* plugin_logger() { return g_logger.load(); }

// The engine's shared code that the plug-in carries logs through these. They
// stand in for the main library's definitions (core/ProcessLogRoute.cpp), so
// no line goes to a logger of the plug-in's own.
void log_wide(int level, const std::wstring& text) { deliver(plugin_logger(), level, text); }
void log_utf8(int level, const std::string& text) { deliver(plugin_logger(), level, text); }

LogMessage::LogMessage(int level) : level_(level), logger_(plugin_logger()) {}

LogMessage::~LogMessage() {
    // The line is flushed on the logger it went to, even if the export has
    // handed over another since.
    if (logger_) deliver(logger_, level_, stream_.str());
}

bool CheckCudaResult(CUresult result, int line, const char* file) {
    if (result == CUDA_SUCCESS) return true;
    const char* name = nullptr;
    const cuda::CudaDriver& driver = cuda::cuda_driver();
    if (driver.cu && driver.cu->cuGetErrorName(result, &name) != CUDA_SUCCESS) name = nullptr;
    LogMessage message(Critical);
    message << "CUDA driver API error ";
    if (name)
        message << name;
    else
        message << static_cast<int>(result);
    message << " at line " << line << " in file " << (file ? file : "");
    return false;
}

int CountCudaDevices() {
    const cuda::CudaDriver& driver = cuda::cuda_driver();
    if (!driver.cu) return 0;
    CHECK_CUDA(driver.cu->cuInit(0));
    int count = 0;
    if (!CHECK_CUDA(driver.cu->cuDeviceGetCount(&count))) count = 0;
    return count > 0 ? count : 0;
}

void CreateCudaContext(CUcontext* context, int ordinal, unsigned flags) {
    const cuda::CudaDriver& driver = cuda::cuda_driver();
    if (!context || !driver.cu) return;
    CUdevice device = 0;
    // Without the device a context would land on whichever device 0 is.
    if (!CHECK_CUDA(driver.cu->cuDeviceGet(&device, ordinal))) return;
    char name[80] = {};
    CHECK_CUDA(driver.cu->cuDeviceGetName(name, sizeof name, device));
    std::printf("GPU in use: %s\n", name);
    std::fflush(stdout);
    CUcontext made = nullptr;
    if (CHECK_CUDA(driver.cu->cuCtxCreate(&made, flags, device))) *context = made;
}

CUcontext GetProcessCudaContext(int ordinal) {
    ContextRegistry& r = registry();
    std::lock_guard lock(r.process_context_mutex);
    if (!r.process_context) CreateCudaContext(&r.process_context, ordinal, CU_CTX_SCHED_BLOCKING_SYNC);
    return r.process_context;
}

std::shared_ptr<ContextMutex> GetContextMutex(CUcontext context) {
    ContextRegistry& r = registry();
    std::lock_guard lock(r.mutex);
    std::shared_ptr<ContextMutex>& entry = r.mutexes[context];
    if (!entry) entry = std::make_shared<ContextMutex>();
    return entry;
}

CudaContextLock::CudaContextLock(CUcontext context) : mutex_(GetContextMutex(context)), context_(context) {
    const std::thread::id self = std::this_thread::get_id();
    if (mutex_->owner.load() == self) {
        LogMessage(Critical) << "CudaContextLock: this thread already holds the lock of context " << context_
                             << "; going on under that lock";
    } else {
        mutex_->mutex.lock();
        mutex_->owner.store(self);
        holds_ = true;
    }
    const cuda::CudaDriver& driver = cuda::cuda_driver();
    CHECK_CUDA(driver.cuCtxSetCurrent ? driver.cuCtxSetCurrent(context_) : kNotInitialized);
}

CudaContextLock::~CudaContextLock() {
    if (!holds_) return;
    mutex_->owner.store(std::thread::id());
    mutex_->mutex.unlock();
}

}  // namespace vantle
