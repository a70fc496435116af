#pragma once
// The verbs that fetch what the renderer shows: the render thread reads a
// view back and hands the picture over; the verb waits for it (bounded),
// then encodes or saves it and answers with the final status.
#include <cstdint>
#include <string>
#include <vector>

#include "service_engine/core/Results.h"
#include "service_engine/core/Variant.h"

namespace vantle {

// "head_index" is only echoed; "filename" names a file inside the
// application-data folder.
Results readback(const VariantMap& params, VariantMap& results);
// "source": the view to read back.
Results source_readback(const VariantMap& params, VariantMap& results);
// "source" and, optionally, "filename": the path the picture is saved to.
Results source_saveout(const VariantMap& params, VariantMap& results);

// Standard alphabet, "=" padding, no line breaks.
std::string base64_encode(const std::uint8_t* bytes, std::size_t size);

}  // namespace vantle
