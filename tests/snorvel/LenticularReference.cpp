#include "tests/snorvel/LenticularReference.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace vantle::test {

namespace {

// GL_LINEAR with GL_CLAMP_TO_EDGE on level 0.
double sample(const Quilt& q, double u, double v, int k) {
    // Texel centres lie at half-integers. On a 40-wide quilt, u = 0.5 gives x = 19.5, an even
    // blend of texels 19 and 20.
    const double x = u * q.width - 0.5, y = v * q.height - 0.5;
    const double fx = x - std::floor(x), fy = y - std::floor(y);
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    auto texel = [&](int xi, int yi) {
        // Clamping the neighbour indices reproduces GL_CLAMP_TO_EDGE.
        xi = std::clamp(xi, 0, q.width - 1);
        yi = std::clamp(yi, 0, q.height - 1);
        // Dividing by 255 gives the 0..1 value that a normalised texture returns.
        return q.rgba[(static_cast<std::size_t>(yi) * q.width + xi) * 4 + k] / 255.0;
    };
    const double top = texel(x0, y0) * (1 - fx) + texel(x0 + 1, y0) * fx;
    const double bottom = texel(x0, y0 + 1) * (1 - fx) + texel(x0 + 1, y0 + 1) * fx;
    return top * (1 - fy) + bottom * fy;
}

// Always in [0, 1), even for negative input: fract(-0.25) is 0.75.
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

    // One view value per channel. Without cells, the channels are one subpixel apart along x, plus
    // sy times the slope. With cells, the panel pixel picks a cell: pattern 1 is a checkerboard, 2
    // alternates columns, 3 cycles through four cells, 4 alternates rows, and any other pattern
    // uses cell 0.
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
            // Clamping lets a pattern name more cells than exist. Pattern 3 with two cells reads
            // the last cell for indices 1, 2 and 3.
            const auto& cell = cells[static_cast<std::size_t>(std::clamp(c, 0, u.subpixelCellCount - 1))];
            const double ox[3] = {cell.ROffsetX, cell.GOffsetX, cell.BOffsetX};
            const double oy[3] = {cell.ROffsetY, cell.GOffsetY, cell.BOffsetY};
            for (int k = 0; k < 3; ++k) v[k] = (sx + ox[k]) + (sy + oy[k]) * u.slope;
        }
        // 1 - fract(...) lies in (0, 1]. A value of exactly 1 gives index n, which channel clamps
        // to the last view.
        for (double& vk : v) vk = 1 - fract(vk * u.pitch - u.center);
        return v;
    }

    double channel(double vk, double tx, double ty, int k) const {
        const int i = static_cast<int>(vk * n());  // truncates towards zero, as GLSL int()
        // Focus shifts x by (2v - 1) * focus: -focus at v = 0 and +focus at v = 1.
        const double fx = tx + (vk * 2 - 1) * u.focus;
        const double view = std::clamp<double>(i, 0, std::max(n() - 1, 0.0));
        // cx sits just under the column count. With 5 columns, view 5 gives row 1, column about
        // 0.00001, and view 4 stays in row 0, column 4.
        const double cx = u.tile[0] - 0.00001;
        const double column = view - cx * std::floor(view / cx);
        const double row = std::floor(view / cx);
        const double su = ((column + fx) / cx) * u.viewPortion[0];
        // Rows count down from v = 1, so row 0 is read from the quilt's top.
        const double sv = 1 - ((row + ty) / u.tile[1]) * u.viewPortion[1];
        return sample(quilt, su, sv, k);
    }

    // Normalised gaussian weights over v + j/N; taken relative to the
    // nearest sample, which leaves them unchanged and keeps tiny sigmas finite.
    double gaussian(double vk, double tx, double ty, int k, int reach) const {
        const double sigma = u.gaussian_sigma;
        std::vector<double> d2;
        for (int j = -reach; j <= reach; ++j) {
            // For each neighbour j, d is the distance from vk to the start of the view that vk + j
            // / N falls in.
            const double d = vk - std::floor((vk + j / n()) * n()) / n();
            d2.push_back(d * d);
        }
        // Subtracting the smallest squared distance scales every weight by the same factor, which
        // cancels in sum / weights. It keeps the largest weight at 1, so a tiny sigma cannot
        // underflow every weight to 0.
        const double nearest = *std::min_element(d2.begin(), d2.end());
        double sum = 0, weights = 0;
        for (int j = -reach; j <= reach; ++j) {
            const double w = std::exp(-(d2[static_cast<std::size_t>(j + reach)] - nearest) / (2 * sigma * sigma));
            sum += w * channel(vk + j / n(), tx, ty, k);
            weights += w;
        }
        return sum / weights;
    }

    // How near a view boundary the shader's single-precision view may fall
    // on the other side: its error grows with the lens's pitch.
    double boundary_margin() const {
        // For 45 views, pitch 9.1 and slope 0.19, the error is 2 * 1.19e-7 * 45 * 9.1 * 1.19,
        // about 1.2e-4, just above the 1e-4 floor.
        const double error = 2 * std::numeric_limits<float>::epsilon() * n() * std::abs(double(u.pitch)) *
                             (1 + std::abs(double(u.slope)));
        return std::max(1e-4, error);
    }

    // False when a subpixel's view lies on a view boundary.
    bool pixel(double sx, double sy, double tx, double ty, bool exact, std::array<int, 3>& out) const {
        const auto v = views(sx, sy);
        // With a single view there is nothing to blend, so the mode is forced to nearest.
        const int mode = n() == 1 ? 0 : u.filter_mode;
        // A gaussian far narrower than a view switches between its two
        // nearest tiles halfway between them: a boundary of its own.
        const bool sharp = (mode == 2 || mode == 3) && u.gaussian_sigma < 1e-3f;
        const double margin = boundary_margin();
        for (double vk : v) {
            const double f = fract(vk * n());
            // exact cases compare every pixel, boundaries included. Otherwise a pixel with any
            // channel in the margin, or at a sharp gaussian's midpoint, is not compared.
            if (!exact && (f < margin || f > 1 - margin || (sharp && std::abs(f - 0.5) < 1e-3))) return false;
        }
        const double e = u.edgeThreshold;
        // Each factor ramps from 0 to 1 over edgeThreshold inside the content's edges. Coordinates
        // outside 0..1 give 0, so the fit's bands are black.
        const double fade = std::min(smoothstep(0, e, tx), smoothstep(0, e, 1 - tx)) *
                            std::min(smoothstep(0, e, ty), smoothstep(0, e, 1 - ty));
        for (int k = 0; k < 3; ++k) {
            const double vk = v[static_cast<std::size_t>(k)];
            double c = 0;
            if (mode == 0) c = channel(vk, tx, ty, k);
            if (mode == 1)
                c = channel(vk, tx, ty, k) * (1 - fract(vk * n())) + channel(vk + 1 / n(), tx, ty, k) * fract(vk * n());
            // Reach 1 uses three taps and reach 10 uses twenty-one.
            if (mode == 2) c = gaussian(vk, tx, ty, k, 1);
            if (mode == 3) c = gaussian(vk, tx, ty, k, 10);
            // The parabola peaks near 2.72 at v = 0.5, so the cap leaves the middle unchanged. At
            // v = 0 it is about -0.79, which the clamp below turns to 0.
            if (u.filter_edge == 1) c *= std::min(-0.7932489 + 14.0647 * vk - 14.0647 * vk * vk, 1.0);
            c *= fade;
            // Any other filter mode leaves c at 0, so the expected pixel is black.
            out[static_cast<std::size_t>(k)] = static_cast<int>(std::lround(std::clamp(c, 0.0, 1.0) * 255));
        }
        return true;
    }
};

}  // namespace

Quilt make_quilt(int width, int height) {
    // Width and height must exceed 1, because both gradients divide by size - 1. Red runs from 0
    // to 255 across each row, green from 0 to 255 down the stored rows, and blue is a sine between
    // 28 and 228.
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

LenticularContent PassCase::Content() const {
    // Only these four settings come from the case. Every other content field keeps its default.
    LenticularContent content;
    content.filter_mode = filter_mode;
    content.gaussian_sigma = sigma;
    content.zoom = zoom;
    content.edge_threshold = edge_threshold;
    return content;
}

CalibrationBlock PassCase::Block() const {
    CalibrationBlock block;
    block.shader_pitch = pitch;
    block.shader_slope = slope;
    block.center = center;
    block.screen_width = kPanelWidth;
    block.screen_height = kPanelHeight;
    block.tile_columns = columns;
    block.tile_rows = rows;
    block.focus = focus;
    block.filter_edge = edge;
    block.cell_pattern_mode = pattern;
    block.cells = make_cells(cells);
    return block;
}

std::vector<SubpixelOffsets> make_cells(int count) {
    std::vector<SubpixelOffsets> cells;
    for (int i = 0; i < count; ++i) {
        const float shift = 0.37f * static_cast<float>(i);
        // Offsets are fractions of a pixel divided by the panel size. Each later cell shifts its
        // three channels 0.37 pixel further along x.
        cells.push_back({(0.0f + shift) / kPanelWidth, (0.2f * i) / kPanelHeight, (1.0f / 3 + shift) / kPanelWidth,
                         (0.1f - 0.15f * i) / kPanelHeight, (2.0f / 3 + shift) / kPanelWidth,
                         (0.3f * i) / kPanelHeight});
    }
    return cells;
}

const std::vector<PassCase>& pass_cases() {
    // Built once on first use and returned by reference for the suite's instantiation.
    static const std::vector<PassCase> cases = {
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
        PassCase{"Grid8x6TallContentBands", 8, 6, 96, 60, 9.4f, 0.1f, 0.25f, 0, false, 0, 0, 0.0f, {}, 0.75f, {},
                 0.03f},
    };
    return cases;
}

Comparison compare_with_reference(const PassCase& pc, const Quilt& quilt, const LenticularUniforms& u,
                                  const std::vector<SubpixelOffsets>& cells, const std::vector<std::uint8_t>& pixels,
                                  const Panel& panel) {
    Comparison result;
    const int width = panel.width, height = panel.height;
    // A buffer too small for the panel, or an empty panel, is reported as one bad pixel with a
    // message instead of being read.
    if (width <= 0 || height <= 0 || pixels.size() < static_cast<std::size_t>(width) * height * 4) {
        result.bad = 1;
        result.first_bad = std::to_string(pixels.size()) + " bytes for a " + std::to_string(width) + "x" +
                           std::to_string(height) + " panel";
        return result;
    }
    // The content coordinate from the fit formula, independent of the matrix.
    const double output_aspect = double(width) / height;
    // An input aspect of 0 or less takes the output's aspect. Content wider than the output
    // stretches y, and content narrower stretches x, each centred by its offset.
    const double a = pc.input_aspect > 0 ? pc.input_aspect : output_aspect, d = output_aspect;
    double fsx = 1, fsy = 1, fox = 0, foy = 0;
    if (d < a) fsy = a / d, foy = (1 - a / d) * 0.5;
    if (d > a) fsx = d / a, fox = (1 - d / a) * 0.5;
    // Zoom is clamped to at least 0.001, as the transform clamps it, and scales the distance from
    // the content's centre.
    const double z = pc.zoom ? 1 / std::max(0.001f, *pc.zoom) : 1;

    const Reference ref{quilt, u, cells};
    // row_step is at least 1, so a zero or negative step cannot stall the loop.
    for (int py = 0; py < height; py += std::max(panel.row_step, 1))
        for (int px = 0; px < width; ++px) {
            // Pixel centres, normalised to 0..1.
            const double sx = (px + 0.5) / width, sy = (py + 0.5) / height;
            const double tx = 0.5 + z * (fox + fsx * sx - 0.5), ty = 0.5 + z * (foy + fsy * sy - 0.5);
            std::array<int, 3> expected{};
            if (!ref.pixel(sx, sy, tx, ty, pc.exact_views, expected)) continue;
            ++result.compared;
            const std::uint8_t* got = &pixels[(static_cast<std::size_t>(py) * width + px) * 4];
            bool ok = got[3] == 255;
            for (int k = 0; k < 3; ++k)
                ok = ok && std::abs(int(got[k]) - expected[static_cast<std::size_t>(k)]) <= panel.tolerance;
            // bad counts every mismatch, but only the first one's description is kept.
            if (!ok && result.bad++ == 0)
                result.first_bad = "pixel (" + std::to_string(px) + ", " + std::to_string(py) + "): got " +
                                   std::to_string(got[0]) + " " + std::to_string(got[1]) + " " +
                                   std::to_string(got[2]) + " " + std::to_string(got[3]) + ", expected " +
                                   std::to_string(expected[0]) + " " + std::to_string(expected[1]) + " " +
                                   std::to_string(expected[2]);
        }
    return result;
}

}  // namespace vantle::test
