#pragma once
// "encode_frame_source": a media file encoded into a video file of what a
// display of the given calibration shows. It belongs to no orchestration;
// the verb table's getter registers it when it makes the table.
#include "service_engine/core/Results.h"
#include "service_engine/core/Variant.h"

namespace vantle {

class IFrameSource;

// The source's rate; a source without one (a still made outside a renderer)
// is encoded at the display's usual refresh rate, which the sink can open.
float encoding_frame_rate(IFrameSource& source);

// ErrorInParams (7) for a missing path key, FileNotFound (5) for a
// calibration or source that cannot be loaded, Failure (2) when no sink can
// be made, else NotImplemented (3) once the encoding is queued. Writes
// nothing into the results.
Results encode_frame_source(const VariantMap& params, VariantMap& results);

}  // namespace vantle
