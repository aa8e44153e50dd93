#include "compile/bsp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "common/messages.h"
#include "common/planes.h"
#include "common/surface_parms.h"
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
using test::PlainSide;

class BspTree : public ::testing::Test {
protected:
    test::TreeTestGuard guard;
    void SetUp() override { AddTreeShaders(); }
    static BrushList& World() { return entityGeometry.at(0).brushes; }
};

// ---- a face list written by hand

// The plane number of (normal, dist), with its lowest bit cleared as faces keep it.
int FacePlane(Vec3 normal, float dist) { return FindOrCreatePlane(normal, dist) & ~1; }

// A rectangle on the plane x = `x` from (y0, z0) to (y1, z1), facing +x.
SplitFace FaceOnX(float x, float y0, float y1, float z0, float z1, int isHint = 0) {
    SplitFace face;
    face.planeIndex = FacePlane({1, 0, 0}, x);
    face.isHint = isHint;
    face.polygon.numpoints = 4;
    face.polygon.p[0] = {x, y0, z0};
    face.polygon.p[1] = {x, y0, z1};
    face.polygon.p[2] = {x, y1, z1};
    face.polygon.p[3] = {x, y1, z0};
    return face;
}

// A rectangle on the plane y = `y` from (x0, z0) to (x1, z1).
SplitFace FaceOnY(float y, float x0, float x1, float z0, float z1) {
    SplitFace face;
    face.planeIndex = FacePlane({0, 1, 0}, y);
    face.polygon.numpoints = 4;
    face.polygon.p[0] = {x0, y, z0};
    face.polygon.p[1] = {x1, y, z0};
    face.polygon.p[2] = {x1, y, z1};
    face.polygon.p[3] = {x0, y, z1};
    return face;
}

// A square on the slanted plane x + y = `d` * sqrt(2), around the point (d/sqrt2, d/sqrt2, 0).
SplitFace FaceOnDiagonal(float d, float halfSize) {
    SplitFace face;
    Vec3 normal{0.70710678f, 0.70710678f, 0};
    face.planeIndex = FacePlane(normal, d);
    const Plane& plane = planes[face.planeIndex];
    Vec3 centre = plane.normal * plane.dist;
    Vec3 along{0.70710678f, -0.70710678f, 0};
    Vec3 up{0, 0, 1};
    face.polygon.numpoints = 4;
    face.polygon.p[0] = centre - along * halfSize - up * halfSize;
    face.polygon.p[1] = centre - along * halfSize + up * halfSize;
    face.polygon.p[2] = centre + along * halfSize + up * halfSize;
    face.polygon.p[3] = centre + along * halfSize - up * halfSize;
    return face;
}

const Plane& PlaneOf(const Node* node) { return planes.at(static_cast<size_t>(node->planeIndex)); }

// ---- the tree as the algorithm reads, written out plainly to check the fast builder against

struct RefBuilder {
    std::vector<std::pair<int, int>> order;  // (plane, hint) of every node in preorder; -1 for a leaf

    int Choose(const Vec3& mins, const Vec3& maxs, FaceList& faces, int& hint) {
        hint = 0;
        if (blockSize > 0) {
            for (int axis = 0; axis < 3; axis++) {
                float cells = mins[axis] / static_cast<float>(blockSize);
                double dist = (std::floor(static_cast<double>(cells)) + 1.0) * blockSize;
                if (maxs[axis] > dist) {
                    Vec3 normal;
                    normal[axis] = 1;
                    return FindOrCreatePlane(normal, static_cast<float>(dist));
                }
            }
        }
        std::vector<int> counted(faces.size(), 0);
        int best = -99999;
        const SplitFace* chosen = nullptr;
        for (size_t s = 0; s < faces.size(); s++) {
            if (counted[s]) {
                continue;
            }
            const Plane& plane = planes[faces[s].planeIndex];
            int facing = 0;
            int splits = 0;
            for (size_t c = 0; c < faces.size(); c++) {
                if (faces[c].planeIndex == faces[s].planeIndex) {
                    counted[c] = 1;
                    facing++;
                } else if (SideOfWinding(faces[c].polygon, plane.normal, plane.dist) == SIDE_CROSS) {
                    splits++;
                }
            }
            int value = 5 * (facing - splits) + (plane.type < 3 ? 5 : 0);
            if (value > best) {
                best = value;
                chosen = &faces[s];
            }
        }
        if (chosen == nullptr) {
            return -1;
        }
        hint = chosen->isHint;
        return chosen->planeIndex;
    }

    void Grow(Vec3 mins, Vec3 maxs, FaceList faces) {
        int hint = 0;
        int p = Choose(mins, maxs, faces, hint);
        order.emplace_back(p, p == -1 ? 0 : hint);
        if (p == -1) {
            return;
        }
        const Plane plane = planes[p];
        FaceList sides[2];
        for (const SplitFace& f : faces) {
            if (f.planeIndex == p) {
                continue;
            }
            int s = SideOfWinding(f.polygon, plane.normal, plane.dist);
            if (s == SIDE_CROSS) {
                std::optional<Winding> pieces[2];
                ClipWinding(f.polygon, plane.normal, plane.dist, 0.2f, pieces[0], pieces[1]);
                for (int i = 0; i < 2; i++) {
                    if (pieces[i] && pieces[i]->numpoints > 0) {
                        SplitFace piece = f;
                        piece.polygon = *pieces[i];
                        sides[i].insert(sides[i].begin(), piece);
                    }
                }
            } else if (s == SIDE_FRONT || s == SIDE_BACK) {
                sides[s].insert(sides[s].begin(), f);
            }
        }
        faces.clear();
        Vec3 childMins[2] = {mins, mins};
        Vec3 childMaxs[2] = {maxs, maxs};
        for (int axis = 0; axis < 3; axis++) {
            if (plane.normal[axis] == 1.0f) {
                childMins[0][axis] = plane.dist;
                childMaxs[1][axis] = plane.dist;
            }
        }
        Grow(childMins[0], childMaxs[0], std::move(sides[0]));
        Grow(childMins[1], childMaxs[1], std::move(sides[1]));
    }
};

void Preorder(const Node* node, std::vector<std::pair<int, int>>& out) {
    out.emplace_back(node->planeIndex, node->planeIndex == -1 ? 0 : node->hintSplit);
    if (node->planeIndex != -1) {
        Preorder(node->children[0], out);
        Preorder(node->children[1], out);
    }
}

// A level of overlapping boxes, slanted wedges and hint slabs, from a fixed seed.
std::string GeneratedLevel(unsigned seed, int count) {
    unsigned state = seed;
    auto next = [&](int range) {
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state >> 8) % static_cast<unsigned>(range));
    };
    std::string brushes;
    for (int i = 0; i < count; i++) {
        Vec3 mins{static_cast<float>(next(160) * 16 - 1200), static_cast<float>(next(100) * 16 - 700),
                  static_cast<float>(next(40) * 8)};
        Vec3 maxs = mins + Vec3{static_cast<float>(8 + next(24) * 8), static_cast<float>(8 + next(24) * 8),
                                static_cast<float>(8 + next(12) * 8)};
        int kind = next(10);
        if (kind < 3) {
            // a wedge: the box with its +x+y edge cut off by a 45-degree face
            std::string text = "{\n";
            text += PlainSide({-1, 0, 0}, mins, "tree/wall");
            text += PlainSide({1, 0, 0}, maxs, "tree/wall");
            text += PlainSide({0, -1, 0}, mins, "tree/wall");
            text += PlainSide({0, 1, 0}, maxs, "tree/wall");
            text += PlainSide({0, 0, -1}, mins, "tree/wall");
            text += PlainSide({0, 0, 1}, maxs, "tree/wall");
            text += PlainSide({1, 1, 0}, Vec3{maxs.x, mins.y + 8, mins.z}, "tree/wall");
            brushes += text + "}\n";
        } else if (kind == 3) {
            brushes += PlainBox(mins, Vec3{mins.x + 2, maxs.y, maxs.z}, "tree/hint");
        } else {
            brushes += PlainBox(mins, maxs, "tree/wall");
        }
    }
    return EntityText("worldspawn", brushes);
}

TEST_F(BspTree, FastChoiceMakesTheSameTreeAsThePlainCount) {
    struct Case {
        const char* name;
        unsigned seed;
        int brushes;
        int blockSize;
    } cases[] = {
        {"sparse boxes, block grid", 1, 60, 1024},
        {"dense boxes, small grid", 7, 150, 256},
        {"no grid", 42, 120, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::MessageCapture quiet;
        LoadMapText(GeneratedLevel(c.seed, c.brushes));
        blockSize = c.blockSize;
        FaceList faces = StructuralFaceList(World());
        ASSERT_GT(faces.size(), 100u);

        RefBuilder ref;
        Vec3 mins;
        Vec3 maxs;
        ResetBounds(mins, maxs);
        for (const SplitFace& f : faces) {
            for (int i = 0; i < f.polygon.numpoints; i++) {
                ExtendBounds(f.polygon.p[i], mins, maxs);
            }
        }
        ref.Grow(mins, maxs, faces);

        std::unique_ptr<Tree> tree = FaceBSP(std::move(faces));
        std::vector<std::pair<int, int>> fast;
        Preorder(tree->headNode, fast);
        EXPECT_EQ(fast, ref.order);
        bool anyHint = false;
        for (const auto& [plane, hint] : fast) {
            anyHint = anyHint || hint != 0;
        }
        EXPECT_TRUE(anyHint) << "the level should put a hint plane in the tree";
    }
}

TEST_F(BspTree, BlockGridSplitsBeforeAnyFace) {
    // faces spanning -2000 .. 2000 on x, within one cell on y and z
    FaceList faces;
    faces.push_back(FaceOnY(10, -2000, 2000, 0, 64));
    faces.push_back(FaceOnY(20, -2000, 2000, 0, 64));
    std::unique_ptr<Tree> tree = FaceBSP(faces);
    const Node* head = tree->headNode;
    ASSERT_NE(head->planeIndex, -1);
    EXPECT_EQ(PlaneOf(head).normal.x, 1.0f);
    EXPECT_EQ(PlaneOf(head).dist, -1024.0f);  // (floor(-2000 / 1024) + 1) * 1024
    const Node* front = head->children[0];
    EXPECT_EQ(PlaneOf(front).dist, 0.0f);
    EXPECT_EQ(PlaneOf(front->children[0]).dist, 1024.0f);
    EXPECT_EQ(front->children[0]->children[0]->minBounds.x, 1024.0f);
    EXPECT_EQ(head->children[1]->maxBounds.x, -1024.0f);
    EXPECT_EQ(head->hintSplit, 0);

    // x before y before z in each node
    faces.clear();
    faces.push_back(FaceOnX(100, 0, 3000, 0, 64));
    tree = FaceBSP(faces);
    EXPECT_EQ(PlaneOf(tree->headNode).normal.y, 1.0f);  // x spans one cell (100 .. 100)
    EXPECT_EQ(PlaneOf(tree->headNode).dist, 1024.0f);

    // a block size of 0 makes no grid: the face plane comes first
    blockSize = 0;
    faces.clear();
    faces.push_back(FaceOnY(10, -2000, 2000, 0, 64));
    tree = FaceBSP(faces);
    EXPECT_EQ(PlaneOf(tree->headNode).normal.y, 1.0f);
    EXPECT_EQ(PlaneOf(tree->headNode).dist, 10.0f);
    EXPECT_EQ(tree->headNode->children[0]->planeIndex, -1);
    EXPECT_EQ(tree->headNode->children[1]->planeIndex, -1);
}

// A tree with more split nodes than the compiled file holds could never be written: it ends as
// soon as it gets there, before portals and brush pieces would take memory in proportion (a
// brush left open to the world's edge made gigabytes of them before the compile failed anyway).
TEST_F(BspTree, TreeBeyondTheNodeLimitEndsWhileGrowing) {
    blockSize = 8;
    FaceList faces;
    faces.push_back(FaceOnY(10, 0, 4096, 0, 4096));  // 512 x 512 cells: 262143 split nodes
    EXPECT_EQ(test::ExpectFatal([&] { FaceBSP(faces); }), "MAX_MAP_NODES");
}

TEST_F(BspTree, SplitPlaneChoice) {
    blockSize = 0;
    struct Case {
        const char* name;
        std::vector<SplitFace> faces;
        int expectedFace;  // the face whose plane the head node takes
        int hint;
    };
    std::vector<Case> cases;
    // neither face reaches across the other's plane: 10 for the axial one, 5 for the slanted one
    cases.push_back({"axial beats slanted with the same counts", {FaceOnDiagonal(-300, 32), FaceOnX(64, 0, 32, 0, 32)}, 1, 0});
    cases.push_back({"a tie keeps the earlier face", {FaceOnX(64, 0, 32, 0, 32), FaceOnY(200, 0, 32, 0, 32)}, 0, 0});
    cases.push_back({"two faces on one plane count twice",
                     {FaceOnX(64, 0, 32, 0, 32), FaceOnY(200, 0, 32, 0, 32), FaceOnY(200, 40, 60, 0, 32)},
                     1, 0});
    // x = 16 cuts the face on y = 0 (x from 0 to 32): 5 * (1 - 1) + 5 against 10 for y = 0
    cases.push_back({"a plane that cuts a face loses", {FaceOnX(16, 100, 132, 0, 32), FaceOnY(0, 0, 32, 0, 32)}, 1, 0});
    // the narrow face on x = 0 reaches 0.18 to each side of the slanted plane through the
    // origin, so the slanted face scores 5 * (1 - 1) and the axial one 5 * (1 - 1) + 5
    SplitFace narrow = FaceOnX(0, -0.25f, 0.25f, 0, 32);
    cases.push_back({"a face cut by only a little still counts", {FaceOnDiagonal(0, 32), narrow}, 1, 0});
    // the same with two parallel slanted faces, whose cuts are counted together: the first cuts
    // the narrow face (0), the second cuts nothing (5), x = 0 cuts the first (5)
    cases.push_back({"a face cut by only a little, parallel planes", {FaceOnDiagonal(0, 32), FaceOnDiagonal(100, 32), narrow}, 1, 0});
    // the face on y = 5 reaches 0.15 behind x = 0: x = 0 scores 5, y = 5 scores 10
    cases.push_back({"an axial cut by only a little", {FaceOnX(0, 100, 132, 0, 32), FaceOnY(5, -0.15f, 20, 0, 32)}, 1, 0});
    // a face counts toward its own plane's facing, never as cut by it, wherever its points lie
    SplitFace odd = FaceOnY(110, -10, 10, 0, 32);
    odd.planeIndex = FacePlane({1, 0, 0}, 0);
    cases.push_back({"a face on the plane is never cut by it", {odd, FaceOnY(0, 50, 60, 0, 32)}, 0, 0});
    cases.push_back({"a hint face makes a hint split", {FaceOnX(64, 0, 32, 0, 32, 1)}, 0, 1});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        int expectedPlane = c.faces[static_cast<size_t>(c.expectedFace)].planeIndex;
        std::unique_ptr<Tree> tree = FaceBSP(c.faces);
        EXPECT_EQ(tree->headNode->planeIndex, expectedPlane);
        EXPECT_EQ(tree->headNode->hintSplit, c.hint);
    }
}

TEST_F(BspTree, FaceWithinTheEpsilonOfTheSplitIsDropped) {
    blockSize = 0;
    // two faces on x = 64 win the head; the face on x = 64.05 lies on it within 0.1 and goes to
    // neither child, so no node ever splits on its plane
    FaceList faces;
    faces.push_back(FaceOnX(64, 0, 32, 0, 32));
    faces.push_back(FaceOnX(64, 40, 72, 0, 32));
    faces.push_back(FaceOnX(64.05f, 100, 132, 0, 32));
    int nearPlane = faces[2].planeIndex;
    ASSERT_NE(nearPlane, faces[0].planeIndex);
    std::unique_ptr<Tree> tree = FaceBSP(faces);
    EXPECT_EQ(tree->headNode->planeIndex, faces[0].planeIndex);
    EXPECT_EQ(tree->headNode->children[0]->planeIndex, -1);
    EXPECT_EQ(tree->headNode->children[1]->planeIndex, -1);
}

TEST_F(BspTree, FaceListsRunBackwardsAndSkipDetail) {
    LoadMapText(EntityText("worldspawn", PlainBox({0, 0, 0}, {16, 16, 16}, "tree/wall") +
                                             PlainBox({32, 0, 0}, {48, 16, 16}, "tree/detail") +
                                             PlainBox({64, 0, 0}, {80, 16, 16}, "tree/hint")));
    FaceList faces = StructuralFaceList(World());
    ASSERT_EQ(faces.size(), 12u);  // the detail box adds none
    // the world list is head first (last block first) and every face goes to the head, so the
    // faces come in block order with each block's sides reversed: the first box's last side
    // leads, the hint box's first side ends the list
    const Brush& first = *World().back();
    const Brush& hint = *World().front();
    EXPECT_EQ(faces.front().planeIndex, first.sides.back().planeIndex & ~1);
    EXPECT_EQ(faces.back().planeIndex, hint.sides.front().planeIndex & ~1);
    EXPECT_EQ(faces.front().isHint, 0);
    EXPECT_EQ(faces.back().isHint, 1);
    for (const SplitFace& f : faces) {
        EXPECT_EQ(f.planeIndex & 1, 0);
    }
    // no side has a visible hull yet
    EXPECT_TRUE(VisibleFaceList(World()).empty());
}

// ---- brushes

TEST_F(BspTree, DivideBrush) {
    LoadMapText(EntityText("worldspawn", PlainBox({-8, -8, -8}, {8, 8, 8}, "tree/wall") + PlainBox({-1, -1, -1}, {1, 1, 1}, "tree/wall")));
    const Brush& small = *World().front();
    const Brush& cube = *World().back();
    struct Case {
        const char* name;
        const Brush& brush;
        Vec3 normal;
        float dist;
        float frontVolume;  // 0: no front piece
        float backVolume;   // 0: no back piece
    } cases[] = {
        {"through the middle", cube, {1, 0, 0}, 0, 2048, 2048},
        {"off centre", cube, {0, 0, 1}, 4, 1024, 3072},
        {"wholly behind", cube, {1, 0, 0}, 20, 0, 4096},
        {"reaching 0.09 in front is still wholly behind", cube, {1, 0, 0}, 7.91f, 0, 4096},
        {"wholly in front", cube, {0, 1, 0}, -8, 4096, 0},
        // 0.125 in front is a real cut, but the piece holds half a unit: dropped
        {"a piece below one unit of volume is dropped", small, {1, 0, 0}, 0.875f, 0, 7.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vec3 normal = c.normal;
        int planeNum = FindOrCreatePlane(normal, c.dist);
        std::unique_ptr<Brush> front;
        std::unique_ptr<Brush> back;
        DivideBrush(c.brush, planeNum, front, back);
        ASSERT_EQ(front != nullptr, c.frontVolume > 0);
        ASSERT_EQ(back != nullptr, c.backVolume > 0);
        if (front) {
            EXPECT_NEAR(VolumeOfBrush(front.get()), c.frontVolume, 0.01);
            EXPECT_EQ(front->sourceBrush, c.brush.sourceBrush);
        }
        if (back) {
            EXPECT_NEAR(VolumeOfBrush(back.get()), c.backVolume, 0.01);
        }
        if (front && back) {
            // the split face closes both pieces, facing out of each; the bevel-free box keeps
            // five cut sides on each side
            EXPECT_EQ(front->sides.back().planeIndex, planeNum ^ 1);
            EXPECT_EQ(back->sides.back().planeIndex, planeNum);
            EXPECT_EQ(front->sides.back().shader, nullptr);
            EXPECT_EQ(front->sideCount(), 6);
            EXPECT_EQ(back->sideCount(), 6);
        }
    }
    // the input is unchanged
    EXPECT_NEAR(VolumeOfBrush(&cube), 4096, 0.01);
}

TEST_F(BspTree, DominantSide) {
    LoadMapText(EntityText("worldspawn", PlainBox({0, 0, 0}, {10, 10, 10}, "tree/wall")));
    const Brush& box = *World().front();
    Vec3 x{1, 0, 0};
    EXPECT_EQ(DominantSideOfBrush(box, FindOrCreatePlane(x, 4)), 1);   // reaches 6 in front, 4 behind
    x = {1, 0, 0};
    EXPECT_EQ(DominantSideOfBrush(box, FindOrCreatePlane(x, 6)), 2);
}

TEST_F(BspTree, LeafContentsFromThePiecesThatReachIt) {
    // one leaf, several brushes in the orders that matter
    LoadMapText(EntityText("worldspawn", PlainBox({0, 0, 0}, {16, 16, 16}, "tree/wall") +
                                             PlainBox({0, 0, 0}, {16, 16, 16}, "tree/areaportal") +
                                             PlainBox({0, 0, 0}, {16, 16, 16}, "tree/detail")));
    const Brush* wall = nullptr;
    const Brush* portal = nullptr;
    const Brush* detail = nullptr;
    for (const std::unique_ptr<Brush>& b : World()) {
        if (b->isDetail) {
            detail = b.get();
        } else if (b->contentFlags & CONTENTS_AREAPORTAL) {
            portal = b.get();
        } else {
            wall = b.get();
        }
    }
    ASSERT_TRUE(wall && portal && detail);
    struct Case {
        const char* name;
        std::vector<const Brush*> order;
        int opaque;
        int areaPortal;
    } cases[] = {
        {"detail never makes a leaf solid", {detail}, 0, 0},
        {"translucent areaportal", {portal}, 0, 1},
        {"areaportal then solid", {portal, wall}, 1, 0},
        {"solid then areaportal", {wall, portal}, 1, 0},
        {"detail after areaportal", {portal, detail}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Tree> tree = NewTree();
        Node* leaf = NewNode(*tree);
        tree->headNode = leaf;
        int reached = 0;
        for (const Brush* b : c.order) {
            reached += PushBrushDownTree(DuplicateBrush(*b), leaf);
        }
        EXPECT_EQ(reached, static_cast<int>(c.order.size()));
        EXPECT_EQ(leaf->brushes.size(), c.order.size());
        EXPECT_EQ(leaf->isOpaque, c.opaque);
        EXPECT_EQ(leaf->isAreaPortal, c.areaPortal);
        EXPECT_EQ(leaf->brushes.front()->sourceBrush, c.order.back()->sourceBrush);  // newest first
    }
    EXPECT_EQ(PushBrushDownTree(nullptr, nullptr), 0);
}

// The planes of every split node under `node`.
void SplitPlanes(const Node* node, std::vector<int>& out) {
    if (node->planeIndex == -1) {
        return;
    }
    out.push_back(node->planeIndex);
    SplitPlanes(node->children[0], out);
    SplitPlanes(node->children[1], out);
}

TEST_F(BspTree, DetailBrushesNeverSplitTheTree) {
    std::string room = BoxRoomBrushes({16, 16, 16}, {240, 240, 240}, 16);
    LoadMapText(EntityText("worldspawn", room));
    std::unique_ptr<Tree> plain = BuildWorldTree();
    std::vector<int> plainPlanes;
    SplitPlanes(plain->headNode, plainPlanes);

    // the same room with a detail pillar in the middle
    LoadMapText(EntityText("worldspawn", room + PlainBox({100, 100, 16}, {150, 150, 200}, "tree/detail")));
    std::unique_ptr<Tree> tree = BuildWorldTree();
    std::vector<int> withDetail;
    SplitPlanes(tree->headNode, withDetail);
    EXPECT_EQ(withDetail, plainPlanes);

    FilterDetailBrushesIntoTree(World(), *tree);
    int detailPieces = 0;
    for (Node* leaf : LeavesOf(tree->headNode)) {
        for (const std::unique_ptr<Brush>& piece : leaf->brushes) {
            if (piece->isDetail) {
                detailPieces++;
                EXPECT_EQ(leaf->isOpaque, 0);  // the room's inside stays empty
            }
        }
    }
    EXPECT_EQ(detailPieces, 1);  // the pillar lies inside the one leaf of the room
}

TEST_F(BspTree, HintBrushForcesASplit) {
    std::string room = BoxRoomBrushes({16, 16, 16}, {240, 240, 240}, 16);
    // a hint slab across the whole room at x = 100 .. 101
    LoadMapText(EntityText("worldspawn", room + PlainBox({100, 16, 16}, {101, 240, 240}, "tree/hint")));
    std::unique_ptr<Tree> tree = BuildWorldTree();
    // every hint split lies on a plane of the slab (a plane it shares with a wall is a hint
    // split where a hint face comes first among the node's faces), and both x planes are there
    const Brush& slab = *World().front();
    std::vector<int> slabPlanes;
    for (const BrushSide& side : slab.sides) {
        slabPlanes.push_back(side.planeIndex & ~1);
    }
    std::vector<float> hintX;
    std::vector<Node*> stack{tree->headNode};
    while (!stack.empty()) {
        Node* n = stack.back();
        stack.pop_back();
        if (n->planeIndex == -1) {
            continue;
        }
        if (n->hintSplit) {
            EXPECT_NE(std::find(slabPlanes.begin(), slabPlanes.end(), n->planeIndex), slabPlanes.end());
            if (PlaneOf(n).normal.x == 1.0f) {
                hintX.push_back(PlaneOf(n).dist);
            }
        }
        stack.push_back(n->children[0]);
        stack.push_back(n->children[1]);
    }
    std::sort(hintX.begin(), hintX.end());
    EXPECT_EQ(hintX, (std::vector<float>{100, 101}));

    // the slab's planes split the room's inside into three empty leaves
    int empty = 0;
    for (Node* leaf : LeavesOf(tree->headNode)) {
        if (!leaf->isOpaque && leaf->minBounds.x >= 16 && leaf->maxBounds.x <= 240 && leaf->minBounds.y >= 16 &&
            leaf->maxBounds.y <= 240 && leaf->minBounds.z >= 16 && leaf->maxBounds.z <= 240) {
            empty++;
        }
    }
    EXPECT_EQ(empty, 3);
}

TEST_F(BspTree, FilteringMarksTheSidesOfBrushesThatReachALeaf) {
    LoadMapText(EntityText("worldspawn", BoxRoomBrushes({16, 16, 16}, {240, 240, 240}, 16)));
    test::MessageCapture capture;
    verbose = true;
    BuildWorldTree();
    verbose = false;
    for (const std::unique_ptr<Brush>& b : World()) {
        for (const BrushSide& side : b->sides) {
            EXPECT_EQ(side.isVisible, side.faceWinding ? 1 : 0);
        }
    }
    EXPECT_NE(capture.text().find("        6 structural brushes\n"), std::string::npos) << capture.text();
    EXPECT_NE(capture.text().find("--- FaceBSP ---\n       36 faces\n"), std::string::npos);
}

}  // namespace
}  // namespace korvex
