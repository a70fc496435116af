/*
 * Uploads a mesh's vertex and index lists into one GL vertex array and per-list buffers, and frees
 * them through the object owner so deletion runs in the owning context. Upload first drains
 * deletions queued for the current context, then creates the names; Release moves the names out,
 * resets the fields, and hands the owner one closure that deletes them all.
 */
#include "service_engine/snorvel/opengl/OpenGLMesh.h"

#include <utility>

#include "platform/gl/GLApi.h"
#include "service_engine/snorvel/opengl/OpenGLEncapsulation.h"

namespace vantle {

OpenGLMesh::OpenGLMesh(std::shared_ptr<OpenGLEncapsulation> gl, GLDeletionPoster poster)
    : owner_(std::move(gl), std::move(poster)) {}

OpenGLMesh::~OpenGLMesh() { Release(); }

Results OpenGLMesh::Upload() {
    // Uploading twice does nothing; without an encapsulation nothing is made, yet Completion is
    // still returned.
    if (uploaded_ || !owner_.Encapsulation()) return Results::Completion;
    auto& g = owner_.GL();
    // Deletions already waiting for this context run before new names are made.
    run_pending_gl_deletions();
    GLuint vertex_array = 0;
    g.glGenVertexArrays(1, &vertex_array);
    vertex_array_ = static_cast<std::int32_t>(vertex_array);
    g.glBindVertexArray(vertex_array);
    for (const auto& vertices : vertex_lists) {
        GLuint name = 0;
        g.glGenBuffersARB(1, &name);
        g.glBindBufferARB(GL_ARRAY_BUFFER, name);
        g.glBufferDataARB(GL_ARRAY_BUFFER, static_cast<GLsizeiptrARB>(vertices.size() * sizeof(Vertex)),
                          vertices.data(), GL_STATIC_DRAW);
        vertex_buffers_.push_back(name);
    }
    for (const auto& indices : index_lists) {
        GLuint name = 0;
        g.glGenBuffersARB(1, &name);
        g.glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER, name);
        g.glBufferDataARB(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptrARB>(indices.size() * sizeof(std::uint32_t)),
                          indices.data(), GL_STATIC_DRAW);
        index_buffers_.push_back(name);
    }
    // The vertex array is unbound first so that unbinding the array buffer leaves its recorded
    // state alone.
    g.glBindVertexArray(0);
    g.glBindBufferARB(GL_ARRAY_BUFFER, 0);
    uploaded_ = true;
    return Results::Completion;
}

Results OpenGLMesh::Release() {
    if (!uploaded_) return Results::Completion;
    // The fields are emptied before the handover, so the mesh can upload again while the old names
    // still wait. With two vertex lists and two index lists, one glDeleteBuffersARB call frees
    // four names.
    std::vector<std::uint32_t> buffers = std::move(vertex_buffers_);
    buffers.insert(buffers.end(), index_buffers_.begin(), index_buffers_.end());
    const std::int32_t vertex_array = vertex_array_;
    vertex_buffers_.clear();
    index_buffers_.clear();
    vertex_array_ = -1;
    uploaded_ = false;
    owner_.Delete([buffers = std::move(buffers), vertex_array](OpenGLEncapsulation& gl) {
        if (!buffers.empty()) gl.glDeleteBuffersARB(static_cast<GLsizei>(buffers.size()), buffers.data());
        // -1 marks no vertex array.
        if (vertex_array != -1) {
            const GLuint name = static_cast<GLuint>(vertex_array);
            gl.glDeleteVertexArrays(1, &name);
        }
    });
    return Results::Completion;
}

}  // namespace vantle
