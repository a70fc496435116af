/*
 * Turns a colour-plus-depth picture's metadata into quilt settings, then derives from those
 * settings one camera per view, the tile each view draws into, the shader's uniforms and a shared
 * displaced grid. read_rgbd_parameters checks the counts and sizes first, so the later divisions
 * by columns and rows and the per-view loops stay in range. The other functions expect a parameter
 * set it has accepted. The grid is built on the first call to rgbd_grid and kept for the rest of
 * the program's life.
 */
#include "service_engine/snorvel/RgbdQuiltParameters.h"

#include <cmath>
#include <limits>
#include <numbers>

#include "service_engine/snorvel/MetadataValues.h"

namespace vantle {

namespace {

// The reason is written only when the caller passed somewhere to put it; the result is always
// ErrorInParams.
Results refuse(std::string* error, std::string why) {
    if (error) *error = std::move(why);
    return Results::ErrorInParams;
}

// A float truncated to int, refused when the truncation would be undefined.
bool quilt_extent(const VariantMap& metadata, const wchar_t* key, int* out) {
    // A missing key counts as 1. The bound 2147483648 is 2^31, so every finite float below it
    // truncates into int range, e.g. 4096.7 becomes 4096. NaN and infinities fail isfinite.
    const float v = metadata_float(metadata, key).value_or(1.0f);
    if (!std::isfinite(v) || v < 0.0f || v >= 2147483648.0f) return false;
    *out = static_cast<int>(v);
    return true;
}

}  // namespace

Results read_rgbd_parameters(const VariantMap& metadata, std::uint32_t width, std::uint32_t height,
                             RgbdQuiltParameters* out, std::string* error) {
    // Checked first so the aspect divisions below never divide by zero.
    if (width == 0 || height == 0) {
        if (error) *error = "the colour-plus-depth picture is empty";
        return Results::Failure;
    }
    RgbdQuiltParameters p;
    // Missing column or row counts default to 1, a single view.
    p.columns = metadata_int(metadata, L"cols").value_or(1);
    p.rows = metadata_int(metadata, L"rows").value_or(1);
    if (p.columns < 1 || p.rows < 1)
        return refuse(error, "quilt of " + std::to_string(p.columns) + " columns and " + std::to_string(p.rows) +
                                 " rows");
    // Both are at least 1, so the product cannot overflow before the check.
    if (p.columns > kRgbdMaxViews || p.rows > kRgbdMaxViews || p.columns * p.rows > kRgbdMaxViews)
        return refuse(error, std::to_string(static_cast<long long>(p.columns) * p.rows) + " views, more than " +
                                 std::to_string(kRgbdMaxViews));
    p.view_count = p.columns * p.rows;
    if (!quilt_extent(metadata, L"quilt_size_x", &p.quilt_width) ||
        !quilt_extent(metadata, L"quilt_size_y", &p.quilt_height))
        return refuse(error, "quilt size out of range");
    // Integer division drops the remainder: a 4096-wide quilt with 5 columns gets 819-pixel tiles
    // and leaves 1 column of pixels unused.
    p.tile_width = p.quilt_width / p.columns;
    p.tile_height = p.quilt_height / p.rows;

    p.depth_location = metadata_int(metadata, L"depth_loc").value_or(0);
    p.depth_inversion = metadata_int(metadata, L"depth_inversion").value_or(0);
    p.chroma_depth = metadata_int(metadata, L"chroma_depth").value_or(0);
    p.depthiness = metadata_float(metadata, L"depthiness").value_or(0.0f);
    p.focus = metadata_float(metadata, L"focus").value_or(0.0f);

    // Locations 0 and 1 stack the halves vertically, so the colour half is the full width and half
    // the height; every other value is treated as side by side. Example: 1920x2160 stacked gives
    // 1920x1080, frame_scale 0.5625 and device_aspect of about 1.778.
    const bool stacked = p.depth_location == 0 || p.depth_location == 1;
    const float colour_width = stacked ? static_cast<float>(width) : static_cast<float>(width) * 0.5f;
    const float colour_height = stacked ? static_cast<float>(height) * 0.5f : static_cast<float>(height);
    p.frame_scale = colour_height / colour_width;
    p.device_aspect = colour_width / colour_height;
    *out = p;
    return Results::Completion;
}

// The result covers [-7, 7) degrees: with 48 views, view 0 gives -7, view 24 gives 0 and view 47
// gives about 6.71.
float rgbd_view_angle_degrees(int view, int view_count) {
    return (static_cast<float>(view) / static_cast<float>(view_count) - 0.5f) * 14.0f;
}

std::vector<RgbdCamera> compute_rgbd_cameras(int view_count, float device_aspect) {
    std::vector<RgbdCamera> cameras;
    // An out-of-range count returns an empty vector instead of being clamped.
    if (view_count < 1 || view_count > kRgbdMaxViews) return cameras;
    constexpr float kDegrees = std::numbers::pi_v<float> / 180.0f;
    cameras.reserve(static_cast<size_t>(view_count));
    // All views share this projection; only the eye moves.
    const Matrix4 projection = mat4_perspective(1.0f * kDegrees, device_aspect, 0.001f, 100000.0f);
    for (int i = 0; i < view_count; ++i) {
        const float angle = rgbd_view_angle_degrees(i, view_count) * kDegrees;
        // The eye slides along x in the plane z = 120 while aiming at the origin, with -y as up.
        const Vector3 eye{-120.0f * std::tan(angle), 0.0f, 120.0f};
        cameras.push_back({mat4_look_at(eye, {0, 0, 0}, {0, -1, 0}), projection});
    }
    return cameras;
}

// Example with 3 columns and 2 rows: view 0 lands at y = height (top row), and view 4 lands at x =
// width, y = 0 (bottom-middle tile). The view index itself is not range-checked.
RgbdViewport rgbd_tile_viewport(const RgbdQuiltParameters& p, int view) {
    RgbdViewport v;
    v.width = p.quilt_width / p.columns;
    v.height = p.quilt_height / p.rows;
    v.x = v.width * (view % p.columns);
    v.y = v.height * (p.rows - 1 - view / p.columns);
    return v;
}

RgbdUniforms rgbd_uniforms(const RgbdQuiltParameters& p) {
    RgbdUniforms u;
    u.cols = p.columns;
    u.rows = p.rows;
    u.frame_scale = p.frame_scale;
    u.device_aspect = p.device_aspect;
    // content_aspect and the depth offsets come from the struct defaults, not from the metadata.
    u.content_aspect = p.content_aspect;
    u.depthInversion = p.depth_inversion;
    u.depth_off = p.depth_offset;
    u.searchStartOffset = p.search_start_offset;
    // Example: depthiness 0.5 on wide content gives -1.0; on tall content it gives -3.0.
    u.depthiness = -(p.depthiness * (p.device_aspect < 1.0f ? 6.0f : 2.0f));
    u.depth_cutoff = p.depth_cutoff;
    u.depth_location = p.depth_location;
    u.chroma_depth = p.chroma_depth;
    return u;
}

RgbdGrid build_rgbd_grid() {
    constexpr std::uint32_t n = RgbdGrid::kSide;
    constexpr float step = 0.0039138943f;  // 2 / 511
    // 0.7t + 0.3·sign(t)·t² keeps -1, 0 and 1 fixed but pulls interior points toward the centre,
    // e.g. 0.5 maps to 0.425.
    auto bend = [](float t) { return 0.7f * t + 0.3f * (t < 0 ? -1.0f : (t > 0 ? 1.0f : 0.0f)) * t * t; };
    RgbdGrid grid;
    // The buffer is zeroed at 513x513 points, but only the first 512x512 are written, using a
    // stride of 512, so the tail stays zero.
    grid.positions.assign(static_cast<size_t>(RgbdGrid::kBufferSide) * RgbdGrid::kBufferSide * 2, 0.0f);
    for (std::uint32_t i = 0; i < n; ++i) {
        for (std::uint32_t j = 0; j < n; ++j) {
            const size_t at = (static_cast<size_t>(i) * n + j) * 2;
            grid.positions[at] = bend(static_cast<float>(j) * step - 1.0f);
            grid.positions[at + 1] = bend(1.0f - static_cast<float>(i) * step);
        }
    }
    // 511x511 cells at six indices each; the largest index, 512·512-1, fits in uint32.
    grid.indices.reserve(static_cast<size_t>(n - 1) * (n - 1) * 6);
    for (std::uint32_t i = 0; i + 1 < n; ++i) {
        for (std::uint32_t j = 0; j + 1 < n; ++j) {
            const std::uint32_t v = i * n + j;
            // Each cell becomes the triangles (v, v+1, v+n) and (v+n, v+1, v+n+1).
            for (std::uint32_t k : {v, v + 1, v + n, v + n, v + 1, v + n + 1}) grid.indices.push_back(k);
        }
    }
    return grid;
}

const RgbdGrid& rgbd_grid() {
    // The function-local static is built once, and its initialisation is thread-safe under C++11
    // rules.
    static const RgbdGrid grid = build_rgbd_grid();
    return grid;
}

}  // namespace vantle
