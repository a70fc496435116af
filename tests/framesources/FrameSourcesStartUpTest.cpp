/*
 * After frame-source start-up, an FFmpeg error message must leave standard error empty.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include "service_engine/framesources/FrameSourcesStartUp.h"

TEST(FrameSourcesStartUp, FFmpegWritesNoLog) {
    vantle::initialize_frame_sources();
    ::testing::internal::CaptureStderr();
    av_log(nullptr, AV_LOG_ERROR, "a decoder complains\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // Restores FFmpeg's default log callback for the tests that follow.
    av_log_set_callback(av_log_default_callback);
}
