/*
 * Runs the lens pass, drawing a full-screen quad through the lenticular program with a texture
 * transform that fits the input's aspect to the output's, and with uniforms worked out from the
 * renderer's calibration and source metadata. Run calls SetTextureTransform, ActivateProgram and
 * SetUniforms in that order before drawing, then resets the transform. An input that already holds
 * a prepared picture skips all of that and is copied as stored. The subpixel cells go to a storage
 * buffer kept between runs and rebuilt when the renderer's cells change.
 */
#include "service_engine/snorvel/net/FilterTransitionLenticular.h"

#include <algorithm>
#include <array>
#include <type_traits>
#include <utility>

#include "service_engine/pictures/Frame.h"
#include "service_engine/snorvel/Buffer.h"
#include "service_engine/snorvel/Matrix4.h"
#include "service_engine/snorvel/Program.h"
#include "service_engine/snorvel/Renderer.h"

namespace vantle {

namespace {

LenticularContent source_content(Renderer& renderer) {
    std::shared_ptr<VariantMap> metadata;
    // Any answer but Completion, or no metadata at all, gives default content.
    if (renderer.GetSourceMetadata(metadata) != Results::Completion || !metadata) return {};
    return lenticular_content_from_metadata(*metadata);
}

// Negative source sizes count as 0 before the unsigned conversion.
unsigned non_negative(std::int32_t value) { return static_cast<unsigned>(std::max(value, 0)); }

}  // namespace

FilterTransitionLenticular::FilterTransitionLenticular(std::uint32_t source_width, std::uint32_t source_height,
                                                       std::wstring name)
    : FilterTransition(std::move(name)), source_width_(source_width), source_height_(source_height) {}
FilterTransitionLenticular::~FilterTransitionLenticular() = default;

Results FilterTransitionLenticular::Run(const std::shared_ptr<FilterNet>& net,
                                        const std::shared_ptr<Renderer>& renderer,
                                        const std::shared_ptr<FilterPlace>& input,
                                        const std::shared_ptr<FilterPlace>& output) {
    if (!renderer) return Results::ErrorInParams;
    // Encoded once more, the views of a prepared picture would blend; copied
    // as stored, the output place holds what the window shows of it.
    if (input && input->HoldsPreparedPicture())
        return FilterNet::DrawTexture(renderer, input->GetCurrentFrame()->prepared_texture, true);
    const LenticularContent content = source_content(*renderer);
    // The steps run in order: transform, program, uniforms, then the quad; once Run gets this far
    // it answers Completion.
    SetTextureTransform(renderer, input, output, content);
    ActivateProgram(net, renderer, input, kProgramLenticular);
    SetUniforms(renderer, content);
    DrawQuad(renderer, false);
    // The transform goes back to identity so that passes drawn later on the same renderer do not
    // keep the lens fit.
    renderer->SetTextureTransform(mat4_identity());
    return Results::Completion;
}

void FilterTransitionLenticular::SetTextureTransform(const std::shared_ptr<Renderer>& renderer,
                                                     const std::shared_ptr<FilterPlace>& input,
                                                     const std::shared_ptr<FilterPlace>& output,
                                                     const LenticularContent& content) {
    // A missing place gives aspect 0, the same value a place answers when its aspect cannot be
    // worked out.
    const float input_aspect = input ? input->GetAspect() : 0.0f;
    const float output_aspect = output ? output->GetAspect() : 0.0f;
    const Matrix4 lens =
        lenticular_texture_transform(input_aspect, output_aspect, source_width_, source_height_, content);
    // A YUV frame read here directly samples its picture's columns, not its planes' alignment.
    const float visible = input ? frame_visible_fraction(input->GetCurrentFrame()) : 1.0f;
    // The x scale applies only when part of the texture lies outside the picture, e.g. a fraction
    // of 0.75 combines the lens transform with an x scale of 0.75.
    renderer->SetTextureTransform(visible < 1.0f ? mat4_multiply(lens, mat4_scale(visible, 1.0f, 1.0f)) : lens);
}

void FilterTransitionLenticular::SetUniforms(const std::shared_ptr<Renderer>& renderer,
                                             const LenticularContent& content) {
    const std::vector<SubpixelOffsets>& cells = renderer->SubpixelCells();
    const LenticularInputs in =
        lenticular_inputs(renderer->GetCalibrationBlock(), non_negative(renderer->GetSourceWidth()),
                          non_negative(renderer->GetSourceHeight()));

    // Without a program the uniforms are skipped, but the cell buffer below is still handled.
    if (program_) {
        Program& program = *program_;
        program.Use();
        for_each_lenticular_uniform(lenticular_uniforms(in, content), [&](const char* name, const auto& value) {
            using T = std::decay_t<decltype(value)>;
            // Each uniform's setter is chosen by its value's type at compile time, and the
            // static_assert rejects any other type.
            if constexpr (std::is_same_v<T, float>)
                program.SetFloat(name, value);
            else if constexpr (std::is_same_v<T, int>)
                program.SetInt(name, value);
            else if constexpr (std::is_same_v<T, std::array<float, 2>>)
                program.SetVec2(name, value[0], value[1]);
            else {
                static_assert(std::is_same_v<T, std::array<float, 4>>);
                program.SetVec4(name, value[0], value[1], value[2], value[3]);
            }
        });
    }

    // With no cells, the storage buffer is neither rebuilt nor bound.
    if (cells.empty()) return;
    // A calibration set after the first run brings other cells.
    if (!cell_buffer_ || cells != cell_buffer_cells_) {
        const auto packed = pack_subpixel_cells(cells);
        // The buffer holds one SubpixelCellStd430 for each packed cell.
        cell_buffer_ = renderer->CreateBuffer(packed.size() * sizeof(SubpixelCellStd430), packed.data());
        // A failed buffer leaves the cached cells empty, so the next run tries again.
        cell_buffer_cells_ = cell_buffer_ ? cells : std::vector<SubpixelOffsets>();
    }
    renderer->SetStorageBuffer(cell_buffer_);
}

}  // namespace vantle
