/*
 * Construction and the run of the lenticular encoding transition; the run is the base transition's
 * own, with nothing added in this class.
 */
#include "service_engine/snorvel/FilterTransitionLenticular.h"

#include <utility>

#include "service_engine/snorvel/Buffer.h"

namespace vantle {

// Only keeps the source frame size for the accessors; cell_buffer_ is left null here.
FilterTransitionLenticular::FilterTransitionLenticular(std::uint32_t source_width, std::uint32_t source_height,
                                                       std::wstring name)
    : FilterTransition(std::move(name)), source_width_(source_width), source_height_(source_height) {}
FilterTransitionLenticular::~FilterTransitionLenticular() = default;

Results FilterTransitionLenticular::Run(const std::shared_ptr<FilterNet>& net,
                                        const std::shared_ptr<Renderer>& renderer,
                                        const std::shared_ptr<FilterPlace>& input,
                                        const std::shared_ptr<FilterPlace>& output) {
    return FilterTransition::Run(net, renderer, input, output);
}

}  // namespace vantle
