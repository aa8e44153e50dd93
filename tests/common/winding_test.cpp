/*
 * Checks the polygon code: building a huge square on a plane, cutting it by other planes,
 * classifying and measuring windings, and merging them into a convex hull. Points run clockwise
 * seen from the front of the plane, and several tests recover the plane with PlaneOfWinding to
 * prove that an operation kept that order. ClipWinding and ClipWindingInPlace run over the same
 * table from ClipCases, so the two must agree on the front piece. Inputs that break a limit run
 * under test::ExpectFatal, which hands back the message.
 */
#include "common/winding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <optional>
#include <vector>

#include "tests/support/guards.h"

namespace korvex {
namespace {

// Appends the points in the order given, counting on a new Winding to start with none. The length
// of the list is not checked here, so it must fit the array p.
Winding MakeWinding(std::initializer_list<Vec3> points) {
    Winding w;
    for (const Vec3& p : points) {
        w.p[w.numpoints++] = p;
    }
    return w;
}

std::vector<Vec3> PointsOf(const Winding& w) { return std::vector<Vec3>(w.p, w.p + w.numpoints); }

// Exact, ordered comparison of a winding's points.
void ExpectPoints(const Winding& w, const std::vector<Vec3>& expected) {
    // A wrong count ends this helper before the loop could index past expected; the calling test
    // itself goes on.
    ASSERT_EQ(w.numpoints, static_cast<int>(expected.size()));
    for (int i = 0; i < w.numpoints; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(w.p[i].x, expected[i].x);
        EXPECT_EQ(w.p[i].y, expected[i].y);
        EXPECT_EQ(w.p[i].z, expected[i].z);
    }
}

// A regular polygon of radius 100 around the origin in z = 0, clockwise seen from +z.
Winding RegularPolygon(int sides, double phase) {
    Winding w;
    w.numpoints = sides;
    for (int i = 0; i < sides; i++) {
        // The minus sign makes the angle fall from point to point, hence clockwise. The phase
        // turns the whole polygon, which can keep its corners off a clipping plane or place them
        // between those of another polygon.
        double angle = phase - 2 * M_PI * i / sides;
        w.p[i] = Vec3{static_cast<float>(100 * std::cos(angle)), static_cast<float>(100 * std::sin(angle)), 0};
    }
    return w;
}

// The 2 x 2 square around the origin in z = 0, clockwise seen from +z (the base winding's order).
const Winding SQUARE = MakeWinding({{1, 1, 0}, {1, -1, 0}, {-1, -1, 0}, {-1, 1, 0}});
const float H = std::sqrt(0.5f);

// ---- base windings

struct BaseCase {
    const char* name;
    Vec3 normal;
    float dist;
    Vec3 firstPoint;  // shows which up vector the major axis chose
};

TEST(Winding, BaseWindingForPlane) {
    // The up direction is +x when z is the major axis and +z otherwise, flattened onto the plane.
    // For normal (0.6, 0.8, 0) and dist 10 the centre is (6, 8, 0), and the first corner lies
    // 65536 along (0.8, -0.6, 0) and 65536 up, at (52434.8, -39313.6, 65536). On a tie the earlier
    // axis wins.
    const BaseCase cases[] = {
        {"plus z", {0, 0, 1}, 0, {65536, 65536, 0}},
        {"minus x, away from the origin", {-1, 0, 0}, 32, {-32, 65536, 65536}},
        {"major axis y", {0.6f, 0.8f, 0}, 10, {6 + 52428.8f, 8 - 39321.6f, 65536}},
        {"major axis x", {0.8f, 0.6f, 0}, 0, {39321.6f, -52428.8f, 65536}},
        {"tie of y and z keeps y", {0, H, H}, 0, {65536, -46341, 46341}},
        {"tie of x and z keeps x", {H, 0, H}, 0, {-46341, -65536, 46341}},
        {"skewed, major axis z", {0.48f, 0.6f, 0.64f}, 100, {0, 0, 0}},
    };
    for (const BaseCase& c : cases) {
        SCOPED_TRACE(c.name);
        Winding w = BaseWindingForPlane(c.normal, c.dist);
        ASSERT_EQ(w.numpoints, 4);
        // All zeros marks a row without a worked-out corner, as in the skewed case; it is still
        // held to the general checks below.
        if (c.firstPoint.x != 0 || c.firstPoint.y != 0 || c.firstPoint.z != 0) {
            EXPECT_NEAR(w.p[0].x, c.firstPoint.x, 0.5);
            EXPECT_NEAR(w.p[0].y, c.firstPoint.y, 0.5);
            EXPECT_NEAR(w.p[0].z, c.firstPoint.z, 0.5);
        }
        // every corner on the plane, sides of 2 * 65536, centred on normal * dist
        for (int i = 0; i < 4; i++) {
            // Floats just above 65536 are 1/128 apart, so an exact match cannot be expected on a
            // sloping plane.
            EXPECT_NEAR(DotProduct(w.p[i], c.normal) - c.dist, 0, 0.02);
            EXPECT_NEAR(Vec3Length(w.p[(i + 1) % 4] - w.p[i]), 131072, 0.05);
        }
        Vec3 center = CenterOfWinding(w);
        EXPECT_NEAR(Vec3Length(center - c.normal * c.dist), 0, 0.02);
        // clockwise from the front: the winding's own plane is the one asked for
        Vec3 normal;
        float dist = 0;
        PlaneOfWinding(w, normal, dist);
        EXPECT_TRUE(Vec3Equal(normal, c.normal));
        EXPECT_NEAR(dist, c.dist, 0.01);
    }
}

TEST(Winding, AxialBaseWindingIsExact) {
    Winding w = BaseWindingForPlane(Vec3{0, 0, 1}, 0);
    ExpectPoints(w, {{65536, 65536, 0}, {65536, -65536, 0}, {-65536, -65536, 0}, {-65536, 65536, 0}});
    Vec3 normal;
    float dist = 99;
    PlaneOfWinding(w, normal, dist);
    EXPECT_EQ(normal.x, 0);
    EXPECT_EQ(normal.y, 0);
    EXPECT_EQ(normal.z, 1);
    EXPECT_EQ(dist, 0);
    // 131072 squared is 2 to the 34th, which a float holds exactly.
    EXPECT_EQ(AreaOfWinding(w), 131072.0f * 131072.0f);
}

TEST(Winding, BaseWindingWithoutAnAxisIsFatal) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Comparisons with NaN are false, so no component can be picked as the largest, and the call
    // has to stop instead of going on without an axis.
    EXPECT_EQ(test::ExpectFatal([&] { BaseWindingForPlane(Vec3{nan, nan, nan}, 0); }),
              "BaseWindingForPlane: no axis found");
}

// ---- clipping

struct ClipCase {
    const char* name;
    Winding in;
    Vec3 normal;
    float dist;
    float epsilon;
    // No value means that the clip must leave this output empty.
    std::optional<std::vector<Vec3>> front;
    std::optional<std::vector<Vec3>> back;
};

std::vector<ClipCase> ClipCases() {
    // Against the plane y = 0 facing down, its distances are 0, -1 and 0. No point is strictly in
    // front, so there must be no front piece at all, not one made of the two points on the plane.
    const Winding triangle = MakeWinding({{0, 0, 0}, {1, 1, 0}, {1, 0, 0}});
    // In the axial split the corners lie 0.5, -1.5, -1.5 and 0.5 from the plane in some rotation,
    // so two edges cross it, and their split points go to both pieces, giving four points each. A
    // distance equal to epsilon counts as on the plane, and a winding with no point in front goes
    // whole to the back.
    return {
        {"axial split",
         SQUARE,
         {1, 0, 0},
         0.5f,
         0,
         {{{1, 1, 0}, {1, -1, 0}, {0.5f, -1, 0}, {0.5f, 1, 0}}},
         {{{0.5f, -1, 0}, {-1, -1, 0}, {-1, 1, 0}, {0.5f, 1, 0}}}},
        {"negative axial normal splits at -dist",
         SQUARE,
         {-1, 0, 0},
         -0.5f,
         0,
         {{{0.5f, -1, 0}, {-1, -1, 0}, {-1, 1, 0}, {0.5f, 1, 0}}},
         {{{1, 1, 0}, {1, -1, 0}, {0.5f, -1, 0}, {0.5f, 1, 0}}}},
        {"through two corners: the on points go to both",
         SQUARE,
         {H, -H, 0},
         0,
         0,
         {{{1, 1, 0}, {1, -1, 0}, {-1, -1, 0}}},
         {{{1, 1, 0}, {-1, -1, 0}, {-1, 1, 0}}}},
        {"lying on the plane goes to the back", SQUARE, {0, 0, 1}, 0, 0, std::nullopt, PointsOf(SQUARE)},
        {"wholly in front", SQUARE, {0, 0, 1}, -1, 0, PointsOf(SQUARE), std::nullopt},
        {"wholly behind", SQUARE, {0, 1, 0}, 2, 0, std::nullopt, PointsOf(SQUARE)},
        {"exactly epsilon in front is on", SQUARE, {1, 0, 0}, 0.5f, 0.5f, std::nullopt, PointsOf(SQUARE)},
        {"a vertex touching from behind", triangle, {0, -1, 0}, 0, 0, std::nullopt, PointsOf(triangle)},
    };
}

TEST(Winding, ClipWinding) {
    for (const ClipCase& c : ClipCases()) {
        SCOPED_TRACE(c.name);
        // Both outputs start out filled, so a side without a piece has to be cleared by the call.
        std::optional<Winding> front = SQUARE;
        std::optional<Winding> back = SQUARE;
        ClipWinding(c.in, c.normal, c.dist, c.epsilon, front, back);
        ASSERT_EQ(front.has_value(), c.front.has_value());
        ASSERT_EQ(back.has_value(), c.back.has_value());
        if (front) {
            ExpectPoints(*front, *c.front);
        }
        if (back) {
            ExpectPoints(*back, *c.back);
        }
    }
}

TEST(Winding, ClipWindingInPlaceKeepsExactlyTheFrontPiece) {
    for (const ClipCase& c : ClipCases()) {
        SCOPED_TRACE(c.name);
        std::optional<Winding> w = c.in;
        ClipWindingInPlace(w, c.normal, c.dist, c.epsilon);
        ASSERT_EQ(w.has_value(), c.front.has_value());
        if (w) {
            ExpectPoints(*w, *c.front);
        }
        // A plain Winding cannot be absent, so this overload reports through its return value and
        // leaves zero points when nothing is in front.
        Winding plain = c.in;
        EXPECT_EQ(ClipWindingInPlace(plain, c.normal, c.dist, c.epsilon), c.front.has_value());
        if (!c.front) {
            EXPECT_EQ(plain.numpoints, 0);
        }
    }
}

TEST(Winding, ClipWindingInPlaceOfNothingStaysNothing) {
    std::optional<Winding> w;
    ClipWindingInPlace(w, Vec3{1, 0, 0}, 0, 0);
    EXPECT_FALSE(w.has_value());
}

TEST(Winding, SplitPointsOnAxialPlanesTakeThePlanesCoordinate) {
    // Interpolating along these edges misses x = 0.3 by a rounding step; the split point must
    // lie on the plane exactly, whichever way the plane faces.
    const Winding triangle = MakeWinding({{0.1f, 0, 0}, {0.7f, 1, 0}, {0.7f, -1, 0}});
    float d1 = 0.1f - 0.3f;
    float d2 = 0.7f - 0.3f;
    float t = d1 / (d1 - d2);
    // Guards the premise: if interpolation happened to land on 0.3f, the checks below would pass
    // without showing anything.
    ASSERT_NE(0.1f + t * (0.7f - 0.1f), 0.3f);

    struct Facing {
        const char* name;
        Vec3 normal;
        float dist;
    };
    const Facing facings[] = {{"facing +x", {1, 0, 0}, 0.3f}, {"facing -x", {-1, 0, 0}, -0.3f}};
    for (const Facing& f : facings) {
        SCOPED_TRACE(f.name);
        std::optional<Winding> front;
        std::optional<Winding> back;
        ClipWinding(triangle, f.normal, f.dist, 0, front, back);
        ASSERT_TRUE(front && back);
        // Both pieces must hold the two split points with the same x, or a gap would open between
        // them.
        for (const Winding* piece : {&*front, &*back}) {
            int onPlane = 0;
            for (int i = 0; i < piece->numpoints; i++) {
                // x = 0.3 is a third of the way from 0.1 to 0.7, so y is 1/3 or -1/3 there.
                if (piece->p[i].x == 0.3f) {
                    onPlane++;
                    // the other coordinates are interpolated
                    EXPECT_NEAR(std::fabs(piece->p[i].y), 1.0 / 3.0, 1e-6);
                }
            }
            // The two edges that meet at x = 0.1 cross the plane; the one along x = 0.7 does not.
            EXPECT_EQ(onPlane, 2);
        }
        Winding chopped = triangle;
        ASSERT_TRUE(ClipWindingInPlace(chopped, f.normal, f.dist, 0));
        ExpectPoints(chopped, PointsOf(*front));
    }
}

TEST(Winding, ClippingKeepsTheOrientation) {
    Winding base = BaseWindingForPlane(Vec3{0.48f, 0.6f, 0.64f}, 100);
    std::optional<Winding> front;
    std::optional<Winding> back;
    // The plane is not axial, so its split points are interpolated and pick up rounding, hence the
    // tolerance on dist below.
    ClipWinding(base, Vec3{0.6f, -0.8f, 0}, 1000, 0.1f, front, back);
    ASSERT_TRUE(front && back);
    for (const Winding* piece : {&*front, &*back}) {
        Vec3 normal;
        float dist = 0;
        PlaneOfWinding(*piece, normal, dist);
        EXPECT_TRUE(Vec3Equal(normal, Vec3{0.48f, 0.6f, 0.64f}));
        EXPECT_NEAR(dist, 100, 0.05);
    }
    // The pieces must neither overlap nor leave a gap. The base area is about 1.7e10, so the
    // tolerance is relative and comes to some 1.7e5.
    EXPECT_NEAR(AreaOfWinding(*front) + AreaOfWinding(*back), AreaOfWinding(base), AreaOfWinding(base) * 1e-5);
}

TEST(Winding, ClippingLargeWindings) {
    // A split allocates room for four more points, so 59 points is the most that can be split.
    std::optional<Winding> front;
    std::optional<Winding> back;
    ClipWinding(RegularPolygon(59, 0.01), Vec3{1, 0, 0}, 0, 0, front, back);
    ASSERT_TRUE(front && back);
    // Two edges cross x = 0 and each split point is counted in both pieces: 59 + 2 * 2. The phase
    // of 0.01 keeps the corners off the plane; one lying on it would change the sum.
    EXPECT_EQ(front->numpoints + back->numpoints, 59 + 4);

    Winding sixty = RegularPolygon(60, 0.01);
    // 60 + 4 = 64 is refused, although each piece would have only about half that many points.
    EXPECT_EQ(test::ExpectFatal([&] { ClipWinding(sixty, Vec3{1, 0, 0}, 0, 0, front, back); }),
              "AllocWinding failed: MAX_POINTS_ON_WINDING exceeded");
    EXPECT_EQ(test::ExpectFatal([&] { ClipWindingInPlace(sixty, Vec3{1, 0, 0}, 0, 0); }),
              "AllocWinding failed: MAX_POINTS_ON_WINDING exceeded");
    // Nothing is split when the plane misses it, so nothing is allocated beyond its own size.
    ClipWinding(sixty, Vec3{1, 0, 0}, -200, 0, front, back);
    ASSERT_TRUE(front.has_value());
    // The failed in-place call above must have left sixty as it was, since its 60 points are
    // expected here.
    EXPECT_EQ(front->numpoints, 60);
    EXPECT_TRUE(ClipWindingInPlace(sixty, Vec3{1, 0, 0}, -200, 0));
}

TEST(Winding, NonConvexInputThatOutgrowsTheEstimateIsFatal) {
    // A zigzag crossing the plane at every edge: each piece gets 5 corners and 10 split points,
    // more than the 10 + 4 a convex polygon could need.
    Winding zigzag;
    zigzag.numpoints = 10;
    for (int i = 0; i < 10; i++) {
        // Even points lie above y = 0 and odd ones below. Ten is even, so the closing edge from
        // the last point to the first crosses as well.
        zigzag.p[i] = Vec3{static_cast<float>(i), i % 2 == 0 ? 1.0f : -1.0f, 0};
    }
    std::optional<Winding> front;
    std::optional<Winding> back;
    EXPECT_EQ(test::ExpectFatal([&] { ClipWinding(zigzag, Vec3{0, 1, 0}, 0, 0, front, back); }),
              "ClipWinding: points exceeded estimate");
    EXPECT_EQ(test::ExpectFatal([&] { ClipWindingInPlace(zigzag, Vec3{0, 1, 0}, 0, 0); }),
              "ClipWinding: points exceeded estimate");
}

// ---- side of a plane

struct SideCase {
    const char* name;
    Winding w;
    int side;
};

TEST(Winding, SideOfWinding) {
    // against the plane z = 0
    const SideCase cases[] = {
        {"in front", MakeWinding({{0, 0, 1}, {1, 0, 2}, {1, 1, 0}}), SIDE_FRONT},
        {"behind", MakeWinding({{0, 0, -1}, {1, 0, 0}, {1, 1, -0.5f}}), SIDE_BACK},
        {"within the epsilon is on", MakeWinding({{0, 0, 0.1f}, {1, 0, -0.1f}, {1, 1, 0}}), SIDE_ON},
        {"crossing", MakeWinding({{0, 0, 1}, {1, 0, -1}, {1, 1, 0}}), SIDE_CROSS},
        {"crossing whatever follows", MakeWinding({{0, 0, -1}, {1, 0, 1}, {1, 1, -5}, {0, 1, -5}}), SIDE_CROSS},
        {"no points is on", Winding{}, SIDE_ON},
    };
    for (const SideCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SideOfWinding(c.w, Vec3{0, 0, 1}, 0), c.side);
    }
}

// ---- measures and copies

TEST(Winding, AreaCenterAndBounds) {
    Winding offset = SQUARE;
    for (int i = 0; i < offset.numpoints; i++) {
        // Off the origin the area must stay 4, while the centre and the bounds move along with the
        // points.
        offset.p[i] += Vec3{3, 4, 5};
    }
    EXPECT_EQ(AreaOfWinding(offset), 4);
    Vec3 center = CenterOfWinding(offset);
    EXPECT_EQ(center.x, 3);
    EXPECT_EQ(center.y, 4);
    EXPECT_EQ(center.z, 5);
    Vec3 mins;
    Vec3 maxs;
    BoundsOfWinding(offset, mins, maxs);
    EXPECT_TRUE(Vec3Equal(mins, Vec3{2, 3, 5}));
    EXPECT_TRUE(Vec3Equal(maxs, Vec3{4, 5, 5}));

    EXPECT_EQ(AreaOfWinding(MakeWinding({{0, 0, 0}, {0, 3, 0}, {4, 0, 0}})), 6);
    // the sum is scaled by 1/numpoints, which differs from dividing by it
    ASSERT_NE(5 * (1.0f / 3.0f), 5.0f / 3.0f);
    // The x values add up to 1 + 2 + 2 = 5.
    EXPECT_EQ(CenterOfWinding(MakeWinding({{1, 0, 0}, {2, 0, 0}, {2, 1, 0}})).x, 5 * (1.0f / 3.0f));
    // With no points the reciprocal would be infinite, and 0 times infinity is NaN; the centre
    // must come out as zero instead.
    Vec3 none = CenterOfWinding(Winding{});
    EXPECT_EQ(none.x, 0);
    EXPECT_EQ(none.y, 0);
    EXPECT_EQ(none.z, 0);
}

TEST(Winding, FlipReversesAndFacesTheOtherWay) {
    Winding flipped = FlipWinding(SQUARE);
    // The points are listed from last to first, which turns the normal from +z to -z.
    ExpectPoints(flipped, {{-1, 1, 0}, {-1, -1, 0}, {1, -1, 0}, {1, 1, 0}});
    Vec3 normal;
    float dist = 0;
    PlaneOfWinding(flipped, normal, dist);
    EXPECT_EQ(normal.z, -1);
    ExpectPoints(DuplicateWinding(SQUARE), PointsOf(SQUARE));
}

TEST(Winding, NoWindingReachesSixtyFourPoints) {
    // The argument is the room asked for, not a count of points: the new winding is empty. 63 is
    // the largest request accepted.
    EXPECT_EQ(AllocWinding(63).numpoints, 0);
    const std::string message = "AllocWinding failed: MAX_POINTS_ON_WINDING exceeded";
    EXPECT_EQ(test::ExpectFatal([] { AllocWinding(64); }), message);
    Winding full;
    // Setting the count is enough, because the size alone is what gets refused. Copying and
    // flipping both fail with AllocWinding's message.
    full.numpoints = MAX_POINTS_ON_WINDING;
    EXPECT_EQ(test::ExpectFatal([&] { DuplicateWinding(full); }), message);
    EXPECT_EQ(test::ExpectFatal([&] { FlipWinding(full); }), message);
}

// ---- hulls

TEST(Winding, MergeTwoSquaresIntoTheirOutline) {
    const Vec3 up{0, 0, 1};
    const Winding left = MakeWinding({{0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 0}});
    const Winding right = MakeWinding({{1, 1, 0}, {2, 1, 0}, {2, 0, 0}, {1, 0, 0}});
    std::optional<Winding> hull;
    // With no hull yet, the first winding is taken over point for point.
    MergeWindingIntoHull(left, hull, up);
    ASSERT_TRUE(hull.has_value());
    ExpectPoints(*hull, PointsOf(left));
    MergeWindingIntoHull(right, hull, up);
    // (2, 1) enters first and replaces (1, 1), then (2, 0) replaces (1, 0): corners in line with
    // their neighbours are dropped, and the point added last leads the list.
    ExpectPoints(*hull, {{2, 0, 0}, {0, 0, 0}, {0, 1, 0}, {2, 1, 0}});
    Vec3 normal;
    float dist = 0;
    PlaneOfWinding(*hull, normal, dist);
    EXPECT_TRUE(Vec3Equal(normal, up));
}

TEST(Winding, PointsWithinTheEpsilonDoNotGrowTheHull) {
    const Vec3 up{0, 0, 1};
    std::optional<Winding> hull = SQUARE;
    // inside, on an edge, and 0.09 beyond an edge
    MergeWindingIntoHull(MakeWinding({{0, 0, 0}, {1, 0, 0}, {1.09f, 0.5f, 0}}), hull, up);
    ExpectPoints(*hull, PointsOf(SQUARE));
    // 0.2 beyond the edge x = 1 is outside
    MergeWindingIntoHull(MakeWinding({{1.2f, 0, 0}}), hull, up);
    // The new corner goes between (1, 1) and (1, -1) and adds a triangle of 0.5 * 2 * 0.2 = 0.2 to
    // the area of 4.
    EXPECT_EQ(hull->numpoints, 5);
    EXPECT_NEAR(AreaOfWinding(*hull), 4.2, 1e-5);
}

TEST(Winding, HullEpsilonBoundariesAreInclusive) {
    // The square x in [-2, 0], y in [-2, 0] has its edges on the axes, so distances from them are
    // exact. A point exactly 0.1 beyond an edge is outside; an edge with the point exactly 0.1
    // behind it still faces the point, so the corner between it and the crossed edge goes.
    const Vec3 up{0, 0, 1};
    const Winding square = MakeWinding({{-2, 0, 0}, {0, 0, 0}, {0, -2, 0}, {-2, -2, 0}});
    std::optional<Winding> hull = square;
    MergeWindingIntoHull(MakeWinding({{-1, 0.1f, 0}}), hull, up);
    // (-1, 0.1) lies beyond the top edge alone, so the four corners stay and it becomes the fifth
    // point.
    EXPECT_EQ(hull->numpoints, 5);

    hull = square;
    MergeWindingIntoHull(MakeWinding({{0.5f, -0.1f, 0}}), hull, up);
    // The point is 0.5 beyond the edge x = 0 and 0.1 behind the edge y = 0, so the corner (0, 0)
    // between them is dropped and four points remain, the new one first.
    ExpectPoints(*hull, {{0.5f, -0.1f, 0}, {0, -2, 0}, {-2, -2, 0}, {-2, 0, 0}});
}

TEST(Winding, HullOfTooManyPointsIsFatal) {
    // Two 60-gons half a step apart: every corner of the second lies outside the first, so the
    // outline would need 120 points.
    std::optional<Winding> hull = RegularPolygon(60, 0);
    // The middle of an edge lies 100 * cos(3 degrees) = 99.86 from the origin, so each turned
    // corner stands 0.14 outside, just over the 0.1 epsilon. With a radius of 50 it would be 0.07
    // and the hull would not grow.
    Winding turned = RegularPolygon(60, M_PI / 60);
    EXPECT_EQ(test::ExpectFatal([&] { MergeWindingIntoHull(turned, hull, Vec3{0, 0, 1}); }),
              "AllocWinding failed: MAX_POINTS_ON_WINDING exceeded");
}

}  // namespace
}  // namespace korvex
