#pragma once
// CPU-side geometry of a drawable: per sub-mesh a vertex list, a triangle
// index list (three per triangle) and the colour drawn as "DiffuseMaterial".
// The GPU mesh derives from this, so the mesh builder can fill either.
#include <array>
#include <cstdint>
#include <vector>

#include "service_engine/snorvel/Vertex.h"

namespace vantle {

struct MeshGeometry {
    std::vector<std::vector<Vertex>> vertex_lists;
    std::vector<std::vector<uint32_t>> index_lists;
    std::vector<std::array<float, 4>> colors;

    size_t SubMeshCount() const { return vertex_lists.size(); }
};

}  // namespace vantle
