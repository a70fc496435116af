# cmake [-DINPUT=<kernel image>] -DOUTPUT=<.cpp> -P EmbedKernelImage.cmake
# Writes the image's bytes as the array behind color_space_image(); without
# an INPUT the library carries no image.
if(DEFINED INPUT AND NOT INPUT STREQUAL "")
  file(READ ${INPUT} _hex HEX)
  string(LENGTH "${_hex}" _chars)
  math(EXPR _size "${_chars} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  set(_array "alignas(64) const std::uint8_t kImage[${_size}] = {\n${_bytes}\n};")
  set(_span "{kImage, sizeof kImage}")
  set(_from "${INPUT}")
else()
  set(_array "")
  set(_span "{}")
  set(_from "no image (nvcc was not found)")
endif()
file(WRITE ${OUTPUT}.tmp
"// Generated from ${_from}; do not edit.
#include \"service_engine/nvVantle/Utils/ColorSpaceLaunchers.h\"

namespace vantle {
namespace {
${_array}
}  // namespace

std::span<const std::uint8_t> color_space_image() { return ${_span}; }

}  // namespace vantle
")
# Only a changed image rebuilds what includes it.
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
