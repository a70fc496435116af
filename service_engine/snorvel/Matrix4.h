#pragma once
// 4 x 4 matrices as the renderer, its passes and the on-screen display use them.
//
// Element (r, c) is at index 4r + c. Points are row vectors multiplied on the
// left (p' = p x M), so translations sit in elements 12, 13, 14 and A x B
// applies A first. Matrices go to OpenGL in this order untransposed; a shader
// computing matrix x column vector then gets the same transform. The builders
// are left-handed: look-at looks along +z, depth runs 0 (near) to 1 (far).
#include <array>

#include "service_engine/snorvel/Vector3.h"

namespace vantle {

using Matrix4 = std::array<float, 16>;

Matrix4 mat4_identity();
Matrix4 mat4_translation(float tx, float ty, float tz);
Matrix4 mat4_scale(float sx, float sy, float sz);
// Angles in radians.
Matrix4 mat4_yaw_pitch_roll(float yaw, float pitch, float roll);
Matrix4 mat4_look_at(const Vector3& eye, const Vector3& target, const Vector3& up);
// k scales x: callers pass height / width. Element 15 is 1, so w = view z + 1.
Matrix4 mat4_perspective(float fov_y, float k, float near_plane, float far_plane);
Matrix4 mat4_orthographic(float width, float height, float near_plane, float far_plane);
Matrix4 mat4_transpose(const Matrix4& m);
// (A . B)[4r + c] = sum over k of A[4r + k] x B[4k + c].
Matrix4 mat4_multiply(const Matrix4& a, const Matrix4& b);
// The identity for a singular matrix.
Matrix4 mat4_inverse(const Matrix4& m);

// Strict: |a - b| < tolerance.
bool approx_equal(float a, float b, float tolerance);

}  // namespace vantle
