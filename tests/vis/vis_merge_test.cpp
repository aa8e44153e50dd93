// Merging: clusters joined when their union stays convex, coplanar portals joined along a shared
// edge, hint portals left alone, and rows of merged clusters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "common/work_items.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"
#include "tests/support/portal_text.h"
#include "vis/vis_driver.h"
#include "vis/vis_merge.h"

namespace korvex {
namespace {

using test::BoxFaces;
using test::HandFace;
using test::HandPortal;
using test::RectPortal;

// The first list is taken by value, so the copy grows and the caller's list is left as it was.
// Calls nest to chain three or more lists.
std::vector<HandFace> Join(std::vector<HandFace> a, const std::vector<HandFace>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Every record that is not removed must be listed by exactly one unmerged cluster.
void ExpectEveryActivePortalListedOnce(const PortalFile& portals) {
    // One counter per directed record. A record left out ends at 0 and one listed by two clusters
    // ends at 2, so both kinds of error fail the comparison below.
    std::vector<int> listed(portals.visPortals.size(), 0);
    for (int c = 0; c < portals.portalClusters(); ++c) {
        // A value below zero marks a cluster that has not been merged into another. The lists of
        // merged clusters are skipped, so a record found only there counts as unlisted.
        if (portals.visLeafs[static_cast<size_t>(c)].merged < 0) {
            for (int index : portals.visLeafs[static_cast<size_t>(c)].portals) {
                listed[static_cast<size_t>(index)]++;
            }
        }
    }
    for (size_t i = 0; i < portals.visPortals.size(); ++i) {
        EXPECT_EQ(listed[i], portals.visPortals[i].removed ? 0 : 1) << "record " << i;
    }
}

// Each case loads a small hand-made level, merges it and checks the return value, the surviving
// records and the portal lists. The last argument of BoxFaces names the sides left out because a
// portal lies there: in the first case each box keeps 5 of its 6 sides.
TEST(MergeVisLeaves, JoinsOnlyClustersWhoseUnionIsConvex) {
    struct Case {
        const char* name;
        int clusters;
        std::vector<HandPortal> portals;
        std::vector<HandFace> faces;
        int merged;
    };
    // two boxes side by side, the whole shared wall a portal
    const Case cases[] = {
        {"boxes sharing a whole wall", 2, {RectPortal(0, 1, 0, 64, {0, 0, 0}, {0, 64, 64}, {32, 32, 32})},
         Join(BoxFaces(0, {0, 0, 0}, {64, 64, 64}, {1}), BoxFaces(1, {64, 0, 0}, {128, 64, 64}, {0})), 1},
        {"the same through a hint portal", 2, {RectPortal(0, 1, 0, 64, {0, 0, 0}, {0, 64, 64}, {32, 32, 32}, true)},
         Join(BoxFaces(0, {0, 0, 0}, {64, 64, 64}, {1}), BoxFaces(1, {64, 0, 0}, {128, 64, 64}, {0})), 0},
        // an L: box 1 stands on the left half of box 0's top
        {"an L", 2, {RectPortal(0, 1, 2, 64, {0, 0, 0}, {64, 64, 0}, {32, 32, 32})},
         Join(Join(BoxFaces(0, {0, 0, 0}, {128, 64, 64}, {5}),
                   {HandFace{0, test::Facing(test::AxialRect(2, 64, {64, 0, 0}, {128, 64, 0}), {96, 32, 32})}}),
              BoxFaces(1, {0, 0, 64}, {64, 64, 128}, {4})),
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CleanGlobalState clean;
        PortalFile portals = test::LoadPortalText(test::PortalFileText(c.clusters, c.portals, c.faces));
        test::MessageCapture quiet;
        EXPECT_EQ(MergeVisLeaves(portals, false), c.merged);
        // One portal in the text becomes two directed records, one for each way through. When its
        // two clusters become one it lies inside the result, so both go and the count drops from 2
        // to 0.
        EXPECT_EQ(ReportActivePortals(portals), c.merged ? 0 : 2);
        ExpectEveryActivePortalListedOnce(portals);
        if (c.merged) {
            // Cluster 0 is folded into cluster 1, so the surviving face list is the one at index
            // 1: 5 faces from each box make 10.
            EXPECT_EQ(portals.visLeafs[0].merged, 1);
            EXPECT_EQ(portals.visFaceLeafs[1].portals.size(), 10u);  // both boxes' faces
        }
    }
}

// Three boxes: 1 beside 0, 2 on top of 0. 0 + 1 and 0 + 2 are boxes, all three an L.
std::string ThreeBoxes() {
    // Box 0 has a portal on two sides, which is why two of its faces are left out below while
    // boxes 1 and 2 each lack one.
    std::vector<HandPortal> portals = {RectPortal(0, 1, 0, 64, {0, 0, 0}, {0, 64, 64}, {32, 32, 32}),
                                       RectPortal(0, 2, 2, 64, {0, 0, 0}, {64, 64, 0}, {32, 32, 32})};
    std::vector<HandFace> faces = Join(Join(BoxFaces(0, {0, 0, 0}, {64, 64, 64}, {1, 5}),
                                            BoxFaces(1, {64, 0, 0}, {128, 64, 64}, {0})),
                                       BoxFaces(2, {0, 0, 64}, {64, 64, 128}, {4}));
    return test::PortalFileText(3, portals, faces);
}

// Cluster 0 goes into 1 first. Adding 2 would then make the L, so exactly one merge is expected
// with either value of hint, and cluster 2 stays its own root.
TEST(MergeVisLeaves, HintRevisitsMergedClustersThroughTheirRoot) {
    for (bool hint : {false, true}) {
        SCOPED_TRACE(hint ? "-hint" : "-merge");
        test::CleanGlobalState clean;
        PortalFile portals = test::LoadPortalText(ThreeBoxes());
        test::MessageCapture quiet;
        EXPECT_EQ(MergeVisLeaves(portals, hint), 1);
        EXPECT_EQ(portals.RootCluster(0), 1);
        EXPECT_EQ(portals.RootCluster(2), 2);
        ExpectEveryActivePortalListedOnce(portals);

        // every cluster sees every other, merged ones what their root sees
        threadCount = 1;
        // ComputeVisibility does no merging itself, so it works on what the MergeVisLeaves call
        // above left behind.
        VisOptions options;
        options.merge = true;
        options.hint = hint;
        ComputeVisibility(portals, options);
        for (int c = 0; c < 3; ++c) {
            // Cluster 0 has no portals of its own to look through any more. Its row is built from
            // those of root 1, and its own bit is set because the bit of its root is.
            EXPECT_EQ(test::RowClusters(c), (std::vector<int>{0, 1, 2})) << c;
        }
    }
}

TEST(MergeCoplanarPortals, JoinsPortalsSharingAnEdgeInOnePlane) {
    struct Case {
        const char* name;
        std::vector<Vec3> second;  // the second portal, beside the square y 0 .. 64, z 0 .. 64 on x = 0
        // Joins expected in one direction; when it is 0, the points value is simply the corner
        // count of the untouched first square.
        int merged;
        int points;                // of the joined portal
    };
    // Points that end up in the middle of a straight side are dropped. Two squares give 4 + 4
    // corners, less 2 shared duplicates and 2 straight points, so 4; the triangle gives 4 + 3 - 2
    // - 1 = 4. In the concave case the lower side runs level to y 64 and then drops to z -32,
    // which bends the outline inwards at the shared edge.
    const Case cases[] = {
        {"squares sharing an edge", test::AxialRect(0, 0, {0, 64, 0}, {0, 128, 64}), 1, 4},
        {"a triangle continuing one side", {{0, 64, 0}, {0, 128, 0}, {0, 64, 64}}, 1, 4},
        {"a gap between them", test::AxialRect(0, 0, {0, 65, 0}, {0, 128, 64}), 0, 4},
        {"a concave union", {{0, 64, 0}, {0, 128, -32}, {0, 128, 64}, {0, 64, 64}}, 0, 4},
        {"a shared edge at an angle", {{0, 64, 0}, {64, 128, 0}, {64, 128, 64}, {0, 64, 64}}, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CleanGlobalState clean;
        // Both windings are turned towards a point at x = -32, so the two portals face the same
        // way.
        std::vector<HandPortal> portals = {RectPortal(0, 1, 0, 0, {0, 0, 0}, {0, 64, 64}, {-32, 32, 32}),
                                           HandPortal{0, 1, test::Facing(c.second, {-32, 96, 32})}};
        PortalFile file = test::LoadPortalText(test::PortalFileText(2, portals));
        const std::vector<VisPortal>& visPortals = file.visPortals;
        test::MessageCapture capture;
        EXPECT_EQ(MergeCoplanarPortals(file), 2 * c.merged);  // once from each side
        EXPECT_EQ(visPortals[0].winding.numpoints, c.points);
        // Records come in pairs, so 0 and 1 belong to the first portal and 2 is the first
        // direction of the second. The join keeps record 0 and removes record 2.
        EXPECT_EQ(visPortals[2].removed, c.merged);
        // the joined portal spans both
        float maxY = 0;
        for (int k = 0; k < visPortals[0].winding.numpoints; ++k) {
            maxY = std::max(maxY, visPortals[0].winding.p[k].y);
        }
        EXPECT_FLOAT_EQ(maxY, c.merged ? 128 : 64);
    }
}

TEST(TryMergePortalWindings, AUnionTooBigForAWindingKeepsTheTwo) {
    // the two halves of a regular polygon, cut along a diameter through two corners, points
    // clockwise seen from +z
    for (int corners : {62, 64}) {
        SCOPED_TRACE(corners);
        std::vector<Vec3> ring;
        for (int k = 0; k < corners; ++k) {
            // The negative angle makes the corners run clockwise seen from +z, matching the normal
            // passed to the merge.
            double a = -2 * M_PI * k / corners;
            ring.push_back(Vec3{static_cast<float>(100 * std::cos(a)), static_cast<float>(100 * std::sin(a)), 0});
        }
        Winding lower;
        Winding upper;
        lower.Reserve(corners);
        upper.Reserve(corners);
        // Both ends of the cut belong to both halves, hence the inclusive bound. With 62 corners
        // each half has 32 points, and 32 + 32 - 2 shared ones gives 62 again; with 64 it is 33 +
        // 33 - 2 = 64.
        for (int k = 0; k <= corners / 2; ++k) {
            lower.p[lower.numpoints++] = ring[static_cast<size_t>(k)];
        }
        for (int k = corners / 2; k <= corners; ++k) {
            // The last step, k equal to corners, wraps round to corner 0 and closes the upper half
            // on the cut.
            upper.p[upper.numpoints++] = ring[static_cast<size_t>(k % corners)];
        }
        std::optional<Winding> joined = TryMergePortalWindings(lower, upper, {0, 0, 1});
        if (corners < MAX_MERGED_PORTAL_POINTS) {
            // The assertion ends the test here on failure, so the empty optional is not
            // dereferenced on the next line.
            ASSERT_TRUE(joined.has_value());
            EXPECT_EQ(joined->numpoints, corners);
        } else {
            EXPECT_FALSE(joined.has_value());
        }
    }
}

// Three squares in a row collapse into one, which takes two joins in each direction, 4 in all. Of
// the six records two remain, and the joined portal keeps its hint flag although the third square
// has none.
TEST(MergeCoplanarPortals, HintFlagsAreJoined) {
    test::CleanGlobalState clean;
    std::vector<HandPortal> portals = {RectPortal(0, 1, 0, 0, {0, 0, 0}, {0, 64, 64}, {-32, 32, 32}, true),
                                       RectPortal(0, 1, 0, 0, {0, 64, 0}, {0, 128, 64}, {-32, 32, 32}, true),
                                       RectPortal(0, 1, 0, 0, {0, 128, 0}, {0, 192, 64}, {-32, 32, 32}, false)};
    PortalFile file = test::LoadPortalText(test::PortalFileText(2, portals));
    test::MessageCapture capture;
    EXPECT_EQ(MergeCoplanarPortals(file), 4);
    EXPECT_NE(capture.text().find("     2 hint portals merged\n"), std::string::npos) << capture.text();
    EXPECT_EQ(file.visPortals[0].hint, 1);
    EXPECT_EQ(file.visPortals[0].winding.numpoints, 4);
    EXPECT_EQ(ReportActivePortals(file), 2);
}

}  // namespace
}  // namespace korvex
