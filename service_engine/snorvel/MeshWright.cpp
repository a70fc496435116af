/*
 * Turns geometry recorded primitive by primitive into indexed triangle lists. Recording calls
 * append to the last sub-mesh and its last primitive, so BeginMesh must come before
 * BeginPrimitive, and that before the adders. Build expands each primitive's vertices, merges
 * equal ones within a sub-mesh, and converts strips and fans to plain triangles. Three generators
 * use the same calls to record a full-screen quad, a cone side and a flat sheet.
 */
#include "service_engine/snorvel/MeshWright.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "service_engine/snorvel/Matrix4.h"

namespace vantle {

namespace {

// Near magnitude 1, neighbouring floats are about 1.2e-7 apart, so in practice only identical
// values (or both signed zeros) count as the same; a NaN component never matches.
constexpr float kSameVertex = 1e-9f;

bool same_vertex(const Vertex& a, const Vertex& b) {
    for (int i = 0; i < 3; ++i) {
        if (!approx_equal(a.position[i], b.position[i], kSameVertex)) return false;
        if (!approx_equal(a.normal[i], b.normal[i], kSameVertex)) return false;
    }
    return approx_equal(a.texcoord[0], b.texcoord[0], kSameVertex) &&
           approx_equal(a.texcoord[1], b.texcoord[1], kSameVertex);
}

// Linear search over the sub-mesh's vertices so far, so vertices from earlier primitives are
// reused too; the returned index is the vertex's place in the list.
uint32_t find_or_add(std::vector<Vertex>& vertices, const Vertex& v) {
    for (size_t i = 0; i < vertices.size(); ++i)
        if (same_vertex(vertices[i], v)) return uint32_t(i);
    vertices.push_back(v);
    return uint32_t(vertices.size() - 1);
}

// Entry k of a list shorter than the primitive repeats its last entry; a
// list with no entry at all contributes zeros.
template <typename T>
T entry_or_last(const std::vector<T>& list, size_t k) {
    if (list.empty()) return T{};
    return k < list.size() ? list[k] : list.back();
}

bool known_mode(int32_t mode) {
    return mode == MeshWright::kTriangles || mode == MeshWright::kTriangleStrip ||
           mode == MeshWright::kTriangleFan;
}

// Only whole triangles are emitted: a short strip or fan, or a triangle list
// that is not a multiple of three, would otherwise shift every later
// primitive's triangles in the same index list.
void append_triangles(int32_t mode, const std::vector<uint32_t>& v, std::vector<uint32_t>& out) {
    const size_t n = v.size();
    if (mode == MeshWright::kTriangles) {
        // Example: seven vertices give triangles from vertices 0-2 and 3-5; the seventh is
        // dropped.
        for (size_t k = 0; k + 2 < n; k += 3) out.insert(out.end(), {v[k], v[k + 1], v[k + 2]});
        return;
    }
    // Fewer than three vertices add nothing. With four, a fan gives (0,1,2),(0,2,3) and a strip
    // gives (0,1,2),(2,1,3).
    for (size_t k = 2; k < n; ++k) {
        if (mode == MeshWright::kTriangleFan)
            out.insert(out.end(), {v[0], v[k - 1], v[k]});
        else if (k % 2 == 1)  // odd strip triangles swap to keep the winding
            out.insert(out.end(), {v[k - 1], v[k - 2], v[k]});
        else
            out.insert(out.end(), {v[k - 2], v[k - 1], v[k]});
    }
}

}  // namespace

Results MeshWright::BeginMesh() {
    sub_meshes_.emplace_back();
    return Results::Completion;
}

Results MeshWright::BeginPrimitive(int32_t mode) {
    if (sub_meshes_.empty()) return Results::Failure;
    sub_meshes_.back().primitives.push_back(Primitive{mode, {}, {}, {}});
    return Results::Completion;
}

MeshWright::Primitive* MeshWright::CurrentPrimitive() {
    if (sub_meshes_.empty() || sub_meshes_.back().primitives.empty()) return nullptr;
    return &sub_meshes_.back().primitives.back();
}

Results MeshWright::AddPosition(float x, float y, float z) {
    Primitive* p = CurrentPrimitive();
    if (!p) return Results::Failure;
    p->positions.push_back({x, y, z});
    return Results::Completion;
}

Results MeshWright::AddNormal(float x, float y, float z) {
    Primitive* p = CurrentPrimitive();
    if (!p) return Results::Failure;
    p->normals.push_back({x, y, z});
    return Results::Completion;
}

Results MeshWright::AddTexCoord(float u, float v) {
    Primitive* p = CurrentPrimitive();
    if (!p) return Results::Failure;
    p->texcoords.push_back({u, v});
    return Results::Completion;
}

Results MeshWright::SetColor(float r, float g, float b, float a) {
    if (sub_meshes_.empty()) return Results::Failure;
    // A later call replaces the colour; a sub-mesh never given one keeps all zeros.
    sub_meshes_.back().color = {r, g, b, a};
    return Results::Completion;
}

Results MeshWright::Build(const std::shared_ptr<MeshGeometry>& mesh) {
    if (!mesh) return Results::Failure;
    // Refuse before writing, so a bad primitive never leaves half a mesh.
    for (const SubMesh& sub : sub_meshes_)
        for (const Primitive& prim : sub.primitives)
            if (!known_mode(prim.mode)) return Results::Failure;

    for (const SubMesh& sub : sub_meshes_) {
        // These lists are fresh per sub-mesh, so vertex sharing never crosses sub-meshes. A
        // sub-mesh without primitives still adds empty lists and its colour.
        std::vector<Vertex> vertices;
        std::vector<uint32_t> indices;
        for (const Primitive& prim : sub.primitives) {
            // The longest of the three lists sets the vertex count. Example: 4 positions, 1 normal
            // and no texcoords give 4 vertices sharing that normal, with texcoord (0,0).
            const size_t n = std::max({prim.positions.size(), prim.normals.size(), prim.texcoords.size()});
            std::vector<uint32_t> index_of(n);
            for (size_t k = 0; k < n; ++k) {
                const auto pos = entry_or_last(prim.positions, k);
                const auto nor = entry_or_last(prim.normals, k);
                const auto tex = entry_or_last(prim.texcoords, k);
                Vertex v;
                for (int i = 0; i < 3; ++i) {
                    v.position[i] = pos[i];
                    v.normal[i] = nor[i];
                }
                v.texcoord[0] = tex[0];
                v.texcoord[1] = tex[1];
                index_of[k] = find_or_add(vertices, v);
            }
            append_triangles(prim.mode, index_of, indices);
        }
        mesh->vertex_lists.push_back(std::move(vertices));
        mesh->index_lists.push_back(std::move(indices));
        mesh->colors.push_back(sub.color);
    }
    return Results::Completion;
}

std::shared_ptr<MeshWright> make_quad_mesh(float v_offset, bool v_up) {
    auto wright = std::make_shared<MeshWright>();
    wright->BeginMesh();
    wright->BeginPrimitive(MeshWright::kTriangleStrip);
    wright->SetColor(1.0f, 1.0f, 1.0f, 1.0f);
    // Example: v_offset 0 with v_up set gives v 0 at the bottom and 1 at the top; with it clear, 1
    // and 0.
    const float bottom_v = v_up ? v_offset : v_offset + 1.0f;
    const float top_v = v_up ? v_offset + 1.0f : v_offset;
    // Strip order bottom-left, top-left, bottom-right, top-right yields triangles (0,1,2) and
    // (2,1,3), covering the square.
    const float corners[4][3] = {{-1.0f, -1.0f, bottom_v}, {-1.0f, 1.0f, top_v},
                                 {1.0f, -1.0f, bottom_v}, {1.0f, 1.0f, top_v}};
    for (const auto& c : corners) {
        wright->AddPosition(c[0], c[1], 0.0f);
        wright->AddNormal(0.0f, 0.0f, 0.0f);
        wright->AddTexCoord(c[0] < 0.0f ? 0.0f : 1.0f, c[2]);
    }
    return wright;
}

std::shared_ptr<MeshWright> make_grid_mesh(float bottom_radius, float top_radius, float height,
                                           uint32_t stacks, uint32_t slices) {
    // Radii and height are kept positive so x / r and the slope's square root never meet zero;
    // stacks and slices are at least one.
    constexpr float kMin = 1e-9f;
    const float r0 = std::max(bottom_radius, kMin);
    const float r1 = std::max(top_radius, kMin);
    const float h = std::max(height, kMin);
    stacks = std::max(stacks, 1u);
    slices = std::max(slices, 1u);

    auto wright = std::make_shared<MeshWright>();
    wright->BeginMesh();
    wright->SetColor(0.66f, 0.66f, 0.66f, 1.0f);

    const float dr = r0 - r1;
    // s is the normal's y component, the sine of the side's slope. r0 = 2, r1 = 1, h = 1 give s =
    // 0.707, and a cylinder gives 0, so its normals point straight out.
    const float s = dr / std::sqrt(dr * dr + h * h);
    // Shared rings and columns must come out bit-identical from both quads
    // that touch them, so each value is computed by one expression.
    auto ring_radius = [&](uint32_t i) {
        const float t = float(i) / float(stacks);
        return (1.0f - t) * r0 + t * r1;
    };
    auto angle = [&](uint32_t j) { return double(2 * j) * std::numbers::pi / double(slices); };
    auto add = [&](float r, double a, float y, float u, float v) {
        const float x = r * float(std::cos(a));
        const float z = r * float(std::sin(a));
        wright->AddPosition(x, y, z);
        wright->AddNormal(x / r, s, z / r);
        wright->AddTexCoord(u, 1.0f - v);
    };

    float y = -h / 2.0f;
    float v = 0.0f;
    for (uint32_t i = 0; i < stacks; ++i) {
        const float ra = ring_radius(i);
        const float rb = ring_radius(i + 1);
        const float y_up = y + h / float(stacks);
        const float v_up = v + 1.0f / float(stacks);
        for (uint32_t j = 0; j < slices; ++j) {
            const double a = angle(j), b = angle(j + 1);
            const float ua = float(j) / float(slices), ub = float(j + 1) / float(slices);
            // Each quad is a four-vertex fan: bottom at a, top at a, top at b, bottom at b, giving
            // triangles (0,1,2) and (0,2,3).
            wright->BeginPrimitive(MeshWright::kTriangleFan);
            add(ra, a, y, ua, v);
            add(rb, a, y_up, ua, v_up);
            add(rb, b, y_up, ub, v_up);
            add(ra, b, y, ub, v);
        }
        // Carrying y and v forward makes the next stack's bottom ring the same floats as this
        // stack's top ring, so Build merges them.
        y = y_up;
        v = v_up;
    }
    return wright;
}

std::shared_ptr<MeshWright> make_sheet_mesh(float width, float height, uint32_t columns, uint32_t rows) {
    columns = std::max(columns, 1u);
    rows = std::max(rows, 1u);
    auto wright = std::make_shared<MeshWright>();
    wright->BeginMesh();
    wright->SetColor(1.0f, 1.0f, 1.0f, 1.0f);
    // Shared corners come from one expression each, so neighbouring quads
    // share their vertices.
    auto add = [&](uint32_t i, uint32_t j) {
        // j = 0 is the top edge (y = height / 2). With columns = rows = 1 and a 2 x 2 sheet, the
        // corners run from (-1,1) to (1,-1).
        const float u = float(i) / float(columns), v = float(j) / float(rows);
        wright->AddPosition((u - 0.5f) * width, (0.5f - v) * height, 0.0f);
        wright->AddNormal(0.0f, 0.0f, -1.0f);
        wright->AddTexCoord(u, v);
    };
    for (uint32_t j = 0; j < rows; ++j) {
        for (uint32_t i = 0; i < columns; ++i) {
            wright->BeginPrimitive(MeshWright::kTriangleFan);
            // Fan order is bottom-left, top-left, top-right, bottom-right. Because each corner
            // comes from (i, j) alone, a columns x rows sheet builds to (columns + 1) x (rows + 1)
            // vertices.
            add(i, j + 1);
            add(i, j);
            add(i + 1, j);
            add(i + 1, j + 1);
        }
    }
    return wright;
}

}  // namespace vantle
