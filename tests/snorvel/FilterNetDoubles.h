/*
 * Doubles that let filter-net code run without a GPU or a real decoder or encoder. FakeTarget
 * writes its bind, unbind and download calls into a Log shared by all targets of a test, so the
 * log shows the order of the passes. FakeTexture and FakeSink count uploads, rows and writes, and
 * their result fields let a test force a failing download. TextureRenderer keeps every texture it
 * makes, so tests can count how many were made across frames. plane_frame sizes its CPU planes by
 * pixel format.
 */
#pragma once
// Doubles for the filter-net tests: a source handing out one frame, CPU-only
// textures and render targets that record what is done to them, an encoder
// sink, and a renderer that makes those textures.
#include <memory>
#include <string>
#include <vector>

#include "service_engine/pictures/Frame.h"
#include "service_engine/pictures/IFrameSink.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/snorvel/RenderTarget.h"
#include "service_engine/snorvel/Texture.h"
#include "tests/pictures/FrameSourceTestSupport.h"
#include "tests/snorvel/StubRenderer.h"

namespace vantle::test {

using Log = std::shared_ptr<std::vector<std::string>>;
inline Log make_log() { return std::make_shared<std::vector<std::string>>(); }

class FakeTexture : public Texture {
public:
    using Texture::Texture;
    std::uint32_t* GetHandle() override { return &name_; }
    Results Create() override { return Results::Completion; }
    Results Release() override { return Results::Pending; }
    // Only the row count n, the tile columns and rows and the aspect are used, and the pixel
    // pointer is never read. Each call adds n to uploaded_rows and one to uploads, so a test can
    // check that a texture was reused and refilled once per acquire.
    Results UploadRows(int, int, int, int n, int, int, const void*, int columns, int rows, float aspect,
                       int) override {
        SetQuiltSettings(columns, rows, aspect);
        uploaded_rows += n;
        ++uploads;
        return Results::Completion;
    }
    // Leaves the image untouched and returns download_result, so a test can make a download fail.
    Results Download(std::shared_ptr<Image>) override { return download_result; }

    std::uint32_t name_ = 1;
    int uploads = 0;
    int uploaded_rows = 0;
    Results download_result = Results::Completion;
};

// Bind, Unbind and Download each push a "<verb> <name>" line, such as "bind A", into the shared
// log.
class FakeTarget : public RenderTarget {
public:
    FakeTarget(std::string name, Log log, int width = 8, int height = 4)
        : RenderTarget(width, height, kGlRgba), name_(std::move(name)), log_(std::move(log)) {
        // Gives the target its own texture of the same size in RGBA, with a 1 × 1 tile layout and
        // aspect 1, so a texture lookup on the target finds one.
        texture_ = std::make_shared<FakeTexture>(width, height, kGlRgba, 1, 1, 1.0f, 0);
    }
    void Bind() override { log_->push_back("bind " + name_); }
    void Unbind() override { log_->push_back("unbind " + name_); }
    // The download is logged even when download_result is a failure, so a test sees that it was
    // tried.
    Results Download(std::shared_ptr<Image>) override {
        log_->push_back("download " + name_);
        return download_result;
    }
    Results download_result = Results::Completion;

private:
    std::string name_;
    Log log_;
};

class FakeSink : public IFrameSink {
public:
    int GetWidth() override { return 8; }
    int GetHeight() override { return 4; }
    Results Open() override { return Results::Completion; }
    Results WriteFrame(std::shared_ptr<Image> image) override {
        ++written;
        // Stores the image's pixel count, or 0 for a null image. A default FakeTarget download
        // gives 8 × 4 = 32.
        last_size = image ? image->GetWidth() * image->GetHeight() : 0;
        return Results::Completion;
    }
    Results Flush() override { return Results::Completion; }
    Results Close() override {
        ++closed;
        return Results::Completion;
    }
    int written = 0;
    int closed = 0;
    std::uint32_t last_size = 0;
};

// Hands out `frame` (or `result` when it is not Completion) on every call.
class OneFrameSource : public StubSource {
public:
    // out is set even when result is not Completion. calls counts every request, so a test can
    // tell how often the net pulled a frame.
    Results GetFrame(std::shared_ptr<Renderer>, std::shared_ptr<Frame>& out) override {
        ++calls;
        out = frame;
        return result;
    }
    std::shared_ptr<Frame> frame;
    Results result = Results::Completion;
    int calls = 0;
};

class TextureRenderer : public StubRenderer {
public:
    explicit TextureRenderer(std::shared_ptr<InterRendererDependencies> dependencies)
        : StubRenderer(std::move(dependencies)) {}
    // Keeps a shared reference to each texture, so tests can count them and read their counters
    // after the net lets them go.
    std::shared_ptr<Texture> CreateTexture(int width, int height, int format, int columns, int rows, float aspect,
                                           int organization) override {
        auto texture = std::make_shared<FakeTexture>(width, height, format, columns, rows, aspect, organization);
        made.push_back(texture);
        return texture;
    }
    std::vector<std::shared_ptr<FakeTexture>> made;
};

// A frame of CPU planes.
inline std::shared_ptr<Frame> plane_frame(std::int32_t format, std::uint32_t width = 8, std::uint32_t height = 4) {
    auto frame = std::make_shared<Frame>();
    frame->pixel_format = format;
    // UYVY packs two pixels per RGBA texel, so its plane is half as wide (4 × 4 for the default 8
    // × 4). RGBA and BGRA get one full-size RGBA plane. Any other format gets three full-size
    // single-channel planes, even a subsampled one, and tests resize those when they need 4:2:0.
    switch (format) {
        case AV_PIX_FMT_UYVY422:
            frame->planes[kPlaneUyvy] = std::make_shared<Image>(width / 2, height, kGlRgba);
            break;
        case AV_PIX_FMT_RGBA:
        case AV_PIX_FMT_BGRA:
            frame->planes[kPlaneRgba] = std::make_shared<Image>(width, height, kGlRgba);
            break;
        default:
            for (int plane : {kPlaneY, kPlaneU, kPlaneV})
                frame->planes[plane] = std::make_shared<Image>(width, height, kGlRed);
            break;
    }
    return frame;
}

}  // namespace vantle::test
