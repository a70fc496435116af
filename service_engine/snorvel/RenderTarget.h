#pragma once
// An off-screen target drawn into instead of the window; its colour texture
// is made by the implementation.
#include <cstdint>
#include <memory>

#include "service_engine/core/Results.h"

namespace vantle {

class Image;
class Texture;

class RenderTarget {
public:
    RenderTarget(std::int32_t width, std::int32_t height, std::int32_t format)
        : width_(width), height_(height), format_(format) {}
    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;

    virtual ~RenderTarget() = default;
    // Binds and clears the target.
    virtual void Bind() = 0;
    virtual void Unbind() = 0;
    // Empty until the implementation made the colour texture.
    virtual std::shared_ptr<Texture> GetTexture() { return texture_; }
    virtual Results Download(std::shared_ptr<Image> image) = 0;

    std::int32_t GetWidth() const { return width_; }
    std::int32_t GetHeight() const { return height_; }
    std::int32_t GetFormat() const { return format_; }

protected:
    std::shared_ptr<Texture> texture_;
    std::int32_t width_;
    std::int32_t height_;
    std::int32_t format_;
};

}  // namespace vantle
