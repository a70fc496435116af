/*
 * Keeps one process-wide StillTextureOps in a function-local GuardedFunction, which the renderer
 * fills through set_still_texture_ops and still sources read back through still_texture_ops.
 */
#include "service_engine/snorvel/StillTextureOps.h"

#include "service_engine/core/GuardedFunction.h"

namespace vantle {

namespace {
GuardedFunction<StillTextureOps>& ops_slot() {
    static GuardedFunction<StillTextureOps> ops;
    return ops;
}
}  // namespace

void set_still_texture_ops(StillTextureOps ops) { ops_slot().Set(std::move(ops)); }
StillTextureOps still_texture_ops() { return ops_slot().Get(); }

}  // namespace vantle
