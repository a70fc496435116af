#pragma once
// What every part of the plug-in shares: the logger the main library handed
// over, CUDA result checks, the process's one CUDA context and the lock under
// which all CUDA work runs.
#include <atomic>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "platform/cuda/CudaDriver.h"

namespace vantle {

class ILogger;

// The main library's logger, set by every new_nvFrameSource; null until the
// first. Export calls write it while poll threads read it.
void set_plugin_logger(ILogger* logger);
ILogger* plugin_logger();

// One log line: written to the logger and flushed when the statement ends.
// Without a logger the line is dropped.
class LogMessage {
public:
    explicit LogMessage(int level);
    ~LogMessage();
    LogMessage(const LogMessage&) = delete;
    LogMessage& operator=(const LogMessage&) = delete;

    template <typename T>
    LogMessage& operator<<(const T& value) {
        stream_ << value;
        return *this;
    }

private:
    int level_;
    ILogger* logger_;
    std::ostringstream stream_;
};

// True for success; otherwise logs "CUDA driver API error <name> at line
// <line> in file <file>" at Critical. Callers go on either way.
bool CheckCudaResult(CUresult result, int line, const char* file);
#define CHECK_CUDA(call) ::vantle::CheckCudaResult((call), __LINE__, __FILE__)

// cuInit, then the device count, each checked; 0 without the driver or when
// either fails.
int CountCudaDevices();

// Makes a context on the device (its name printed as "GPU in use: ...");
// `context` stays null when none results.
void CreateCudaContext(CUcontext* context, int ordinal, unsigned flags);

// The process's one context, made on the first call that gets one and reused
// whatever device later callers name; null while none could be made.
CUcontext GetProcessCudaContext(int ordinal);

// The lock of one context. It remembers its holder, so a thread that locks a
// context it already holds is seen rather than left waiting on itself.
struct ContextMutex {
    std::mutex mutex;
    std::atomic<std::thread::id> owner{};
};
std::shared_ptr<ContextMutex> GetContextMutex(CUcontext context);

// Holds a context's lock and makes the context current on this thread. A
// failure to make it current is logged and the lock still holds. Taking it a
// second time on one thread logs at Critical and goes on under the lock
// already held. On release the context stays current.
class CudaContextLock {
public:
    explicit CudaContextLock(CUcontext context);
    ~CudaContextLock();
    CudaContextLock(const CudaContextLock&) = delete;
    CudaContextLock& operator=(const CudaContextLock&) = delete;

private:
    std::shared_ptr<ContextMutex> mutex_;
    CUcontext context_;
    bool holds_ = false;
};

}  // namespace vantle
