#pragma once
// One picture handed from a frame source to the renderer. The plug-in's video
// frame derives from it and is destroyed by the library that receives it, so
// the member layout and the virtual order are shared by both libraries.
#include <cstdint>
#include <memory>

#include <libavutil/pixfmt.h>

#include "service_engine/core/Results.h"

namespace vantle {

class Image;
class Texture;
class PixelBuffer;

// Where a frame's picture is (Frame::GetStorageKind).
inline constexpr int kStorageInPlanes = 0;
inline constexpr int kStorageExternal = 1;
inline constexpr int kStorageInTexture = 2;
inline constexpr int kStorageOutsideFrame = 3;

// Picture slots of Frame::planes.
inline constexpr int kPlaneY = 0;
inline constexpr int kPlaneU = 1;
inline constexpr int kPlaneV = 2;
inline constexpr int kPlaneUyvy = 3;
inline constexpr int kPlaneRgba = 4;
inline constexpr int kPlaneDxt5 = 5;
inline constexpr int kPlaneDxt1 = 6;  // also the colour picture of HAP Q
inline constexpr int kPlaneAlpha = 7;
inline constexpr int kPlaneCount = 8;

inline constexpr std::int32_t kNoPixelFormat = AV_PIX_FMT_NONE;
// HAP pictures of compressed texture blocks: the format FFmpeg's HAP decoder
// reports for them.
inline constexpr std::int32_t kHapPixelFormat = AV_PIX_FMT_RGB0;

class Frame {
public:
    Frame(std::int64_t index = 0, std::int64_t time = -1, std::int64_t duration = -1);
    // The renderer wraps its own textures this way: on the GPU, RGBA.
    explicit Frame(std::shared_ptr<Texture> texture);

    // 2 while the picture is in the texture, else 0 (the planes).
    virtual int GetStorageKind();
    virtual ~Frame();
    // Size and row pitch of a picture outside the frame; 0 here.
    virtual std::uint32_t GetWidth();
    virtual std::uint32_t GetHeight();
    virtual std::uint32_t GetPitch();
    // Copies a picture held outside the frame into the texture; NotImplemented here.
    virtual Results UploadToTexture(std::shared_ptr<Texture> texture, std::shared_ptr<PixelBuffer> buffer);

    bool on_gpu = false;
    std::int64_t index = 0;
    std::int32_t pixel_format = kNoPixelFormat;  // an AVPixelFormat
    std::shared_ptr<Image> planes[kPlaneCount];
    void* external_picture = nullptr;
    std::uint32_t external_width = 0;
    std::uint32_t external_height = 0;
    std::shared_ptr<Texture> texture;
    // Already encoded for the lens; drawn instead of the frame when set.
    std::shared_ptr<Texture> prepared_texture;
    std::int64_t time = -1;            // ms within the source
    std::int64_t duration = -1;        // ms of the whole source
    std::int64_t playlist_time = -1;   // ms within the playlist that handed it out
    std::int64_t playlist_total = -1;  // ms of that playlist
    // Pixels of the picture across a planar or packed YUV frame whose plane
    // rows are longer than the picture (a decoder's line alignment); 0 when
    // the planes are as wide as the picture.
    std::uint32_t picture_width = 0;
};

// The still-image source's frame: its picture is always a texture.
class GPUStillFrame : public Frame {
public:
    GPUStillFrame(std::int64_t index, std::int64_t time);
    int GetStorageKind() override;
    ~GPUStillFrame() override;
};

// Picture size and view aspect by pixel format and storage kind; 0 for an
// empty frame or one whose picture cannot be found. A YUV frame's width is
// its picture's (in texels for packed 4:2:2), without the planes' alignment.
std::uint32_t frame_width(const std::shared_ptr<Frame>& frame);
std::uint32_t frame_height(const std::shared_ptr<Frame>& frame);
float frame_aspect(const std::shared_ptr<Frame>& frame);
// The part of the plane texture's width the picture covers, in (0, 1]: the
// texture coordinate of the picture's right edge.
float frame_visible_fraction(const std::shared_ptr<Frame>& frame);

// How the frame helpers read a texture's size and quilt aspect; the renderer
// library installs it, since the texture type is not visible from here.
// Without one, textures read as 0.
struct TextureExtent {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float aspect = 0;
};
using TextureExtentReader = TextureExtent (*)(const Texture& texture);
void set_texture_extent_reader(TextureExtentReader reader);

}  // namespace vantle
