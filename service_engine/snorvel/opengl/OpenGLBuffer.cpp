/*
 * Creates one shader storage buffer on construction and hands its deletion to the owner on
 * destruction.
 */
#include "service_engine/snorvel/opengl/OpenGLBuffer.h"

#include <algorithm>
#include <utility>

#include "platform/gl/GLApi.h"
#include "service_engine/snorvel/opengl/OpenGLEncapsulation.h"

namespace vantle {

OpenGLBuffer::OpenGLBuffer(std::shared_ptr<OpenGLEncapsulation> gl, std::int32_t size, const void* data,
                           GLDeletionPoster poster)
    : Buffer(size), owner_(std::move(gl), std::move(poster)) {
    // Without an encapsulation name_ stays 0, so the destructor does nothing.
    if (!owner_.Encapsulation()) return;
    auto& g = owner_.GL();
    g.glGenBuffersARB(1, &name_);
    g.glBindBufferARB(GL_SHADER_STORAGE_BUFFER, name_);
    // A negative size uploads zero bytes; unbinding afterwards keeps the target free for later
    // code.
    g.glBufferDataARB(GL_SHADER_STORAGE_BUFFER, std::max(size, 0), data, GL_STATIC_DRAW);
    g.glBindBufferARB(GL_SHADER_STORAGE_BUFFER, 0);
}

OpenGLBuffer::~OpenGLBuffer() {
    if (name_ == 0) return;
    const std::uint32_t name = name_;
    name_ = 0;
    owner_.Delete([name](OpenGLEncapsulation& gl) { gl.glDeleteBuffersARB(1, &name); });
}

}  // namespace vantle
