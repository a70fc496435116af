// The lenticular encoding shader on llvmpipe, drawn on its own, against the
// CPU reference of the encoding.
#include <gtest/gtest.h>

#include <string>

#include "service_engine/snorvel/LenticularParameters.h"
#include "service_engine/snorvel/opengl/shaders/LenticularShaders.h"
#include "tests/snorvel/GLPassHarness.h"
#include "tests/snorvel/GLTestSupport.h"
#include "tests/snorvel/LenticularReference.h"

using namespace vantle;
using test::kPanelHeight;
using test::kPanelWidth;

namespace {

// The context and harness are built once and shared by every case. If the platform, the context or
// the shader build fails, harness_ stays null and each case fails its first assert, printing the
// build log.
class LenticularPass : public ::testing::TestWithParam<test::PassCase> {
protected:
    static void SetUpTestSuite() {
        auto* platform = test::headless_platform();
        if (!platform) return;
        context_ = platform->CreateContext({}).release();
        if (!context_ || !context_->MakeCurrent()) return;
        harness_ = new test::GLPassHarness();
        // The build log is kept for that failure message.
        if (!harness_->Build(default_no_gs_vertex().c_str(), lenticular_rgba_with_aspect_fragment().c_str(),
                             &build_log_)) {
            delete harness_;
            harness_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        // The harness is deleted before the context is released and deleted.
        delete harness_;
        harness_ = nullptr;
        if (context_) context_->ReleaseCurrent();
        delete context_;
        context_ = nullptr;
    }

    static gl::GLContext* context_;
    static test::GLPassHarness* harness_;
    static std::string build_log_;
};

gl::GLContext* LenticularPass::context_ = nullptr;
test::GLPassHarness* LenticularPass::harness_ = nullptr;
std::string LenticularPass::build_log_;

}  // namespace

TEST_P(LenticularPass, MatchesTheReference) {
    ASSERT_NE(harness_, nullptr) << build_log_;
    // The shared context is made current again for each case.
    ASSERT_TRUE(context_->MakeCurrent());
    const test::PassCase& pc = GetParam();

    const CalibrationBlock block = pc.Block();

    const LenticularContent content = pc.Content();
    const auto u = lenticular_uniforms(lenticular_inputs(block, static_cast<unsigned>(pc.quilt_width),
                                                         static_cast<unsigned>(pc.quilt_height)),
                                       content);
    const float output_aspect = float(kPanelWidth) / kPanelHeight;
    // A source size of 0 x 0, the same default the parameter tests use.
    const Matrix4 transform = lenticular_texture_transform(pc.input_aspect, output_aspect, 0, 0, content);

    const test::Quilt quilt = test::make_quilt(pc.quilt_width, pc.quilt_height);
    harness_->SetTexture(quilt.width, quilt.height, quilt.rgba);
    const auto packed = pack_subpixel_cells(block.cells);
    // The cell buffer is bound only when the case has cells. Without cells the shader spaces the
    // channels by subpixelSize instead.
    if (!packed.empty()) harness_->SetStorageBuffer(0, packed.data(), packed.size() * sizeof packed[0]);
    test::set_lenticular_uniforms(*harness_, u);
    harness_->Set("DiffuseTextureTransform", transform);
    harness_->Draw(kPanelWidth, kPanelHeight);

    // The readback is checked against the CPU reference, pixel by pixel.
    const auto result = test::compare_with_reference(pc, quilt, u, block.cells, harness_->ReadBack());
    EXPECT_EQ(result.bad, 0) << result.bad << " of " << result.compared << " pixels differ; first "
                             << result.first_bad;
    // Boundaries are rare: nearly every pixel is compared.
    EXPECT_GT(result.compared, kPanelWidth * kPanelHeight * 9 / 10);
}

// Each case is named by its `name` field, so a failure names the case.
INSTANTIATE_TEST_SUITE_P(Cases, LenticularPass, ::testing::ValuesIn(test::pass_cases()),
                         [](const ::testing::TestParamInfo<test::PassCase>& info) {
                             return std::string(info.param.name);
                         });
