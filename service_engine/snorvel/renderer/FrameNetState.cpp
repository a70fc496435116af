/*
 * Holds the render thread's frame nets, each main or single-view net with the NetFit it was built
 * for, and drops them on a reset or a source change.
 */
#include "service_engine/snorvel/renderer/FrameNetState.h"

#include <utility>

#include "service_engine/snorvel/net/FilterNet.h"

namespace vantle {

void FrameNetState::SetMain(std::shared_ptr<FilterNet> net, const NetFit& fit) {
    main_ = std::move(net);
    main_fit_ = fit;
}

void FrameNetState::SetSingleView(std::shared_ptr<FilterNet> net, const NetFit& fit) {
    main_.reset();
    main_fit_ = {};
    single_view_ = std::move(net);
    single_view_fit_ = fit;
}

void FrameNetState::ApplyReset() {
    // The exchange reads and clears the flag in one step, so each request drops the net once.
    if (reset_requested_.exchange(false)) main_.reset();
}

void FrameNetState::DropSourceNets() {
    main_.reset();
    main_fit_ = {};
    single_view_.reset();
    single_view_fit_ = {};
    aux_.reset();
    progress_.reset();
}

void FrameNetState::DropAll() { DropSourceNets(); }

}  // namespace vantle
