// The GPU frame's upload on llvmpipe: the stand-in driver maps the renderer's
// own pixel buffer through Mesa, so the bytes really travel device memory ->
// pixel buffer -> texture.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "service_engine/nvVantle/CUDAThreading.h"
#include "service_engine/nvVantle/nvFrame.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/snorvel/opengl/OpenGLPixelBuffer.h"
#include "service_engine/snorvel/opengl/OpenGLTexture.h"
#include "tests/nvVantle/PluginTestHost.h"
#include "tests/snorvel/HeadlessContext.h"

namespace vantle::test {
namespace {

// Each test gets a headless GL context from the base fixture, a fresh CUDA context and a logger
// that captures what the plugin writes, so one test can check driver call counts, log lines and
// texture bytes together.
class GpuFrameUpload : public HeadlessContextTest {
protected:
    void SetUp() override {
        HeadlessContextTest::SetUp();
        context = fresh_process_context();
        // ASSERT_NE ends the test here if no context could be made, before any frame is built on
        // it.
        ASSERT_NE(context, nullptr);
        // The logger stays installed for the whole test, so Logged and the empty-log checks see
        // every line an upload writes.
        set_plugin_logger(&logger);
    }
    void TearDown() override {
        // The logger is a fixture member, so it is unhooked before the base teardown and before
        // the fixture itself goes away.
        set_plugin_logger(nullptr);
        HeadlessContextTest::TearDown();
    }

    // B, G, R, A bytes of pixel (x, y); pixel (0, 0) is pure red.
    static std::vector<unsigned char> Pattern(int width, int height, int pitch) {
        // Every byte past width*4 in a row keeps 0xEE. A copy that uses the wrong pitch carries
        // that padding into the texture, and the byte-exact comparison catches it. For example,
        // pixel (2, 1) is B 81, G 62, R 202, A 249.
        std::vector<unsigned char> bytes(std::size_t(pitch) * height, 0xEE);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                unsigned char* p = &bytes[std::size_t(y) * pitch + std::size_t(x) * 4];
                const bool red = x == 0 && y == 0;
                p[0] = red ? 0 : static_cast<unsigned char>(x * 40 + 1);
                p[1] = red ? 0 : static_cast<unsigned char>(y * 60 + 2);
                p[2] = red ? 255 : static_cast<unsigned char>(200 + x);
                p[3] = red ? 255 : static_cast<unsigned char>(250 - y);
            }
        return bytes;
    }

    // The frame's pixels are pitch*height bytes of device memory holding Pattern, allocated and
    // filled under the context lock. Releasing the frame frees this allocation, as the last test
    // counts.
    std::shared_ptr<nvFrame> MakeFrame(int width, int height, int pitch) {
        CudaContextLock lock(context);
        CUdeviceptr pixels = 0;
        EXPECT_EQ(cu->cuMemAlloc(&pixels, std::size_t(pitch) * height), CUDA_SUCCESS);
        const std::vector<unsigned char> bytes = Pattern(width, height, pitch);
        EXPECT_EQ(cu->cuMemcpyHtoD(pixels, bytes.data(), bytes.size()), CUDA_SUCCESS);
        // The first test reads back index 7, time 233 and playlist_time -1 from this construction.
        return std::make_shared<nvFrame>(7, 233, 1000, pixels, width, height, pitch, context);
    }

    std::shared_ptr<OpenGLTexture> MakeTexture(int width, int height) {
        auto texture = std::make_shared<OpenGLTexture>(gl_, width, height, kGlRgba, 1, 1, 1.0f, 0);
        EXPECT_EQ(texture->Create(), Results::Completion);
        // Known contents, so an upload that did not happen shows.
        const std::vector<unsigned char> grey(std::size_t(width) * height * 4, 0x40);
        // The grey rows are tightly packed, with a stride of width*4.
        EXPECT_EQ(texture->UploadRows(0, 0, width, height, width * 4, kGlRgba, grey.data(), 1, 1, 1.0f, 0),
                  Results::Completion);
        return texture;
    }

    // The texture's R, G, B, A bytes.
    static std::vector<unsigned char> ReadBack(OpenGLTexture& texture) {
        // The image is sized from the texture itself, so the result has width*height*4 bytes and
        // no row padding.
        auto image = std::make_shared<Image>(texture.GetWidth(), texture.GetHeight(), kGlRgba);
        EXPECT_EQ(texture.Download(image), Results::Completion);
        return std::vector<unsigned char>(image->GetPixels(), image->GetPixels() + image->GetByteSize());
    }

    // Builds what the texture must hold after a correct upload: the rows without their padding,
    // with B and R swapped. Pixel (0, 0) goes from 0, 0, 255, 255 to 255, 0, 0, 255.
    static std::vector<unsigned char> AsRgba(int width, int height, int pitch) {
        const std::vector<unsigned char> bgra = Pattern(width, height, pitch);
        std::vector<unsigned char> rgba;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const unsigned char* p = &bgra[std::size_t(y) * pitch + std::size_t(x) * 4];
                rgba.insert(rgba.end(), {p[2], p[1], p[0], p[3]});
            }
        return rgba;
    }

    // True when any captured line has exactly this level and contains part as a substring.
    bool Logged(int level, const std::string& part) const {
        for (const auto& line : logger.Lines())
            if (line.level == level && line.text.find(part) != std::string::npos) return true;
        return false;
    }

    // Handle on the fake driver, which keeps call counts, injected failures, allocation counts and
    // each thread's current context.
    FakeCuda& fake = fake_cuda();
    CudaFunctions* cu = cuda::cuda_driver().cu;
    // A new context is made in each SetUp.
    CUcontext context = nullptr;
    CapturingLogger logger;
};

TEST_F(GpuFrameUpload, APatternReadsBackByteExactWithRedInRed) {
    const int width = 5, height = 3, pitch = width * 4;
    auto frame = MakeFrame(width, height, pitch);
    // Until a texture is attached, the frame's pixels count as stored outside the frame.
    EXPECT_EQ(frame->GetStorageKind(), kStorageOutsideFrame);
    EXPECT_EQ(frame->GetWidth(), 5u);
    EXPECT_EQ(frame->GetHeight(), 3u);
    // The pitch is 5*4 = 20, so these rows have no padding.
    EXPECT_EQ(frame->GetPitch(), 20u);
    EXPECT_EQ(frame->index, 7);
    EXPECT_EQ(frame->time, 233);
    EXPECT_EQ(frame->playlist_time, -1);

    auto texture = MakeTexture(width, height);
    auto buffer = std::make_shared<OpenGLPixelBuffer>(gl_, width, height, pitch, nullptr);
    ASSERT_EQ(frame->UploadToTexture(texture, buffer), Results::Completion);
    const std::vector<unsigned char> got = ReadBack(*texture);
    EXPECT_EQ(got, AsRgba(width, height, pitch));
    // This guard keeps the indexing below from reading past a short result.
    ASSERT_GE(got.size(), 4u);
    // Pixel (0, 0) went in as B 0, G 0, R 255. Reading 255, 0, 0 here shows the bytes were
    // reordered, not copied straight.
    EXPECT_EQ(got[0], 255);
    EXPECT_EQ(got[1], 0);
    EXPECT_EQ(got[2], 0);
    // Nothing of the registration outlives the upload.
    EXPECT_EQ(fake.call_count("cuGraphicsGLRegisterBuffer"), 1);
    EXPECT_EQ(fake.call_count("cuGraphicsUnregisterResource"), 1);
    EXPECT_TRUE(logger.Lines().empty());

    // Setting the texture field alone is enough to switch the storage kind.
    frame->texture = texture;
    EXPECT_EQ(frame->GetStorageKind(), kStorageInTexture);
}

// The upload needs at least pitch*height bytes of buffer. A 6x4 frame at pitch 24 needs 96 bytes:
// nine rows give 216 and pass, three rows give 72 and fail. At pitch 32 each row carries 8 bytes
// of 0xEE padding, which must not reach the texture.
TEST_F(GpuFrameUpload, BuffersOfPitchTimesHeightOrMoreGiveTheSameTextureASmallerOneFailure) {
    struct Case {
        const char* what;
        int width, height, pitch, buffer_rows;
        Results expected;
    };
    const Case cases[] = {
        {"exactly pitch x height", 6, 4, 24, 4, Results::Completion},
        {"a larger pooled buffer", 6, 4, 24, 9, Results::Completion},
        {"rows padded past the width", 6, 4, 32, 4, Results::Completion},
        {"one row short", 6, 4, 24, 3, Results::Failure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto frame = MakeFrame(c.width, c.height, c.pitch);
        auto texture = MakeTexture(c.width, c.height);
        auto buffer = std::make_shared<OpenGLPixelBuffer>(gl_, c.width, c.buffer_rows, c.pitch, nullptr);
        EXPECT_EQ(frame->UploadToTexture(texture, buffer), c.expected);
        const std::vector<unsigned char> got = ReadBack(*texture);
        if (c.expected == Results::Completion) {
            EXPECT_EQ(got, AsRgba(c.width, c.height, c.pitch));
        } else {
            // On failure the texture keeps MakeTexture's 0x40 in every byte, and an Error line
            // names the shortfall.
            EXPECT_EQ(got, std::vector<unsigned char>(got.size(), 0x40));
            EXPECT_TRUE(Logged(Error, "the frame needs"));
        }
    }
}

TEST_F(GpuFrameUpload, EmptyArgumentsAreRefusedBeforeAnyDriverCall) {
    auto frame = MakeFrame(2, 2, 8);
    auto texture = MakeTexture(2, 2);
    auto buffer = std::make_shared<OpenGLPixelBuffer>(gl_, 2, 2, 8, nullptr);
    // Call counts from MakeFrame and MakeTexture are dropped, so only calls the refused uploads
    // make would be counted. The driver is initialised again after the reset.
    fake.reset();
    ASSERT_EQ(cu->cuInit(0), CUDA_SUCCESS);
    EXPECT_EQ(frame->UploadToTexture(nullptr, buffer), Results::ErrorInParams);
    EXPECT_EQ(frame->UploadToTexture(texture, nullptr), Results::ErrorInParams);
    EXPECT_EQ(frame->UploadToTexture(nullptr, nullptr), Results::ErrorInParams);
    // None of the calls an upload begins with has been made.
    for (const char* call : {"cuCtxSetCurrent", "cuGraphicsGLRegisterBuffer", "cuGraphicsMapResources"})
        EXPECT_EQ(fake.call_count(call), 0) << call;
}

TEST_F(GpuFrameUpload, DriverFailuresAreLoggedAndNeverLeaveTheBufferMapped) {
    struct Case {
        const char* call;
        Results expected;
    };
    const Case cases[] = {
        {"cuGraphicsGLRegisterBuffer", Results::Failure},
        {"cuGraphicsMapResources", Results::Failure},
        {"cuGraphicsResourceGetMappedPointer_v2", Results::Failure},
        {"cuMemcpy2DAsync_v2", Results::Failure},
        {"cuGraphicsUnmapResources", Results::Failure},
        // The picture is in the texture; only the bookkeeping failed.
        {"cuGraphicsUnregisterResource", Results::Completion},
    };
    const int width = 4, height = 2, pitch = 16;
    // One frame and one buffer serve every case, so a mapping or registration left behind by a
    // failed upload would make the following upload fail.
    auto frame = MakeFrame(width, height, pitch);
    auto buffer = std::make_shared<OpenGLPixelBuffer>(gl_, width, height, pitch, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // Each case gets a new grey texture, so the second upload's read-back shows that it wrote.
        auto texture = MakeTexture(width, height);
        // The named driver call is made to fail with kCudaErrorUnknown.
        fake.fail_call(c.call, 1, kCudaErrorUnknown);
        EXPECT_EQ(frame->UploadToTexture(texture, buffer), c.expected);
        // Each failure is logged at Critical with the driver's error name. This includes the
        // unregister failure, whose upload still reports Completion.
        EXPECT_TRUE(Logged(Critical, "CUDA driver API error CUDA_ERROR_UNKNOWN"));
        // The next upload finds the buffer free and goes through.
        EXPECT_EQ(frame->UploadToTexture(texture, buffer), Results::Completion);
        EXPECT_EQ(ReadBack(*texture), AsRgba(width, height, pitch));
    }
}

// The stand-in refuses what a real driver refuses, so the upload's own order
// of calls is checked too.
TEST_F(GpuFrameUpload, TheStandInMapsRegisteredBuffersOnceAtATime) {
    // The raw driver calls below need the context current, and the lock keeps it current for the
    // whole test.
    CudaContextLock lock(context);
    CudaFunctions& c = *cu;
    auto buffer = std::make_shared<OpenGLPixelBuffer>(gl_, 4, 3, 16, nullptr);
    auto& register_buffer = *cuda::cuda_driver().cuGraphicsGLRegisterBuffer;
    CUgraphicsResource resource = nullptr, none = nullptr;
    // Handle 0 and a handle 1000 past the buffer's own are both refused.
    EXPECT_EQ(static_cast<int>(register_buffer(&none, 0, 0)), kCudaErrorInvalidValue);
    EXPECT_EQ(static_cast<int>(register_buffer(&none, *buffer->GetHandle() + 1000, 0)), kCudaErrorInvalidValue);
    ASSERT_EQ(register_buffer(&resource, *buffer->GetHandle(), CU_GRAPHICS_REGISTER_FLAGS_WRITE_DISCARD),
              CUDA_SUCCESS);
    CUdeviceptr mapped = 0;
    std::size_t size = 0;
    // Before mapping, neither the pointer query nor an unmap is allowed, and mapping a second time
    // is refused too.
    EXPECT_EQ(static_cast<int>(c.cuGraphicsResourceGetMappedPointer(&mapped, &size, resource)), kCudaErrorNotMapped);
    EXPECT_EQ(static_cast<int>(c.cuGraphicsUnmapResources(1, &resource, nullptr)), kCudaErrorNotMapped);
    ASSERT_EQ(c.cuGraphicsMapResources(1, &resource, nullptr), CUDA_SUCCESS);
    EXPECT_EQ(static_cast<int>(c.cuGraphicsMapResources(1, &resource, nullptr)), kCudaErrorAlreadyMapped);
    ASSERT_EQ(c.cuGraphicsResourceGetMappedPointer(&mapped, &size, resource), CUDA_SUCCESS);
    // 48 bytes is the pitch of 16 times 3 rows.
    EXPECT_EQ(size, 48u);
    // The mapping is device memory of exactly the buffer's size.
    std::vector<unsigned char> bytes(49, 0x5A);
    EXPECT_EQ(c.cuMemcpyHtoD(mapped, bytes.data(), 48), CUDA_SUCCESS);
    // A copy one byte past the mapping is refused.
    EXPECT_EQ(static_cast<int>(c.cuMemcpyHtoD(mapped, bytes.data(), 49)), kCudaErrorInvalidValue);
    ASSERT_EQ(c.cuGraphicsUnmapResources(1, &resource, nullptr), CUDA_SUCCESS);
    // After the unmap, the old pointer no longer accepts writes.
    EXPECT_EQ(static_cast<int>(c.cuMemcpyHtoD(mapped, bytes.data(), 1)), kCudaErrorInvalidValue);
    std::shared_ptr<Image> image;
    // Reading the GL buffer back shows that the last mapped byte, index 47, arrived through the
    // mapping.
    ASSERT_EQ(buffer->ToImage(kGlRgba, image), Results::Completion);
    EXPECT_EQ(image->GetPixels()[47], 0x5A);
    EXPECT_EQ(c.cuGraphicsUnregisterResource(resource), CUDA_SUCCESS);
    // A second unregister of the same resource is reported as an invalid handle.
    EXPECT_EQ(static_cast<int>(c.cuGraphicsUnregisterResource(resource)), kCudaErrorInvalidHandle);
}

TEST_F(GpuFrameUpload, AFrameReleasedOnAnotherThreadFreesUnderTheContextLock) {
    auto frame = MakeFrame(4, 4, 16);
    // The count is taken after MakeFrame, so it includes the frame's own allocation.
    const int allocations = fake.allocation_count();
    std::atomic<bool> released{false};
    CUcontext current_after = nullptr;
    std::thread other;
    {
        CudaContextLock lock(context);
        // The lambda takes the only reference to the frame, so frame.reset() runs the frame's
        // release on the other thread.
        other = std::thread([&, frame = std::move(frame)]() mutable {
            frame.reset();
            released = true;
            current_after = fake.thread_context();
        });
        // While this thread holds the lock the pixels stay.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(released.load());
        EXPECT_EQ(fake.allocation_count(), allocations);
    }
    // Leaving the block releases the lock, which lets the other thread's free go ahead; join then
    // waits for it.
    other.join();
    EXPECT_TRUE(released.load());
    // Exactly one allocation, the frame's pixels, was freed.
    EXPECT_EQ(fake.allocation_count(), allocations - 1);
    // The lock made the frame's context current there before the free.
    EXPECT_EQ(current_after, context);
    EXPECT_TRUE(logger.Lines().empty());
}

}  // namespace
}  // namespace vantle::test
