#pragma once
// What the still source needs of a texture beyond the Renderer interface; the
// OpenGL renderer installs these. Without an upload no picture reaches the
// GPU and building the frames fails. Kept here, below the frame sources, so
// the renderer's library can install them.
#include <functional>
#include <memory>

#include "service_engine/core/Results.h"

namespace vantle {

class Image;
class RenderTarget;
class Texture;

struct StillTextureOps {
    // Copies the whole picture into the texture made for it, which takes
    // the quilt layout given.
    std::function<Results(Texture& texture, Image& image, int columns, int rows, float aspect)> upload;
    // The texture a lens-encoding pass drew into; empty: frames carry no
    // prepared texture.
    std::function<std::shared_ptr<Texture>(const std::shared_ptr<RenderTarget>& target)> target_texture;
};
void set_still_texture_ops(StillTextureOps ops);
StillTextureOps still_texture_ops();

}  // namespace vantle
