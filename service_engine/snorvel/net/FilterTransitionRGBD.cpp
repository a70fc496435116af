#include "service_engine/snorvel/net/FilterTransitionRGBD.h"

#include <array>
#include <string>
#include <utility>

#include "platform/gl/GLApi.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/Variant.h"
#include "service_engine/pictures/Frame.h"
#include "service_engine/pictures/IFrameSource.h"
#include "service_engine/snorvel/opengl/GLErrorCheck.h"
#include "service_engine/snorvel/opengl/OpenGLObjectOwner.h"
#include "service_engine/snorvel/opengl/OpenGLRenderer.h"
#include "service_engine/snorvel/Program.h"
#include "service_engine/snorvel/RenderTarget.h"
#include "service_engine/snorvel/Texture.h"

namespace vantle {

namespace {
constexpr const char* kFile = "FilterTransitionRGBD.cpp";
}

// The displaced grid's vertex array and buffers in one context. Vertex
// arrays are never shared between contexts, so every renderer needs its own;
// the names are deleted in the context that made them.
class RgbdGridBuffers {
public:
    explicit RgbdGridBuffers(std::shared_ptr<OpenGLEncapsulation> gl) : owner_(std::move(gl)) {
        auto& g = owner_.GL();
        const RgbdGrid& grid = rgbd_grid();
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
        g.glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER, buffers_[1]);
        check_gl_error(kFile, __LINE__);
        g.glBufferDataARB(GL_ELEMENT_ARRAY_BUFFER,
                          static_cast<GLsizeiptrARB>(grid.indices.size() * sizeof(std::uint32_t)),
                          grid.indices.data(), GL_STATIC_DRAW);
        check_gl_error(kFile, __LINE__);
        g.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(float), nullptr);
        check_gl_error(kFile, __LINE__);
        g.glEnableVertexAttribArray(0);
        check_gl_error(kFile, __LINE__);
        g.glBindVertexArray(0);
        check_gl_error(kFile, __LINE__);
        g.glBindBufferARB(GL_ARRAY_BUFFER, 0);
        check_gl_error(kFile, __LINE__);
    }
    ~RgbdGridBuffers() {
        owner_.Delete([vertex_array = vertex_array_, buffers = std::to_array(buffers_)](OpenGLEncapsulation& gl) {
            gl.glDeleteBuffersARB(2, buffers.data());
            gl.glDeleteVertexArrays(1, &vertex_array);
        });
    }
    RgbdGridBuffers(const RgbdGridBuffers&) = delete;
    RgbdGridBuffers& operator=(const RgbdGridBuffers&) = delete;

    // The grid belongs to the encapsulation's context.
    bool BelongsTo(const OpenGLEncapsulation& gl) const { return &owner_.GL() == &gl; }
    GLuint VertexArray() const { return vertex_array_; }
    GLsizei IndexCount() const { return index_count_; }

private:
    OpenGLObjectOwner owner_;
    GLuint vertex_array_ = 0;
    GLuint buffers_[2] = {0, 0};
    GLsizei index_count_ = 0;
};

namespace {

// The picture the pass reads and its size. A frame's own texture is taken
// when it has one; otherwise the texture the input's acquisition put in the
// net's RGBA slot (an uploaded picture, or RGBA_VIEW). Frames are sized by
// their source when it knows its size.
bool input_picture(const FilterPlace& input, const std::shared_ptr<Texture>& slot, std::shared_ptr<Texture>& picture,
                   std::uint32_t& width, std::uint32_t& height) {
    std::int32_t w = 0, h = 0;
    if (dynamic_cast<const RenderTargetPlace*>(&input)) {
        const auto target = input.GetRenderTarget();
        if (!target) return false;
        picture = target->GetTexture();
        w = target->GetWidth();
        h = target->GetHeight();
    } else {
        const auto frame = input.GetCurrentFrame();
        picture = frame && frame->texture ? frame->texture : slot;
        if (const auto source = input.GetFrameSource()) {
            source->GetWidth(w);
            source->GetHeight(h);
        }
        if ((w <= 0 || h <= 0) && picture) {
            w = picture->GetWidth();
            h = picture->GetHeight();
        }
    }
    if (!picture || w <= 0 || h <= 0) return false;
    width = static_cast<std::uint32_t>(w);
    height = static_cast<std::uint32_t>(h);
    return true;
}

}  // namespace

FilterTransitionRGBD::FilterTransitionRGBD(std::wstring name) : FilterTransition(std::move(name)) {}
FilterTransitionRGBD::~FilterTransitionRGBD() = default;

Results FilterTransitionRGBD::ActivateProgram(const std::shared_ptr<FilterNet>& net,
                                              const std::shared_ptr<Renderer>& renderer,
                                              const std::shared_ptr<FilterPlace>& input, int mode) {
    if (!net || !renderer) return Results::ErrorInParams;
    if (!program_) {
        if (!input)
            program_ = renderer->GetQuiltProgram(mode == kProgramLenticular);
        else
            program_ = renderer->CreateProgram(renderer->CreateShader("RGBD_vert", ShaderStage::Vertex), nullptr,
                                               renderer->CreateShader("RGBD_frag", ShaderStage::Fragment));
    }
    renderer->SetProgram(program_);
    return Results::Completion;
}

Results FilterTransitionRGBD::Run(const std::shared_ptr<FilterNet>& net, const std::shared_ptr<Renderer>& renderer,
                                  const std::shared_ptr<FilterPlace>& input,
                                  const std::shared_ptr<FilterPlace>& output) {
    if (!net || !renderer || !input) return Results::ErrorInParams;
    const std::shared_ptr<Texture> slot = net->InputTexture(FilterNet::SlotRgba);
    if (!slot) return Results::ErrorInParams;
    const auto root = net->GetRootPlace();
    std::shared_ptr<VariantMap> metadata;
    if (!root || !root->GetFrameSource() || root->GetFrameSource()->GetMetadata(metadata) != Results::Completion ||
        !metadata)
        return Results::ErrorInParams;
    auto* gl_renderer = dynamic_cast<OpenGLRenderer*>(renderer.get());
    const auto gl = gl_renderer ? gl_renderer->GetEncapsulation() : nullptr;
    if (!gl) return Results::ErrorInParams;

    std::shared_ptr<Texture> picture;
    std::uint32_t width = 0, height = 0;
    if (!input_picture(*input, slot, picture, width, height)) return Results::Failure;

    std::string refusal;
    const Results read = read_rgbd_parameters(*metadata, width, height, &parameters_, &refusal);
    if (read != Results::Completion) {
        // Every frame of the content is refused the same way: say it once.
        if (!refusal_logged_) log_utf8(Warning, "Colour-plus-depth content not drawn: " + refusal);
        refusal_logged_ = true;
        return read;
    }
    // The tiles cover the target as it was made, which may be smaller than
    // the metadata asked for (it is kept within the texture size limit).
    if (output && output->GetRenderTarget()) {
        parameters_.quilt_width = output->GetRenderTarget()->GetWidth();
        parameters_.quilt_height = output->GetRenderTarget()->GetHeight();
        parameters_.tile_width = parameters_.quilt_width / parameters_.columns;
        parameters_.tile_height = parameters_.quilt_height / parameters_.rows;
    }
    renderer->SetFocus(parameters_.focus);
    // The lens pass after this one encodes the quilt drawn here, not the
    // single picture that was uploaded.
    renderer->SetTileColumns(parameters_.columns);
    renderer->SetTileRows(parameters_.rows);

    if (!grid_ || !grid_->BelongsTo(*gl)) grid_ = std::make_shared<RgbdGridBuffers>(gl);
    cameras_ = compute_rgbd_cameras(parameters_.view_count, parameters_.device_aspect);
    ActivateProgram(net, renderer, input, kProgramLenticular);
    if (program_) {
        program_->Use();
        SetUniforms(picture);
        DrawViews(*gl);
    }
    // The quilt carries its layout, like an uploaded quilt picture.
    if (output && output->GetRenderTarget()) {
        if (auto texture = output->GetRenderTarget()->GetTexture())
            texture->SetQuiltSettings(parameters_.columns, parameters_.rows, parameters_.device_aspect);
    }
    renderer->SetDiffuseTexture(nullptr);
    renderer->SetProgram(nullptr);
    return program_ ? Results::Completion : Results::Failure;
}

void FilterTransitionRGBD::SetUniforms(const std::shared_ptr<Texture>& picture) {
    const RgbdUniforms u = rgbd_uniforms(parameters_);
    program_->SetTexture(0, std::to_string(*picture->GetHandle()));
    program_->SetInt("cols", u.cols);
    program_->SetInt("rows", u.rows);
    program_->SetFloat("frame_scale", u.frame_scale);
    program_->SetFloat("device_aspect", u.device_aspect);
    program_->SetFloat("content_aspect", u.content_aspect);
    program_->SetInt("depthInversion", u.depthInversion);
    program_->SetFloat("depth_off", u.depth_off);
    program_->SetFloat("searchStartOffset", u.searchStartOffset);
    program_->SetFloat("depthiness", u.depthiness);
    program_->SetFloat("depth_cutoff", u.depth_cutoff);
    program_->SetInt("depth_location", u.depth_location);
    program_->SetInt("chroma_depth", u.chroma_depth);
}

void FilterTransitionRGBD::DrawViews(OpenGLEncapsulation& g) {
    // Nearer points win: depth is cleared to 0 and compared greater or equal.
    g.glClearDepth(0.0);
    check_gl_error(kFile, __LINE__);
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
    g.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    check_gl_error(kFile, __LINE__);
    g.glDepthMask(GL_TRUE);
    check_gl_error(kFile, __LINE__);
    g.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    check_gl_error(kFile, __LINE__);
    g.glBindVertexArray(grid_->VertexArray());
    check_gl_error(kFile, __LINE__);
    for (int i = 0; i < parameters_.view_count; ++i) {
        program_->SetInt("index", 0);
        program_->SetMatrix4("view_mat", 1, cameras_[static_cast<size_t>(i)].view.data());
        program_->SetMatrix4("proj_mat", 1, cameras_[static_cast<size_t>(i)].projection.data());
        const RgbdViewport tile = rgbd_tile_viewport(parameters_, i);
        g.glViewport(tile.x, tile.y, tile.width, tile.height);
        check_gl_error(kFile, __LINE__);
        g.glDrawElements(GL_TRIANGLES, grid_->IndexCount(), GL_UNSIGNED_INT, nullptr);
        check_gl_error(kFile, __LINE__);
    }
    g.glBindVertexArray(0);
    check_gl_error(kFile, __LINE__);
    g.glDepthFunc(GL_LESS);
    check_gl_error(kFile, __LINE__);
    // Later targets are cleared to the usual far depth again.
    g.glClearDepth(1.0);
    check_gl_error(kFile, __LINE__);
}

}  // namespace vantle
