#include "service_engine/orchestration/VerbConventions.h"

#include <algorithm>
#include <cstring>

namespace vantle {

namespace {

const void* scalar_storage(const Variant& value) {
    switch (value.Type()) {
        case VariantType::EMPTY:
        case VariantType::STRING:
        case VariantType::WSTRING:
        case VariantType::VARIANT_MAP:
            // A value made a text after holding a number keeps the old bytes.
            return nullptr;
        default:
            return value.ValuePointer();
    }
}

// Bytes past the value's own size read as zero, not as whatever an earlier
// value left in the storage: a BOOLEAN true reads as the whole number 1.
template <class T>
T read_scalar(const Variant& value) {
    unsigned char bytes[sizeof(T)] = {};
    if (const void* storage = scalar_storage(value))
        std::memcpy(bytes, storage, std::min<std::size_t>(sizeof(T), value.Size()));
    T out;
    std::memcpy(&out, bytes, sizeof(T));
    return out;
}

}  // namespace

void write_status(const std::wstring& orchestration, Results status, VariantMap& results) {
    results.insert_or_assign(L"status", Variant(results_wname(status), L"status"));
    if (!orchestration.empty()) results.insert_or_assign(L"orchestration", Variant(orchestration, L"orchestration"));
}

bool has_keys(const VariantMap& params, std::initializer_list<const wchar_t*> keys) {
    return std::all_of(keys.begin(), keys.end(), [&](const wchar_t* key) { return params.count(key) != 0; });
}

std::wstring read_text(const Variant& value) {
    return value.Is(VariantType::WSTRING) ? value.GetWString() : std::wstring();
}

std::string read_narrow_text(const Variant& value) {
    return value.Is(VariantType::STRING) ? value.GetString() : std::string();
}

std::int32_t read_whole_number(const Variant& value) { return read_scalar<std::int32_t>(value); }

bool read_flag(const Variant& value) { return read_scalar<std::uint8_t>(value) != 0; }

float read_fraction(const Variant& value) { return read_scalar<float>(value); }

}  // namespace vantle
