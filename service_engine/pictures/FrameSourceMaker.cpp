/*
 * Holds one process-wide frame-source maker in a function-local static slot; setting replaces it,
 * and make_source_for_path empties its output first, then answers Failure while the slot is empty
 * or returns the maker's own result.
 */
#include "service_engine/pictures/FrameSourceMaker.h"

#include "service_engine/core/GuardedFunction.h"
#include "service_engine/pictures/IFrameSource.h"

namespace vantle {

namespace {
GuardedFunction<FrameSourceMaker>& maker_slot() {
    static GuardedFunction<FrameSourceMaker> maker;
    return maker;
}
}  // namespace

void set_frame_source_maker(FrameSourceMaker maker) { maker_slot().Set(std::move(maker)); }

Results make_source_for_path(const std::string& path, std::shared_ptr<IFrameSource>& out) {
    out.reset();
    const FrameSourceMaker maker = maker_slot().Get();
    if (!maker) return Results::Failure;
    return maker(path, out);
}

}  // namespace vantle
