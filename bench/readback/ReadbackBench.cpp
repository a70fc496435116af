// A place read-back (RENDERER_VIEW of the frame net, requested, taken and
// handed out as the frame steps do), the encoder's download of its
// RENDERER_VIEW into the sink's picture, and the read-back of a window that
// shows a still quilt drawn as it is (no net: the window's own pixels, top
// row first), each beside a raw glReadPixels of the window at the same size,
// in the same context and iteration. The ratios are raw time over the
// operation's time; every operation downloads straight into the picture it
// hands on, so they should stay at 0.9 or more.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "service_engine/core/Service.h"
#include "service_engine/pictures/Frame.h"
#include "service_engine/pictures/IFrameSink.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/snorvel/Texture.h"
#include "service_engine/snorvel/net/FilterNet.h"
#include "service_engine/snorvel/net/FilterNets.h"
#include "service_engine/snorvel/opengl/OpenGLRenderer.h"
#include "bench/support/GpuQuilt.h"
#include "tests/snorvel/StubRenderer.h"

using namespace vantle;

namespace {

constexpr int kQuiltSize = 1024;
constexpr int kIterations = 8;

// The read-back's two frame steps, called here one after the other.
class BenchRenderer : public OpenGLRenderer {
public:
    using OpenGLRenderer::OpenGLRenderer;
    using Renderer::DeliverReadback;
    using Renderer::ServeReadback;
};

// Takes every picture and keeps none, so only the download is timed.
class NullSink : public IFrameSink {
public:
    NullSink(int width, int height) : width_(width), height_(height) {}
    int GetWidth() override { return width_; }
    int GetHeight() override { return height_; }
    Results Open() override { return Results::Completion; }
    Results WriteFrame(std::shared_ptr<Image> image) override {
        benchmark::DoNotOptimize(image->GetPixels()[0]);
        return Results::Completion;
    }
    Results Flush() override { return Results::Completion; }
    Results Close() override { return Results::Completion; }

private:
    int width_, height_;
};

struct Session {
    std::shared_ptr<BaseService> service = std::make_shared<BaseService>(0, nullptr, true);
    std::shared_ptr<BenchRenderer> renderer;
    std::shared_ptr<bench::QuiltSource> source;
    // The encoder's last step: RENDERER_VIEW copied into the sink's picture.
    std::shared_ptr<FilterNet> encoder;
    std::shared_ptr<FilterPlace> view;
    std::shared_ptr<FilterTransition> to_sink;
    std::vector<std::uint8_t> raw;
    std::string error;

    ~Session() {
        to_sink.reset();
        view.reset();
        encoder.reset();
        if (renderer) renderer->Shutdown();
    }
};

// `still`: the source's frame is a picture drawn as it is, so no net is made.
std::unique_ptr<Session> make_session(int width, int height, bool still = false) {
    auto s = std::make_unique<Session>();
    auto deps = make_inter_renderer_dependencies();
    std::weak_ptr<BaseService> weak = s->service;
    deps->service_provider = [weak]() -> std::shared_ptr<IService> { return weak.lock(); };
    s->renderer = std::make_shared<BenchRenderer>(deps, std::make_shared<test::NullWindow>(), true);
    s->renderer->SetDisplaySizeSource([](int, int&, int&) { return Results::Failure; });
    auto init = test::record(false);
    init->width = width;
    init->height = height;
    if (s->renderer->Start(init) != Results::Completion || !s->renderer->IsReady()) {
        s->error = "the OpenGL renderer did not start";
        return s;
    }
    s->source = bench::gpu_quilt_source(*s->renderer, kQuiltSize, 4, 4, 1.0f);
    if (!s->source) {
        s->error = "no quilt texture";
        return s;
    }
    if (still) {
        auto prepared = std::make_shared<Frame>();
        prepared->prepared_texture = s->source->frame->texture;
        s->source->frame = prepared;
    }
    s->renderer->SetFrameSource(s->source, nullptr);
    // Builds the frame net (none for a still) and draws it once.
    s->renderer->RenderOnCallerThread();
    s->raw.resize(static_cast<std::size_t>(width) * height * 4);
    if (still) return s;

    s->encoder = build_encoder_net(*s->renderer, s->source, std::make_shared<NullSink>(width, height));
    if (!s->encoder || s->encoder->Fire(s->renderer) != Results::Completion) {
        s->error = "no encoder net";
        return s;
    }
    const auto root = s->encoder->GetRootPlace();
    s->view = root->Transitions().front()->Outputs().front();
    s->to_sink = s->view->Transitions().front();
    return s;
}

template <class F>
double seconds(F&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// still 0: the frame net's place and the encoder's download; still 1: the
// window of a still quilt (its figure is the place_ratio).
void BM_ReadbackBesideRawReadPixels(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const bool still = state.range(2) != 0;
    const auto s = make_session(width, height, still);
    if (!s->error.empty()) {
        state.SkipWithError(s->error.c_str());
        return;
    }
    auto& gl = *s->renderer->GetEncapsulation();
    const auto raw = [&] {
        s->renderer->BindRenderTarget(nullptr);
        gl.glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, s->raw.data());
    };
    std::shared_ptr<Image> delivered;
    const auto place = [&] {
        s->renderer->RequestRendererViewReadback([&](std::shared_ptr<Image> image) { delivered = std::move(image); });
        s->renderer->ServeReadback();
        s->renderer->DeliverReadback();
    };
    const auto download = [&] {
        if (!still) s->to_sink->Fire(s->encoder, s->renderer, s->view);
    };
    // Warm: first allocations and the driver's paths.
    raw();
    place();
    download();
    if (!delivered || delivered->GetWidth() != static_cast<std::uint32_t>(width) ||
        delivered->GetHeight() != static_cast<std::uint32_t>(height)) {
        state.SkipWithError("the read-back handed out no picture of the window's size");
        return;
    }
    // Let go of, as a caller would, so the first timed read-back may write it again.
    delivered.reset();

    double raw_total = 0, place_total = 0, download_total = 0;
    for (auto _ : state) {
        raw_total += seconds(raw);
        const double p = seconds(place);
        place_total += p;
        download_total += seconds(download);
        delivered.reset();
        state.SetIterationTime(p);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["raw_ms"] = raw_total / n * 1e3;
    state.counters["place_ms"] = place_total / n * 1e3;
    state.counters["place_ratio"] = place_total > 0 ? raw_total / place_total : 0;
    if (still) return;
    state.counters["encoder_ms"] = download_total / n * 1e3;
    state.counters["encoder_ratio"] = download_total > 0 ? raw_total / download_total : 0;
}

}  // namespace

// The nets' figures first: the summary takes the first line of each size.
BENCHMARK(BM_ReadbackBesideRawReadPixels)
    ->ArgNames({"width", "height", "still"})
    ->Args({1920, 1080, 0})
    ->Args({3840, 2160, 0})
    ->Args({1920, 1080, 1})
    ->Args({3840, 2160, 1})
    ->Iterations(kIterations)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
