#pragma once
// What the lenticular pass's shaders and the library's "Default" and lens
// shaders have in common. Each such source is its version line (and any
// #extension line), then the prologue, then its own part.
#include <string>

namespace vantle {

// The uniforms the program's standard loader sets by name (transforms, light,
// material) and the calibration uniforms that every lens encoder reads.
// Declarations only: a stage that does not use one leaves it inactive.
const std::string& lens_prologue();

// The "Default" vertex stage: per-vertex lighting, and VSUV the transformed
// coordinate divided by `uv_scale`; `with_input_uv` adds VSUV_IN, the quad's
// own coordinate untransformed.
std::string lit_vertex(const char* uv_scale, bool with_input_uv);

}  // namespace vantle
