// The lenticular encoding shader on llvmpipe against a CPU reference of the
// encoding, written here from its formulas (GL's bilinear, clamp-to-edge
// sampling included).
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

using namespace vantle;

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

struct Quilt {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

// Smooth across the whole picture, so a wrong tile shows as a large error
// while neighbouring texels differ little.
Quilt make_quilt(int width, int height) {
    Quilt q{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &q.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            p[0] = static_cast<std::uint8_t>(std::lround(255.0 * x / (width - 1)));
            p[1] = static_cast<std::uint8_t>(std::lround(255.0 * y / (height - 1)));
            p[2] = static_cast<std::uint8_t>(std::lround(128 + 100 * std::sin(x * 0.3 + y * 0.2)));
            p[3] = 255;
        }
    return q;
}

// GL_LINEAR with GL_CLAMP_TO_EDGE on level 0.
double sample(const Quilt& q, double u, double v, int k) {
    const double x = u * q.width - 0.5, y = v * q.height - 0.5;
    const double fx = x - std::floor(x), fy = y - std::floor(y);
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    auto texel = [&](int xi, int yi) {
        xi = std::clamp(xi, 0, q.width - 1);
        yi = std::clamp(yi, 0, q.height - 1);
        return q.rgba[(static_cast<std::size_t>(yi) * q.width + xi) * 4 + k] / 255.0;
    };
    const double top = texel(x0, y0) * (1 - fx) + texel(x0 + 1, y0) * fx;
    const double bottom = texel(x0, y0 + 1) * (1 - fx) + texel(x0 + 1, y0 + 1) * fx;
    return top * (1 - fy) + bottom * fy;
}

double fract(double x) { return x - std::floor(x); }

double smoothstep(double e0, double e1, double x) {
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

struct Reference {
    const Quilt& quilt;
    const LenticularUniforms& u;
    const std::vector<SubpixelOffsets>& cells;

    double n() const { return u.tileCount; }

    std::array<double, 3> views(double sx, double sy) const {
        std::array<double, 3> v{};
        if (u.subpixelCellCount <= 0) {
            for (int k = 0; k < 3; ++k) v[k] = sx + k * double(u.subpixelSize) + sy * u.slope;
        } else {
            const int x = static_cast<int>(sx * u.screenW), y = static_cast<int>(sy * u.screenH);
            int c = 0;
            switch (u.cellPatternType) {
                case 1: c = (x % 2 == y % 2) ? 0 : 1; break;
                case 2: c = x % 2; break;
                case 3: c = (y + (x % 2) * 2) % 4; break;
                case 4: c = y % 2; break;
                default: c = 0;
            }
            const auto& cell = cells[static_cast<std::size_t>(std::clamp(c, 0, u.subpixelCellCount - 1))];
            const double ox[3] = {cell.ROffsetX, cell.GOffsetX, cell.BOffsetX};
            const double oy[3] = {cell.ROffsetY, cell.GOffsetY, cell.BOffsetY};
            for (int k = 0; k < 3; ++k) v[k] = (sx + ox[k]) + (sy + oy[k]) * u.slope;
        }
        for (double& vk : v) vk = 1 - fract(vk * u.pitch - u.center);
        return v;
    }

    double channel(double vk, double tx, double ty, int k) const {
        const int i = static_cast<int>(vk * n());  // truncates towards zero, as GLSL int()
        const double fx = tx + (vk * 2 - 1) * u.focus;
        const double view = std::clamp<double>(i, 0, std::max(n() - 1, 0.0));
        const double cx = u.tile[0] - 0.00001;
        const double column = view - cx * std::floor(view / cx);
        const double row = std::floor(view / cx);
        const double su = ((column + fx) / cx) * u.viewPortion[0];
        const double sv = 1 - ((row + ty) / u.tile[1]) * u.viewPortion[1];
        return sample(quilt, su, sv, k);
    }

    // Normalised gaussian weights over v + j/N; taken relative to the
    // nearest sample, which leaves them unchanged and keeps tiny sigmas finite.
    double gaussian(double vk, double tx, double ty, int k, int reach) const {
        const double sigma = u.gaussian_sigma;
        std::vector<double> d2;
        for (int j = -reach; j <= reach; ++j) {
            const double d = vk - std::floor((vk + j / n()) * n()) / n();
            d2.push_back(d * d);
        }
        const double nearest = *std::min_element(d2.begin(), d2.end());
        double sum = 0, weights = 0;
        for (int j = -reach; j <= reach; ++j) {
            const double w = std::exp(-(d2[static_cast<std::size_t>(j + reach)] - nearest) / (2 * sigma * sigma));
            sum += w * channel(vk + j / n(), tx, ty, k);
            weights += w;
        }
        return sum / weights;
    }

    // Null when a subpixel's view lies on a view boundary.
    bool pixel(double sx, double sy, double tx, double ty, bool exact, std::array<int, 3>& out) const {
        const auto v = views(sx, sy);
        const int mode = n() == 1 ? 0 : u.filter_mode;
        // A gaussian far narrower than a view switches between its two
        // nearest tiles halfway between them: a boundary of its own.
        const bool sharp = (mode == 2 || mode == 3) && u.gaussian_sigma < 1e-3f;
        for (double vk : v) {
            const double f = fract(vk * n());
            if (!exact && (f < 1e-4 || f > 1 - 1e-4 || (sharp && std::abs(f - 0.5) < 1e-3))) return false;
        }
        const double e = u.edgeThreshold;
        const double fade = std::min(smoothstep(0, e, tx), smoothstep(0, e, 1 - tx)) *
                            std::min(smoothstep(0, e, ty), smoothstep(0, e, 1 - ty));
        for (int k = 0; k < 3; ++k) {
            const double vk = v[static_cast<std::size_t>(k)];
            double c = 0;
            if (mode == 0) c = channel(vk, tx, ty, k);
            if (mode == 1) c = channel(vk, tx, ty, k) * (1 - fract(vk * n())) + channel(vk + 1 / n(), tx, ty, k) * fract(vk * n());
            if (mode == 2) c = gaussian(vk, tx, ty, k, 1);
            if (mode == 3) c = gaussian(vk, tx, ty, k, 10);
            if (u.filter_edge == 1) c *= std::min(-0.7932489 + 14.0647 * vk - 14.0647 * vk * vk, 1.0);
            c *= fade;
            out[static_cast<std::size_t>(k)] = static_cast<int>(std::lround(std::clamp(c, 0.0, 1.0) * 255));
        }
        return true;
    }
};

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

    Reference ref{quilt, u, block.cells};
    int compared = 0, bad = 0;
    std::string first_bad;
    for (int py = 0; py < kHeight; ++py)
        for (int px = 0; px < kWidth; ++px) {
            const double sx = (px + 0.5) / kWidth, sy = (py + 0.5) / kHeight;
            const double tx = 0.5 + z * (fox + fsx * sx - 0.5), ty = 0.5 + z * (foy + fsy * sy - 0.5);
            std::array<int, 3> expected{};
            if (!ref.pixel(sx, sy, tx, ty, pc.exact_views, expected)) continue;
            ++compared;
            const std::uint8_t* got = &pixels[(static_cast<std::size_t>(py) * kWidth + px) * 4];
            bool ok = got[3] == 255;
            for (int k = 0; k < 3; ++k) ok = ok && std::abs(int(got[k]) - expected[static_cast<std::size_t>(k)]) <= 1;
            if (!ok && bad++ == 0)
                first_bad = "pixel (" + std::to_string(px) + ", " + std::to_string(py) + "): got " +
                            std::to_string(got[0]) + " " + std::to_string(got[1]) + " " + std::to_string(got[2]) +
                            " " + std::to_string(got[3]) + ", expected " + std::to_string(expected[0]) + " " +
                            std::to_string(expected[1]) + " " + std::to_string(expected[2]);
        }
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
