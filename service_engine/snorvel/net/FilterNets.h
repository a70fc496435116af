#pragma once
// The nets the renderer builds for each kind of content. Every render target
// is GL_RGBA; RENDERER_VIEW and CONVERSION_VIEW have the window's size. Each
// builder answers empty when the frame kind cannot be shown or a target
// cannot be made.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "service_engine/snorvel/net/FilterNet.h"

namespace vantle {

class Variant;
using VariantMap = std::map<std::wstring, Variant>;

struct QuiltSize {
    std::int32_t width = 1;
    std::int32_t height = 1;
};

// "quilt_size_x" × "quilt_size_y" of colour-plus-depth metadata, truncated and
// kept within 1 … max_texture_size (a size of 0 or less is not limited above).
QuiltSize metadata_quilt_size(const VariantMap* metadata, std::int32_t max_texture_size);

struct MainNetRequest {
    // The frame-source place, or a frame place over the host's texture.
    std::shared_ptr<FilterPlace> input;
    std::uint32_t flags = 0;  // FrameFlags of the frame
    bool rgbd = false;        // colour-plus-depth content
    std::int32_t frame_width = 0;
    std::int32_t frame_height = 0;
    QuiltSize quilt;  // QUILT_VIEW's size, colour-plus-depth only
};

// input [→ YUV → RGBA_VIEW] [→ RGBD → QUILT_VIEW] → lenticular → RENDERER_VIEW.
// Planar and packed 4:2:2 frames are converted first; a packed picture's
// RGBA_VIEW is twice as wide as its texture.
std::shared_ptr<FilterNet> build_main_net(Renderer& renderer, const MainNetRequest& request);

// source → YUV (planar or packed 4:2:2) or plain copy → RENDERER_VIEW.
std::shared_ptr<FilterNet> build_single_view_net(Renderer& renderer, std::shared_ptr<IFrameSource> source,
                                                 std::uint32_t flags);

// source [→ YUV → RGBA_VIEW] → lenticular → RENDERER_VIEW → copy →
// ENCODER_VIEW (the sink); each frame is converted first when it is planar
// or packed 4:2:2.
std::shared_ptr<FilterNet> build_encoder_net(Renderer& renderer, std::shared_ptr<IFrameSource> source,
                                             std::shared_ptr<IFrameSink> sink);

// Still-picture pre-pass: frame → lenticular → CONVERSION_VIEW.
std::shared_ptr<FilterNet> build_conversion_net(Renderer& renderer, std::shared_ptr<Frame> frame);

// Still colour-plus-depth pre-pass: (source, frame) → RGBD → QUILT_VIEW →
// lenticular (frame size) → RENDERER_VIEW.
std::shared_ptr<FilterNet> build_rgbd_still_net(Renderer& renderer, std::shared_ptr<IFrameSource> source,
                                                std::shared_ptr<Frame> frame, QuiltSize quilt);

}  // namespace vantle
