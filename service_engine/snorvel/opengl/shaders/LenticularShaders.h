/*
 * Supplies the lenticular pass's two GLSL stages as statics built on first use. The vertex stage
 * emits per-vertex lighting and two coordinates. VSUV is the transformed quilt coordinate, and
 * VSUV_IN is the untransformed quad coordinate, which the fragment reads as the screen position.
 * The fragment gives each of a pixel's three subpixels a position across its lens. That position
 * comes either from slope and subpixelSize, or from per-cell offsets in the storage buffer at
 * binding 0. The fragment then samples the matching quilt tile at VSUV, optionally blending
 * neighbouring views. Finally it fades to black near the picture's edges.
 */
#pragma once
// GLSL of the lenticular encoding pass, for the built-in shader table:
// vertex "Default_No_GS" and fragment "Lenticular_RGBA_With_Aspect", both
// after the prologue they share with the library's lens shaders.
#include <string>

#include "service_engine/snorvel/opengl/shaders/LensPrologue.h"

namespace vantle {

// The "Default" vertex stage without a geometry stage after it; VSUV_IN
// carries the quad's own coordinate untransformed.
inline const std::string& default_no_gs_vertex() {
    // The divisor of 1 leaves VSUV as transformed. The true flag adds VSUV_IN, which the fragment
    // below needs.
    static const std::string s = lit_vertex("vec2(1.0, 1.0)", true);
    return s;
}

// Encodes a quilt for the lens: every subpixel takes its channel from the
// view the lens sends in its direction.
inline const std::string& lenticular_rgba_with_aspect_fragment() {
    // A lens position maps to tile int(v * tileCount), clamped to the last tile; for example, v =
    // 1.0 with 8 views gives tile 8, clamped to 7. With tile.x = 4, cx is 3.99999, so view 4 gives
    // column 0 (mod is 0.00001) and row 1. Texture v is flipped, so row 0 is the top of the quilt.
    // focus shifts u by up to ±focus as the lens position runs from 0 to 1. Mode 1 mixes each view
    // with the next by fract(v * n). Modes 2 and 3 use the gaussian with a reach of 1 or 10
    // neighbours. A one-view quilt forces mode 0. filter_edge keeps 1 over most of the lens and
    // falls to 0 about 6 % from each end.
    static const std::string s = "#version 430\n#extension GL_ARB_shader_storage_buffer_object : require\n" +
                                 lens_prologue() + R"GLSL(
in vec4 VSPosition;
in vec4 VSNormal;
in vec2 VSUV;
in vec2 VSUV_IN;
in vec4 VSDiffuseColor;

out vec4 color;

uniform sampler2D DiffuseTexture;
uniform float screenH;
uniform float tileCount;
uniform float focus;
uniform float filter_end;
uniform float filter_size;
uniform float gaussian_sigma;
uniform float edgeThreshold;
uniform int subpixelCellCount;
uniform int filter_mode;
uniform int cellPatternType;
uniform int filter_edge;

struct SubpixelCell {
    float ROffsetX;
    float ROffsetY;
    float GOffsetX;
    float GOffsetY;
    float BOffsetX;
    float BOffsetY;
};

layout(std430, binding = 0) readonly buffer SubpixelCellBuffer {
    SubpixelCell cells[];
};

// Keeps the gaussian and the fade away from a division by zero.
const float kMinimumWidth = 1e-4;

int cell_index(vec2 s) {
    int x = int(s.x * screenW);
    int y = int(s.y * screenH);
    int c = 0;
    if (cellPatternType == 1) c = ((x % 2) == (y % 2)) ? 0 : 1;
    else if (cellPatternType == 2) c = x % 2;
    else if (cellPatternType == 3) c = (y + (x % 2) * 2) % 4;
    else if (cellPatternType == 4) c = y % 2;
    // A pattern may name more cells than the calibration has.
    return clamp(c, 0, subpixelCellCount - 1);
}

// Position of each subpixel across its lens, in (0, 1].
vec3 subpixel_views(vec2 s) {
    vec3 v;
    if (subpixelCellCount <= 0) {
        for (int k = 0; k < 3; ++k) v[k] = s.x + float(k) * subpixelSize + s.y * slope;
    } else {
        SubpixelCell cell = cells[cell_index(s)];
        vec3 ox = vec3(cell.ROffsetX, cell.GOffsetX, cell.BOffsetX);
        vec3 oy = vec3(cell.ROffsetY, cell.GOffsetY, cell.BOffsetY);
        v = (vec3(s.x) + ox) + (vec3(s.y) + oy) * slope;
    }
    return vec3(1.0) - fract(v * pitch - center);
}

// Channel k of the quilt for the view at vk.
float view_channel(float vk, vec2 t, int k) {
    float n = tileCount;
    int i = int(vk * n);
    float delta = vk * 2.0 - 1.0;
    vec2 focused = vec2(t.x + delta * focus, t.y);
    // The last tile bounds the index; a one-view quilt has only tile 0.
    float view = clamp(float(i), 0.0, max(n - 1.0, 0.0));
    float cx = tile.x - 0.00001;
    float column = mod(view, cx);
    float row = floor(view / cx);
    float u = ((column + focused.x) / cx) * viewPortion.x;
    float v = ((row + focused.y) / tile.y) * viewPortion.y;
    v = 1.0 - v;
    // Neighbouring pixels read far-apart tiles; level 0 is the picture itself.
    return textureLod(DiffuseTexture, vec2(u, v), 0.0)[k];
}

vec3 view_colour(vec3 v, vec2 t) {
    return vec3(view_channel(v.r, t, 0), view_channel(v.g, t, 1), view_channel(v.b, t, 2));
}

// Gaussian over the views v + j/n, j = -reach..reach, each weighted by the
// distance to its tile's start. Weights are taken relative to the nearest
// sample: the same after normalising, but never all zero.
vec3 gaussian_colour(vec3 v, vec2 t, int reach) {
    float n = tileCount;
    float sigma = max(gaussian_sigma, kMinimumWidth);
    float two_sigma2 = 2.0 * sigma * sigma;
    vec3 nearest = vec3(1e30);
    for (int j = -reach; j <= reach; ++j) {
        vec3 sample_v = v + vec3(float(j) / n);
        vec3 d = v - floor(sample_v * n) / n;
        nearest = min(nearest, d * d);
    }
    vec3 sum = vec3(0.0);
    vec3 weights = vec3(0.0);
    for (int j = -reach; j <= reach; ++j) {
        vec3 sample_v = v + vec3(float(j) / n);
        vec3 d = v - floor(sample_v * n) / n;
        vec3 w = exp(-(d * d - nearest) / two_sigma2);
        sum += w * view_colour(sample_v, t);
        weights += w;
    }
    return sum / weights;
}

void main() {
    vec2 s = VSUV_IN;
    vec2 t = VSUV;
    float n = tileCount;
    vec3 v = subpixel_views(s);

    int mode = n == 1.0 ? 0 : filter_mode;
    vec3 c = vec3(0.0);
    if (mode == 0) {
        c = view_colour(v, t);
    } else if (mode == 1) {
        c = mix(view_colour(v, t), view_colour(v + vec3(1.0 / n), t), fract(v * n));
    } else if (mode == 2) {
        c = gaussian_colour(v, t, 1);
    } else if (mode == 3) {
        c = gaussian_colour(v, t, 10);
    }

    if (filter_edge == 1) c *= min(vec3(-0.7932489) + 14.0647 * v - 14.0647 * v * v, vec3(1.0));

    float e = max(edgeThreshold, kMinimumWidth);
    float f = min(smoothstep(0.0, e, t.x), smoothstep(0.0, e, 1.0 - t.x)) *
              min(smoothstep(0.0, e, t.y), smoothstep(0.0, e, 1.0 - t.y));
    color = mix(vec4(0.0, 0.0, 0.0, 1.0), vec4(c, 1.0), f);
}
)GLSL";
    // Callers may keep this reference, because the static outlives every call.
    return s;
}

}  // namespace vantle
