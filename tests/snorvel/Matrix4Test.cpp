/*
 * Checks the Matrix4 builders against hand-worked matrices, using the row-vector rule p' = p x M
 * with element index 4 x row + column, so translations sit in elements 12 to 14. The transform
 * helper applies that rule to points, and expect_matrix_near compares all sixteen elements, naming
 * the element index in each failure. Beyond the builders, the tests trace points through the
 * projections and the default camera and keep a look-at along its own up vector finite. They also
 * check that rotations are orthogonal, round-trip inverses, require singular inverses to come back
 * as the identity, and pin approx_equal to a strict comparison.
 */
#include "service_engine/snorvel/Matrix4.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace vantle {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;
// Appears in the diagonal look-at and in cot(pi / 8) below.
const float kRoot2 = std::sqrt(2.0f);

// p' = p x M for the row vector (x, y, z, w).
std::array<float, 4> transform(const std::array<float, 4>& p, const Matrix4& m) {
    // out[c] sums p[k] x m[4k + c] over k. With w = 1 the fourth row adds in, so (0, 0, 0, 1)
    // through mat4_translation(2, -3, 4) gives (2, -3, 4, 1).
    std::array<float, 4> out{};
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 4; ++k) out[c] += p[k] * m[4 * k + c];
    return out;
}

void expect_matrix_near(const Matrix4& actual, const Matrix4& expected, float tolerance,
                        const std::string& what) {
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << what << ", element " << i;
}

struct BuilderCase {
    const char* name;
    Matrix4 actual;
    Matrix4 expected;
};

TEST(Matrix4, BuildersMatchHandWorkedValues) {
    // The y scale is the cotangent of half the field of view: pi / 4 gives cot(pi / 8) = 1 + sqrt
    // 2, about 2.414, and 90 degrees gives 1.
    const float c8 = 1.0f + kRoot2;  // cot(pi / 8)
    // Every look-at puts s, u and f in columns 0, 1 and 2 and -s.eye, -u.eye, -f.eye in the last
    // row. For the diagonal case that is (-(1 - 3) / sqrt 2, -2, -(1 + 3) / sqrt 2) = (sqrt 2, -2,
    // -2 sqrt 2). Perspective with near 1 and far 3 puts far / (far - near) = 1.5 and -near x far
    // / (far - near) = -1.5 in the z column.
    const std::vector<BuilderCase> cases = {
        {"identity", mat4_identity(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"translation", mat4_translation(2, -3, 4), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2, -3, 4, 1}},
        {"scale", mat4_scale(2, 3, 4), {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1}},
        // The renderer's default camera: nothing turns, the world moves 750 ahead.
        {"look-at from (0,0,-750)", mat4_look_at({0, 0, -750}, {0, 0, 0}, {0, 1, 0}),
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 750, 1}},
        // The on-screen display's camera.
        {"look-at from (0,0,-1)", mat4_look_at({0, 0, -1}, {0, 0, 0}, {0, 1, 0}),
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1}},
        // The colour-plus-depth views look back at the origin with y down.
        {"look-at from (0,0,120), up -y", mat4_look_at({0, 0, 120}, {0, 0, 0}, {0, -1, 0}),
         {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 120, 1}},
        // f = (1,0,1)/sqrt2, s = (1,0,-1)/sqrt2, u = (0,1,0); eye (1,2,3).
        {"look-at diagonal", mat4_look_at({1, 2, 3}, {2, 2, 4}, {0, 1, 0}),
         {1 / kRoot2, 0, 1 / kRoot2, 0, 0, 1, 0, 0, -1 / kRoot2, 0, 1 / kRoot2, 0, kRoot2, -2,
          -2 * kRoot2, 1}},
        // Square pixels on a 1920 x 1080 window: k = 1080 / 1920.
        {"perspective 90 degrees", mat4_perspective(kPi / 2, 1080.0f / 1920.0f, 1, 3),
         {0.5625f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.5f, 1, 0, 0, -1.5f, 1}},
        {"perspective renderer default", mat4_perspective(0.7853982f, 1080.0f / 1920.0f, 0.01f, 100000),
         {c8 * 0.5625f, 0, 0, 0, 0, c8, 0, 0, 0, 0, 100000 / 99999.99f, 1, 0, 0, -0.0100000001f, 1}},
        {"orthographic", mat4_orthographic(4, 2, 1, 3), {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.5f, 0, 0, 0, -0.5f, 1}},
        {"yaw 90", mat4_yaw_pitch_roll(kPi / 2, 0, 0), {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1}},
        {"pitch 90", mat4_yaw_pitch_roll(0, kPi / 2, 0), {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1}},
        {"roll 90", mat4_yaw_pitch_roll(0, 0, kPi / 2), {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"transpose", mat4_transpose({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}),
         {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15}},
        // Row vectors: the left factor acts first, so scale the translation too.
        {"product applies left first", mat4_multiply(mat4_translation(1, 0, 0), mat4_scale(2, 2, 2)),
         {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 2, 0, 0, 1}},
    };
    // 2e-6 leaves room for float rounding of sqrt 2 and of the default perspective's cotangent,
    // while a wrong sign or a misplaced element is off by far more.
    for (const auto& c : cases) expect_matrix_near(c.actual, c.expected, 2e-6f, c.name);
}

TEST(Matrix4, ProjectionsMapNearToZeroAndFarToOne) {
    // Perspective keeps element 15 at 1: w = view z + 1.
    const Matrix4 p = mat4_perspective(kPi / 2, 0.5625f, 1, 3);
    // Near point (1, 1, 1, 1): z' = 1 x 1.5 - 1.5 = 0, and w = z + 1 = 2.
    auto near_point = transform({1, 1, 1, 1}, p);
    EXPECT_FLOAT_EQ(near_point[2], 0.0f);
    EXPECT_FLOAT_EQ(near_point[3], 2.0f);
    // Far point (0, 0, 3, 1): z' = 3 x 1.5 - 1.5 = 3, and w = 3 + 1 = 4.
    auto far_point = transform({0, 0, 3, 1}, p);
    EXPECT_FLOAT_EQ(far_point[2], 3.0f);
    EXPECT_FLOAT_EQ(far_point[3], 4.0f);

    const Matrix4 o = mat4_orthographic(4, 2, 1, 3);
    // Here z' = (z - near) / (far - near), so z = 1 gives 0 and z = 3 gives 1.
    EXPECT_FLOAT_EQ(transform({0, 0, 1, 1}, o)[2], 0.0f);
    EXPECT_FLOAT_EQ(transform({0, 0, 3, 1}, o)[2], 1.0f);

    // The default camera puts the origin 750 units ahead, along +z.
    auto ahead = transform({0, 0, 0, 1}, mat4_look_at({0, 0, -750}, {0, 0, 0}, {0, 1, 0}));
    // The look-at from z = -750 turns nothing and adds 750 to z.
    EXPECT_FLOAT_EQ(ahead[2], 750.0f);
}

TEST(Matrix4, LookAtAlongUpIsDegenerateButFinite) {
    // Looking straight along the up vector makes f parallel to up, so their cross product
    // vanishes. The test passes only if those zero axes come out as zeros rather than as NaN.
    const Matrix4 m = mat4_look_at({0, 0, 0}, {0, 5, 0}, {0, 1, 0});
    for (int i : {0, 4, 8, 1, 5, 9}) EXPECT_EQ(m[i], 0.0f) << i;  // s = 0, so u = 0
    EXPECT_FLOAT_EQ(m[6], 1.0f);                                   // f = +y
    for (float v : m) EXPECT_TRUE(std::isfinite(v));
}

TEST(Matrix4, YawPitchRollIsARotation) {
    const Matrix4 r = mat4_yaw_pitch_roll(0.3f, -1.1f, 2.4f);
    // For arbitrary angles R x R^T must be the identity within 1e-6, which holds only when the
    // rows are orthonormal.
    expect_matrix_near(mat4_multiply(r, mat4_transpose(r)), mat4_identity(), 1e-6f, "R x R^T");
}

TEST(Matrix4, InverseRoundTrips) {
    const std::vector<std::pair<const char*, Matrix4>> cases = {
        {"object transform", mat4_multiply(mat4_multiply(mat4_scale(2, 0.5f, 3), mat4_yaw_pitch_roll(0.4f, 0.2f, -0.7f)),
                                           mat4_translation(10, -20, 30))},
        {"default view", mat4_look_at({0, 0, -750}, {0, 0, 0}, {0, 1, 0})},
        {"oblique view", mat4_look_at({-12, 3, 120}, {0, 0, 0}, {0, -1, 0})},
        {"perspective", mat4_perspective(0.7853982f, 0.5625f, 0.01f, 100)},
        {"orthographic", mat4_orthographic(1920, 1080, 0.00001f, 10000)},
        // Zero on the diagonal: only pivoting gets through it.
        {"needs row swaps", {0, 2, 0, 1, 1, 0, 3, 0, 0, 1, 0, 4, 2, 0, 1, 0}},
        {"dense", {4, -2, 1, 3, 3, 6, -4, 2, 2, 1, 8, -5, 1, -3, 2, 7}},
    };
    // Each inverse is checked on both sides, inverse x M and M x inverse, with one tolerance for
    // every case, including the projections with near planes of 0.01 and 0.00001.
    for (const auto& [name, m] : cases) {
        const Matrix4 inv = mat4_inverse(m);
        expect_matrix_near(mat4_multiply(inv, m), mat4_identity(), 1e-4f, std::string(name) + ": inverse x M");
        expect_matrix_near(mat4_multiply(m, inv), mat4_identity(), 1e-4f, std::string(name) + ": M x inverse");
    }
}

TEST(Matrix4, InverseOfDiagonalAndSingularMatrices) {
    // Each singular input is expected back as the identity. The diagonal case uses powers of two,
    // so its reciprocals are exact and 1e-7 is enough.
    const std::vector<BuilderCase> cases = {
        {"diagonal gives reciprocals", mat4_inverse(mat4_scale(2, 4, -8)),
         {0.5f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, -0.125f, 0, 0, 0, 0, 1}},
        {"zero column gives identity", mat4_inverse({1, 0, 5, 0, 0, 1, 6, 0, 0, 0, 7, 0, 0, 0, 8, 0}), mat4_identity()},
        // Column 3 = columns 0 + 1 + 2: the last pivot cancels exactly.
        {"vanishing last pivot gives identity", mat4_inverse({1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 1, 3}),
         mat4_identity()},
        // Row 1 is zero while no column is: the zero pivot turns up early.
        {"zero row gives identity", mat4_inverse({1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1, 1}), mat4_identity()},
    };
    for (const auto& c : cases) {
        expect_matrix_near(c.actual, c.expected, 1e-7f, c.name);
        // Beyond matching, no element may be infinite or NaN.
        for (float v : c.actual) EXPECT_TRUE(std::isfinite(v)) << c.name;
    }
}

TEST(Matrix4, ApproxEqualIsStrict) {
    struct Case { float a, b, tolerance; bool expected; };
    // Equality at the tolerance is not enough: a difference of exactly 1e-9 or 0.25 fails, and
    // even equal values fail with zero tolerance. approx_equal thus needs |a - b| strictly below
    // the tolerance.
    const Case cases[] = {
        {0.0f, 1e-9f, 1e-9f, false},
        {0.0f, 0.5e-9f, 1e-9f, true},
        {1.0f, 1.0f, 1e-9f, true},
        {-2.0f, -2.25f, 0.25f, false},
        {-2.0f, -2.2f, 0.25f, true},
        {1.0f, 1.0f, 0.0f, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(approx_equal(c.a, c.b, c.tolerance), c.expected) << c.a << " vs " << c.b << " within " << c.tolerance;
}

}  // namespace
}  // namespace vantle
