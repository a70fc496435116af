/*
 * Copies a client's quilt layout request onto a frame source, one key at a time, through one
 * template paired with each property's getter and setter. The four properties are decided
 * independently of each other.
 */
#include "service_engine/framesources/QuiltRequest.h"

#include <cstdint>
#include <type_traits>

#include "service_engine/pictures/IFrameSource.h"
#include "service_engine/snorvel/MetadataValues.h"

namespace vantle {

namespace {

template <class T>
void apply(const VariantMap& request, const wchar_t* key, bool override, IFrameSource& source,
           Results (IFrameSource::*get)(T&), Results (IFrameSource::*set)(T)) {
    T own{};
    // A getter answering Completion counts as the source's own value, which stands unless override
    // is set; any other answer lets the request in.
    if (!override && (source.*get)(own) == Results::Completion) return;
    if constexpr (std::is_same_v<T, float>) {
        // A key that is absent or not a number leaves the source untouched.
        if (const auto value = metadata_float(request, key)) (source.*set)(*value);
    } else if (const auto value = metadata_int(request, key)) {
        (source.*set)(static_cast<T>(*value));
    }
}

}  // namespace

void apply_quilt_request(const VariantMap& request, bool override, IFrameSource& source) {
    apply<std::uint32_t>(request, L"rows", override, source, &IFrameSource::GetQuiltRows, &IFrameSource::SetQuiltRows);
    apply<std::uint32_t>(request, L"cols", override, source, &IFrameSource::GetQuiltColumns,
                         &IFrameSource::SetQuiltColumns);
    apply<float>(request, L"aspect", override, source, &IFrameSource::GetQuiltAspect, &IFrameSource::SetQuiltAspect);
    apply<std::uint32_t>(request, L"view_count", override, source, &IFrameSource::GetViewCount,
                         &IFrameSource::SetViewCount);
}

}  // namespace vantle
