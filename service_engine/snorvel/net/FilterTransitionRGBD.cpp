#include "service_engine/snorvel/net/FilterTransitionRGBD.h"

#include <array>
#include <string>
#include <utility>

#include "service_engine/core/Logger.h"
#include "service_engine/core/Variant.h"
#include "service_engine/pictures/Frame.h"
#include "service_engine/pictures/IFrameSource.h"
#include "service_engine/snorvel/net/RgbdViews.h"
#include "service_engine/snorvel/Program.h"
#include "service_engine/snorvel/Renderer.h"
#include "service_engine/snorvel/RenderTarget.h"
#include "service_engine/snorvel/Texture.h"

namespace vantle {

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
    if (!views_ || !views_->Serves(*renderer)) views_ = make_rgbd_views_drawer(*renderer);
    if (!views_) return Results::ErrorInParams;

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

    cameras_ = compute_rgbd_cameras(parameters_.view_count, parameters_.device_aspect);
    ActivateProgram(net, renderer, input, kProgramLenticular);
    if (program_) {
        program_->Use();
        SetUniforms(picture);
        views_->Draw(*program_, parameters_, cameras_);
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

}  // namespace vantle
