/*
 * Holds one constant row per drawable pixel format and resolves a frame against it. pixel_layout
 * finds a row by linear search of kLayouts; frame_layout then folds in where the picture lives
 * (external storage, outside the frame, a rectangle texture) to settle the flags, which textures
 * get bound and which program draws. Picture picks a plane's image, falling back to a second plane
 * when the first is empty.
 */
#include "service_engine/snorvel/net/PixelLayout.h"

#include <libavutil/pixfmt.h>

#include "service_engine/pictures/Frame.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/snorvel/FrameFlags.h"
#include "service_engine/snorvel/Texture.h"

namespace vantle {

namespace {

// Three planes, one per Y, U and V slot, none with a fallback; yuv() sets plane_count to 3 so all
// of them are used.
constexpr std::array<LayoutPlane, 3> kYuvPlanes = {{{kPlaneY, -1, FilterNet::SlotY},
                                                    {kPlaneU, -1, FilterNet::SlotU},
                                                    {kPlaneV, -1, FilterNet::SlotV}}};
// Only the first entry is filled; the other two stay default and are hidden by a plane_count of 1.
constexpr std::array<LayoutPlane, 3> kUyvyPlane = {{{kPlaneUyvy, -1, FilterNet::SlotUyvy}}};
constexpr std::array<LayoutPlane, 3> kRgbaPlane = {{{kPlaneRgba, -1, FilterNet::SlotRgba}}};
// DXT5 for HAP alpha and YCoCg, else DXT1.
constexpr std::array<LayoutPlane, 3> kHapPlane = {{{kPlaneDxt5, kPlaneDxt1, FilterNet::SlotRgba}}};

// Every planar YUV row uploads field by field into single-channel red textures and is neither
// resident nor alpha-refusing.
constexpr PixelLayout yuv(std::int32_t format, std::uint32_t flags, LayoutProgram program) {
    return {format, flags, PlaneUpload::Fields, kGlRed, kYuvPlanes, 3, false, false, program};
}
constexpr PixelLayout rgba(std::int32_t format, int texture_format) {
    return {format, FrameFlags::Rgba, PlaneUpload::Fields, texture_format, kRgbaPlane, 1, true, false,
            LayoutProgram::Quilt};
}

constexpr PixelLayout kLayouts[] = {
    {AV_PIX_FMT_UYVY422, FrameFlags::Packed422, PlaneUpload::Whole, 0, kUyvyPlane, 1, false, false,
     LayoutProgram::Uyvy},
    yuv(AV_PIX_FMT_YUV420P, FrameFlags::Planar, LayoutProgram::YuvPlanar),
    yuv(AV_PIX_FMT_YUV422P, FrameFlags::Planar, LayoutProgram::YuvPlanar),
    yuv(AV_PIX_FMT_YUV444P, FrameFlags::Planar, LayoutProgram::YuvPlanar),
    yuv(AV_PIX_FMT_YUVJ420P, FrameFlags::FullRange, LayoutProgram::YuvFullRange),
    yuv(AV_PIX_FMT_YUVJ422P, FrameFlags::FullRange, LayoutProgram::YuvFullRange),
    yuv(AV_PIX_FMT_YUVJ444P, FrameFlags::FullRange, LayoutProgram::YuvFullRange),
    rgba(AV_PIX_FMT_RGBA, kGlRgba),
    rgba(AV_PIX_FMT_BGRA, kGlBgra),
    {kHapPixelFormat, FrameFlags::Rgba, PlaneUpload::Whole, 0, kHapPlane, 1, false, true, LayoutProgram::Quilt},
};

}  // namespace

// Returns a reference into the frame, so the frame must outlive the result; a plane with fallback
// -1 returns its own empty pointer instead of indexing -1.
const std::shared_ptr<Image>& PixelLayout::Picture(const Frame& frame, const LayoutPlane& plane) const {
    const auto& picture = frame.planes[plane.plane];
    if (picture || plane.fallback_plane < 0) return picture;
    return frame.planes[plane.fallback_plane];
}

const PixelLayout* pixel_layout(std::int32_t format) {
    for (const auto& layout : kLayouts)
        if (layout.format == format) return &layout;
    return nullptr;
}

FrameLayout frame_layout(Frame& frame) {
    FrameLayout out;
    out.row = pixel_layout(frame.pixel_format);
    const int storage = frame.GetStorageKind();
    const bool external = storage == kStorageExternal;
    if (out.row) out.flags = out.row->flags;
    // Storage outside the frame marks the frame RGBA even when its format has no row.
    if (storage == kStorageOutsideFrame) out.flags |= FrameFlags::Rgba;
    if (external) out.flags |= FrameFlags::External;
    if (out.row && (out.row->flags & FrameFlags::Rgba) && frame.texture &&
        frame.texture->GetTarget() == kGlTextureRectangle)
        out.flags |= FrameFlags::Rectangle;

    // A packed 4:2:2 picture keeps its own textures and program even when the source holds it.
    const bool packed = out.row && (out.row->flags & FrameFlags::Packed422);
    using Binding = FrameLayout::Binding;
    // For example, an external UYVY frame still binds Row because packed wins; an external RGBA
    // frame binds External; an unknown format stored outside the frame binds Rgba; an unknown
    // format anywhere else stays None.
    if (packed || (out.row && !external))
        out.binding = Binding::Row;
    else if (external)
        out.binding = Binding::External;
    else if (out.flags & FrameFlags::Rgba)
        out.binding = Binding::Rgba;

    out.program = out.row ? out.row->program : LayoutProgram::None;
    // An external RGBA frame draws with External though its row says Quilt; a Quilt row on a
    // rectangle texture becomes RectQuilt; a rowless frame flagged RGBA falls back to Quilt.
    if (external && !packed)
        out.program = LayoutProgram::External;
    else if (out.program == LayoutProgram::Quilt && (out.flags & FrameFlags::Rectangle))
        out.program = LayoutProgram::RectQuilt;
    else if (out.program == LayoutProgram::None && (out.flags & FrameFlags::Rgba))
        out.program = LayoutProgram::Quilt;
    return out;
}

}  // namespace vantle
