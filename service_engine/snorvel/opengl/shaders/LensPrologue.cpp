/*
 * Builds the GLSL text that the lens shaders and the library's lit vertex stages have in common.
 * lens_prologue is a block of uniform declarations. lit_vertex joins a version line, that
 * prologue, its own inputs and outputs, and a main. Its arguments are spliced into the source: a
 * divisor for the texture coordinate, and an optional output carrying the untransformed
 * coordinate.
 */
#include "service_engine/snorvel/opengl/shaders/LensPrologue.h"

namespace vantle {

const std::string& lens_prologue() {
    // A function-local static is built on the first call and lives until the program ends, so the
    // returned reference stays valid for any caller.
    static const std::string s = R"GLSL(
uniform mat4 World;
uniform mat4 View;
uniform mat4 Projection;
uniform mat4 WorldView;
uniform mat4 WorldViewIT;
uniform mat4 WorldViewProj;
uniform mat4 DiffuseTextureTransform;
uniform vec3 MainLightPosition;
uniform vec3 MainLightDiffuseColor;
uniform vec3 MainLightAmbientColor;
uniform vec3 AmbientMaterial;
uniform vec4 DiffuseMaterial;

uniform float pitch;
uniform float slope;
uniform float center;
uniform float subpixelSize;
uniform float screenW;
uniform vec2 viewPortion;
uniform vec4 tile;
)GLSL";
    return s;
}

// uv_scale is pasted in verbatim as a GLSL vec2 expression; for example, "vec2(2.0, 1.0)" halves
// u. Both optional strings follow with_input_uv, so VSUV_IN is declared exactly when it is
// assigned.
std::string lit_vertex(const char* uv_scale, bool with_input_uv) {
    const std::string input_uv_out = with_input_uv ? "out vec2 VSUV_IN;\n" : "";
    const std::string input_uv_set = with_input_uv ? "    VSUV_IN = InputUV;\n" : "";
    // The light direction negates MainLightPosition.y. The diffuse term is max(dot(n, l), 0) times
    // the light and material colours, and ambient light is added to it. The result is clamped to
    // 0..1, with alpha taken from DiffuseMaterial.
    return "#version 430\n" + lens_prologue() + R"GLSL(
in vec4 InputPosition;
in vec4 InputNormal;
in vec2 InputUV;

out vec4 VSPosition;
out vec4 VSNormal;
out vec2 VSUV;
)GLSL" + input_uv_out + R"GLSL(out vec4 VSDiffuseColor;

void main() {
    VSPosition = WorldViewProj * InputPosition;
    gl_Position = VSPosition;
    VSNormal = normalize(WorldViewIT * InputNormal);
    VSUV = (DiffuseTextureTransform * vec4(InputUV, 1.0, 1.0)).xy / )GLSL" +
           uv_scale + ";\n" + input_uv_set + R"GLSL(    vec3 n = normalize(mat3(WorldViewIT) * InputNormal.xyz);
    vec3 l = normalize(vec3(MainLightPosition.x, -MainLightPosition.y, MainLightPosition.z));
    float d = max(dot(n, l), 0.0);
    VSDiffuseColor = clamp(vec4(d * MainLightDiffuseColor * DiffuseMaterial.rgb +
                                MainLightAmbientColor * AmbientMaterial, DiffuseMaterial.a), 0.0, 1.0);
}
)GLSL";
}

}  // namespace vantle
