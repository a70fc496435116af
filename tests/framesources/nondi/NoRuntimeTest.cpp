// Without the network-video runtime, network paths fail cleanly.
#include <gtest/gtest.h>

#include "platform/ndi/NdiRuntime.h"
#include "service_engine/framesources/FrameSourceFactory.h"
#include "service_engine/framesources/NDIFrameSource.h"
#include "service_engine/pictures/IFrameSource.h"

using namespace vantle;

TEST(NoNdiRuntime, DiscoveryAndSourcesFailWithoutHanging) {
    std::string why;
    EXPECT_EQ(ndi::open_runtime(ndi::runtime_name(), &why), nullptr);
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(ndi_initialize(), Results::Failure);
    // Seeded with a stale entry so the check below shows that a failed listing still empties the
    // vector.
    std::vector<std::string> names{"stale"};
    EXPECT_EQ(list_ndi_sources(names), Results::Failure);
    EXPECT_TRUE(names.empty());
    std::shared_ptr<IFrameSource> out;
    EXPECT_EQ(make_frame_source("ndi://HOST (Camera)", out), Results::Failure);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(ndi_shutdown(), Results::Completion);
}
