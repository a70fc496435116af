/*
 * Assembles the library's built-in GLSL stages; each is returned by reference to a function-local
 * static built on first use. Two local builders share structure. yuv_lenticular stitches a version
 * line, the lens prologue, caller-given inputs, the quilt look-ups, YUV conversion and a main
 * body. depth_layer wraps a body in a fragment that discards pixels outside DepthLimits. The other
 * stages are literal text or come from lit_vertex. Paired stages link only where their in/out
 * names (VSUV, GSUV, the vertexOut block) match.
 */
#include "service_engine/snorvel/opengl/shaders/LibraryShaders.h"

#include "service_engine/snorvel/opengl/shaders/LensPrologue.h"
#include "service_engine/snorvel/opengl/shaders/YuvShaders.h"

namespace vantle {

namespace {

// Quilt look-up of the basic lens model, without subpixel cells: tile holds
// (columns, rows, view count, unused) and viewPortion the used part of the
// quilt. Comes after the prologue, which declares the lens's uniforms.
constexpr const char* kLensFunctions = R"GLSL(
// Position across the lens of subpixel k at screen coordinate s, in (0, 1].
float lens_view(vec2 s, int k) {
    return 1.0 - fract((s.x + float(k) * subpixelSize + s.y * slope) * pitch - center);
}

// Coordinate in the quilt of the point t of the view at lens position v.
vec2 quilt_uv(float v, vec2 t) {
    float count = max(tile.z, 1.0);
    float view = clamp(floor(v * count), 0.0, count - 1.0);
    float columns = max(tile.x, 1.0);
    float rows = max(tile.y, 1.0);
    float column = mod(view, columns);
    float row = floor(view / columns);
    return vec2((column + t.x) / columns * viewPortion.x, (row + t.y) / rows * viewPortion.y);
}
)GLSL";

// A planar-YUV quilt encoder: version line, inputs and outputs, then main's body.
std::string yuv_lenticular(const char* version, const char* io, const char* body) {
    // The order of the parts matters. The prologue declares tile, slope and pitch before
    // kLensFunctions uses them, and yuv_to_rgb precedes quilt_rgb. encode converts a full RGB
    // sample per subpixel and keeps only channel k, so neighbouring subpixels can show different
    // views. The body is placed inside main, and the closing brace is appended here, so body must
    // be statements only.
    return version + lens_prologue() + io + kLensFunctions +
           "uniform sampler2D YTexture;\nuniform sampler2D UTexture;\nuniform sampler2D VTexture;\n" +
           yuv_conversion_glsl() +
           R"GLSL(
vec3 quilt_rgb(vec2 q) {
    return yuv_to_rgb(texture(YTexture, q).r, texture(UTexture, q).r, texture(VTexture, q).r);
}

vec3 encode(vec2 s, vec2 t) {
    vec3 rgb;
    for (int k = 0; k < 3; ++k) rgb[k] = quilt_rgb(quilt_uv(lens_view(s, k), t))[k];
    return rgb;
}

void main() {
)GLSL" + body + "}\n";
}

// A layer fragment: colour at VSUV kept when its depth is inside DepthLimits.
std::string depth_layer(const char* declarations, const char* body) {
    // The declarations come before in_limits, so they may define helper functions and uniforms for
    // the body. Both limits are inclusive; for example, a depth equal to DepthLimits.x is kept.
    // The body must either discard or write Color.
    return std::string("#version 430\nin vec2 VSUV;\nout vec4 Color;\nuniform vec2 DepthLimits;\n"
                       "uniform vec4 DiffuseMaterial;\n") +
           declarations + R"GLSL(
bool in_limits(float depth) {
    return depth >= DepthLimits.x && depth <= DepthLimits.y;
}

void main() {
)GLSL" + body + "}\n";
}

}  // namespace

const std::string& default_vertex() {
    // This is the lit stage without VSUV_IN. The "Default" geometry stage reads VSPosition,
    // VSNormal, VSUV and VSDiffuseColor as per-vertex arrays.
    static const std::string s = lit_vertex("vec2(1.0, 1.0)", false);
    return s;
}

const std::string& default_geometry() {
    // Each input triangle is emitted once with its positions and attributes unchanged, only
    // renamed from VS* to GS*. max_vertices = 3 is exactly one triangle.
    static const std::string s = R"GLSL(#version 430
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;

in vec4 VSPosition[];
in vec4 VSNormal[];
in vec2 VSUV[];
in vec4 VSDiffuseColor[];

out vec4 GSPosition;
out vec4 GSNormal;
out vec2 GSUV;
out vec4 GSDiffuseColor;

uniform mat4 WorldViewProj;

void main() {
    for (int i = 0; i < 3; ++i) {
        gl_Position = gl_in[i].gl_Position;
        GSPosition = VSPosition[i];
        GSNormal = VSNormal[i];
        GSUV = VSUV[i];
        GSDiffuseColor = VSDiffuseColor[i];
        EmitVertex();
    }
    EndPrimitive();
}
)GLSL";
    return s;
}

// DiffuseMaterial is declared for the uniform loader but not applied, so
// textured quads keep their texture's own colour and alpha.
const std::string& default_fragment() {
    static const std::string s = R"GLSL(#version 430
in vec2 GSUV;
out vec4 Color;
uniform sampler2D DiffuseTexture;
uniform vec4 DiffuseMaterial;

void main() {
    Color = texture(DiffuseTexture, GSUV);
}
)GLSL";
    return s;
}

const std::string& lenticular_with_aspect_vertex() {
    // uv is the quad's own 0..1 coordinate. The drawn position first scales y by device_aspect /
    // aspect, then subtracts crop_pos and divides by zoom. For example, with device_aspect 1.6,
    // aspect 0.8 and zoom 1, y is doubled and the quad's top and bottom quarters fall off screen.
    // screen_uv maps the final position back to 0..1.
    static const std::string s = R"GLSL(#version 330
in vec2 InputPosition;
out vertexOut {
    vec2 uv;
    vec2 screen_uv;
} vs_out;
uniform float aspect;
uniform float device_aspect;
uniform float zoom;
uniform vec2 crop_pos;

void main() {
    vs_out.uv = InputPosition * 0.5 + 0.5;
    vec4 p = vec4(InputPosition, 0.0, 1.0);
    p.y = p.y * device_aspect / aspect;
    p.xy = (p.xy - crop_pos) / zoom;
    vs_out.screen_uv = p.xy * 0.5 + 0.5;
    gl_Position = p;
}
)GLSL";
    return s;
}

// The mask is sampled on unit 1 and scales the encoded colour.
const std::string& lenticular_yuv_planar_with_aspect_fragment() {
    // The input block must match vertexOut in lenticular_with_aspect_vertex. Lens positions come
    // from screen_uv, and the quilt point within a tile comes from uv.
    static const std::string s = yuv_lenticular("#version 330\n", R"GLSL(in vertexOut {
    vec2 uv;
    vec2 screen_uv;
} fs_in;
out vec4 color;
uniform sampler2D mask;
)GLSL",
                                                "    color = vec4(encode(fs_in.screen_uv, fs_in.uv) * "
                                                "texture(mask, fs_in.screen_uv).r, 1.0);\n");
    return s;
}

const std::string& yuv_planar_lenticular_fragment() {
    // One coordinate serves both as the screen position and as the point within the tile.
    // DiffuseMaterial comes from the prologue and also scales alpha.
    static const std::string s = yuv_lenticular("#version 430\n", "in vec2 VSUV;\nout vec4 Color;\n",
                                                "    Color = vec4(encode(VSUV, VSUV), 1.0) * DiffuseMaterial;\n");
    return s;
}

const std::string& rgba_lenticular_fragment() {
    // This is the RGBA counterpart, placed after a geometry stage. Subpixel k reads channel k of
    // the view the lens sends its way, sampled at GSUV.
    static const std::string s = "#version 430\n" + lens_prologue() +
                                 "in vec2 GSUV;\nout vec4 Color;\nuniform sampler2D DiffuseTexture;\n" +
                                 kLensFunctions + R"GLSL(
void main() {
    vec3 rgb;
    for (int k = 0; k < 3; ++k) rgb[k] = texture(DiffuseTexture, quilt_uv(lens_view(GSUV, k), GSUV))[k];
    Color = vec4(rgb, 1.0) * DiffuseMaterial;
}
)GLSL";
    return s;
}

const std::string& dipartite_points_vertex() {
    // The picture holds colour in its left half (u / 2) and depth in the right half (the same
    // point + 0.5), with texture v flipped. Depth sets both the point's z, as 1 − red, and its
    // size.
    static const std::string s = R"GLSL(#version 330
layout(location = 0) in vec3 InputPosition;
out vec4 color;
out vec4 screen_pos;
uniform sampler2D DiffuseTexture;
uniform mat4 Projection;

void main() {
    vec2 uv = (InputPosition.xy + 1.0) / 2.0;
    vec2 at = vec2(uv.x / 2.0, 1.0 - uv.y);
    color = texture(DiffuseTexture, at);
    vec4 depth = texture(DiffuseTexture, at + vec2(0.5, 0.0));
    screen_pos = vec4((Projection * vec4(InputPosition, 1.0)).xy, 1.0 - depth.r, 1.0);
    gl_Position = screen_pos;
    gl_PointSize = depth.r;
}
)GLSL";
    return s;
}

const std::string& dipartite_points_fragment() {
    static const std::string s = R"GLSL(#version 330
in vec4 color;
in vec4 screen_pos;
layout(location = 0) out vec4 fragmentColor;

void main() {
    fragmentColor = color;
}
)GLSL";
    return s;
}

// VSUV covers the left (colour) half of a side-by-side picture.
const std::string& depth_paper_tiger_vertex() {
    // The fragments below read depth at VSUV + (0.5, 0), the matching point in the right half.
    static const std::string s = lit_vertex("vec2(2.0, 1.0)", false);
    return s;
}

const std::string& depth_paper_tiger_fragment() {
    // Depth is inverted red; for example, red 0.8 gives depth 0.2, which DepthLimits (0, 0.5)
    // keeps.
    static const std::string s = depth_layer("uniform sampler2D DiffuseTexture;\n",
                                             "    float depth = 1.0 - texture(DiffuseTexture, VSUV + vec2(0.5, 0.0)).r;\n"
                                             "    if (!in_limits(depth)) discard;\n"
                                             "    Color = texture(DiffuseTexture, VSUV) * DiffuseMaterial;\n");
    return s;
}

// Packed layout: colour in the upper 70 %, the depth map in the lower 30 %
// of the picture over 85 % of its width; depth is a thresholded saturation.
const std::string& pprmd_depth_paper_tiger_fragment() {
    // Adding 0.03 to each divisor keeps grey and black from dividing by zero. Saturation mixes the
    // pixel and the mean of four diagonal neighbours, weighted by coeff.x and coeff.y. Depth is
    // binary (1 below 0.5 saturation, else 0), so DepthLimits selects either low- or
    // high-saturation pixels. The colour's v is mapped into 0.3..1.0, and the lit VSDiffuseColor
    // also tints it.
    static const std::string s = depth_layer(R"GLSL(in vec4 VSDiffuseColor;
uniform sampler2D DiffuseTexture;
uniform vec2 texture_dim;
uniform vec2 texel_dim;
uniform vec4 coeff;

vec3 hsv(vec3 c) {
    float high = max(c.r, max(c.g, c.b));
    float low = min(c.r, min(c.g, c.b));
    float range = high - low;
    float h = 0.0;
    if (range > 0.0) {
        if (high == c.r) h = mod((c.g - c.b) / (range + 0.03), 6.0);
        else if (high == c.g) h = (c.b - c.r) / (range + 0.03) + 2.0;
        else h = (c.r - c.g) / (range + 0.03) + 4.0;
    }
    return vec3(h / 6.0, range / (high + 0.03), high);
}
)GLSL",
                                             R"GLSL(    vec2 d = vec2(VSUV.x * 0.85, VSUV.y * 0.3);
    vec3 single = texture(DiffuseTexture, d).rgb;
    vec3 mean = (texture(DiffuseTexture, d + vec2(0.5, 0.5) * texel_dim).rgb +
                 texture(DiffuseTexture, d - vec2(0.5, 0.5) * texel_dim).rgb +
                 texture(DiffuseTexture, d + vec2(1.0, 1.0) * texel_dim).rgb +
                 texture(DiffuseTexture, d - vec2(1.0, 1.0) * texel_dim).rgb) / 4.0;
    vec3 mixed = hsv(single) * coeff.x + hsv(mean) * coeff.y;
    float depth = mixed.y < 0.5 ? 1.0 : 0.0;
    if (!in_limits(depth)) discard;
    vec2 c = vec2(VSUV.x * 2.0, VSUV.y * 0.7 + 0.3);
    Color = texture(DiffuseTexture, c) * DiffuseMaterial * VSDiffuseColor;
)GLSL");
    return s;
}

const std::string& yuv_depth_paper_tiger_fragment() {
    // The temporary string built here lives until the end of the full expression, so its c_str()
    // remains valid while depth_layer copies it.
    static const std::string s = depth_layer(
        ("uniform sampler2D YTexture;\nuniform sampler2D UTexture;\nuniform sampler2D VTexture;\n" +
         yuv_conversion_glsl() +
         "vec3 planar_rgb(vec2 q) {\n"
         "    return yuv_to_rgb(texture(YTexture, q).r, texture(UTexture, q).r, texture(VTexture, q).r);\n"
         "}\n")
            .c_str(),
        "    float depth = 1.0 - planar_rgb(VSUV + vec2(0.5, 0.0)).r;\n"
        "    if (!in_limits(depth)) discard;\n"
        "    Color = vec4(planar_rgb(VSUV), 1.0) * DiffuseMaterial;\n");
    return s;
}

const std::string& uyvy_depth_paper_tiger_fragment() {
    // uyvy_rgb reads texture_dim, which is declared here as the sampling helper requires.
    static const std::string s = depth_layer(
        ("uniform sampler2D UYVYTexture;\nuniform vec2 texture_dim;\nuniform vec2 texel_dim;\n" +
         uyvy_sampling_glsl())
            .c_str(),
        "    float depth = 1.0 - uyvy_rgb(VSUV + vec2(0.5, 0.0)).r;\n"
        "    if (!in_limits(depth)) discard;\n"
        "    Color = vec4(uyvy_rgb(VSUV), 1.0) * DiffuseMaterial;\n");
    return s;
}

const std::string& pprmd_background_fragment() {
    // Colour is read from v 0.3..1.0 at a tenth of the texture's mip count; for example, 11 levels
    // gives LOD 1.1, a slightly blurred background.
    static const std::string s = R"GLSL(#version 430
#extension GL_ARB_texture_query_levels : require
in vec2 GSUV;
out vec4 Color;
uniform sampler2D DiffuseTexture;

void main() {
    vec2 color_uv = vec2(GSUV.x, GSUV.y * 0.7 + 0.3);
    Color = textureLod(DiffuseTexture, color_uv, float(textureQueryLevels(DiffuseTexture)) * 0.1);
}
)GLSL";
    return s;
}

// The samplers are bound to their units in the shader, so the renderer only
// binds the textures.
const std::string& average_fragment(int count) {
    // make declares n samplers on units 0..n−1, sums their samples at GSUV, and divides by n
    // written as a float literal.
    auto make = [](int n) {
        std::string s = "#version 430\nin vec2 GSUV;\nout vec4 Color;\n";
        for (int j = 0; j < n; ++j)
            s += "layout(binding = " + std::to_string(j) + ") uniform sampler2D general_" + std::to_string(j) + ";\n";
        s += "\nvoid main() {\n    vec4 sum = vec4(0.0);\n";
        for (int j = 0; j < n; ++j) s += "    sum += texture(general_" + std::to_string(j) + ", GSUV);\n";
        s += "    Color = sum / " + std::to_string(n) + ".0;\n}\n";
        return s;
    };
    // Both variants are built on the first call, whichever count is asked for.
    static const std::string four = make(4);
    static const std::string sixteen = make(16);
    // Any count other than 16, such as 8, gets the four-texture shader.
    return count == 16 ? sixteen : four;
}

}  // namespace vantle
