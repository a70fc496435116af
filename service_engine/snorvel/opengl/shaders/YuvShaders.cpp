/*
 * Generates GLSL that converts YUV video to RGB. The matrix's coefficients are written into the
 * source as literals. yuv_conversion_glsl emits the yuv_to_rgb function. The planar fragment, the
 * UYVY sampling helper and the UYVY fragment each embed it for the matrix they are given, so a
 * change of matrix means building new source text.
 */
#include "service_engine/snorvel/opengl/shaders/YuvShaders.h"

#include <cstdio>

namespace vantle {

namespace {

// %.9g keeps enough digits to reproduce the float. A value that prints as an integer, such as 16,
// becomes "16.0", so GLSL reads a float literal.
std::string glsl_float(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
    std::string s = text;
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

}  // namespace

// Luma is (y − luma_offset) × luma_scale, and both chroma values are centred on chroma_offset.
// Green subtracts both chroma contributions. For example, y equal to luma_offset with centred
// chroma gives black.
std::string yuv_conversion_glsl(const YuvMatrix& m) {
    return "vec3 yuv_to_rgb(float y, float u, float v) {\n"
           "    float l = (y - " + glsl_float(m.luma_offset) + ") * " + glsl_float(m.luma_scale) + ";\n"
           "    float cu = u - " + glsl_float(m.chroma_offset) + ";\n"
           "    float cv = v - " + glsl_float(m.chroma_offset) + ";\n"
           "    return vec3(l + " + glsl_float(m.r_from_v) + " * cv,\n"
           "                l - " + glsl_float(m.g_from_v) + " * cv - " + glsl_float(m.g_from_u) + " * cu,\n"
           "                l + " + glsl_float(m.b_from_u) + " * cu);\n"
           "}\n";
}

// All three planes are read at the same VSUV, and DiffuseMaterial scales the result, alpha
// included.
std::string yuv_planar_fragment(const YuvMatrix& matrix) {
    return "#version 430\n"
           "in vec2 VSUV;\n"
           "out vec4 Color;\n"
           "uniform sampler2D YTexture;\n"
           "uniform sampler2D UTexture;\n"
           "uniform sampler2D VTexture;\n"
           "uniform vec4 DiffuseMaterial;\n" +
           yuv_conversion_glsl(matrix) +
           "void main() {\n"
           "    vec3 rgb = yuv_to_rgb(texture(YTexture, VSUV).r, texture(UTexture, VSUV).r,\n"
           "                          texture(VTexture, VSUV).r);\n"
           "    Color = vec4(rgb, 1.0) * DiffuseMaterial;\n"
           "}\n";
}

// The pixel's parity comes from the picture's own column (two per texel),
// and texels are fetched whole: filtering would blend the two lumas of a
// texel, and its neighbour's, into every pixel.
std::string uyvy_sampling_glsl(const YuvMatrix& matrix) {
    // texture_dim is in texels, two pixels each, so column = u × width × 2; for example, 960
    // texels at u = 0.5 gives column 960, which is even. An even pixel uses Y0, U and V from its
    // own texel. An odd pixel uses Y1, with chroma filtered over the left neighbour (8/16), this
    // texel (9/16) and the right neighbour (−1/16), then clamped to 0..1. Neighbours are clamped
    // at the picture's edges.
    return yuv_conversion_glsl(matrix) +
           "vec3 uyvy_rgb(vec2 uv) {\n"
           "    ivec2 size = ivec2(texture_dim);\n"
           "    ivec2 texel = clamp(ivec2(uv * texture_dim), ivec2(0), size - 1);\n"
           "    int column = int(uv.x * texture_dim.x * 2.0);\n"
           "    float odd = float(column % 2);\n"
           "    float even = 1.0 - odd;\n"
           "    vec4 s = texelFetch(UYVYTexture, texel, 0);\n"
           "    vec4 c0 = texelFetch(UYVYTexture, ivec2(max(texel.x - 1, 0), texel.y), 0);\n"
           "    vec4 c2 = texelFetch(UYVYTexture, ivec2(min(texel.x + 1, size.x - 1), texel.y), 0);\n"
           "    vec2 a = clamp((9.0 * (c0.rb + s.rb) - (c0.rb + c2.rb) + 8.0 / 255.0) / 16.0, 0.0, 1.0);\n"
           "    float y = s.g * even + s.a * odd;\n"
           "    float u = s.r * even + a.x * odd;\n"
           "    float v = s.b * even + a.y * odd;\n"
           "    return yuv_to_rgb(y, u, v);\n"
           "}\n";
}

// This follows a geometry stage (GSUV). DiffuseMaterial is not applied, and alpha is always 1.
std::string uyvy_fragment(const YuvMatrix& matrix) {
    return "#version 430\n"
           "in vec2 GSUV;\n"
           "out vec4 Color;\n"
           "uniform sampler2D UYVYTexture;\n"
           "uniform vec2 texture_dim;\n"
           "uniform vec2 texel_dim;\n" +
           uyvy_sampling_glsl(matrix) +
           "void main() {\n"
           "    Color = vec4(uyvy_rgb(GSUV), 1.0);\n"
           "}\n";
}

}  // namespace vantle
