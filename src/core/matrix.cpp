/*
 * Fills 4x4 float matrices for row vectors and multiplies them, using small helpers that work on
 * plain float pointers. The projection and single-axis rotation builders write the identity first
 * and then overwrite the entries that differ, so an early return still leaves a complete matrix.
 * The look-at and axis builders write all 16 entries themselves. Nothing is kept between calls.
 */
#include "core/matrix.h"

#include <cmath>
#include <cstring>

namespace {

constexpr float kDegToRad = 0.017453292f;

void SetIdentity(float* m)
{
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = m[5] = m[10] = m[15] = 1.0f;
}

void Product(float* out, const float* a, const float* b)
{
    float r[16];
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col)
            r[4 * row + col] = a[4 * row + 0] * b[col] + a[4 * row + 1] * b[4 + col] +
                               a[4 * row + 2] * b[8 + col] + a[4 * row + 3] * b[12 + col];
    std::memcpy(out, r, sizeof r);
}

void Normalise(float* v)
{
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length == 0.0f) return;
    v[0] /= length;
    v[1] /= length;
    v[2] /= length;
}

// Writes out while still reading a and b, so out must be a separate array from both.
void Cross(float* out, const float* a, const float* b)
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

float Dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void SineCosine(float degrees, float& s, float& c)
{
    const float radians = degrees * kDegToRad;
    s = float(std::sin(double(radians)));
    c = float(std::cos(double(radians)));
}

// Shared by both perspective builders: the depth terms map near to 0 and far to 1.
void SetPerspectiveDepth(float* out, float nearZ, float farZ)
{
    // With near 1 and far 2 the entries are 2 and -2: z = 1 gives (2 - 2) / 1 = 0, z = 2 gives (4
    // - 2) / 2 = 1.
    out[10] = farZ / (farZ - nearZ);
    // Copies view z into w, so the divide by w shrinks with distance; the builders clear entry 15
    // to keep w exactly z.
    out[11] = 1.0f;
    out[14] = -nearZ * farZ / (farZ - nearZ);
}

}  // namespace

float* Matrix_Multiply(float* out, const float* a, const float* b)
{
    Product(out, a, b);
    return out;
}

float* Matrix_Multiply2(float* out, const float* a, const float* b)
{
    Product(out, a, b);
    return out;
}

void Matrix_BuildLookAt(float* out, const float* eye, const float* at, const float* up)
{
    float x[3], y[3];
    float z[3] = {at[0] - eye[0], at[1] - eye[1], at[2] - eye[2]};
    Normalise(z);
    // When up is parallel to z this product is zero, and x and y both stay zero.
    Cross(x, up, z);
    Normalise(x);
    Cross(y, z, x);
    Normalise(y);

    for (int r = 0; r < 3; ++r) {
        out[4 * r + 0] = x[r];
        out[4 * r + 1] = y[r];
        out[4 * r + 2] = z[r];
        out[4 * r + 3] = 0.0f;
    }
    // The axes stand as columns, the inverse of the camera's rotation, so these terms bring eye
    // itself to the origin.
    out[12] = -Dot(x, eye);
    out[13] = -Dot(y, eye);
    out[14] = -Dot(z, eye);
    out[15] = 1.0f;
}

void Matrix_BuildOrtho(float* out, float width, float height, float nearZ, float farZ)
{
    SetIdentity(out);
    if (width == 0.0f || height == 0.0f || nearZ == farZ) return;
    out[0] = 2.0f / width;
    out[5] = 2.0f / height;
    // Near 1 and far 5 give 0.25 and -0.25, so z = 1 maps to 0 and z = 5 to 1.
    out[10] = 1.0f / (farZ - nearZ);
    out[14] = nearZ / (nearZ - farZ);
}

void Matrix_BuildPerspective(float* out, float width, float height, float nearZ, float farZ)
{
    SetIdentity(out);
    if (width == 0.0f || height == 0.0f || nearZ == farZ) return;
    // Width and height are measured at the near plane: x = width / 2 at z = nearZ becomes nearZ,
    // and 1 after the divide.
    out[0] = 2.0f * nearZ / width;
    out[5] = 2.0f * nearZ / height;
    SetPerspectiveDepth(out, nearZ, farZ);
    out[15] = 0.0f;
}

void Matrix_BuildPerspectiveFOV(float* out, float fov, float aspect, float nearZ, float farZ)
{
    SetIdentity(out);
    if (fov == 0.0f || aspect == 0.0f || nearZ == farZ) return;
    // The angle is the vertical one: pi/2 gives ys = 1, and aspect 2 then halves the x scale.
    const float ys = float(1.0 / std::tan(double(fov) / 2.0));
    out[0] = ys / aspect;
    out[5] = ys;
    SetPerspectiveDepth(out, nearZ, farZ);
    out[15] = 0.0f;
}

void Matrix_BuildRotationX(float* out, float degrees)
{
    float s, c;
    SineCosine(degrees, s, c);
    SetIdentity(out);
    out[5] = c;
    out[6] = -s;
    out[9] = s;
    out[10] = c;
}

void Matrix_BuildRotationY(float* out, float degrees)
{
    float s, c;
    SineCosine(degrees, s, c);
    SetIdentity(out);
    out[0] = c;
    out[2] = s;
    out[8] = -s;
    out[10] = c;
}

// At 90 degrees (1, 0, 0) goes to (0, -1, 0), while Matrix_BuildRotationAxis about (0, 0, 1) sends
// it to (0, 1, 0).
void Matrix_BuildRotationZ(float* out, float degrees)
{
    float s, c;
    SineCosine(degrees, s, c);
    SetIdentity(out);
    out[0] = c;
    out[1] = -s;
    out[4] = s;
    out[5] = c;
}

void Matrix_BuildRotationAxis(float* out, float* axis, float degrees)
{
    Normalise(axis);
    float s, c;
    SineCosine(degrees, s, c);
    const float t = 1.0f - c;
    const float x = axis[0], y = axis[1], z = axis[2];

    out[0] = t * x * x + c;
    out[1] = t * x * y + s * z;
    out[2] = t * x * z - s * y;
    out[3] = 0.0f;
    out[4] = t * x * y - s * z;
    out[5] = t * y * y + c;
    out[6] = t * y * z + s * x;
    out[7] = 0.0f;
    out[8] = t * x * z + s * y;
    out[9] = t * y * z - s * x;
    out[10] = t * z * z + c;
    out[11] = 0.0f;
    out[12] = out[13] = out[14] = 0.0f;
    out[15] = 1.0f;
}
