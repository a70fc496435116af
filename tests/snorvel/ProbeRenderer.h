#pragma once
// The OpenGL renderer the GL tests look into: its own context, frame net,
// current source and on-screen display; and, when the test gives one, a
// source metadata map of the test's own.
#include <cstdint>
#include <memory>
#include <vector>

#include "service_engine/core/Variant.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/snorvel/opengl/OpenGLRenderer.h"

namespace vantle::test {

class ProbeRenderer : public OpenGLRenderer {
public:
    using OpenGLRenderer::DrawOnScreenDisplay;
    using OpenGLRenderer::OpenGLRenderer;
    using OpenGLRenderer::ReplaceEncapsulation;

    const gl::GLContext* OwnContext() const { return Context(); }
    std::shared_ptr<FilterNet> FrameNet() const { return FrameNets().Main(); }
    std::shared_ptr<FilterNet> Encoder() { return EncoderNet(); }
    std::shared_ptr<IFrameSource> CurrentSource() const { return Sources().Current(); }
    const std::shared_ptr<OnScreenDisplay>& Display() const { return StatisticsDisplay(); }
    void SetShownRate(float fps) { FrameRate().Show(fps); }
    // The whole window as OpenGL reads it, bottom row first; empty on failure.
    std::vector<std::uint8_t> WindowPixels() {
        const auto& init = StartRecord();
        if (!init) return {};
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(init->width) * init->height * 4);
        if (ReadPixels(0, 0, init->width, init->height, kGlRgba, pixels.data()) != Results::Completion) return {};
        return pixels;
    }
    std::shared_ptr<Texture> HostQuilt() const { return Sources().HostQuilt(); }
    float HostQuiltExtra() const { return Sources().HostQuiltExtra(); }

    Results GetSourceMetadata(std::shared_ptr<VariantMap>& out) override {
        if (!metadata) return OpenGLRenderer::GetSourceMetadata(out);
        out = metadata;
        return Results::Completion;
    }
    std::shared_ptr<VariantMap> metadata;
};

}  // namespace vantle::test
