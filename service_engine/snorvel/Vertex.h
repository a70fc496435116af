#pragma once
// The vertex of every mesh. It is uploaded to the GPU exactly as it lies in
// memory, so its layout is a buffer format and must not change.
#include <cstddef>

namespace vantle {

struct Vertex {
    float position[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    float normal[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    float texcoord[2] = {0.0f, 0.0f};
    float padding[2] = {0.0f, 0.0f};
};

static_assert(sizeof(Vertex) == 48);
static_assert(offsetof(Vertex, position) == 0);
static_assert(offsetof(Vertex, normal) == 16);
static_assert(offsetof(Vertex, texcoord) == 32);
static_assert(offsetof(Vertex, padding) == 40);

}  // namespace vantle
