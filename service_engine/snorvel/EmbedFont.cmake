# cmake -DINPUT=<font file> -DOUTPUT=<.cpp> -P EmbedFont.cmake
# Writes the font's bytes as the array behind builtin_font_data().
file(READ ${INPUT} _hex HEX)
string(LENGTH "${_hex}" _chars)
math(EXPR _size "${_chars} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
file(WRITE ${OUTPUT}
"// Generated from ${INPUT}; do not edit.
#include \"service_engine/snorvel/BuiltinFont.h\"

namespace vantle {
namespace {
alignas(16) const std::uint8_t kBuiltinFont[${_size}] = {
${_bytes}
};
}  // namespace

std::span<const std::uint8_t> builtin_font_data() { return {kBuiltinFont, sizeof kBuiltinFont}; }

}  // namespace vantle
")
