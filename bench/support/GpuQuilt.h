#pragma once
// A quilt already on the GPU, as stills are, and a source that hands out its
// one frame every time; for the benchmarks that draw or read a frame net.
#include <cstdint>
#include <memory>

#include "service_engine/pictures/Frame.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/snorvel/Renderer.h"
#include "service_engine/snorvel/Texture.h"
#include "tests/pictures/FrameSourceTestSupport.h"

namespace vantle::bench {

class QuiltSource : public StubSource {
public:
    Results GetFrame(std::shared_ptr<Renderer>, std::shared_ptr<Frame>& out) override {
        out = frame;
        return out ? Results::Completion : Results::Failure;
    }
    std::shared_ptr<Frame> frame;
};

// A size x size picture that changes across its whole area.
inline std::shared_ptr<Image> make_quilt_picture(int size, int columns, int rows, float aspect) {
    auto image = std::make_shared<Image>(size, size, kGlRgba, 0, columns, rows, aspect);
    const int shift = size >= 4096 ? 4 : size >= 1024 ? 2 : 0;
    for (int y = 0; y < size; ++y) {
        std::uint8_t* p = image->GetPixels() + static_cast<std::size_t>(y) * image_row_bytes(*image);
        for (int x = 0; x < size; ++x, p += 4) {
            p[0] = static_cast<std::uint8_t>(x >> shift);
            p[1] = static_cast<std::uint8_t>(y >> shift);
            p[2] = static_cast<std::uint8_t>((x ^ y) & 0xff);
            p[3] = 255;
        }
    }
    return image;
}

// The picture uploaded whole into a texture of the renderer, behind a source
// of its quilt settings; empty when the texture cannot be made.
inline std::shared_ptr<QuiltSource> gpu_quilt_source(Renderer& renderer, int size, int columns, int rows,
                                                     float aspect) {
    auto texture = renderer.CreateTexture(size, size, kGlRgba, columns, rows, aspect, 0);
    if (!texture || texture->QueueUpload(make_quilt_picture(size, columns, rows, aspect), 1) != Results::Completion)
        return nullptr;
    while (texture->UploadNextChunk() == Results::Incomplete) {
    }
    auto source = std::make_shared<QuiltSource>();
    source->frame = std::make_shared<Frame>(texture);
    source->SetQuiltColumns(static_cast<std::uint32_t>(columns));
    source->SetQuiltRows(static_cast<std::uint32_t>(rows));
    source->SetQuiltAspect(aspect);
    return source;
}

}  // namespace vantle::bench
