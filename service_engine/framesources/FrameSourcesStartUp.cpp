/*
 * Runs once when the library loads and sets three process-wide hooks: FFmpeg's log callback, the
 * teardown step that ends NDI, and make_frame_source as the maker.
 */
#include "service_engine/framesources/FrameSourcesStartUp.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>

#include "service_engine/core/ProcessObjects.h"
#include "service_engine/framesources/FrameSourceFactory.h"
#include "service_engine/framesources/NDIFrameSource.h"
#include "service_engine/pictures/FrameSourceMaker.h"

namespace vantle {

namespace {
// Drops every message FFmpeg passes.
void silent_ffmpeg_log(void*, int, const char*, std::va_list) {}
}  // namespace

void initialize_frame_sources() {
    av_log_set_callback(&silent_ffmpeg_log);
    set_frame_sources_teardown([] { ndi_shutdown(); });
    set_frame_source_maker(&make_frame_source);
}

}  // namespace vantle
