/*
 * Holds pixel data in an OpenGL buffer object of height times pitch bytes. The buffer is filled
 * once at construction through the unpack target and read back into a new Image through the pack
 * target. The owner object keeps the encapsulation and, on destruction, hands the buffer name to
 * the deletion poster, so the GL delete runs wherever the poster sends it.
 */
#include "service_engine/snorvel/opengl/OpenGLPixelBuffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/gl/GLApi.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/snorvel/opengl/OpenGLEncapsulation.h"

namespace vantle {

OpenGLPixelBuffer::OpenGLPixelBuffer(std::shared_ptr<OpenGLEncapsulation> gl, std::int32_t width,
                                     std::int32_t height, std::int32_t pitch, const void* data,
                                     GLDeletionPoster poster)
    : PixelBuffer(width, height, pitch), owner_(std::move(gl), std::move(poster)) {
    // Without an encapsulation no buffer is made and name_ stays 0, which both the destructor and
    // ToImage treat as nothing to free or read.
    if (!owner_.Encapsulation()) return;
    auto& g = owner_.GL();
    run_pending_gl_deletions();
    g.glGenBuffersARB(1, &name_);
    g.glBindBufferARB(GL_PIXEL_UNPACK_BUFFER, name_);
    // Negative sizes clamp to 0, so height 4 with pitch -8 asks for 0 bytes; with data null, GL
    // allocates the store without filling it.
    g.glBufferDataARB(GL_PIXEL_UNPACK_BUFFER,
                      static_cast<GLsizeiptrARB>(std::max(height, 0)) * std::max(pitch, 0), data, GL_STREAM_DRAW);
    // Unbinding matters because, while a buffer is bound to the unpack target, later texture
    // uploads would read their pointers as offsets into it.
    g.glBindBufferARB(GL_PIXEL_UNPACK_BUFFER, 0);
}

OpenGLPixelBuffer::~OpenGLPixelBuffer() {
    if (name_ == 0) return;
    const std::uint32_t name = name_;
    // The name is cleared before posting, so the object never holds a name it has already handed
    // off; the lambda keeps its own copy.
    name_ = 0;
    owner_.Delete([name](OpenGLEncapsulation& gl) { gl.glDeleteBuffersARB(1, &name); });
}

Results OpenGLPixelBuffer::ToImage(int format, std::shared_ptr<Image>& image) {
    image = std::make_shared<Image>(static_cast<std::uint32_t>(std::max(width_, 0)),
                                    static_cast<std::uint32_t>(std::max(height_, 0)), format, 0, 1, 1, 1.0f);
    if (!owner_.Encapsulation() || name_ == 0) return Results::Failure;
    auto& gl = owner_.GL();
    // Same size as the allocation, e.g. pitch 1024 × height 10 maps 10240 bytes.
    const std::size_t bytes = static_cast<std::size_t>(std::max(pitch_, 0)) * std::max(height_, 0);
    gl.glBindBufferARB(GL_PIXEL_PACK_BUFFER, name_);
    const void* mapped = gl.glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(bytes), GL_MAP_READ_BIT);
    Results result = Results::Failure;
    if (mapped) {
        std::uint8_t* pixels = image->GetPixels();
        // The copy stops at whichever is smaller, the mapped bytes or the image's size.
        if (pixels) std::memcpy(pixels, mapped, std::min(bytes, image->GetByteSize()));
        gl.glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
        result = Results::Completion;
    }
    // A pack buffer left bound turns every later read-back into memory into
    // a write at that address inside the buffer.
    gl.glBindBufferARB(GL_PIXEL_PACK_BUFFER, 0);
    return result;
}

}  // namespace vantle
