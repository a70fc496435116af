#pragma once
// Pixel buffers and textures a renderer keeps for reuse, by a key of their
// sizes; both pools are emptied when the renderer shuts down.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vantle {

class PixelBuffer;
class Texture;

// The keys objects are pooled under, numbers in decimal.
std::string pixel_buffer_key(std::uint32_t width, std::uint32_t height, std::uint32_t pitch);
std::string texture_key(int width, int height, int format, int columns, int rows, float aspect, int organization);

class RendererPools {
public:
    // One object per key, made by `make` on the first request.
    std::shared_ptr<PixelBuffer> PixelBufferFor(const std::string& key,
                                                const std::function<std::shared_ptr<PixelBuffer>()>& make);
    std::shared_ptr<Texture> TextureFor(const std::string& key, const std::function<std::shared_ptr<Texture>()>& make);
    void Clear();

private:
    std::mutex pixel_buffer_mutex_;
    std::map<std::string, std::shared_ptr<PixelBuffer>> pixel_buffers_;
    std::mutex texture_mutex_;
    std::map<std::string, std::shared_ptr<Texture>> textures_;
};

}  // namespace vantle
