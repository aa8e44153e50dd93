/*
 * Pins down the shared plane table: planes are stored in pairs whose numbers differ in the lowest
 * bit, a request is snapped before it is looked up, and a hash of the distance narrows the search.
 * Tests that touch the table run in the PlaneTable fixture because the table and its hash are
 * global; the plain TESTs call the helpers for rounding, matching and hashing. Find may return an
 * existing plane, while FloatPlane adds a pair with the distance as given, which the bucket tests
 * use to place planes just off an integer.
 */
#include "common/planes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tests/support/global_state.h"
#include "tests/support/guards.h"

namespace korvex {
namespace {

// Every test starts and ends with an empty table.
class PlaneTable : public ::testing::Test {
protected:
    test::CleanGlobalState clean;

    static int Count() { return static_cast<int>(planes.size()); }

    // The normal is taken by value because FindOrCreatePlane writes the snapped normal back into
    // its argument. The copy absorbs that and lets callers pass braced temporaries.
    static int Find(Vec3 normal, float dist) { return FindOrCreatePlane(normal, dist); }
};

// Compares without tolerance, though EXPECT_EQ does not see the sign of a zero. The range asserts
// stop a -1 from being used as an index, but they return from this helper and not from the calling
// test.
void ExpectPlane(int planeNum, const Vec3& normal, float dist) {
    SCOPED_TRACE(planeNum);
    ASSERT_GE(planeNum, 0);
    ASSERT_LT(planeNum, static_cast<int>(planes.size()));
    const Plane& p = planes[planeNum];
    EXPECT_EQ(p.normal.x, normal.x);
    EXPECT_EQ(p.normal.y, normal.y);
    EXPECT_EQ(p.normal.z, normal.z);
    EXPECT_EQ(p.dist, dist);
}

// ---- pairs

TEST_F(PlaneTable, AxialPairKeepsThePositiveFacingEntryEven) {
    // The request faces down the z axis, so the pair is stored swapped: the opposite, (0,0,1) at
    // -64, takes number 0 and the request itself gets 1.
    EXPECT_EQ(Find({0, 0, -1}, 64), 1);
    ASSERT_EQ(Count(), 2);
    ExpectPlane(0, {0, 0, 1}, -64);
    ExpectPlane(1, {0, 0, -1}, 64);
    EXPECT_EQ(planes[0].type, PLANETYPE_Z);
    EXPECT_EQ(planes[1].type, PLANETYPE_Z);

    EXPECT_EQ(Find({0, 0, -1}, 64), 1);
    EXPECT_EQ(Find({0, 0, 1}, -64), 0);
    EXPECT_EQ(Count(), 2);
}

TEST_F(PlaneTable, NonAxialPairKeepsTheRequestEven) {
    EXPECT_EQ(Find({-0.6f, -0.8f, 0}, 10), 0);
    ASSERT_EQ(Count(), 2);
    ExpectPlane(0, {-0.6f, -0.8f, 0}, 10);
    ExpectPlane(1, {0.6f, 0.8f, 0}, -10);
    EXPECT_EQ(planes[1].type, PLANETYPE_NONAXIAL);
    // the opposite is formed as 0 - n, so its zero component is +0, not -0
    EXPECT_FALSE(std::signbit(planes[1].normal.z));
    EXPECT_EQ(Find({0.6f, 0.8f, 0}, -10), 1);
}

TEST_F(PlaneTable, EveryPlaneHasItsOppositeAtTheOtherNumberOfItsPair) {
    const struct {
        Vec3 normal;
        float dist;
    } requests[] = {
        {{1, 0, 0}, 0}, {{0, -1, 0}, -32}, {{0, 0, -1}, 8}, {{0.6f, 0, -0.8f}, 5}, {{-0.48f, 0.6f, -0.64f}, -100},
    };
    for (const auto& r : requests) {
        Vec3 normal = r.normal;
        int n = FindOrCreatePlane(normal, r.dist);
        ExpectPlane(n, r.normal, r.dist);
    }
    ASSERT_EQ(Count(), 10);
    for (int n = 0; n < Count(); n++) {
        SCOPED_TRACE(n);
        const Plane& p = planes[n];
        const Plane& q = planes[n ^ 1];
        EXPECT_EQ(q.normal.x, 0 - p.normal.x);
        EXPECT_EQ(q.normal.y, 0 - p.normal.y);
        EXPECT_EQ(q.normal.z, 0 - p.normal.z);
        EXPECT_EQ(q.dist, -p.dist);
        EXPECT_EQ(q.type, p.type);
        EXPECT_EQ(p.type, AxialTypeOfNormal(p.normal));
        // For an axial pair the even entry faces the positive way: the request (0,-1,0) at -32
        // gets number 3 and (0,1,0) at 32 sits at 2.
        if (n % 2 == 0 && p.type != PLANETYPE_NONAXIAL) {
            EXPECT_FALSE(p.normal.x < 0 || p.normal.y < 0 || p.normal.z < 0);
        }
    }
}

// ---- snapping

struct RoundCase {
    const char* name;
    Vec3 normal;
    float dist;
    Vec3 roundedNormal;
    float roundedDist;
};

TEST(PlaneRounding, RoundPlane) {
    // The cases bracket the two limits. A distance 0.009 from an integer snaps and one 0.02 away
    // does not; a normal component 0.000005 from 1 snaps to the axis and one 0.00002 away does
    // not.
    const RoundCase cases[] = {
        {"distance just below an integer", {0, 0, 1}, 63.995f, {0, 0, 1}, 64},
        {"distance just above an integer", {0, 0, 1}, 64.009f, {0, 0, 1}, 64},
        {"distance too far from an integer", {0, 0, 1}, 63.98f, {0, 0, 1}, 63.98f},
        {"half way stays", {0, 0, 1}, 0.5f, {0, 0, 1}, 0.5f},
        {"tiny negative becomes zero", {0, 0, 1}, -0.004f, {0, 0, 1}, 0},
        {"negative distance", {0, 0, 1}, -7.996f, {0, 0, 1}, -8},
        {"normal near +x", {0.999995f, 0.003f, 0}, 5, {1, 0, 0}, 5},
        {"normal near -y", {0, -0.999996f, 0.002f}, 5, {0, -1, 0}, 5},
        {"other components zeroed whatever their size", {0.999995f, 0.5f, 0.5f}, 5, {1, 0, 0}, 5},
        {"x snaps before y", {1.000001f, -0.999999f, 0}, 5, {1, 0, 0}, 5},
        {"not close enough to an axis", {0.99998f, 0.0063f, 0}, 5, {0.99998f, 0.0063f, 0}, 5},
    };
    for (const RoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        Vec3 normal = c.normal;
        float dist = c.dist;
        RoundPlane(normal, dist);
        EXPECT_EQ(normal.x, c.roundedNormal.x);
        EXPECT_EQ(normal.y, c.roundedNormal.y);
        EXPECT_EQ(normal.z, c.roundedNormal.z);
        EXPECT_EQ(dist, c.roundedDist);
        // Rounding -0.004 could leave -0, which compares equal to 0 above, so the sign bit is
        // checked separately.
        EXPECT_FALSE(std::signbit(dist) && dist == 0);
    }
}

TEST_F(PlaneTable, SnappedRequestsFindTheExistingPlane) {
    int at64 = Find({0, 0, 1}, 64);
    struct {
        const char* name;
        Vec3 normal;
        float dist;
        bool same;
    } cases[] = {
        {"63.995 snaps to 64", {0, 0, 1}, 63.995f, true},
        {"64.009 snaps to 64", {0, 0, 1}, 64.009f, true},
        {"normal within the snap of +z", {0.000004f, 0, 0.999995f}, 64, true},
        {"63.98 is another plane", {0, 0, 1}, 63.98f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int before = Count();
        int n = Find(c.normal, c.dist);
        EXPECT_EQ(n == at64, c.same);
        EXPECT_EQ(Count(), c.same ? before : before + 2);
    }
}

TEST_F(PlaneTable, TheRequestIsSnappedInPlace) {
    Vec3 normal{0.999995f, 0.003f, 0};
    // Called directly instead of through Find, whose copy would hide the change to the normal. The
    // distance is passed as a literal, so its snap from 100.004 to 100 shows in the stored plane
    // alone.
    int n = FindOrCreatePlane(normal, 100.004f);
    EXPECT_EQ(normal.x, 1);
    EXPECT_EQ(normal.y, 0);
    EXPECT_EQ(normal.z, 0);
    ExpectPlane(n, {1, 0, 0}, 100);
    EXPECT_EQ(planes[n].type, PLANETYPE_X);
}

struct MatchCase {
    const char* name;
    Vec3 normal;
    float dist;
    bool match;
};

TEST(PlaneRounding, PlanesMatchIsStrict) {
    Plane plane;
    plane.normal = Vec3{0, 0, 1};
    // With zeros in the plane the difference is the very literal passed in, so 0.01f is exactly on
    // the limit and no rounding of a subtraction blurs the boundary cases.
    plane.dist = 0;
    const MatchCase cases[] = {
        {"same", {0, 0, 1}, 0, true},
        {"distance inside the epsilon", {0, 0, 1}, 0.009f, true},
        {"distance exactly the epsilon", {0, 0, 1}, 0.01f, false},
        {"distance exactly the epsilon below", {0, 0, 1}, -0.01f, false},
        {"normal inside the epsilon", {0.000009f, 0, 1}, 0, true},
        {"normal exactly the epsilon", {0.00001f, 0, 1}, 0, false},
        {"opposite", {0, 0, -1}, 0, false},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PlanesMatch(plane, c.normal, c.dist), c.match);
    }
}

// ---- the hash

struct KeyCase {
    const char* name;
    float dist;
    int key;
};

TEST(PlaneRounding, PlaneHashKey) {
    // The keys follow the absolute distance divided by 8, cut to an integer and wrapped at 1024
    // buckets. So 3e9 gives 375000000, which leaves 960 modulo 1024, and 2147483520 gives
    // 268435440, which leaves 1008. Infinity and not-a-number have no such quotient and go to
    // bucket 0.
    const KeyCase cases[] = {
        {"zero", 0, 0},
        {"just below 8", 7.99f, 0},
        {"8", 8, 1},
        {"a plane and its opposite share a bucket", -8, 1},
        {"last bucket", 8191.9f, 1023},
        {"wraps to the first", 8192, 0},
        {"largest below 2^31", 2147483520.0f, 1008},
        {"2^31", 2147483648.0f, 0},
        {"beyond the int range", 3e9f, 960},
        {"beyond the int range, negative", -3e9f, 960},
        {"infinite", std::numeric_limits<float>::infinity(), 0},
        {"not a number", std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PlaneHashKey(c.dist), c.key);
    }
}

TEST_F(PlaneTable, PlanesAreFoundInTheNeighbouringBuckets) {
    // FloatPlane stores a distance without snapping, so a plane can sit just across a bucket
    // boundary from a request it matches.
    int below8 = FloatPlane(Vec3{0, 0, 1}, 7.995f);
    ASSERT_EQ(PlaneHashKey(7.995f), 0);
    ASSERT_EQ(PlaneHashKey(8), 1);
    EXPECT_EQ(Find({0, 0, 1}, 8), below8);

    // The same across the wrap: the request at 8192 hashes to bucket 0, and its lower neighbour is
    // the last bucket, 1023.
    int below8192 = FloatPlane(Vec3{0, 1, 0}, 8191.995f);
    ASSERT_EQ(PlaneHashKey(8191.995f), 1023);
    ASSERT_EQ(PlaneHashKey(8192), 0);
    EXPECT_EQ(Find({0, 1, 0}, 8192), below8192);
    EXPECT_EQ(Count(), 4);
}

TEST_F(PlaneTable, LookupOrderIsLowerBucketFirstThenNewestFirst) {
    // All three planes lie within 0.01 of 8, so a lookup of 8 matches each of them and the search
    // order decides which number comes back.
    int inBucket0 = FloatPlane(Vec3{1, 0, 0}, 7.996f);
    int olderInBucket1 = FloatPlane(Vec3{1, 0, 0}, 8.004f);
    // The later lookup at 8.012 does not snap and is 0.016 from the first plane, so it is left to
    // choose between 8.004 and 8.006.
    int newerInBucket1 = FloatPlane(Vec3{1, 0, 0}, 8.006f);
    ASSERT_EQ(PlaneHashKey(8.004f), 1);
    EXPECT_EQ(Find({1, 0, 0}, 8), inBucket0);
    // without the plane in bucket 0, the one linked last in bucket 1 comes first
    EXPECT_EQ(Find({1, 0, 0}, 8.012f), newerInBucket1);
    EXPECT_NE(olderInBucket1, newerInBucket1);
}

// ---- failures

TEST_F(PlaneTable, BadNormalsAreRefusedWithAMessage) {
    struct {
        const char* name;
        Vec3 normal;
    } cases[] = {{"zero", {0, 0, 0}}, {"too short", {0.4f, 0, 0}}, {"short skewed", {0.3f, 0.3f, 0.2f}}};
    Find({0, 0, 1}, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::MessageCapture capture;
        EXPECT_EQ(Find(c.normal, 16), -1);
        EXPECT_EQ(capture.text(), "FloatPlane: bad normal\n");
        EXPECT_EQ(Count(), 2);
    }
    // a length of exactly 0.5 is accepted
    EXPECT_GE(Find({0.5f, 0, 0}, 16), 2);
}

TEST_F(PlaneTable, PlaneNumFromPoints) {
    // clockwise seen from above: the plane faces up
    int up = PlaneNumFromPoints(Vec3{0, 1, 8}, Vec3{1, 1, 8}, Vec3{1, 0, 8});
    ExpectPlane(up, {0, 0, 1}, 8);
    EXPECT_EQ(PlaneNumFromPoints(Vec3{1, 0, 8}, Vec3{1, 1, 8}, Vec3{0, 1, 8}), up ^ 1);
    EXPECT_EQ(Count(), 2);

    test::MessageCapture capture;
    EXPECT_EQ(PlaneNumFromPoints(Vec3{0, 0, 0}, Vec3{1, 2, 3}, Vec3{2, 4, 6}), -1);
    EXPECT_EQ(capture.text(), "FloatPlane: bad normal\n");
    EXPECT_EQ(Count(), 2);
}

TEST_F(PlaneTable, TheLimitAllowsTheLastPairAndNoMore) {
    FloatPlane(Vec3{0, 0, 1}, 0);
    const Plane* first = &planes[0];
    // The plane at distance i gets number 2i, since FloatPlane adds two entries at a time. The
    // loop stops with room for exactly one more pair.
    for (int i = 1; Count() < static_cast<int>(MAX_MAP_PLANES) - 2; i++) {
        FloatPlane(Vec3{0, 0, 1}, static_cast<float>(i));
    }
    EXPECT_EQ(Find({1, 0, 0}, 1), static_cast<int>(MAX_MAP_PLANES) - 2);
    EXPECT_EQ(Count(), static_cast<int>(MAX_MAP_PLANES));
    // the table never moved while it grew
    EXPECT_EQ(first, &planes[0]);

    EXPECT_EQ(test::ExpectFatal([] { Find({0, 1, 0}, 1); }), "MAX_MAP_PLANES");
    EXPECT_EQ(test::ExpectFatal([] { FloatPlane(Vec3{0, 1, 0}, 1); }), "MAX_MAP_PLANES");
    EXPECT_EQ(Count(), static_cast<int>(MAX_MAP_PLANES));
    // existing planes are still found in a full table
    EXPECT_EQ(Find({1, 0, 0}, 1), static_cast<int>(MAX_MAP_PLANES) - 2);
    // The plane at distance 5 was stored at number 10, so its opposite is 11.
    EXPECT_EQ(Find({0, 0, -1}, -5), 11);
}

TEST_F(PlaneTable, ResetEmptiesTheTableAndItsHash) {
    Find({0, 0, 1}, 64);
    // This plane gets number 2 in the same bucket as the first, 64 / 8 = 8, so a bucket surviving
    // the reset would answer 2 below instead of 0.
    Find({1, 0, 0}, 64);
    ResetPlanes();
    EXPECT_EQ(Count(), 0);
    // a stale bucket would hand back a plane number beyond the empty table
    EXPECT_EQ(Find({1, 0, 0}, 64), 0);
    EXPECT_EQ(Count(), 2);
}

}  // namespace
}  // namespace korvex
