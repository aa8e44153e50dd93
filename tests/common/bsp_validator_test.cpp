// The compiled-file validator of tests/support: the sample file is sound, and each way of
// breaking one cross-reference is found and named.
#include "tests/support/bsp_validator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "common/bsp_file.h"
#include "common/vfs.h"
#include "tests/support/bsp_builder.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"

namespace korvex {
namespace {

// JoinProblems gives the validator's problem lines as one string, so the empty string is the sound
// result, and a failure prints the lines themselves rather than a count.
TEST(BspValidator, SampleIsSound) {
    test::CleanGlobalState clean;
    test::FillSampleLumpTables();
    EXPECT_EQ(test::JoinProblems(test::ValidateBSPTables()), "");
}

TEST(BspValidator, SampleStaysSoundThroughTheFile) {
    test::CleanGlobalState clean;
    test::ScratchDir dir;
    test::WriteSampleBSP(dir / "sample.bsp");
    // Clears the tables between the write and the load, so that the check below sees what
    // LoadBSPFile brought back from disk and not entries still in memory from making the file.
    ResetLumpTables();
    LoadBSPFile(dir / "sample.bsp");
    EXPECT_EQ(test::JoinProblems(test::ValidateBSPTables()), "");
}

// A sample with the reserved all-zero leaf 0 in front, as the compiler writes it: the tree's
// leaves then run from 1.
TEST(BspValidator, ReservedLeafZeroIsAccepted) {
    test::CleanGlobalState clean;
    test::FillSampleLumpTables();
    // Inserting in front moves the sample's two leaves from 0 and 1 to 1 and 2, so the node's
    // children must be renumbered too. Nothing points at the new leaf 0, yet no problem is
    // expected, while the unreached leaf 2 among the broken cases below is reported.
    lumpLeafs.insert(lumpLeafs.begin(), BSPLeaf{});
    // A negative child names a leaf as -(leaf + 1): -2 is leaf 1 and -3 is leaf 2. Zero or more
    // names a node.
    lumpNodes[0].children[0] = -2;
    lumpNodes[0].children[1] = -3;
    EXPECT_EQ(test::JoinProblems(test::ValidateBSPTables()), "");
}

struct BrokenCase {
    const char* name;
    // Takes no arguments and captures nothing: it edits the global lump tables in place, so it has
    // to run after they are filled.
    std::function<void()> breakIt;
    const char* expected;  // a piece of the problem line
};

TEST(BspValidator, FindsEveryBrokenReference) {
    // Many of the bad numbers are the first one past the end, which also tests the edge of the
    // range check: the sample has shaders 0 and 1, so 2 is refused. Range cases give first +
    // count, as in 1 + 4 vertexes for a surface whose four vertexes are the whole table.
    const BrokenCase cases[] = {
        {"surface shader", [] { lumpDrawSurfaces[0].shaderNum = 2; }, "surface 0: shader 2 out of range"},
        {"brush shader", [] { lumpBrushes[0].shaderNum = -1; }, "brush 0: shader -1"},
        {"side shader", [] { lumpBrushSides[1].shaderNum = 9; }, "brush side 1: shader 9"},
        {"side plane", [] { lumpBrushSides[0].planeNum = 4; }, "brush side 0: plane 4 out of range"},
        {"node plane", [] { lumpNodes[0].planeNum = 8; }, "node 0: plane 8 out of range"},
        {"odd node plane", [] { lumpNodes[0].planeNum = 1; }, "node 0: odd plane 1"},
        {"child leaf", [] { lumpNodes[0].children[1] = -3; }, "child leaf 2 out of range"},
        {"child node", [] { lumpNodes[0].children[0] = 1; }, "child node 1 out of range"},
        {"leaf twice", [] { lumpNodes[0].children[1] = -1; }, "leaf 0 reached twice"},
        {"node loop", [] { lumpNodes[0].children[0] = 0; }, "node 0 reached twice"},
        {"leaf unreached", [] { lumpLeafs.push_back(lumpLeafs[1]); }, "leaf 2 is not reached"},
        {"node unreached", [] { lumpNodes.push_back(lumpNodes[0]); }, "node 1 is not reached"},
        {"leaf surfaces range", [] { lumpLeafs[0].numLeafSurfaces = 2; }, "leaf 0: leaf surfaces 0 + 2"},
        {"leaf brushes range", [] { lumpLeafs[1].firstLeafBrush = -1; }, "leaf 1: leaf brushes -1 + 1"},
        {"leaf surface number", [] { lumpLeafSurfaces[0] = 1; }, "leaf surface 0: surface 1 out of range"},
        {"leaf brush number", [] { lumpLeafBrushes[0] = 1; }, "leaf brush 0: brush 1 out of range"},
        {"leaf cluster", [] { lumpLeafs[0].cluster = 1; }, "leaf 0: cluster 1 out of range"},
        {"brush sides", [] { lumpBrushes[0].numSides = 3; }, "brush 0: sides 0 + 3"},
        {"model surfaces", [] { lumpModels[0].numSurfaces = 2; }, "model 0: surfaces 0 + 2"},
        {"model brushes", [] { lumpModels[0].firstBrush = 1; }, "model 0: brushes 1 + 1"},
        {"no model", [] { lumpModels.clear(); }, "no models"},
        {"fog brush", [] { lumpFogs[0].brushNum = 1; }, "fog 0: brush 1 out of range"},
        {"fog side", [] { lumpFogs[0].visibleSide = 2; }, "fog 0: visible side 2"},
        {"surface fog", [] { lumpDrawSurfaces[0].fogNum = 1; }, "surface 0: fog 1 out of range"},
        {"surface type", [] { lumpDrawSurfaces[0].surfaceType = 5; }, "surface 0: unknown type 5"},
        {"surface vertexes", [] { lumpDrawSurfaces[0].firstVert = 1; }, "surface 0: vertexes 1 + 4"},
        {"surface index range", [] { lumpDrawSurfaces[0].numIndexes = 9; }, "surface 0: indexes 0 + 9"},
        {"index outside", [] { lumpDrawIndexes[4] = 4; }, "index 4 is 4, outside its 4 vertexes"},
        {"negative index", [] { lumpDrawIndexes[0] = -1; }, "index 0 is -1"},
        {"partial triangle", [] { lumpDrawSurfaces[0].numIndexes = 4; }, "4 indexes, not whole triangles"},
        {"even patch",
         [] {
             // 2 x 2 gives 4, which matches the surface's vertex count, so the even size is what
             // is wrong here.
             lumpDrawSurfaces[0].surfaceType = MST_PATCH;
             lumpDrawSurfaces[0].patchWidth = 2;
             lumpDrawSurfaces[0].patchHeight = 2;
         },
         "patch grid 2 x 2 is not odd"},
        {"patch of wrong size",
         [] {
             // 3 x 3 is odd both ways but needs 9 vertexes where the surface has 4, so the count
             // check is the one that must speak.
             lumpDrawSurfaces[0].surfaceType = MST_PATCH;
             lumpDrawSurfaces[0].patchWidth = 3;
             lumpDrawSurfaces[0].patchHeight = 3;
         },
         "patch grid 3 x 3 does not match its 4 vertexes"},
        {"lightmap page", [] { lumpDrawSurfaces[0].lightmapNum = 1; }, "lightmap 1 out of range (1 pages)"},
        {"lightmap block", [] { lumpDrawSurfaces[0].lightmapX = 120; }, "lightmap block 9 x 9 at (120, 0)"},
        {"lightmap coordinate", [] { lumpDrawVerts[2].lightmap[0] = 1.5f; }, "vertex 2 has lightmap coordinates"},
        {"lit vertex outside its block", [] { lumpDrawVerts[2].lightmap[0] = 0.5f; }, "outside its block"},
        {"vis too short", [] { lumpVisBytes.resize(5); }, "shorter than its header"},
        {"vis rows", [] { lumpVisBytes[0] = 9; }, "9 clusters do not fit rows of 1 bytes"},
        {"vis size", [] { lumpVisBytes.push_back(0); }, "10 bytes, the header asks for 9"},
        {"vis own bit", [] { lumpVisBytes[8] = 0; }, "row 0 does not see its own cluster"},
        {"vis row count", [] { lumpLeafs[0].cluster = -1; }, "1 rows for the leaves' 0 clusters"},
        {"shader name", [] { std::memset(lumpShaders[1].name, 'a', 64); }, "shader 1: name without its NUL"},
    };
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, inside the loop, so the damage of one case is gone before the
        // next fills the tables.
        test::CleanGlobalState clean;
        test::FillSampleLumpTables();
        c.breakIt();
        std::string problems = test::JoinProblems(test::ValidateBSPTables());
        // Looks for the expected piece anywhere in the text, since one damaged field may upset
        // more than one check; the whole text is printed when the piece is missing.
        EXPECT_NE(problems.find(c.expected), std::string::npos) << problems;
    }
}

}  // namespace
}  // namespace korvex
