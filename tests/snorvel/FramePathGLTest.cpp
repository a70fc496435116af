// The whole frame path on llvmpipe: a quilt source handed to an OpenGL
// renderer shows in its window as the lenticular reference picture.
#include <gtest/gtest.h>

#include <vector>

#include "service_engine/pictures/Frame.h"
#include "service_engine/snorvel/CalibrationBlock.h"
#include "service_engine/snorvel/net/FilterNet.h"
#include "service_engine/snorvel/opengl/OpenGLRenderer.h"
#include "tests/snorvel/FrameSourceFakes.h"
#include "tests/snorvel/GLTestSupport.h"
#include "tests/snorvel/LenticularReference.h"
#include "tests/snorvel/ProbeRenderer.h"
#include "tests/snorvel/RenderThreadFixture.h"
#include "tests/snorvel/RendererNetFixture.h"
#include "tests/snorvel/StubRenderer.h"

namespace vantle {
namespace {

constexpr int kWidth = test::kPanelWidth;
constexpr int kHeight = test::kPanelHeight;

using FramePathGLTest = test::RenderThreadFixture;

TEST_F(FramePathGLTest, QuiltSourceIsDrawnAsTheLenticularReference) {
    ASSERT_NE(test::headless_platform(), nullptr);
    // One case of the pass's table, as a start record gives it to the renderer.
    const test::PassCase pass{"frame path", 5, 9, 83, 77, 9.1f, -0.19f, 0.3f, std::nullopt, true, 0, 0, 0.0f,
                              std::nullopt, float(kWidth) / kHeight};
    const CalibrationBlock block = pass.Block();

    auto init = test::panel_start_record(block);

    auto r = std::make_shared<test::ProbeRenderer>(deps, std::make_shared<test::NullWindow>(), true);
    r->SetDisplaySizeSource([](int, int&, int&) { return Results::Failure; });
    ASSERT_EQ(r->Start(init), Results::Completion);  // the context is made on this thread

    const test::Quilt quilt = test::make_quilt(83, 77);
    auto source = std::make_shared<test::FakeSource>();
    source->width = quilt.width;
    source->height = quilt.height;
    source->columns = 5;
    source->rows = 9;
    // The window's aspect: the content fills it without bands.
    source->aspect = float(kWidth) / kHeight;
    source->frame = test::rgba_frame(quilt.width, quilt.height, quilt.rgba);
    source->frame->time = 30;
    source->frame->duration = 120;
    auto orchestration = std::make_shared<test::RecordingOrchestration>();
    r->SetFrameSource(source, orchestration);
    r->RenderOnCallerThread();

    // What the window shows, bottom row first.
    std::vector<std::uint8_t> pixels(kWidth * kHeight * 4);
    ASSERT_EQ(r->ReadPixels(0, 0, kWidth, kHeight, GL_RGBA, pixels.data()), Results::Completion);
    const auto net = r->FrameNet();
    ASSERT_NE(net, nullptr);

    const auto u = lenticular_uniforms(lenticular_inputs(block, quilt.width, quilt.height), LenticularContent{});
    const auto [compared, bad, first_bad] = test::compare_with_reference(pass, quilt, u, block.cells, pixels);
    EXPECT_EQ(bad, 0) << bad << " of " << compared << " pixels differ; first " << first_bad;
    EXPECT_GT(compared, kWidth * kHeight * 9 / 10);

    // The frame's own time through its source, from the net that drew it.
    ASSERT_FALSE(orchestration->progress.empty());
    EXPECT_FLOAT_EQ(orchestration->progress.back(), 25.0f);

    // The next frame reuses the net.
    r->RenderOnCallerThread();
    EXPECT_EQ(r->FrameNet(), net);

    // A playlist moving on reports a new frame: the net is built anew, since
    // the next entry's metadata may ask for another quilt.
    ASSERT_NE(source->Sink(), nullptr);
    source->Sink()->OnFrameAvailable();
    r->RenderOnCallerThread();
    EXPECT_NE(r->FrameNet(), nullptr);
    EXPECT_NE(r->FrameNet(), net);
    EXPECT_EQ(r->Shutdown(), Results::Completion);
}

}  // namespace
}  // namespace vantle
