#pragma once
// The layered colour-plus-depth renderer's arithmetic, kept apart from GL:
// which depths each layer shows, its camera, where each view's camera
// stands, and which layouts can be drawn at all.
#include "service_engine/core/Results.h"
#include "service_engine/snorvel/Matrix4.h"

namespace vantle {

// The depths a layer shows, both ends included (as the shaders test them).
struct DepthSlice {
    float low = 0.0f;
    float high = 1.0f;
};

// Layer `layer` of `layers`, layer 0 next to depth 1. A value on the border
// of two slices belongs to the upper one only, so every depth in [0, 1] is
// drawn by exactly one layer.
DepthSlice dipartite_depth_slice(int layer, int layers);
inline bool in_depth_slice(const DepthSlice& slice, float depth) {
    return depth >= slice.low && depth <= slice.high;
}

// The cameras' angle of a layer in degrees: the step for layers 0 and 1,
// `layer` steps above.
float dipartite_layer_angle(int layer, float step_degrees);

// ErrorInParams without tiles or layers, or when a layer's angle leaves
// (0, 180) degrees, which gives no perspective (NaN or inverted matrices).
Results check_dipartite_layout(int columns, int rows, int layers, float step_degrees);

struct LayerCamera {
    Matrix4 view;
    Matrix4 projection;
};

// The camera of a layer over a tile, looking at the origin from the
// distance at which a tile-sized layer there fills the tile; its projection
// starts `offset` world units to the side.
LayerCamera dipartite_layer_camera(int layer, float step_degrees, int tile_width, int tile_height, float offset);

// The sideways offset of view `view` of `views`: spread evenly and
// symmetrically about the centre, 8 % of a tile wide in all.
float dipartite_view_offset(int view, int views, int tile_width);

}  // namespace vantle
