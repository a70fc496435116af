/*
 * Reads one metadata entry as a number, accepting any of the variant's numeric types. The float
 * and int readers both go through metadata_number and only narrow its double.
 */
#include "service_engine/snorvel/MetadataValues.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantle {

std::optional<double> metadata_number(const VariantMap& metadata, const wchar_t* key) {
    auto it = metadata.find(key);
    if (it == metadata.end()) return std::nullopt;
    const Variant& value = it->second;
    switch (value.Type()) {
        case VariantType::BOOLEAN: return value.GetBool() ? 1.0 : 0.0;
        // Read as signed, so a stored byte of 200 comes out as -56.
        case VariantType::CHAR: return static_cast<signed char>(value.GetChar());
        case VariantType::SHORT: return value.GetSignedShort();
        case VariantType::UNSIGNED_SHORT: return value.GetUnsignedShort();
        case VariantType::INT:
        case VariantType::LONG: return value.GetInt();
        case VariantType::UNSIGNED_INT:
        case VariantType::UNSIGNED_LONG: return value.GetUnsignedInt();
        case VariantType::FLOAT: return value.GetFloat();
        case VariantType::DOUBLE: return value.GetDouble();
        default: return std::nullopt;
    }
}

std::optional<float> metadata_float(const VariantMap& metadata, const wchar_t* key) {
    if (auto n = metadata_number(metadata, key)) return static_cast<float>(*n);
    return std::nullopt;
}

std::optional<int> metadata_int(const VariantMap& metadata, const wchar_t* key) {
    auto n = metadata_number(metadata, key);
    if (!n || std::isnan(*n)) return std::nullopt;
    // Clamping before the cast matters, because converting an out-of-range double to int is
    // undefined. For example, 1e12 gives INT_MAX and -3.9 gives -3. NaN is rejected first, since
    // it would pass the clamp unchanged.
    return static_cast<int>(std::clamp<double>(std::trunc(*n), std::numeric_limits<int>::min(),
                                               std::numeric_limits<int>::max()));
}

}  // namespace vantle
