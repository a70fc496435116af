#pragma once
// GLSL of the built-in shader table that no single pass owns: the "Default"
// stages, the colour-plus-depth layer shaders, the averaging and background
// shaders, the point-cloud pair and the older lenticular encoders.
#include <string>

namespace vantle {

// "Default": vertex (lighting per vertex), geometry (triangles re-emitted
// unchanged) and fragment (the diffuse texture's own colour at GSUV).
const std::string& default_vertex();
const std::string& default_geometry();
const std::string& default_fragment();

// "Lenticular_With_Aspect" vertex and the encoders reading a quilt:
// "Lenticular_YUVPlanar_With_Aspect" (after it), "YUVPlanarLenticular"
// (VSUV) and "RGBALenticular" (GSUV).
const std::string& lenticular_with_aspect_vertex();
const std::string& lenticular_yuv_planar_with_aspect_fragment();
const std::string& yuv_planar_lenticular_fragment();
const std::string& rgba_lenticular_fragment();

// "dipartite_color_depth_points": one point per grid vertex, coloured and
// displaced by a picture holding colour left and depth right.
const std::string& dipartite_points_vertex();
const std::string& dipartite_points_fragment();

// The depth-layer family: vertex "depth_paper_tiger" maps VSUV onto the
// colour half; its fragments keep the pixels whose depth is in DepthLimits.
const std::string& depth_paper_tiger_vertex();
const std::string& depth_paper_tiger_fragment();
const std::string& pprmd_depth_paper_tiger_fragment();
const std::string& yuv_depth_paper_tiger_fragment();
const std::string& uyvy_depth_paper_tiger_fragment();

// "pprmd_background", "avg_16" and "avg_4" (after vertex and geometry "Default").
const std::string& pprmd_background_fragment();
const std::string& average_fragment(int count);

}  // namespace vantle
