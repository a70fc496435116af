/*
 * Renders one input picture into a square quilt of columns × rows tiles, one view per tile, each
 * drawn as a sheet mesh once per depth slice through its own camera. Create must succeed first,
 * since it sizes the tiles and builds the programs, the quilt target and the mesh. Each Render
 * entry passes Draw a step that binds its textures and program. RenderPacked also averages the
 * last four converted frames into a backdrop drawn under the first slice of each tile, and every
 * output shares the one quilt target, which the next draw overwrites.
 */
#include "service_engine/snorvel/opengl/OpenGLDipartiteColorAndDepth.h"

#include <algorithm>
#include <array>

#include "platform/gl/GLApi.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/snorvel/DipartiteLayers.h"
#include "service_engine/snorvel/Mesh.h"
#include "service_engine/snorvel/MeshWright.h"
#include "service_engine/snorvel/RenderTarget.h"
#include "service_engine/snorvel/Renderer.h"
#include "service_engine/snorvel/ShaderNames.h"
#include "service_engine/snorvel/Texture.h"
#include "service_engine/snorvel/Vertex.h"
#include "service_engine/snorvel/opengl/GLErrorCheck.h"
#include "service_engine/snorvel/opengl/OpenGLEncapsulation.h"

namespace vantle {

namespace {

// Caps the quilt's side even when GL_MAX_TEXTURE_SIZE is larger.
constexpr int kMaxQuiltSide = 4096;
// AverageBackground binds this many general textures to the average program.
constexpr int kHistoryLength = 4;
constexpr std::uint32_t kSheetCells = 8;
// The layers overhang their tile, so the views' sideways spread never
// uncovers its edges.
constexpr float kOverhang = 1.1f;

}  // namespace

OpenGLDipartiteColorAndDepth::OpenGLDipartiteColorAndDepth(std::shared_ptr<OpenGLEncapsulation> gl,
                                                           std::shared_ptr<Renderer> renderer, int first_value,
                                                           int second_value, int columns, int rows, int color_layout)
    : gl_(std::move(gl)),
      renderer_(std::move(renderer)),
      first_value_(first_value),
      second_value_(second_value),
      columns_(columns),
      rows_(rows),
      color_layout_(color_layout) {}

Results OpenGLDipartiteColorAndDepth::Create() {
    if (!gl_ || !renderer_) return Results::Failure;
    if (columns_ < 1 || rows_ < 1) return Results::ErrorInParams;
    GLint max_size = 0;
    gl_->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    // Example: a 16384 limit gives side 4096, and 8 × 6 tiles are 512 × 682 pixels, the 4 leftover
    // rows unused; more columns or rows than pixels leave a tile under 1 and fail.
    const int side = std::min(static_cast<int>(max_size), kMaxQuiltSide);
    tile_width_ = side / columns_;
    tile_height_ = side / rows_;
    if (tile_width_ < 1 || tile_height_ < 1) return Results::ErrorInParams;

    Renderer& r = *renderer_;
    const auto layer_vertex = r.CreateShader("depth_paper_tiger", ShaderStage::Vertex);
    const auto plain_vertex = r.CreateShader("Default", ShaderStage::Vertex);
    const auto plain_geometry = r.CreateShader("Default", ShaderStage::Geometry);
    // Layer programs pair the depth_paper_tiger vertex shader with no geometry stage; plain ones
    // use the Default vertex and geometry shaders.
    auto layer = [&](const char* fragment) {
        return r.CreateProgram(layer_vertex, nullptr, r.CreateShader(fragment, ShaderStage::Fragment));
    };
    auto plain = [&](const char* fragment) {
        return r.CreateProgram(plain_vertex, plain_geometry, r.CreateShader(fragment, ShaderStage::Fragment));
    };
    rgba_program_ = layer("depth_paper_tiger");
    yuv_program_ = layer("YUV_depth_paper_tiger");
    uyvy_program_ = layer("UYVY_depth_paper_tiger");
    packed_program_ = layer("pprmd_depth_paper_tiger");
    convert_program_ = plain(kUyvyShaderName);
    background_program_ = plain("pprmd_background");
    average_program_ = plain("avg_4");
    // Any program that failed to build fails Create before the target and mesh are made.
    for (const auto* program : {&rgba_program_, &yuv_program_, &uyvy_program_, &packed_program_, &convert_program_,
                                &background_program_, &average_program_})
        if (!*program) return Results::Failure;

    target_ = r.CreateRenderTarget(side, side, kGlRgba);
    mesh_ = r.CreateMesh();
    if (!target_ || !mesh_) return Results::Failure;
    // The sheet is one tile in size with 8 × 8 cells; Build's result is Create's.
    return make_sheet_mesh(static_cast<float>(tile_width_), static_cast<float>(tile_height_), kSheetCells,
                           kSheetCells)
        ->Build(mesh_);
}

Results OpenGLDipartiteColorAndDepth::RenderRGBA(std::shared_ptr<RenderTarget>& output,
                                                 std::shared_ptr<Texture> rgba) {
    if (!rgba) return Results::ErrorInParams;
    const auto program = PackedLayout() ? packed_program_ : rgba_program_;
    return Draw(
        [&] {
            renderer_->SetDiffuseTexture(rgba);
            renderer_->SetProgram(program);
        },
        output);
}

Results OpenGLDipartiteColorAndDepth::RenderPlanarYUV(std::shared_ptr<RenderTarget>& output,
                                                      std::shared_ptr<Texture> y, std::shared_ptr<Texture> u,
                                                      std::shared_ptr<Texture> v) {
    if (!y || !u || !v) return Results::ErrorInParams;
    return Draw(
        [&] {
            renderer_->SetYTexture(y);
            renderer_->SetUTexture(u);
            renderer_->SetVTexture(v);
            renderer_->SetProgram(yuv_program_);
        },
        output);
}

Results OpenGLDipartiteColorAndDepth::RenderPacked(std::shared_ptr<RenderTarget>& output,
                                                   std::shared_ptr<Texture> uyvy) {
    if (!uyvy) return Results::ErrorInParams;
    // Runs before Draw so the backdrop average already includes this frame.
    AverageBackground(uyvy);
    return Draw(
        [&] {
            renderer_->SetUYVYTexture(uyvy);
            renderer_->SetProgram(uyvy_program_);
        },
        output);
}

// bind is called once before the tiles and again after each backdrop, because DrawBackdrop
// replaces the diffuse texture and program.
Results OpenGLDipartiteColorAndDepth::Draw(const BindStep& bind, std::shared_ptr<RenderTarget>& output) {
    if (!target_ || !mesh_) return Results::Failure;
    return WithParameters([&](const Parameters& p) {
        // A layout that check_dipartite_layout rejects draws nothing and leaves output unchanged.
        if (check_dipartite_layout(columns_, rows_, p.b, p.d) != Results::Completion) return Results::ErrorInParams;
        Renderer& r = *renderer_;
        bind();
        r.BindRenderTarget(target_);
        gl_->glDisable(GL_BLEND);
        gl_->glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        gl_->glClearDepth(1.0);
        gl_->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

        const float tile_w = static_cast<float>(tile_width_), tile_h = static_cast<float>(tile_height_);
        const Matrix4 world = mat4_translation(0.0f, 0.0f, p.a);
        // Only the sheet is enlarged; the backdrop keeps the unscaled world.
        const Matrix4 sheet_world = mat4_multiply(mat4_scale(kOverhang, kOverhang, 1.0f), world);
        const int views = columns_ * rows_;
        for (int c = 0; c < columns_; ++c) {
            for (int row = 0; row < rows_; ++row) {
                // View 0 is the bottom-left tile; views run left to right, then up.
                const int y = rows_ - 1 - row;
                // Example with 4 columns and 2 rows: row 0 gives y = 1, views 4 to 7 with the
                // viewport raised by one tile height; row 1 gives y = 0, views 0 to 3.
                const int view = y * columns_ + c;
                r.SetViewport(c * tile_width_, y * tile_height_, tile_width_, tile_height_);
                const float offset = dipartite_view_offset(view, views, tile_width_);
                // Far slices first: the nearer ones are drawn over them.
                for (int k = 0; k < p.b; ++k) {
                    const DepthSlice slice = dipartite_depth_slice(k, p.b);
                    r.SetDepthLimits(slice.low, slice.high);
                    const LayerCamera camera = dipartite_layer_camera(k, p.d, tile_width_, tile_height_, offset);
                    r.SetViewMatrix(camera.view);
                    r.SetProjectionMatrix(camera.projection);
                    r.SetDiffuseMaterial({1.0f, 1.0f, 1.0f, 1.0f});
                    // The first slice gets the first coefficient, every later slice the second.
                    r.SetCoefficients(k == 0 ? Float4{1.0f, 0.0f, 0.0f, 0.0f} : Float4{0.0f, 1.0f, 0.0f, 0.0f});
                    // The backdrop appears whenever background_ exists, which AverageBackground
                    // creates, so RGBA and planar draws after a packed one also get it.
                    if (k == 0 && background_) {
                        r.SetWorldMatrix(world);
                        DrawBackdrop(tile_w, tile_h);
                        bind();
                    }
                    r.SetWorldMatrix(sheet_world);
                    r.DrawMesh(mesh_, false, GL_CW);
                }
            }
        }
        check_gl_error("OpenGLDipartiteColorAndDepth.cpp", __LINE__);
        // The depth range, program, diffuse texture and target are reset so later renderer users
        // do not inherit them; output then shares target_.
        r.SetDepthLimits(0.0f, 1.0f);
        r.SetProgram(nullptr);
        r.SetDiffuseTexture(nullptr);
        r.BindRenderTarget(nullptr);
        output = target_;
        return Results::Completion;
    });
}

void OpenGLDipartiteColorAndDepth::DrawBackdrop(float tile_width, float tile_height) {
    Renderer& r = *renderer_;
    r.SetDiffuseTexture(background_->GetTexture());
    r.SetProgram(background_program_);
    r.SetAmbientMaterial({66.0f, 66.0f, 66.0f});
    Matrix4 transform = mat4_identity();
    // The caller's texture transform is saved; the x scale of 0.5 maps u from 0..1 onto 0..0.5 for
    // this quad only.
    r.GetTextureTransform(transform);
    r.SetTextureTransform(mat4_scale(0.5f, 1.0f, 1.0f));
    const float x = tile_width / 2.0f, y = tile_height / 2.0f;
    std::array<Vertex, 4> strip{};
    // A strip centred on the tile: bottom-left, bottom-right, top-left, top-right, with v running
    // from 1 at the bottom to 0 at the top. A 512 × 682 tile gives x ±256 and y ±341.
    const float corners[4][4] = {{-x, -y, 0.0f, 1.0f}, {x, -y, 1.0f, 1.0f}, {-x, y, 0.0f, 0.0f}, {x, y, 1.0f, 0.0f}};
    for (std::size_t i = 0; i < strip.size(); ++i) {
        strip[i].position[0] = corners[i][0];
        strip[i].position[1] = corners[i][1];
        strip[i].texcoord[0] = corners[i][2];
        strip[i].texcoord[1] = corners[i][3];
    }
    r.DrawArrays(GL_TRIANGLE_STRIP, 0, 4, sizeof(Vertex), strip.data());
    // The layers sample through the caller's transform.
    r.SetTextureTransform(transform);
}

void OpenGLDipartiteColorAndDepth::DrawFullScreen(const std::shared_ptr<RenderTarget>& target,
                                                  const std::shared_ptr<Program>& program) {
    // All four transforms are reset to identity for the quad; when FullScreenQuad returns nothing,
    // nothing is drawn.
    Renderer& r = *renderer_;
    r.BindRenderTarget(target);
    r.SetProgram(program);
    r.SetWorldMatrix(mat4_identity());
    r.SetViewMatrix(mat4_identity());
    r.SetProjectionMatrix(mat4_identity());
    r.SetTextureTransform(mat4_identity());
    if (auto quad = r.FullScreenQuad(true)) r.DrawMesh(quad, false, GL_CW);
}

// history_ works as a ring of up to four targets twice the input's width: the first four calls
// each create one, later calls reuse the oldest. A failed creation skips conversion and averaging,
// so the backdrop keeps its earlier content.
void OpenGLDipartiteColorAndDepth::AverageBackground(const std::shared_ptr<Texture>& uyvy) {
    Renderer& r = *renderer_;
    std::shared_ptr<RenderTarget> newest;
    if (history_.size() < kHistoryLength) {
        newest = r.CreateRenderTarget(uyvy->GetWidth() * 2, uyvy->GetHeight(), kGlRgba);
        if (!newest) return;
    } else {
        newest = history_.front();
        history_.pop_front();
    }
    history_.push_back(newest);
    r.SetUYVYTexture(uyvy);
    DrawFullScreen(newest, convert_program_);

    // Made on the first call that finds none, at that input's size.
    if (!background_) background_ = r.CreateRenderTarget(uyvy->GetWidth() * 2, uyvy->GetHeight(), kGlRgba);
    if (!background_) return;
    // Until four pictures have come, the ones there are stand in for the rest.
    for (int j = 0; j < kHistoryLength; ++j)
        r.SetGeneralTexture(j, history_[static_cast<std::size_t>(j) % history_.size()]->GetTexture());
    DrawFullScreen(background_, average_program_);
    for (int j = 0; j < kHistoryLength; ++j) r.SetGeneralTexture(j, nullptr);
    // Mipmaps are rebuilt after every new average, so the lower levels match the new content.
    if (const auto texture = background_->GetTexture()) {
        gl_->glBindTexture(GL_TEXTURE_2D, *texture->GetHandle());
        gl_->glGenerateMipmapEXT(GL_TEXTURE_2D);
        gl_->glBindTexture(GL_TEXTURE_2D, 0);
    }
    r.SetProgram(nullptr);
    r.BindRenderTarget(nullptr);
}

}  // namespace vantle
