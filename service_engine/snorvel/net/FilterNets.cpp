/*
 * Builds the filter nets the renderer uses for each kind of content, wiring places and passes with
 * link and handing the input place to a new FilterNet as its root. Render targets come from
 * target_place, sized either explicitly or to the renderer's window; a missing target or pass
 * makes link fail and the builder answer null. Planar and packed 4:2:2 frames get a YUV-to-RGBA
 * pass before the lens. An encoding learns its frames' kind only as they come, so AnyFrameLensPass
 * makes that choice on every run and keeps its own RGBA view for it.
 */
#include "service_engine/snorvel/net/FilterNets.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "service_engine/pictures/Frame.h"
#include "service_engine/pictures/IFrameSource.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/snorvel/net/FilterTransitionLenticular.h"
#include "service_engine/snorvel/net/FilterTransitionRGBD.h"
#include "service_engine/snorvel/net/FilterTransitionYUVtoRGB.h"
#include "service_engine/snorvel/FrameFlags.h"
#include "service_engine/snorvel/MetadataValues.h"
#include "service_engine/snorvel/RenderTarget.h"
#include "service_engine/snorvel/Renderer.h"

namespace vantle {

namespace {

std::shared_ptr<FilterPlace> target_place(Renderer& renderer, std::int32_t width, std::int32_t height,
                                          const wchar_t* name) {
    // A zero or negative size yields no place, so the caller's link fails and its builder answers
    // null rather than wiring an empty target.
    if (width <= 0 || height <= 0) return nullptr;
    auto target = renderer.CreateRenderTarget(width, height, kGlRgba);
    // A target without a texture could not be read by a later pass, so it counts as a failure as
    // well.
    if (!target || !target->GetTexture()) return nullptr;
    return std::make_shared<RenderTargetPlace>(std::move(target), name);
}

std::shared_ptr<FilterPlace> window_place(Renderer& renderer, const wchar_t* name) {
    // Both start at 0, so unless the renderer writes positive sizes into them, target_place
    // answers null.
    int width = 0, height = 0;
    renderer.GetWidth(width);
    renderer.GetHeight(height);
    return target_place(renderer, width, height, name);
}

// from → transition → to; false when a piece is missing.
bool link(const std::shared_ptr<FilterPlace>& from, std::shared_ptr<FilterTransition> transition,
          const std::shared_ptr<FilterPlace>& to) {
    if (!from || !transition || !to) return false;
    // The transition gets its output before it joins from's list, and nothing is changed when any
    // piece is null.
    transition->AddOutput(to);
    from->AddTransition(std::move(transition));
    return true;
}

// Either flag sends a frame through the YUV-to-RGBA pass.
bool is_planar(std::uint32_t flags) { return (flags & (FrameFlags::Planar | FrameFlags::FullRange)) != 0; }
bool is_packed(std::uint32_t flags) { return (flags & FrameFlags::Packed422) != 0; }

std::int32_t clamp_extent(float value, std::int32_t max_texture_size) {
    // NaN, infinity and anything under 1 become 1; the rest is truncated toward zero and capped,
    // e.g. 3.7 with a limit of 2048 gives 3, 5000 gives 2048, and with a limit of 0 a value of 3e9
    // gives 2147483647.
    if (!std::isfinite(value) || value < 1.0f) return 1;
    const double upper = max_texture_size > 0 ? max_texture_size : 2147483647.0;
    return static_cast<std::int32_t>(std::min(static_cast<double>(value), upper));
}

// The lens pass of a net whose frames' kind is known only when they come (an
// encoding reads whatever its playlist plays): planar and packed 4:2:2
// frames are converted into an RGBA view first, as in the main net, and the
// lens reads that view; other frames go to the lens directly.
class AnyFrameLensPass final : public FilterTransition {
public:
    Results Run(const std::shared_ptr<FilterNet>& net, const std::shared_ptr<Renderer>& renderer,
                const std::shared_ptr<FilterPlace>& input, const std::shared_ptr<FilterPlace>& output) override {
        if (!renderer || !input || !output) return Results::ErrorInParams;
        const auto frame = input->GetCurrentFrame();
        std::uint32_t flags = 0;
        // flags start at 0, so a frame that classify_frame leaves unmarked goes to the lens
        // directly.
        classify_frame(frame, flags);
        if (!is_planar(flags) && !is_packed(flags)) return direct_->Run(net, renderer, input, output);
        // A packed 4:2:2 texel holds two pixels.
        const auto width = static_cast<std::int32_t>(frame_width(frame)) * (is_packed(flags) ? 2 : 1);
        const auto height = static_cast<std::int32_t>(frame_height(frame));
        // The view is rebuilt only when the needed size changes, e.g. packed frames 960 texels
        // wide need a view 1920 wide.
        if (!rgba_ || rgba_->GetWidth() != width || rgba_->GetHeight() != height) {
            rgba_ = target_place(*renderer, width, height, kRgbaView);
            if (!rgba_) return Results::Failure;
        }
        // The conversion draws into the RGBA view while it is bound for writing, and the view is
        // released before it is read.
        rgba_->Acquire(net, renderer, kPlaceWrite);
        converter_->Run(net, renderer, input, rgba_);
        rgba_->Release(net, renderer, kPlaceWrite);
        // The conversion bound its own target: the output is bound again.
        output->Acquire(net, renderer, kPlaceWrite);
        rgba_->Acquire(net, renderer, kPlaceRead);
        const Results drawn = converted_->Run(net, renderer, rgba_, output);
        rgba_->Release(net, renderer, kPlaceRead);
        return drawn;
    }

private:
    // Each keeps the program it chose for its input's kind.
    std::shared_ptr<FilterTransition> direct_ = std::make_shared<FilterTransitionLenticular>(0, 0);
    std::shared_ptr<FilterTransition> converter_ = std::make_shared<FilterTransitionYUVtoRGB>();
    std::shared_ptr<FilterTransition> converted_ = std::make_shared<FilterTransitionLenticular>(0, 0);
    std::shared_ptr<FilterPlace> rgba_;
};

}  // namespace

QuiltSize metadata_quilt_size(const VariantMap* metadata, std::int32_t max_texture_size) {
    QuiltSize size;
    // Without metadata the quilt is 1 × 1; a missing key also counts as 1.
    if (!metadata) return size;
    size.width = clamp_extent(metadata_float(*metadata, L"quilt_size_x").value_or(1.0f), max_texture_size);
    size.height = clamp_extent(metadata_float(*metadata, L"quilt_size_y").value_or(1.0f), max_texture_size);
    return size;
}

std::shared_ptr<FilterNet> build_main_net(Renderer& renderer, const MainNetRequest& request) {
    if (!request.input) return nullptr;
    // quilt tracks the place the next pass reads from; each optional stage moves it on to its own
    // output.
    std::shared_ptr<FilterPlace> quilt = request.input;
    if (is_planar(request.flags) || is_packed(request.flags)) {
        // A packed 4:2:2 texel holds two pixels.
        const std::int32_t width = request.frame_width * (is_packed(request.flags) ? 2 : 1);
        auto rgba = target_place(renderer, width, request.frame_height, kRgbaView);
        if (!link(quilt, std::make_shared<FilterTransitionYUVtoRGB>(), rgba)) return nullptr;
        quilt = rgba;
    }
    std::uint32_t source_width = 0, source_height = 0;
    if (request.rgbd) {
        auto views = target_place(renderer, request.quilt.width, request.quilt.height, kQuiltView);
        if (!link(quilt, std::make_shared<FilterTransitionRGBD>(), views)) return nullptr;
        quilt = views;
        // Only colour-plus-depth content tells the lens its source size, with negatives becoming
        // 0; other content passes 0 × 0.
        source_width = static_cast<std::uint32_t>(std::max(0, request.frame_width));
        source_height = static_cast<std::uint32_t>(std::max(0, request.frame_height));
    }
    auto view = window_place(renderer, kRendererView);
    if (!link(quilt, std::make_shared<FilterTransitionLenticular>(source_width, source_height), view)) return nullptr;
    // The root is the request's input, so firing the net starts there and runs every pass linked
    // below it.
    return std::make_shared<FilterNet>(request.input);
}

std::shared_ptr<FilterNet> build_single_view_net(Renderer& renderer, std::shared_ptr<IFrameSource> source,
                                                 std::uint32_t flags) {
    if (!source) return nullptr;
    // The input place is left unnamed, as in every builder here.
    auto input = std::make_shared<FrameSourcePlace>(std::move(source), std::wstring());
    std::shared_ptr<FilterTransition> pass;
    // The flags, given at build time, fix the pass once: a YUV conversion or a plain
    // FilterTransition copy.
    if (is_planar(flags) || is_packed(flags))
        pass = std::make_shared<FilterTransitionYUVtoRGB>();
    else
        pass = std::make_shared<FilterTransition>();
    if (!link(input, std::move(pass), window_place(renderer, kRendererView))) return nullptr;
    return std::make_shared<FilterNet>(input);
}

std::shared_ptr<FilterNet> build_encoder_net(Renderer& renderer, std::shared_ptr<IFrameSource> source,
                                             std::shared_ptr<IFrameSink> sink) {
    if (!source || !sink) return nullptr;
    auto input = std::make_shared<FrameSourcePlace>(std::move(source), std::wstring());
    auto view = window_place(renderer, kRendererView);
    auto encoder = std::make_shared<SinkPlace>(std::move(sink), kEncoderView);
    // The lens pass chooses conversion per frame, since an encoding's frames may change kind;
    // RENDERER_VIEW is then copied into the sink.
    if (!link(input, std::make_shared<AnyFrameLensPass>(), view) ||
        !link(view, std::make_shared<FilterTransition>(), encoder))
        return nullptr;
    return std::make_shared<FilterNet>(input);
}

std::shared_ptr<FilterNet> build_conversion_net(Renderer& renderer, std::shared_ptr<Frame> frame) {
    if (!frame) return nullptr;
    auto input = std::make_shared<FramePlace>(std::move(frame), std::wstring());
    // The lens is built with a 0 × 0 source size, and its output has the window's size.
    if (!link(input, std::make_shared<FilterTransitionLenticular>(0, 0), window_place(renderer, kConversionView)))
        return nullptr;
    return std::make_shared<FilterNet>(input);
}

std::shared_ptr<FilterNet> build_rgbd_still_net(Renderer& renderer, std::shared_ptr<IFrameSource> source,
                                                std::shared_ptr<Frame> frame, QuiltSize quilt) {
    if (!source || !frame) return nullptr;
    // The size is read before the frame is moved into the place; the lens pass takes it as its
    // source size.
    const auto width = frame_width(frame), height = frame_height(frame);
    auto input = std::make_shared<FramePlace>(std::move(source), std::move(frame), std::wstring());
    auto views = target_place(renderer, quilt.width, quilt.height, kQuiltView);
    if (!link(input, std::make_shared<FilterTransitionRGBD>(), views) ||
        !link(views, std::make_shared<FilterTransitionLenticular>(width, height), window_place(renderer, kRendererView)))
        return nullptr;
    return std::make_shared<FilterNet>(input);
}

}  // namespace vantle
