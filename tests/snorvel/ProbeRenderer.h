#pragma once
// The OpenGL renderer the GL tests look into: its own context, frame net,
// current source and on-screen display; and, when the test gives one, a
// source metadata map of the test's own.
#include <memory>

#include "service_engine/core/Variant.h"
#include "service_engine/snorvel/opengl/OpenGLRenderer.h"

namespace vantle::test {

class ProbeRenderer : public OpenGLRenderer {
public:
    using OpenGLRenderer::DrawOnScreenDisplay;
    using OpenGLRenderer::OpenGLRenderer;
    using OpenGLRenderer::ReplaceEncapsulation;

    const gl::GLContext* OwnContext() const { return Context(); }
    std::shared_ptr<FilterNet> FrameNet() const { return FrameNets().Main(); }
    std::shared_ptr<IFrameSource> CurrentSource() const { return Sources().Current(); }
    const std::shared_ptr<OnScreenDisplay>& Display() const { return StatisticsDisplay(); }
    void SetShownRate(float fps) { FrameRate().Show(fps); }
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
