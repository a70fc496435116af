/*
 * Caches pixel buffers and textures in two maps keyed by the strings the key functions build, each
 * map under its own mutex. A lookup returns the cached object or makes one with the caller's
 * factory.
 */
#include "service_engine/snorvel/renderer/RendererPools.h"

#include "service_engine/snorvel/PixelBuffer.h"
#include "service_engine/snorvel/Texture.h"

namespace vantle {

namespace {

template <class T>
std::shared_ptr<T> pooled(std::mutex& mutex, std::map<std::string, std::shared_ptr<T>>& pool, const std::string& key,
                          const std::function<std::shared_ptr<T>()>& make) {
    // The lock is held across make(), so two threads asking for one key get one object. Other
    // requests on that pool wait while it is made.
    std::lock_guard lock(mutex);
    if (auto it = pool.find(key); it != pool.end()) return it->second;
    // A failed creation is not kept, so the next request tries again.
    auto made = make();
    if (made) pool.emplace(key, made);
    return made;
}

}  // namespace

std::string pixel_buffer_key(std::uint32_t width, std::uint32_t height, std::uint32_t pitch) {
    return "pbo(width:" + std::to_string(width) + ",height:" + std::to_string(height) + ",pitch:" +
           std::to_string(pitch) + ")";
}

// std::to_string prints a float with six decimals, so aspects that differ only past the sixth
// decimal share a texture.
std::string texture_key(int width, int height, int format, int columns, int rows, float aspect, int organization) {
    return "texture(width:" + std::to_string(width) + ",height:" + std::to_string(height) +
           ",format:" + std::to_string(format) + ",cols:" + std::to_string(columns) + ",rows:" + std::to_string(rows) +
           ",aspect:" + std::to_string(aspect) + ",organization:" + std::to_string(organization) + ")";
}

std::shared_ptr<PixelBuffer> RendererPools::PixelBufferFor(const std::string& key,
                                                           const std::function<std::shared_ptr<PixelBuffer>()>& make) {
    return pooled(pixel_buffer_mutex_, pixel_buffers_, key, make);
}

std::shared_ptr<Texture> RendererPools::TextureFor(const std::string& key,
                                                   const std::function<std::shared_ptr<Texture>()>& make) {
    return pooled(texture_mutex_, textures_, key, make);
}

// Each pool is cleared under its own lock, and the pixel buffer lock is released before the
// texture lock is taken, so the two never nest.
void RendererPools::Clear() {
    {
        std::lock_guard lock(pixel_buffer_mutex_);
        pixel_buffers_.clear();
    }
    std::lock_guard lock(texture_mutex_);
    textures_.clear();
}

}  // namespace vantle
