#pragma once
// Numbers from a frame source's metadata, whatever numeric type the writer
// chose (clients send integers where floats are read and the reverse).
#include <optional>

#include "service_engine/core/Variant.h"

namespace vantle {

// Empty for a missing key or a value that is not a number.
std::optional<double> metadata_number(const VariantMap& metadata, const wchar_t* key);
std::optional<float> metadata_float(const VariantMap& metadata, const wchar_t* key);
// Truncated towards zero and clamped to the int range; NaN counts as absent.
std::optional<int> metadata_int(const VariantMap& metadata, const wchar_t* key);

}  // namespace vantle
