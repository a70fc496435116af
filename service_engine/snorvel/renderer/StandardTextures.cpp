/*
 * Keeps one renderer's bound textures in named members plus a map of numbered general textures.
 * The Set methods keep the kinds apart by resetting whatever each one excludes. Put and PutGeneral
 * bind a texture without touching anything else, and the getters read back. No frame setter
 * touches the mask or the two edge masks. The source size comes from the Y plane first, then from
 * the diffuse texture.
 */
#include "service_engine/snorvel/renderer/StandardTextures.h"

#include <utility>

#include "service_engine/snorvel/Texture.h"

namespace vantle {

// A diffuse frame drops the planes, the packed texture and every general texture, while the mask
// and the edge masks stay bound.
void StandardTextures::SetDiffuse(std::shared_ptr<Texture> texture) {
    diffuse_ = std::move(texture);
    y_.reset();
    u_.reset();
    v_.reset();
    uyvy_.reset();
    general_.clear();
}

// U and V are left as they are, so a Y-only call keeps whatever chroma planes were bound before.
void StandardTextures::SetY(std::shared_ptr<Texture> texture) {
    y_ = std::move(texture);
    diffuse_.reset();
    uyvy_.reset();
    general_.clear();
}

void StandardTextures::SetUYVY(std::shared_ptr<Texture> texture) {
    uyvy_ = std::move(texture);
    diffuse_.reset();
    y_.reset();
    u_.reset();
    v_.reset();
    general_.clear();
}

void StandardTextures::SetGeneral(int index, std::shared_ptr<Texture> texture) {
    general_[index] = std::move(texture);
    diffuse_.reset();
    y_.reset();
    u_.reset();
    v_.reset();
    uyvy_.reset();
}

void StandardTextures::Put(Slot slot, std::shared_ptr<Texture> texture) {
    switch (slot) {
        case Slot::Y: y_ = std::move(texture); break;
        case Slot::U: u_ = std::move(texture); break;
        case Slot::V: v_ = std::move(texture); break;
        case Slot::UYVY: uyvy_ = std::move(texture); break;
        case Slot::Diffuse: diffuse_ = std::move(texture); break;
    }
}

// Diffuse breaks out of the switch so every path ends in a return; a Slot value outside the
// enumerators also yields the diffuse texture.
const std::shared_ptr<Texture>& StandardTextures::Get(Slot slot) const {
    switch (slot) {
        case Slot::Y: return y_;
        case Slot::U: return u_;
        case Slot::V: return v_;
        case Slot::UYVY: return uyvy_;
        case Slot::Diffuse: break;
    }
    return diffuse_;
}

// On false the caller's texture is left untouched.
bool StandardTextures::General(int index, std::shared_ptr<Texture>& texture) const {
    auto it = general_.find(index);
    if (it == general_.end()) return false;
    texture = it->second;
    return true;
}

void StandardTextures::SetEdgeMasks(std::shared_ptr<Texture> fixed_size, std::shared_ptr<Texture> window) {
    fixed_size_edge_mask_ = std::move(fixed_size);
    window_edge_mask_ = std::move(window);
}

void StandardTextures::DropFrameTextures() {
    y_.reset();
    u_.reset();
    v_.reset();
    diffuse_.reset();
}

std::int32_t StandardTextures::SourceWidth() const {
    if (y_) return y_->GetWidth();
    if (diffuse_) return diffuse_->GetWidth();
    return 0;
}

std::int32_t StandardTextures::SourceHeight() const {
    if (y_) return y_->GetHeight();
    if (diffuse_) return diffuse_->GetHeight();
    return 0;
}

}  // namespace vantle
