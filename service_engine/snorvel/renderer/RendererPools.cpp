#include "service_engine/snorvel/renderer/RendererPools.h"

#include "service_engine/snorvel/PixelBuffer.h"
#include "service_engine/snorvel/Texture.h"

namespace vantle {

namespace {

template <class T>
std::shared_ptr<T> pooled(std::mutex& mutex, std::map<std::string, std::shared_ptr<T>>& pool, const std::string& key,
                          const std::function<std::shared_ptr<T>()>& make) {
    std::lock_guard lock(mutex);
    if (auto it = pool.find(key); it != pool.end()) return it->second;
    // A failed creation is not kept, so the next request tries again.
    auto made = make();
    if (made) pool.emplace(key, made);
    return made;
}

}  // namespace

std::shared_ptr<PixelBuffer> RendererPools::PixelBufferFor(const std::string& key,
                                                           const std::function<std::shared_ptr<PixelBuffer>()>& make) {
    return pooled(pixel_buffer_mutex_, pixel_buffers_, key, make);
}

std::shared_ptr<Texture> RendererPools::TextureFor(const std::string& key,
                                                   const std::function<std::shared_ptr<Texture>()>& make) {
    return pooled(texture_mutex_, textures_, key, make);
}

void RendererPools::Clear() {
    {
        std::lock_guard lock(pixel_buffer_mutex_);
        pixel_buffers_.clear();
    }
    std::lock_guard lock(texture_mutex_);
    textures_.clear();
}

}  // namespace vantle
