#include "compile/surface_lightmap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/entities.h"
#include "common/messages.h"
#include "common/shaders.h"
#include "compile/compile_options.h"
#include "compile/map_brush.h"
#include "compile/map_parser.h"
#include "compile/surface.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"
#include "tests/support/map_text.h"

namespace korvex {
namespace {

constexpr float PAGE = static_cast<float>(LIGHTMAP_SIZE);

// Every test starts from an empty surface table, one empty page and default options.
class LightmapTest : public ::testing::Test {
protected:
    LightmapTest() { ResetCompileOptions(); }
    ~LightmapTest() override { ResetCompileOptions(); }

    // The world entity, its surfaces starting at table index 0.
    static void AddWorld() { AddEntity().firstDrawSurf = 0; }

    // A lit planar face through `points` with normal `normal`, axis `axis`, sample size `ss`.
    static DrawSurf* Face(const std::vector<Vec3>& points, const Vec3& normal, const Vec3& axis, int ss,
                          const std::string& shader = "test/wall", int type = DS_FACE) {
        DrawSurf* ds = AllocDrawSurf(type);
        ds->shader = FindShaderInfo(shader);
        ds->isPlanar = 1;
        ds->lightmapVecs[2] = normal;
        ds->lightmapAxis = axis;
        ds->sampleSize = ss;
        for (const Vec3& p : points) {
            DrawVert dv;
            dv.xyz[0] = p.x, dv.xyz[1] = p.y, dv.xyz[2] = p.z;
            ds->verts.push_back(dv);
        }
        return ds;
    }

    // A floor rectangle (0, 0)-(sx, sy) at height z, lit along +Z.
    static DrawSurf* Floor(float sx, float sy, int ss, const std::string& shader = "test/wall", float z = 0) {
        return Face({{0, 0, z}, {sx, 0, z}, {sx, sy, z}, {0, sy, z}}, {0, 0, 1}, {0, 0, 1}, ss, shader);
    }

    test::CleanGlobalState clean;
};

// Every vertex of a surface with a block samples inside that block, inside the page.
void ExpectCoordinatesInsideBlock(const DrawSurf& ds) {
    ASSERT_GE(ds.lightmapIndex, 0);
    EXPECT_GE(ds.lightmapX, 0);
    EXPECT_GE(ds.lightmapY, 0);
    EXPECT_LE(ds.lightmapX + ds.lightmapWidth, LIGHTMAP_SIZE);
    EXPECT_LE(ds.lightmapY + ds.lightmapHeight, LIGHTMAP_SIZE);
    for (const DrawVert& dv : ds.verts) {
        ASSERT_TRUE(std::isfinite(dv.lightmap[0]) && std::isfinite(dv.lightmap[1]));
        EXPECT_GE(dv.lightmap[0] * PAGE, static_cast<float>(ds.lightmapX));
        EXPECT_LE(dv.lightmap[0] * PAGE, static_cast<float>(ds.lightmapX + ds.lightmapWidth));
        EXPECT_GE(dv.lightmap[1] * PAGE, static_cast<float>(ds.lightmapY));
        EXPECT_LE(dv.lightmap[1] * PAGE, static_cast<float>(ds.lightmapY + ds.lightmapHeight));
    }
}

void ExpectVec(const Vec3& got, const Vec3& want, float tolerance = 1e-4f) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

// ---- one face from a real level

// The top of a box (0 0 0)-(100 100 70), made and classified by the surface steps: bounds snap
// to 0..112 at sample size 16, so the block is 8 x 8 at (0, 0) of page 0; the origin is moved
// from the snapped height 64 up onto the face at 70.
TEST_F(LightmapTest, BoxTopFromLevelGetsDerivedBlockAndProjection) {
    test::MapLoadGuard load;
    test::LoadMapText(test::EntityText("worldspawn", test::PlainBox({0, 0, 0}, {100, 100, 70})));
    Brush& brush = *entityGeometry.at(0).brushes.front();
    BrushSide& top = brush.sides.at(5);
    ASSERT_TRUE(top.faceWinding);
    ASSERT_NE(DrawSurfaceForSide(0, brush, top, *top.faceWinding), nullptr);
    ClassifyEntitySurfaces(0);
    ASSERT_EQ(drawSurfs.size(), 1u);

    AllocateLightmaps(0);
    const DrawSurf& ds = drawSurfs[0];
    EXPECT_EQ(ds.lightmapIndex, 0);
    EXPECT_EQ(ds.lightmapX, 0);
    EXPECT_EQ(ds.lightmapY, 0);
    EXPECT_EQ(ds.lightmapWidth, 8);
    EXPECT_EQ(ds.lightmapHeight, 8);
    ExpectVec(ds.lightmapOrigin, {0, 0, 70});
    ExpectVec(ds.lightmapVecs[0], {16, 0, 0});
    ExpectVec(ds.lightmapVecs[1], {0, 16, 0});
    for (const DrawVert& dv : ds.verts) {
        EXPECT_FLOAT_EQ(dv.lightmap[0], (dv.xyz[0] / 16 + 0.5f) / PAGE);
        EXPECT_FLOAT_EQ(dv.lightmap[1], (dv.xyz[1] / 16 + 0.5f) / PAGE);
    }
    ExpectCoordinatesInsideBlock(ds);
    for (int i = 0; i < LIGHTMAP_SIZE; i++) {
        EXPECT_EQ(allocatedColumns[static_cast<size_t>(i)], i < 8 ? 8 : 0) << "column " << i;
    }
}

// A slope with normal (0, 0.6, 0.8) through the origin: z is the axis; x spans 0..32 (3 luxels),
// y 0..40 (4 luxels); the t step (0, 16, 0) is pushed down the slope to (0, 16, -12) and the
// origin from the snapped z = -32 up onto the plane at z = 0.
TEST_F(LightmapTest, SlopedFaceStepsAndOriginLieInItsPlane) {
    AddWorld();
    DrawSurf* ds = Face({{0, 0, 0}, {32, 0, 0}, {32, 40, -30}, {0, 40, -30}}, {0, 0.6f, 0.8f}, {0, 0, 1}, 16);
    AllocateLightmaps(0);
    EXPECT_EQ(ds->lightmapWidth, 3);
    EXPECT_EQ(ds->lightmapHeight, 4);
    ExpectVec(ds->lightmapOrigin, {0, 0, 0});
    ExpectVec(ds->lightmapVecs[0], {16, 0, 0});
    ExpectVec(ds->lightmapVecs[1], {0, 16, -12});
    EXPECT_NEAR(ds->verts[2].lightmap[0] * PAGE, 2.5f, 1e-4f);
    EXPECT_NEAR(ds->verts[2].lightmap[1] * PAGE, 3.0f, 1e-4f);
}

// Walls project along x or y: the block sides come from the two other axes.
TEST_F(LightmapTest, WallAxesChooseTheirBlockSides) {
    struct Case {
        const char* name;
        Vec3 normal;
        Vec3 axis;
        int w, h;
        Vec3 vec0, vec1;
    };
    // the wall spans x 0..48, y 0..16, z 0..96 at sample size 16: sizes 4, 2, 7
    const Case cases[] = {
        {"x axis", {1, 0, 0}, {1, 0, 0}, 2, 7, {0, 16, 0}, {0, 0, 16}},
        {"y axis", {0, 1, 0}, {0, 1, 0}, 4, 7, {16, 0, 0}, {0, 0, 16}},
        {"x wins a tie with y", {1, 0, 0}, {0.5f, 0.5f, 0}, 2, 7, {0, 16, 0}, {0, 0, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ResetGlobalState();
        AddWorld();
        // a box of points so every axis has its extent; planarity does not matter here
        DrawSurf* ds = Face({{0, 0, 0}, {48, 16, 96}}, c.normal, c.axis, 16);
        AllocateLightmaps(0);
        EXPECT_EQ(ds->lightmapWidth, c.w);
        EXPECT_EQ(ds->lightmapHeight, c.h);
        ExpectVec(ds->lightmapVecs[0], c.vec0);
        ExpectVec(ds->lightmapVecs[1], c.vec1);
    }
}

// ---- packing

TEST(LightmapPackingTest, BlocksGoLowestThenLeftmost) {
    test::CleanGlobalState clean;
    struct Step {
        int w, h, x, y;
    };
    // two 64 x 64 fill the bottom row, the next blocks start the second row from the left and
    // take the lowest gap they fit
    const Step steps[] = {{64, 64, 0, 0}, {64, 64, 64, 0}, {32, 32, 0, 64}, {32, 32, 32, 64}, {64, 16, 64, 64},
                          {64, 48, 64, 80}, {64, 32, 0, 96}};
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.w << " x " << s.h);
        int x = -1;
        int y = -1;
        ASSERT_TRUE(ReserveLightmapBlock(s.w, s.h, x, y));
        EXPECT_EQ(x, s.x);
        EXPECT_EQ(y, s.y);
    }
    int x = 0;
    int y = 0;
    EXPECT_FALSE(ReserveLightmapBlock(1, 1, x, y));  // the page is full
    EXPECT_EQ(numLightmapPages, 1);
}

TEST(LightmapPackingTest, LowerGapToTheRightWins) {
    test::CleanGlobalState clean;
    for (int i = 0; i < 64; i++) {
        allocatedColumns[static_cast<size_t>(i)] = 10;
    }
    int x = -1;
    int y = -1;
    ASSERT_TRUE(ReserveLightmapBlock(64, 64, x, y));
    EXPECT_EQ(x, 64);
    EXPECT_EQ(y, 0);
    ASSERT_TRUE(ReserveLightmapBlock(64, 64, x, y));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 10);
}

TEST(LightmapPackingTest, SizesOutsideAPageAreRefusedWithoutChange) {
    test::CleanGlobalState clean;
    const int sizes[][2] = {{0, 1}, {1, 0}, {-5, 4}, {4, -5}, {129, 1}, {1, 129}, {1 << 30, 1 << 30}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(testing::Message() << s[0] << " x " << s[1]);
        int x = 7;
        int y = 7;
        EXPECT_FALSE(ReserveLightmapBlock(s[0], s[1], x, y));
        EXPECT_EQ(x, 7);
        EXPECT_EQ(y, 7);
    }
    EXPECT_EQ(allocatedColumns, std::vector<int>(LIGHTMAP_SIZE, 0));
}

// Three 128 x 64 faces of one shader: the chain runs from the last one found, so the third face
// takes the bottom of page 0, the second the top, and the first opens page 1 at (0, 0).
TEST_F(LightmapTest, FullPageOpensTheNextAndChainsRunBackwards) {
    AddWorld();
    DrawSurf* a = Floor(127, 63, 1);
    DrawSurf* b = Floor(127, 63, 1);
    DrawSurf* c = Floor(127, 63, 1);
    AllocateLightmaps(0);
    EXPECT_EQ(c->lightmapIndex, 0);
    EXPECT_EQ(c->lightmapY, 0);
    EXPECT_EQ(b->lightmapIndex, 0);
    EXPECT_EQ(b->lightmapY, 64);
    EXPECT_EQ(a->lightmapIndex, 1);
    EXPECT_EQ(a->lightmapX, 0);
    EXPECT_EQ(a->lightmapY, 0);
    EXPECT_EQ(numLightmapPages, 2);
    EXPECT_EQ(c->nextLightmapSurf, b);
    EXPECT_EQ(b->nextLightmapSurf, a);
    EXPECT_EQ(a->nextLightmapSurf, nullptr);
    for (const DrawSurf* ds : {a, b, c}) {
        EXPECT_EQ(ds->lightmapWidth, 128);
        EXPECT_EQ(ds->lightmapHeight, 64);
        ExpectCoordinatesInsideBlock(*ds);
    }
}

// Shaders go in order of first appearance; lit meta surfaces come after every face and patch.
TEST_F(LightmapTest, ShaderOrderThenMetaSurfacesAfterFaces) {
    AddWorld();
    DrawSurf* meta = Floor(63, 63, 1, "test/meta");
    meta->surfaceType = DS_META;
    DrawSurf* first = Floor(63, 63, 1, "test/one");
    DrawSurf* other = Floor(63, 63, 1, "test/two");
    DrawSurf* second = Floor(63, 63, 1, "test/one");
    AllocateLightmaps(0);
    // allocation order: second, first (test/one), other (test/two), meta (test/meta)
    EXPECT_EQ(second->lightmapX, 0);
    EXPECT_EQ(second->lightmapY, 0);
    EXPECT_EQ(first->lightmapX, 64);
    EXPECT_EQ(first->lightmapY, 0);
    EXPECT_EQ(other->lightmapX, 0);
    EXPECT_EQ(other->lightmapY, 64);
    EXPECT_EQ(meta->lightmapX, 64);
    EXPECT_EQ(meta->lightmapY, 64);
}

// A brush model's surfaces go on filling the page the world left, and the counters add up.
TEST_F(LightmapTest, NextEntityContinuesThePageAndTheCounts) {
    AddWorld();
    DrawSurf* world = Floor(100, 100, 16);
    test::MessageCapture capture;
    verbose = true;
    AllocateLightmaps(0);
    Entity& model = AddEntity();
    model.firstDrawSurf = static_cast<int>(drawSurfs.size());
    DrawSurf* door = Floor(100, 100, 16);  // the world's shader: only the model's surfaces are chained
    AllocateLightmaps(1);
    verbose = false;

    EXPECT_EQ(world->lightmapX, 0);
    EXPECT_EQ(door->lightmapIndex, 0);
    EXPECT_EQ(door->lightmapX, 8);
    EXPECT_EQ(door->lightmapY, 0);
    EXPECT_EQ(door->nextLightmapSurf, nullptr);  // the world's surface is not chained again
    EXPECT_EQ(world->lightmapX, 0);

    const std::string text = capture.text();
    const std::string secondCall = "--- AllocateLightmaps ---\n"
                                   "        1 unique shaders\n"
                                   "      128 exact lightmap texels\n"
                                   "    16384 block lightmap texels\n"
                                   "        0 non-planar or terrain lightmap texels\n"
                                   "        0 planar patch lightmaps\n"
                                   "        1 lightmap textures, size: 48 Kbytes\n";
    EXPECT_NE(text.find("       64 exact lightmap texels\n"), std::string::npos) << text;
    EXPECT_NE(text.find(secondCall), std::string::npos) << text;
}

TEST_F(LightmapTest, NonPlanarTexelsAreCounted) {
    AddWorld();
    DrawSurf* ds = Floor(100, 100, 16);
    ds->isPlanar = 0;
    ds->lightmapVecs[2] = {};
    AllocateLightmaps(0);
    EXPECT_EQ(lightmapAllocationCounts.nonPlanarTexels, 64);
    EXPECT_EQ(lightmapAllocationCounts.exactTexels, 64);
    // no plane to move onto: the origin and steps stay finite
    ExpectVec(ds->lightmapOrigin, {0, 0, 0});
    ExpectVec(ds->lightmapVecs[0], {16, 0, 0});
}

// ---- large faces

// 4000 units at sample size 16 is 251 luxels: the block is cut to 128 and the s step grows by
// 251 / 128, so one luxel spans 31.375 units.
TEST_F(LightmapTest, TooWideFaceIsScaledIntoOneBlock) {
    AddWorld();
    DrawSurf* ds = Floor(4000, 32, 16);
    AllocateLightmaps(0);
    EXPECT_EQ(ds->lightmapWidth, 128);
    EXPECT_EQ(ds->lightmapHeight, 3);
    ExpectVec(ds->lightmapVecs[0], {16.0f * 251.0f / 128.0f, 0, 0}, 1e-3f);
    ExpectVec(ds->lightmapVecs[1], {0, 16, 0});
    EXPECT_NEAR(ds->verts[1].lightmap[0] * PAGE, 4000.0f / 16.0f * 128.0f / 251.0f + 0.5f, 1e-3f);
    ExpectCoordinatesInsideBlock(*ds);
}

// Faces far past 256 luxels would reach beyond the block's edge; every size and sample size,
// down to one unit and up past the classification limit, stays in its block.
TEST_F(LightmapTest, ExtremeSizesStayInsideTheirBlocks) {
    struct Case {
        const char* name;
        float sx, sy;
        int ss;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"one unit per luxel", 1000, 1000, 1},
        {"sample size 3, odd extent", 383, 17, 3},
        {"level-sized floor", 131072, 131072, 1},
        {"astronomic floor", 1e30f, 1e30f, 1},
        {"infinite floor", inf, 10, 16},
        {"not a number", std::numeric_limits<float>::quiet_NaN(), 10, 16},
        {"huge sample size", 4096, 4096, 16384},
        {"largest int sample size", 4096, 4096, std::numeric_limits<int>::max()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ResetGlobalState();
        AddWorld();
        DrawSurf* ds = Floor(c.sx, c.sy, c.ss);
        AllocateLightmaps(0);
        ExpectCoordinatesInsideBlock(*ds);
        EXPECT_GE(ds->lightmapWidth, 1);
        EXPECT_LE(ds->lightmapWidth, LIGHTMAP_SIZE);
        EXPECT_GE(ds->lightmapHeight, 1);
        EXPECT_LE(ds->lightmapHeight, LIGHTMAP_SIZE);
    }
}

// The "-samplesize" option reaches the allocator through classification; its extremes still
// give blocks that fit.
TEST_F(LightmapTest, SampleSizeOptionExtremes) {
    struct Case {
        const char* name;
        int option;
        int w;
    };
    // a box 0..4096 wide, its top face measured
    const Case cases[] = {{"one", 1, 128}, {"default", 16, 128}, {"largest", 1 << 30, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::MapLoadGuard load;
        test::ResetGlobalState();
        test::LoadMapText(test::EntityText("worldspawn", test::PlainBox({0, 0, 0}, {4096, 64, 64})));
        compileOptions.sampleSize = c.option;
        Brush& brush = *entityGeometry.at(0).brushes.front();
        BrushSide& top = brush.sides.at(5);
        ASSERT_NE(DrawSurfaceForSide(0, brush, top, *top.faceWinding), nullptr);
        ClassifyEntitySurfaces(0);
        AllocateLightmaps(0);
        ASSERT_EQ(drawSurfs.size(), 1u);
        EXPECT_EQ(drawSurfs[0].lightmapWidth, c.w);
        ExpectCoordinatesInsideBlock(drawSurfs[0]);
    }
}

// ---- surfaces without a block

TEST_F(LightmapTest, VertexLitSurfacesGetNoBlock) {
    struct Case {
        const char* name;
        int type;
        int surfaceFlags;
        int sampleSize;
        Vec3 axis;
        bool noVerts;
    };
    const Case cases[] = {
        {"nolightmap shader", DS_FACE, 0x800, 16, {0, 0, 1}, false},
        {"pointlight shader", DS_FACE, 0x400, 16, {0, 0, 1}, false},
        {"sample size 0", DS_FACE, 0, 0, {0, 0, 1}, false},
        {"negative sample size", DS_FACE, 0, -16, {0, 0, 1}, false},
        {"no vertexes", DS_FACE, 0, 16, {0, 0, 1}, true},
        {"triangles", DS_TRIANGLES, 0, 16, {0, 0, 1}, false},
        {"flare", DS_FLARE, 0, 16, {0, 0, 1}, false},
        {"meta without an axis", DS_META, 0, 16, {0, 0, 0}, false},
        {"terrain without an axis", DS_TERRAIN, 0, 16, {0, 0, 0}, false},
        {"patch with sample size 0", DS_PATCH, 0, 0, {0, 0, 1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ResetGlobalState();
        AddWorld();
        const std::string shader = std::string("test/") + (c.surfaceFlags ? "vertexlit" : "lit");
        DrawSurf* ds = Floor(100, 100, c.sampleSize, shader);
        ds->surfaceType = c.type;
        ds->shader->surfaceFlags = c.surfaceFlags;
        ds->lightmapAxis = c.axis;
        if (c.type == DS_PATCH) {
            ds->patchWidth = 2;
            ds->patchHeight = 2;
        }
        if (c.noVerts) {
            ds->verts.clear();
        }
        ds->lightmapX = 5;  // what the surface was made with stays
        AllocateLightmaps(0);
        EXPECT_EQ(ds->lightmapIndex, -1);
        EXPECT_EQ(ds->lightmapX, 5);
        EXPECT_EQ(ds->lightmapWidth, 0);
        for (const DrawVert& dv : ds->verts) {
            EXPECT_EQ(dv.lightmap[0], 0.0f);
            EXPECT_EQ(dv.lightmap[1], 0.0f);
        }
        EXPECT_EQ(allocatedColumns, std::vector<int>(LIGHTMAP_SIZE, 0));
        EXPECT_EQ(lightmapAllocationCounts.exactTexels, 0);
    }
}

TEST_F(LightmapTest, LitMetaAndTerrainSurfacesGetBlocks) {
    AddWorld();
    DrawSurf* meta = Floor(100, 100, 16);
    meta->surfaceType = DS_META;
    DrawSurf* terrain = Floor(100, 100, 16, "test/terrain");
    terrain->surfaceType = DS_TERRAIN;
    AllocateLightmaps(0);
    EXPECT_EQ(meta->lightmapIndex, 0);
    EXPECT_EQ(terrain->lightmapIndex, 0);
    EXPECT_EQ(terrain->lightmapX, 8);
}

// ---- patches

// A flat 3 x 3 patch over 0..64 with control points 32 apart.
DrawSurf* FlatPatch(int planeIndex) {
    DrawSurf* ds = AllocDrawSurf(DS_PATCH);
    ds->shader = FindShaderInfo("test/patch");
    ds->planeIndex = planeIndex;
    ds->isPlanar = 1;
    ds->lightmapVecs[2] = {0, 0, 1};
    ds->lightmapAxis = {0, 0, 1};
    ds->sampleSize = 16;
    ds->patchWidth = 3;
    ds->patchHeight = 3;
    for (int j = 0; j < 3; j++) {
        for (int i = 0; i < 3; i++) {
            DrawVert dv;
            dv.xyz[0] = 32.0f * static_cast<float>(i);
            dv.xyz[1] = 32.0f * static_cast<float>(j);
            dv.normal[2] = 1;
            ds->verts.push_back(dv);
        }
    }
    return ds;
}

// With a plane, the patch is projected like a face: 0..64 at 16 is 5 luxels, counted as a
// planar patch lightmap.
TEST_F(LightmapTest, PlanarPatchIsProjectedLikeAFace) {
    AddWorld();
    DrawSurf* ds = FlatPatch(0);
    AllocateLightmaps(0);
    EXPECT_EQ(ds->lightmapWidth, 5);
    EXPECT_EQ(ds->lightmapHeight, 5);
    ExpectVec(ds->lightmapVecs[0], {16, 0, 0});
    EXPECT_EQ(lightmapAllocationCounts.planarPatchLightmaps, 1);
    ExpectCoordinatesInsideBlock(*ds);
}

// Without a plane (or under -nopatchfix) the patch is measured on its mesh: the straight middle
// lines go, the one 64-unit span is cut into 4 pieces of 16, so 6 luxels per side. Control
// line 0 maps to luxel 0, lines 1 and 2 to the last luxel; no projection is written.
TEST_F(LightmapTest, PatchWithoutPlaneIsMeasuredOnItsMesh) {
    struct Case {
        const char* name;
        int planeIndex;
        bool nopatchfix;
    };
    const Case cases[] = {{"no plane", -1, false}, {"-nopatchfix", 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ResetGlobalState();
        compileOptions.nopatchfix = c.nopatchfix;
        AddWorld();
        DrawSurf* ds = FlatPatch(c.planeIndex);
        ds->lightmapVecs[0] = {7, 7, 7};
        AllocateLightmaps(0);
        EXPECT_EQ(ds->lightmapWidth, 6);
        EXPECT_EQ(ds->lightmapHeight, 6);
        EXPECT_EQ(lightmapAllocationCounts.exactTexels, 36);
        EXPECT_EQ(lightmapAllocationCounts.planarPatchLightmaps, 0);
        ExpectVec(ds->lightmapVecs[0], {7, 7, 7});
        const float luxel[3] = {0.5f, 5.5f, 5.5f};
        for (int j = 0; j < 3; j++) {
            for (int i = 0; i < 3; i++) {
                const DrawVert& dv = ds->verts[static_cast<size_t>(j * 3 + i)];
                EXPECT_FLOAT_EQ(dv.lightmap[0] * PAGE, luxel[i]);
                EXPECT_FLOAT_EQ(dv.lightmap[1] * PAGE, luxel[j]);
            }
        }
        ExpectCoordinatesInsideBlock(*ds);
        compileOptions.nopatchfix = false;
    }
}

TEST_F(LightmapTest, PatchWhoseSizeDoesNotMatchItsVertexesGetsNoBlock) {
    const int sizes[][2] = {{3, 4}, {0, 3}, {-3, -3}, {1 << 16, 1 << 16}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(testing::Message() << s[0] << " x " << s[1]);
        test::ResetGlobalState();
        AddWorld();
        DrawSurf* ds = FlatPatch(-1);
        ds->patchWidth = s[0];
        ds->patchHeight = s[1];
        AllocateLightmaps(0);
        EXPECT_EQ(ds->lightmapIndex, -1);
        EXPECT_EQ(numLightmapPages, 1);
    }
}

// A tall curved patch: every control point still lands in its block.
TEST_F(LightmapTest, LongCurvedPatchStaysInsideItsBlock) {
    AddWorld();
    DrawSurf* ds = AllocDrawSurf(DS_PATCH);
    ds->shader = FindShaderInfo("test/arch");
    ds->lightmapAxis = {0, 0, 1};
    ds->sampleSize = 1;
    ds->patchWidth = 3;
    ds->patchHeight = 9;
    for (int j = 0; j < 9; j++) {
        for (int i = 0; i < 3; i++) {
            DrawVert dv;
            dv.xyz[0] = 400.0f * static_cast<float>(i);
            dv.xyz[1] = 1000.0f * static_cast<float>(j);
            dv.xyz[2] = (i == 1 ? 300.0f : 0.0f) + ((j % 2) ? 500.0f : 0.0f);
            ds->verts.push_back(dv);
        }
    }
    AllocateLightmaps(0);
    EXPECT_LE(ds->lightmapWidth, LIGHTMAP_SIZE);
    EXPECT_LE(ds->lightmapHeight, LIGHTMAP_SIZE);
    ExpectCoordinatesInsideBlock(*ds);
}

// ---- failures

TEST_F(LightmapTest, ZeroComponentOnTheChosenAxisIsFatal) {
    AddWorld();
    Floor(64, 64, 16)->lightmapAxis = {-1, 0, 0};  // z (0) wins the signed comparison
    EXPECT_EQ(test::ExpectFatal([] { AllocateLightmaps(0); }), "Chose a 0 valued axis");
}

// A plane parallel to the projection axis (a shader forcing z on a wall) cannot be reached
// along the axis: the projection stays finite instead of dividing by zero.
TEST_F(LightmapTest, AxisParallelToThePlaneKeepsAFiniteProjection) {
    AddWorld();
    DrawSurf* ds = Face({{0, 0, 0}, {0, 64, 0}, {0, 64, 64}, {0, 0, 64}}, {1, 0, 0}, {0, 0, 1}, 16);
    AllocateLightmaps(0);
    for (const Vec3& v : {ds->lightmapOrigin, ds->lightmapVecs[0], ds->lightmapVecs[1]}) {
        EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
    }
    ExpectVec(ds->lightmapVecs[1], {0, 16, 0});
    ExpectCoordinatesInsideBlock(*ds);
}

TEST_F(LightmapTest, MoreThan1024LitShadersIsFatal) {
    test::MessageCapture quiet;  // each new shader warns that it has no image
    AddWorld();
    for (int i = 0; i <= 1024; i++) {
        Floor(8, 8, 16, "test/s" + std::to_string(i));
    }
    EXPECT_EQ(test::ExpectFatal([] { AllocateLightmaps(0); }), "MAX_MAP_SHADERS");
}

TEST_F(LightmapTest, Exactly1024LitShadersAreAllowed) {
    test::MessageCapture quiet;
    AddWorld();
    for (int i = 0; i < 1024; i++) {
        Floor(8, 8, 16, "test/s" + std::to_string(i));
    }
    AllocateLightmaps(0);
    EXPECT_EQ(drawSurfs.back().lightmapIndex, numLightmapPages - 1);
}

}  // namespace
}  // namespace korvex
