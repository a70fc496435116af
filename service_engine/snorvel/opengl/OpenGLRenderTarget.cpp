/*
 * Builds an off-screen OpenGL framebuffer whose colour goes to an owned texture of the requested
 * format and whose depth goes to a 24-bit renderbuffer. It checks completeness and leaves the
 * default framebuffer bound. Bind redirects drawing to it, sets the viewport to its size and
 * clears it; Unbind returns to the default framebuffer; Download reads the colour texture into a
 * matching image. On destruction the owner object posts the framebuffer and renderbuffer deletes,
 * while the texture releases itself.
 */
#include "service_engine/snorvel/opengl/OpenGLRenderTarget.h"

#include <string>
#include <utility>

#include "platform/gl/GLApi.h"
#include "service_engine/core/Logger.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/snorvel/opengl/OpenGLEncapsulation.h"
#include "service_engine/snorvel/opengl/OpenGLTexture.h"

namespace vantle {

namespace {
// Marks a framebuffer or renderbuffer that was never generated, such as when there is no
// encapsulation; the destructor posts no delete for it.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
}

OpenGLRenderTarget::OpenGLRenderTarget(std::shared_ptr<OpenGLEncapsulation> gl, int width, int height, int format,
                                       GLDeletionPoster poster)
    : RenderTarget(width, height, format), owner_(std::move(gl), poster) {
    if (!owner_.Encapsulation()) return;
    // The texture receives the same poster, so its name goes out through the same deletion route
    // as the framebuffer's.
    auto texture = std::make_shared<OpenGLTexture>(owner_.Encapsulation(), width, height, format, 1, 1, 1.0f, 0,
                                                   std::move(poster));
    texture->Create();
    texture_ = texture;
    auto& g = owner_.GL();
    g.glGenFramebuffers(1, &framebuffer_);
    g.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    g.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *texture->GetHandle(), 0);
    g.glGenRenderbuffers(1, &renderbuffer_);
    g.glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer_);
    g.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    g.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, renderbuffer_);
    // Completeness is checked while this framebuffer is still bound; the result stays in status_.
    CheckStatus();
    g.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    g.glBindRenderbuffer(GL_RENDERBUFFER, 0);
}

OpenGLRenderTarget::~OpenGLRenderTarget() {
    // The names are copied and the members reset before posting, so the posted work never reads
    // this object after it is gone.
    const std::uint32_t framebuffer = framebuffer_;
    const std::uint32_t renderbuffer = renderbuffer_;
    framebuffer_ = kNone;
    renderbuffer_ = kNone;
    if (framebuffer != kNone || renderbuffer != kNone) {
        owner_.Delete([framebuffer, renderbuffer](OpenGLEncapsulation& gl) {
            if (framebuffer != kNone) gl.glDeleteFramebuffers(1, &framebuffer);
            if (renderbuffer != kNone) gl.glDeleteRenderbuffers(1, &renderbuffer);
        });
    }
    // The base then drops the colour texture, which releases itself.
}

void OpenGLRenderTarget::CheckStatus() {
    // Reads the status of whichever framebuffer is bound to GL_FRAMEBUFFER, so callers must bind
    // this one first.
    status_ = owner_.GL().glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status_ != GL_FRAMEBUFFER_COMPLETE)
        log_utf8(Error, "OpenGLRenderTarget: Framebuffer status: " + std::to_string(status_));
}

void OpenGLRenderTarget::Bind() {
    if (!owner_.Encapsulation()) return;
    auto& g = owner_.GL();
    g.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    g.glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer_);
    g.glViewport(0, 0, width_, height_);
    CheckStatus();
    // Every Bind clears colour and depth, so nothing drawn before a Bind survives it.
    g.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void OpenGLRenderTarget::Unbind() {
    if (!owner_.Encapsulation()) return;
    owner_.GL().glBindFramebuffer(GL_FRAMEBUFFER, 0);
    owner_.GL().glBindRenderbuffer(GL_RENDERBUFFER, 0);
}

Results OpenGLRenderTarget::Download(std::shared_ptr<Image> image) {
    // Only an RGBA image of exactly the target's width and height is accepted, because the read
    // below writes the whole level into its pixels.
    if (!image || image->GetFormat() != kGlRgba || static_cast<std::int64_t>(image->GetWidth()) != width_ ||
        static_cast<std::int64_t>(image->GetHeight()) != height_ || !texture_ || !owner_.Encapsulation())
        return Results::ErrorInParams;
    auto& g = owner_.GL();
    std::uint8_t* pixels = image->GetPixels();
    g.glBindTexture(GL_TEXTURE_2D, *texture_->GetHandle());
    // Level 0 is read as unsigned bytes; the 2D binding is then reset to 0.
    g.glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    g.glBindTexture(GL_TEXTURE_2D, 0);
    return Results::Completion;
}

}  // namespace vantle
