// Time per frame of the lenticular encoding at 3840 x 2160 from a 4096 x 4096
// quilt of 5 x 9 views, and its ratio to a plain textured copy of the same
// size drawn in the same run. On llvmpipe a frame takes long: few iterations.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/gl/GLPlatform.h"
#include "service_engine/snorvel/LenticularParameters.h"
#include "service_engine/snorvel/shaders/LenticularShaders.h"
#include "tests/snorvel/GLPassHarness.h"

using namespace vantle;

namespace {

constexpr int kOutputWidth = 3840;
constexpr int kOutputHeight = 2160;
constexpr int kQuiltSize = 4096;
constexpr int kIterations = 3;

const char* kCopyFragment = R"GLSL(#version 430
in vec2 VSUV;
out vec4 color;
uniform sampler2D DiffuseTexture;
void main() { color = texture(DiffuseTexture, VSUV); }
)GLSL";

struct Session {
    std::unique_ptr<gl::GLPlatform> platform;
    std::unique_ptr<gl::GLContext> context;
    std::unique_ptr<test::GLPassHarness> lenticular;
    std::unique_ptr<test::GLPassHarness> copy;
    double copy_seconds = 0;  // mean per frame, filled by the copy benchmark
    std::string error;
};

std::vector<std::uint8_t> make_quilt() {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(kQuiltSize) * kQuiltSize * 4);
    for (int y = 0; y < kQuiltSize; ++y)
        for (int x = 0; x < kQuiltSize; ++x) {
            std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * kQuiltSize + x) * 4];
            p[0] = static_cast<std::uint8_t>(x >> 4);
            p[1] = static_cast<std::uint8_t>(y >> 4);
            p[2] = static_cast<std::uint8_t>((x ^ y) & 0xff);
            p[3] = 255;
        }
    return rgba;
}

Session& session() {
    static Session s = [] {
        Session s;
        s.platform = gl::make_headless_gl_platform(&s.error);
        if (!s.platform) return s;
        s.context = s.platform->CreateContext({});
        if (!s.context || !s.context->MakeCurrent()) {
            s.error = "no context: " + s.platform->LastError();
            return s;
        }
        const auto quilt = make_quilt();
        s.lenticular = std::make_unique<test::GLPassHarness>();
        s.copy = std::make_unique<test::GLPassHarness>();
        if (!s.lenticular->Build(default_no_gs_vertex().c_str(), lenticular_rgba_with_aspect_fragment().c_str(), &s.error) ||
            !s.copy->Build(default_no_gs_vertex().c_str(), kCopyFragment, &s.error)) {
            s.lenticular.reset();
            return s;
        }
        s.copy->SetTexture(kQuiltSize, kQuiltSize, quilt);

        // A portrait panel's calibration, default filter.
        CalibrationBlock block;
        block.shader_pitch = 110.25f;
        block.shader_slope = -0.19048f;
        block.center = 0.5f;
        block.screen_width = kOutputWidth;
        block.screen_height = kOutputHeight;
        const auto u = lenticular_uniforms(lenticular_inputs(block, kQuiltSize, kQuiltSize), {});
        auto& h = *s.lenticular;
        h.SetTexture(kQuiltSize, kQuiltSize, quilt);
        test::set_lenticular_uniforms(h, u);
        h.Set("DiffuseTextureTransform",
              lenticular_texture_transform(1.0f, float(kOutputWidth) / kOutputHeight, 0, 0, {}));
        return s;
    }();
    return s;
}

// Draws one frame per iteration; Draw waits for the GPU, so wall time is the frame time.
double run(benchmark::State& state, test::GLPassHarness& pass) {
    pass.Draw(kOutputWidth, kOutputHeight);  // warm: target allocation and shader variants
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        pass.Draw(kOutputWidth, kOutputHeight);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return total / static_cast<double>(state.iterations());
}

void BM_PlainCopy(benchmark::State& state) {
    Session& s = session();
    if (!s.copy || !s.lenticular) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    s.context->MakeCurrent();
    s.copy_seconds = run(state, *s.copy);
}

void BM_LenticularEncoding(benchmark::State& state) {
    Session& s = session();
    if (!s.lenticular) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    s.context->MakeCurrent();
    const double seconds = run(state, *s.lenticular);
    state.counters["frame_ms"] = seconds * 1e3;
    if (s.copy_seconds > 0) state.counters["ratio_to_copy"] = seconds / s.copy_seconds;
}

}  // namespace

// The copy runs first so that the ratio has its reference.
BENCHMARK(BM_PlainCopy)->Iterations(kIterations)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LenticularEncoding)->Iterations(kIterations)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
