#pragma once
// The TrueType font compiled into the library, used when no font file is
// given or the given one cannot be loaded.
#include <cstdint>
#include <span>

namespace vantle {

// Valid for the life of the process.
std::span<const std::uint8_t> builtin_font_data();

}  // namespace vantle
