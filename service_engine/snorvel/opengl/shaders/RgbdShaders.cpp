/*
 * Holds the GLSL of the colour-plus-depth pass as raw strings. A header holds the uniforms and the
 * look-ups, and the vertex and fragment bodies are appended to it. The vertex stage pushes each
 * grid point along z by the depth read from one half of a side-by-side or stacked picture. It
 * flattens points at depth steps and on the grid's border. The fragment colours from the other
 * half, searching for a farther sample where triangles stretch over a depth edge. Each accessor
 * builds its concatenation once.
 */
#include "service_engine/snorvel/opengl/shaders/RgbdShaders.h"

namespace vantle {

namespace {

// The header carries the version line, so it must open each stage. The coordinate helpers halve q
// along one axis and shift it by half to pick a half of the picture. With depth_location 0, q.y =
// 1 maps colour to texture v = 0 and depth to v = 0.5. is_clean counts only neighbours depth_off
// away whose depth exceeds d.
constexpr const char* kHeader = R"GLSL(#version 330 core
uniform sampler2D tex;
uniform float depth_cutoff;
uniform float frame_scale;
uniform float device_aspect;
uniform float content_aspect;
uniform float depthiness;
uniform float depth_off;
uniform float searchStartOffset;
uniform int index;
uniform int rows;
uniform int cols;
uniform int depth_location;
uniform int chroma_depth;
uniform int depthInversion;
uniform vec2 crop_pos;

// Grid coordinates run -1 .. 1 with y up; the picture's first row is at v = 0.
vec2 to_texture(vec2 c) {
    vec2 t = c * 0.5 + 0.5;
    return vec2(t.x, 1.0 - t.y);
}

// 0: depth below the colour, 1: above, 2: to the right, 3: to the left;
// below and above as the picture is seen, with its top row at v = 0.
vec2 colour_coord(vec2 q) {
    if (depth_location == 0) return to_texture(vec2(q.x, q.y * 0.5 + 0.5));
    if (depth_location == 1) return to_texture(vec2(q.x, q.y * 0.5 - 0.5));
    if (depth_location == 2) return to_texture(vec2(q.x * 0.5 - 0.5, q.y));
    return to_texture(vec2(q.x * 0.5 + 0.5, q.y));
}

vec2 depth_coord(vec2 q) {
    if (depth_location == 0) return to_texture(vec2(q.x, q.y * 0.5 - 0.5));
    if (depth_location == 1) return to_texture(vec2(q.x, q.y * 0.5 + 0.5));
    if (depth_location == 2) return to_texture(vec2(q.x * 0.5 + 0.5, q.y));
    return to_texture(vec2(q.x * 0.5 - 0.5, q.y));
}

// Hue in 0 .. 1, for depth maps coded as colour.
float hue_of(vec3 c) {
    float hi = max(c.r, max(c.g, c.b));
    float lo = min(c.r, min(c.g, c.b));
    float range = hi - lo + 1e-10;
    float h;
    if (hi == c.r) h = (c.g - c.b) / range;
    else if (hi == c.g) h = 2.0 + (c.b - c.r) / range;
    else h = 4.0 + (c.r - c.g) / range;
    return fract(h / 6.0 + 1.0);
}

float depth_at_texture(vec2 t) {
    vec3 s = texture(tex, t).rgb;
    float d = chroma_depth == 1 ? hue_of(s) : s.r;
    if (depthInversion == 1) d = 1.0 - d;
    return clamp(d, 0.0, 1.0);
}

float depth_at(vec2 q) {
    return depth_at_texture(depth_coord(q));
}

// False next to a step up in depth, where the grid would stretch.
bool is_clean(vec2 q, float d) {
    vec2 t = depth_coord(q);
    float m = 0.0;
    m = max(m, depth_at_texture(t + vec2(0.0, depth_off)) - d);
    m = max(m, depth_at_texture(t - vec2(0.0, depth_off)) - d);
    m = max(m, depth_at_texture(t + vec2(depth_off, 0.0)) - d);
    m = max(m, depth_at_texture(t - vec2(depth_off, 0.0)) - d);
    return m < depth_cutoff;
}
)GLSL";

// Points within 0.9999 of the border keep depth 0 and edge 100, so triangles touching the border
// interpolate a positive edge and take the fragment's search path. z = (depth − 0.5) × depthiness
// puts mid-depth on z = 0; for example, depth 1 with depthiness 0.4 gives z = 0.2.
constexpr const char* kVertex = R"GLSL(
layout(location = 0) in vec2 position;
out vertexOut {
    vec2 uv;
    float depth;
    float edge;
} vs_out;
uniform mat4 view_mat;
uniform mat4 proj_mat;

void main() {
    vec2 p = position;
    float depth = 0.0;
    float edge = 100.0;
    if (abs(p.x) <= 0.9999 && abs(p.y) <= 0.9999) {
        depth = depth_at(p);
        if (!is_clean(p, depth)) depth = 0.0;
        edge = 0.0;
    }
    vec4 at = vec4(vec2(p.x * frame_scale, p.y * content_aspect) + crop_pos, (depth - 0.5) * depthiness, 1.0);
    gl_Position = proj_mat * view_mat * at;
    vs_out.uv = p;
    vs_out.depth = depth;
    vs_out.edge = edge;
}
)GLSL";

// The search steps 0.005 along x, against the sign of the horizontal depth gradient. It begins n
// strides back, with n = 200 × searchStartOffset (0.1 gives 20). It keeps the lowest depth found,
// starting from the depth at p. Each step also jitters y by up to ±0.025. With a flat gradient the
// stride is zero, so x never moves, and with n = 0 the colour comes from p.
constexpr const char* kFragment = R"GLSL(
in vertexOut {
    vec2 uv;
    float depth;
    float edge;
} fs_in;
out vec4 FragColor;

float jitter(vec2 c) {
    return fract(sin(dot(c, vec2(12.9898, 78.233))) * 43758.5453) * 0.05 - 0.025;
}

void main() {
    vec2 p = fs_in.uv;
    if (fs_in.edge <= 0.0 && is_clean(p, fs_in.depth)) {
        FragColor = texture(tex, colour_coord(p));
        return;
    }
    // Stretched across a depth edge: take the colour from the far side.
    vec2 g = vec2(depth_at(p + vec2(0.01, 0.0)) - depth_at(p - vec2(0.01, 0.0)),
                  depth_at(p + vec2(0.0, 0.01)) - depth_at(p - vec2(0.0, 0.01)));
    vec2 stride = vec2(sign(g.x) * 0.005, 0.0);
    int n = int(200.0 * searchStartOffset);
    vec2 current = p - float(n) * stride;
    vec2 best = current;
    float best_depth = depth_at(p);
    for (int k = 0; k < n; ++k) {
        float d = depth_at(current);
        if (d < best_depth) {
            best_depth = d;
            best = current;
        }
        current -= stride;
        current.y -= jitter(current);
    }
    best = clamp(best, vec2(-0.999), vec2(0.999));
    FragColor = texture(tex, colour_coord(best));
}
)GLSL";

}  // namespace

// This is the header on its own, without either stage's body.
const std::string& rgbd_shared_header() {
    static const std::string text = kHeader;
    return text;
}

const std::string& rgbd_vertex() {
    static const std::string text = std::string(kHeader) + kVertex;
    return text;
}

const std::string& rgbd_fragment() {
    static const std::string text = std::string(kHeader) + kFragment;
    return text;
}

}  // namespace vantle
