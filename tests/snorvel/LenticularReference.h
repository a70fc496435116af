#pragma once
// A CPU reference of the lenticular encoding, written from its formulas (GL's
// bilinear, clamp-to-edge sampling included), and the smooth quilt the tests
// encode with it.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "service_engine/snorvel/LenticularParameters.h"

namespace vantle::test {

struct Quilt {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

// Smooth across the whole picture, so a wrong tile shows as a large error
// while neighbouring texels differ little.
inline Quilt make_quilt(int width, int height) {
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
inline double sample(const Quilt& q, double u, double v, int k) {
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

inline double fract(double x) { return x - std::floor(x); }

inline double smoothstep(double e0, double e1, double x) {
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

struct ReferenceComparison {
    int compared = 0;
    int bad = 0;
    std::string first_bad;
};

// Compares RGBA rows (bottom row first) with the reference, each channel
// within 1; `content(sx, sy)` gives the content coordinate of a window
// coordinate. Pixels on a view boundary are passed over unless `exact`.
template <class ContentCoordinate>
ReferenceComparison compare_with_reference(const std::vector<std::uint8_t>& pixels, int width, int height,
                                           const Reference& ref, bool exact, ContentCoordinate content) {
    ReferenceComparison result;
    for (int py = 0; py < height; ++py)
        for (int px = 0; px < width; ++px) {
            const double sx = (px + 0.5) / width, sy = (py + 0.5) / height;
            const std::array<double, 2> t = content(sx, sy);
            std::array<int, 3> expected{};
            if (!ref.pixel(sx, sy, t[0], t[1], exact, expected)) continue;
            ++result.compared;
            const std::uint8_t* got = &pixels[(static_cast<std::size_t>(py) * width + px) * 4];
            bool ok = got[3] == 255;
            for (int k = 0; k < 3; ++k) ok = ok && std::abs(int(got[k]) - expected[static_cast<std::size_t>(k)]) <= 1;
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
