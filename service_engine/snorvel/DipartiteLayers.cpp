#include "service_engine/snorvel/DipartiteLayers.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vantle {

namespace {
// The layers are drawn 10 % larger than the tile, so a spread of 8 % keeps
// every view's tile covered.
constexpr float kViewSpread = 0.08f;
}  // namespace

DepthSlice dipartite_depth_slice(int layer, int layers) {
    if (layers < 1) return {};
    const float n = static_cast<float>(layers);
    DepthSlice slice;
    slice.high = 1.0f - static_cast<float>(layer) / n;
    // The same expression as the next layer's top, moved one float up: the
    // shaders include both ends.
    const float border = 1.0f - static_cast<float>(layer + 1) / n;
    slice.low = layer + 1 >= layers ? 0.0f : std::nextafter(std::max(0.0f, border), 2.0f);
    return slice;
}

float dipartite_layer_angle(int layer, float step_degrees) {
    return layer <= 1 ? step_degrees : static_cast<float>(layer) * step_degrees;
}

Results check_dipartite_layout(int columns, int rows, int layers, float step_degrees) {
    if (columns < 1 || rows < 1 || layers < 1) return Results::ErrorInParams;
    const float widest = dipartite_layer_angle(layers - 1, step_degrees);
    if (!std::isfinite(step_degrees) || !(step_degrees > 0.0f) || !(widest < 180.0f)) return Results::ErrorInParams;
    return Results::Completion;
}

LayerCamera dipartite_layer_camera(int layer, float step_degrees, int tile_width, int tile_height, float offset) {
    const float w = static_cast<float>(tile_width), h = static_cast<float>(tile_height);
    const float angle = dipartite_layer_angle(layer, step_degrees) * std::numbers::pi_v<float> / 180.0f;
    const float d = (h / 2.0f) / std::tan(angle / 2.0f);
    LayerCamera camera;
    camera.view = mat4_look_at({0.0f, 0.0f, -d}, {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
    // The house's projection divides by view z + 1: scaled back by
    // (d + 1) / d, a layer at the origin fills the tile alike at every angle,
    // so neighbouring slices meet without cracks.
    const float fill = (d + 1.0f) / d;
    camera.projection = mat4_multiply(mat4_multiply(mat4_translation(offset, 0.0f, 0.0f),
                                                    mat4_perspective(angle, h / w, d * 0.25f, d + 10000.0f)),
                                      mat4_scale(fill, fill, 1.0f));
    return camera;
}

float dipartite_view_offset(int view, int views, int tile_width) {
    if (views < 2) return 0.0f;
    const float step = kViewSpread * static_cast<float>(tile_width) / static_cast<float>(views - 1);
    return (static_cast<float>(view) - static_cast<float>(views - 1) / 2.0f) * step;
}

}  // namespace vantle
