#include "service_engine/snorvel/renderer/RendererPools.h"

#include "service_engine/snorvel/PixelBuffer.h"
#include "service_engine/snorvel/Texture.h"

namespace vantle {

void RendererPools::Clear() {
    {
        std::lock_guard lock(pixel_buffer_mutex_);
        pixel_buffers_.clear();
    }
    std::lock_guard lock(texture_mutex_);
    textures_.clear();
}

}  // namespace vantle
