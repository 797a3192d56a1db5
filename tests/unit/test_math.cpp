// Tests of the vector, quaternion and matrix operations against worked examples.
#include <gtest/gtest.h>

#include <cmath>

#include "vecmath.h"

namespace {

constexpr double HALF_PI = 1.5707963267948966;
constexpr double EPS = 1e-12;

void expectVec(vec3 actual, vec3 expected, double eps = EPS) {
    EXPECT_NEAR(actual.x, expected.x, eps);
    EXPECT_NEAR(actual.y, expected.y, eps);
    EXPECT_NEAR(actual.z, expected.z, eps);
}

void translation(mat4 out, double x, double y, double z) {
    mat4SetScale(out, 1.0);
    out[12] = x;
    out[13] = y;
    out[14] = z;
}

} // namespace

TEST(Vec3, IsZeroIsExact) {
    EXPECT_EQ(vec3IsZero(vec3{-0.0, 0.0, 0.0}), 1);
    EXPECT_EQ(vec3IsZero(vec3{NAN, 0.0, 0.0}), 0);
    EXPECT_EQ(vec3IsZero(vec3{1e-300, 0.0, 0.0}), 0);
    EXPECT_EQ(vec3IsZero(vec3{0.0, 0.0, 1e-300}), 0);
    EXPECT_EQ(vec3IsZero(vec3Zero()), 1);
}

TEST(Vec3, ArithmeticAndNormalize) {
    expectVec(vec3Add({1, 2, 3}, {4, 5, 6}), {5, 7, 9});
    expectVec(vec3Subtract({1, 2, 3}, {4, 6, 8}), {-3, -4, -5});
    expectVec(vec3Multiply({1, -2, 3}, 2.0), {2, -4, 6});
    EXPECT_EQ(vec3DotProduct({1, 2, 3}, {4, 5, 6}), 32.0);
    EXPECT_EQ(vec3Length({0, 3, 4}), 5.0);
    expectVec(vec3Normalize({0, 3, 4}), {0, 0.6, 0.8});
    const vec3 nan = vec3Normalize(vec3Zero());
    EXPECT_TRUE(std::isnan(nan.x) && std::isnan(nan.y) && std::isnan(nan.z));
    expectVec(vec3CrossProduct({1, 0, 0}, {0, 1, 0}), {0, 0, 1});
    expectVec(vec3CrossProduct({0, 1, 0}, {1, 0, 0}), {0, 0, -1});
    const vec4 v = vec4Multiply(vec4{1, 2, 3, 4}, 0.5);
    EXPECT_EQ(v.x, 0.5);
    EXPECT_EQ(v.w, 2.0);
}

TEST(Vec3, NormalizeUsesOneDivision) {
    // One reciprocal times each component, which differs in the last bit from three divisions
    // for some inputs; the result must match the reciprocal form exactly.
    const vec3 v{1.0, 3.0, 7.0};
    const double inv = 1.0 / std::sqrt(59.0);
    const vec3 n = vec3Normalize(v);
    EXPECT_EQ(n.x, 1.0 * inv);
    EXPECT_EQ(n.y, 3.0 * inv);
    EXPECT_EQ(n.z, 7.0 * inv);
}

TEST(Quat, TurnsOfTheForwardDirection) {
    const vec3 forward{0, 0, -1};
    // A positive turn about +y swings -z towards -x; about +x towards +y.
    expectVec(quatMultiplyVector(quatRotate({0, 1, 0}, HALF_PI), forward), {-1, 0, 0});
    expectVec(quatMultiplyVector(quatRotate({1, 0, 0}, HALF_PI), forward), {0, 1, 0});
    // The pitch is taken about the already-yawed local x axis.
    const quat yawed_pitched = quatAddRotation(quatRotate({0, 1, 0}, HALF_PI), {1, 0, 0}, HALF_PI);
    expectVec(quatMultiplyVector(yawed_pitched, forward), {0, 1, 0});
    // The same turns composed the other way round give a different result.
    const quat pitched_yawed = quatAddRotation(quatRotate({1, 0, 0}, HALF_PI), {0, 1, 0}, HALF_PI);
    expectVec(quatMultiplyVector(pitched_yawed, forward), {-1, 0, 0});
}

TEST(Quat, IdentityAndProducts) {
    const quat id = quatIdentity();
    EXPECT_EQ(id.x, 0.0);
    EXPECT_EQ(id.w, 1.0);
    const vec3 axis{0.0, 0.6, 0.8};
    const quat a = quatAddRotation(quatIdentity(), axis, 0.7);
    const quat b = quatRotate(axis, 0.7);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.z, b.z);
    EXPECT_EQ(a.w, b.w);
    // a * b rotates by b first: i * j = k.
    const quat k = quatMultiply(quat{1, 0, 0, 0}, quat{0, 1, 0, 0});
    EXPECT_EQ(k.x, 0.0);
    EXPECT_EQ(k.y, 0.0);
    EXPECT_EQ(k.z, 1.0);
    EXPECT_EQ(k.w, 0.0);
    expectVec(quatMultiplyVector(id, {1, 2, 3}), {1, 2, 3});
}

TEST(Mat4, MultiplicationOrder) {
    mat4 t, s, out;
    translation(t, 1, 2, 3);
    mat4SetScale(s, 2.0);
    // mat4MultiplyMatrix(out, A, B) gives B * A: scaling after translating scales the
    // translation column as well.
    mat4MultiplyMatrix(out, t, s);
    EXPECT_EQ(out[0], 2.0);
    EXPECT_EQ(out[12], 2.0);
    EXPECT_EQ(out[13], 4.0);
    EXPECT_EQ(out[14], 6.0);
    EXPECT_EQ(out[15], 1.0);
    mat4MultiplyMatrix(out, s, t);
    EXPECT_EQ(out[12], 1.0);
    EXPECT_EQ(out[13], 2.0);
    EXPECT_EQ(out[14], 3.0);

    const vec4 p = mat4MultiplyVector(t, vec4{1, 1, 1, 1});
    EXPECT_EQ(p.x, 2.0);
    EXPECT_EQ(p.y, 3.0);
    EXPECT_EQ(p.z, 4.0);
    EXPECT_EQ(p.w, 1.0);
    const vec4 row = mat4GetRow(t, 1);
    EXPECT_EQ(row.x, 0.0);
    EXPECT_EQ(row.y, 1.0);
    EXPECT_EQ(row.w, 2.0);
}

TEST(Mat4, ProductOfTwoFullMatrices) {
    // Column-major, out = B * A, element (row r, column c) = sum over k of B(r, k) A(k, c).
    // A holds 1 to 16 and B mixed signs, so a swapped index or operand changes the result; the
    // entries are small integers, so the products are exact.
    mat4 a, b, out;
    const double b_values[16] = {-5, 2, -2, 5, 1, -3, 4, 0, -4, 3, -1, -5, 2, -2, 5, 1};
    for (int i = 0; i < 16; i++) {
        a[i] = i + 1;
        b[i] = b_values[i];
    }
    mat4MultiplyMatrix(out, a, b);
    const double expected[16] = {-7, -3, 23, -6, -31, -3, 47, -2, -55, -3, 71, 2, -79, -3, 95, 6};
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(out[i], expected[i]) << "element " << i;
}

TEST(Mat4, PerspectiveElementsAndDepths) {
    mat4 p;
    mat4Perspective(p, HALF_PI, 1.0, 1.0, 3.0);
    const double expected[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -2, -1, 0, 0, -3, 0};
    for (int i = 0; i < 16; i++)
        EXPECT_NEAR(p[i], expected[i], EPS) << "element " << i;
    const vec4 near_point = mat4MultiplyVector(p, vec4{0, 0, -1, 1});
    const vec4 far_point = mat4MultiplyVector(p, vec4{0, 0, -3, 1});
    EXPECT_NEAR(near_point.z / near_point.w, -1.0, EPS);
    EXPECT_NEAR(far_point.z / far_point.w, 1.0, EPS);
}

TEST(Mat4, LookAt) {
    mat4 v;
    mat4LookAt(v, {0, 0, 0}, {0, 0, -1}, {0, 1, 0});
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(v[i], (i % 5 == 0) ? 1.0 : 0.0) << "element " << i;

    // A camera at (1, 2, 3) looking down +x: the eye maps to the origin, the target to -z.
    mat4LookAt(v, {1, 2, 3}, {2, 2, 3}, {0, 1, 0});
    const vec4 eye = mat4MultiplyVector(v, vec4{1, 2, 3, 1});
    const vec4 ahead = mat4MultiplyVector(v, vec4{5, 2, 3, 1});
    expectVec({eye.x, eye.y, eye.z}, {0, 0, 0});
    expectVec({ahead.x, ahead.y, ahead.z}, {0, 0, -4});

    mat4LookAt(v, {1, 1, 1}, {1, 1, 1}, {0, 1, 0});
    EXPECT_TRUE(std::isnan(v[0]));
}
