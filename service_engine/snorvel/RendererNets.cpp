// The renderer's one-shot pre-passes for still pictures.
#include "service_engine/pictures/IFrameSource.h"
#include "service_engine/snorvel/net/FilterNets.h"
#include "service_engine/snorvel/Renderer.h"

namespace vantle {

// Any failure leaves target empty. The quilt size comes from the source's metadata, bounded by the
// renderer's maximum texture size. The net is installed as the auxiliary net and fired once, and
// the RENDERER_VIEW place's target is returned.
Results Renderer::BuildQuiltFilterNet(std::shared_ptr<IFrameSource> source, std::shared_ptr<Frame> frame,
                                      std::shared_ptr<RenderTarget>& target) {
    target.reset();
    if (!source || !frame) return Results::ErrorInParams;
    std::shared_ptr<VariantMap> metadata;
    if (source->GetMetadata(metadata) != Results::Completion || !metadata) return Results::ErrorInParams;
    // Firing needs a strong reference; a renderer that is not held by a shared_ptr, or is being
    // destroyed, gives Failure.
    auto self = weak_from_this().lock();
    if (!self) return Results::Failure;
    const QuiltSize quilt = metadata_quilt_size(metadata.get(), max_texture_size_.load());
    auto net = build_rgbd_still_net(*this, std::move(source), std::move(frame), quilt);
    if (!net) return Results::Failure;
    // Installed before firing, so that read-backs with no main net are served from this still's
    // net.
    nets_.SetAux(net);
    net->Fire(self);
    return net->GetPlaceTarget(kRendererView, target);
}

Results Renderer::BuildConversionFilterNet(std::shared_ptr<Frame> frame, std::shared_ptr<RenderTarget>& target) {
    target.reset();
    if (!frame) return Results::ErrorInParams;
    auto self = weak_from_this().lock();
    if (!self) return Results::Failure;
    // A quilt's pre-pass draws no RENDERER_VIEW: an earlier still's net
    // would answer read-backs with that still's picture.
    nets_.SetAux(nullptr);
    // Unlike the quilt pass, this net is never installed; it is fired once and only its conversion
    // place's target is returned.
    auto net = build_conversion_net(*this, std::move(frame));
    if (!net) return Results::Failure;
    net->Fire(self);
    return net->GetPlaceTarget(kConversionView, target);
}

}  // namespace vantle
