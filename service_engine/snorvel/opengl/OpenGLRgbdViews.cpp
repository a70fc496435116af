/*
 * Draws colour-plus-depth views into the tiles of a quilt with OpenGL. register_opengl_rgbd_views
 * installs a factory that makes a drawer only for an OpenGLRenderer that has an entry-point table,
 * and that drawer serves only renderers sharing the same table. On its first Draw the drawer
 * builds a grid vertex array from rgbd_grid. Each Draw then clears the target, and for every view
 * it sets that camera's matrices on the program, aims the viewport at the view's tile and draws
 * the grid. Draw restores the clear depth and depth function on the way out, but culling, depth
 * test and blending stay enabled.
 */
#include "service_engine/snorvel/opengl/OpenGLRgbdViews.h"

#include <array>
#include <memory>
#include <utility>

#include "platform/gl/GLApi.h"
#include "service_engine/snorvel/net/RgbdViews.h"
#include "service_engine/snorvel/opengl/GLErrorCheck.h"
#include "service_engine/snorvel/opengl/OpenGLObjectOwner.h"
#include "service_engine/snorvel/opengl/OpenGLRenderer.h"
#include "service_engine/snorvel/Program.h"

namespace vantle {

namespace {

constexpr const char* kFile = "OpenGLRgbdViews.cpp";

// The displaced grid's vertex array and buffers in one context. Vertex
// arrays are never shared between contexts, so every renderer needs its own;
// the names are deleted in the context that made them.
class RgbdGridBuffers {
public:
    // Uploads the grid's positions as (x, y) float pairs to buffers_[0] and its 32-bit indices to
    // buffers_[1], and records both in the vertex array. The names are made in whatever context is
    // current at construction.
    explicit RgbdGridBuffers(std::shared_ptr<OpenGLEncapsulation> gl) : owner_(std::move(gl)) {
        auto& g = owner_.GL();
        const RgbdGrid& grid = rgbd_grid();
        // The grid's index count is kept for glDrawElements; for example, 6 indices draw 2
        // triangles.
        index_count_ = static_cast<GLsizei>(grid.indices.size());
        g.glGenVertexArrays(1, &vertex_array_);
        check_gl_error(kFile, __LINE__);
        g.glBindVertexArray(vertex_array_);
        check_gl_error(kFile, __LINE__);
        g.glGenBuffersARB(2, buffers_);
        check_gl_error(kFile, __LINE__);
        g.glBindBufferARB(GL_ARRAY_BUFFER, buffers_[0]);
        check_gl_error(kFile, __LINE__);
        g.glBufferDataARB(GL_ARRAY_BUFFER, static_cast<GLsizeiptrARB>(grid.positions.size() * sizeof(float)),
                          grid.positions.data(), GL_STATIC_DRAW);
        check_gl_error(kFile, __LINE__);
        // The element buffer binding is stored in the vertex array while it is bound, which is why
        // it is never unbound here.
        g.glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER, buffers_[1]);
        check_gl_error(kFile, __LINE__);
        g.glBufferDataARB(GL_ELEMENT_ARRAY_BUFFER,
                          static_cast<GLsizeiptrARB>(grid.indices.size() * sizeof(std::uint32_t)),
                          grid.indices.data(), GL_STATIC_DRAW);
        check_gl_error(kFile, __LINE__);
        // Attribute 0 takes two floats per vertex with no gap between vertices; a null pointer
        // means the data starts at the beginning of buffers_[0], which is bound above.
        g.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(float), nullptr);
        check_gl_error(kFile, __LINE__);
        g.glEnableVertexAttribArray(0);
        check_gl_error(kFile, __LINE__);
        // The vertex array is unbound first. Unbinding the element buffer while the vertex array
        // was still bound would erase that binding from it; the array buffer can be unbound safely
        // because attribute 0 has already captured it.
        g.glBindVertexArray(0);
        check_gl_error(kFile, __LINE__);
        g.glBindBufferARB(GL_ARRAY_BUFFER, 0);
        check_gl_error(kFile, __LINE__);
    }
    ~RgbdGridBuffers() {
        // The names are copied into the lambda, and std::to_array turns the C array into a
        // copyable std::array, so the deletion never reads this object's members.
        owner_.Delete([vertex_array = vertex_array_, buffers = std::to_array(buffers_)](OpenGLEncapsulation& gl) {
            gl.glDeleteBuffersARB(2, buffers.data());
            gl.glDeleteVertexArrays(1, &vertex_array);
        });
    }
    // Copying is disabled so that each name is posted for deletion only once.
    RgbdGridBuffers(const RgbdGridBuffers&) = delete;
    RgbdGridBuffers& operator=(const RgbdGridBuffers&) = delete;

    GLuint VertexArray() const { return vertex_array_; }
    GLsizei IndexCount() const { return index_count_; }

private:
    OpenGLObjectOwner owner_;
    GLuint vertex_array_ = 0;
    GLuint buffers_[2] = {0, 0};
    GLsizei index_count_ = 0;
};

class OpenGLRgbdViews : public RgbdViewsDrawer {
public:
    explicit OpenGLRgbdViews(std::shared_ptr<OpenGLEncapsulation> gl) : gl_(std::move(gl)) {}

    // The table pointers are compared, so a drawer is used only with the renderer whose context
    // built its grid.
    bool Serves(Renderer& renderer) const override {
        auto* gl_renderer = dynamic_cast<OpenGLRenderer*>(&renderer);
        return gl_renderer && gl_renderer->GetEncapsulation() == gl_;
    }

    // cameras must hold at least parameters.view_count entries, because they are indexed without a
    // check.
    void Draw(Program& program, const RgbdQuiltParameters& parameters,
              const std::vector<RgbdCamera>& cameras) override {
        // Made on the first draw, in the context current then: the renderer's.
        if (!grid_) grid_ = std::make_unique<RgbdGridBuffers>(gl_);
        auto& g = *gl_;
        // Nearer points win: depth is cleared to 0 and compared greater or equal.
        g.glClearDepth(0.0);
        check_gl_error(kFile, __LINE__);
        // With counter-clockwise front faces, triangles wound clockwise on screen are culled.
        g.glEnable(GL_CULL_FACE);
        check_gl_error(kFile, __LINE__);
        g.glEnable(GL_DEPTH_TEST);
        check_gl_error(kFile, __LINE__);
        g.glFrontFace(GL_CCW);
        check_gl_error(kFile, __LINE__);
        g.glDepthFunc(GL_GEQUAL);
        check_gl_error(kFile, __LINE__);
        g.glEnable(GL_BLEND);
        check_gl_error(kFile, __LINE__);
        // Standard alpha blending: with a source alpha of 0.25, the result is 0.25 of the source
        // plus 0.75 of what is already there.
        g.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        check_gl_error(kFile, __LINE__);
        // glClear obeys the depth mask, so the mask must be on for the depth clear below to take
        // effect.
        g.glDepthMask(GL_TRUE);
        check_gl_error(kFile, __LINE__);
        // One clear covers every tile before any view is drawn.
        g.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        check_gl_error(kFile, __LINE__);
        g.glBindVertexArray(grid_->VertexArray());
        check_gl_error(kFile, __LINE__);
        for (int i = 0; i < parameters.view_count; ++i) {
            program.SetInt("index", 0);
            program.SetMatrix4("view_mat", 1, cameras[static_cast<size_t>(i)].view.data());
            program.SetMatrix4("proj_mat", 1, cameras[static_cast<size_t>(i)].projection.data());
            const RgbdViewport tile = rgbd_tile_viewport(parameters, i);
            // Each view renders only into its own tile of the quilt.
            g.glViewport(tile.x, tile.y, tile.width, tile.height);
            check_gl_error(kFile, __LINE__);
            g.glDrawElements(GL_TRIANGLES, grid_->IndexCount(), GL_UNSIGNED_INT, nullptr);
            check_gl_error(kFile, __LINE__);
        }
        g.glBindVertexArray(0);
        check_gl_error(kFile, __LINE__);
        // The usual depth function is restored for later drawing.
        g.glDepthFunc(GL_LESS);
        check_gl_error(kFile, __LINE__);
        // Later targets are cleared to the usual far depth again.
        g.glClearDepth(1.0);
        check_gl_error(kFile, __LINE__);
    }

private:
    std::shared_ptr<OpenGLEncapsulation> gl_;
    std::unique_ptr<RgbdGridBuffers> grid_;
};

// Returns null for renderers that are not OpenGL or have no table, so they get no drawer from this
// factory.
std::shared_ptr<RgbdViewsDrawer> make_opengl_rgbd_views(Renderer& renderer) {
    auto* gl_renderer = dynamic_cast<OpenGLRenderer*>(&renderer);
    auto gl = gl_renderer ? gl_renderer->GetEncapsulation() : nullptr;
    if (!gl) return nullptr;
    return std::make_shared<OpenGLRgbdViews>(std::move(gl));
}

}  // namespace

void register_opengl_rgbd_views() { set_rgbd_views_drawer_factory(&make_opengl_rgbd_views); }

}  // namespace vantle
