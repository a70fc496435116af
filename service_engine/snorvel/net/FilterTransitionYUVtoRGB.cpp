/*
 * Converts the input frame to RGBA by drawing it with a YUV program chosen from the frame's
 * classification, then stamps the output texture with the renderer's current quilt layout. Run
 * calls ActivateProgram itself, so the program is bound before the draw and cleared right after
 * it.
 */
#include "service_engine/snorvel/net/FilterTransitionYUVtoRGB.h"

#include "service_engine/snorvel/FrameFlags.h"
#include "service_engine/snorvel/RenderTarget.h"
#include "service_engine/snorvel/Renderer.h"
#include "service_engine/snorvel/Texture.h"

namespace vantle {

FilterTransitionYUVtoRGB::FilterTransitionYUVtoRGB(std::wstring) {}
FilterTransitionYUVtoRGB::~FilterTransitionYUVtoRGB() = default;

Results FilterTransitionYUVtoRGB::ActivateProgram(const std::shared_ptr<FilterNet>& net,
                                                  const std::shared_ptr<Renderer>& renderer,
                                                  const std::shared_ptr<FilterPlace>& input, int) {
    if (!net || !renderer || !input) return Results::ErrorInParams;
    std::uint32_t flags = 0;
    classify_frame(input->GetCurrentFrame(), flags);
    // Full range counts only for non-planar frames: a frame flagged both FullRange and Planar
    // takes the limited-range planar program.
    const bool full_range = (flags & FrameFlags::FullRange) && !(flags & FrameFlags::Planar);
    // Packed 4:2:2 is checked first, so such a frame takes the UYVY program whatever its range
    // flags say.
    if (flags & FrameFlags::Packed422)
        renderer->SetProgram(renderer->GetUYVYProgram());
    else
        renderer->SetProgram(full_range ? renderer->GetYUVPlanarFullRangeProgram() : renderer->GetYUVPlanarProgram());
    return Results::Completion;
}

Results FilterTransitionYUVtoRGB::Run(const std::shared_ptr<FilterNet>& net, const std::shared_ptr<Renderer>& renderer,
                                      const std::shared_ptr<FilterPlace>& input,
                                      const std::shared_ptr<FilterPlace>& output) {
    ActivateProgram(net, renderer, input, kProgramPlain);
    DrawPicture(renderer, input, true);
    // Clearing the program keeps the next pass from drawing with the YUV shader.
    renderer->SetProgram(nullptr);
    // The quilt layout travels with the converted picture, so a lenticular
    // pass reading it sees the same view aspect as for an RGBA quilt.
    if (output && output->GetRenderTarget()) {
        if (auto texture = output->GetRenderTarget()->GetTexture())
            texture->SetQuiltSettings(renderer->GetTileColumns(), renderer->GetTileRows(),
                                      renderer->GetQuiltAspect());
    }
    return Results::Completion;
}

}  // namespace vantle
