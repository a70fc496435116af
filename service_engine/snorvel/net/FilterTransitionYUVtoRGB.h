#pragma once
// Planar YUV and packed 4:2:2 frames converted to RGBA on the GPU, into a
// target of the picture's size (or the window's, in the single-view net).
#include "service_engine/snorvel/net/FilterNet.h"

namespace vantle {

class FilterTransitionYUVtoRGB : public FilterTransition {
public:
    // The name is ignored: the pass is always unnamed.
    explicit FilterTransitionYUVtoRGB(std::wstring name = {});
    Results Run(const std::shared_ptr<FilterNet>& net, const std::shared_ptr<Renderer>& renderer,
                const std::shared_ptr<FilterPlace>& input, const std::shared_ptr<FilterPlace>& output) override;
    Results ActivateProgram(const std::shared_ptr<FilterNet>& net, const std::shared_ptr<Renderer>& renderer,
                            const std::shared_ptr<FilterPlace>& input, int mode) override;
    ~FilterTransitionYUVtoRGB() override;
};

}  // namespace vantle
