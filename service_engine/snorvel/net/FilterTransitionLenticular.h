#pragma once
// Encodes a quilt for the lens: every subpixel takes the view the lens sends
// from it, from the renderer's calibration block and the content's metadata.
#include <cstdint>
#include <vector>

#include "service_engine/displays/Calibration.h"
#include "service_engine/snorvel/net/FilterNet.h"
#include "service_engine/snorvel/LenticularParameters.h"

namespace vantle {

class Buffer;

class FilterTransitionLenticular : public FilterTransition {
public:
    // The frame size of colour-plus-depth content; 0 × 0 in every other net.
    FilterTransitionLenticular(std::uint32_t source_width, std::uint32_t source_height, std::wstring name = {});
    Results Run(const std::shared_ptr<FilterNet>& net, const std::shared_ptr<Renderer>& renderer,
                const std::shared_ptr<FilterPlace>& input, const std::shared_ptr<FilterPlace>& output) override;
    ~FilterTransitionLenticular() override;

    std::uint32_t SourceWidth() const { return source_width_; }
    std::uint32_t SourceHeight() const { return source_height_; }

    // Fits the content into the output, with the content's zoom and offset.
    void SetTextureTransform(const std::shared_ptr<Renderer>& renderer, const std::shared_ptr<FilterPlace>& input,
                             const std::shared_ptr<FilterPlace>& output, const LenticularContent& content);
    // Every uniform of the encoding, and the subpixel cells as its storage buffer.
    void SetUniforms(const std::shared_ptr<Renderer>& renderer, const LenticularContent& content);

protected:
    std::shared_ptr<Buffer> cell_buffer_;
    // The cells the buffer holds: a new calibration's cells replace it.
    std::vector<SubpixelOffsets> cell_buffer_cells_;
    std::uint32_t source_width_ = 0;
    std::uint32_t source_height_ = 0;
};

}  // namespace vantle
