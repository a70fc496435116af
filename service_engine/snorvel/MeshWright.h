#pragma once
// Collects geometry the way immediate-mode drawing does (sub-mesh, primitive
// of a GL mode, positions, normals, texture coordinates) and writes it out as
// indexed triangles with the vertices of each sub-mesh shared.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "service_engine/core/Results.h"
#include "service_engine/snorvel/MeshGeometry.h"

namespace vantle {

class MeshWright {
public:
    static constexpr int32_t kTriangles = 4;
    static constexpr int32_t kTriangleStrip = 5;
    static constexpr int32_t kTriangleFan = 6;

    virtual Results BeginMesh();
    // Failure without a sub-mesh.
    virtual Results BeginPrimitive(int32_t mode);
    // The adders fail without a sub-mesh or a primitive to add to.
    virtual Results AddPosition(float x, float y, float z);
    virtual Results AddNormal(float x, float y, float z);
    virtual Results AddTexCoord(float u, float v);
    virtual Results SetColor(float r, float g, float b, float a);
    // Appends the sub-meshes after what the mesh already holds. Failure for an
    // empty pointer or a mode other than triangles, strip or fan; the mesh is
    // then left as it was.
    virtual Results Build(const std::shared_ptr<MeshGeometry>& mesh);
    virtual ~MeshWright() = default;

private:
    struct Primitive {
        int32_t mode = 0;
        std::vector<std::array<float, 3>> positions;
        std::vector<std::array<float, 3>> normals;
        std::vector<std::array<float, 2>> texcoords;
    };
    struct SubMesh {
        std::vector<Primitive> primitives;
        std::array<float, 4> color{0.0f, 0.0f, 0.0f, 0.0f};
    };

    Primitive* CurrentPrimitive();

    std::vector<SubMesh> sub_meshes_;
};

// The full-screen quad of every filter place, a strip over (-1..1)^2. With
// the flag set v grows upwards from v_offset; clear, the picture is flipped.
std::shared_ptr<MeshWright> make_quad_mesh(float v_offset, bool v_up);

// The side of a truncated cone around the y axis, centred on the origin, as
// stacks x slices quads covering u and v from 0 to 1 (v = 1 at the bottom).
std::shared_ptr<MeshWright> make_grid_mesh(float bottom_radius, float top_radius, float height,
                                           uint32_t stacks, uint32_t slices);

// A flat width x height sheet in the plane z = 0 of columns x rows quads
// whose winding faces -z; u runs left to right and v from 0 at the top to 1
// at the bottom.
std::shared_ptr<MeshWright> make_sheet_mesh(float width, float height, uint32_t columns, uint32_t rows);

}  // namespace vantle
