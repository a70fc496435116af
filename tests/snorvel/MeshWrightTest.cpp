/*
 * Checks that MeshWright turns calls of BeginMesh, SetColor, BeginPrimitive and the Add* attribute
 * methods into MeshGeometry sub-meshes. Each sub-mesh has a vertex list with duplicates merged, a
 * triangle index list and a colour. It also checks that the quad, grid and sheet factories give
 * their expected layouts. The helpers at the top build through Build, read positions back and
 * derive face normals from index winding, so the tests can compare counts, indices, attributes and
 * facing. Calls must come in order: a sub-mesh before a colour or a primitive, a primitive before
 * its attributes, and Build last, which appends to the target it is given.
 */
#include "service_engine/snorvel/MeshWright.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "service_engine/snorvel/Vector3.h"

namespace vantle {
namespace {

using V = std::vector<uint32_t>;

// Records a non-fatal failure when Build does not complete but still returns the mesh, so the
// caller's own count checks report what is missing.
std::shared_ptr<MeshGeometry> build(MeshWright& wright) {
    auto mesh = std::make_shared<MeshGeometry>();
    EXPECT_EQ(wright.Build(mesh), Results::Completion);
    return mesh;
}

// Only x, y and z are taken; the layout test shows a fourth position float, which holds 1.
Vector3 position(const Vertex& v) { return {v.position[0], v.position[1], v.position[2]}; }

// The (unnormalised) face normal of triangle t, from its winding.
Vector3 face_normal(const MeshGeometry& mesh, size_t sub, size_t t) {
    const auto& idx = mesh.index_lists[sub];
    const auto& vs = mesh.vertex_lists[sub];
    // Triangle t uses indices 3t, 3t+1 and 3t+2. The cross product (b - a) x (c - a) follows the
    // right-hand rule over that winding, and its length is twice the triangle's area, which the
    // sheet test sums.
    const Vector3 a = position(vs[idx[3 * t]]), b = position(vs[idx[3 * t + 1]]), c = position(vs[idx[3 * t + 2]]);
    return vec3_cross(vec3_difference(b, a), vec3_difference(c, a));
}

// A primitive of `mode` over the points (k, k*k, 0).
std::shared_ptr<MeshWright> primitive_of(int32_t mode, int count) {
    auto w = std::make_shared<MeshWright>();
    w->BeginMesh();
    w->BeginPrimitive(mode);
    // The points (0,0), (1,1), (2,4), (3,9) and so on are all distinct, so no two vertices merge
    // and index i names the i-th point added. Being on a parabola, no three lie on one line, so
    // every triangle has area.
    for (int k = 0; k < count; ++k) w->AddPosition(float(k), float(k * k), 0);
    return w;
}

TEST(Vertex, LayoutIsTheGpuBufferFormat) {
    // These fix a 48-byte vertex: four position floats, four normal floats, two texture floats and
    // two padding floats, in the order the expected array below reads them.
    static_assert(sizeof(Vertex) == 48);
    static_assert(offsetof(Vertex, position) == 0 && offsetof(Vertex, normal) == 16);
    static_assert(offsetof(Vertex, texcoord) == 32 && offsetof(Vertex, padding) == 40);

    auto w = primitive_of(MeshWright::kTriangles, 3);
    // One normal and one texture coordinate, added after all three positions, still reach vertex 1
    // because a short list repeats its last entry.
    w->AddNormal(0, 0, -1);
    w->AddTexCoord(0.5f, 0.25f);
    const Vertex v = build(*w)->vertex_lists[0][1];
    float raw[12];
    std::memcpy(raw, &v, sizeof v);
    // Position and normal both carry a fourth float of 1, and the two padding floats stay zero.
    const float expected[12] = {1, 1, 0, 1, 0, 0, -1, 1, 0.5f, 0.25f, 0, 0};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(raw[i], expected[i]) << "float " << i;
}

TEST(MeshWright, ModesGiveTrianglesAsOpenGlDrawsThem) {
    struct Case { const char* name; int32_t mode; int count; V indices; };
    // A strip swaps the first two corners of every second triangle, e.g. with 4 points (0,1,2)
    // then (2,1,3), so all triangles keep one winding. A fan keeps corner 0 and walks (0,k,k+1).
    // Fewer than 3 points give no triangle.
    const Case cases[] = {
        {"triangles", MeshWright::kTriangles, 6, {0, 1, 2, 3, 4, 5}},
        {"strip of 4", MeshWright::kTriangleStrip, 4, {0, 1, 2, 2, 1, 3}},
        {"strip of 6", MeshWright::kTriangleStrip, 6, {0, 1, 2, 2, 1, 3, 2, 3, 4, 4, 3, 5}},
        {"fan of 4", MeshWright::kTriangleFan, 4, {0, 1, 2, 0, 2, 3}},
        {"fan of 5", MeshWright::kTriangleFan, 5, {0, 1, 2, 0, 2, 3, 0, 3, 4}},
        // Only whole triangles: a stray vertex must not shift later primitives.
        {"triangles with a stray vertex", MeshWright::kTriangles, 4, {0, 1, 2}},
        {"strip of 2", MeshWright::kTriangleStrip, 2, {}},
        {"fan of 2", MeshWright::kTriangleFan, 2, {}},
    };
    for (const auto& c : cases) {
        auto mesh = build(*primitive_of(c.mode, c.count));
        ASSERT_EQ(mesh->SubMeshCount(), 1u) << c.name;
        // The vertex list keeps every point, even the stray fourth one or the two of a short strip
        // that no index uses.
        EXPECT_EQ(mesh->vertex_lists[0].size(), size_t(c.count)) << c.name;
        EXPECT_EQ(mesh->index_lists[0], c.indices) << c.name;
    }
}

// With four positions, one normal and two texture coordinates, vertex 0 takes the first coordinate
// and vertices 1 to 3 repeat the last. The single normal covers all four.
TEST(MeshWright, ShortListsRepeatTheirLastEntry) {
    auto w = primitive_of(MeshWright::kTriangleFan, 4);
    w->AddNormal(0, 1, 0);
    w->AddTexCoord(0.1f, 0.2f);
    w->AddTexCoord(0.3f, 0.4f);
    auto mesh = build(*w);
    const auto& vs = mesh->vertex_lists[0];
    ASSERT_EQ(vs.size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(vs[k].normal[1], 1.0f) << k;
        EXPECT_EQ(vs[k].texcoord[0], k == 0 ? 0.1f : 0.3f) << k;
    }

    // A list that got no entry at all contributes zeros.
    auto bare = build(*primitive_of(MeshWright::kTriangles, 3));
    for (const Vertex& v : bare->vertex_lists[0]) {
        EXPECT_EQ(v.normal[0], 0.0f);
        EXPECT_EQ(v.texcoord[1], 0.0f);
    }
}

// Trace of sub-mesh 0: the first triangle gives 0, 1, 2. The second reuses the origin as 0 and
// adds (1,1,0) and (0,1,1) as 3 and 4, so there are five vertices. Sub-mesh 1 repeats this from
// index 0 instead of reusing sub-mesh 0's vertices.
TEST(MeshWright, VerticesAreSharedWithinASubMeshOnly) {
    MeshWright w;
    for (int sub = 0; sub < 2; ++sub) {
        w.BeginMesh();
        w.SetColor(0.1f * float(sub), 0, 0, 1);
        for (int prim = 0; prim < 2; ++prim) {
            w.BeginPrimitive(MeshWright::kTriangles);
            w.AddPosition(0, 0, 0);  // the shared corner
            w.AddPosition(1, float(prim), 0);
            w.AddPosition(0, 1, float(prim));
        }
    }
    // A near-equal corner (off by less than the tolerance) is also merged...
    w.BeginPrimitive(MeshWright::kTriangles);
    w.AddPosition(0, 0, 1e-10f);
    // ...but not one that differs in its texture coordinate.
    w.AddPosition(0, 0, 0);
    w.AddTexCoord(0, 0);
    w.AddTexCoord(0, 0);
    w.AddTexCoord(0, 1);

    auto mesh = build(w);
    ASSERT_EQ(mesh->SubMeshCount(), 2u);
    EXPECT_EQ(mesh->vertex_lists[0].size(), 5u);
    EXPECT_EQ(mesh->index_lists[0], (V{0, 1, 2, 0, 3, 4}));
    EXPECT_EQ(mesh->vertex_lists[1].size(), 6u);
    EXPECT_EQ(mesh->index_lists[1], (V{0, 1, 2, 0, 3, 4, 0, 0, 5}));
    // A colour belongs to the sub-mesh open when SetColor ran; sub-mesh 0 was given 0.1 * 0, so
    // its red is 0.
    EXPECT_EQ(mesh->colors[0], (std::array<float, 4>{0, 0, 0, 1}));
    EXPECT_EQ(mesh->colors[1], (std::array<float, 4>{0.1f, 0, 0, 1}));
}

TEST(MeshWright, RefusesWhatItCannotAddTo) {
    MeshWright w;
    // Before any BeginMesh nothing can be added, not even a colour. After it a colour can be set,
    // but attributes still need an open primitive.
    EXPECT_EQ(w.BeginPrimitive(MeshWright::kTriangles), Results::Failure);
    EXPECT_EQ(w.AddPosition(0, 0, 0), Results::Failure);
    EXPECT_EQ(w.SetColor(1, 1, 1, 1), Results::Failure);
    ASSERT_EQ(w.BeginMesh(), Results::Completion);
    EXPECT_EQ(w.AddPosition(0, 0, 0), Results::Failure);
    EXPECT_EQ(w.AddNormal(0, 0, 1), Results::Failure);
    EXPECT_EQ(w.AddTexCoord(0, 0), Results::Failure);
    EXPECT_EQ(w.SetColor(1, 1, 1, 1), Results::Completion);
    // A null target is refused. The build below with a real target then appends the one empty
    // sub-mesh.
    EXPECT_EQ(w.Build(nullptr), Results::Failure);

    // A new sub-mesh starts uncoloured and empty.
    auto mesh = build(w);
    ASSERT_EQ(mesh->SubMeshCount(), 1u);
    EXPECT_TRUE(mesh->vertex_lists[0].empty());
    EXPECT_TRUE(mesh->index_lists[0].empty());
}

TEST(MeshWright, BuildAppendsAndAnUnknownModeWritesNothing) {
    auto mesh = std::make_shared<MeshGeometry>();
    // Build adds to what the target already holds: two quads give two sub-meshes, the second with
    // the same strip indices as any quad.
    ASSERT_EQ(make_quad_mesh(0, true)->Build(mesh), Results::Completion);
    ASSERT_EQ(make_quad_mesh(0, false)->Build(mesh), Results::Completion);
    ASSERT_EQ(mesh->SubMeshCount(), 2u);
    EXPECT_EQ(mesh->index_lists[1], (V{0, 1, 2, 2, 1, 3}));

    auto w = primitive_of(MeshWright::kTriangles, 3);
    w->BeginMesh();
    w->BeginPrimitive(1);  // lines
    w->AddPosition(0, 0, 0);
    // The first sub-mesh is valid, but the lines primitive in the second makes Build fail. The
    // target keeps only its two earlier sub-meshes, with no index list or colour from either new
    // one.
    EXPECT_EQ(w->Build(mesh), Results::Failure);
    EXPECT_EQ(mesh->SubMeshCount(), 2u);
    EXPECT_EQ(mesh->index_lists.size(), 2u);
    EXPECT_EQ(mesh->colors.size(), 2u);
}

TEST(QuadMesh, IsAStripOverTheScreenWithTextureRows) {
    struct Case { float offset; bool v_up; float bottom_v, top_v; };
    // The offset is added to both texture rows. v_up puts the offset row at the bottom, otherwise
    // at the top; e.g. offset 0.25 flipped gives bottom 1.25 and top 0.25.
    const Case cases[] = {{0, true, 0, 1}, {0, false, 1, 0}, {0.25f, true, 0.25f, 1.25f}, {0.25f, false, 1.25f, 0.25f}};
    for (const auto& c : cases) {
        const std::string name = "offset " + std::to_string(c.offset) + (c.v_up ? " up" : " flipped");
        auto mesh = build(*make_quad_mesh(c.offset, c.v_up));
        ASSERT_EQ(mesh->SubMeshCount(), 1u);
        EXPECT_EQ(mesh->colors[0], (std::array<float, 4>{1, 1, 1, 1}));
        EXPECT_EQ(mesh->index_lists[0], (V{0, 1, 2, 2, 1, 3}));
        const auto& vs = mesh->vertex_lists[0];
        ASSERT_EQ(vs.size(), 4u) << name;
        // Strip order is bottom-left, top-left, bottom-right, top-right. For triangle (0,1,2), (b
        // - a) x (c - a) = (0,2,0) x (2,0,0) = (0,0,-4), the -4 checked below.
        const float corners[4][4] = {{-1, -1, 0, c.bottom_v}, {-1, 1, 0, c.top_v}, {1, -1, 1, c.bottom_v}, {1, 1, 1, c.top_v}};
        for (size_t k = 0; k < 4; ++k) {
            EXPECT_EQ(vs[k].position[0], corners[k][0]) << name << " vertex " << k;
            EXPECT_EQ(vs[k].position[1], corners[k][1]) << name << " vertex " << k;
            EXPECT_EQ(vs[k].texcoord[0], corners[k][2]) << name << " vertex " << k;
            EXPECT_EQ(vs[k].texcoord[1], corners[k][3]) << name << " vertex " << k;
        }
        // Both triangles wind the same way (face normal towards -z).
        for (size_t t = 0; t < 2; ++t) EXPECT_FLOAT_EQ(face_normal(*mesh, 0, t).z, -4.0f) << name;
    }
}

TEST(GridMesh, CountsTextureCoordinatesAndOutwardWinding) {
    struct Case { float r0, r1, h; uint32_t stacks, slices; size_t vertices, indices; };
    // Vertices number (stacks+1)(slices+1), with the seam column repeated so u reaches 1, and each
    // cell takes 6 indices. So 8x8 gives 81 and 384, 3x5 gives 24 and 90, and 0x0, raised to 1x1,
    // gives 4 and 6.
    const Case cases[] = {
        {50, 50, 100, 8, 8, 81, 384},  // the layered renderer's tile cylinder
        {40, 10, 30, 3, 5, 24, 90},
        {20, 20, 10, 0, 0, 4, 6},      // counts of 0 become 1
    };
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.stacks) + "x" + std::to_string(c.slices);
        auto mesh = build(*make_grid_mesh(c.r0, c.r1, c.h, c.stacks, c.slices));
        ASSERT_EQ(mesh->SubMeshCount(), 1u);
        EXPECT_EQ(mesh->colors[0], (std::array<float, 4>{0.66f, 0.66f, 0.66f, 1}));
        const auto& vs = mesh->vertex_lists[0];
        EXPECT_EQ(vs.size(), c.vertices) << name;
        EXPECT_EQ(mesh->index_lists[0].size(), c.indices) << name;

        // The end rings sit at y = -h/2 and +h/2; a 1e-3 band picks them out without relying on
        // exact float equality.
        for (const Vertex& v : vs) {
            // Bottom ring v = 1, top ring v = 0; u runs 0..1 around.
            if (std::fabs(v.position[1] + c.h / 2) < 1e-3f) {
                EXPECT_FLOAT_EQ(v.texcoord[1], 1.0f) << name;
            }
            if (std::fabs(v.position[1] - c.h / 2) < 1e-3f) {
                EXPECT_NEAR(v.texcoord[1], 0.0f, 1e-6f) << name;
            }
            EXPECT_GE(v.texcoord[0], 0.0f);
            EXPECT_LE(v.texcoord[0], 1.0f);
        }
        // One slice spans a full turn and has no area to wind.
        const size_t triangles = c.slices >= 3 ? mesh->index_lists[0].size() / 3 : 0;
        for (size_t t = 0; t < triangles; ++t) {
            const Vertex& first = vs[mesh->index_lists[0][3 * t]];
            const Vector3 n = face_normal(*mesh, 0, t);
            // The face normal's xz part dotted with the first corner's stored normal is positive
            // only for an outward-facing triangle. y is left out because a cone's stored normal
            // tilts.
            EXPECT_GT(n.x * first.normal[0] + n.z * first.normal[2], 0.0f) << name << " triangle " << t;
        }
    }
}

TEST(GridMesh, NormalsFollowTheSlope) {
    // Equal radii: unit normals straight out.
    auto cylinder = build(*make_grid_mesh(5, 5, 10, 2, 6));
    // With equal radii every normal has length 1, no y part and a fourth float of 1.
    for (const Vertex& v : cylinder->vertex_lists[0]) {
        EXPECT_NEAR(std::hypot(v.normal[0], v.normal[1], v.normal[2]), 1.0f, 1e-6f);
        EXPECT_EQ(v.normal[1], 0.0f);
        EXPECT_FLOAT_EQ(v.normal[3], 1.0f);
    }
    // A cone narrowing upwards by 3 over a height of 4: y = 3 / 5, not normalised.
    auto cone = build(*make_grid_mesh(5, 2, 4, 2, 6));
    // The radius drops 3 over a height of 4, so the slant side is 5 long. xz keeps unit length,
    // which makes the whole normal about 1.166 long.
    for (const Vertex& v : cone->vertex_lists[0]) {
        EXPECT_FLOAT_EQ(v.normal[1], 0.6f);
        EXPECT_NEAR(std::hypot(v.normal[0], v.normal[2]), 1.0f, 1e-6f);
    }
    // A pointed cone's zero radius is clamped, so its tip's normals stay finite.
    auto pointed = build(*make_grid_mesh(5, 0, 4, 1, 4));
    // All four normal floats, the fourth included, must be finite.
    for (const Vertex& v : pointed->vertex_lists[0])
        for (float f : v.normal) EXPECT_TRUE(std::isfinite(f));
}

TEST(SheetMesh, IsAFlatGridFacingTheCamerasWithTheTextureUpright) {
    struct Case { float w, h; uint32_t columns, rows; size_t vertices, indices; };
    // A 3x1 sheet gives 4 x 2 = 8 vertices and 3 cells x 6 = 18 indices.
    const Case cases[] = {
        {640, 480, 8, 8, 81, 384},  // the layered renderer's tile
        {3, 2, 3, 1, 8, 18},
        {10, 20, 0, 0, 4, 6},       // counts of 0 become 1
    };
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.columns) + "x" + std::to_string(c.rows);
        auto mesh = build(*make_sheet_mesh(c.w, c.h, c.columns, c.rows));
        ASSERT_EQ(mesh->SubMeshCount(), 1u);
        EXPECT_EQ(mesh->colors[0], (std::array<float, 4>{1, 1, 1, 1})) << name;
        const auto& vs = mesh->vertex_lists[0];
        EXPECT_EQ(vs.size(), c.vertices) << name;
        ASSERT_EQ(mesh->index_lists[0].size(), c.indices) << name;
        float low_x = 1e9f, high_x = -1e9f, low_y = 1e9f, high_y = -1e9f;
        // u = x/w + 0.5 and v = 0.5 - y/h map the sheet onto 0..1; e.g. the top-left corner (-w/2,
        // h/2) maps to (0, 0).
        for (const Vertex& v : vs) {
            low_x = std::min(low_x, v.position[0]);
            high_x = std::max(high_x, v.position[0]);
            low_y = std::min(low_y, v.position[1]);
            high_y = std::max(high_y, v.position[1]);
            // The sheet lies in z = 0, centred on the origin, with every normal along -z.
            EXPECT_EQ(v.position[2], 0.0f) << name;
            EXPECT_EQ(v.normal[2], -1.0f) << name;
            // u left to right, v from the top edge down.
            EXPECT_NEAR(v.texcoord[0], v.position[0] / c.w + 0.5f, 1e-6f) << name;
            EXPECT_NEAR(v.texcoord[1], 0.5f - v.position[1] / c.h, 1e-6f) << name;
        }
        EXPECT_FLOAT_EQ(low_x, -c.w / 2);
        EXPECT_FLOAT_EQ(high_x, c.w / 2);
        EXPECT_FLOAT_EQ(low_y, -c.h / 2);
        EXPECT_FLOAT_EQ(high_y, c.h / 2);
        // Every triangle winds towards -z, where the cameras stand, and the
        // cells together cover the sheet once.
        float area = 0;
        // Each triangle's area is -n.z / 2, since n.z is negative here. For 640 x 480 the sum must
        // land within 1e-5 of 307200, about 3.
        for (size_t t = 0; t < c.indices / 3; ++t) {
            const Vector3 n = face_normal(*mesh, 0, t);
            EXPECT_LT(n.z, 0.0f) << name << " triangle " << t;
            area += -n.z / 2;
        }
        EXPECT_NEAR(area, c.w * c.h, c.w * c.h * 1e-5f) << name;
    }
}

}  // namespace
}  // namespace vantle
