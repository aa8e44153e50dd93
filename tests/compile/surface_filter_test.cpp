// Filtering surfaces into the tree and writing them: strips and fans, index runs, references
// in hand-made trees, inverted and debug-coloured output, the fog hull.
#include "compile/surface_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "common/bsp_file.h"
#include "common/entities.h"
#include "common/planes.h"
#include "common/shaders.h"
#include "compile/bsp_flood.h"
#include "compile/compile_options.h"
#include "compile/map_parser.h"
#include "compile/surface_write_tree.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"
#include "tests/support/tree_levels.h"

namespace korvex {
namespace {

// Gives each test empty geometry tables, default options and one plain 64 x 64 shader. The usual
// path is SplitTree, then Face, then AnalyzeSurfaces, then FilterDrawsurfsIntoTree, after which
// the lump tables and the leaves' surfaceRefs are checked. Tests that filter triangles, patches or
// the fog hull go straight to the filter without AnalyzeSurfaces.
class SurfaceFilter : public ::testing::Test {
protected:
    // As a member it is built before SetUp runs and destroyed after TearDown, so it encloses all
    // that a test does to the globals.
    test::CleanGlobalState clean;

    // Two tests call this again by hand for each case, so it has to rebuild everything a case
    // relies on, including the shader pointer.
    void SetUp() override {
        ResetCompileOptions();
        ResetMapGeometry();
        AddEntity();
        StartCompiledTables();
        shader = NewShaderInfo("textures/filter/plain");
        shader->imageWidth = shader->imageHeight = shader->textureWidth = shader->textureHeight = 64;
    }
    void TearDown() override {
        ResetCompileOptions();
        ResetMapGeometry();
    }

    // A tree of one split node on x = 0 (plane facing +x): leaf 0 in front, leaf 1 behind.
    Tree& SplitTree(bool frontOpaque, bool backOpaque) {
        // Assigning here destroys the tree of an earlier call, so a loop over cases gets leaves
        // with no references, and node pointers taken before the call must not be used after it.
        tree = NewTree();
        Vec3 normal{1, 0, 0};
        Node* head = NewNode(*tree);
        head->planeIndex = FindOrCreatePlane(normal, 0);
        for (int side = 0; side < 2; ++side) {
            Node* leaf = NewNode(*tree);
            leaf->planeIndex = -1;
            leaf->parent = head;
            head->children[side] = leaf;
        }
        head->children[0]->isOpaque = frontOpaque ? 1 : 0;
        head->children[1]->isOpaque = backOpaque ? 1 : 0;
        tree->headNode = head;
        return *tree;
    }

    // Valid only after SplitTree. Side 0 is x > 0 and side 1 is x < 0.
    Node* Leaf(int side) const { return tree->headNode->children[side]; }

    // A face surface of the polygon, in the table.
    DrawSurf* Face(const std::vector<Vec3>& points) {
        DrawSurf* ds = AllocDrawSurf(DS_FACE);
        ds->shader = shader;
        ds->fogIndex = -1;
        for (const Vec3& p : points) {
            DrawVert v;
            v.xyz[0] = p.x;
            v.xyz[1] = p.y;
            v.xyz[2] = p.z;
            // The normal is fixed at +z whatever the points are. The fur, flare and inversion
            // tests count on it for their heights and signs.
            v.normal[2] = 1;
            v.color[3] = 255;
            ds->verts.push_back(v);
        }
        return ds;
    }

    ShaderInfo* shader = nullptr;
    std::unique_ptr<Tree> tree;
};

// The corners run clockwise seen from +z. Square(8, 64) covers x 8 to 72 and stays in front of the
// split plane, while Square(-32, 64) covers -32 to 32 and crosses it.
std::vector<Vec3> Square(float x0, float size) {
    return {{x0, 0, 0}, {x0, size, 0}, {x0 + size, size, 0}, {x0 + size, 0, 0}};
}

// A regular polygon of n corners round the origin in the z = 0 plane.
std::vector<Vec3> RegularPolygon(int n, float radius) {
    std::vector<Vec3> points;
    for (int i = 0; i < n; ++i) {
        // The negative angle makes the corners run clockwise seen from +z, the same way round as
        // Square.
        double a = -2.0 * M_PI * i / n;
        points.push_back({static_cast<float>(radius * std::cos(a)), static_cast<float>(radius * std::sin(a)), 0});
    }
    return points;
}

// The strip takes triangles from the two ends of the corner list by turns: the pentagon gives (4,
// 0, 3), (3, 0, 1), (3, 1, 2). n corners make n - 2 triangles, and no vertex is added.
TEST_F(SurfaceFilter, StripsQuadsAndPentagonsFromTheFirstRotation) {
    struct Case {
        const char* name;
        std::vector<Vec3> points;
        std::vector<int> indexes;
    };
    const Case cases[] = {
        {"triangle", {{0, 0, 0}, {0, 64, 0}, {64, 0, 0}}, {0, 1, 2}},
        {"quad", Square(0, 64), {3, 0, 2, 2, 0, 1}},
        {"pentagon", RegularPolygon(5, 64), {4, 0, 3, 3, 0, 1, 3, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DrawSurf* ds = Face(c.points);
        StripFace(*ds);
        EXPECT_EQ(ds->indexes, c.indexes);
        EXPECT_EQ(ds->vertCount(), static_cast<int>(c.points.size()));
    }
    // The counter runs on over the three cases, and the lone triangle counts as a strip too.
    EXPECT_EQ(filterCounters.strippedFaces, 3);
    EXPECT_EQ(filterCounters.fannedFaces, 0);
}

TEST_F(SurfaceFilter, SliverMovesTheStripToALaterRotation) {
    // vertex 1 lies almost on the line from 0 to 2, so triangle (2, 0, 1) of rotation 0 is a
    // sliver; rotation 1 uses (0, 1, 3) and (3, 1, 2), both large
    DrawSurf* ds = Face({{0, 0, 0}, {32, 0.1f, 0}, {64, 0, 0}, {32, 64, 0}});
    // The sliver's doubled area is 64 x 0.1 = 6.4, under the limit of 10, while triangle (0, 1, 3)
    // has 32 x 64 - 32 x 0.1 = 2044.8. Rotation 1 is the quad pattern 3 0 2 2 0 1 with one added
    // to each index modulo 4.
    StripFace(*ds);
    EXPECT_EQ(ds->indexes, (std::vector<int>{0, 1, 3, 3, 1, 2}));
    EXPECT_EQ(filterCounters.strippedFaces, 1);
}

TEST_F(SurfaceFilter, FaceWithSliversEverywhereIsFanned) {
    // a thin quad: every triangle has a doubled area of 1 x 4 = 4 < 10
    DrawSurf* ds = Face({{0, 0, 0}, {0, 1, 0}, {4, 1, 0}, {4, 0, 0}});
    // Only two of the four corners get a red value, so the centre's average has a remainder to
    // drop.
    ds->verts[0].color[0] = 100;
    ds->verts[1].color[0] = 101;
    StripFace(*ds);
    // The fan puts a new centre vertex at index 0 and moves the corners to 1 to 4, which is why
    // the last triangle closes with 4, 1. The centre is the mean of the corners: x = (0 + 0 + 4 +
    // 4) / 4 = 2.
    ASSERT_EQ(ds->vertCount(), 5);
    EXPECT_EQ(ds->indexes, (std::vector<int>{0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 1}));
    EXPECT_FLOAT_EQ(ds->verts[0].xyz[0], 2.0f);
    EXPECT_FLOAT_EQ(ds->verts[0].xyz[1], 0.5f);
    EXPECT_FLOAT_EQ(ds->verts[0].normal[2], 1.0f);
    EXPECT_EQ(ds->verts[0].color[0], 50);  // (100 + 101) / 4, integer division
    EXPECT_EQ(ds->verts[0].color[3], 255);
    EXPECT_EQ(filterCounters.fannedFaces, 1);
}

TEST_F(SurfaceFilter, FaceIndexLimit) {
    // 343 corners make 341 triangles and 1023 indexes; 344 would make 1026. The large radius keeps
    // slivers out: neighbouring corners are about 75 units apart, so three in a row span a doubled
    // area of about 103. A fan of the same face would need 343 x 3 = 1029 indexes.
    DrawSurf* fits = Face(RegularPolygon(343, 4096));
    StripFace(*fits);
    EXPECT_EQ(fits->indexCount(), 1023);
    DrawSurf* tooMany = Face(RegularPolygon(344, 4096));
    EXPECT_EQ(test::ExpectFatal([&] { StripFace(*tooMany); }), "MAX_indexes exceeded for surface");
}

// Holds the quick lookup to the answer of the plain scan, so both must return the same position
// even where a run occurs more than once.
TEST_F(SurfaceFilter, IndexRunsMatchTheScan) {
    // a table of small random patterns, where many runs repeat and many almost repeat
    std::mt19937 random(7);
    lumpDrawIndexes.clear();
    for (int i = 0; i < 3000; ++i) {
        lumpDrawIndexes.push_back(static_cast<int>(random() % 4));
    }
    for (int query = 0; query < 400; ++query) {
        // Lengths run from 1 to 9, so the lists too short to be shared are compared as well.
        int count = 1 + static_cast<int>(random() % 9);
        std::vector<int> list;
        for (int k = 0; k < count; ++k) {
            list.push_back(static_cast<int>(random() % 4));
        }
        SCOPED_TRACE(query);
        ASSERT_EQ(FindIndexRun(count, list.data()), FindIndexRunByScan(count, list.data()));
        // the table grows between lookups, as it does while surfaces are written
        if (query % 3 == 0) {
            lumpDrawIndexes.insert(lumpDrawIndexes.end(), list.begin(), list.end());
        }
    }
    // a table that shrank is indexed again
    lumpDrawIndexes = {5, 6, 7, 5, 6, 8};
    const int run[3] = {5, 6, 8};
    // The run at position 0 differs only in its last index, 7 against 8, so a match on the first
    // two is not enough.
    EXPECT_EQ(FindIndexRun(3, run), 3);
    // The answer 6 is the size of the table, meaning not found, although 5, 6 does stand at
    // position 0.
    EXPECT_EQ(FindIndexRun(2, run), 6);  // fewer than three indexes: never shared
}

// Indexes count from the surface's own first vertex, so two quads in different places both strip
// to 3 0 2 2 0 1 and can use one run. Their vertexes are still written separately, at 0 and at 4.
TEST_F(SurfaceFilter, TwoQuadsShareOneIndexRun) {
    Tree& t = SplitTree(false, false);
    Face(Square(8, 64));
    Face(Square(16, 64));
    AnalyzeSurfaces(2, 0);
    FilterDrawsurfsIntoTree(0, t);
    ASSERT_EQ(lumpDrawSurfaces.size(), 2u);
    EXPECT_EQ(lumpDrawIndexes.size(), 12u);  // the preset quad, then one strip
    // The run starts at 6 because the table already holds six preset indexes after SetUp.
    EXPECT_EQ(lumpDrawSurfaces[0].firstIndex, 6);
    EXPECT_EQ(lumpDrawSurfaces[1].firstIndex, 6);
    EXPECT_EQ(filterCounters.redundantIndexes, 6);
    EXPECT_EQ(lumpDrawSurfaces[1].firstVert, 4);
    EXPECT_EQ(lumpDrawVerts.size(), 8u);
}

TEST_F(SurfaceFilter, SurfaceOnlyInOpaqueLeavesIsNotWritten) {
    Tree& t = SplitTree(true, false);
    Face(Square(8, 64));   // wholly in front: the opaque leaf
    Face(Square(-32, 64)); // across the plane: reaches the open leaf behind
    AnalyzeSurfaces(2, 0);
    FilterDrawsurfsIntoTree(0, t);
    ASSERT_EQ(lumpDrawSurfaces.size(), 1u);
    EXPECT_EQ(lumpDrawVerts.size(), 4u);
    EXPECT_FLOAT_EQ(lumpDrawVerts[0].xyz[0], -32.0f);
    // The second square touches this leaf as well, but an opaque leaf gets no reference.
    EXPECT_TRUE(Leaf(0)->surfaceRefs.empty());
    ASSERT_EQ(Leaf(1)->surfaceRefs.size(), 1u);
    // Output indexes count the surfaces written, not those in the table: the second square becomes
    // surface 0 because the first was dropped.
    EXPECT_EQ(Leaf(1)->surfaceRefs[0].outputIndex, 0);
}

TEST_F(SurfaceFilter, PointOnAPlaneReachesBothChildren) {
    struct Case {
        const char* name;
        float x;
        int front, back;
    };
    // A point within 0.1 of the plane goes down both sides, and the limit itself is included: -0.1
    // still reaches both leaves, while 0.2 and -0.2 reach one.
    const Case cases[] = {{"on", 0.05f, 1, 1}, {"front", 0.2f, 1, 0}, {"back", -0.2f, 0, 1}, {"just on", -0.1f, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tree& t = SplitTree(false, false);
        DrawSurf ds;
        // The return value is the number of references newly made, so a point on the plane gives 1
        // + 1 = 2.
        EXPECT_EQ(FilterSurfacePoint_r({c.x, 5, 5}, ds, t.headNode), c.front + c.back);
        EXPECT_EQ(static_cast<int>(Leaf(0)->surfaceRefs.size()), c.front);
        EXPECT_EQ(static_cast<int>(Leaf(1)->surfaceRefs.size()), c.back);
        // a second reference to the same surface in a leaf is not made
        EXPECT_EQ(FilterSurfacePoint_r({c.x, 6, 6}, ds, t.headNode), 0);
    }
}

TEST_F(SurfaceFilter, InvertedTriangleIsWrittenTheOtherWay) {
    Tree& t = SplitTree(false, false);
    shader->invert = 1;
    DrawSurf* ds = Face({{8, 0, 0}, {8, 64, 0}, {72, 0, 0}});
    // Face makes a DS_FACE surface; changing the type and giving the indexes by hand turns it into
    // a triangle surface.
    ds->surfaceType = DS_TRIANGLES;
    ds->indexes = {0, 1, 2};
    FilterDrawsurfsIntoTree(0, t);
    ASSERT_EQ(lumpDrawSurfaces.size(), 1u);
    const BSPDrawSurface& out = lumpDrawSurfaces[0];
    EXPECT_EQ(out.surfaceType, MST_TRIANGLE_SOUP);
    ASSERT_EQ(out.numIndexes, 3);
    // The first two indexes of the triangle change places, 0 1 2 becoming 1 0 2, and the normal
    // changes sign with them, so that winding and normal still agree.
    EXPECT_EQ(lumpDrawIndexes[static_cast<size_t>(out.firstIndex)], 1);
    EXPECT_EQ(lumpDrawIndexes[static_cast<size_t>(out.firstIndex) + 1], 0);
    EXPECT_EQ(lumpDrawIndexes[static_cast<size_t>(out.firstIndex) + 2], 2);
    EXPECT_FLOAT_EQ(lumpDrawVerts[0].normal[2], -1.0f);
    EXPECT_EQ(lumpShaders[static_cast<size_t>(out.shaderNum)].name, std::string("textures/filter/plain"));
}

TEST_F(SurfaceFilter, BadTriangleIndexIsWrittenAsZero) {
    Tree& t = SplitTree(false, false);
    DrawSurf* ds = Face({{8, 0, 0}, {8, 64, 0}, {72, 0, 0}});
    ds->surfaceType = DS_TRIANGLES;
    // With three vertexes the valid indexes are 0 to 2, so the 7 at position 5 is out of range. It
    // is replaced and not dropped, which keeps the triangle list at two whole triangles.
    ds->indexes = {0, 1, 2, 2, 1, 7};
    test::MessageCapture capture;
    FilterDrawsurfsIntoTree(0, t);
    ASSERT_EQ(lumpDrawSurfaces.size(), 1u);
    EXPECT_NE(capture.text().find("WARNING: 1 textures/filter/plain has invalid index 7 (5)\n"), std::string::npos);
    EXPECT_EQ(lumpDrawIndexes.back(), 0);
    // three vertexes and six indexes is a suspicious record
    const char* suspicious = "\nWARNING: Potentially bad triangle surface (0: 3, 6)\n     textures/filter/plain\n";
    EXPECT_NE(capture.text().find(suspicious), std::string::npos);
}

TEST_F(SurfaceFilter, DebugSurfacesCycleSixColours) {
    compileOptions.debugSurfaces = true;
    Tree& t = SplitTree(false, false);
    for (int i = 0; i < 7; ++i) {
        // Each square is moved one unit along x, so the seven surfaces differ in position.
        Face(Square(8 + static_cast<float>(i), 64));
    }
    AnalyzeSurfaces(7, 0);
    FilterDrawsurfsIntoTree(0, t);
    ASSERT_EQ(lumpDrawSurfaces.size(), 7u);
    // The seventh row repeats the first, since surface 6 takes colour 6 modulo 6 = 0.
    const uint8_t expected[7][4] = {{255, 0, 0, 255},   {255, 255, 0, 255}, {0, 255, 255, 255}, {0, 0, 255, 255},
                                    {255, 0, 255, 255}, {0, 255, 0, 255},   {255, 0, 0, 255}};
    for (size_t s = 0; s < 7; ++s) {
        SCOPED_TRACE(s);
        const DrawVert& v = lumpDrawVerts[static_cast<size_t>(lumpDrawSurfaces[s].firstVert)];
        EXPECT_EQ(std::vector<uint8_t>(v.color, v.color + 4), std::vector<uint8_t>(expected[s], expected[s] + 4));
        EXPECT_EQ(lumpShaders[static_cast<size_t>(lumpDrawSurfaces[s].shaderNum)].name, std::string("debugsurfaces"));
    }
}

TEST_F(SurfaceFilter, FogHullIsInEveryOpenLeaf) {
    Tree& t = SplitTree(false, false);
    // The hull is this box grown by 128 units on every side: the low corner goes from 0 to -128
    // and the high one from 64 to 192. Eight corners and 6 x 2 triangles give the 36 indexes.
    worldMins = {0, 0, 0};
    worldMaxs = {64, 64, 64};
    MakeFogHullSurfs(0, t, "textures/filter/fog");
    FilterDrawsurfsIntoTree(0, t);
    ASSERT_EQ(lumpDrawSurfaces.size(), 1u);
    const BSPDrawSurface& out = lumpDrawSurfaces[0];
    EXPECT_EQ(out.surfaceType, MST_TRIANGLE_SOUP);
    EXPECT_EQ(out.numVerts, 8);
    EXPECT_EQ(out.numIndexes, 36);
    EXPECT_EQ(out.fogNum, -1);
    EXPECT_FLOAT_EQ(lumpDrawVerts[0].xyz[0], -128.0f);
    EXPECT_FLOAT_EQ(lumpDrawVerts[6].xyz[2], 192.0f);
    EXPECT_EQ(lumpDrawVerts[0].color[3], 0);
    // The fog hull is referenced from the leaves on both sides of the split, so it is there
    // wherever the viewer stands.
    EXPECT_EQ(Leaf(0)->surfaceRefs.size(), 1u);
    EXPECT_EQ(Leaf(1)->surfaceRefs.size(), 1u);
    EXPECT_EQ(filterCounters.typeCounts[DS_FOGHULL], 1);
}

TEST_F(SurfaceFilter, FurLayersStepOutAndFade) {
    // Three layers turn one face into three surfaces. Layer k, counted from 1, lies k x 2 units
    // along the normal, so none stays at the face's own height of 0. The first layer keeps the
    // full alpha and each later one loses 0.25 x 255 = 63.75.
    shader->furLayers = 3;
    shader->furOffset = 2;
    shader->furFade = 0.25f;
    Tree& t = SplitTree(false, false);
    Face(Square(8, 64));
    AnalyzeSurfaces(1, 0);
    FilterDrawsurfsIntoTree(0, t);
    ASSERT_EQ(lumpDrawSurfaces.size(), 3u);
    const float heights[3] = {2, 4, 6};
    const int alphas[3] = {255, 191, 127};  // 255 - 63.75 truncated, then again
    for (size_t s = 0; s < 3; ++s) {
        SCOPED_TRACE(s);
        const DrawVert& v = lumpDrawVerts[static_cast<size_t>(lumpDrawSurfaces[s].firstVert)];
        EXPECT_FLOAT_EQ(v.xyz[2], heights[s]);
        EXPECT_EQ(v.color[3], alphas[s]);
    }
}

TEST_F(SurfaceFilter, FlaresOnlyWithTheOption) {
    for (bool flares : {false, true}) {
        SCOPED_TRACE(flares);
        // gtest calls SetUp once per test, not once per pass, so the globals are cleared and the
        // fixture is set up again here. The old shader pointer must not be used past this point.
        test::ResetGlobalState();
        SetUp();
        shader->flareShader = "textures/filter/flare";
        shader->color = {1, 0.5f, 0};
        // Has to come after SetUp, which resets the compile options.
        compileOptions.emitFlares = flares;
        Tree& t = SplitTree(false, false);
        Face(Square(8, 64));
        AnalyzeSurfaces(1, 0);
        FilterDrawsurfsIntoTree(0, t);
        ASSERT_EQ(lumpDrawSurfaces.size(), flares ? 2u : 1u);
        if (flares) {
            const BSPDrawSurface& flare = lumpDrawSurfaces[1];
            EXPECT_EQ(flare.surfaceType, MST_FLARE);
            // A flare is written without vertexes: its position goes into lightmapOrigin and its
            // colour into lightmapVecs[0]. The position is the centre of the face, x = (8 + 72) /
            // 2 = 40, lifted off the surface.
            EXPECT_EQ(flare.numVerts, 0);
            EXPECT_FLOAT_EQ(flare.lightmapOrigin[0], 40.0f);
            EXPECT_FLOAT_EQ(flare.lightmapOrigin[2], 2.0f);  // 2 units along the face normal
            EXPECT_FLOAT_EQ(flare.lightmapVecs[0][1], 0.5f);
            EXPECT_EQ(lumpShaders[static_cast<size_t>(flare.shaderNum)].name, std::string("textures/filter/flare"));
        }
    }
}

// A flat 3 x 3 patch on z = 0 over x 8 .. 72, y 0 .. 64; vertex (x, y) has s = x.
DrawSurf* FlatPatch(ShaderInfo* shader) {
    DrawSurf* ds = AllocDrawSurf(DS_PATCH);
    ds->shader = shader;
    ds->fogIndex = -1;
    ds->patchWidth = 3;
    ds->patchHeight = 3;
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) {
            DrawVert v;
            v.xyz[0] = 8 + 32.0f * static_cast<float>(x);
            v.xyz[1] = 32.0f * static_cast<float>(y);
            v.st[0] = static_cast<float>(x);
            v.normal[2] = 1;
            ds->verts.push_back(v);
        }
    }
    // The bounds are filled in by hand to match the vertexes; the written surface carries them in
    // its first two lightmap vectors.
    ds->patchBounds[0] = {8, 0, 0};
    ds->patchBounds[1] = {72, 64, 0};
    return ds;
}

// A written patch has its bounds in lightmapVecs[0] and [1], so a planar patch has no room there
// for its lightmap steps. The steps go into the index table instead, as two vectors of three
// floats, which makes six entries. A curved patch has no steps and gets no indexes.
TEST_F(SurfaceFilter, PlanarPatchKeepsItsLightmapStepsInItsIndexes) {
    struct Case {
        const char* name;
        bool planar;
        bool invert;
    };
    const Case cases[] = {{"planar", true, false}, {"curved", false, false}, {"inverted", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ResetGlobalState();
        SetUp();
        shader->invert = c.invert ? 1 : 0;
        Tree& t = SplitTree(false, false);
        DrawSurf* ds = FlatPatch(shader);
        // Without a plane the patch counts as curved, so the other cases need both the plane index
        // and the three vectors.
        if (c.planar) {
            Vec3 up{0, 0, 1};
            ds->planeIndex = FindOrCreatePlane(up, 0);
            ds->lightmapVecs[0] = {0.5f, 0, 0};
            ds->lightmapVecs[1] = {0, 0.25f, 0};
            ds->lightmapVecs[2] = {0, 0, 1};
        }
        FilterDrawsurfsIntoTree(0, t);
        ASSERT_EQ(lumpDrawSurfaces.size(), 1u);
        const BSPDrawSurface& out = lumpDrawSurfaces[0];
        EXPECT_EQ(out.surfaceType, MST_PATCH);
        EXPECT_EQ(out.patchWidth, 3);
        EXPECT_EQ(out.numVerts, 9);
        EXPECT_FLOAT_EQ(out.lightmapVecs[0][0], 8.0f);   // the LOD group's bounds
        EXPECT_FLOAT_EQ(out.lightmapVecs[1][1], 64.0f);
        EXPECT_EQ(Leaf(1)->surfaceRefs.size(), 0u);  // x >= 8: the front leaf only
        EXPECT_EQ(Leaf(0)->surfaceRefs.size(), 1u);
        if (!c.planar) {
            EXPECT_EQ(out.numIndexes, 0);
            EXPECT_FLOAT_EQ(out.lightmapVecs[2][2], 0.0f);
            continue;
        }
        ASSERT_EQ(out.numIndexes, 6);
        float steps[6];
        // The entries hold the bits of floats, so they are copied as raw memory; converting the
        // integers by value would give other numbers. steps[0] is the x of the first vector and
        // steps[4] the y of the second.
        std::memcpy(steps, &lumpDrawIndexes[static_cast<size_t>(out.firstIndex)], sizeof(steps));
        EXPECT_FLOAT_EQ(steps[0], 0.5f);
        EXPECT_FLOAT_EQ(steps[4], 0.25f);
        // Inverting turns the normal in the third vector but leaves the two steps as they were.
        EXPECT_FLOAT_EQ(out.lightmapVecs[2][2], c.invert ? -1.0f : 1.0f);
        // inverted: every row mirrored, normals turned
        const DrawVert& first = lumpDrawVerts[static_cast<size_t>(out.firstVert)];
        // Mirroring a row puts its last vertex first: 8, 40, 72 becomes 72, 40, 8.
        EXPECT_FLOAT_EQ(first.xyz[0], c.invert ? 72.0f : 8.0f);
        EXPECT_FLOAT_EQ(first.normal[2], c.invert ? -1.0f : 1.0f);
    }
}

TEST_F(SurfaceFilter, FlareSurfaceWithoutTheOptionGetsNoReferences) {
    Tree& t = SplitTree(false, false);
    // The flare is allocated before the face and lies at x = 8, in the same leaf as the face. A
    // reference left by it would therefore show up as a second entry in Leaf(0).
    DrawSurf* flare = AllocDrawSurf(DS_FLARE);
    flare->shader = shader;
    flare->lightmapOrigin = {8, 0, 0};
    Face(Square(8, 64));
    AnalyzeSurfaces(1, 1);
    FilterDrawsurfsIntoTree(0, t);
    // the face is surface 0; the flare left no reference that would name it
    ASSERT_EQ(lumpDrawSurfaces.size(), 1u);
    ASSERT_EQ(Leaf(0)->surfaceRefs.size(), 1u);
    EXPECT_EQ(Leaf(0)->surfaceRefs[0].outputIndex, 0);
    EXPECT_EQ(lumpDrawSurfaces[0].surfaceType, MST_PLANAR);
}

// The slab from y 127 to 129 cuts the room, 16 to 240 inside, into three open parts along y, so
// exactly two portals join open leaves. The flood from the light has to succeed before the outside
// is filled and the portals are turned into faces.
TEST_F(SurfaceFilter, DebugPortalsOfASealedRoom) {
    test::AddTreeShaders();
    test::LoadMapText(test::EntityText("worldspawn", test::BoxRoomBrushes({16, 16, 16}, {240, 240, 240}, 16) +
                                                         test::PlainBox({16, 127, 16}, {240, 129, 240}, "tree/hint")) +
                      test::PointEntity("light", {128, 64, 128}));
    std::unique_ptr<Tree> room = test::BuildWorldTree();
    ASSERT_TRUE(FloodEntities(*room));
    FillOutside(room->headNode);
    MakeDebugPortalSurfs(*room);
    // the hint slab splits the inside: the portals between open leaves become faces
    ASSERT_EQ(drawSurfs.size(), 2u) << "one portal on each face of the slab";
    std::vector<float> slabFaces;
    for (const DrawSurf& ds : drawSurfs) {
        // A portal's plane may face either way along y, which makes its distance 127 or -127; the
        // absolute value compares the position alone.
        slabFaces.push_back(std::fabs(planes[static_cast<size_t>(ds.planeIndex)].dist));
        EXPECT_EQ(ds.surfaceType, DS_FACE);
        EXPECT_EQ(ds.shader->name, "debugportals");
        EXPECT_EQ(ds.fogIndex, -1);
        // The checks below read the first vertex, so a surface with too few must end the test
        // here.
        ASSERT_GE(ds.vertCount(), 3);
        EXPECT_EQ(ds.verts[0].color[3], 32);
        const Plane& plane = planes[static_cast<size_t>(ds.planeIndex)];
        EXPECT_FLOAT_EQ(ds.verts[0].normal[1], plane.normal.y);
        EXPECT_NEAR(DotProduct(plane.normal, Vec3{ds.verts[0].xyz[0], ds.verts[0].xyz[1], ds.verts[0].xyz[2]}),
                    plane.dist, 0.01f);
    }
    // Sorted because the order in which the portals are found depends on the tree.
    std::sort(slabFaces.begin(), slabFaces.end());
    EXPECT_EQ(slabFaces, (std::vector<float>{127, 129}));
}

}  // namespace
}  // namespace korvex
