#pragma once
// What kind of picture a frame holds, as the passes that can draw it see it.
#include <cstdint>
#include <memory>

#include "service_engine/core/Results.h"

namespace vantle {

class Frame;

namespace FrameFlags {
inline constexpr std::uint32_t Packed422 = 0x01;  // packed UYVY 4:2:2
inline constexpr std::uint32_t FullRange = 0x02;  // full-range planar YUV
inline constexpr std::uint32_t Planar = 0x04;     // planar YUV 4:2:0, 4:2:2, 4:4:4
inline constexpr std::uint32_t Rgba = 0x08;       // RGBA, BGRA, HAP blocks, outside GPU buffers
inline constexpr std::uint32_t External = 0x10;   // a picture held by the source itself
inline constexpr std::uint32_t Rectangle = 0x40;  // an RGBA picture in a rectangle texture
}  // namespace FrameFlags

// The frame's bits from its pixel format and storage kind. ErrorInParams (with
// flags 0) for an empty frame or one with no bit set.
Results classify_frame(const std::shared_ptr<Frame>& frame, std::uint32_t& flags);

}  // namespace vantle
