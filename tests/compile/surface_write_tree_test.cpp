// Writing the compiled tree: a sealed box room through the whole road into a file the validator
// accepts, the numbering of nodes and leafs in hand-made trees, shader records, model bounds,
// light styles and model numbers, and the limits.
#include "compile/surface_write_tree.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "common/bsp_file.h"
#include "common/entities.h"
#include "common/planes.h"
#include "common/shaders.h"
#include "common/surface_parms.h"
#include "compile/bsp_clusters.h"
#include "compile/bsp_flood.h"
#include "compile/bsp_portals.h"
#include "compile/compile_options.h"
#include "compile/map_parser.h"
#include "compile/surface.h"
#include "compile/surface_filter.h"
#include "tests/support/bsp_validator.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"
#include "tests/support/tree_levels.h"

namespace korvex {
namespace {

// Every test here works on the global lump tables, so the fixture holds two guards and starts the
// tables afresh. The expected counts include what StartCompiledTables puts in first: the reserved
// leaf 0 and one quad pattern of six indexes.
class SurfaceWriteTree : public ::testing::Test {
protected:
    test::CleanGlobalState clean;
    test::TreeTestGuard guard;

    void SetUp() override {
        test::AddTreeShaders();
        StartCompiledTables();
    }
};

// Face surfaces from the face winding of every side that reached a leaf. (The tree clipping of
// sides is another step; the inside faces of a box room need none.)
void MakeSideSurfaces() {
    // A null face winding means the side never reached a leaf, so there is nothing to draw. The
    // sides get their windings while the tree is built, so this has to run after BuildWorldTree.
    // The surfaces must also exist before FilterDrawsurfsIntoTree, which hands them to the leaves.
    for (std::unique_ptr<Brush>& brush : entityGeometry[0].brushes) {
        for (BrushSide& side : brush->sides) {
            if (side.faceWinding != nullptr && side.isVisible) {
                DrawSurfaceForSide(0, *brush, side, *side.faceWinding);
            }
        }
    }
    ClassifyEntitySurfaces(0);
}

// The sealed room: inside 16 .. 240 on every axis, walls 16 thick, a light in the middle.
void LoadRoom() {
    // With walls 16 thick the outer hull runs from 0 to 256, which is where the model bounds
    // checked below come from. The light stands inside the room, giving the entity flood a
    // starting point there; without it FillOutside could not tell the inside from the outside.
    test::LoadMapText(test::EntityText("worldspawn", test::BoxRoomBrushes({16, 16, 16}, {240, 240, 240}, 16)) +
                      test::PointEntity("light", {128, 128, 128}));
}

// Follows the order of a real compile. StartModelRecord writes the brushes and sides, the flood
// and fill settle which leaves are open, and the surfaces are then made and filtered into those
// leaves. EndModel comes last because it writes the nodes and leafs with the surface references
// gathered by then.
TEST_F(SurfaceWriteTree, SealedBoxRoomBecomesASoundFile) {
    LoadRoom();
    StartModelRecord(0);
    std::unique_ptr<Tree> tree = test::BuildWorldTree();
    ASSERT_TRUE(FloodEntities(*tree));
    FillOutside(tree->headNode);
    NumberClusters(*tree);
    FloodAreas(*tree);
    MakeSideSurfaces();
    FilterDrawsurfsIntoTree(0, *tree);
    int treeLeaves = static_cast<int>(test::LeavesOf(tree->headNode).size());
    EndModel(tree->headNode);

    // only the six inside faces reach the one open leaf: quads of 4 vertexes and 6 indexes, all
    // sharing one strip after the preset quad pattern
    ASSERT_EQ(lumpDrawSurfaces.size(), 6u);
    for (const BSPDrawSurface& s : lumpDrawSurfaces) {
        EXPECT_EQ(s.surfaceType, MST_PLANAR);
        EXPECT_EQ(s.numVerts, 4);
        EXPECT_EQ(s.numIndexes, 6);
        // The preset pattern holds indexes 0 to 5 and the first face adds 6 to 11, which makes 12
        // in the table. The other five faces find the same six indexes again and point at them, so
        // 5 * 6 = 30 indexes are saved.
        EXPECT_EQ(s.firstIndex, 6);
    }
    EXPECT_EQ(lumpDrawVerts.size(), 24u);
    EXPECT_EQ(lumpDrawIndexes.size(), 12u);
    EXPECT_EQ(filterCounters.redundantIndexes, 30);

    ASSERT_EQ(lumpModels.size(), 1u);
    const BSPModel& world = lumpModels[0];
    EXPECT_EQ(world.firstSurface, 0);
    EXPECT_EQ(world.numSurfaces, 6);
    EXPECT_EQ(world.numBrushes, 6);
    // Six wall brushes with six sides each. The hidden outer sides are written too, though they
    // give no draw surface.
    EXPECT_EQ(lumpBrushSides.size(), 36u);
    // The bounds enclose the wall brushes, not just the open space, hence 0 and 256 in place of 16
    // and 240.
    EXPECT_FLOAT_EQ(world.mins[0], 0.0f);
    EXPECT_FLOAT_EQ(world.maxs[2], 256.0f);
    // leaf 0 is reserved; the tree's leaves follow, one fewer nodes than leaves
    EXPECT_EQ(static_cast<int>(lumpLeafs.size()), treeLeaves + 1);
    // Each node has exactly two children, so a tree with n leaves has n - 1 nodes. The reserved
    // leaf belongs to no tree and is left out of this sum.
    EXPECT_EQ(static_cast<int>(lumpNodes.size()), treeLeaves - 1);
    EXPECT_EQ(lumpLeafs[0], BSPLeaf{});
    int openLeaves = 0;
    for (size_t i = 1; i < lumpLeafs.size(); ++i) {
        // Solid leaves and the filled outside carry a negative cluster, so this picks out the
        // inside of the room. Its six walls touch it only with their faces, and no brush reaches
        // into it.
        if (lumpLeafs[i].cluster >= 0) {
            ++openLeaves;
            EXPECT_EQ(lumpLeafs[i].numLeafSurfaces, 6);
            EXPECT_EQ(lumpLeafs[i].numLeafBrushes, 0);
        }
    }
    EXPECT_EQ(openLeaves, 1);
    // one shader for every brush and side
    ASSERT_EQ(lumpShaders.size(), 1u);
    EXPECT_EQ(std::string(lumpShaders[0].name), "textures/tree/wall");
    EXPECT_EQ(lumpShaders[0].contentFlags, CONTENTS_SOLID);

    test::ScratchDir dir;
    // The path is given without an extension; the file is read back below as room.bsp.
    FinishCompiledFile(dir / "room");
    // planes in pairs, as the table holds them
    ASSERT_EQ(lumpPlanes.size(), planes.size());
    ASSERT_EQ(lumpPlanes.size() % 2, 0u);
    for (size_t n = 0; n < lumpPlanes.size(); n += 2) {
        // Plane n + 1 is plane n turned around, so both its normal and its distance change sign.
        // Nodes rely on this pairing, as they may name only the even plane of a pair.
        EXPECT_FLOAT_EQ(lumpPlanes[n].dist, -lumpPlanes[n + 1].dist);
        EXPECT_FLOAT_EQ(lumpPlanes[n].normal[0], -lumpPlanes[n + 1].normal[0]);
    }
    // Emptying the tables first makes sure that the checks below see what came out of the file,
    // not what was still in memory.
    ResetLumpTables();
    LoadBSPFile(dir / "room.bsp");
    EXPECT_EQ(test::JoinProblems(test::ValidateBSPTables()), "");
    EXPECT_EQ(lumpDrawSurfaces.size(), 6u);
    std::string text(lumpEntityText.begin(), lumpEntityText.end());
    EXPECT_NE(text.find("\"classname\" \"light\""), std::string::npos);
}

// A hand-made tree: head (plane 0) with an inner front child (plane 2) over two leaves, and a
// leaf behind.
TEST_F(SurfaceWriteTree, NodesArePreOrderFrontFirst) {
    Vec3 nx{1, 0, 0};
    Vec3 ny{0, 1, 0};
    int px = FindOrCreatePlane(nx, 0);
    int py = FindOrCreatePlane(ny, 0);
    std::unique_ptr<Tree> tree = NewTree();
    Node* head = NewNode(*tree);
    Node* front = NewNode(*tree);
    Node* leafA = NewNode(*tree);
    Node* leafB = NewNode(*tree);
    Node* leafC = NewNode(*tree);
    head->planeIndex = px;
    head->children[0] = front;
    head->children[1] = leafC;
    front->planeIndex = py;
    front->children[0] = leafA;
    front->children[1] = leafB;
    // A plane index of -1 is what marks a node as a leaf.
    for (Node* leaf : {leafA, leafB, leafC}) {
        leaf->planeIndex = -1;
    }
    leafA->cluster = 7;
    leafB->minBounds = {-1.5f, 2.7f, 0};
    leafC->isOpaque = 1;
    leafC->surfaceRefs = {{3}, {4}};  // an opaque leaf lists no surfaces
    leafA->surfaceRefs = {{1}, {2}};

    // The return value is the number of the written node, or -(leaf + 1) for a leaf. The front
    // side is walked first, so leafA, leafB and leafC become leafs 1, 2 and 3, stored as -2, -3
    // and -4. The offset of one keeps leaf 0 apart from node 0.
    EXPECT_EQ(WriteDrawNodes_r(head), 0);
    ASSERT_EQ(lumpNodes.size(), 2u);
    EXPECT_EQ(lumpNodes[0].children[0], 1);
    EXPECT_EQ(lumpNodes[0].children[1], -4);  // leaf 3
    EXPECT_EQ(lumpNodes[1].children[0], -2);  // leaf 1
    EXPECT_EQ(lumpNodes[1].children[1], -3);  // leaf 2
    ASSERT_EQ(lumpLeafs.size(), 4u);
    EXPECT_EQ(lumpLeafs[1].cluster, 7);
    EXPECT_EQ(lumpLeafs[2].mins[0], -1);  // truncated toward zero
    EXPECT_EQ(lumpLeafs[2].mins[1], 2);
    EXPECT_EQ(lumpLeafs[3].numLeafSurfaces, 0);
    ASSERT_EQ(lumpLeafs[1].numLeafSurfaces, 2);
    EXPECT_EQ(lumpLeafSurfaces[0], 2);  // newest first
    EXPECT_EQ(lumpLeafSurfaces[1], 1);

    // a tree of one leaf writes no node
    lumpNodes.clear();
    Node* lone = NewNode(*tree);
    lone->planeIndex = -1;
    // The leaf table already holds four entries, so this leaf gets number 4 and is returned as -5.
    EXPECT_EQ(WriteDrawNodes_r(lone), -5);
    EXPECT_TRUE(lumpNodes.empty());

    Node* odd = NewNode(*tree);
    // px is the even plane of its pair, so px + 1 is the same plane facing the other way, which a
    // node must not use.
    odd->planeIndex = px + 1;
    odd->children[0] = leafA;
    odd->children[1] = leafB;
    EXPECT_EQ(test::ExpectFatal([&] { WriteDrawNodes_r(odd); }), "WriteDrawNodes_r: odd planenum");
}

TEST_F(SurfaceWriteTree, ShaderRecordsAreSharedIgnoringCase) {
    ShaderInfo* si = NewShaderInfo("textures/write/glass");
    si->surfaceFlags = 0x20;
    si->contentFlags = 0x20000000;
    si->imageWidth = si->imageHeight = 64;
    for (int i = 0; i < 100; ++i) {
        // The two spellings alternate, yet each call returns record 0, which keeps the spelling of
        // the first call.
        EXPECT_EQ(AddShaderRecord(i % 2 ? "TEXTURES/Write/Glass" : "textures/write/glass"), 0);
    }
    ASSERT_EQ(lumpShaders.size(), 1u);
    EXPECT_EQ(std::string(lumpShaders[0].name), "textures/write/glass");
    EXPECT_EQ(lumpShaders[0].surfaceFlags, 0x20);
    EXPECT_EQ(lumpShaders[0].contentFlags, 0x20000000);
    NewShaderInfo("noshader")->imageWidth = 64;
    // An empty name is recorded under "noshader" and takes the next free record.
    EXPECT_EQ(AddShaderRecord(""), 1);
    EXPECT_EQ(std::string(lumpShaders[1].name), "noshader");
    // a name too long for the record keeps its NUL
    std::string longName = "textures/" + std::string(70, 'x');
    // The name is 9 + 70 = 79 characters long. The record has room for 63 of them and the closing
    // NUL.
    EXPECT_EQ(AddShaderRecord(longName), 2);
    EXPECT_EQ(std::string(lumpShaders[2].name), longName.substr(0, 63));

    lumpShaders.resize(MAX_MAP_SHADERS);
    // The name has to be a new one, since a name already in the table would need no further
    // record.
    EXPECT_EQ(test::ExpectFatal([] { AddShaderRecord("textures/write/other"); }), "MAX_MAP_SHADERS");
}

// If a model has lightgrid brushes, its bounds come from those alone, otherwise from all its
// brushes. The boxes span 0 to 64 and 100 to 200 in x: with two plain walls the bounds are 0 to
// 200, with the second as a grid brush 100 to 200. The grid brush still counts as one of the
// model's two brushes.
TEST_F(SurfaceWriteTree, LightgridBrushesGiveTheModelBounds) {
    test::TreeShader("tree/grid", CONTENTS_STRUCTURAL | CONTENTS_TRANSLUCENT | 0x4);
    struct Case {
        const char* name;
        std::string body;
        float mins0, maxs0;
    };
    const std::string wall = test::PlainBox({0, 0, 0}, {64, 64, 64}, "tree/wall");
    const Case cases[] = {
        {"no grid", wall + test::PlainBox({100, 0, 0}, {200, 64, 64}, "tree/wall"), 0, 200},
        {"grid", wall + test::PlainBox({100, 0, 0}, {200, 64, 64}, "tree/grid"), 100, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LoadMapText(test::EntityText("worldspawn", c.body));
        StartCompiledTables();
        // Both tables must be empty here, or the second case would add to the brushes and the
        // model of the first.
        lumpBrushes.clear();
        lumpModels.clear();
        StartModelRecord(0);
        EXPECT_TRUE(lumpModels.empty());  // the model counts once it is ended
        std::unique_ptr<Tree> tree = NewTree();
        Node* leaf = NewNode(*tree);
        leaf->planeIndex = -1;
        EndModel(leaf);
        ASSERT_EQ(lumpModels.size(), 1u);
        EXPECT_FLOAT_EQ(lumpModels[0].mins[0], c.mins0);
        EXPECT_FLOAT_EQ(lumpModels[0].maxs[0], c.maxs0);
        EXPECT_EQ(lumpModels[0].numBrushes, 2);
        // The reserved leaf 0 and the single leaf that stands in for the tree.
        EXPECT_EQ(lumpLeafs.size(), 2u);
        // brushes know their compiled numbers, in list order
        int n = 0;
        for (const std::unique_ptr<Brush>& b : entityGeometry[0].brushes) {
            EXPECT_EQ(b->outputIndex, n++);
        }
    }
}

// Entities whose class begins with "light", in either case, get a style if they have a targetname.
// Styles start at 32 and equal names share one, so both "hall" lights get 32 and "yard" gets 33,
// while the lamp gets none. Brush entities after the world are numbered from *1 in entity order,
// passing over the lights between them.
TEST_F(SurfaceWriteTree, LightStylesAndModelNumbers) {
    test::LoadMapText(test::EntityText("worldspawn", "") +
                      test::EntityText("light", "\"targetname\" \"hall\"\n") +
                      test::EntityText("func_door", test::PlainBox({0, 0, 0}, {8, 8, 8}, "tree/wall")) +
                      test::EntityText("light_spot", "\"targetname\" \"yard\"\n") +
                      test::EntityText("LIGHT", "\"targetname\" \"hall\"\n") +
                      test::EntityText("lamp", "\"targetname\" \"hall\"\n") +
                      test::EntityText("func_wall", test::PlainBox({0, 0, 0}, {8, 8, 8}, "tree/wall")));
    AssignLightStyles();
    NumberBrushModels();
    EXPECT_EQ(EntityKeyValue(entities[1], "style"), "32");
    EXPECT_EQ(EntityKeyValue(entities[3], "style"), "33");
    EXPECT_EQ(EntityKeyValue(entities[4], "style"), "32");
    EXPECT_EQ(EntityKeyValue(entities[5], "style"), "");
    EXPECT_EQ(EntityKeyValue(entities[2], "model"), "*1");
    EXPECT_EQ(EntityKeyValue(entities[6], "model"), "*2");
    EXPECT_EQ(EntityKeyValue(entities[1], "model"), "");

    std::string many = test::EntityText("worldspawn", "");
    // The loop runs one past the limit, and each name is different, so the last light asks for a
    // style that is no longer there.
    for (int i = 0; i <= MAX_SWITCHED_LIGHTS; ++i) {
        many += test::EntityText("light", "\"targetname\" \"t" + std::to_string(i) + "\"\n");
    }
    test::LoadMapText(many);
    EXPECT_EQ(test::ExpectFatal([] { AssignLightStyles(); }), "stylenum == MAX_SWITCHED_LIGHTS");
}

TEST_F(SurfaceWriteTree, TableLimits) {
    test::LoadMapText(test::EntityText("worldspawn", test::PlainBox({0, 0, 0}, {64, 64, 64}, "tree/wall")));
    std::unique_ptr<Tree> tree = NewTree();
    Node* leaf = NewNode(*tree);
    leaf->planeIndex = -1;
    // fill brings one table to its limit and step then asks for one more entry. The message is
    // compared whole, so the space at the end of the sides message matters.
    struct Case {
        const char* name;
        std::function<void()> fill;
        std::function<void()> step;
        const char* message;
    };
    const Case cases[] = {
        {"models", [] { lumpModels.resize(MAX_MAP_MODELS); }, [] { StartModelRecord(0); }, "MAX_MAP_MODELS"},
        {"brushes", [] { lumpBrushes.resize(MAX_MAP_BRUSHES); }, [] { StartModelRecord(0); }, "MAX_MAP_BRUSHES"},
        {"sides", [] { lumpBrushSides.resize(MAX_MAP_BRUSHSIDES); }, [] { StartModelRecord(0); },
         "MAX_MAP_BRUSHSIDES "},
        {"leafs", [] { lumpLeafs.resize(MAX_MAP_LEAFS); }, [&] { WriteDrawNodes_r(leaf); }, "MAX_MAP_LEAFS"},
        {"leaf faces", [&] { lumpLeafSurfaces.resize(MAX_MAP_LEAFFACES); leaf->surfaceRefs = {{0}}; },
         [&] { WriteDrawNodes_r(leaf); }, "MAX_MAP_LEAFFACES"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs the table filled by the one before to be small again. If the leafs
        // stayed full, the leaf faces case would stop at the leaf limit; the same holds for
        // brushes and sides, hence the clearing of lumpBrushes.
        StartCompiledTables();
        lumpBrushes.clear();
        c.fill();
        EXPECT_EQ(test::ExpectFatal(c.step), c.message);
    }
}

}  // namespace
}  // namespace korvex
