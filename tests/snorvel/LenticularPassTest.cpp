// The lenticular encoding shader on llvmpipe against the CPU reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "service_engine/snorvel/LenticularParameters.h"
#include "service_engine/snorvel/shaders/LenticularShaders.h"
#include "tests/snorvel/GLPassHarness.h"
#include "tests/snorvel/GLTestSupport.h"
#include "tests/snorvel/LenticularReference.h"

using namespace vantle;
using vantle::test::make_quilt;
using vantle::test::Quilt;
using vantle::test::Reference;

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

struct PassCase {
    const char* name;
    int columns, rows;
    int quilt_width, quilt_height;
    float pitch, slope, center;
    std::optional<int> filter_mode;
    bool edge;
    int pattern;
    int cells;  // 0: none
    float focus;
    std::optional<float> sigma;
    float input_aspect = 0;  // 0: the output's
    std::optional<float> zoom = {};
    std::optional<float> edge_threshold = {};
    // Views computed without rounding (pitch 0: every view is exactly 1), so
    // no pixel is a boundary to skip.
    bool exact_views = false;
};

void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

// Cell offsets in pixels of the 64 x 48 panel; each cell shifts its
// subpixels differently so that the chosen cell shows in the output.
std::vector<SubpixelOffsets> make_cells(int count) {
    std::vector<SubpixelOffsets> cells;
    for (int i = 0; i < count; ++i) {
        const float shift = 0.37f * static_cast<float>(i);
        cells.push_back({(0.0f + shift) / kWidth, (0.2f * i) / kHeight, (1.0f / 3 + shift) / kWidth,
                         (0.1f - 0.15f * i) / kHeight, (2.0f / 3 + shift) / kWidth, (0.3f * i) / kHeight});
    }
    return cells;
}

class LenticularPass : public ::testing::TestWithParam<PassCase> {
protected:
    static void SetUpTestSuite() {
        auto* platform = test::headless_platform();
        if (!platform) return;
        context_ = platform->CreateContext({}).release();
        if (!context_ || !context_->MakeCurrent()) return;
        harness_ = new test::GLPassHarness();
        if (!harness_->Build(default_no_gs_vertex(), lenticular_rgba_with_aspect_fragment(), &build_log_)) {
            delete harness_;
            harness_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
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
    const PassCase& pc = GetParam();

    CalibrationBlock block;
    block.shader_pitch = pc.pitch;
    block.shader_slope = pc.slope;
    block.center = pc.center;
    block.screen_width = kWidth;
    block.screen_height = kHeight;
    block.tile_columns = pc.columns;
    block.tile_rows = pc.rows;
    block.focus = pc.focus;
    block.filter_edge = pc.edge;
    block.cell_pattern_mode = pc.pattern;
    block.cells = make_cells(pc.cells);

    LenticularContent content;
    content.filter_mode = pc.filter_mode;
    content.gaussian_sigma = pc.sigma;
    content.zoom = pc.zoom;
    content.edge_threshold = pc.edge_threshold;
    const auto u = lenticular_uniforms(lenticular_inputs(block, static_cast<unsigned>(pc.quilt_width),
                                                         static_cast<unsigned>(pc.quilt_height)),
                                       content);
    const float output_aspect = float(kWidth) / kHeight;
    const Matrix4 transform = lenticular_texture_transform(pc.input_aspect, output_aspect, 0, 0, content);

    const Quilt quilt = make_quilt(pc.quilt_width, pc.quilt_height);
    harness_->SetTexture(quilt.width, quilt.height, quilt.rgba);
    const auto packed = pack_subpixel_cells(block.cells);
    if (!packed.empty()) harness_->SetStorageBuffer(0, packed.data(), packed.size() * sizeof packed[0]);
    test::set_lenticular_uniforms(*harness_, u);
    harness_->Set("DiffuseTextureTransform", transform);
    harness_->Draw(kWidth, kHeight);
    const auto pixels = harness_->ReadBack();

    // The content coordinate from the fit formula, independent of the matrix.
    const double a = pc.input_aspect > 0 ? pc.input_aspect : output_aspect, d = output_aspect;
    double fsx = 1, fsy = 1, fox = 0, foy = 0;
    if (d < a) fsy = a / d, foy = (1 - a / d) * 0.5;
    if (d > a) fsx = d / a, fox = (1 - d / a) * 0.5;
    const double z = pc.zoom ? 1 / std::max(0.001f, *pc.zoom) : 1;

    const Reference ref{quilt, u, block.cells};
    const auto [compared, bad, first_bad] =
        test::compare_with_reference(pixels, kWidth, kHeight, ref, pc.exact_views, [&](double sx, double sy) {
            return std::array<double, 2>{0.5 + z * (fox + fsx * sx - 0.5), 0.5 + z * (foy + fsy * sy - 0.5)};
        });
    EXPECT_EQ(bad, 0) << bad << " of " << compared << " pixels differ; first " << first_bad;
    // Boundaries are rare: nearly every pixel is compared.
    EXPECT_GT(compared, kWidth * kHeight * 9 / 10);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LenticularPass,
    ::testing::Values(
        PassCase{"OneViewDefaultFilter", 1, 1, 40, 30, 7.3f, 0.2f, 0.1f, {}, false, 0, 0, 0.0f, {}},
        PassCase{"OneViewGaussian21EdgeFocus", 1, 1, 40, 30, 11.1f, -0.15f, 0.7f, 3, true, 0, 0, 0.02f, {}},
        // Every view 1: the only tile, not the row above it.
        PassCase{"OneViewAtTheTopOfTheLens", 1, 1, 40, 30, 0.0f, 0.3f, 0.0f, 0, false, 0, 0, 0.0f, {}, 0, {}, {},
                 true},
        PassCase{"OneViewLinearWithCells", 1, 1, 40, 30, 5.2f, 0.3f, 0.0f, 1, false, 2, 2, 0.0f, {}},
        PassCase{"Grid5x9Nearest", 5, 9, 83, 77, 9.1f, -0.19f, 0.3f, 0, false, 0, 0, 0.0f, {}},
        // View index 45 of 45 views reads the last tile.
        PassCase{"Grid5x9IndexPastTheLastView", 5, 9, 83, 77, 0.0f, 0.2f, 0.0f, 0, false, 0, 0, 0.0f, {}, 0, {}, {},
                 true},
        PassCase{"Grid5x9LinearEdge", 5, 9, 83, 77, 12.7f, 0.35f, -0.2f, 1, true, 0, 0, 0.0f, {}},
        PassCase{"Grid5x9DefaultFocus", 5, 9, 83, 77, 6.43f, -0.1f, 0.45f, {}, false, 0, 0, 0.01f, {}},
        PassCase{"Grid5x9Gaussian21OneCell", 5, 9, 83, 77, 8.0f, 0.12f, 0.05f, 3, true, 0, 1, 0.0f, 0.02f},
        PassCase{"Grid5x9PatternBeyondCells", 5, 9, 83, 77, 10.3f, -0.25f, 0.9f, 2, false, 3, 2, 0.0f, {}},
        PassCase{"Grid5x9UnknownPattern", 5, 9, 83, 77, 7.7f, 0.05f, 0.6f, 0, true, 9, 3, -0.02f, {}},
        PassCase{"Grid5x9UnknownFilterIsBlack", 5, 9, 83, 77, 7.7f, 0.05f, 0.6f, 7, false, 0, 0, 0.0f, {}},
        PassCase{"Grid5x9ZeroSigmaIsClamped", 5, 9, 83, 77, 9.9f, 0.21f, 0.15f, 2, false, 0, 0, 0.0f, 0.0f},
        PassCase{"Grid8x6PatternCheckerboard", 8, 6, 96, 60, 8.6f, -0.3f, 0.2f, 2, false, 1, 2, 0.0f, {}},
        PassCase{"Grid8x6PatternColumnsFocus", 8, 6, 96, 60, 14.2f, 0.18f, -0.4f, 0, false, 2, 2, -0.03f, {}},
        PassCase{"Grid8x6PatternFourCellsEdge", 8, 6, 96, 60, 6.9f, -0.07f, 0.33f, 1, true, 3, 4, 0.0f, {}},
        PassCase{"Grid8x6PatternRowsWideSigma", 8, 6, 96, 60, 11.8f, 0.27f, 0.8f, 3, false, 4, 2, 0.015f, 0.05f},
        PassCase{"Grid8x6WideContentBands", 8, 6, 96, 60, 9.4f, 0.1f, 0.25f, 2, true, 0, 0, 0.0f, {}, 16.0f / 9,
                 0.8f, 0.05f},
        PassCase{"Grid8x6TallContentBands", 8, 6, 96, 60, 9.4f, 0.1f, 0.25f, 0, false, 0, 0, 0.0f, {}, 0.75f,
                 {}, 0.03f}),
    [](const ::testing::TestParamInfo<PassCase>& info) { return std::string(info.param.name); });
