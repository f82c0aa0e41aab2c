// 4x4 matrix builders and products for the renderer, cameras and the matrix built-ins.
// A matrix is 16 floats, row-major: element (r, c) is entry 4r + c. Row vectors are
// multiplied on the left (p' = p x M), translation sits in row 3 (entries 12..14), and
// view and projection are left-handed. A vector is 3 floats (x, y, z).
// Invariant: every builder writes all 16 entries of its output. Rotation angles are
// degrees, scaled to radians by the float 0.017453292, with sine and cosine taken in
// double precision.
// Pure functions; any thread.
//
// Sense of rotation: Matrix_BuildRotationAxis about (1, 0, 0) by an angle equals
// Matrix_BuildRotationX by minus that angle. Callers rely on both as they are.
#pragma once

// out = a x b. out may be a or b: the product is formed before it is stored.
float* Matrix_Multiply(float* out, const float* a, const float* b);
// The same product, for callers that accumulate into the left operand (out == a).
float* Matrix_Multiply2(float* out, const float* a, const float* b);

// View from eye towards at: z = normalise(at - eye), x = normalise(up x z),
// y = normalise(z x x) fill columns 0..2; row 3 holds (-x.eye, -y.eye, -z.eye, 1).
// A zero-length vector is left as zero rather than turned into NaNs.
void Matrix_BuildLookAt(float* out, const float* eye, const float* at, const float* up);
// Identity when width or height is 0 or near equals far.
void Matrix_BuildOrtho(float* out, float width, float height, float nearZ, float farZ);
// Identity when width or height is 0 or near equals far.
void Matrix_BuildPerspective(float* out, float width, float height, float nearZ, float farZ);
// fov in radians. Identity when fov or aspect is 0 or near equals far.
void Matrix_BuildPerspectiveFOV(float* out, float fov, float aspect, float nearZ, float farZ);

void Matrix_BuildRotationX(float* out, float degrees);
void Matrix_BuildRotationY(float* out, float degrees);
void Matrix_BuildRotationZ(float* out, float degrees);
// Normalises the caller's axis in place (the caller sees the unit vector), then builds
// the rotation about it.
void Matrix_BuildRotationAxis(float* out, float* axis, float degrees);
