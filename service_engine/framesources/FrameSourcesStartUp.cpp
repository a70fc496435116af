#include "service_engine/framesources/FrameSourcesStartUp.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>

namespace vantle {

namespace {
void silent_ffmpeg_log(void*, int, const char*, std::va_list) {}
}  // namespace

void initialize_frame_sources() { av_log_set_callback(&silent_ffmpeg_log); }

}  // namespace vantle
