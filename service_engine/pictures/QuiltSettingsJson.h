#pragma once
// Side-car description of a medium: a JSON file beside it, named like the
// medium plus ".json", giving its quilt grid or colour-plus-depth layout.
#include <cstdint>
#include <string>

#include "service_engine/core/Results.h"

namespace vantle {

class IFrameSource;

// Side-cars are outside input; anything larger is refused unread.
inline constexpr std::uintmax_t kMaxSideCarBytes = 1u << 20;

// Reads the side-car into the source's metadata and quilt values and writes
// its duration (ms). Failure, and nothing changed, when the file is missing,
// too large, malformed or of an unknown media type.
Results read_quilt_settings_json(IFrameSource& source, const std::wstring& path, std::int32_t& duration_ms);

}  // namespace vantle
