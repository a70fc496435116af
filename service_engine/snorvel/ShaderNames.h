#pragma once
// Names under which the built-in shader table keeps the video conversion
// stages. The renderer asks for programs by these names without knowing the
// graphics API that compiles them.
namespace vantle {

inline constexpr const char* kYuvPlanarShaderName = "YUVPlanar";
// Full-range planar frames need their own matrix; same interface as "YUVPlanar".
inline constexpr const char* kYuvPlanarFullRangeShaderName = "YUVPlanarFullRange";
inline constexpr const char* kUyvyShaderName = "UYUV";

}  // namespace vantle
