// The lenticular transition in a filter net on an off-screen OpenGL renderer:
// an RGBA quilt frame, the pass, RENDERER_VIEW drawn onto the window, read
// back and compared with the CPU reference of the encoding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "service_engine/pictures/Frame.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/snorvel/net/FilterNet.h"
#include "service_engine/snorvel/net/FilterTransitionLenticular.h"
#include "service_engine/snorvel/opengl/OpenGLRenderer.h"
#include "service_engine/snorvel/RenderTarget.h"
#include "service_engine/snorvel/Texture.h"
#include "tests/snorvel/GLTestSupport.h"
#include "tests/snorvel/LenticularReference.h"
#include "tests/snorvel/ProbeRenderer.h"
#include "tests/snorvel/StubRenderer.h"

namespace vantle {
namespace {

using test::kPanelHeight;
using test::kPanelWidth;

// Only the optional settings the case sets go into the map. A case with none gives null, so the
// renderer is left with no metadata at all rather than an empty map.
std::shared_ptr<VariantMap> metadata_of(const test::PassCase& pc) {
    if (!pc.HasContent()) return nullptr;
    auto map = std::make_shared<VariantMap>();
    if (pc.filter_mode) (*map)[L"filter_mode"] = Variant(*pc.filter_mode);
    if (pc.sigma) (*map)[L"gaussian_sigma"] = Variant(*pc.sigma);
    if (pc.zoom) (*map)[L"zoom"] = Variant(*pc.zoom);
    if (pc.edge_threshold) (*map)[L"edgeThreshold"] = Variant(*pc.edge_threshold);
    return map;
}

// Cells as hosts give them: in pixels of the panel.
std::vector<float> cells_in_panel_pixels(const std::vector<SubpixelOffsets>& cells) {
    // Each cell gives six floats: R, then G, then B, each with x before y. X offsets scale by the
    // panel width and y offsets by its height, so an x offset of 0.25 becomes 16 pixels and a y
    // offset of 0.25 becomes 12.
    std::vector<float> out;
    for (const auto& c : cells)
        for (float v : {c.ROffsetX * kPanelWidth, c.ROffsetY * kPanelHeight, c.GOffsetX * kPanelWidth,
                        c.GOffsetY * kPanelHeight, c.BOffsetX * kPanelWidth, c.BOffsetY * kPanelHeight})
            out.push_back(v);
    return out;
}

// Through the host's call: lens values whose shader values are the case's.
void set_calibration(Renderer& r, const test::PassCase& pc, const std::vector<SubpixelOffsets>& cells) {
    // The case holds shader values but the host call takes lens values, so these invert the
    // conversion. A shader slope of 0.5 gives a lens slope of 48 / (64 x 0.5) = 1.5. The pitch is
    // scaled by dpi over the panel width and the cosine of atan(1 / slope), and the same dpi goes
    // into the call.
    constexpr float dpi = 100;
    const float slope = kPanelHeight / (kPanelWidth * pc.slope);
    const float pitch = pc.pitch * dpi / (kPanelWidth * std::cos(std::atan(1 / slope)));
    const std::vector<float> pixels = cells_in_panel_pixels(cells);
    // With no cells the count passes as zero and the offsets pointer as null.
    ASSERT_EQ(r.SetCalibration(pc.center, pitch, slope, kPanelWidth, kPanelHeight, dpi, 0, pc.pattern,
                               static_cast<int>(cells.size()), pixels.empty() ? nullptr : pixels.data()),
              Results::Completion);
    // The renderer converts back to shader values. These checks make sure that round trip lands on
    // the case's slope, and on its pitch within a tolerance that grows with the pitch.
    ASSERT_NEAR(r.GetShaderPitch(), pc.pitch, 1e-4f * (1 + pc.pitch));
    ASSERT_NEAR(r.GetShaderSlope(), pc.slope, 1e-6f);
}

// An RGBA quilt frame of the case's grid, rows top-down as pictures arrive.
std::shared_ptr<Frame> quilt_frame(const test::Quilt& quilt, const test::PassCase& pc) {
    auto image = std::make_shared<Image>(static_cast<std::uint32_t>(quilt.width),
                                         static_cast<std::uint32_t>(quilt.height), kGlRgba, 0, pc.columns, pc.rows,
                                         pc.input_aspect);
    // The quilt's rows are packed at width x 4 bytes while the image has its own row size, so rows
    // are copied one at a time, image_row_bytes apart.
    const std::size_t row = static_cast<std::size_t>(quilt.width) * 4;
    for (int y = 0; y < quilt.height; ++y)
        std::memcpy(image->GetPixels() + y * image_row_bytes(*image), &quilt.rgba[y * row], row);
    auto frame = std::make_shared<Frame>();
    frame->pixel_format = AV_PIX_FMT_RGBA;
    frame->planes[kPlaneRgba] = image;
    return frame;
}

class LenticularTransitionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without a headless platform renderer_ stays null, and every test then fails in SetUp's
        // assertion.
        if (!test::headless_platform()) return;
        renderer_ = std::make_shared<test::ProbeRenderer>(make_inter_renderer_dependencies(),
                                                       std::make_shared<test::NullWindow>(), true);
        // The size source reports failure on every call.
        renderer_->SetDisplaySizeSource([](int, int&, int&) { return Results::Failure; });
        // The panel size goes into the start record; a renderer that fails to start or is not
        // ready is dropped.
        auto init = test::record(false);
        init->width = kPanelWidth;
        init->height = kPanelHeight;
        // Without a render thread the context is made and kept on this one.
        if (renderer_->Start(init) != Results::Completion || !renderer_->IsReady()) renderer_.reset();
    }
    static void TearDownTestSuite() {
        if (renderer_) renderer_->Shutdown();
        renderer_.reset();
    }
    void SetUp() override {
        ASSERT_NE(renderer_, nullptr);
        // The context lives on the suite's thread, so it is made current again. The previous
        // test's metadata is also cleared, so one case's content settings cannot carry into the
        // next.
        renderer_->MakeCurrent();
        renderer_->metadata.reset();
    }

    // Frame place -> lenticular -> RENDERER_VIEW.
    struct Net {
        std::shared_ptr<FilterNet> net;
        std::shared_ptr<FilterTransitionLenticular> pass;
    };
    // The render target has the panel's size and is registered under kRendererView, the place
    // FireAndShow draws to the window. The pass is returned alongside the net.
    static Net MakeNet(std::shared_ptr<Frame> frame) {
        auto input = std::make_shared<FramePlace>(std::move(frame), L"QUILT");
        auto pass = std::make_shared<FilterTransitionLenticular>(0, 0, L"LENTICULAR");
        auto target = renderer_->CreateRenderTarget(kPanelWidth, kPanelHeight, kGlRgba);
        pass->AddOutput(std::make_shared<RenderTargetPlace>(target, kRendererView));
        input->AddTransition(pass);
        return {std::make_shared<FilterNet>(input), pass};
    }
    // Fires the net and shows RENDERER_VIEW as the window would; rows bottom first.
    static std::vector<std::uint8_t> FireAndShow(FilterNet& net) {
        // 12288 bytes: 64 x 48 pixels of four bytes each.
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kPanelWidth) * kPanelHeight * 4);
        // Fire draws into the render target. Unbinding it then sends DrawPlace to the window's
        // framebuffer, which ReadPixels reads from its lower-left corner. Failures are only
        // expected, not asserted, so the pixels still reach the comparison.
        EXPECT_EQ(net.Fire(renderer_), Results::Completion);
        renderer_->BindRenderTarget(nullptr);
        EXPECT_EQ(net.DrawPlace(renderer_, kRendererView), Results::Completion);
        renderer_->ReadPixels(0, 0, kPanelWidth, kPanelHeight, kGlRgba, pixels.data());
        return pixels;
    }
    // The uniforms the pass should have set, from the renderer's block and the case.
    static LenticularUniforms ExpectedUniforms(const test::PassCase& pc) {
        // The case's block supplies everything else, but lens values and cells come from the
        // renderer. The reference therefore uses what the pass received after the renderer's own
        // conversion, not the case's exact values.
        CalibrationBlock block = pc.Block();
        block.shader_pitch = renderer_->GetShaderPitch();
        block.shader_slope = renderer_->GetShaderSlope();
        block.center = renderer_->GetCenter();
        block.cells = renderer_->SubpixelCells();
        return lenticular_uniforms(lenticular_inputs(block, static_cast<unsigned>(pc.quilt_width),
                                                     static_cast<unsigned>(pc.quilt_height)),
                                   pc.Content());
    }
    static void ExpectMatch(const test::PassCase& pc, const test::Quilt& quilt,
                            const std::vector<std::uint8_t>& pixels) {
        const auto result =
            test::compare_with_reference(pc, quilt, ExpectedUniforms(pc), renderer_->SubpixelCells(), pixels);
        EXPECT_EQ(result.bad, 0) << result.bad << " of " << result.compared << " pixels differ; first "
                                 << result.first_bad;
        // Besides no bad pixel, more than 90% must have been compared: 64 x 48 x 9 / 10 = 2764.
        // This keeps boundary skipping from emptying the check, and it fails a short buffer, which
        // compares none.
        EXPECT_GT(result.compared, kPanelWidth * kPanelHeight * 9 / 10);
    }

    // One renderer, and so one GL context, is shared by every test of the suite.
    static std::shared_ptr<test::ProbeRenderer> renderer_;
};

std::shared_ptr<test::ProbeRenderer> LenticularTransitionTest::renderer_;

class LenticularTransitionCases : public LenticularTransitionTest,
                                  public ::testing::WithParamInterface<test::PassCase> {};

TEST_P(LenticularTransitionCases, MatchesTheReference) {
    const test::PassCase& pc = GetParam();
    // Calibration, focus, edge and metadata are all set before the net is built, since the pass
    // reaches the renderer only through Fire.
    set_calibration(*renderer_, pc, test::make_cells(pc.cells));
    renderer_->SetFocus(pc.focus);
    renderer_->SetFilterEdge(pc.edge ? 1 : 0);
    renderer_->metadata = metadata_of(pc);

    const test::Quilt quilt = test::make_quilt(pc.quilt_width, pc.quilt_height);
    auto [net, pass] = MakeNet(quilt_frame(quilt, pc));
    const auto pixels = FireAndShow(*net);
    ExpectMatch(pc, quilt, pixels);

    // The frame's grid reached the renderer; the pass left no transform behind.
    EXPECT_EQ(renderer_->GetTileColumns(), pc.columns);
    EXPECT_EQ(renderer_->GetTileRows(), pc.rows);
    // Zero-filled, so a getter that wrote nothing would not equal the identity.
    Matrix4 transform{};
    renderer_->GetTextureTransform(transform);
    EXPECT_EQ(transform, mat4_identity());
}

INSTANTIATE_TEST_SUITE_P(Cases, LenticularTransitionCases, ::testing::ValuesIn(test::pass_cases()),
                         [](const ::testing::TestParamInfo<test::PassCase>& info) {
                             // Test names come from the case names, which gtest requires to be
                             // unique and made of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

TEST_F(LenticularTransitionTest, NewCellsOfALaterCalibrationReachTheNextFrame) {
    // Falls back to the first case when no case has that name.
    test::PassCase pc = test::pass_cases()[0];
    for (const auto& c : test::pass_cases())
        if (std::string(c.name) == "Grid8x6PatternFourCellsEdge") pc = c;
    renderer_->SetFocus(pc.focus);
    renderer_->SetFilterEdge(pc.edge ? 1 : 0);
    renderer_->metadata = metadata_of(pc);
    const test::Quilt quilt = test::make_quilt(pc.quilt_width, pc.quilt_height);
    // The net is built once, before any calibration, so both frames below pass through the same
    // transition.
    auto [net, pass] = MakeNet(quilt_frame(quilt, pc));

    // ExpectedUniforms reads the renderer's current cells, so each comparison follows the
    // calibration just set.
    set_calibration(*renderer_, pc, test::make_cells(4));
    ExpectMatch(pc, quilt, FireAndShow(*net));

    // Same net, same transition: other cells, shifted the other way.
    std::vector<SubpixelOffsets> moved = test::make_cells(4);
    // Swapping the red and blue x offsets of every cell changes the cells but not their count.
    for (auto& c : moved) std::swap(c.ROffsetX, c.BOffsetX);
    set_calibration(*renderer_, pc, moved);
    ExpectMatch(pc, quilt, FireAndShow(*net));
}

TEST_F(LenticularTransitionTest, EdgeMasksAreMadeAtBothSizes) {
    struct Case {
        const char* name;
        // A pointer to a member function picks which of the renderer's mask getters a case calls.
        Results (Renderer::*get)(std::shared_ptr<Texture>&);
        int width, height;
    } const cases[] = {{"fixed", &Renderer::GetFixedSizeEdgeMask, 1536, 2048},
                       {"window", &Renderer::GetWindowEdgeMask, kPanelWidth, kPanelHeight}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<Texture> mask;
        ASSERT_EQ(((*renderer_).*c.get)(mask), Results::Completion);
        ASSERT_NE(mask, nullptr);
        EXPECT_EQ(mask->GetWidth(), c.width);
        EXPECT_EQ(mask->GetHeight(), c.height);
        // Each mask must match make_generated_image(1, ...) of its own size exactly, a difference
        // of zero.
        const auto expected = make_generated_image(1, static_cast<std::uint32_t>(c.width),
                                                   static_cast<std::uint32_t>(c.height));
        auto got = std::make_shared<Image>(static_cast<std::uint32_t>(c.width), static_cast<std::uint32_t>(c.height),
                                           kGlRgba);
        ASSERT_EQ(mask->Download(got), Results::Completion);
        EXPECT_EQ(image_difference(got, expected), 0.0f);
    }
}

}  // namespace
}  // namespace vantle
