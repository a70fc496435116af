/*
 * Owns a GL buffer name together with the OpenGLObjectOwner that deletes it.
 */
#pragma once
// A shader storage buffer filled once at creation.
#include <cstdint>
#include <memory>

#include "service_engine/snorvel/Buffer.h"
#include "service_engine/snorvel/opengl/OpenGLObjectOwner.h"

namespace vantle {

class OpenGLBuffer : public Buffer {
public:
    OpenGLBuffer(std::shared_ptr<OpenGLEncapsulation> gl, std::int32_t size, const void* data,
                 GLDeletionPoster poster = {});
    ~OpenGLBuffer() override;

    // Points at the name itself, which is 0 when creation did not run.
    std::uint32_t* GetHandle() override { return &name_; }

private:
    std::uint32_t name_ = 0;
    OpenGLObjectOwner owner_;
};

}  // namespace vantle
