#pragma once
// What the colour-plus-depth to quilt pass computes before it draws: its
// settings from the content's metadata, one camera per view, the tile each
// view lands in, its uniforms, and the displaced grid. Pure functions, so
// they can be checked without a context.
#include <cstdint>
#include <string>
#include <vector>

#include "service_engine/core/Results.h"
#include "service_engine/core/Variant.h"
#include "service_engine/snorvel/Matrix4.h"

namespace vantle {

// The pass keeps this many view and projection matrices.
inline constexpr int kRgbdMaxViews = 128;

// Where the depth half sits relative to the colour half.
enum class RgbdDepthLocation : int { Below = 0, Above = 1, Right = 2, Left = 3 };

struct RgbdQuiltParameters {
    int columns = 1;
    int rows = 1;
    int view_count = 1;
    int quilt_width = 1;
    int quilt_height = 1;
    int tile_width = 1;   // quilt width / columns
    int tile_height = 1;  // quilt height / rows
    int depth_location = 0;
    int depth_inversion = 0;
    int chroma_depth = 0;
    float depthiness = 0.0f;
    float focus = 0.0f;
    float frame_scale = 1.0f;    // colour half height / width
    float device_aspect = 1.0f;  // colour half width / height
    float content_aspect = 1.0f;
    float depth_cutoff = 0.05f;
    float depth_offset = 0.001f;
    float search_start_offset = 0.025f;
};

// Reads "quilt_size_x", "quilt_size_y", "cols", "rows", "depth_loc",
// "depth_inversion", "chroma_depth", "depthiness" and "focus" for a picture
// of width x height. ErrorInParams, with the reason in *error, for columns
// or rows below 1, more views than kRgbdMaxViews, or a quilt size that is
// negative, not finite or beyond the int range; Failure for an empty picture.
Results read_rgbd_parameters(const VariantMap& metadata, std::uint32_t width, std::uint32_t height,
                             RgbdQuiltParameters* out, std::string* error = nullptr);

struct RgbdCamera {
    Matrix4 view;
    Matrix4 projection;
};

// View i of n: (i / n - 0.5) x 14 degrees, the eye at (-120 tan a, 0, 120)
// looking at the origin, a 1 degree field of view. Empty for n outside
// 1 .. kRgbdMaxViews.
std::vector<RgbdCamera> compute_rgbd_cameras(int view_count, float device_aspect);
float rgbd_view_angle_degrees(int view, int view_count);

struct RgbdViewport {
    int x = 0, y = 0, width = 0, height = 0;
};
// View 0 is the top-left tile in OpenGL's bottom-up coordinates; views run
// left to right, then downwards.
RgbdViewport rgbd_tile_viewport(const RgbdQuiltParameters& p, int view);

// The shader's uniforms besides the texture and the per-view matrices.
struct RgbdUniforms {
    int cols = 1;
    int rows = 1;
    float frame_scale = 1.0f;
    float device_aspect = 1.0f;
    float content_aspect = 1.0f;
    int depthInversion = 0;
    float depth_off = 0.001f;
    float searchStartOffset = 0.025f;
    float depthiness = 0.0f;
    float depth_cutoff = 0.05f;
    int depth_location = 0;
    int chroma_depth = 0;
    int index = 0;
};
// Content taller than wide gets three times the depth strength.
RgbdUniforms rgbd_uniforms(const RgbdQuiltParameters& p);

// The displaced grid: 512 x 512 points over -1 .. 1, bent towards the
// centre, in a buffer of 513 x 513 two-float positions (the rest zero), and
// two triangles per cell. Vertex attribute 0, two floats, stride 8.
struct RgbdGrid {
    static constexpr std::uint32_t kSide = 512;
    static constexpr std::uint32_t kBufferSide = 513;
    std::vector<float> positions;
    std::vector<std::uint32_t> indices;
};
RgbdGrid build_rgbd_grid();
// Built once and never changed, so every renderer may upload it into its own
// context; the GL objects themselves belong to that context.
const RgbdGrid& rgbd_grid();

}  // namespace vantle
