/*
 * Registers every embedded shader source the renderer can compile, each under a shader stage and a
 * name, through one call to the inherited Add per source in the constructor. Several names, such
 * as "Default", "dipartite_color_depth_points" and "depth_paper_tiger", appear under more than one
 * stage, so the stage and the name together identify a source.
 */
#include "service_engine/snorvel/opengl/OpenGLEmbeddedShaders.h"

#include "platform/gl/GLApi.h"
#include "service_engine/snorvel/opengl/shaders/LenticularShaders.h"
#include "service_engine/snorvel/opengl/shaders/LibraryShaders.h"
#include "service_engine/snorvel/opengl/shaders/RgbdShaders.h"
#include "service_engine/snorvel/opengl/shaders/YuvShaders.h"

namespace vantle {

OpenGLEmbeddedShaders::OpenGLEmbeddedShaders() {
    Add(GL_VERTEX_SHADER, "Default", default_vertex());
    // "Default" has vertex, geometry and fragment entries; "Default_No_GS" below is a separate
    // vertex entry under its own name.
    Add(GL_GEOMETRY_SHADER, "Default", default_geometry());
    Add(GL_FRAGMENT_SHADER, "Default", default_fragment());
    Add(GL_VERTEX_SHADER, "Lenticular_With_Aspect", lenticular_with_aspect_vertex());
    Add(GL_FRAGMENT_SHADER, kRgbdFragmentShaderName, rgbd_fragment());
    Add(GL_VERTEX_SHADER, kRgbdVertexShaderName, rgbd_vertex());
    Add(GL_VERTEX_SHADER, "Default_No_GS", default_no_gs_vertex());
    Add(GL_FRAGMENT_SHADER, "Lenticular_RGBA_With_Aspect", lenticular_rgba_with_aspect_fragment());
    Add(GL_FRAGMENT_SHADER, "Lenticular_YUVPlanar_With_Aspect", lenticular_yuv_planar_with_aspect_fragment());
    Add(GL_FRAGMENT_SHADER, kYuvPlanarShaderName, yuv_planar_fragment());
    // The full-range entry is the same planar fragment builder given full_range_yuv_matrix, where
    // the entry above uses the builder's default argument.
    Add(GL_FRAGMENT_SHADER, kYuvPlanarFullRangeShaderName, yuv_planar_fragment(full_range_yuv_matrix()));
    Add(GL_FRAGMENT_SHADER, "YUVPlanarLenticular", yuv_planar_lenticular_fragment());
    Add(GL_FRAGMENT_SHADER, "RGBALenticular", rgba_lenticular_fragment());
    Add(GL_VERTEX_SHADER, "dipartite_color_depth_points", dipartite_points_vertex());
    Add(GL_FRAGMENT_SHADER, "dipartite_color_depth_points", dipartite_points_fragment());
    Add(GL_VERTEX_SHADER, "depth_paper_tiger", depth_paper_tiger_vertex());
    Add(GL_FRAGMENT_SHADER, "depth_paper_tiger", depth_paper_tiger_fragment());
    Add(GL_FRAGMENT_SHADER, "pprmd_depth_paper_tiger", pprmd_depth_paper_tiger_fragment());
    Add(GL_FRAGMENT_SHADER, "YUV_depth_paper_tiger", yuv_depth_paper_tiger_fragment());
    Add(GL_FRAGMENT_SHADER, "UYVY_depth_paper_tiger", uyvy_depth_paper_tiger_fragment());
    Add(GL_FRAGMENT_SHADER, kUyvyShaderName, uyvy_fragment());
    Add(GL_FRAGMENT_SHADER, "pprmd_background", pprmd_background_fragment());
    // "avg_16" and "avg_4" come from one averaging builder called with 16 and 4, so changing
    // average_fragment changes both entries.
    Add(GL_FRAGMENT_SHADER, "avg_16", average_fragment(16));
    Add(GL_FRAGMENT_SHADER, "avg_4", average_fragment(4));
}

}  // namespace vantle
