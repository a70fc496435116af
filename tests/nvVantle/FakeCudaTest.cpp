// The stand-in driver catches what a real one would punish: the plug-in's
// memory and context mistakes fail here instead of passing unseen.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/cuda/CudaDriver.h"
#include "service_engine/nvVantle/Utils/ColorSpace.h"
#include "tests/nvVantle/PluginTestHost.h"

namespace vantle::test {
namespace {

// Fixture that gives each test a freshly reset fake driver and one context created on the test
// thread. TearDown destroys that context only if SetUp got far enough to create it.
class FakeCudaDriver : public ::testing::Test {
protected:
    void SetUp() override {
        // Reset runs before cuInit so that each test starts from the fake's reset state and not
        // from what an earlier test left behind.
        fake.reset();
        // Loading at all shows the stand-in exports every call the loader insists on.
        ASSERT_NE(cu, nullptr) << cuda::cuda_driver().failure;
        ASSERT_EQ(cu->cuInit(0), CUDA_SUCCESS);
        // cuInit must succeed before a context can be made. Creation also makes the context
        // current on this thread, which every later memory call needs.
        ASSERT_EQ(cu->cuCtxCreate(&context, 0, 0), CUDA_SUCCESS);
    }
    void TearDown() override {
        // The context stays null when an assertion in SetUp stops it before cuCtxCreate, so there
        // is nothing to destroy.
        if (context) {
            EXPECT_EQ(cu->cuCtxDestroy(context), CUDA_SUCCESS);
        }
    }

    // A reference to the one shared fake, so allocations the test makes are visible through
    // allocated_bytes and host_pointer.
    FakeCuda& fake = fake_cuda();
    // Null when the driver failed to load; SetUp asserts on this and reports the loader's failure
    // text.
    CudaFunctions* cu = cuda::cuda_driver().cu;
    CUcontext context = nullptr;
};

TEST_F(FakeCudaDriver, DeviceMemoryIsBoundsCheckedAndFreedOnce) {
    // Bytes still held from before this test, so the final check compares against this level and
    // not against zero.
    const std::size_t live_before = fake.allocated_bytes();
    CUdeviceptr a = 0, b = 0, plane = 0;
    std::size_t pitch = 0;
    ASSERT_EQ(cu->cuMemAlloc(&a, 64), CUDA_SUCCESS);
    ASSERT_EQ(cu->cuMemAlloc(&b, 64), CUDA_SUCCESS);
    // A plane 100 bytes wide with 4 rows and an element size of 4. The driver picks the row
    // stride, and it must be at least the width.
    ASSERT_EQ(cu->cuMemAllocPitch(&plane, &pitch, 100, 4, 4), CUDA_SUCCESS);
    EXPECT_GE(pitch, 100u);
    // 512 bytes of 0x5A cover every source here: 4 rows of 100 bytes at a source pitch of 100 need
    // 400.
    std::vector<unsigned char> host(512, 0x5A), back(512, 0);
    // Copies `rows` rows of 100 bytes into the plane starting at row y. Four rows from y = 1 would
    // reach row 4, past the plane's 4 rows, so only y = 0 fits.
    auto plane_copy = [&](std::size_t rows, std::size_t y) {
        CUDA_MEMCPY2D c{};
        c.srcMemoryType = CU_MEMORYTYPE_HOST;
        c.srcHost = host.data();
        c.srcPitch = 100;
        c.dstMemoryType = CU_MEMORYTYPE_DEVICE;
        c.dstDevice = plane;
        c.dstPitch = pitch;
        c.dstY = y;
        c.WidthInBytes = 100;
        c.Height = rows;
        return cu->cuMemcpy2D(&c);
    };

    // The steps run in table order and each sees the effects of the ones before. The fill of b
    // follows the copy into b, and the frees come last so the copy into freed memory can fail.
    struct Step {
        const char* what;
        std::function<CUresult()> call;
        int expected;
    };
    // With 64-byte blocks, a + 60 plus 8 ends at byte 68, b + 40 plus 32 ends at 72, and b + 1
    // plus 64 ends at 65. Each one overruns, so each must be refused.
    const Step steps[] = {
        {"a whole block in", [&] { return cu->cuMemcpyHtoD(a, host.data(), 64); }, kCudaSuccess},
        {"one byte past its end", [&] { return cu->cuMemcpyHtoD(a, host.data(), 65); }, kCudaErrorInvalidValue},
        {"a tail read past the end", [&] { return cu->cuMemcpyDtoH(back.data(), a + 60, 8); }, kCudaErrorInvalidValue},
        {"device to device inside", [&] { return cu->cuMemcpyDtoD(b, a + 32, 32); }, kCudaSuccess},
        {"device to device overrunning", [&] { return cu->cuMemcpyDtoD(b + 40, a, 32); }, kCudaErrorInvalidValue},
        {"a host pointer given as device", [&] { return cu->cuMemcpyDtoH(back.data(), CUdeviceptr(host.data()), 8); },
         kCudaErrorInvalidValue},
        {"a fill inside", [&] { return cu->cuMemsetD8Async(b, 0xFF, 64, nullptr); }, kCudaSuccess},
        {"a fill overrunning", [&] { return cu->cuMemsetD8Async(b + 1, 0xFF, 64, nullptr); }, kCudaErrorInvalidValue},
        {"all rows of a plane", [&] { return plane_copy(4, 0); }, kCudaSuccess},
        {"rows past the plane", [&] { return plane_copy(4, 1); }, kCudaErrorInvalidValue},
        {"a free", [&] { return cu->cuMemFree(a); }, kCudaSuccess},
        {"the same free again", [&] { return cu->cuMemFree(a); }, kCudaErrorInvalidValue},
        {"a free inside a block", [&] { return cu->cuMemFree(b + 8); }, kCudaErrorInvalidValue},
        {"a copy into freed memory", [&] { return cu->cuMemcpyHtoD(a, host.data(), 1); }, kCudaErrorInvalidValue},
    };
    // The result is cast to int because the expected codes are plain ints. The description labels
    // whichever step fails.
    for (const Step& step : steps) EXPECT_EQ(static_cast<int>(step.call()), step.expected) << step.what;

    // What went in comes back out where the copies put it.
    ASSERT_EQ(cu->cuMemcpyDtoH(back.data(), b, 32), CUDA_SUCCESS);
    // b first received a + 32 through the device-to-device copy, but the later fill set all 64
    // bytes of b to 0xFF.
    EXPECT_EQ(back[0], 0xFF);
    // host_pointer turns a device range into the fake's host memory. Row 3 starts at 3 * pitch,
    // and its 100 bytes came from the four-row copy, so its last byte is 0x5A.
    ASSERT_NE(fake.host_pointer(plane + 3 * pitch, 100), nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(fake.host_pointer(plane + 3 * pitch, 100))[99], 0x5A);
    // Row 4 starts past the four rows that were allocated, so the test expects no host memory for
    // it.
    EXPECT_EQ(fake.host_pointer(plane + 4 * pitch, 1), nullptr);

    EXPECT_EQ(cu->cuMemFree(b), CUDA_SUCCESS);
    EXPECT_EQ(cu->cuMemFree(plane), CUDA_SUCCESS);
    // a was freed in the steps, and b and plane are freed here, so the live total is back where it
    // started.
    EXPECT_EQ(fake.allocated_bytes(), live_before);
}

TEST_F(FakeCudaDriver, CapsPlannedFailuresAndMissingContextsRefuse) {
    CUdeviceptr a = 0, b = 0, c = 0;
    // A cap 100 bytes above the current use lets one 64-byte block through but not a second,
    // because 128 is more than 100.
    fake.set_memory_cap(fake.allocated_bytes() + 100);
    EXPECT_EQ(cu->cuMemAlloc(&a, 64), CUDA_SUCCESS);
    EXPECT_EQ(static_cast<int>(cu->cuMemAlloc(&b, 64)), kCudaErrorOutOfMemory);
    // After the reset, a is still freed successfully at the end. cuInit is called again before the
    // next allocations.
    fake.reset();

    // Counting from the reset, only the second cuMemAlloc_v2 call returns kCudaErrorUnknown.
    // call_count then reports 3, so the failed call is counted as well.
    fake.fail_call("cuMemAlloc_v2", 2, kCudaErrorUnknown);
    EXPECT_EQ(cu->cuInit(0), CUDA_SUCCESS);
    EXPECT_EQ(cu->cuMemAlloc(&b, 8), CUDA_SUCCESS);
    EXPECT_EQ(static_cast<int>(cu->cuMemAlloc(&c, 8)), kCudaErrorUnknown);
    EXPECT_EQ(cu->cuMemAlloc(&c, 8), CUDA_SUCCESS);
    EXPECT_EQ(fake.call_count("cuMemAlloc_v2"), 3);

    // Memory needs a context current on the calling thread.
    CUresult elsewhere = CUDA_SUCCESS;
    // A new thread starts with no current context, so its allocation is refused. join comes before
    // `elsewhere` is read.
    std::thread([&] {
        CUdeviceptr d = 0;
        elsewhere = cu->cuMemAlloc(&d, 8);
    }).join();
    EXPECT_EQ(static_cast<int>(elsewhere), kCudaErrorInvalidContext);

    const char* name = "unset";
    EXPECT_EQ(cu->cuGetErrorName(static_cast<CUresult>(kCudaErrorInvalidContext), &name), CUDA_SUCCESS);
    EXPECT_STREQ(name, "CUDA_ERROR_INVALID_CONTEXT");
    // For a code the fake does not know, the call fails and sets the name to null. The name is not
    // left holding "unset" or the earlier name.
    EXPECT_EQ(static_cast<int>(cu->cuGetErrorName(static_cast<CUresult>(1000), &name)), kCudaErrorInvalidValue);
    EXPECT_EQ(name, nullptr);

    // a survived the reset and b and c were made after it. All three must still be live blocks
    // that can be freed exactly once.
    for (CUdeviceptr p : {a, b, c}) EXPECT_EQ(cu->cuMemFree(p), CUDA_SUCCESS);
}

TEST_F(FakeCudaDriver, DevicesAndPerThreadContexts) {
    const char* names[] = {"Stand-in GPU with a long name"};
    // One device whose name is longer than the buffer used below.
    fake.set_devices(names, 1);
    ASSERT_EQ(cu->cuInit(0), CUDA_SUCCESS);
    char name[8];
    // An 8-byte buffer holds 7 characters plus the terminator, so the name comes back as
    // "Stand-i".
    EXPECT_EQ(cu->cuDeviceGetName(name, sizeof name, 0), CUDA_SUCCESS);
    EXPECT_STREQ(name, "Stand-i");
    CUdevice device = -1;
    // With one device, only ordinal 0 exists.
    EXPECT_EQ(static_cast<int>(cu->cuDeviceGet(&device, 1)), kCudaErrorInvalidDevice);

    // Creation made the context current here; other threads start with none
    // and push and pop their own.
    EXPECT_EQ(fake.thread_context(), context);
    // seen starts as the context, so a null afterwards shows that the other thread really found no
    // current context.
    CUcontext seen = context, popped = nullptr;
    std::thread([&] {
        seen = fake.thread_context();
        EXPECT_EQ(cu->cuCtxPushCurrent(context), CUDA_SUCCESS);
        EXPECT_EQ(cu->cuCtxPopCurrent(&popped), CUDA_SUCCESS);
        // That thread's stack is empty again after the first pop, so a second pop has nothing to
        // return.
        EXPECT_EQ(static_cast<int>(cu->cuCtxPopCurrent(&popped)), kCudaErrorInvalidContext);
    }).join();
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(popped, context);

    // Without devices initialisation fails, and so does what needs it.
    fake.set_devices(nullptr, 0);
    // A failed cuInit leaves the driver uninitialised, so a query that needs initialisation then
    // fails too. The reset restores the devices so that cuInit works again before TearDown.
    EXPECT_EQ(static_cast<int>(cu->cuInit(0)), kCudaErrorNoDevice);
    EXPECT_EQ(static_cast<int>(cu->cuDeviceGetCount(&device)), kCudaErrorNotInitialized);
    fake.reset();
    EXPECT_EQ(cu->cuInit(0), CUDA_SUCCESS);
}

TEST_F(FakeCudaDriver, ModulesHoldTheConversionKernelsAndLaunchesStayInsideDeviceMemory) {
    CUmodule module = nullptr;
    const unsigned char image = 0;
    // The test expects a one-byte image to load into a module that provides the kernel and the
    // global looked up below.
    ASSERT_EQ(cu->cuModuleLoadData(&module, &image), CUDA_SUCCESS);
    CUfunction kernel = nullptr, other = nullptr;
    // The kernel is looked up by its exact mangled symbol name. A name the module lacks gives
    // kCudaErrorNotFound.
    EXPECT_EQ(cu->cuModuleGetFunction(&kernel, module, "_Z14YuvToRgbKernelI6uchar26BGRA325uint2EvPhiS3_iii"),
              CUDA_SUCCESS);
    EXPECT_EQ(static_cast<int>(cu->cuModuleGetFunction(&other, module, "_Z6NoSuchv")), kCudaErrorNotFound);
    CUdeviceptr matrix = 0;
    std::size_t bytes = 0;
    // cuModuleGetGlobal is reached through cuda_driver() directly, not through the `cu` function
    // table.
    auto* get_global = cuda::cuda_driver().cuModuleGetGlobal;
    EXPECT_EQ(get_global(&matrix, &bytes, module, "matYuv2Rgb"), CUDA_SUCCESS);
    // 36 bytes is nine floats, a 3 x 3 matrix.
    EXPECT_EQ(bytes, 36u);
    EXPECT_EQ(static_cast<int>(get_global(&matrix, &bytes, module, "matNone")), kCudaErrorNotFound);
    const float identity[9] = {1, 0, 0, 1, 0, 0, 1, 0, 0};
    ASSERT_EQ(cu->cuMemcpyHtoD(matrix, identity, sizeof identity), CUDA_SUCCESS);

    // A 4 x 2 NV12 picture into packed colour of pitch 16.
    CUdeviceptr source = 0, fits = 0, short_by_one = 0;
    // An NV12 picture of 4 x 2 holds 8 luma bytes plus one interleaved chroma row of 4 bytes,
    // which is 12.
    ASSERT_EQ(cu->cuMemAlloc(&source, 4 * 3), CUDA_SUCCESS);
    // Four 4-byte pixels fill 16 bytes of each 16-byte row, so 2 rows need 32 bytes. One byte
    // fewer leaves the last pixel's last byte outside the block.
    ASSERT_EQ(cu->cuMemAlloc(&fits, 16 * 2), CUDA_SUCCESS);
    ASSERT_EQ(cu->cuMemAlloc(&short_by_one, 16 * 2 - 1), CUDA_SUCCESS);
    // The grid is one block of block_x by 2 threads. The arguments are passed by address in the
    // order source, source pitch, destination, destination pitch, width, height.
    auto launch = [&](CUfunction f, CUdeviceptr destination, unsigned block_x, void** extra) {
        int source_pitch = 4, destination_pitch = 16, width = 4, height = 2;
        void* args[] = {&source, &source_pitch, &destination, &destination_pitch, &width, &height};
        return static_cast<int>(cu->cuLaunchKernel(f, 1, 1, 1, block_x, 2, 1, 0, nullptr, args, extra));
    };
    // A non-null extra array means packed arguments, which the fake refuses with
    // kCudaErrorNotSupported.
    void* extra[] = {nullptr};
    struct Step {
        const char* what;
        std::function<int()> call;
        int expected;
    };
    const Step steps[] = {
        {"a picture that fits", [&] { return launch(kernel, fits, 32, nullptr); }, kCudaSuccess},
        {"a destination one byte short", [&] { return launch(kernel, short_by_one, 32, nullptr); },
         kCudaErrorIllegalAddress},
        {"a block of more than 1024 threads", [&] { return launch(kernel, fits, 1024, nullptr); },
         kCudaErrorInvalidValue},
        {"arguments packed as extra", [&] { return launch(kernel, fits, 32, extra); }, kCudaErrorNotSupported},
        {"no function", [&] { return launch(nullptr, fits, 32, nullptr); }, kCudaErrorInvalidHandle},
    };
    // A block of 1024 by 2 threads is 2048, more than the 1024 allowed.
    for (const Step& step : steps) EXPECT_EQ(step.call(), step.expected) << step.what;
    // The fitting destination got opaque pixels; the refused launch wrote nothing.
    std::vector<unsigned char> out(16 * 2), refused(16 * 2 - 1, 0xFF);
    ASSERT_EQ(cu->cuMemcpyDtoH(out.data(), fits, out.size()), CUDA_SUCCESS);
    // Byte 3 is the first pixel's alpha.
    EXPECT_EQ(out[3], 255);
    ASSERT_EQ(cu->cuMemcpyDtoH(refused.data(), short_by_one, refused.size()), CUDA_SUCCESS);
    // refused is filled with 0xFF first, so zeros read back show the copy really ran and the
    // device block was left untouched.
    EXPECT_EQ(refused, std::vector<unsigned char>(refused.size(), 0));

    // Unloading takes the functions along.
    EXPECT_EQ(cu->cuModuleUnload(module), CUDA_SUCCESS);
    // The kernel handle came from the unloaded module, so the launch finds it stale.
    EXPECT_EQ(launch(kernel, fits, 32, nullptr), kCudaErrorInvalidHandle);
    EXPECT_EQ(static_cast<int>(cu->cuModuleUnload(module)), kCudaErrorInvalidHandle);
    for (CUdeviceptr p : {source, fits, short_by_one}) EXPECT_EQ(cu->cuMemFree(p), CUDA_SUCCESS);
}

}  // namespace
}  // namespace vantle::test
