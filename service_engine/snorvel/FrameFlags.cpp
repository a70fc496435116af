#include "service_engine/snorvel/FrameFlags.h"

#include <libavutil/pixfmt.h>

#include "service_engine/pictures/Frame.h"
#include "service_engine/snorvel/Texture.h"

namespace vantle {

namespace {

bool is_rgba_format(std::int32_t format) {
    return format == AV_PIX_FMT_RGBA || format == AV_PIX_FMT_BGRA || format == kHapPixelFormat;
}

}  // namespace

Results classify_frame(const std::shared_ptr<Frame>& frame, std::uint32_t& flags) {
    flags = 0;
    if (!frame) return Results::ErrorInParams;
    const std::int32_t format = frame->pixel_format;
    const int storage = frame->GetStorageKind();
    if (format == AV_PIX_FMT_UYVY422) flags |= FrameFlags::Packed422;
    if (format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P)
        flags |= FrameFlags::FullRange;
    if (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUV422P || format == AV_PIX_FMT_YUV444P)
        flags |= FrameFlags::Planar;
    if (is_rgba_format(format) || storage == kStorageOutsideFrame) flags |= FrameFlags::Rgba;
    if (storage == kStorageExternal) flags |= FrameFlags::External;
    if (is_rgba_format(format) && frame->texture && frame->texture->GetTarget() == kGlTextureRectangle)
        flags |= FrameFlags::Rectangle;
    return flags == 0 ? Results::ErrorInParams : Results::Completion;
}

}  // namespace vantle
