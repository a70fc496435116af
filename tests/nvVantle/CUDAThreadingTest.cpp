// The plug-in's shared services against the stand-in driver: log lines, result
// checks, the process context and the context lock.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "service_engine/nvVantle/CUDAThreading.h"
#include "tests/nvVantle/PluginTestHost.h"

namespace vantle::test {
namespace {

class CudaThreading : public ::testing::Test {
protected:
    // Checks that the driver table loaded, showing its failure text if not, and installs this
    // fixture's logger. TearDown removes it again so that later code does not log into a destroyed
    // fixture.
    void SetUp() override {
        fake.reset();
        ASSERT_NE(driver.cu, nullptr) << driver.failure;
        set_plugin_logger(&logger);
    }
    void TearDown() override { set_plugin_logger(nullptr); }

    // A fresh context, current on no thread.
    CUcontext MakeContext() {
        // cuCtxCreate makes the new context current on the calling thread. Popping it leaves it
        // current nowhere, so each test can see whether CudaContextLock makes it current.
        EXPECT_EQ(driver.cu->cuInit(0), CUDA_SUCCESS);
        CUcontext context = nullptr;
        EXPECT_EQ(driver.cu->cuCtxCreate(&context, 0, 0), CUDA_SUCCESS);
        EXPECT_EQ(driver.cu->cuCtxPopCurrent(nullptr), CUDA_SUCCESS);
        return context;
    }

    // Whether another thread could take the context's lock now.
    static bool FreeForOthers(CUcontext context) {
        // Asks from a separate thread, so that the answer shows another thread's view and not the
        // caller's own hold. The get() call blocks until that thread has tried the lock and
        // released it again.
        return std::async(std::launch::async, [context] {
                   std::shared_ptr<ContextMutex> m = GetContextMutex(context);
                   if (!m->mutex.try_lock()) return false;
                   m->mutex.unlock();
                   return true;
               }).get();
    }

    FakeCuda& fake = fake_cuda();
    const cuda::CudaDriver& driver = cuda::cuda_driver();
    CapturingLogger logger;
};

TEST_F(CudaThreading, LinesReachTheHandedLoggerFlushedAndNothingElse) {
    LogMessage(Info) << "plug-in line " << 7;
    // The engine's shared code inside the plug-in logs the same way.
    log_wide(Warning, L"shared wide line");
    log_utf8(Error, "shared narrow line");
    const auto lines = logger.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].level, Info);
    EXPECT_EQ(lines[0].text, "plug-in line 7");
    EXPECT_EQ(lines[1].level, Warning);
    EXPECT_EQ(lines[1].text, "shared wide line");
    EXPECT_EQ(lines[2].text, "shared narrow line");
    // One flush per line: three lines, three flushes.
    EXPECT_EQ(logger.Flushes(), 3);

    // A logger that throws loses the line, not the process.
    logger.ThrowOnLog(true);
    LogMessage(Critical) << "refused";
    log_wide(Critical, L"refused too");
    logger.ThrowOnLog(false);
    // The thrown exceptions escape neither LogMessage nor log_wide, and the logger records neither
    // line, so the count stays at 3.
    EXPECT_EQ(logger.Lines().size(), 3u);

    set_plugin_logger(nullptr);
    LogMessage(Critical) << "dropped";
    EXPECT_EQ(logger.Lines().size(), 3u);
}

TEST_F(CudaThreading, CheckCudaResultReportsInItsFormat) {
    struct Case {
        int code;
        bool ok;
        const char* line;
    };
    const Case cases[] = {
        {kCudaSuccess, true, nullptr},
        {kCudaErrorOutOfMemory, false, "CUDA driver API error CUDA_ERROR_OUT_OF_MEMORY at line 42 in file dir/File.cpp"},
        // A code the driver cannot name is given by number.
        {1000, false, "CUDA driver API error 1000 at line 42 in file dir/File.cpp"},
    };
    for (const Case& c : cases) {
        const std::size_t before = logger.Lines().size();
        // The ints are cast to CUresult, so an out-of-enum value such as 1000 can be handed in.
        EXPECT_EQ(CheckCudaResult(static_cast<CUresult>(c.code), 42, "dir/File.cpp"), c.ok) << c.code;
        const auto lines = logger.Lines();
        if (!c.line) {
            EXPECT_EQ(lines.size(), before) << c.code;
            continue;
        }
        ASSERT_EQ(lines.size(), before + 1) << c.code;
        EXPECT_EQ(lines.back().level, Critical);
        EXPECT_EQ(lines.back().text, c.line);
    }
}

TEST_F(CudaThreading, DevicesAreCountedAndRefusalsLogged) {
    const char* two[] = {"Stand-in GPU A", "Stand-in GPU B"};
    struct Case {
        const char* name;
        int devices;
        int init_result;
        int count;
        const char* first_line;
    };
    const Case cases[] = {
        {"two devices", 2, kCudaSuccess, 2, nullptr},
        {"none", 0, kCudaSuccess, 0, "CUDA driver API error CUDA_ERROR_NO_DEVICE at line "},
        {"cuInit failing", 2, kCudaErrorUnknown, 0, "CUDA driver API error CUDA_ERROR_UNKNOWN at line "},
    };
    for (const Case& c : cases) {
        fake.reset();
        // Of the two names, only the first c.devices are offered; the init result sets what cuInit
        // returns.
        fake.set_devices(two, c.devices);
        fake.set_init_result(c.init_result);
        const std::size_t before = logger.Lines().size();
        EXPECT_EQ(CountCudaDevices(), c.count) << c.name;
        const auto lines = logger.Lines();
        if (!c.first_line) {
            EXPECT_EQ(lines.size(), before) << c.name;
            continue;
        }
        // cuInit's refusal, then the count's.
        ASSERT_EQ(lines.size(), before + 2) << c.name;
        EXPECT_EQ(lines[before].text.rfind(c.first_line, 0), 0u) << lines[before].text;
        // The file name in the line is CUDAThreading.cpp, so the line numbers point into the
        // shared code and not into this test.
        EXPECT_NE(lines[before].text.find("CUDAThreading.cpp"), std::string::npos) << lines[before].text;
    }
}

TEST_F(CudaThreading, TheProcessContextIsMadeOnceWithBlockingSync) {
    const char* two[] = {"Stand-in GPU A", "Stand-in GPU B"};
    fake.set_devices(two, 2);
    ASSERT_EQ(CountCudaDevices(), 2);

    // A failed creation leaves none, and the next load tries again.
    fake.fail_call("cuCtxCreate_v2", 1, kCudaErrorOutOfMemory);
    testing::internal::CaptureStdout();
    EXPECT_EQ(GetProcessCudaContext(1), nullptr);
    CUcontext context = GetProcessCudaContext(1);
    // Once a context exists, asking for device 0 returns the same context made on device 1, so
    // later calls do not create a new one.
    EXPECT_EQ(GetProcessCudaContext(0), context);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "GPU in use: Stand-in GPU B\nGPU in use: Stand-in GPU B\n");
    ASSERT_NE(context, nullptr);
    int device = -1;
    unsigned flags = 0;
    ASSERT_EQ(fake.context_info(context, &device, &flags), kCudaSuccess);
    EXPECT_EQ(device, 1);
    // The context was created on device 1 with blocking-sync scheduling as its flags.
    EXPECT_EQ(flags, unsigned(CU_CTX_SCHED_BLOCKING_SYNC));
    // The only line logged is the refused creation; the successful calls add nothing.
    ASSERT_EQ(logger.Lines().size(), 1u);
    EXPECT_EQ(logger.Lines()[0].text.rfind("CUDA driver API error CUDA_ERROR_OUT_OF_MEMORY", 0), 0u);
}

TEST_F(CudaThreading, TwoThreadsTakeTheLockInTurnAndKeepTheContextCurrent) {
    const CUcontext context = MakeContext();
    std::mutex order_mutex;
    std::vector<std::string> order;
    auto note = [&](std::string what) {
        std::lock_guard lock(order_mutex);
        order.push_back(std::move(what));
    };
    // The promises order the threads. The second starts only after the first holds the lock, and
    // the first waits until the second is about to lock. If the lock did not exclude, "second
    // locked" would come before "first releases".
    std::promise<void> first_holds, second_tries;
    CUcontext first_current = nullptr, first_after = nullptr, second_current = nullptr;

    std::thread first([&] {
        {
            CudaContextLock lock(context);
            first_current = fake.thread_context();
            note("first locked");
            first_holds.set_value();
            second_tries.get_future().wait();
            // Gives a lock that does not hold the chance to show it.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            note("first releases");
        }
        // Read after the lock's scope has ended, on the same thread.
        first_after = fake.thread_context();
    });
    first_holds.get_future().wait();
    std::thread second([&] {
        second_tries.set_value();
        CudaContextLock lock(context);
        note("second locked");
        second_current = fake.thread_context();
    });
    first.join();
    second.join();

    EXPECT_EQ(order, (std::vector<std::string>{"first locked", "first releases", "second locked"}));
    EXPECT_EQ(first_current, context);
    EXPECT_EQ(second_current, context);
    // Releasing leaves the context current.
    EXPECT_EQ(first_after, context);
    EXPECT_TRUE(logger.Lines().empty());
    // After both threads are done, the lock is free again.
    EXPECT_TRUE(FreeForOthers(context));
}

TEST_F(CudaThreading, AFailedMakeCurrentIsLoggedAndTheLockStillHolds) {
    const CUcontext context = MakeContext();
    // Only the first cuCtxSetCurrent call fails, and it fails with an invalid context.
    fake.fail_call("cuCtxSetCurrent", 1, kCudaErrorInvalidContext);
    {
        CudaContextLock lock(context);
        const auto lines = logger.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, Critical);
        EXPECT_EQ(lines[0].text.rfind("CUDA driver API error CUDA_ERROR_INVALID_CONTEXT at line ", 0), 0u)
            << lines[0].text;
        EXPECT_NE(lines[0].text.find(" in file "), std::string::npos);
        EXPECT_NE(lines[0].text.find("CUDAThreading.cpp"), std::string::npos);
        // The context did not become current here, yet the mutex is held, so other threads are
        // still kept out until the scope ends.
        EXPECT_NE(fake.thread_context(), context);
        EXPECT_FALSE(FreeForOthers(context));
    }
    EXPECT_TRUE(FreeForOthers(context));
}

TEST_F(CudaThreading, ASecondLockOnOneThreadIsLoggedAndGoesOnUnderTheFirst) {
    const CUcontext context = MakeContext();
    {
        CudaContextLock outer(context);
        {
            // The nested lock on the same thread does not block. It logs an "already holds" line,
            // and the context stays current.
            CudaContextLock inner(context);
            EXPECT_EQ(fake.thread_context(), context);
            EXPECT_FALSE(FreeForOthers(context));
        }
        // The inner lock's end does not release the outer one's hold.
        EXPECT_FALSE(FreeForOthers(context));
    }
    EXPECT_TRUE(FreeForOthers(context));
    const auto lines = logger.Lines();
    // Only the nested lock logged; the outer lock and both releases add no lines.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, Critical);
    EXPECT_NE(lines[0].text.find("already holds"), std::string::npos) << lines[0].text;
}

}  // namespace
}  // namespace vantle::test
