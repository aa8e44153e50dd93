#include "compile/bsp_portals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/messages.h"
#include "common/planes.h"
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
using test::PortalsOf;

class BspPortals : public ::testing::Test {
protected:
    test::TreeTestGuard guard;
    void SetUp() override { AddTreeShaders(); }
};

// A square face on plane `axis` = `at`, spanning -half .. half on the other two axes.
SplitFace AxialFace(int axis, float at, float half) {
    SplitFace face;
    Vec3 normal;
    normal[axis] = 1;
    face.planeIndex = FindOrCreatePlane(normal, at) & ~1;
    int u = (axis + 1) % 3;
    int v = (axis + 2) % 3;
    float corners[4][2] = {{-half, -half}, {-half, half}, {half, half}, {half, -half}};
    face.polygon.numpoints = 4;
    for (int i = 0; i < 4; i++) {
        face.polygon.p[i][axis] = at;
        face.polygon.p[i][u] = corners[i][0];
        face.polygon.p[i][v] = corners[i][1];
    }
    return face;
}

// A face on plane y = `at` that spans only x = 0 .. 0.15 (and z = -64 .. 64).
SplitFace NarrowFaceOnY(float at) {
    SplitFace face = AxialFace(1, at, 64);
    face.polygon.p[0].x = face.polygon.p[3].x = 0;
    face.polygon.p[1].x = face.polygon.p[2].x = 0.15f;
    return face;
}

// Area times normal of a portal as seen from `node`: its plane's normal points into nodes[0],
// so the outward normal of nodes[0] is the opposite.
Vec3 OutwardAreaVector(const Portal* p, const Node* node) {
    float area = AreaOfWinding(*p->polygon);
    Vec3 n = p->plane.normal * area;
    return p->nodes[0] == node ? -n : n;
}

bool InsideBox(const Node* leaf, float lo, float hi) {
    for (int axis = 0; axis < 3; axis++) {
        if (leaf->minBounds[axis] < lo || leaf->maxBounds[axis] > hi) {
            return false;
        }
    }
    return true;
}

TEST_F(BspPortals, BoxRoom) {
    // walls 16 thick around the inside 16 .. 240: the planes 0, 16, 240 and 256 on every axis
    // cut the box 0 .. 256 into 3 x 3 x 3 cells (26 in the walls, one inside), and the space
    // beyond it into one leaf past each of the six outer faces
    LoadMapText(EntityText("worldspawn", BoxRoomBrushes({16, 16, 16}, {240, 240, 240}, 16)));
    std::unique_ptr<Tree> tree = BuildWorldTree();
    std::vector<Node*> leaves = LeavesOf(tree->headNode);
    ASSERT_EQ(leaves.size(), 33u);

    int cells = 0;
    int solidCells = 0;
    int portalsBetweenCells = 0;
    float outsideArea = 0;
    const Node* inside = nullptr;
    for (Node* leaf : leaves) {
        if (InsideBox(leaf, 0, 256)) {
            cells++;
            solidCells += leaf->isOpaque;
            if (!leaf->isOpaque) {
                inside = leaf;
            }
        }
        // every portal joins two leaves, or a leaf and the outside node; together they close
        // the leaf
        Vec3 closure;
        for (const Portal* p : PortalsOf(leaf)) {
            ASSERT_TRUE(p->nodes[0] == leaf || p->nodes[1] == leaf);
            const Node* other = OtherNodeOf(p, leaf);
            EXPECT_TRUE(other == &tree->outsideNode || other->planeIndex == -1);
            EXPECT_EQ(p->creatorNode == nullptr, other == &tree->outsideNode);
            closure += OutwardAreaVector(p, leaf);
            if (other == &tree->outsideNode) {
                outsideArea += AreaOfWinding(*p->polygon);
            } else if (p->nodes[0] == leaf && InsideBox(leaf, 0, 256) && InsideBox(other, 0, 256)) {
                portalsBetweenCells++;
            }
        }
        EXPECT_NEAR(Vec3Length(closure), 0, 1.0f);
    }
    EXPECT_EQ(cells, 27);
    EXPECT_EQ(solidCells, 26);
    EXPECT_EQ(portalsBetweenCells, 54);  // 3 axes x 2 planes x 9 cells
    // the six outside portals, cut up among the leaves beyond the walls, still cover the box
    // 0 - 8 .. 256 + 8
    EXPECT_NEAR(outsideArea, 6.0f * 272 * 272, 1.0f);
    for (const Portal* p : PortalsOf(&tree->outsideNode)) {
        EXPECT_EQ(p->nodes[1], &tree->outsideNode);
        EXPECT_FALSE(InsideBox(OtherNodeOf(p, &tree->outsideNode), 0, 256));
    }

    // the inside: six 224 x 224 squares, one on each inner wall face, the leaf's box theirs
    ASSERT_NE(inside, nullptr);
    std::vector<Portal*> own = PortalsOf(inside);
    ASSERT_EQ(own.size(), 6u);
    for (const Portal* p : own) {
        EXPECT_EQ(p->polygon->numpoints, 4);
        EXPECT_NEAR(AreaOfWinding(*p->polygon), 224.0f * 224, 0.5f);
        EXPECT_EQ(OtherNodeOf(p, inside)->isOpaque, 1);
        EXPECT_FALSE(Portal_EntityFlood(p));
    }
    EXPECT_EQ(inside->minBounds.x, 16);
    EXPECT_EQ(inside->maxBounds.z, 240);
}

TEST_F(BspPortals, ThinNeedleLeafHasNoVolume) {
    // planes x = 0 and x = 0.15 cut a slab, and two faces inside it on y = 0 and y = 0.15 cut
    // from it a column 0.15 x 0.15 along z: every portal piece around the column has at most
    // two edges longer than 0.2, so all are dropped
    blockSize = 0;
    FaceList faces{AxialFace(0, 0, 64), AxialFace(0, 0.15f, 64), NarrowFaceOnY(0), NarrowFaceOnY(0.15f)};
    std::unique_ptr<Tree> tree = FaceBSP(faces);
    test::MessageCapture capture;
    MakeTreePortals(*tree);

    const Node* needle = nullptr;
    for (Node* leaf : LeavesOf(tree->headNode)) {

        if (leaf->portals == nullptr) {
            EXPECT_EQ(needle, nullptr) << "one leaf without portals";
            needle = leaf;
        }
    }
    ASSERT_NE(needle, nullptr);
    ASSERT_GT(needle->tinyPortalCount, 0);
    const Vec3& point = needle->tinyPortalPoint;
    EXPECT_GE(point.x, 0);
    EXPECT_LE(point.x, 0.15f);
    EXPECT_GE(point.y, 0);
    EXPECT_LE(point.y, 0.15f);
    std::string expected = "WARNING: node without a volume\n" +
                           FormatString("node has %d tiny portals\n", needle->tinyPortalCount) +
                           FormatString("node reference point %1.2f %1.2f %1.2f\n", static_cast<double>(point.x),
                                        static_cast<double>(point.y), static_cast<double>(point.z));
    EXPECT_NE(capture.text().find(expected), std::string::npos) << capture.text();
    EXPECT_GE(portalCounters.tinyPortals, needle->tinyPortalCount);
}

TEST_F(BspPortals, TinyPortalCountIsKeptAcrossTrees) {
    blockSize = 0;
    FaceList faces{AxialFace(0, 0, 64), AxialFace(0, 0.15f, 64), NarrowFaceOnY(0), NarrowFaceOnY(0.15f)};
    std::unique_ptr<Tree> first = FaceBSP(faces);
    MakeTreePortals(*first);
    int once = portalCounters.tinyPortals;
    ASSERT_GT(once, 0);
    std::unique_ptr<Tree> second = FaceBSP(faces);
    test::MessageCapture capture;
    verbose = true;
    MakeTreePortals(*second);
    verbose = false;
    EXPECT_EQ(portalCounters.tinyPortals, 2 * once);
    EXPECT_NE(capture.text().find(FormatString("%9d tiny portals\n", 2 * once)), std::string::npos);
}

TEST_F(BspPortals, UnboundedNodeIsReported) {
    blockSize = 0;
    FaceList faces{AxialFace(0, 65530, 64)};
    std::unique_ptr<Tree> tree = FaceBSP(faces);
    test::MessageCapture capture;
    MakeTreePortals(*tree);
    EXPECT_NE(capture.text().find("WARNING: Node With Unbounded Volume\n"), std::string::npos) << capture.text();
}

TEST_F(BspPortals, BrokenLinksAreFatal) {
    std::unique_ptr<Tree> tree = NewTree();
    Node* a = NewNode(*tree);
    Node* b = NewNode(*tree);
    Node* c = NewNode(*tree);
    Portal* p = NewPortal(*tree);
    Portal* q = NewPortal(*tree);
    Portal* r = NewPortal(*tree);
    AddPortalToNode(p, a, b);
    EXPECT_EQ(test::ExpectFatal([&] { AddPortalToNode(p, a, c); }), "AddPortalToNode: allready included");
    EXPECT_EQ(test::ExpectFatal([&] { RemovePortalFromNode(q, a); }), "RemovePortalFromNode: portal not in leaf");
    // a portal in a's list that does not name a, before the one looked for
    r->nodes[0] = b;
    r->nodes[1] = c;
    p->nextInNode[0] = r;
    EXPECT_EQ(test::ExpectFatal([&] { RemovePortalFromNode(q, a); }),
              "RemovePortalFromNode: portal not bounding leaf");
    p->nextInNode[0] = nullptr;

    // with no creator the flood never crosses; with one, both sides must be leaves
    EXPECT_FALSE(Portal_EntityFlood(p));
    p->creatorNode = c;
    EXPECT_TRUE(Portal_EntityFlood(p));
    b->isOpaque = 1;
    EXPECT_FALSE(Portal_EntityFlood(p));
    a->planeIndex = 0;
    EXPECT_EQ(test::ExpectFatal([&] { Portal_EntityFlood(p); }), "Portal_EntityFlood: not a leaf");
    a->planeIndex = -1;

    RemovePortalFromNode(p, a);
    EXPECT_EQ(a->portals, nullptr);
    EXPECT_EQ(p->nodes[0], nullptr);
    EXPECT_EQ(b->portals, p);
}

TEST_F(BspPortals, TreeWithoutFacesIsBackwards) {
    std::unique_ptr<Tree> tree = FaceBSP(FaceList{});
    EXPECT_EQ(test::ExpectFatal([&] { MakeTreePortals(*tree); }), "Backwards tree volume");
}

}  // namespace
}  // namespace korvex
