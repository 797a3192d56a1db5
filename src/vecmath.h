// Double-precision vectors, quaternions and column-major 4x4 matrices, header-only.
//
// Every operation is a small inline function, so the per-entity hot loops (motion, spin,
// culling, transforms) inline them. The arithmetic order of each operation is fixed, so results
// are bit-identical wherever they are computed.
#pragma once

#include <cmath>

struct vec3 {
    double x, y, z;
};

struct vec4 {
    double x, y, z, w;
};

// (x, y, z) is the vector part, w the scalar part; (0, 0, 0, 1) is the identity rotation.
struct quat {
    double x, y, z, w;
};

// Sixteen doubles, column-major: element (row r, column c) is m[c * 4 + r]; translation in 12..14.
typedef double mat4[16];

// ---- vectors ----------------------------------------------------------------------------------

inline vec3 vec3Zero() {
    return vec3{0.0, 0.0, 0.0};
}

// Exact comparison with no tolerance: -0.0 counts as zero, NaN does not.
inline int vec3IsZero(vec3 v) {
    return v.x == 0.0 && v.y == 0.0 && v.z == 0.0;
}

inline vec3 vec3Add(vec3 a, vec3 b) {
    return vec3{a.x + b.x, a.y + b.y, a.z + b.z};
}

inline vec3 vec3Subtract(vec3 a, vec3 b) {
    return vec3{a.x - b.x, a.y - b.y, a.z - b.z};
}

inline vec3 vec3Multiply(vec3 v, double s) {
    return vec3{v.x * s, v.y * s, v.z * s};
}

inline double vec3DotProduct(vec3 a, vec3 b) {
    double d = 0.0;
    d += a.x * b.x;
    d += a.y * b.y;
    d += a.z * b.z;
    return d;
}

inline double vec3Length(vec3 v) {
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// One division and three multiplications; the zero vector yields NaN in every component.
inline vec3 vec3Normalize(vec3 v) {
    return vec3Multiply(v, 1.0 / vec3Length(v));
}

inline vec3 vec3CrossProduct(vec3 a, vec3 b) {
    return vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

inline vec4 vec4Multiply(vec4 v, double s) {
    return vec4{v.x * s, v.y * s, v.z * s, v.w * s};
}

// ---- quaternions ------------------------------------------------------------------------------

inline quat quatIdentity() {
    return quat{0.0, 0.0, 0.0, 1.0};
}

// Rotation by angle about axis; the axis is expected to be of unit length.
inline quat quatRotate(vec3 axis, double angle) {
    const double s = std::sin(angle / 2.0);
    return quat{axis.x * s, axis.y * s, axis.z * s, std::cos(angle / 2.0)};
}

// Hamilton product a * b: applied to a vector it rotates by b first, then by a.
inline quat quatMultiply(quat a, quat b) {
    const vec3 av{a.x, a.y, a.z};
    const vec3 bv{b.x, b.y, b.z};
    vec3 v = vec3CrossProduct(av, bv);
    v = vec3Add(v, vec3Multiply(av, b.w));
    v = vec3Add(v, vec3Multiply(bv, a.w));
    return quat{v.x, v.y, v.z, a.w * b.w - vec3DotProduct(av, bv)};
}

// Adds a rotation about an axis of q's own (local) frame.
inline quat quatAddRotation(quat q, vec3 axis, double angle) {
    return quatMultiply(q, quatRotate(axis, angle));
}

// v rotated by the unit quaternion q: t = 2 (q.v x v); v + q.w t + q.v x t.
inline vec3 quatMultiplyVector(quat q, vec3 v) {
    const vec3 qv{q.x, q.y, q.z};
    const vec3 t = vec3Multiply(vec3CrossProduct(qv, v), 2.0);
    vec3 r = vec3Add(v, vec3Multiply(t, q.w));
    r = vec3Add(r, vec3CrossProduct(qv, t));
    return r;
}

// ---- matrices ---------------------------------------------------------------------------------

inline void mat4Zero(mat4 out) {
    for (int i = 0; i < 16; i++)
        out[i] = 0.0;
}

inline void mat4SetScale(mat4 out, double s) {
    mat4Zero(out);
    out[0] = s;
    out[5] = s;
    out[10] = s;
    out[15] = 1.0;
}

// out = B * A (so A = view, B = projection gives projection * view). out must differ from A, B.
// Each element is the sum over k = 0..3 in that order, starting from 0. The rows of a column
// are summed side by side, so the compiler can do two rows per vector instruction.
inline void mat4MultiplyMatrix(mat4 out, const mat4 a, const mat4 b) {
    for (int c = 0; c < 4; c++) {
        double sum[4] = {0.0, 0.0, 0.0, 0.0};
        for (int k = 0; k < 4; k++) {
            const double factor = a[c * 4 + k];
            for (int r = 0; r < 4; r++)
                sum[r] += b[k * 4 + r] * factor;
        }
        for (int r = 0; r < 4; r++)
            out[c * 4 + r] = sum[r];
    }
}

inline vec4 mat4MultiplyVector(const mat4 m, vec4 v) {
    const double in[4] = {v.x, v.y, v.z, v.w};
    double res[4];
    for (int r = 0; r < 4; r++) {
        double sum = 0.0;
        for (int c = 0; c < 4; c++)
            sum += m[c * 4 + r] * in[c];
        res[r] = sum;
    }
    return vec4{res[0], res[1], res[2], res[3]};
}

inline vec4 mat4GetRow(const mat4 m, int r) {
    return vec4{m[r], m[4 + r], m[8 + r], m[12 + r]};
}

// OpenGL perspective projection; fov is the full vertical field of view in radians.
inline void mat4Perspective(mat4 out, double fov, double aspect, double near_dist,
                            double far_dist) {
    const double f = 1.0 / std::tan(fov / 2.0);
    mat4Zero(out);
    out[0] = f / aspect;
    out[5] = f;
    out[10] = -(far_dist + near_dist) / (far_dist - near_dist);
    out[11] = -1.0;
    out[14] = -(2.0 * far_dist * near_dist) / (far_dist - near_dist);
}

// View matrix of a camera at eye looking at target: maps eye to the origin and the view
// direction to -z.
inline void mat4LookAt(mat4 out, vec3 eye, vec3 target, vec3 up) {
    const vec3 f = vec3Normalize(vec3Subtract(target, eye));
    const vec3 s = vec3Normalize(vec3CrossProduct(f, up));
    const vec3 u = vec3CrossProduct(s, f);
    out[0] = s.x;
    out[4] = s.y;
    out[8] = s.z;
    out[1] = u.x;
    out[5] = u.y;
    out[9] = u.z;
    out[2] = -f.x;
    out[6] = -f.y;
    out[10] = -f.z;
    out[3] = 0.0;
    out[7] = 0.0;
    out[11] = 0.0;
    for (int r = 0; r < 3; r++) {
        const vec4 row = mat4GetRow(out, r);
        out[12 + r] = -vec3DotProduct(vec3{row.x, row.y, row.z}, eye);
    }
    out[15] = 1.0;
}
