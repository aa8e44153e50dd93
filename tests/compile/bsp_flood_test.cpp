#include "compile/bsp_flood.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/entities.h"
#include "common/feedback.h"
#include "common/messages.h"
#include "common/planes.h"
#include "common/util.h"
#include "compile/bsp_clusters.h"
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

class BspFlood : public ::testing::Test {
protected:
    test::TreeTestGuard guard;
    void SetUp() override { AddTreeShaders(); }
    static BrushList& World() { return entityGeometry.at(0).brushes; }
};

// A door inside the room with the given extra pairs.
std::string Door(const std::string& pairs) {
    return EntityText("func_door", pairs + PlainBox({100, 100, 16}, {116, 156, 128}, "tree/wall"));
}

// The sealed room: inside 16 .. 240 on every axis, walls 16 thick.
std::string Room() { return BoxRoomBrushes({16, 16, 16}, {240, 240, 240}, 16); }

// The same room with a one-unit slit through the +X wall at y = 127 .. 128, all the way up.
std::string RoomWithSlit() {
    return BoxRoomBrushes({16, 16, 16}, {240, 240, 240}, 16, "tree/wall", 1) +
           PlainBox({240, 0, 0}, {256, 127, 256}, "tree/wall") + PlainBox({240, 128, 0}, {256, 256, 256}, "tree/wall");
}

std::vector<Vec3> ReadPoints(const std::string& text) {
    std::vector<Vec3> points;
    std::istringstream in(text);
    Vec3 p;
    while (in >> p.x >> p.y >> p.z) {
        points.push_back(p);
    }
    return points;
}

int NonOpaqueLeaves(Node* head) {
    int n = 0;
    for (Node* leaf : LeavesOf(head)) {
        n += leaf->isOpaque ? 0 : 1;
    }
    return n;
}

TEST_F(BspFlood, SealedRoomIsFilledAroundItsInside) {
    LoadMapText(EntityText("worldspawn", Room()) + PointEntity("light", {128, 128, 128}));
    std::unique_ptr<Tree> tree = BuildWorldTree();
    test::MessageCapture capture;
    verbose = true;
    ASSERT_TRUE(FloodEntities(*tree));
    EXPECT_EQ(tree->outsideNode.floodDistance, 0);

    // the one inside leaf holds the light; the six leaves beyond the walls are filled
    EXPECT_EQ(NonOpaqueLeaves(tree->headNode), 7);
    FillOutside(tree->headNode);
    verbose = false;
    EXPECT_EQ(NonOpaqueLeaves(tree->headNode), 1);
    for (Node* leaf : LeavesOf(tree->headNode)) {
        if (!leaf->isOpaque) {
            EXPECT_EQ(leaf->floodDistance, 1);
            EXPECT_EQ(leaf->occupant, &entities[1]);
        }
    }
    EXPECT_NE(capture.text().find("        1 flooded leafs\n"), std::string::npos);
    EXPECT_NE(capture.text().find("       26 solid leafs\n        6 leafs filled\n        1 inside leafs\n"),
              std::string::npos)
        << capture.text();
}

TEST_F(BspFlood, EntitiesThatArePlacedOrNot) {
    struct Case {
        const char* name;
        std::string entities;
        bool sealed;
        const char* note;
    } cases[] = {
        {"no entity", "", false, "no entities in open -- no filling\n"},
        {"no origin", EntityText("info_null", ""), false, "no entities in open -- no filling\n"},
        {"origin within 0.001 of zero", PointEntity("light", {0, 0, 0.0005f}), false,
         "no entities in open -- no filling\n"},
        {"inside a wall", PointEntity("light", {128, 128, 8}), false, "no entities in open -- no filling\n"},
        {"one in a wall, one inside", PointEntity("light", {128, 128, 8}) + PointEntity("light", {64, 64, 64}), true,
         nullptr},
        // 15.5 is in the floor, but placed one unit higher it is in the room
        {"raised by one unit out of the floor", PointEntity("light", {64, 64, 15.5f}), true, nullptr},
        // a brush model's origin is its pivot, which may lie anywhere; a point entity's is where it is
        {"door pivoting outside the room", Door("\"origin\" \"400 128 128\"\n") + PointEntity("light", {64, 64, 64}),
         true, nullptr},
        {"a door alone places nothing", Door("\"origin\" \"128 128 128\"\n"), false,
         "no entities in open -- no filling\n"},
        {"clone of a door pivoting outside", EntityText("func_door", "\"model\" \"*1\"\n\"origin\" \"400 0 0\"\n") +
                                                 PointEntity("light", {64, 64, 64}),
         true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadMapText(EntityText("worldspawn", Room()) + c.entities);
        std::unique_ptr<Tree> tree = BuildWorldTree();
        test::MessageCapture capture;
        verbose = true;
        EXPECT_EQ(FloodEntities(*tree), c.sealed);
        verbose = false;
        if (c.note != nullptr) {
            EXPECT_NE(capture.text().find(c.note), std::string::npos) << capture.text();
        }
        // nothing flooded from outside: no leak trace either
        test::ScratchDir dir;
        EXPECT_EQ(LeakFile(*tree, dir / "level"), nullptr);
        EXPECT_FALSE(FileExists(dir / "level.lin"));
    }
}

// Skipping brush models leaves point entities as they were: one outside the room still leaks,
// and the trace ends at it.
TEST_F(BspFlood, PointEntityOutsideASealedRoomLeaks) {
    LoadMapText(EntityText("worldspawn", Room()) + Door("\"origin\" \"400 128 128\"\n") +
                PointEntity("light", {64, 64, 64}) + PointEntity("light", {400, 128, 128}));
    std::unique_ptr<Tree> tree = BuildWorldTree();
    EXPECT_FALSE(FloodEntities(*tree));
    test::ScratchDir dir;
    xmlNodePtr polyline = LeakFile(*tree, dir / "level");
    ASSERT_NE(polyline, nullptr);
    xmlFreeNode(polyline);
    std::vector<Vec3> points = ReadPoints(test::ReadFileBytes(dir / "level.lin"));
    ASSERT_FALSE(points.empty());
    EXPECT_TRUE(Vec3Equal(points.back(), Vec3{400, 128, 128}));
}

TEST_F(BspFlood, LeakThroughASlitTracesBackToTheEntity) {
    LoadMapText(EntityText("worldspawn", RoomWithSlit()) + PointEntity("light", {128, 128, 128}));
    std::unique_ptr<Tree> tree = BuildWorldTree();
    test::MessageCapture capture;
    verbose = true;
    EXPECT_FALSE(FloodEntities(*tree));
    EXPECT_NE(capture.text().find("entity reached from outside -- no filling\n"), std::string::npos);
    ASSERT_GE(tree->outsideNode.floodDistance, 3);  // at least: the room, the slit, the outside

    test::ScratchDir dir;
    xmlNodePtr polyline = LeakFile(*tree, dir / "level");
    verbose = false;
    ASSERT_NE(polyline, nullptr);
    std::unique_ptr<xmlNode, void (*)(xmlNodePtr)> owned(polyline, xmlFreeNode);
    std::string lin = test::ReadFileBytes(dir / "level.lin");
    std::vector<Vec3> points = ReadPoints(lin);
    ASSERT_GE(points.size(), 3u);
    int count = static_cast<int>(points.size());
    EXPECT_NE(capture.text().find(FormatString("%9d point linefile\n", count)), std::string::npos);

    // it starts on the box around the tree (the bounds grown by 8) and ends at the origin
    const Vec3& first = points.front();
    bool onBox = false;
    for (int axis = 0; axis < 3; axis++) {
        onBox = onBox || first[axis] == -8 || first[axis] == 264;
    }
    EXPECT_TRUE(onBox) << lin;
    EXPECT_EQ(lin.substr(lin.size() - 33), "128.000000 128.000000 128.000000\n");
    // on the way it passes the slit
    bool throughSlit = false;
    for (const Vec3& p : points) {
        throughSlit = throughSlit || (p.x >= 240 && p.x <= 256 && p.y >= 127 && p.y <= 128);
    }
    EXPECT_TRUE(throughSlit) << lin;

    // the polyline holds the same points, in the same text
    std::string lines;
    int children = 0;
    for (xmlNodePtr point = polyline->children; point != nullptr; point = point->next) {
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(point->name)), "point");
        xmlChar* content = xmlNodeGetContent(point);
        lines += reinterpret_cast<const char*>(content) + std::string("\n");
        xmlFree(content);
        children++;
    }
    EXPECT_EQ(children, count);
    EXPECT_EQ(lines, lin);
}

TEST_F(BspFlood, LeakReportGoesToTheConsoleAndTheEditor) {
    LoadMapText(EntityText("worldspawn", RoomWithSlit()) + PointEntity("light", {128, 128, 128}));
    std::unique_ptr<Tree> tree = BuildWorldTree();
    ASSERT_FALSE(FloodEntities(*tree));
    test::ScratchDir dir;
    test::MessageCapture capture;
    ReportLeak(*tree, dir / "level");

    std::vector<std::string> consoleOnly;
    for (const auto& e : capture.entries()) {
        if (e.level == MSG_CONSOLE_ONLY) {
            consoleOnly.push_back(e.text);
        }
    }
    EXPECT_EQ(consoleOnly, (std::vector<std::string>{"**********************\n", "******* leaked *******\n",
                                                     "**********************\n"}));
    xmlNodePtr message = xmlDocGetRootElement(FeedbackDocument())->last;
    std::string sent = SerializeFeedbackElement(message);
    std::string lin = test::ReadFileBytes(dir / "level.lin");
    std::vector<Vec3> points = ReadPoints(lin);
    std::string expected = "<message level=\"3\">MAP LEAKED\n<polyline>";
    for (const Vec3& p : points) {
        expected += FormatString("<point>%f %f %f</point>", static_cast<double>(p.x), static_cast<double>(p.y),
                                 static_cast<double>(p.z));
    }
    expected += "</polyline></message>";
    EXPECT_EQ(sent, expected);
}

TEST_F(BspFlood, LeakFileThatCannotBeMadeIsFatal) {
    LoadMapText(EntityText("worldspawn", RoomWithSlit()) + PointEntity("light", {128, 128, 128}));
    std::unique_ptr<Tree> tree = BuildWorldTree();
    ASSERT_FALSE(FloodEntities(*tree));
    test::ScratchDir dir;
    std::string base = dir / "missing/level";
    EXPECT_EQ(test::ExpectFatal([&] { LeakFile(*tree, base); }), "Couldn't open " + base + ".lin\n");
}

// ---- areas

// Two rooms side by side (insides x 16 .. 240 and 272 .. 496), the wall between them with a
// door at y 112 .. 144, z 16 .. 128. `door` fills the doorway (or is empty).
std::string TwoRooms(const std::string& door) {
    std::string text = BoxRoomBrushes({16, 16, 16}, {496, 240, 240}, 16);
    text += PlainBox({240, 16, 16}, {272, 112, 240}, "tree/wall");
    text += PlainBox({240, 144, 16}, {272, 240, 240}, "tree/wall");
    text += PlainBox({240, 112, 128}, {272, 144, 240}, "tree/wall");
    return text + door;
}

// The one brush of the world with the areaportal bit.
const Brush* AreaportalBrush() {
    const Brush* found = nullptr;
    for (const std::unique_ptr<Brush>& b : entityGeometry.at(0).brushes) {
        if (b->contentFlags & CONTENTS_AREAPORTAL) {
            found = b.get();
        }
    }
    return found;
}

// The world tree of the loaded level flooded, filled, clustered and split into areas.
std::unique_ptr<Tree> FloodedAreas() {
    std::unique_ptr<Tree> tree = BuildWorldTree();
    EXPECT_TRUE(FloodEntities(*tree));
    FillOutside(tree->headNode);
    NumberClusters(*tree);
    FloodAreas(*tree);
    return tree;
}

TEST_F(BspFlood, AreaportalDoorSplitsTwoRoomsIntoTwoAreas) {
    LoadMapText(EntityText("worldspawn", TwoRooms(PlainBox({240, 112, 16}, {272, 144, 128}, "tree/areaportal"))) +
                PointEntity("light", {128, 128, 128}) + PointEntity("light", {384, 128, 128}));
    test::MessageCapture capture;
    verbose = true;
    std::unique_ptr<Tree> tree = FloodedAreas();
    verbose = false;
    EXPECT_EQ(floodCounters.areas, 2);
    EXPECT_NE(capture.text().find("        2 areas\n"), std::string::npos);
    EXPECT_EQ(capture.text().find("WARNING"), std::string::npos) << capture.text();
    const Brush* door = AreaportalBrush();
    ASSERT_NE(door, nullptr);
    EXPECT_EQ(std::set<int>(door->areaPair, door->areaPair + 2), (std::set<int>{0, 1}));

    // each room's leaves lie in one area of their own; the door's leaves are areaportal leaves
    std::set<int> left;
    std::set<int> right;
    for (Node* leaf : LeavesOf(tree->headNode)) {
        if (leaf->isOpaque) {
            continue;
        }
        if (leaf->isAreaPortal) {
            EXPECT_GE(leaf->minBounds.x, 240);
            EXPECT_LE(leaf->maxBounds.x, 272);
        } else {
            (leaf->maxBounds.x <= 240 ? left : right).insert(leaf->area);
        }
    }
    EXPECT_EQ(left.size(), 1u);
    EXPECT_EQ(right.size(), 1u);
    EXPECT_NE(left, right);

    // without the areaportal the two rooms are one area
    ResetFloodCounters();
    LoadMapText(EntityText("worldspawn", TwoRooms("")) + PointEntity("light", {128, 128, 128}));
    FloodedAreas();
    EXPECT_EQ(floodCounters.areas, 1);
}

TEST_F(BspFlood, AreaportalWarnings) {
    struct Case {
        const char* name;
        std::string level;
        int areas;
        const char* warning;
    } cases[] = {
        // a tube of areaportal running from the first door through the middle room into the
        // second door touches all three rooms
        {"touches three areas",
         BoxRoomBrushes({16, 16, 16}, {752, 240, 240}, 16) + PlainBox({240, 16, 16}, {272, 112, 240}, "tree/wall") +
             PlainBox({240, 144, 16}, {272, 240, 240}, "tree/wall") +
             PlainBox({240, 112, 128}, {272, 144, 240}, "tree/wall") +
             PlainBox({496, 16, 16}, {528, 112, 240}, "tree/wall") +
             PlainBox({496, 144, 16}, {528, 240, 240}, "tree/wall") +
             PlainBox({496, 112, 128}, {528, 144, 240}, "tree/wall") +
             PlainBox({240, 112, 16}, {528, 144, 128}, "tree/areaportal"),
         3, "WARNING: areaportal brush 12 touches > 2 areas\n"},
        // an areaportal standing in the middle of one room touches only that room
        {"touches one area", BoxRoomBrushes({16, 16, 16}, {240, 240, 240}, 16) +
                                 PlainBox({100, 100, 16}, {140, 140, 64}, "tree/areaportal"),
         1, "WARNING: areaportal brush 6 doesn't touch two areas\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetFloodCounters();
        LoadMapText(EntityText("worldspawn", c.level) + PointEntity("light", {128, 64, 128}));
        test::MessageCapture capture;
        FloodedAreas();
        EXPECT_EQ(floodCounters.areas, c.areas);
        EXPECT_NE(capture.text().find(c.warning), std::string::npos) << capture.text();
    }
}

// ---- a flood far deeper than a small call stack

// Faces on x = 0 .. count - 1 (squares of 128 around the x axis), ordered so that taking each
// node's first face builds a balanced tree: a node's list comes back reversed in its children.
void AppendBalanced(int lo, int hi, FaceList& out) {
    if (lo >= hi) {
        return;
    }
    int mid = (lo + hi) / 2;
    SplitFace& face = out.emplace_back();
    Vec3 normal{1, 0, 0};
    face.planeIndex = FindOrCreatePlane(normal, static_cast<float>(mid)) & ~1;
    face.polygon.numpoints = 4;
    float x = static_cast<float>(mid);
    face.polygon.p[0] = {x, -64, -64};
    face.polygon.p[1] = {x, -64, 64};
    face.polygon.p[2] = {x, 64, 64};
    face.polygon.p[3] = {x, 64, -64};
    for (auto [from, to] : {std::pair{mid + 1, hi}, std::pair{lo, mid}}) {
        FaceList side;
        AppendBalanced(from, to, side);
        out.insert(out.end(), side.rbegin(), side.rend());
    }
}

// Runs `body` on a thread whose stack is only `bytes` long.
void RunOnSmallStack(size_t bytes, const std::function<void()>& body) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, bytes);
    pthread_t thread;
    auto run = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST_F(BspFlood, FloodsReachFarDeeperThanTheCallStack) {
    // a chain of 3001 slabs between the planes x = 0 .. 2999; the entity flood and the area
    // flood walk it from one end to the other on a 128 KB stack, where one call frame per leaf
    // would not fit
    constexpr int FACES = 3000;
    blockSize = 0;
    FaceList faces;
    AppendBalanced(0, FACES, faces);
    std::unique_ptr<Tree> tree = FaceBSP(std::move(faces));
    MakeTreePortals(*tree);
    std::vector<Node*> leaves = LeavesOf(tree->headNode);
    ASSERT_EQ(leaves.size(), static_cast<size_t>(FACES + 1));
    Entity entity;
    SetEntityKey(entity, "origin", "-0.5 0 0");
    test::MessageCapture quiet;
    RunOnSmallStack(128 * 1024, [&] {
        EXPECT_TRUE(PlaceEntityInLeaf(tree->headNode, Vec3{-0.5f, 0, 0}, entity));
        NumberClusters(*tree);
        FloodAreas(*tree);
    });
    int deepest = 0;
    for (const Node* leaf : leaves) {
        EXPECT_NE(leaf->floodDistance, 0);
        EXPECT_EQ(leaf->area, 0);
        deepest = std::max(deepest, leaf->floodDistance);
    }
    EXPECT_NE(tree->outsideNode.floodDistance, 0);
    EXPECT_GT(deepest, FACES / 2);
    EXPECT_EQ(floodCounters.areas, 1);
}

// ---- the .gl view

TEST_F(BspFlood, GlViewShowsTheFacesBetweenEmptyAndSolid) {
    LoadMapText(EntityText("worldspawn", Room()) + PointEntity("light", {128, 128, 128}));
    std::unique_ptr<Tree> tree = BuildWorldTree();
    ASSERT_TRUE(FloodEntities(*tree));
    FillOutside(tree->headNode);
    test::ScratchDir dir;
    test::MessageCapture capture;
    WriteGlViewFile(*tree, dir / "room.gl");
    EXPECT_NE(capture.text().find("Writing " + (dir / "room.gl") + "\n"), std::string::npos);
    EXPECT_NE(capture.text().find("        6 c_glfaces\n"), std::string::npos) << capture.text();

    // six squares around the inside, each turned to face into the room, in ever brighter grey
    std::istringstream in(test::ReadFileBytes(dir / "room.gl"));
    int shade = 128;
    for (int face = 0; face < 6; face++) {
        SCOPED_TRACE(face);
        int count = 0;
        ASSERT_TRUE(in >> count);
        ASSERT_EQ(count, 4);
        Winding w;
        w.numpoints = 4;
        shade += 28;
        for (int i = 0; i < 4; i++) {
            float grey[3];
            in >> w.p[i].x >> w.p[i].y >> w.p[i].z >> grey[0] >> grey[1] >> grey[2];
            EXPECT_NEAR(grey[0], static_cast<float>(shade & 255) / 255, 0.0006f);
            EXPECT_EQ(grey[0], grey[2]);
        }
        Vec3 normal;
        float dist = 0;
        PlaneOfWinding(w, normal, dist);
        EXPECT_GT(DotProduct(normal, Vec3{128, 128, 128}) - dist, 0) << "faces into the room";
    }
    int more = 0;
    EXPECT_FALSE(in >> more);

    std::string base = dir / "missing/room.gl";
    EXPECT_EQ(test::ExpectFatal([&] { WriteGlViewFile(*tree, base); }), "Couldn't open " + base);
}

}  // namespace
}  // namespace korvex
