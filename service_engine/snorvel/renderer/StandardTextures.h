#pragma once
// The textures a renderer's programs sample: the frame's planes (Y, U, V),
// packed 4:2:2 (UYVY), RGBA (diffuse) and numbered general textures, which
// exclude each other so a draw binds one kind; the mask; the two edge-fade
// masks made when rendering starts. Render thread only.
#include <cstdint>
#include <map>
#include <memory>

namespace vantle {

class Texture;

class StandardTextures {
public:
    enum class Slot { Y, U, V, UYVY, Diffuse };

    // Each drops the kinds it excludes.
    void SetDiffuse(std::shared_ptr<Texture> texture);
    void SetY(std::shared_ptr<Texture> texture);
    void SetUYVY(std::shared_ptr<Texture> texture);
    void SetGeneral(int index, std::shared_ptr<Texture> texture);
    // U and V go with Y and exclude nothing.
    void SetU(std::shared_ptr<Texture> texture) { u_ = std::move(texture); }
    void SetV(std::shared_ptr<Texture> texture) { v_ = std::move(texture); }
    // Binds one slot and leaves the others, as no setter above does.
    void Put(Slot slot, std::shared_ptr<Texture> texture);
    void PutGeneral(int index, std::shared_ptr<Texture> texture) { general_[index] = std::move(texture); }

    const std::shared_ptr<Texture>& Get(Slot slot) const;
    // False when nothing is bound under `index`.
    bool General(int index, std::shared_ptr<Texture>& texture) const;

    const std::shared_ptr<Texture>& Mask() const { return mask_; }
    void SetMask(std::shared_ptr<Texture> texture) { mask_ = std::move(texture); }
    const std::shared_ptr<Texture>& FixedSizeEdgeMask() const { return fixed_size_edge_mask_; }
    const std::shared_ptr<Texture>& WindowEdgeMask() const { return window_edge_mask_; }
    void SetEdgeMasks(std::shared_ptr<Texture> fixed_size, std::shared_ptr<Texture> window);

    // Another source came in: the planes and the RGBA texture of its frames
    // go; the rest stays.
    void DropFrameTextures();
    // Size of the bound quilt: the Y texture's, else the diffuse texture's,
    // else 0.
    std::int32_t SourceWidth() const;
    std::int32_t SourceHeight() const;

private:
    std::shared_ptr<Texture> y_, u_, v_, uyvy_, diffuse_, mask_;
    std::map<int, std::shared_ptr<Texture>> general_;
    std::shared_ptr<Texture> fixed_size_edge_mask_, window_edge_mask_;
};

}  // namespace vantle
