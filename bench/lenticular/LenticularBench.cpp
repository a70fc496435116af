// Frame time of the renderer's lenticular net at 3840 x 2160 (source ->
// lenticular pass -> RENDERER_VIEW -> the renderer's off-screen window) beside
// its plain copy net of the same sizes (source -> copy -> RENDERER_VIEW ->
// window), the two drawn in turn in every iteration, once per filter mode.
// The source is a 4096 x 4096 quilt of 5 x 9 views already on the GPU, as
// stills are. On llvmpipe a frame takes long: few iterations.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "service_engine/core/Variant.h"
#include "service_engine/pictures/Frame.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/snorvel/FrameFlags.h"
#include "service_engine/snorvel/Texture.h"
#include "service_engine/snorvel/net/FilterNet.h"
#include "service_engine/snorvel/net/FilterNets.h"
#include "service_engine/snorvel/opengl/OpenGLRenderer.h"
#include "bench/support/GpuQuilt.h"
#include "tests/snorvel/StubRenderer.h"

using namespace vantle;

namespace {

constexpr int kOutputWidth = 3840;
constexpr int kOutputHeight = 2160;
constexpr int kQuiltSize = 4096;
constexpr int kIterations = 3;

struct Session {
    std::shared_ptr<OpenGLRenderer> renderer;
    std::shared_ptr<bench::QuiltSource> source;
    std::shared_ptr<FilterNet> lenticular;
    std::shared_ptr<FilterNet> copy;
    std::string error;

    ~Session() {
        lenticular.reset();
        copy.reset();
        if (renderer) renderer->Shutdown();
    }
};

// Made by the first benchmark; closed in main, before the process's own
// statics (the OpenGL platform among them) go.
std::unique_ptr<Session> g_session;

std::unique_ptr<Session> make_session() {
    auto s = std::make_unique<Session>();
    s->renderer = std::make_shared<OpenGLRenderer>(make_inter_renderer_dependencies(),
                                                   std::make_shared<test::NullWindow>(), true);
    s->renderer->SetDisplaySizeSource([](int, int&, int&) { return Results::Failure; });
    auto init = test::record(false);
    init->width = kOutputWidth;
    init->height = kOutputHeight;
    // Without a render thread the context is made and kept on this thread.
    if (s->renderer->Start(init) != Results::Completion || !s->renderer->IsReady()) {
        s->error = "the OpenGL renderer did not start";
        return s;
    }
    // A 3840 x 2160 panel's lens.
    s->renderer->SetCalibration(0.5f, 50.0f, -7.0f, kOutputWidth, kOutputHeight, 283.0f, 0, 0, 0, nullptr);

    s->source = bench::gpu_quilt_source(*s->renderer, kQuiltSize, 5, 9, 0.75f);
    if (!s->source) {
        s->error = "no quilt texture";
        return s;
    }
    // The pass reads the content's settings from the renderer's source.
    s->renderer->SetFrameSource(s->source, nullptr);

    std::uint32_t flags = 0;
    classify_frame(s->source->frame, flags);
    MainNetRequest request;
    request.input = std::make_shared<FrameSourcePlace>(s->source, L"SOURCE");
    request.flags = flags;
    request.frame_width = kQuiltSize;
    request.frame_height = kQuiltSize;
    s->lenticular = build_main_net(*s->renderer, request);
    s->copy = build_single_view_net(*s->renderer, s->source, flags);
    if (!s->lenticular || !s->copy) s->error = "a net could not be built";
    return s;
}

Session& session() {
    if (!g_session) g_session = make_session();
    return *g_session;
}

// One frame of the net shown on the window; reading a pixel back waits for the GPU.
double frame_seconds(Session& s, FilterNet& net) {
    const auto start = std::chrono::steady_clock::now();
    net.Fire(s.renderer);
    s.renderer->BindRenderTarget(nullptr);
    net.DrawPlace(s.renderer, kRendererView);
    std::uint8_t pixel[4];
    s.renderer->ReadPixels(0, 0, 1, 1, kGlRgba, pixel);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_LenticularNetBesideCopy(benchmark::State& state) {
    Session& s = session();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    auto metadata = std::make_shared<VariantMap>();
    (*metadata)[L"filter_mode"] = Variant(static_cast<int>(state.range(0)));
    s.source->SetMetadata(metadata);
    // Warm: render targets, programs and shader variants.
    frame_seconds(s, *s.copy);
    frame_seconds(s, *s.lenticular);

    double copy_total = 0, lenticular_total = 0;
    for (auto _ : state) {
        const double copy = frame_seconds(s, *s.copy);
        const double lenticular = frame_seconds(s, *s.lenticular);
        copy_total += copy;
        lenticular_total += lenticular;
        state.SetIterationTime(lenticular);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["copy_ms"] = copy_total / n * 1e3;
    state.counters["lenticular_ms"] = lenticular_total / n * 1e3;
    state.counters["ratio_to_copy"] = copy_total > 0 ? lenticular_total / copy_total : 0;
}

}  // namespace

// Filter modes 0 (nearest view), 1 (two views blended), 2 and 3 (gaussian over 3 and 21 views).
BENCHMARK(BM_LenticularNetBesideCopy)
    ->ArgName("filter_mode")
    ->DenseRange(0, 3)
    ->Iterations(kIterations)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_session.reset();
    return 0;
}
