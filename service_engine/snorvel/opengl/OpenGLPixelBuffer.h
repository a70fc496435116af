#pragma once
// A pixel buffer object of height × pitch bytes, through which decoded
// frames reach the GPU.
#include <cstdint>
#include <memory>

#include "service_engine/snorvel/opengl/OpenGLObjectOwner.h"
#include "service_engine/snorvel/PixelBuffer.h"

namespace vantle {

class OpenGLPixelBuffer : public PixelBuffer {
public:
    OpenGLPixelBuffer(std::shared_ptr<OpenGLEncapsulation> gl, std::int32_t width, std::int32_t height,
                      std::int32_t pitch, const void* data, GLDeletionPoster poster = {});
    ~OpenGLPixelBuffer() override;

    std::uint32_t* GetHandle() override { return &name_; }
    // A new image of the buffer's size; copies no more than the image holds.
    Results ToImage(int format, std::shared_ptr<Image>& image) override;

private:
    std::uint32_t name_ = 0;
    OpenGLObjectOwner owner_;
};

}  // namespace vantle
