#pragma once
// A mesh's GPU copy: one vertex array, and per sub-mesh a vertex buffer of
// Vertex records and an index buffer of 32-bit indices, in sub-mesh order.
// The draw sets the attribute layout each time.
#include <cstdint>
#include <memory>
#include <vector>

#include "service_engine/snorvel/Mesh.h"
#include "service_engine/snorvel/opengl/OpenGLObjectOwner.h"

namespace vantle {

class OpenGLMesh : public Mesh {
public:
    explicit OpenGLMesh(std::shared_ptr<OpenGLEncapsulation> gl, GLDeletionPoster poster = {});
    ~OpenGLMesh() override;

    Results Upload() override;
    Results Release() override;

    std::int32_t VertexArray() const { return vertex_array_; }
    const std::vector<std::uint32_t>& VertexBuffers() const { return vertex_buffers_; }
    const std::vector<std::uint32_t>& IndexBuffers() const { return index_buffers_; }

private:
    std::int32_t vertex_array_ = -1;
    std::vector<std::uint32_t> vertex_buffers_;
    std::vector<std::uint32_t> index_buffers_;
    OpenGLObjectOwner owner_;
};

}  // namespace vantle
