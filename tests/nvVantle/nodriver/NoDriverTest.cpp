// Without any GPU driver on the machine the plug-in still loads; it simply
// finds no device, and the main library takes its software path.
#include <gtest/gtest.h>

#include "service_engine/nvVantle/CUDAThreading.h"
#include "service_engine/nvVantle/Utils/ColorSpaceLaunchers.h"
#include "service_engine/nvVantle/nvFrame.h"
#include "service_engine/pictures/IFrameSource.h"
#include "tests/nvVantle/PluginTestHost.h"
#include "tests/support/TempFolder.h"

namespace vantle::test {
namespace {

TEST(NvVantleWithoutDriver, ThePlugInLoadsAndFindsNoDevice) {
    const cuda::CudaDriver& driver = cuda::cuda_driver();
    ASSERT_EQ(driver.cu, nullptr) << "a GPU driver is on the library path";
    EXPECT_NE(driver.failure.find("libcuda.so.1"), std::string::npos) << driver.failure;
    CapturingLogger logger;
    set_plugin_logger(&logger);
    EXPECT_EQ(CountCudaDevices(), 0);
    set_plugin_logger(nullptr);

    NvVantlePlugin& plugin = nvvantle_plugin();
    TempFolder folder("nvv-nodriver");
    const std::string clip = folder.write("clip.mp4", "no GPU looks at this").string();
    std::shared_ptr<IFrameSource> source(plugin.new_source(clip.c_str(), &logger));
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->Load(std::make_shared<FakeFileCache>(Results::Failure)), Results::Failure);
    source.reset();
    // No device is no fault: nothing is logged.
    EXPECT_TRUE(logger.Lines().empty());
}

TEST(NvVantleWithoutDriver, ConversionAndUploadTouchNothing) {
    CapturingLogger logger;
    set_plugin_logger(&logger);
    EXPECT_FALSE(LoadColorSpaceKernels());
    ConvertNv12ToColor32<BGRA32>(nullptr, 64, nullptr, 256, 64, 4, 1);
    ConvertBgra64ToP016(nullptr, 512, nullptr, 128, 64, 4, 1);
    {
        // Never dereferenced: without a driver there is nothing to free it with.
        nvFrame frame(0, 0, -1, CUdeviceptr(1) << 56, 4, 4, 16, nullptr);
        EXPECT_EQ(frame.UploadToTexture(nullptr, nullptr), Results::ErrorInParams);
    }
    set_plugin_logger(nullptr);
    EXPECT_TRUE(logger.Lines().empty());
}

}  // namespace
}  // namespace vantle::test
