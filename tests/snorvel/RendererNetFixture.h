#pragma once
// Filter nets run on a real off-screen OpenGL renderer: a source that hands
// out one prepared frame, pictures made from byte planes, one pass wired
// between two places, and a render target read back as stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "service_engine/core/Variant.h"
#include "service_engine/pictures/Frame.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/snorvel/net/FilterNet.h"
#include "service_engine/snorvel/opengl/OpenGLRenderer.h"
#include "service_engine/snorvel/RenderTarget.h"
#include "tests/snorvel/FilterNetDoubles.h"
#include "tests/snorvel/ProbeRenderer.h"
#include "tests/snorvel/RenderThreadFixture.h"
#include "tests/snorvel/StubRenderer.h"

namespace vantle::test {

// One frame every time, from a source of the picture's size with the
// metadata it was given.
class PictureSource : public OneFrameSource {
public:
    PictureSource(std::shared_ptr<Frame> picture, std::int32_t width, std::int32_t height,
                  const VariantMap* metadata = nullptr) {
        frame = std::move(picture);
        width_ = width;
        height_ = height;
        if (metadata) SetMetadata(std::make_shared<VariantMap>(*metadata));
    }
};

// A picture of `format` whose rows are `bytes` packed without padding.
inline std::shared_ptr<Image> picture_image(std::uint32_t width, std::uint32_t height, int format,
                                            const std::vector<std::uint8_t>& bytes) {
    auto image = std::make_shared<Image>(width, height, format);
    const std::size_t packed = bytes.size() / height, stride = image_row_bytes(*image);
    for (std::uint32_t r = 0; r < height; ++r)
        std::copy_n(bytes.begin() + static_cast<long>(r * packed), packed, image->GetPixels() + r * stride);
    return image;
}

inline std::shared_ptr<Frame> rgba_frame(std::uint32_t width, std::uint32_t height,
                                         const std::vector<std::uint8_t>& rgba) {
    auto frame = std::make_shared<Frame>();
    frame->pixel_format = AV_PIX_FMT_RGBA;
    frame->planes[kPlaneRgba] = picture_image(width, height, kGlRgba, rgba);
    return frame;
}

// from → pass → a render target of width x height named `name`; the net's root is `from`.
inline std::shared_ptr<FilterNet> one_pass_net(Renderer& renderer, const std::shared_ptr<FilterPlace>& from,
                                               std::shared_ptr<FilterTransition> pass, int width, int height,
                                               const wchar_t* name) {
    auto to = std::make_shared<RenderTargetPlace>(renderer.CreateRenderTarget(width, height, kGlRgba), name);
    pass->AddOutput(to);
    from->AddTransition(std::move(pass));
    return std::make_shared<FilterNet>(from);
}

// The target's texture, rows in stored order (row 0 at v = 0); empty when
// the net has no such target.
inline std::vector<std::uint8_t> stored_rows(FilterNet& net, const wchar_t* name) {
    std::shared_ptr<RenderTarget> target;
    if (net.GetPlaceTarget(name, target) != Results::Completion || !target) return {};
    auto image = std::make_shared<Image>(static_cast<std::uint32_t>(target->GetWidth()),
                                         static_cast<std::uint32_t>(target->GetHeight()), kGlRgba);
    if (target->Download(image) != Results::Completion) return {};
    return {image->GetPixels(), image->GetPixels() + static_cast<std::size_t>(target->GetWidth()) *
                                                         static_cast<std::size_t>(target->GetHeight()) * 4};
}

// Started off-screen renderers on the shared render thread.
struct RendererNetTest : RenderThreadFixture {
    std::vector<std::shared_ptr<ProbeRenderer>> renderers;

    ~RendererNetTest() override {
        for (auto& r : renderers) r->Shutdown();
    }
    template <class R = ProbeRenderer>
    std::shared_ptr<R> StartRenderer() {
        auto r = std::make_shared<R>(deps, std::make_shared<NullWindow>(), true);
        r->SetDisplaySizeSource([](int, int&, int&) { return Results::Failure; });
        auto init = record(true);
        init->width = 64;
        init->height = 48;
        EXPECT_EQ(r->Start(init), Results::Completion);
        EXPECT_TRUE(eventually([&] { return r->SwapCount() >= 1; }));
        renderers.push_back(r);
        return r;
    }
    // Runs `work` on the render thread with the renderer's own context
    // current, which several renderers on the thread must take in turn.
    static void OnRenderThread(ProbeRenderer& r, const std::function<void(OpenGLRenderer&)>& work) {
        ASSERT_EQ(r.RunOnRenderThread(
                      [&](Renderer& base) {
                          auto& self = static_cast<ProbeRenderer&>(base);
                          self.MakeCurrent();
                          ASSERT_EQ(gl::GLContext::Current(), self.OwnContext());
                          work(self);
                      },
                      kHang),
                  Results::Completion);
    }
};

}  // namespace vantle::test
