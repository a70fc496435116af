#pragma once
// How each pixel format the net draws is laid out: which frame planes go into
// which input slots, in which texture format, how they are uploaded and which
// program draws them. One row per format; classifying a frame, uploading it,
// binding its textures and choosing its program all read the same row.
#include <array>
#include <cstdint>
#include <span>

#include "service_engine/snorvel/net/FilterNet.h"

namespace vantle {

class Frame;
class Image;

// How a plane becomes a texture.
enum class PlaneUpload {
    // A texture of the row's format; an interlaced picture gets one field high.
    Fields,
    // A texture in the picture's own format at its full height (packed 4:2:2,
    // compressed blocks).
    Whole,
};

// The program a picture draws with.
enum class LayoutProgram { None, Uyvy, External, YuvPlanar, YuvFullRange, RectQuilt, Quilt };

struct LayoutPlane {
    int plane = 0;            // index into Frame::planes
    int fallback_plane = -1;  // taken when `plane` is empty; -1 for none
    FilterNet::InputSlot slot = FilterNet::SlotRgba;
};

struct PixelLayout {
    std::int32_t format = 0;
    std::uint32_t flags = 0;  // the FrameFlags bits of the format
    PlaneUpload upload = PlaneUpload::Fields;
    int texture_format = 0;  // of Fields textures
    // The first plane's texture carries the quilt settings.
    std::array<LayoutPlane, 3> plane_array{};
    int plane_count = 0;
    bool resident = false;              // may come as an RGBA texture already on the GPU
    bool refuses_alpha_plane = false;   // a separate alpha picture is not drawn
    LayoutProgram program = LayoutProgram::None;

    std::span<const LayoutPlane> Planes() const { return {plane_array.data(), static_cast<std::size_t>(plane_count)}; }
    // The plane's picture in the frame (its fallback when it is empty), or null.
    const std::shared_ptr<Image>& Picture(const Frame& frame, const LayoutPlane& plane) const;
};

// The row of a pixel format; null for a format the net does not draw.
const PixelLayout* pixel_layout(std::int32_t format);

// A frame as the net sees it: its format's row, resolved against where the
// picture is. A picture the source holds (External) binds and draws as such
// unless it is packed 4:2:2; a picture outside the frame is RGBA.
struct FrameLayout {
    const PixelLayout* row = nullptr;
    std::uint32_t flags = 0;
    // Textures bound for the draw: the row's planes, else the external
    // picture, else the RGBA slot; none when nothing is drawable.
    enum class Binding { None, Row, External, Rgba } binding = Binding::None;
    LayoutProgram program = LayoutProgram::None;
};
FrameLayout frame_layout(Frame& frame);

}  // namespace vantle
