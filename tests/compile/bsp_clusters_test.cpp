/*
 * Checks how the leaves of a built world tree are numbered into clusters and how the portal file
 * describes them. Each level goes from map text through tree building, entity flood, outside fill
 * and cluster numbering, after which the tests look at the leaves and counters or write a portal
 * file to a scratch directory and read it back as text lines. The order matters: the fill needs a
 * flood that found the level sealed, and the numbering must see the filled tree. Levels and
 * counters are global state, so a fixture guard spans each test.
 */
#include "compile/bsp_clusters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/messages.h"
#include "compile/bsp_flood.h"
#include "compile/bsp_portals.h"
#include "compile/map_parser.h"
#include "tests/support/guards.h"
#include "tests/support/tree_levels.h"

namespace korvex {
namespace {

using test::AddTreeShaders;
using test::BoxRoomBrushes;
using test::BuildWorldTree;
using test::EntityText;
using test::LeavesOf;
using test::LoadMapText;
using test::PlainBox;
using test::PointEntity;
using test::PortalsOf;

// The guard is a member, so it exists before SetUp adds the shaders and goes away only after the
// test body has ended.
class BspClusters : public ::testing::Test {
protected:
    test::TreeTestGuard guard;
    void SetUp() override { AddTreeShaders(); }
};

std::string Room() { return BoxRoomBrushes({16, 16, 16}, {240, 240, 240}, 16); }

// The sealed, filled and numbered world tree of the loaded level.
std::unique_ptr<Tree> NumberedWorld() {
    // FillOutside makes the leaves beyond the walls opaque, so the numbering that follows gives
    // clusters only to leaves inside the room. A failed flood is reported but does not stop the
    // helper.
    std::unique_ptr<Tree> tree = BuildWorldTree();
    EXPECT_TRUE(FloodEntities(*tree));
    FillOutside(tree->headNode);
    NumberClusters(*tree);
    return tree;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops the line ends, and a final newline adds no empty last line, so the line counts
    // tested below are exact.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// One portal file line after its leading numbers: the points "(x y z )".
std::vector<Vec3> LinePoints(const std::string& line) {
    std::vector<Vec3> points;
    for (size_t at = line.find('('); at != std::string::npos; at = line.find('(', at + 1)) {
        Vec3 p;
        // Reading stops after z, before the closing bracket; the search then goes on from the next
        // opening bracket.
        std::istringstream(line.substr(at + 1)) >> p.x >> p.y >> p.z;
        points.push_back(p);
    }
    return points;
}

// The normal's sign depends on the order of the points, which is how the tests tell which way a
// written polygon faces.
Vec3 NormalOf(const std::vector<Vec3>& points) {
    Winding w;
    w.Resize(static_cast<int>(points.size()));
    std::copy(points.begin(), points.end(), w.p);
    Vec3 normal;
    float dist = 0;
    PlaneOfWinding(w, normal, dist);
    return normal;
}

TEST_F(BspClusters, PortalCoordinates) {
    // A value 0.0004 off a whole number is written as that number, without a minus sign for zero,
    // while 31.998, which is 0.002 off, keeps six decimals.
    struct Case {
        float v;
        const char* text;
    } cases[] = {
        {64, "64 "},        {-128, "-128 "},     {31.9996f, "32 "}, {31.998f, "31.997999 "},  // the float nearest 31.998
        {-0.0004f, "0 "},   {32.5f, "32.500000 "}, {-7.25f, "-7.250000 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string out;
        WritePortalCoord(out, c.v);
        EXPECT_EQ(out, c.text);
    }
}

TEST_F(BspClusters, SealedBoxRoom) {
    struct Case {
        const char* name;
        std::string extra;
    } cases[] = {
        {"empty room", ""},
        // detail brushes reach the tree only after the clusters are numbered
        {"with a detail pillar", PlainBox({100, 100, 16}, {150, 150, 200}, "tree/detail")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadMapText(EntityText("worldspawn", Room() + c.extra) + PointEntity("light", {128, 128, 128}));
        test::MessageCapture capture;
        verbose = true;
        std::unique_ptr<Tree> tree = NumberedWorld();
        verbose = false;
        // The three counts are matched as one piece of text, so their order and nine-character
        // width are checked too.
        EXPECT_NE(capture.text().find("        1 visclusters\n        0 visportals\n        6 solidfaces\n"),
                  std::string::npos);
        for (Node* leaf : LeavesOf(tree->headNode)) {
            // Only FloodAreas would give out areas, and it is not run here, so each leaf still has
            // area -1.
            EXPECT_EQ(leaf->cluster, leaf->isOpaque ? -1 : 0);
            EXPECT_EQ(leaf->area, -1);
        }
        // The head is a splitting node rather than a leaf, and holds -99 instead of a cluster
        // number.
        EXPECT_EQ(tree->headNode->cluster, -99);

        test::ScratchDir dir;
        WritePortalFile(*tree, dir / "room");
        std::vector<std::string> lines = Lines(test::ReadFileBytes(dir / "room.prt"));
        ASSERT_EQ(lines.size(), 4u + 6u);
        // The header is the format mark, then the numbers of clusters, vis portals and solid
        // faces.
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
                  (std::vector<std::string>{"PRT1", "1", "0", "6"}));
        // one square per inner wall face, written facing into the room
        std::set<std::pair<int, float>> faces;
        for (size_t i = 4; i < lines.size(); i++) {
            const std::string& line = lines[i];
            SCOPED_TRACE(line);
            // A solid face line has a point count and a single cluster, with no second cluster or
            // hint flag.
            EXPECT_EQ(line.rfind("4 0 (", 0), 0u);
            EXPECT_EQ(line.back(), ' ');
            std::vector<Vec3> points = LinePoints(line);
            ASSERT_EQ(points.size(), 4u);
            Vec3 normal = NormalOf(points);
            // The walls are axis-aligned, so one component of the unit normal is near 1 or -1. The
            // axis and its coordinate, such as 0 and 16, identify the wall; a face written twice
            // would leave the set short of six.
            int axis = std::fabs(normal.x) > 0.5f ? 0 : std::fabs(normal.y) > 0.5f ? 1 : 2;
            faces.insert({axis, points[0][axis]});
            for (const Vec3& p : points) {
                for (int k = 0; k < 3; k++) {
                    EXPECT_TRUE(p[k] == 16 || p[k] == 240);
                }
                EXPECT_EQ(p[axis], points[0][axis]);
            }
            // For the wall at x = 16 the vector to the room's centre has x = 112, so a normal of
            // +1 along x gives a positive product.
            EXPECT_GT(DotProduct(normal, Vec3{128, 128, 128} - points[0]), 0);
        }
        EXPECT_EQ(faces.size(), 6u);
    }
}

TEST_F(BspClusters, HintSlabMakesHintVisPortals) {
    // the hint slab x = 100 .. 101 cuts the room into three clusters joined by two portals
    LoadMapText(EntityText("worldspawn", Room() + PlainBox({100, 16, 16}, {101, 240, 240}, "tree/hint")) +
                PointEntity("light", {64, 128, 128}));
    std::unique_ptr<Tree> tree = NumberedWorld();
    EXPECT_EQ(clusterCounters.numVisClusters, 3);
    EXPECT_EQ(clusterCounters.numVisPortals, 2);
    // the wall faces seen from the clusters: five around each end, four around the slab
    EXPECT_EQ(clusterCounters.numSolidFaces, 5 + 4 + 5);
    test::ScratchDir dir;
    WritePortalFile(*tree, dir / "hint");
    std::vector<std::string> lines = Lines(test::ReadFileBytes(dir / "hint.prt"));
    ASSERT_EQ(lines.size(), 4u + 2u + 14u);
    EXPECT_EQ(lines[1], "3");
    // Vis portal lines come straight after the four header lines, before the solid faces.
    for (int i = 4; i < 6; i++) {
        SCOPED_TRACE(lines[static_cast<size_t>(i)]);
        int points = 0;
        int first = 0;
        int second = 0;
        int hint = 0;
        std::istringstream(lines[static_cast<size_t>(i)]) >> points >> first >> second >> hint;
        EXPECT_EQ(points, 4);
        EXPECT_EQ(hint, 1);
        EXPECT_NE(first, second);
    }
}

TEST_F(BspClusters, VisPortalClustersFollowTheWrittenPolygon) {
    LoadMapText(EntityText("worldspawn", Room() + PlainBox({100, 16, 16}, {101, 240, 240}, "tree/hint")) +
                PointEntity("light", {64, 128, 128}));
    std::unique_ptr<Tree> tree = NumberedWorld();
    test::ScratchDir dir;
    WritePortalFile(*tree, dir / "before");
    std::vector<std::string> before = Lines(test::ReadFileBytes(dir / "before.prt"));

    // turn every vis portal's polygon around: the clusters swap, the points are written as
    // they are now stored
    std::vector<Portal*> visPortals;
    for (Node* leaf : LeavesOf(tree->headNode)) {
        for (Portal* p : PortalsOf(leaf)) {
            if (p->nodes[0] == leaf && Portal_EntityFlood(p)) {
                visPortals.push_back(p);
            }
        }
    }
    ASSERT_EQ(visPortals.size(), 2u);
    for (size_t i = 0; i < visPortals.size(); i++) {
        Portal* p = visPortals[i];
        // the first cluster written is the one the polygon faces: nodes[0], its plane's front
        EXPECT_EQ(before[4 + i].substr(0, 8), FormatString("4 %d %d 1 ", p->nodes[0]->cluster, p->nodes[1]->cluster));
        *p->polygon = FlipWinding(*p->polygon);
    }
    WritePortalFile(*tree, dir / "after");
    std::vector<std::string> after = Lines(test::ReadFileBytes(dir / "after.prt"));
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < 2; i++) {
        const Portal* p = visPortals[i];
        std::string expected = FormatString("4 %d %d 1 ", p->nodes[1]->cluster, p->nodes[0]->cluster);
        for (int k = 0; k < 4; k++) {
            expected += "(";
            for (int axis = 0; axis < 3; axis++) {
                // WritePortalCoord appends to the string and ends each number with a space, which
                // gives the space before the closing bracket.
                WritePortalCoord(expected, p->polygon->p[k][axis]);
            }
            expected += ") ";
        }
        EXPECT_EQ(after[4 + i], expected);
    }
    // the solid faces do not change
    EXPECT_EQ(std::vector<std::string>(after.begin() + 6, after.end()),
              std::vector<std::string>(before.begin() + 6, before.end()));
}

TEST_F(BspClusters, PortalFileThatCannotBeMadeIsFatal) {
    LoadMapText(EntityText("worldspawn", Room()) + PointEntity("light", {128, 128, 128}));
    std::unique_ptr<Tree> tree = NumberedWorld();
    test::ScratchDir dir;
    // The scratch directory has no "missing" subdirectory, so the file cannot be opened.
    std::string base = dir / "missing/room";
    EXPECT_EQ(test::ExpectFatal([&] { WritePortalFile(*tree, base); }), "Error opening " + base + ".prt");
}

}  // namespace
}  // namespace korvex
