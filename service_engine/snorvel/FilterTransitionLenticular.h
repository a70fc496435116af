#pragma once
// Encodes a quilt for the lens: every subpixel takes the view the lens sends
// from it, from the renderer's calibration block and the content's metadata.
#include <cstdint>

#include "service_engine/snorvel/FilterNet.h"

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

protected:
    std::shared_ptr<Buffer> cell_buffer_;
    std::uint32_t source_width_ = 0;
    std::uint32_t source_height_ = 0;
};

}  // namespace vantle
