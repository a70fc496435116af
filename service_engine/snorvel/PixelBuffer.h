#pragma once
// A GPU pixel buffer of rows of `pitch` bytes. Video plug-ins upload their
// frames through it, so the order of the virtual operations must not change.
#include <cstdint>
#include <memory>

#include "service_engine/core/Results.h"

namespace vantle {

class Image;

class PixelBuffer {
public:
    PixelBuffer() = default;
    PixelBuffer(std::int32_t width, std::int32_t height, std::int32_t pitch)
        : width_(width), height_(height), pitch_(pitch) {}
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    virtual ~PixelBuffer() = default;
    virtual std::uint32_t* GetHandle() = 0;
    virtual std::int32_t GetWidth() { return width_; }
    virtual std::int32_t GetHeight() { return height_; }
    virtual std::int32_t GetPitch() { return pitch_; }
    virtual Results ToImage(int format, std::shared_ptr<Image>& image) = 0;

protected:
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::int32_t pitch_ = 0;  // bytes of one row
};

}  // namespace vantle
