#pragma once
// GLSL of the colour-plus-depth to quilt pass, for the built-in shader
// table: vertex "RGBD_vert" and fragment "RGBD_frag" (no geometry stage).
// Both begin with the same header: the uniforms and the colour and depth
// look-ups that both stages make.
#include <string>

namespace vantle {

inline constexpr const char* kRgbdVertexShaderName = "RGBD_vert";
inline constexpr const char* kRgbdFragmentShaderName = "RGBD_frag";

const std::string& rgbd_shared_header();
// Displaces the grid point by the depth map; attribute 0 is `position`.
const std::string& rgbd_vertex();
// Colours the point, searching towards the background side of depth edges.
const std::string& rgbd_fragment();

}  // namespace vantle
