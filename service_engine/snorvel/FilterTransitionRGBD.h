#pragma once
// Renders a colour-plus-depth picture into a quilt: a grid displaced by the
// depth map, seen from one camera per view, each view into its tile.
#include "service_engine/snorvel/FilterNet.h"

namespace vantle {

class FilterTransitionRGBD : public FilterTransition {
public:
    explicit FilterTransitionRGBD(std::wstring name = {});
    Results Run(const std::shared_ptr<FilterNet>& net, const std::shared_ptr<Renderer>& renderer,
                const std::shared_ptr<FilterPlace>& input, const std::shared_ptr<FilterPlace>& output) override;
    Results ActivateProgram(const std::shared_ptr<FilterNet>& net, const std::shared_ptr<Renderer>& renderer,
                            const std::shared_ptr<FilterPlace>& input, int mode) override;
    ~FilterTransitionRGBD() override;
};

}  // namespace vantle
