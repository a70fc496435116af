/*
 * Wraps a decoded frame held in CUDA device memory and copies it into an OpenGL texture on
 * request. UploadToTexture registers the pixel buffer with CUDA in the frame's context, copies the
 * device rows into it through CopyIntoBuffer, unregisters it, and then has OpenGL fill the texture
 * from that buffer using entry points fetched once per process. The frame owns its device
 * allocation and frees it in its own context when destroyed.
 */
#include "service_engine/nvVantle/nvFrame.h"

#include "platform/gl/GLApi.h"
#include "platform/gl/GLPlatform.h"
#include "service_engine/core/Logger.h"
#include "service_engine/nvVantle/CUDAThreading.h"
#include "service_engine/snorvel/PixelBuffer.h"
#include "service_engine/snorvel/Texture.h"

namespace vantle {

namespace {

struct UploadCalls {
    PFNGLBINDBUFFERPROC bind_buffer;
    void (*bind_texture)(GLenum, GLuint);
    void (*tex_sub_image)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*);
    void (*pixel_store)(GLenum, GLint);
    void (*get_integer)(GLenum, GLint*);
};

template <typename Call>
Call gl_call(const char* name) {
    return reinterpret_cast<Call>(gl::default_proc_address(name));
}

// Fetched once per process (the first upload waits for it) and kept.
const UploadCalls* upload_calls() {
    static const UploadCalls calls = {
        gl_call<PFNGLBINDBUFFERPROC>("glBindBuffer"),
        gl_call<void (*)(GLenum, GLuint)>("glBindTexture"),
        gl_call<void (*)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*)>(
            "glTexSubImage2D"),
        gl_call<void (*)(GLenum, GLint)>("glPixelStorei"),
        gl_call<void (*)(GLenum, GLint*)>("glGetIntegerv"),
    };
    const bool complete =
        calls.bind_buffer && calls.bind_texture && calls.tex_sub_image && calls.pixel_store && calls.get_integer;
    // A single missing entry point makes every upload fail, and since the lookup is not repeated
    // it stays so for the process.
    return complete ? &calls : nullptr;
}

}  // namespace

nvFrame::nvFrame(std::int64_t index, std::int64_t time, std::int64_t duration, CUdeviceptr pixels, int width,
                 int height, int pitch, CUcontext context)
    : Frame(index, time, duration), pixels_(pixels), width_(width), height_(height), pitch_(pitch), context_(context) {}

int nvFrame::GetStorageKind() { return texture ? kStorageInTexture : kStorageOutsideFrame; }

nvFrame::~nvFrame() {
    const cuda::CudaDriver& driver = cuda::cuda_driver();
    // Without a loaded driver the memory is not freed; the context lock makes the free run in the
    // frame's context.
    if (pixels_ && driver.cu) {
        CudaContextLock lock(context_);
        CHECK_CUDA(driver.cu->cuMemFree(pixels_));
    }
    pixels_ = 0;
}

std::uint32_t nvFrame::GetWidth() { return static_cast<std::uint32_t>(width_); }
std::uint32_t nvFrame::GetHeight() { return static_cast<std::uint32_t>(height_); }
std::uint32_t nvFrame::GetPitch() { return static_cast<std::uint32_t>(pitch_); }

bool nvFrame::CopyIntoBuffer(CUgraphicsResource resource) {
    CudaFunctions& cu = *cuda::cuda_driver().cu;
    // A failed map returns at once: there is nothing to unmap.
    if (!CHECK_CUDA(cu.cuGraphicsMapResources(1, &resource, nullptr))) return false;
    CUdeviceptr mapped = 0;
    std::size_t size = 0;
    bool copied = false;
    if (CHECK_CUDA(cu.cuGraphicsResourceGetMappedPointer(&mapped, &size, resource))) {
        // Rows keep the frame's pitch on both sides: a larger pooled buffer
        // simply has room left at its end.
        const std::size_t needed = static_cast<std::size_t>(pitch_) * static_cast<std::size_t>(height_);
        // Example: pitch 8192 and height 1080 need 8 847 360 bytes.
        if (size < needed) {
            LogMessage(Error) << "nvFrame: the pixel buffer holds " << size << " bytes, the frame needs " << needed;
        } else {
            CUDA_MEMCPY2D copy{};
            copy.srcMemoryType = CU_MEMORYTYPE_DEVICE;
            copy.srcDevice = pixels_;
            copy.srcPitch = static_cast<std::size_t>(pitch_);
            copy.dstMemoryType = CU_MEMORYTYPE_DEVICE;
            copy.dstDevice = mapped;
            copy.dstPitch = static_cast<std::size_t>(pitch_);
            // Whole pitched rows are copied, padding included, so the buffer keeps the frame's
            // layout, which the row length set later describes.
            copy.WidthInBytes = static_cast<std::size_t>(pitch_);
            copy.Height = static_cast<std::size_t>(height_);
            // Queued on the default stream and not waited for here.
            copied = CHECK_CUDA(cu.cuMemcpy2DAsync(&copy, nullptr));
        }
    }
    // Unmapping orders the copy before OpenGL reads the buffer.
    if (!CHECK_CUDA(cu.cuGraphicsUnmapResources(1, &resource, nullptr))) copied = false;
    return copied;
}

Results nvFrame::UploadToTexture(std::shared_ptr<Texture> texture, std::shared_ptr<PixelBuffer> buffer) {
    if (!texture || !buffer) return Results::ErrorInParams;
    const cuda::CudaDriver& driver = cuda::cuda_driver();
    if (!driver.cu) return Results::Failure;

    CudaContextLock lock(context_);
    const std::uint32_t* texture_name = texture->GetHandle();
    const std::uint32_t* buffer_name = buffer->GetHandle();
    if (!texture_name || !buffer_name) return Results::ErrorInParams;

    CUgraphicsResource resource = nullptr;
    // Registered afresh on every upload and unregistered right after the copy; write-discard tells
    // CUDA the old contents need not be kept.
    CHECK_CUDA(driver.cuGraphicsGLRegisterBuffer(&resource, *buffer_name, CU_GRAPHICS_REGISTER_FLAGS_WRITE_DISCARD));
    if (!resource) return Results::Failure;
    const bool copied = CopyIntoBuffer(resource);
    CHECK_CUDA(driver.cu->cuGraphicsUnregisterResource(resource));
    // Stale buffer contents are no picture of this frame.
    if (!copied) return Results::Failure;

    const UploadCalls* gl = upload_calls();
    if (!gl) {
        LogMessage(Error) << "nvFrame: the OpenGL upload calls are missing";
        return Results::Failure;
    }
    gl->bind_buffer(GL_PIXEL_UNPACK_BUFFER, *buffer_name);
    gl->bind_texture(GL_TEXTURE_2D, *texture_name);
    // The buffer's rows are the frame's pitch apart; tell OpenGL when that is
    // more than the picture's width.
    GLint row_length = 0;
    // Example: width 1920 and pitch 8192 give a row length of 2048 pixels; a pitch that is not a
    // multiple of 4 leaves the row length unset.
    const bool padded = pitch_ != width_ * 4 && pitch_ % 4 == 0;
    if (padded) {
        // The current value is saved so it can be restored after the upload.
        gl->get_integer(GL_UNPACK_ROW_LENGTH, &row_length);
        gl->pixel_store(GL_UNPACK_ROW_LENGTH, pitch_ / 4);
    }
    // With an unpack buffer bound, the null pointer is an offset of 0 into that buffer rather than
    // client memory.
    gl->tex_sub_image(GL_TEXTURE_2D, 0, 0, 0, width_, height_, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    if (padded) gl->pixel_store(GL_UNPACK_ROW_LENGTH, row_length);
    // The unpack buffer is unbound so later pixel transfers read client memory again; the texture
    // stays bound.
    gl->bind_buffer(GL_PIXEL_UNPACK_BUFFER, 0);
    return Results::Completion;
}

}  // namespace vantle
