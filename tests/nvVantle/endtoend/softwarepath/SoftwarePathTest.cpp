// The factory on a machine without any GPU driver: the plug-in loads, finds
// no device, and the software source plays the clip instead.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "service_engine/framesources/FrameSource.h"
#include "service_engine/framesources/FrameSourceFactory.h"
#include "service_engine/pictures/Frame.h"
#include "tests/nvVantle/PluginMedia.h"

namespace vantle::test {
namespace {

TEST(PlugInWithoutDriver, TheSoftwareSourcePlaysTheClip) {
    const std::string clip = plugin_clip("h264_flac.mkv");
    ASSERT_FALSE(clip.empty());
    std::shared_ptr<IFrameSource> source;
    ASSERT_EQ(make_frame_source(clip, source), Results::Completion);
    EXPECT_NE(std::dynamic_pointer_cast<FrameSource>(source), nullptr);
    EXPECT_EQ(video_plugin_load_attempts(), 1u) << "the plug-in was bound and refused the file";
    std::int32_t width = 0, height = 0;
    source->GetWidth(width);
    source->GetHeight(height);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    float rate = 0;
    EXPECT_EQ(source->GetFrameRate(rate), Results::Completion);
    EXPECT_FLOAT_EQ(rate, 30.0f);
    // A second video binds nothing again: the library loaded.
    std::shared_ptr<IFrameSource> again;
    ASSERT_EQ(make_frame_source(clip, again), Results::Completion);
    EXPECT_EQ(video_plugin_load_attempts(), 1u);
}

}  // namespace
}  // namespace vantle::test
