// Three-component vectors and the small set of operations all geometry is built on.
//
// Every result is stored as a 32-bit float and every operation is written out in a fixed order
// of float operations, so the same input gives the same bits on every machine (the build keeps
// contraction into fused multiply-adds off). Doubles appear only where noted.
//
// A plane given by value is a normal followed by a distance: p lies on it when
// DotProduct(normal, p) == dist and in front of it when DotProduct(normal, p) - dist > 0.
#pragma once

#include <cmath>
#include <cstdint>

namespace korvex {

// A point, direction or colour: three 32-bit floats, (0, 0, 0) unless given.
struct Vec3 {
    float x = 0;
    float y = 0;
    float z = 0;

    // Component `axis` (0 = x, 1 = y, 2 = z); other values are a caller bug.
    constexpr float& operator[](int axis);
    constexpr const float& operator[](int axis) const;
};

// The members in axis order, so that v[axis] is a well-defined member access.
inline constexpr float Vec3::*VEC3_AXES[3] = {&Vec3::x, &Vec3::y, &Vec3::z};

constexpr float& Vec3::operator[](int axis) { return this->*VEC3_AXES[axis]; }
constexpr const float& Vec3::operator[](int axis) const { return this->*VEC3_AXES[axis]; }

// Component-wise tolerance of Vec3Equal (a difference of exactly this much still counts as equal).
constexpr float VEC3_EQUAL_EPSILON = 0.001f;

// Plane types: the axis a normal lies along exactly, or none.
constexpr int PLANETYPE_X = 0;
constexpr int PLANETYPE_Y = 1;
constexpr int PLANETYPE_Z = 2;
constexpr int PLANETYPE_NONAXIAL = 3;

// ---- the plain operations

// a.x*b.x + a.y*b.y + a.z*b.z, summed left to right.
constexpr float DotProduct(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// a x b = (a.y*b.z - a.z*b.y, a.z*b.x - a.x*b.z, a.x*b.y - a.y*b.x).
constexpr Vec3 CrossProduct(const Vec3& a, const Vec3& b) {
    return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Component-wise sum, difference and scaling.
constexpr Vec3 operator+(const Vec3& a, const Vec3& b) { return Vec3{a.x + b.x, a.y + b.y, a.z + b.z}; }
constexpr Vec3 operator-(const Vec3& a, const Vec3& b) { return Vec3{a.x - b.x, a.y - b.y, a.z - b.z}; }
constexpr Vec3 operator*(const Vec3& v, float s) { return Vec3{v.x * s, v.y * s, v.z * s}; }
constexpr Vec3 operator*(float s, const Vec3& v) { return Vec3{s * v.x, s * v.y, s * v.z}; }
constexpr Vec3& operator+=(Vec3& a, const Vec3& b) { return a = a + b; }
constexpr Vec3& operator-=(Vec3& a, const Vec3& b) { return a = a - b; }
constexpr Vec3& operator*=(Vec3& v, float s) { return v = v * s; }

// Component-wise negation (-x, so a zero component becomes -0).
constexpr Vec3 operator-(const Vec3& v) { return Vec3{-v.x, -v.y, -v.z}; }

// ---- the named operations

// sqrt(x*x + y*y + z*z), in float.
inline float Vec3Length(const Vec3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// True when every component of a and b differs by at most VEC3_EQUAL_EPSILON.
inline bool Vec3Equal(const Vec3& a, const Vec3& b) {
    return std::fabs(a.x - b.x) <= VEC3_EQUAL_EPSILON && std::fabs(a.y - b.y) <= VEC3_EQUAL_EPSILON &&
           std::fabs(a.z - b.z) <= VEC3_EQUAL_EPSILON;
}

// a + s*b (the product rounded to float before the sum).
constexpr Vec3 Vec3MulAdd(const Vec3& a, float s, const Vec3& b) {
    return Vec3{a.x + s * b.x, a.y + s * b.y, a.z + s * b.z};
}

// Writes `in` scaled by 1/length to `out` and returns the length; a vector of length exactly 0
// gives (0, 0, 0) and 0. `out` may be `in`.
inline float Vec3Normalize(const Vec3& in, Vec3& out) {
    float length = Vec3Length(in);
    if (length == 0) {
        out = Vec3{};
        return 0;
    }
    float inverse = 1.0f / length;
    out = in * inverse;
    return length;
}

// Writes `in` scaled by 1/m to `out` and returns m, the largest component (the first wins a
// tie); m exactly 0 gives (1, 1, 1) and 0. `out` may be `in`.
inline float ColorScaleToMax(const Vec3& in, Vec3& out) {
    float m = in.x;
    if (in.y > m) {
        m = in.y;
    }
    if (in.z > m) {
        m = in.z;
    }
    if (m == 0) {
        out = Vec3{1, 1, 1};
        return 0;
    }
    float inverse = 1.0f / m;
    out = in * inverse;
    return m;
}

// Negates the three components in place.
inline void Vec3Negate(Vec3& v) { v = -v; }

// Empty bounds: mins (99999, 99999, 99999), maxs (-99999, -99999, -99999).
inline void ResetBounds(Vec3& mins, Vec3& maxs) {
    mins = Vec3{99999, 99999, 99999};
    maxs = Vec3{-99999, -99999, -99999};
}

// Grows the bounds to hold p; the two tests per axis are separate, so the first point added to
// reset bounds sets both mins and maxs.
inline void ExtendBounds(const Vec3& p, Vec3& mins, Vec3& maxs) {
    for (int axis = 0; axis < 3; axis++) {
        if (p[axis] < mins[axis]) {
            mins[axis] = p[axis];
        }
        if (p[axis] > maxs[axis]) {
            maxs[axis] = p[axis];
        }
    }
}

// The plane through a, b, c: normal = normalised (c - a) x (b - a), dist = dot(a, normal), so
// points that run clockwise seen from the front give the front. Returns false for collinear
// points, leaving normal (0, 0, 0) and dist untouched.
inline bool PlaneFromTriangle(Vec3& normal, float& dist, const Vec3& a, const Vec3& b, const Vec3& c) {
    if (Vec3Normalize(CrossProduct(c - a, b - a), normal) == 0) {
        return false;
    }
    dist = DotProduct(a, normal);
    return true;
}

// PLANETYPE_X, _Y or _Z when that component is exactly 1 or -1 (tested in that order), else
// PLANETYPE_NONAXIAL. Exact comparisons: snap normals first.
constexpr int AxialTypeOfNormal(const Vec3& normal) {
    if (normal.x == 1.0f || normal.x == -1.0f) {
        return PLANETYPE_X;
    }
    if (normal.y == 1.0f || normal.y == -1.0f) {
        return PLANETYPE_Y;
    }
    if (normal.z == 1.0f || normal.z == -1.0f) {
        return PLANETYPE_Z;
    }
    return PLANETYPE_NONAXIAL;
}

// Encodes a unit direction as two bytes: bytes[0] the latitude (acos z), bytes[1] the longitude
// (atan2 y, x), each in units of 360/255 degrees, truncated and wrapped to eight bits. Computed
// in double.
void EncodeNormalLatLong(const Vec3& normal, uint8_t bytes[2]);

}  // namespace korvex
