// The trace on small hand-built tables: sheets of one or two triangles over a tree of one or two
// nodes, where every answer follows from the geometry by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/bsp_file.h"
#include "common/shaders.h"
#include "common/work_items.h"
#include "light/light_driver.h"
#include "light/light_sun.h"
#include "light/light_trace.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"

namespace korvex {
namespace {

constexpr int CONTENTS_SOLID = 0x1;
constexpr int CONTENTS_WATER = 0x20;
constexpr int CONTENTS_TRANS = 0x20000000;
constexpr int SURF_SKY = 0x4;
constexpr int SURF_LIGHTFILTER = 0x8000;
constexpr int SURF_ALPHASHADOW = 0x10000;
constexpr float K = 0.003921569f;  // one texel step

// Tables for a tiny world. The tree: node 0 splits on x = 0 (front: node 1, back: open leaf 1);
// node 1 splits on z = -1000 (front: open leaf 0, back: solid leaf 2). Both open leaves list
// every surface added, so a segment across x = 0 reaches each surface through two leaves.
class SheetWorld {
public:
    SheetWorld() {
        AddPlane({1, 0, 0}, 0);      // plane 0
        AddPlane({0, 0, 1}, -1000);  // plane 2
        BSPNode& n0 = lumpNodes.emplace_back();
        n0.planeNum = 0;
        n0.children[0] = 1;
        n0.children[1] = -2;  // leaf 1
        BSPNode& n1 = lumpNodes.emplace_back();
        n1.planeNum = 2;
        n1.children[0] = -1;  // leaf 0
        n1.children[1] = -3;  // leaf 2
        lumpLeafs.resize(3);
        lumpLeafs[0].cluster = 0;
        lumpLeafs[1].cluster = 1;
        lumpLeafs[2].cluster = -1;
        lumpModels.emplace_back();
    }

    // Adds a plane pair and returns the even number.
    int AddPlane(const Vec3& normal, float dist) {
        int num = static_cast<int>(lumpPlanes.size());
        lumpPlanes.push_back(BSPPlane{{normal.x, normal.y, normal.z}, dist});
        lumpPlanes.push_back(BSPPlane{{-normal.x, -normal.y, -normal.z}, -dist});
        return num;
    }

    // A shader lump entry and its record; `pixels` (RGBA) of width x height, none when empty.
    int AddShader(const std::string& name, int contents, int surfaceFlags, int width = 0, int height = 0,
                  const std::vector<unsigned char>& pixels = {}) {
        BSPShader& bs = lumpShaders.emplace_back();
        std::strncpy(bs.name, name.c_str(), sizeof(bs.name) - 1);
        bs.contentFlags = contents;
        bs.surfaceFlags = surfaceFlags;
        ShaderInfo* si = NewShaderInfo(name);
        si->contentFlags = contents;
        si->surfaceFlags = surfaceFlags;
        // a loaded image (even none) keeps the lookup from searching the disk
        si->imageWidth = width > 0 ? width : 64;
        si->imageHeight = height > 0 ? height : 64;
        si->pixels = pixels;
        return static_cast<int>(lumpShaders.size()) - 1;
    }

    // A planar surface of the given corners (3 or 4, one or two triangles), normal (0, 0, 1)
    // unless given, with texture coordinates st = (x / 64, y / 64).
    int AddSheet(int shader, const std::vector<Vec3>& corners, Vec3 normal = {0, 0, 1}, int type = MST_PLANAR) {
        BSPDrawSurface& ds = lumpDrawSurfaces.emplace_back();
        ds.shaderNum = shader;
        ds.surfaceType = type;
        ds.firstVert = static_cast<int>(lumpDrawVerts.size());
        ds.numVerts = static_cast<int>(corners.size());
        ds.firstIndex = static_cast<int>(lumpDrawIndexes.size());
        ds.lightmapVecs[2][0] = normal.x;
        ds.lightmapVecs[2][1] = normal.y;
        ds.lightmapVecs[2][2] = normal.z;
        for (const Vec3& c : corners) {
            DrawVert& v = lumpDrawVerts.emplace_back();
            v.xyz[0] = c.x;
            v.xyz[1] = c.y;
            v.xyz[2] = c.z;
            v.st[0] = c.x / 64;
            v.st[1] = c.y / 64;
        }
        for (int k = 2; k < static_cast<int>(corners.size()); k++) {
            lumpDrawIndexes.insert(lumpDrawIndexes.end(), {0, k - 1, k});
        }
        ds.numIndexes = static_cast<int>(lumpDrawIndexes.size()) - ds.firstIndex;
        return ListSurface();
    }

    // A flat 3 x 3 patch over x, y in 0 .. 64 at height z, no plane normal.
    int AddFlatPatch(int shader, float z) {
        BSPDrawSurface& ds = lumpDrawSurfaces.emplace_back();
        ds.shaderNum = shader;
        ds.surfaceType = MST_PATCH;
        ds.firstVert = static_cast<int>(lumpDrawVerts.size());
        ds.numVerts = 9;
        ds.patchWidth = 3;
        ds.patchHeight = 3;
        for (int row = 0; row < 3; row++) {
            for (int column = 0; column < 3; column++) {
                DrawVert& v = lumpDrawVerts.emplace_back();
                v.xyz[0] = 32.0f * column;
                v.xyz[1] = 32.0f * row;
                v.xyz[2] = z;
            }
        }
        return ListSurface();
    }

    // Lists the newest surface in both open leaves (rebuilding their lists) and returns it.
    int ListSurface() {
        int s = static_cast<int>(lumpDrawSurfaces.size()) - 1;
        lumpModels[0].numSurfaces = s + 1;
        lumpLeafSurfaces.clear();
        for (int leaf = 0; leaf < 2; leaf++) {
            lumpLeafs[leaf].firstLeafSurface = static_cast<int>(lumpLeafSurfaces.size());
            lumpLeafs[leaf].numLeafSurfaces = s + 1;
            for (int i = 0; i <= s; i++) {
                lumpLeafSurfaces.push_back(i);
            }
        }
        return s;
    }

    // An axial box brush of the world listed in open leaf 0; its sides in the order +x, -x, +y,
    // -y, +z, -z take the shaders given, the last repeated, and the brush takes the first.
    int AddBox(const Vec3& mins, const Vec3& maxs, const std::vector<int>& sideShaders) {
        BSPBrush& brush = lumpBrushes.emplace_back();
        brush.firstSide = static_cast<int>(lumpBrushSides.size());
        brush.numSides = 6;
        brush.shaderNum = sideShaders[0];
        for (int k = 0; k < 6; k++) {
            int axis = k / 2;
            Vec3 n;
            n[axis] = 1;
            // +n . p <= maxs is the even plane of (n, maxs); -n . p <= -mins the odd one of (n, mins)
            int planeNum = k % 2 == 0 ? AddPlane(n, maxs[axis]) : AddPlane(n, mins[axis]) + 1;
            int shader = sideShaders[std::min<size_t>(k, sideShaders.size() - 1)];
            lumpBrushSides.push_back(BSPBrushSide{planeNum, shader});
        }
        int b = static_cast<int>(lumpBrushes.size()) - 1;
        lumpModels[0].numBrushes = b + 1;
        lumpLeafs[0].firstLeafBrush = 0;
        lumpLeafs[0].numLeafBrushes = b + 1;
        lumpLeafBrushes.clear();
        for (int i = 0; i <= b; i++) {
            lumpLeafBrushes.push_back(i);
        }
        return b;
    }

    void Build() {
        BuildTraceTree();
        SetupBrushes();
        SetupClusters();
    }

private:
    test::CleanGlobalState clean_;
};

TraceResult Trace(const Vec3& start, const Vec3& end, int testPatches = 0) {
    TraceWork work;
    work.testPatches = testPatches;
    TraceResult result;
    TraceRay(start, end, result, work);
    return result;
}

const std::vector<Vec3> kSquare = {{0, 0, 0}, {0, 64, 0}, {64, 64, 0}, {64, 0, 0}};

void ExpectColor(const Vec3& got, const Vec3& want) {
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.z, want.z);
}

// An opaque square at z = 0 over x, y in 0 .. 64.
TEST(TraceRay, OpaqueSheetBlocksByTheSegmentsAndSlackOfItsRules) {
    struct Case {
        const char* name;
        Vec3 start;
        Vec3 end;
        int blocked;
        float fraction;
    };
    const Case cases[] = {
        {"straight through the middle", {32, 32, 50}, {32, 32, -50}, 1, (50 - 0.1f) / 100},
        {"from behind", {32, 32, -50}, {32, 32, 50}, 1, (-50 - 0.1f) / -100},
        {"start within 1 unit of the plane: its own luxel", {32, 32, 0.9f}, {32, 32, -50}, 0, 1},
        {"start 1.5 units off", {32, 32, 1.5f}, {32, 32, -50}, 1, (1.5f - 0.1f) / 51.5f},
        {"end within 1 unit of the plane", {32, 32, 50}, {32, 32, -0.5f}, 0, 1},
        {"0.05 outside an edge: inside the slack", {64.05f, 32, 50}, {64.05f, 32, -50}, 1, (50 - 0.1f) / 100},
        {"0.3 outside an edge", {64.3f, 32, 50}, {64.3f, 32, -50}, 0, 1},
        {"ends short of the plane", {32, 32, 50}, {32, 32, 5}, 0, 1},
        {"parallel above it", {-10, 32, 5}, {90, 32, 5}, 0, 1},
        {"slanted through", {-10, 32, 10}, {70, 32, -10}, 1, (10 - 0.1f) / 20},
    };
    SheetWorld world;
    world.AddSheet(world.AddShader("textures/t/wall", CONTENTS_SOLID, 0), kSquare);
    world.Build();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceResult r = Trace(c.start, c.end);
        EXPECT_EQ(r.blocked, c.blocked);
        EXPECT_EQ(r.opaque, c.blocked);
        EXPECT_FLOAT_EQ(r.fraction, c.fraction);
        ExpectColor(r.color, c.blocked ? Vec3{0, 0, 0} : Vec3{1, 1, 1});
        Vec3 hit = c.start + (c.end - c.start) * c.fraction;
        EXPECT_NEAR(r.hit.z, hit.z, 1e-4);
        EXPECT_EQ(r.leaf, c.blocked ? (c.start.x >= 0 ? 0 : 1) : -1);
    }
}

// Translucent sheets at z = 0 with images: one texel column blocks, the other passes.
TEST(TraceRay, TranslucentSheetsFilterByTheirTexel) {
    const std::vector<unsigned char> tint = {255, 128, 0, 0, 255, 128, 0, 0};  // 2 x 1
    const std::vector<unsigned char> holes = {9, 9, 9, 255, 9, 9, 9, 0};        // left solid, right a hole
    const std::vector<unsigned char> half = {51, 102, 204, 128};                // 1 x 1
    struct Case {
        const char* name;
        int surfaceFlags;
        std::vector<unsigned char> pixels;
        int width;
        float x;  // where the segment crosses
        int blocked;
        Vec3 color;
    };
    const Case cases[] = {
        {"translucent without a filter casts nothing", 0, tint, 2, 16, 0, {1, 1, 1}},
        {"light filter multiplies by the texel", SURF_LIGHTFILTER, tint, 2, 16, 0, {255 * K, 128 * K, 0}},
        {"alpha shadow texel 255 stops the light, not opaque", SURF_ALPHASHADOW, holes, 2, 16, 0, {0, 0, 0}},
        {"alpha shadow texel 0 passes it", SURF_ALPHASHADOW, holes, 2, 48, 0, {255 * K, 255 * K, 255 * K}},
        {"both: the filter, then the alpha", SURF_LIGHTFILTER | SURF_ALPHASHADOW, half, 1, 16, 0,
         {51 * K * (127 * K), 102 * K * (127 * K), 204 * K * (127 * K)}},
        {"a filter without an image blocks", SURF_LIGHTFILTER, {}, 0, 16, 1, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SheetWorld world;
        int height = c.pixels.empty() ? 0 : static_cast<int>(c.pixels.size()) / 4 / c.width;
        world.AddSheet(world.AddShader("textures/t/glass", CONTENTS_TRANS, c.surfaceFlags, c.width, height, c.pixels),
                       {{0, 0, 8}, {0, 64, 8}, {64, 64, 8}, {64, 0, 8}});
        world.Build();
        EXPECT_EQ(traceSurfaces[0] != nullptr, c.surfaceFlags != 0);
        TraceResult r = Trace({c.x, 32, 50}, {c.x, 32, -50});
        EXPECT_EQ(r.blocked, c.blocked);
        EXPECT_EQ(r.opaque, c.blocked);
        EXPECT_EQ(r.fraction, 1.0f) << "filters never move the fraction";
        ExpectColor(r.color, c.color);
    }
}

TEST(TraceRay, FilterSheetsMultiplyOncePerSurfaceWhateverTheLeavesThatListThem) {
    const std::vector<unsigned char> tint = {128, 255, 64, 0};
    SheetWorld world;
    int glass = world.AddShader("textures/t/tint", CONTENTS_TRANS, SURF_LIGHTFILTER, 1, 1, tint);
    // two sheets straddling x = 0, so a segment along x crosses both open leaves
    world.AddSheet(glass, {{-20, 0, -64}, {-20, 0, 64}, {-20, 64, 64}, {-20, 64, -64}}, {1, 0, 0});
    world.AddSheet(glass, {{20, 0, -64}, {20, 0, 64}, {20, 64, 64}, {20, 64, -64}}, {1, 0, 0});
    world.Build();
    // y = 20 keeps off the sheets' diagonals, where both triangles of a sheet would filter
    TraceResult r = Trace({-50, 20, 0}, {50, 20, 0});
    EXPECT_EQ(r.blocked, 0);
    ExpectColor(r.color, {128 * K * (128 * K), 255 * K * (255 * K), 64 * K * (64 * K)});
    TraceResult one = Trace({-50, 20, 0}, {0, 20, 0});
    ExpectColor(one.color, {128 * K, 255 * K, 64 * K});
}

TEST(TraceRay, EverySheetOfAStackFiltersOnceHoweverManyALeafLists) {
    // a stack of sheets across the segment, all listed by both open leaves; the larger stacks
    // pass more of one leaf's entries than the scan keeps at a time, and a segment from far
    // away is tested without the scan's boxes
    const std::vector<unsigned char> tint = {254, 250, 128, 0};
    struct Case {
        int count;
        float reach;  // the segment runs along x from -reach to reach
    };
    const Case cases[] = {{3, 800}, {100, 800}, {300, 800}, {700, 800}, {100, 1e6f}};
    for (const auto& [count, reach] : cases) {
        SCOPED_TRACE(testing::Message() << count << " sheets, reach " << reach);
        SheetWorld world;
        int glass = world.AddShader("textures/t/tint", CONTENTS_TRANS, SURF_LIGHTFILTER, 1, 1, tint);
        for (int i = 0; i < count; i++) {
            float x = -700 + 2.0f * static_cast<float>(i) + 0.5f;
            world.AddSheet(glass, {{x, 0, -64}, {x, 0, 64}, {x, 64, 64}, {x, 64, -64}}, {1, 0, 0});
        }
        world.Build();
        Vec3 want{1, 1, 1};
        for (int i = 0; i < count; i++) {
            want = Vec3{want.x * (254 * K), want.y * (250 * K), want.z * (128 * K)};
        }
        TraceResult r = Trace({-reach, 20, 0}, {reach, 20, 0});
        EXPECT_EQ(r.blocked, 0);
        ExpectColor(r.color, want);
    }
}

TEST(TraceRay, TextureVectorsPickTheTexelUnderTheHit) {
    // 4 x 1 texels over s = x / 64: columns 0 .. 3 cover x in 16-unit bands, repeating every 64
    const std::vector<unsigned char> bands = {0,   0, 0, 0, 85, 0, 0, 0,  // red 0, 85, 170, 255
                                              170, 0, 0, 0, 255, 0, 0, 0};
    struct Case {
        float x;
        float red;
    };
    const Case cases[] = {{8, 0}, {24, 85 * K}, {40, 170 * K}, {56, 255 * K}, {-8, 255 * K}, {72, 0}};
    SheetWorld world;
    world.AddSheet(world.AddShader("textures/t/bands", CONTENTS_TRANS, SURF_LIGHTFILTER, 4, 1, bands),
                   {{-64, 0, 8}, {-64, 64, 8}, {128, 64, 8}, {128, 0, 8}});
    world.Build();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(Trace({c.x, 32, 50}, {c.x, 32, -50}).color.x, c.red);
    }
}

TEST(TraceRay, SheetThroughTheOriginReadsTheTexelUnderTheHit) {
    // the corners and the world origin share a plane: the coordinate over the plane is still
    // found from its corners, s = x / 64, so x = 16 reads texel 0 and x = 48 texel 1
    const std::vector<unsigned char> pixels = {10, 20, 30, 0, 250, 250, 250, 0};
    SheetWorld world;
    world.AddSheet(world.AddShader("textures/t/flat", CONTENTS_TRANS, SURF_LIGHTFILTER, 2, 1, pixels), kSquare);
    world.Build();
    ExpectColor(Trace({16, 32, 50}, {16, 32, -50}).color, {10 * K, 20 * K, 30 * K});
    ExpectColor(Trace({48, 32, 50}, {48, 32, -50}).color, {250 * K, 250 * K, 250 * K});
}

TEST(TraceRay, PatchesCastShadowsOnlyWhenAsked) {
    SheetWorld world;
    world.AddFlatPatch(world.AddShader("textures/t/curve", CONTENTS_SOLID, 0), 0);
    world.Build();
    ASSERT_NE(traceSurfaces[0], nullptr);
    EXPECT_EQ(traceSurfaces[0]->isPatch, 1);
    EXPECT_EQ(traceSurfaces[0]->tris.size(), 1u) << "the flat grid becomes one quad";
    EXPECT_EQ(Trace({32, 32, 50}, {32, 32, -50}, 0).blocked, 0);
    TraceResult r = Trace({32, 32, 50}, {32, 32, -50}, 1);
    EXPECT_EQ(r.opaque, 1);
    EXPECT_FLOAT_EQ(r.fraction, (50 - 0.1f) / 100);
}

TEST(TraceRay, SliverTriangleBlocksAsFarAsItsEdgeSlackReaches) {
    // A sliver (0, 0), (1000, 50), (1000, 0): its long edges y = x / 20 (outward up) and y = 0
    // (outward down) meet at a corner of 2.9 degrees, beyond which their 0.1 slacks overlap.
    // (-2.5, -0.05) lies (-0.05 + 2.5 / 20) / 1.00125 = 0.075 above the slanted edge and 0.05
    // below the other, so it is hit; (-4, -0.05) lies 0.15 above the slanted edge and is clear.
    // Two far specks of the same surface, above and below, make the bounding sphere reach over
    // the corner, so only the edges decide.
    struct Case {
        const char* name;
        float x;
        float y;
        int blocked;
    };
    const Case cases[] = {
        {"inside", 500, 5, 1},
        {"2.5 beyond the sharp corner, inside both slacks", -2.5f, -0.05f, 1},
        {"4 beyond it", -4, -0.05f, 0},
        {"0.2 below the long edge", 500, -0.2f, 0},
    };
    SheetWorld world;
    int s = world.AddSheet(world.AddShader("textures/t/wall", CONTENTS_SOLID, 0), {{0, 0, 0}, {1000, 50, 0}, {1000, 0, 0}});
    for (const Vec3& p : {Vec3{400, -1000, 0}, Vec3{400, -990, 0}, Vec3{410, -1000, 0}, Vec3{400, 1000, 0},
                          Vec3{410, 1000, 0}, Vec3{400, 990, 0}}) {
        DrawVert& v = lumpDrawVerts.emplace_back();
        v.xyz[0] = p.x;
        v.xyz[1] = p.y;
    }
    lumpDrawIndexes.insert(lumpDrawIndexes.end(), {3, 4, 5, 6, 7, 8});
    lumpDrawSurfaces[s].numVerts += 6;
    lumpDrawSurfaces[s].numIndexes += 6;
    world.Build();
    ASSERT_EQ(traceSurfaces[s]->tris.size(), 3u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Trace({c.x, c.y, 50}, {c.x, c.y, -50}).blocked, c.blocked);
    }
}

TEST(TraceRay, TreeBlockStopsBeforeAnySurface) {
    SheetWorld world;
    world.AddSheet(world.AddShader("textures/t/wall", CONTENTS_SOLID, 0), kSquare);
    world.Build();
    // through the sheet and on into the solid leaf below z = -1000
    TraceResult r = Trace({32, 32, 50}, {32, 32, -2000});
    EXPECT_EQ(r.blocked, 1);
    EXPECT_EQ(r.opaque, 0);
    EXPECT_EQ(r.fraction, 1.0f);
    EXPECT_EQ(r.leaf, 2);
    ExpectColor(r.color, {1, 1, 1});
    EXPECT_FLOAT_EQ(r.hit.z, -1000);

    struct Case {
        const char* name;
        float endZ;
        int blocked;
    };
    const Case ends[] = {
        {"exactly on the solid leaf's plane", -1000, 0},
        {"0.05 past it: inside the slack", -1000.05f, 0},
        {"0.5 past it", -1000.5f, 1},
    };
    for (const Case& c : ends) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Trace({100, 32, 50}, {100, 32, c.endZ}).blocked, c.blocked);
    }
}

TEST(TraceRay, NoSurfaceTraceStopsAfterTheTree) {
    SheetWorld world;
    world.AddSheet(world.AddShader("textures/t/wall", CONTENTS_SOLID, 0), kSquare);
    world.Build();
    lightOptions.noSurfaceTrace = true;
    TraceResult r = Trace({32, 32, 50}, {32, 32, -50});
    EXPECT_EQ(r.blocked, 0);
    EXPECT_FLOAT_EQ(r.hit.z, -50);
    EXPECT_EQ(Trace({32, 32, 50}, {32, 32, -2000}).blocked, 1);
}

TEST(TraceRay, OneWorkServesManyTracesAndLevels) {
    SheetWorld world;
    world.AddSheet(world.AddShader("textures/t/wall", CONTENTS_SOLID, 0), kSquare);
    world.Build();
    TraceWork work;
    TraceResult r;
    for (int i = 0; i < 3; i++) {
        TraceRay({32, 32, 50}, {32, 32, -50}, r, work);
        EXPECT_EQ(r.blocked, 1);
        TraceRay({132, 32, 50}, {132, 32, -50}, r, work);
        EXPECT_EQ(r.blocked, 0);
    }
    // a second sheet added afterwards: the work's marks follow the new tables
    world.AddSheet(world.AddShader("textures/t/wall2", CONTENTS_SOLID, 0),
                   {{100, 0, 0}, {100, 64, 0}, {164, 64, 0}, {164, 0, 0}});
    world.Build();
    TraceRay({132, 32, 50}, {132, 32, -50}, r, work);
    EXPECT_EQ(r.blocked, 1);
}

TEST(TraceSurfaces, RecordsKeepOnlyUsablePolygons) {
    SheetWorld world;
    int wall = world.AddShader("textures/t/wall", CONTENTS_SOLID, 0);
    world.AddSheet(wall, kSquare);                                     // two triangles
    world.AddSheet(wall, {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}});          // a line
    world.AddSheet(wall, {{100, 0, 0}, {100, 64, 0}, {164, 64, 0}}, {0, 0, 0});  // no plane normal
    world.Build();
    EXPECT_EQ(traceSurfaces[0]->tris.size(), 2u);
    EXPECT_EQ(traceSurfaces[0]->planar, 1);
    EXPECT_FLOAT_EQ(traceSurfaces[0]->radius, Vec3Length(Vec3{32, 32, 0}));
    EXPECT_EQ(traceSurfaces[1]->tris.size(), 0u) << "degenerate: casts no shadow";
    EXPECT_EQ(traceSurfaces[2]->planar, 0);
    // the non-planar one is tested against its triangle's own plane
    EXPECT_EQ(Trace({110, 40, 50}, {110, 40, -50}).blocked, 1);
    EXPECT_EQ(Trace({150, 10, 50}, {150, 10, -50}).blocked, 0) << "beside its triangle";
    EXPECT_EQ(Trace({40, 10, 50}, {40, 10, -50}).blocked, 1) << "the planar square below it";
}

TEST(TraceSurfaces, DamagedReferencesAreFatal) {
    struct Case {
        const char* name;
        void (*damage)();
        const char* message;
    };
    const Case cases[] = {
        {"shader", [] { lumpDrawSurfaces[0].shaderNum = 7; }, "outside the shader table"},
        {"index", [] { lumpDrawIndexes[1] = 9; }, "outside its 4 vertexes"},
        {"vertexes", [] { lumpDrawSurfaces[0].numVerts = 400; }, "outside the vertex table"},
        {"leaf surface", [] { lumpLeafSurfaces[0] = 5; }, "outside the surface table"},
        {"node child", [] { lumpNodes[0].children[0] = 9; }, "outside the node table"},
        {"loop", [] { lumpNodes[1].children[0] = 0; }, "twice"},
        {"leaf", [] { lumpNodes[1].children[0] = -40; }, "outside the leaf table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SheetWorld world;
        world.AddSheet(world.AddShader("textures/t/wall", CONTENTS_SOLID, 0), kSquare);
        c.damage();
        std::string message = test::ExpectFatal([] { BuildTraceTree(); });
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

// With several damaged surfaces the first in surface order names the fault, whatever the
// worker count; a surface that casts no shadow is not built, so its tables are not checked.
TEST(TraceSurfaces, TheFirstDamagedCasterNamesTheFault) {
    struct Case {
        const char* name;
        void (*damage)();
        const char* message;  // null: no fault
    };
    // surfaces: 0 and 1 walls, 2 a patch, 3 a glass sheet that casts no shadow
    const Case cases[] = {
        {"a stray index before a bad shader", [] {
             lumpDrawIndexes[lumpDrawSurfaces[0].firstIndex + 1] = 9;
             lumpDrawSurfaces[1].shaderNum = 7;
         }, "surface 0 has index 9 outside its 4 vertexes"},
        {"a bad shader before a stray index", [] {
             lumpDrawSurfaces[0].shaderNum = 7;
             lumpDrawIndexes[lumpDrawSurfaces[1].firstIndex + 1] = 9;
         }, "surface 0 has shader 7 outside the shader table"},
        {"vertexes outside the table before a damaged patch", [] {
             lumpDrawSurfaces[1].numVerts = 4000;
             lumpDrawSurfaces[2].patchWidth = 5;
         }, "surface 1 has vertexes outside the vertex table"},
        {"a patch larger than its vertexes", [] { lumpDrawSurfaces[2].patchWidth = 5; },
         "patch surface 2 outside the vertex table"},
        {"a stray index of a surface that casts no shadow", [] {
             lumpDrawIndexes[lumpDrawSurfaces[3].firstIndex + 1] = 9;
         }, nullptr},
    };
    for (int workers : {1, 4}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(workers) + " workers");
            SheetWorld world;
            threadCount = workers;
            int wall = world.AddShader("textures/t/wall", CONTENTS_SOLID, 0);
            world.AddSheet(wall, kSquare);
            world.AddSheet(wall, {{100, 0, 0}, {100, 64, 0}, {164, 64, 0}, {164, 0, 0}});
            world.AddFlatPatch(wall, 10);
            world.AddSheet(world.AddShader("textures/t/glass", CONTENTS_TRANS, 0), kSquare);
            c.damage();
            if (c.message == nullptr) {
                BuildTraceTree();
                EXPECT_EQ(traceSurfaces[3], nullptr);
                EXPECT_EQ(traceSurfaces[0]->tris.size(), 2u);
                continue;
            }
            std::string message = test::ExpectFatal([] { BuildTraceTree(); });
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
        }
    }
}

TEST(TraceSurfaces, TreeDeeperThanTheWalkCanFollowIsFatal) {
    SheetWorld world;
    // a chain: every node's front child is the next node, its back child the open leaf 1
    lumpNodes.resize(1100);
    for (size_t n = 0; n < lumpNodes.size(); n++) {
        lumpNodes[n].planeNum = 0;
        lumpNodes[n].children[0] = n + 1 < lumpNodes.size() ? static_cast<int>(n + 1) : -1;
        lumpNodes[n].children[1] = -2;
    }
    std::string message = test::ExpectFatal([] { BuildTraceTree(); });
    EXPECT_NE(message.find("deeper than 1024"), std::string::npos) << message;
    lumpNodes.resize(1000);
    lumpNodes.back().children[0] = -1;
    BuildTraceTree();
    EXPECT_EQ(traceNodes.size(), 1000u);
    EXPECT_EQ(Trace({5, 0, 0}, {-5, 0, 0}).blocked, 0) << "a deep walk across the chain";
}

TEST(PointQueries, LeafAndClusterFollowTheTreeAndTheOpaqueBrushes) {
    SheetWorld world;
    int wall = world.AddShader("textures/t/wall", CONTENTS_SOLID, 0);
    int water = world.AddShader("textures/t/water", CONTENTS_WATER, 0);
    world.AddBox({30, 10, 10}, {40, 20, 20}, {wall, water});
    world.AddBox({10, 10, 10}, {20, 20, 20}, {wall});
    world.Build();
    EXPECT_EQ(numOpaqueBrushes, 1);
    struct Case {
        const char* name;
        Vec3 point;
        int leaf;
        int cluster;
    };
    const Case cases[] = {
        {"open space in front of x = 0", {5, 0, 0}, 0, 0},
        {"behind x = 0", {-5, 0, 0}, 1, 1},
        {"on x = 0 within 0.1: the front leaf first", {0.05f, 0, 0}, 0, 0},
        {"on z = -1000: the front leaf, not the solid one", {5, 0, -1000.05f}, 0, 0},
        {"below the floor", {5, 0, -1500}, 2, -1},
        {"0.2 inside the opaque box 1", {15, 15, 19.8f}, 0, -2},
        {"0.1 inside a face: not deep enough", {15, 15, 19.9f}, 0, 0},
        {"inside the water box", {35, 15, 15}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PointInLeaf(c.point), c.leaf);
        EXPECT_EQ(PointCluster(c.point, -0.125f), c.cluster);
    }
}

TEST(PointQueries, OpaqueBrushesFollowTheirSidesContents) {
    struct Case {
        const char* name;
        int sideContents;
        int opaque;
    };
    const Case cases[] = {
        {"solid", CONTENTS_SOLID, 1},
        {"the opaque bit alone", 0x2, 1},
        {"solid water", CONTENTS_SOLID | CONTENTS_WATER, 0},
        {"solid translucent", CONTENTS_SOLID | CONTENTS_TRANS, 0},
        {"solid player clip", CONTENTS_SOLID | 0x10000, 0},
        {"solid and detail", CONTENTS_SOLID | 0x8000000, 1},
        {"nothing", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SheetWorld world;
        // one side carries the case's bits, the others none, so the ORed bits are the case's
        int none = world.AddShader("textures/t/none", 0, 0);
        int side = world.AddShader("textures/t/side", c.sideContents, 0);
        world.AddBox({10, 10, 10}, {20, 20, 20}, {none, none, none, none, none, side});
        world.Build();
        EXPECT_EQ(numOpaqueBrushes, c.opaque);
        EXPECT_EQ(opaqueBrushes[0], c.opaque == 1);
    }
}

TEST(PointQueries, FindBrushAtPointMatchesTheMasks) {
    SheetWorld world;
    int wall = world.AddShader("textures/t/wall", CONTENTS_SOLID, 0);
    int sky = world.AddShader("textures/t/sky", CONTENTS_SOLID, SURF_SKY);
    world.AddBox({10, 10, 10}, {20, 20, 20}, {wall});
    world.AddBox({10, 10, 10}, {20, 20, 40}, {sky, wall});
    world.Build();
    int contents = -1;
    int flags = -1;
    EXPECT_EQ(FindBrushAtPoint({15, 15, 15}, 0, 0.125f, 0, 0, contents, flags), wall);
    EXPECT_EQ(contents, CONTENTS_SOLID);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(FindBrushAtPoint({15, 15, 15}, 0, 0.125f, 0, SURF_SKY, contents, flags), sky);
    EXPECT_EQ(flags, SURF_SKY);
    EXPECT_EQ(FindBrushAtPoint({15, 15, 30}, 0, 0.125f, 0, 0, contents, flags), sky) << "only the tall box";
    EXPECT_EQ(FindBrushAtPoint({15, 15, 20.1f}, 0, 0.125f, 0, 0, contents, flags), wall) << "within epsilon";
    EXPECT_EQ(FindBrushAtPoint({15, 15, 50}, 0, 0.125f, 0, 0, contents, flags), -1);
    EXPECT_EQ(contents, 0);
    EXPECT_EQ(FindBrushAtPoint({15, 15, 15}, -1, 0.125f, 0, 0, contents, flags), -1);
}

TEST(PointQueries, SunComesFromTheLastSkySideWithOne) {
    SheetWorld world;
    int wall = world.AddShader("textures/t/wall", CONTENTS_SOLID, 0);
    int skyA = world.AddShader("textures/t/skya", CONTENTS_SOLID, SURF_SKY);
    int skyB = world.AddShader("textures/t/skyb", CONTENTS_SOLID, SURF_SKY);
    int plain = world.AddShader("textures/t/skyc", CONTENTS_SOLID, SURF_SKY);
    shaderInfo[skyA].sunDirection = {0, 0, 1};
    shaderInfo[skyA].sunColor = {1, 2, 3};
    shaderInfo[skyB].sunDirection = {0, 1, 0};
    shaderInfo[skyB].sunColor = {4, 5, 6};
    world.AddBox({10, 10, 10}, {20, 20, 20}, {wall, skyA, skyB, plain, wall});
    world.Build();
    ExpectColor(sunLightDirection, {0, 1, 0});
    ExpectColor(sunLight, {4, 5, 6});
}

TEST(PointQueries, ClustersSeeEachOtherThroughTheVisibilityRows) {
    SheetWorld world;
    world.Build();
    EXPECT_TRUE(ClustersSeeEachOther(0, 5)) << "no visibility: everything sees everything";
    EXPECT_FALSE(ClustersSeeEachOther(-1, 0));
    // three clusters, one byte per row: 0 sees 1, 1 sees 0, 2 sees nobody else
    lumpVisBytes = {3, 0, 0, 0, 1, 0, 0, 0, 0x3, 0x3, 0x4};
    EXPECT_TRUE(ClustersSeeEachOther(0, 1));
    EXPECT_TRUE(ClustersSeeEachOther(1, 0));
    EXPECT_FALSE(ClustersSeeEachOther(0, 2));
    EXPECT_FALSE(ClustersSeeEachOther(2, 1));
    EXPECT_TRUE(ClustersSeeEachOther(2, 2));
    EXPECT_FALSE(ClustersSeeEachOther(0, 9)) << "a cluster past the rows sees nothing";
    EXPECT_FALSE(ClustersSeeEachOther(7, 0));
}

TEST(PointQueries, SurfaceClustersSpanningAndBrushModels) {
    SheetWorld world;
    int wall = world.AddShader("textures/t/wall", CONTENTS_SOLID, 0);
    world.AddSheet(wall, kSquare);
    world.AddSheet(wall, kSquare);
    world.AddSheet(wall, kSquare);
    // surface 0 only in leaf 0, surfaces 1 and 2 in both leaves; surface 2 belongs to model 1
    lumpLeafs[0].firstLeafSurface = 0;
    lumpLeafs[0].numLeafSurfaces = 3;
    lumpLeafSurfaces = {0, 1, 2, 1, 2};
    lumpLeafs[1].firstLeafSurface = 3;
    lumpLeafs[1].numLeafSurfaces = 2;
    lumpModels[0].numSurfaces = 2;
    BSPModel& door = lumpModels.emplace_back();
    door.firstSurface = 2;
    door.numSurfaces = 1;
    verbose = true;
    test::MessageCapture capture;
    world.Build();
    EXPECT_EQ(surfaceClusters, (std::vector<int>{0, -1, -1}));
    EXPECT_NE(capture.text().find("1 of 3 surfaces spanning > 1 clusters\n"), std::string::npos) << capture.text();
    EXPECT_NE(capture.text().find("        0 opaque brushes\n"), std::string::npos);
}

TEST(PatchLightMesh, FlatGridLosesItsStraightLinesCurvedGridKeepsThem) {
    Mesh flat;
    flat.width = flat.height = 3;
    flat.verts.resize(9);
    Mesh arch = flat;
    for (int i = 0; i < 9; i++) {
        flat.verts[i].xyz[0] = arch.verts[i].xyz[0] = 32.0f * (i % 3);
        flat.verts[i].xyz[1] = arch.verts[i].xyz[1] = 32.0f * (i / 3);
        arch.verts[i].xyz[2] = (i % 3 == 1) ? 64.0f : 0.0f;
    }
    Mesh a = PatchLightMesh(flat);
    EXPECT_EQ(a.width, 2);
    EXPECT_EQ(a.height, 2);
    EXPECT_FLOAT_EQ(a.verts[0].normal[2] * a.verts[0].normal[2], 1.0f) << "normals are computed";
    Mesh b = PatchLightMesh(arch);
    EXPECT_GT(b.width, 3) << "the arch is subdivided to error 8";
    EXPECT_EQ(b.height, 2);
    // the middle column lies on the curve: half the control point's height
    EXPECT_FLOAT_EQ(b.verts[b.width / 2].xyz[2], 32.0f);
}

}  // namespace
}  // namespace korvex
