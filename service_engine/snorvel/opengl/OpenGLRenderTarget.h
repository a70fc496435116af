#pragma once
// An off-screen framebuffer with an owned colour texture and a 24-bit depth
// renderbuffer. Binding it always clears it.
#include <cstdint>
#include <memory>

#include "service_engine/snorvel/opengl/OpenGLObjectOwner.h"
#include "service_engine/snorvel/RenderTarget.h"

namespace vantle {

class OpenGLRenderTarget : public virtual RenderTarget {
public:
    OpenGLRenderTarget(std::shared_ptr<OpenGLEncapsulation> gl, int width, int height, int format,
                       GLDeletionPoster poster = {});
    ~OpenGLRenderTarget() override;

    void Bind() override;
    void Unbind() override;
    Results Download(std::shared_ptr<Image> image) override;

    // The framebuffer status found by the latest check (construction or Bind).
    std::uint32_t Status() const { return status_; }
    std::uint32_t Framebuffer() const { return framebuffer_; }

private:
    void CheckStatus();

    std::uint32_t framebuffer_ = 0xFFFFFFFFu;
    std::uint32_t renderbuffer_ = 0xFFFFFFFFu;
    std::uint32_t status_ = 0;
    OpenGLObjectOwner owner_;
};

}  // namespace vantle
