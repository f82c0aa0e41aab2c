/*
 * Checks the 4x4 float matrix builders and products against values worked out by hand. Matrices
 * are row-major and act on row vectors, so a point is multiplied from the left and the translation
 * sits in entries 12 to 14. A table runs each builder into a prefilled matrix and compares all 16
 * entries, while the later tests check products, the direction of rotation, and the effect of the
 * view matrix on points. The sign of an angle depends on the builder: the axis builder turns
 * opposite to the X, Y and Z builders.
 */
#include "core/matrix.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>

namespace {

using M = std::array<float, 16>;

// Also the result the projection builders must give for sizes or ranges that would divide by zero.
constexpr M kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The tolerance is absolute. Near 600 neighbouring floats lie about 6e-5 apart, so for the large
// integer products the default amounts to an exact comparison.
void ExpectMatrixNear(const float* actual, const M& expected, float tolerance = 1e-6f)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "entry (" << i / 4 << ", " << i % 4 << ")";
}

// p x M for the row vector (x, y, z, 1).
std::array<float, 3> Transform(const M& m, float x, float y, float z)
{
    // Only x, y and z are computed, without dividing by the fourth component, so this suits
    // rotations, translations and views but not perspective matrices.
    return {x * m[0] + y * m[4] + z * m[8] + m[12], x * m[1] + y * m[5] + z * m[9] + m[13],
            x * m[2] + y * m[6] + z * m[10] + m[14]};
}

// Holding the builder as a std::function lets functions with different parameters share one table,
// each lambda fixing its own arguments.
struct BuilderCase {
    const char* name;
    std::function<void(float*)> build;
    M expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BuilderCase. Without it, failures would show the case as raw bytes.
void PrintTo(const BuilderCase& c, std::ostream* os) { *os << c.name; }

class MatrixBuilders : public ::testing::TestWithParam<BuilderCase> {};

TEST_P(MatrixBuilders, WritesEveryEntry)
{
    const BuilderCase& c = GetParam();
    M out;
    out.fill(123.0f);  // any entry left unwritten shows
    c.build(out.data());
    ExpectMatrixNear(out.data(), c.expected);
}

// From the side, the eye at (5, 0, 0) looks along (-1, 0, 0). Up crossed with that gives (0, 0, 1)
// as the view's x axis, and minus the eye's distance along the viewing direction gives the 5 in
// the last row.
const float kEyeFront[3] = {0, 0, -10}, kEyeSide[3] = {5, 0, 0}, kOrigin[3] = {0, 0, 0}, kUp[3] = {0, 1, 0};

// Depth maps the near plane to 0 and the far plane to 1: for Ortho, z = 1 gives 1/31999 - 1/31999
// = 0 and z = 32000 gives 31999/31999 = 1. In PerspectiveFOV the angle is a right angle in
// radians, so the y scale is 1/tan(45 degrees) = 1, and the aspect of 2 halves it to 0.5 for x.
// The rotation builders take degrees.
INSTANTIATE_TEST_SUITE_P(
    Table, MatrixBuilders,
    ::testing::Values(
        BuilderCase{"Ortho", [](float* m) { Matrix_BuildOrtho(m, 800, 600, 1, 32000); },
                    {2.f / 800, 0, 0, 0, 0, 2.f / 600, 0, 0, 0, 0, 1.f / 31999, 0, 0, 0, 1.f / -31999, 1}},
        BuilderCase{"OrthoFlippedY", [](float* m) { Matrix_BuildOrtho(m, 800, -600, 1, 32000); },
                    {2.f / 800, 0, 0, 0, 0, -2.f / 600, 0, 0, 0, 0, 1.f / 31999, 0, 0, 0, 1.f / -31999, 1}},
        BuilderCase{"OrthoZeroWidth", [](float* m) { Matrix_BuildOrtho(m, 0, 600, 1, 100); }, kIdentity},
        BuilderCase{"OrthoZeroHeight", [](float* m) { Matrix_BuildOrtho(m, 800, 0, 1, 100); }, kIdentity},
        BuilderCase{"OrthoNearIsFar", [](float* m) { Matrix_BuildOrtho(m, 800, 600, 5, 5); }, kIdentity},
        BuilderCase{"Perspective", [](float* m) { Matrix_BuildPerspective(m, 1, 0.75f, 1, 32000); },
                    {2, 0, 0, 0, 0, 2 / 0.75f, 0, 0, 0, 0, 32000.f / 31999, 1, 0, 0, -32000.f / 31999, 0}},
        BuilderCase{"PerspectiveZeroWidth", [](float* m) { Matrix_BuildPerspective(m, 0, 1, 1, 10); }, kIdentity},
        BuilderCase{"PerspectiveZeroHeight", [](float* m) { Matrix_BuildPerspective(m, 1, 0, 1, 10); }, kIdentity},
        BuilderCase{"PerspectiveNearIsFar", [](float* m) { Matrix_BuildPerspective(m, 1, 1, 3, 3); }, kIdentity},
        BuilderCase{"PerspectiveFOV", [](float* m) { Matrix_BuildPerspectiveFOV(m, 1.5707964f, 2, 1, 101); },
                    {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 101.f / 100, 1, 0, 0, -101.f / 100, 0}},
        BuilderCase{"PerspectiveFOVZeroFov", [](float* m) { Matrix_BuildPerspectiveFOV(m, 0, 1, 1, 10); },
                    kIdentity},
        BuilderCase{"PerspectiveFOVZeroAspect", [](float* m) { Matrix_BuildPerspectiveFOV(m, 1, 0, 1, 10); },
                    kIdentity},
        BuilderCase{"PerspectiveFOVNearIsFar", [](float* m) { Matrix_BuildPerspectiveFOV(m, 1, 1, 2, 2); },
                    kIdentity},
        BuilderCase{"RotationX90", [](float* m) { Matrix_BuildRotationX(m, 90); },
                    {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1}},
        BuilderCase{"RotationX180", [](float* m) { Matrix_BuildRotationX(m, 180); },
                    {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1}},
        BuilderCase{"RotationY90", [](float* m) { Matrix_BuildRotationY(m, 90); },
                    {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1}},
        BuilderCase{"RotationZ90", [](float* m) { Matrix_BuildRotationZ(m, 90); },
                    {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        BuilderCase{"RotationZ0", [](float* m) { Matrix_BuildRotationZ(m, 0); }, kIdentity},
        BuilderCase{"RotationAxisZ90",
                    [](float* m) {
                        // The length of 2 shows that the axis is normalised. It has to be a
                        // writable local because the builder stores the unit axis back into it.
                        float axis[3] = {0, 0, 2};
                        Matrix_BuildRotationAxis(m, axis, 90);
                    },
                    {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        BuilderCase{"LookAtFromFront", [](float* m) { Matrix_BuildLookAt(m, kEyeFront, kOrigin, kUp); },
                    {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 10, 1}},
        BuilderCase{"LookAtFromSide", [](float* m) { Matrix_BuildLookAt(m, kEyeSide, kOrigin, kUp); },
                    {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 5, 1}}),
    [](const ::testing::TestParamInfo<BuilderCase>& info) { return std::string(info.param.name); });

TEST(Matrix, MultiplyFormsTheRowMajorProduct)
{
    // The first entry is 1*2 + 2*0 + 3*0 + 4*1 = 6. Both functions must also return the output
    // pointer.
    const M a = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const M b = {2, 0, 0, 1, 0, 3, 0, 0, 0, 0, 4, 0, 1, 1, 1, 1};
    // out(r, c) = sum over k of a(r, k) b(k, c)
    const M ab = {6, 10, 16, 5, 18, 26, 36, 13, 30, 42, 56, 21, 42, 58, 76, 29};
    M out;
    EXPECT_EQ(Matrix_Multiply(out.data(), a.data(), b.data()), out.data());
    ExpectMatrixNear(out.data(), ab);
    EXPECT_EQ(Matrix_Multiply2(out.data(), a.data(), b.data()), out.data());
    ExpectMatrixNear(out.data(), ab);

    // Multiplying by the identity from either side must give the same matrix, which catches an
    // operand read in the wrong order.
    Matrix_Multiply(out.data(), a.data(), kIdentity.data());
    ExpectMatrixNear(out.data(), a);
    Matrix_Multiply(out.data(), kIdentity.data(), a.data());
    ExpectMatrixNear(out.data(), a);
}

// Callers may pass the output as an input, so no entry may be stored while an operand it
// overwrites is still needed. The three products put the result over the left operand, the right
// one, and both at once.
TEST(Matrix, ProductMayBeStoredOverEitherOperand)
{
    const M a = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const M aa = {90, 100, 110, 120, 202, 228, 254, 280, 314, 356, 398, 440, 426, 484, 542, 600};
    const M b = {2, 0, 0, 1, 0, 3, 0, 0, 0, 0, 4, 0, 1, 1, 1, 1};
    const M ab = {6, 10, 16, 5, 18, 26, 36, 13, 30, 42, 56, 21, 42, 58, 76, 29};

    for (auto* multiply : {&Matrix_Multiply, &Matrix_Multiply2}) {
        M x = a;
        multiply(x.data(), x.data(), b.data());
        ExpectMatrixNear(x.data(), ab);
        M y = b;
        multiply(y.data(), a.data(), y.data());
        ExpectMatrixNear(y.data(), ab);
        M z = a;
        multiply(z.data(), z.data(), z.data());
        ExpectMatrixNear(z.data(), aa);
    }
}

TEST(Matrix, RowVectorsApplyTheLeftOperandFirst)
{
    M translate = kIdentity;
    // Entry 12 starts the last row, so this moves points by 10 along x.
    translate[12] = 10;
    M rotate, both;
    Matrix_BuildRotationZ(rotate.data(), 90);
    Matrix_Multiply(both.data(), translate.data(), rotate.data());
    // In the opposite order the origin would stay put when turned and then land on (10, 0, 0), so
    // the result tells the two orders apart.
    const auto p = Transform(both, 0, 0, 0);  // moved to (10, 0, 0), then turned
    EXPECT_NEAR(p[0], 0, 1e-5f);
    EXPECT_NEAR(p[1], -10, 1e-5f);
    EXPECT_NEAR(p[2], 0, 1e-5f);
}

TEST(Matrix, RotationZ90MapsXAxisToMinusY)
{
    M m;
    Matrix_BuildRotationZ(m.data(), 90);
    const auto p = Transform(m, 1, 0, 0);
    EXPECT_NEAR(p[0], 0, 1e-6f);
    EXPECT_NEAR(p[1], -1, 1e-6f);
    EXPECT_NEAR(p[2], 0, 1e-6f);
}

// The builder changes the caller's array: (3, 0, 4) has length 5 and comes back as (0.6, 0, 0.8).
// Code that still needs the original axis must pass a copy.
TEST(Matrix, AxisBuilderNormalisesTheCallersAxis)
{
    float axis[3] = {0, 0, 2};
    M m;
    Matrix_BuildRotationAxis(m.data(), axis, 30);
    EXPECT_FLOAT_EQ(axis[0], 0);
    EXPECT_FLOAT_EQ(axis[1], 0);
    EXPECT_FLOAT_EQ(axis[2], 1);

    float slanted[3] = {3, 0, 4};
    Matrix_BuildRotationAxis(m.data(), slanted, 30);
    EXPECT_FLOAT_EQ(slanted[0], 0.6f);
    EXPECT_FLOAT_EQ(slanted[2], 0.8f);
}

// The same angle gives opposite turns, so the two kinds of builder agree only when one angle is
// negated. The angles include a negative one and one beyond a half turn.
TEST(Matrix, AxisBuilderTurnsOppositeToTheSingleAxisBuilders)
{
    struct Case {
        float axis[3];
        void (*single)(float*, float);
    } cases[] = {{{1, 0, 0}, Matrix_BuildRotationX}, {{0, 1, 0}, Matrix_BuildRotationY}, {{0, 0, 1}, Matrix_BuildRotationZ}};
    for (const Case& c : cases)
        for (float degrees : {30.f, 90.f, -45.f, 200.f}) {
            // Copied because the table row is const and the builder writes to its axis.
            float axis[3] = {c.axis[0], c.axis[1], c.axis[2]};
            M viaAxis, viaSingle;
            Matrix_BuildRotationAxis(viaAxis.data(), axis, degrees);
            c.single(viaSingle.data(), -degrees);
            ExpectMatrixNear(viaAxis.data(), viaSingle);
        }
}

TEST(Matrix, AnglesUseTheSinglePrecisionDegreeFactor)
{
    M m;
    const float degrees = 37.5f;
    Matrix_BuildRotationZ(m.data(), degrees);
    // The product is formed in float and only then widened for cos and sin. The checks below are
    // exact, so using a double factor, or widening earlier, could change the last bit and fail.
    const float radians = degrees * 0.017453292f;
    EXPECT_EQ(m[0], float(std::cos(double(radians))));
    EXPECT_EQ(m[4], float(std::sin(double(radians))));
}

TEST(Matrix, LookAtMapsTheEyeToTheOriginAndTheTargetOntoPlusZ)
{
    const float eye[3] = {3, -2, 7}, at[3] = {-1, 4, 2}, up[3] = {0, 1, 0};
    M m;
    Matrix_BuildLookAt(m.data(), eye, at, up);
    const auto e = Transform(m, eye[0], eye[1], eye[2]);
    for (float v : e) EXPECT_NEAR(v, 0, 1e-5f);
    const auto t = Transform(m, at[0], at[1], at[2]);
    // The target minus the eye is (-4, 6, -5), whose squares are 16, 36 and 25, giving a length of
    // about 8.77. A view matrix keeps distances, so the target must lie that far along z.
    const float distance = std::sqrt(16.f + 36.f + 25.f);
    EXPECT_NEAR(t[0], 0, 1e-5f);
    EXPECT_NEAR(t[1], 0, 1e-5f);
    EXPECT_NEAR(t[2], distance, 1e-5f);
}

// With the eye on the target the viewing direction has length zero, and so has the zero axis.
// Dividing by that length would give NaN and spread through the matrix. The zero axis must also
// come back unchanged.
TEST(Matrix, DegenerateVectorsGiveNoNaN)
{
    M m;
    Matrix_BuildLookAt(m.data(), kOrigin, kOrigin, kUp);
    for (float v : m) EXPECT_FALSE(std::isnan(v));
    float axis[3] = {0, 0, 0};
    Matrix_BuildRotationAxis(m.data(), axis, 45);
    for (float v : m) EXPECT_FALSE(std::isnan(v));
    EXPECT_EQ(axis[0], 0);
    EXPECT_EQ(axis[1], 0);
    EXPECT_EQ(axis[2], 0);
}

}  // namespace
