#pragma once
// A colour-plus-depth picture of a white stripe over a flat depth, and where
// the stripe lands in each view of a quilt, for the tests of the paths that
// make quilts from such pictures.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "service_engine/snorvel/Matrix4.h"
#include "service_engine/snorvel/RgbdQuiltParameters.h"

namespace vantle::test {

// size x size, depth below the colour: the colour half is the first half of
// the rows in upload order (the top of the picture). Black with a white
// vertical stripe centred on the picture, over a flat depth.
inline std::vector<std::uint8_t> stripe_picture(int size, std::uint8_t depth) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * size * 4);
    const int left = size / 2 - 2, right = size / 2 + 2;
    for (int r = 0; r < size; ++r) {
        for (int c = 0; c < size; ++c) {
            std::uint8_t* p = &rgba[(static_cast<std::size_t>(r) * size + c) * 4];
            const bool colour_half = r < size / 2;
            const std::uint8_t v = colour_half ? (c >= left && c < right ? 255 : 0) : depth;
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    }
    return rgba;
}

// p x view x projection, x divided by w.
inline float projected_x(const RgbdCamera& camera, float z) {
    const Matrix4 m = mat4_multiply(camera.view, camera.projection);
    return (z * m[8] + m[12]) / (z * m[11] + m[15]);
}

// Brightness-weighted x of the stripe across the tile's middle row, in
// pixels from the tile's left edge; -1 when the row is dark. Rows in the
// target's own order (row 0 at v = 0).
inline float stripe_centre(const std::vector<std::uint8_t>& quilt, const RgbdQuiltParameters& p, int view) {
    const auto v = rgbd_tile_viewport(p, view);
    const int row = v.y + v.height / 2;
    double sum = 0, weighted = 0;
    for (int x = 0; x < v.width; ++x) {
        const double w = quilt[(static_cast<std::size_t>(row) * p.quilt_width + v.x + x) * 4];
        sum += w;
        weighted += w * (x + 0.5);
    }
    return sum > 0 ? static_cast<float>(weighted / sum) : -1.0f;
}

}  // namespace vantle::test
