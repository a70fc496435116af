#pragma once
// The quilt layout a client's request gives a playlist entry: its "rows",
// "cols", "aspect" and "view_count". They are kept on the source itself,
// which every kind of entry draws by, however often it is loaded again.
#include "service_engine/core/Variant.h"

namespace vantle {

class IFrameSource;

// Each of the four keys the request holds as a number is given to the source
// when `override` holds or the source has no value of its own for it (one
// from its file name's side-car, say).
void apply_quilt_request(const VariantMap& request, bool override, IFrameSource& source);

}  // namespace vantle
