/*
 * Checks the vector helpers on small inputs whose results can be worked out by hand, from products
 * and scaling to planes and the two-byte encoding of normals. Many results go through ExpectVecEq,
 * which allows no tolerance, so a change in rounding or in the order of float operations can fail
 * a test. Some outputs are filled with odd values first, so that a helper which leaves one
 * unwritten is noticed. The tests share no state and can run in any order.
 */
#include "common/vec_math.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korvex {
namespace {

// Exact component comparison (bit-for-bit apart from the sign of zero).
void ExpectVecEq(const Vec3& actual, const Vec3& expected) {
    // A NaN component fails here even when both sides hold one, because NaN never equals itself.
    EXPECT_EQ(actual.x, expected.x);
    EXPECT_EQ(actual.y, expected.y);
    EXPECT_EQ(actual.z, expected.z);
}

TEST(VecMath, IndexingReachesTheNamedComponents) {
    Vec3 v{1, 2, 3};
    v[1] = 5;
    EXPECT_EQ(v.y, 5);
    const Vec3& c = v;
    EXPECT_EQ(c[0], 1);
    EXPECT_EQ(c[2], 3);
}

TEST(VecMath, CrossProductIsRightHanded) {
    ExpectVecEq(CrossProduct(Vec3{1, 0, 0}, Vec3{0, 1, 0}), Vec3{0, 0, 1});
    ExpectVecEq(CrossProduct(Vec3{0, 1, 0}, Vec3{1, 0, 0}), Vec3{0, 0, -1});
    // x = 2*6 - 3*5 = -3, y = 3*4 - 1*6 = 6, z = 1*5 - 2*4 = -3.
    ExpectVecEq(CrossProduct(Vec3{1, 2, 3}, Vec3{4, 5, 6}), Vec3{-3, 6, -3});
}

struct NormalizeCase {
    const char* name;
    Vec3 in;
    Vec3 out;
    float length;
};

TEST(VecMath, Normalize) {
    const NormalizeCase cases[] = {
        {"zero stays zero", {0, 0, 0}, {0, 0, 0}, 0},
        {"negative axis", {0, 0, -2}, {0, 0, -1}, 2},
        {"three four five", {3, 0, 4}, {0.6f, 0, 0.8f}, 5},
    };
    for (const NormalizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The 7s prove that the zero vector's row gets zeros written, not an untouched output.
        Vec3 out{7, 7, 7};
        EXPECT_EQ(Vec3Normalize(c.in, out), c.length);
        EXPECT_TRUE(Vec3Equal(out, c.out));
        // Input and output may be the same vector, and the result must then match the separate one
        // exactly.
        Vec3 inPlace = c.in;
        Vec3Normalize(inPlace, inPlace);
        ExpectVecEq(inPlace, out);
    }
}

TEST(VecMath, ScalingMultipliesByTheReciprocal) {
    // (2, 3, 6) has length 7, and 3 * (1/7) differs from 3/7 in float: the result must be the
    // product with the reciprocal.
    ASSERT_NE(3 * (1.0f / 7.0f), 3.0f / 7.0f);
    Vec3 out;
    EXPECT_EQ(Vec3Normalize(Vec3{2, 3, 6}, out), 7);
    EXPECT_EQ(out.y, 3 * (1.0f / 7.0f));
    EXPECT_EQ(out.z, 6 * (1.0f / 7.0f));
    // The divisor here is the largest component, 7, not the length; the reciprocal rule is the
    // same.
    EXPECT_EQ(ColorScaleToMax(Vec3{3, 7, 6}, out), 7);
    EXPECT_EQ(out.x, 3 * (1.0f / 7.0f));
}

struct ColorCase {
    const char* name;
    Vec3 in;
    Vec3 out;
    // The signed maximum, not the largest magnitude: (-2, -4, -8) gives -2, and scaling by -0.5
    // turns it into (1, 2, 4).
    float max;
};

TEST(VecMath, ColorScaleToMax) {
    // Maxima of 4, 8 and -2 have exact reciprocals, so these rows need no tolerance. Black has no
    // usable reciprocal and gives white with a maximum of 0.
    const ColorCase cases[] = {
        {"black becomes white", {0, 0, 0}, {1, 1, 1}, 0},
        {"largest is green", {2, 4, 1}, {0.5f, 1, 0.25f}, 4},
        {"largest is red", {8, 2, 4}, {1, 0.25f, 0.5f}, 8},
        {"negative maximum scales too", {-2, -4, -8}, {1, 2, 4}, -2},
    };
    for (const ColorCase& c : cases) {
        SCOPED_TRACE(c.name);
        Vec3 out;
        EXPECT_EQ(ColorScaleToMax(c.in, out), c.max);
        ExpectVecEq(out, c.out);
    }
}

struct EqualCase {
    const char* name;
    Vec3 a;
    Vec3 b;
    bool equal;
};

TEST(VecMath, Vec3Equal) {
    const EqualCase cases[] = {
        {"identical", {1, 2, 3}, {1, 2, 3}, true},
        {"exactly the epsilon apart", {0, 0, 0}, {0.001f, 0, 0}, true},
        {"epsilon apart negatively", {0, 0, 0}, {0, -0.001f, 0}, true},
        {"just beyond the epsilon", {0, 0, 0}, {0, 0.0011f, 0}, false},
        {"only z differs", {5, 5, 5}, {5, 5, 5.01f}, false},
    };
    for (const EqualCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Vec3Equal(c.a, c.b), c.equal);
        EXPECT_EQ(Vec3Equal(c.b, c.a), c.equal);
    }
}

TEST(VecMath, MulAddAndNegate) {
    Vec3 a{1, 2, 3};
    ExpectVecEq(Vec3MulAdd(a, 2, Vec3{1, -1, 0.5f}), Vec3{3, 0, 4});
    a = Vec3MulAdd(a, -1, a);
    ExpectVecEq(a, Vec3{0, 0, 0});
    Vec3 n{1, 0, -2};
    Vec3Negate(n);
    ExpectVecEq(n, Vec3{-1, 0, 2});
    // ExpectVecEq treats 0 and -0 as equal, so the sign is checked apart: negating flips it,
    // whereas 0 - 0 would give +0.
    EXPECT_TRUE(std::signbit(n.y));
}

TEST(VecMath, BoundsFirstPointSetsBothEnds) {
    Vec3 mins;
    Vec3 maxs;
    ResetBounds(mins, maxs);
    // The empty box is inverted, mins above maxs, so a first point within +-99999 replaces both
    // ends at once.
    ExpectVecEq(mins, Vec3{99999, 99999, 99999});
    ExpectVecEq(maxs, Vec3{-99999, -99999, -99999});
    ExtendBounds(Vec3{1, -2, 3}, mins, maxs);
    ExpectVecEq(mins, Vec3{1, -2, 3});
    ExpectVecEq(maxs, Vec3{1, -2, 3});
    ExtendBounds(Vec3{-4, 5, 3}, mins, maxs);
    ExpectVecEq(mins, Vec3{-4, -2, 3});
    ExpectVecEq(maxs, Vec3{1, 5, 3});
}

TEST(VecMath, PlaneFromTriangleFacesWhereThePointsRunClockwise) {
    // Seen from above (+z) these run clockwise: (0,1) -> (1,1) -> (1,0).
    Vec3 normal;
    float dist = 0;
    // The normal agrees with (c - a) x (b - a) = (1, -1, 0) x (1, 0, 0) = (0, 0, 1), and dist is
    // its dot product with a point, 5.
    ASSERT_TRUE(PlaneFromTriangle(normal, dist, Vec3{0, 1, 5}, Vec3{1, 1, 5}, Vec3{1, 0, 5}));
    ExpectVecEq(normal, Vec3{0, 0, 1});
    EXPECT_EQ(dist, 5);
    // The reverse order faces down.
    ASSERT_TRUE(PlaneFromTriangle(normal, dist, Vec3{1, 0, 5}, Vec3{1, 1, 5}, Vec3{0, 1, 5}));
    ExpectVecEq(normal, Vec3{0, 0, -1});
    EXPECT_EQ(dist, -5);
}

TEST(VecMath, PlaneFromTriangleOfCollinearPointsFails) {
    // On failure normal is overwritten with the zero vector while dist keeps its old value.
    Vec3 normal{9, 9, 9};
    float dist = 42;
    EXPECT_FALSE(PlaneFromTriangle(normal, dist, Vec3{0, 0, 0}, Vec3{1, 1, 1}, Vec3{3, 3, 3}));
    ExpectVecEq(normal, Vec3{0, 0, 0});
    EXPECT_EQ(dist, 42);
}

struct AxialCase {
    const char* name;
    Vec3 normal;
    int type;
};

TEST(VecMath, AxialTypeOfNormal) {
    // A component must be exactly 1 or -1 to count as axial, the sign does not change the type,
    // and x is tried before z.
    const AxialCase cases[] = {
        {"plus x", {1, 0, 0}, PLANETYPE_X},
        {"minus y", {0, -1, 0}, PLANETYPE_Y},
        {"plus z", {0, 0, 1}, PLANETYPE_Z},
        {"nearly y is not y", {0, 0.99999f, 0.0044f}, PLANETYPE_NONAXIAL},
        {"diagonal", {0.6f, 0.8f, 0}, PLANETYPE_NONAXIAL},
        {"x tested before z", {1, 0, 1}, PLANETYPE_X},
    };
    for (const AxialCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AxialTypeOfNormal(c.normal), c.type);
    }
}

struct LatLongCase {
    const char* name;
    Vec3 normal;
    int latitude;
    int longitude;
};

TEST(VecMath, EncodeNormalLatLong) {
    const float h = std::sqrt(0.5f);
    // Latitude is the angle from +z and longitude the atan2 angle, both at 255 units per full turn
    // and truncated: 90 degrees is 63.75, stored as 63. With x and y both zero the rows expect 0
    // for up and 128 otherwise.
    const LatLongCase cases[] = {
        {"straight down", {0, 0, -1}, 128, 0},
        {"straight up", {0, 0, 1}, 0, 0},
        {"plus x", {1, 0, 0}, 63, 0},
        {"plus y", {0, 1, 0}, 63, 63},
        // atan2 gives -90 degrees = -63.75 units, truncated to -63, wrapped to 193
        {"minus y wraps", {0, -1, 0}, 63, 193},
        {"minus x", {-1, 0, 0}, 63, 127},
        {"down and out", {h, 0, -h}, 95, 0},
        {"zero direction counts as down", {0, 0, 0}, 128, 0},
    };
    for (const LatLongCase& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t bytes[2] = {77, 77};
        EncodeNormalLatLong(c.normal, bytes);
        EXPECT_EQ(bytes[0], c.latitude);
        EXPECT_EQ(bytes[1], c.longitude);
    }
}

TEST(VecMath, EncodeNormalLatLongClampsZ) {
    // z a hair beyond -1 (a direction not quite unit length) has no arc cosine; it encodes as
    // straight down rather than as garbage.
    uint8_t bytes[2] = {77, 77};
    EncodeNormalLatLong(Vec3{0.0001f, 0, -1.0001f}, bytes);
    // x is not zero here, so the 128 of the exact downward vector does not apply: 180 degrees is
    // 127.5 units, truncated to 127.
    EXPECT_EQ(bytes[0], 127);
    EXPECT_EQ(bytes[1], 0);
}

}  // namespace
}  // namespace korvex
