/*
 * Construction, run and program activation of the colour-plus-depth transition; both overrides
 * hand their arguments unchanged to the FilterTransition versions, so what they do is decided
 * there.
 */
#include "service_engine/snorvel/FilterTransitionRGBD.h"

#include <utility>

namespace vantle {

FilterTransitionRGBD::FilterTransitionRGBD(std::wstring name) : FilterTransition(std::move(name)) {}
FilterTransitionRGBD::~FilterTransitionRGBD() = default;

Results FilterTransitionRGBD::Run(const std::shared_ptr<FilterNet>& net, const std::shared_ptr<Renderer>& renderer,
                                  const std::shared_ptr<FilterPlace>& input,
                                  const std::shared_ptr<FilterPlace>& output) {
    return FilterTransition::Run(net, renderer, input, output);
}

// The mode reaches the base activation as given; no choice per mode is made in this class.
Results FilterTransitionRGBD::ActivateProgram(const std::shared_ptr<FilterNet>& net,
                                              const std::shared_ptr<Renderer>& renderer,
                                              const std::shared_ptr<FilterPlace>& input, int mode) {
    return FilterTransition::ActivateProgram(net, renderer, input, mode);
}

}  // namespace vantle
