#pragma once
// One decoded picture in CUDA device memory, packed B, G, R, A bytes, handed
// to the renderer as a frame it uploads into a texture itself. It is
// destroyed by whichever library drops the last reference, so it keeps
// Frame's layout and virtual order.
#include <cstdint>
#include <memory>

#include "platform/cuda/CudaDriver.h"
#include "service_engine/pictures/Frame.h"

namespace vantle {

class nvFrame : public Frame {
public:
    // Takes ownership of `pixels`: `height` rows of `pitch` bytes in `context`.
    nvFrame(std::int64_t index, std::int64_t time, std::int64_t duration, CUdeviceptr pixels, int width, int height,
            int pitch, CUcontext context);

    // 2 once a texture holds the picture, else 3 (outside the frame).
    int GetStorageKind() override;
    // Frees the pixels under the context's lock, on whatever thread.
    ~nvFrame() override;
    std::uint32_t GetWidth() override;
    std::uint32_t GetHeight() override;
    std::uint32_t GetPitch() override;
    // Copies the pixels GPU to GPU into the pixel buffer, then into the
    // texture; the caller's OpenGL context is current. ErrorInParams for an
    // empty argument; Failure when the buffer cannot be registered, holds
    // less than pitch × height bytes or the copy fails.
    Results UploadToTexture(std::shared_ptr<Texture> texture, std::shared_ptr<PixelBuffer> buffer) override;

    CUdeviceptr Pixels() const { return pixels_; }
    CUcontext Context() const { return context_; }

private:
    // Steps 4 to 6 of an upload: true when the picture reached the buffer.
    bool CopyIntoBuffer(CUgraphicsResource resource);

    CUdeviceptr pixels_ = 0;
    int width_ = 0;
    int height_ = 0;
    int pitch_ = 0;
    CUcontext context_ = nullptr;
};

}  // namespace vantle
