/*
 * Implements the base frame's defaults and the helpers that size a frame's picture. The picture
 * may sit in YUV planes, in a texture, in an RGBA or compressed plane, or outside the frame behind
 * virtual calls. frame_extent tries these in that order, by pixel format first and then by storage
 * kind. yuv_span works out the picture's share of an aligned plane, which feeds both the extent
 * and the visible fraction. A texture's size comes only through the reader that the renderer
 * library installs.
 */
#include "service_engine/pictures/Frame.h"

#include <atomic>

#include "service_engine/pictures/Image.h"

namespace vantle {

namespace {
// It is atomic so the reader can be installed while other threads size frames; it stays null until
// set.
std::atomic<TextureExtentReader> g_extent_reader{nullptr};
}

void set_texture_extent_reader(TextureExtentReader reader) { g_extent_reader.store(reader); }

Frame::Frame(std::int64_t index, std::int64_t time, std::int64_t duration)
    : index(index), time(time), duration(duration) {}

// Time and duration keep their -1 member defaults.
Frame::Frame(std::shared_ptr<Texture> texture)
    : on_gpu(true), index(0), pixel_format(AV_PIX_FMT_RGBA), texture(std::move(texture)) {}

int Frame::GetStorageKind() { return on_gpu ? kStorageInTexture : kStorageInPlanes; }
Frame::~Frame() = default;
std::uint32_t Frame::GetWidth() { return 0; }
std::uint32_t Frame::GetHeight() { return 0; }
std::uint32_t Frame::GetPitch() { return 0; }

// The base frame drops its copies of both handles and copies nothing.
Results Frame::UploadToTexture(std::shared_ptr<Texture> texture, std::shared_ptr<PixelBuffer> buffer) {
    texture.reset();
    buffer.reset();
    return Results::NotImplemented;
}

GPUStillFrame::GPUStillFrame(std::int64_t index, std::int64_t time) : Frame(index, time, -1) {}
int GPUStillFrame::GetStorageKind() { return kStorageInTexture; }
GPUStillFrame::~GPUStillFrame() {
    texture.reset();
    prepared_texture.reset();
}

namespace {

TextureExtent extent_of_image(const std::shared_ptr<Image>& image) {
    if (!image) return {};
    return {image->GetWidth(), image->GetHeight(), image->GetAspect()};
}

// A zero height gives aspect 0 rather than dividing by zero.
float quotient(std::uint32_t width, std::uint32_t height) {
    return height == 0 ? 0.0f : static_cast<float>(width) / static_cast<float>(height);
}

bool is_planar_format(std::int32_t format) {
    switch (format) {
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUV422P:
        case AV_PIX_FMT_YUV444P:
        case AV_PIX_FMT_YUV410P:
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUVJ444P:
            return true;
        default:
            return false;
    }
}

// Pixels across a YUV frame's first plane, and across its picture; 0, 0 for
// other frames. A packed texel holds two pixels, so its picture spans whole texels.
struct YuvSpan {
    std::uint32_t plane = 0, picture = 0;
};
YuvSpan yuv_span(const Frame& frame) {
    const bool packed = frame.pixel_format == AV_PIX_FMT_UYVY422;
    if (!packed && !is_planar_format(frame.pixel_format)) return {};
    const auto& image = frame.planes[packed ? kPlaneUyvy : kPlaneY];
    if (!image) return {};
    // A UYVY texel holds two pixels, so 968 texels make a 1936-pixel plane.
    const std::uint32_t plane = image->GetWidth() * (packed ? 2u : 1u);
    // Odd widths round up to a whole texel, so 1919 becomes 1920. A picture width of 0, or one not
    // narrower than the plane, falls back to the plane width.
    const std::uint32_t picture = packed ? frame.picture_width + (frame.picture_width & 1u) : frame.picture_width;
    return {plane, picture > 0 && picture < plane ? picture : plane};
}

TextureExtent frame_extent(const std::shared_ptr<Frame>& frame) {
    if (!frame) return {};
    const bool packed = frame->pixel_format == AV_PIX_FMT_UYVY422;
    if (packed || is_planar_format(frame->pixel_format)) {
        TextureExtent extent = extent_of_image(frame->planes[packed ? kPlaneUyvy : kPlaneY]);
        const YuvSpan span = yuv_span(*frame);
        // The packed width is counted in texels, for example 1920 / 2 = 960; height and aspect
        // come from the plane image.
        extent.width = packed ? span.picture / 2 : span.picture;
        return extent;
    }
    switch (frame->pixel_format) {
        case AV_PIX_FMT_RGBA:
        case AV_PIX_FMT_BGRA:
        case kHapPixelFormat: {
            // The texture is preferred; the prepared texture is used only when the texture is
            // empty.
            const std::shared_ptr<Texture>& tex = frame->texture ? frame->texture : frame->prepared_texture;
            if (tex) {
                TextureExtentReader reader = g_extent_reader.load();
                return reader ? reader(*tex) : TextureExtent{};
            }
            // With no texture at all, the first filled plane among RGBA, DXT5 and DXT1 gives the
            // size.
            for (int slot : {kPlaneRgba, kPlaneDxt5, kPlaneDxt1})
                if (frame->planes[slot]) return extent_of_image(frame->planes[slot]);
            return {};
        }
        default:
            break;
    }
    // The base GetStorageKind returns only 0 or 2, which fall to the default here and read as 0.
    // Kinds 1 and 3 come only from frames that report them.
    switch (frame->GetStorageKind()) {
        case kStorageOutsideFrame: {
            std::uint32_t w = frame->GetWidth(), h = frame->GetHeight();
            return {w, h, quotient(w, h)};
        }
        case kStorageExternal:
            return {frame->external_width, frame->external_height,
                    quotient(frame->external_width, frame->external_height)};
        default:
            return {};
    }
}

}  // namespace

std::uint32_t frame_width(const std::shared_ptr<Frame>& frame) { return frame_extent(frame).width; }
std::uint32_t frame_height(const std::shared_ptr<Frame>& frame) { return frame_extent(frame).height; }
float frame_aspect(const std::shared_ptr<Frame>& frame) { return frame_extent(frame).aspect; }

float frame_visible_fraction(const std::shared_ptr<Frame>& frame) {
    const YuvSpan span = frame ? yuv_span(*frame) : YuvSpan{};
    // For example, a planar plane 1984 pixels wide with a 1920-pixel picture gives about 0.968. A
    // frame that is not YUV, or has no plane, gives 1.
    return span.plane == 0 ? 1.0f : static_cast<float>(span.picture) / static_cast<float>(span.plane);
}

}  // namespace vantle
