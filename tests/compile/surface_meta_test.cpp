#include "compile/surface_meta.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "common/entities.h"
#include "common/planes.h"
#include "common/shaders.h"
#include "common/util.h"
#include "compile/compile_options.h"
#include "compile/map_brush.h"
#include "compile/map_parser.h"
#include "compile/surface.h"
#include "tests/support/guards.h"
#include "tests/support/map_text.h"

namespace korvex {
namespace {

using test::EntityText;
using test::LoadMapText;
using test::PlainSide;

Vec3 Pos(const DrawVert& v) { return Vec3{v.xyz[0], v.xyz[1], v.xyz[2]}; }
Vec3 Normal(const DrawVert& v) { return Vec3{v.normal[0], v.normal[1], v.normal[2]}; }

// A triangle by its three corner positions, rounded to 1/8 unit and sorted, so that the same
// triangle compares equal whatever its winding, rotation or vertex numbers.
using Corners = std::array<std::array<long, 3>, 3>;
Corners CornersOf(const Vec3& a, const Vec3& b, const Vec3& c) {
    Corners out;
    const Vec3* p[3] = {&a, &b, &c};
    for (int k = 0; k < 3; k++) {
        for (int axis = 0; axis < 3; axis++) {
            out[static_cast<size_t>(k)][static_cast<size_t>(axis)] = std::lround((*p[k])[axis] * 8.0f);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

float TriangleArea(const Vec3& a, const Vec3& b, const Vec3& c) {
    return 0.5f * Vec3Length(CrossProduct(b - a, c - a));
}

// What a set of triangles covers, per shader: summed area and every corner set.
struct Coverage {
    std::map<const ShaderInfo*, double> area;
    std::multiset<std::pair<const ShaderInfo*, Corners>> triangles;
};

Coverage CoverageOfMetaTriangles() {
    Coverage out;
    for (const MetaTriangle& tri : metaTriangles) {
        Vec3 a = Pos(metaVerts.at(static_cast<size_t>(tri.indexes[0])));
        Vec3 b = Pos(metaVerts.at(static_cast<size_t>(tri.indexes[1])));
        Vec3 c = Pos(metaVerts.at(static_cast<size_t>(tri.indexes[2])));
        out.area[tri.shader] += TriangleArea(a, b, c);
        out.triangles.insert({tri.shader, CornersOf(a, b, c)});
    }
    return out;
}

Coverage CoverageOfMetaSurfaces() {
    Coverage out;
    for (const DrawSurf& ds : drawSurfs) {
        if (ds.surfaceType != DS_META) {
            continue;
        }
        for (size_t i = 0; i + 2 < ds.indexes.size(); i += 3) {
            Vec3 a = Pos(ds.verts.at(static_cast<size_t>(ds.indexes[i])));
            Vec3 b = Pos(ds.verts.at(static_cast<size_t>(ds.indexes[i + 1])));
            Vec3 c = Pos(ds.verts.at(static_cast<size_t>(ds.indexes[i + 2])));
            out.area[ds.shader] += TriangleArea(a, b, c);
            out.triangles.insert({ds.shader, CornersOf(a, b, c)});
        }
    }
    return out;
}

int CountSurfaces(int type) {
    return static_cast<int>(std::count_if(drawSurfs.begin(), drawSurfs.end(),
                                          [&](const DrawSurf& ds) { return ds.surfaceType == type; }));
}

class MetaSurfaces : public ::testing::Test {
protected:
    test::MapLoadGuard guard;

    MetaSurfaces() {
        ResetDrawSurfaces();
        ClearMetaTriangles();
    }
    ~MetaSurfaces() override {
        ResetDrawSurfaces();
        ClearMetaTriangles();
    }

    static ShaderInfo* Shader(const std::string& name) {
        ShaderInfo* si = NewShaderInfo("textures/" + name);
        si->imageWidth = si->textureWidth = 64;
        si->imageHeight = si->textureHeight = 64;
        return si;
    }

    // An entity to own hand-made surfaces (the world, from surface 0).
    static void AddWorld() { entities.emplace_back(); }

    // A face surface with the given corners and one normal; texture coordinates follow the
    // position (x / 64, y / 64), so corners shared by two faces have equal coordinates.
    static DrawSurf* FaceWith(const std::vector<Vec3>& points, const Vec3& normal, ShaderInfo* si, int fog = -1) {
        DrawSurf* ds = AllocDrawSurf(DS_FACE);
        ds->shader = si;
        ds->fogIndex = fog;
        for (const Vec3& p : points) {
            DrawVert& v = ds->verts.emplace_back();
            v.xyz[0] = p.x;
            v.xyz[1] = p.y;
            v.xyz[2] = p.z;
            v.st[0] = p.x / 64.0f;
            v.st[1] = p.y / 64.0f;
            v.normal[0] = normal.x;
            v.normal[1] = normal.y;
            v.normal[2] = normal.z;
            v.color[0] = v.color[1] = v.color[2] = v.color[3] = 255;
        }
        return ds;
    }

    // A square floor tile facing up, corners clockwise seen from above.
    static DrawSurf* FloorTile(float x, float y, float size, ShaderInfo* si, int fog = -1) {
        return FaceWith({{x, y, 0}, {x, y + size, 0}, {x + size, y + size, 0}, {x + size, y, 0}}, {0, 0, 1}, si, fog);
    }

    // The three steps, as the compile runs them for one entity.
    static void RunMeta(MetaMergeScan scan = MetaMergeScan::Neighbours) {
        ClassifyEntitySurfaces(0);
        MakeEntityMetaTriangles(0);
        SmoothMetaTriangles();
        MergeEntityMetaTriangles(scan);
    }

    static void ExpectWithinLimits() {
        for (const DrawSurf& ds : drawSurfs) {
            if (ds.surfaceType == DS_META) {
                EXPECT_LE(ds.vertCount(), MAX_META_SURFACE_VERTS);
                EXPECT_LT(ds.indexCount(), MAX_META_SURFACE_INDEXES);
                EXPECT_EQ(ds.indexCount() % 3, 0);
                for (int index : ds.indexes) {
                    EXPECT_GE(index, 0);
                    EXPECT_LT(index, ds.vertCount());
                }
            }
        }
    }
};

// ---- a staircase of boxes through the face surfaces

// An axial box whose top (+Z) side has `topShader` and every other side `sideShader`.
std::string TwoShaderBox(const Vec3& mins, const Vec3& maxs, const std::string& topShader,
                         const std::string& sideShader) {
    std::string text = "{\n";
    text += PlainSide({-1, 0, 0}, mins, sideShader);
    text += PlainSide({1, 0, 0}, maxs, sideShader);
    text += PlainSide({0, -1, 0}, mins, sideShader);
    text += PlainSide({0, 1, 0}, maxs, sideShader);
    text += PlainSide({0, 0, -1}, mins, sideShader);
    text += PlainSide({0, 0, 1}, maxs, topShader);
    return text + "}\n";
}

TEST_F(MetaSurfaces, StaircaseOfTilesMergesWithoutLosingArea) {
    // Rows j = 0..3 of 64-unit tiles, row j holding j + 1 tiles: ten boxes whose tops form a
    // staircase outline on the plane z = 16. The ten top quads (20 triangles) share full edges
    // and so grow into one surface over the staircase's 2 + 3 + 4 + 5 + 5 = 19 corners.
    ShaderInfo* floor = Shader("test/floor");
    Shader("test/wall");
    std::string boxes;
    for (int j = 0; j < 4; j++) {
        for (int i = 0; i <= j; i++) {
            boxes += TwoShaderBox({64.0f * i, 64.0f * j, 0}, {64.0f * (i + 1), 64.0f * (j + 1), 16}, "test/floor",
                                  "test/wall");
        }
    }
    LoadMapText(EntityText("worldspawn", boxes));
    for (auto& brush : entityGeometry.at(0).brushes) {
        for (BrushSide& side : brush->sides) {
            if (side.faceWinding) {
                DrawSurfaceForSide(0, *brush, side, *side.faceWinding);
            }
        }
    }
    ClassifyEntitySurfaces(0);
    const int facesBefore = CountSurfaces(DS_FACE);
    ASSERT_EQ(facesBefore, 60);

    compileOptions.meta = true;
    test::MessageCapture messages;
    verbose = true;
    MetaTriangleCounts made = MakeEntityMetaTriangles(0);
    EXPECT_EQ(made.metaSurfaces, 60);
    EXPECT_EQ(made.strippedSurfaces, 60);
    EXPECT_EQ(made.fannedSurfaces, 0);
    EXPECT_EQ(metaTriangles.size(), 120u);
    EXPECT_TRUE(drawSurfs.empty());  // every face became triangles and was tidied away
    Coverage before = CoverageOfMetaTriangles();
    SmoothMetaTriangles();
    MetaMergeCounts merged = MergeEntityMetaTriangles();
    Coverage after = CoverageOfMetaSurfaces();

    EXPECT_TRUE(metaTriangles.empty());
    EXPECT_EQ(merged.mergedSurfaces, CountSurfaces(DS_META));
    // one surface per plane and edge-connected group: the floor z = 16, the bottom z = 0,
    // x = 0, four +X groups (x = 64 .. 256), three -X groups (x = 64 .. 192) and four each
    // facing -Y and +Y (one per row): 18 in all
    EXPECT_EQ(CountSurfaces(DS_META), 18);
    ASSERT_EQ(before.area.size(), after.area.size());
    for (const auto& [shader, area] : before.area) {
        SCOPED_TRACE(shader->name);
        EXPECT_NEAR(after.area[shader], area, 1e-3);
    }
    EXPECT_NEAR(before.area[floor], 10 * 64.0 * 64.0, 1e-3);
    EXPECT_EQ(before.triangles, after.triangles);
    ExpectWithinLimits();

    int floorSurfaces = 0;
    for (const DrawSurf& ds : drawSurfs) {
        if (ds.shader == floor) {
            floorSurfaces++;
            EXPECT_EQ(ds.vertCount(), 19);
            EXPECT_EQ(ds.indexCount(), 60);
            ASSERT_GE(ds.planeIndex, 0);
            EXPECT_TRUE(Vec3Equal(planes.at(static_cast<size_t>(ds.planeIndex)).normal, Vec3{0, 0, 1}));
            EXPECT_EQ(planes.at(static_cast<size_t>(ds.planeIndex)).dist, 16.0f);
            EXPECT_EQ(ds.isPlanar, 1);
        }
    }
    EXPECT_EQ(floorSurfaces, 1);

    // the counts as printed
    std::string text = messages.text();
    for (const char* line : {"       60 total meta surfaces\n", "       60 stripped surfaces\n",
                             "        0 fanned surfaces\n", "      120 meta triangles\n",
                             "       18 surfaces merged\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
}

// ---- limits

TEST_F(MetaSurfaces, LargeGridKeepsEverySurfaceWithinItsVertexLimit) {
    // 20 x 20 tiles of 16 units: 800 triangles over 441 corners. No surface may pass 64
    // vertexes, so at least ceil(441 / 64) = 7 surfaces come out, and no triangle is lost.
    AddWorld();
    ShaderInfo* si = Shader("test/grid");
    for (int y = 0; y < 20; y++) {
        for (int x = 0; x < 20; x++) {
            FloorTile(16.0f * x, 16.0f * y, 16, si);
        }
    }
    compileOptions.meta = true;
    ClassifyEntitySurfaces(0);
    MakeEntityMetaTriangles(0);
    Coverage before = CoverageOfMetaTriangles();
    MergeEntityMetaTriangles();
    Coverage after = CoverageOfMetaSurfaces();

    ExpectWithinLimits();
    EXPECT_GE(CountSurfaces(DS_META), 7);
    EXPECT_EQ(after.triangles.size(), 800u);
    EXPECT_EQ(before.triangles, after.triangles);
}

TEST_F(MetaSurfaces, ManyTrianglesOnFewCornersStopAt255PerSurface) {
    // Every triangle of 16 points on a circle, each its own face: C(16, 3) = 560 distinct
    // triangles over 16 shared corners. The vertexes never run out, the indexes do: an append
    // reaching 768 is undone, so surfaces hold 255, 255 and 50 triangles.
    AddWorld();
    ShaderInfo* si = Shader("test/circle");
    std::vector<Vec3> ring;
    for (int k = 0; k < 16; k++) {
        // clockwise seen from above, so that every triangle taken in ring order faces up
        float angle = -static_cast<float>(k) * 6.2831853f / 16.0f;
        ring.push_back({std::round(128.0f * std::cos(angle)), std::round(128.0f * std::sin(angle)), 0});
    }
    for (int a = 0; a < 16; a++) {
        for (int b = a + 1; b < 16; b++) {
            for (int c = b + 1; c < 16; c++) {
                FaceWith({ring[static_cast<size_t>(a)], ring[static_cast<size_t>(b)], ring[static_cast<size_t>(c)]},
                         {0, 0, 1}, si);
            }
        }
    }
    compileOptions.meta = true;
    RunMeta();

    ExpectWithinLimits();
    std::vector<int> triangles;
    for (const DrawSurf& ds : drawSurfs) {
        triangles.push_back(ds.indexCount() / 3);
        EXPECT_LE(ds.vertCount(), 16);
    }
    EXPECT_EQ(triangles, (std::vector<int>{255, 255, 50}));
}

TEST_F(MetaSurfaces, TextureRangeLimitSplitsARowOfTiles) {
    // Four 64-unit tiles in a row, s = x / 64 on a 64-texel texture, "-texrange" 64. Two tiles
    // span s 0 .. 2, centred to texels -64 .. 64: within the limit. A third would span -64 ..
    // 128. So the row splits into two surfaces of two tiles (6 vertexes, 12 indexes each).
    AddWorld();
    ShaderInfo* si = Shader("test/range");
    for (int x = 0; x < 4; x++) {
        FloorTile(64.0f * x, 0, 64, si);
    }
    compileOptions.meta = true;
    compileOptions.texRange = 64;
    RunMeta();
    ASSERT_EQ(drawSurfs.size(), 2u);
    for (const DrawSurf& ds : drawSurfs) {
        EXPECT_EQ(ds.vertCount(), 6);
        EXPECT_EQ(ds.indexCount(), 12);
    }
}

// ---- what may share a surface

struct PairCase {
    std::string name;
    int fogA, fogB;
    bool sameShader;
    float secondHeight;  // z of the second tile: 0 is coplanar with the first
    int surfaces;
    int shadowEntityA = 0;  // the placed model with shadow keys of its own each tile belongs to
    int shadowEntityB = 0;
};

TEST_F(MetaSurfaces, TwoAdjacentTilesMergeOnlyWhenEverythingMatches) {
    const PairCase cases[] = {
        {"same fog, shader and plane", 0, 0, true, 0, 1},
        {"no fog on either", -1, -1, true, 0, 1},
        {"different fogs", 0, 1, true, 0, 2},
        {"fog and none", -1, 0, true, 0, 2},
        {"different shaders", 0, 0, false, 0, 2},
        {"parallel planes", 0, 0, true, 8, 2},
        {"a model with shadow keys and none", 0, 0, true, 0, 2, 0, 3},
        {"two models with shadow keys", 0, 0, true, 0, 2, 4, 3},
        {"one model with shadow keys", 0, 0, true, 0, 1, 3, 3},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::MapLoadGuard caseGuard;
        ResetDrawSurfaces();
        ClearMetaTriangles();
        AddWorld();
        ShaderInfo* a = Shader("test/a");
        ShaderInfo* b = c.sameShader ? a : Shader("test/b");
        FloorTile(0, 0, 64, a, c.fogA)->shadowEntity = c.shadowEntityA;
        const float z = c.secondHeight;
        FaceWith({{64, 0, z}, {64, 64, z}, {128, 64, z}, {128, 0, z}}, {0, 0, 1}, b, c.fogB)->shadowEntity =
            c.shadowEntityB;
        compileOptions.meta = true;
        RunMeta();

        ASSERT_EQ(CountSurfaces(DS_META), c.surfaces);
        ASSERT_EQ(static_cast<int>(drawSurfs.size()), c.surfaces);
        for (const DrawSurf& ds : drawSurfs) {
            // a merged pair shares two corners: 6 vertexes, 4 triangles
            EXPECT_EQ(ds.vertCount(), c.surfaces == 1 ? 6 : 4);
            EXPECT_EQ(ds.indexCount(), c.surfaces == 1 ? 12 : 6);
        }
        if (c.fogA != c.fogB) {
            std::vector<int> fogs;
            for (const DrawSurf& ds : drawSurfs) {
                fogs.push_back(ds.fogIndex);
            }
            std::sort(fogs.begin(), fogs.end());
            EXPECT_EQ(fogs, (std::vector<int>{std::min(c.fogA, c.fogB), std::max(c.fogA, c.fogB)}));
        }
        if (c.shadowEntityA != c.shadowEntityB) {
            // the surfaces of no model first, then each model's: their written numbers are runs
            EXPECT_EQ(drawSurfs[0].shadowEntity, std::min(c.shadowEntityA, c.shadowEntityB));
            EXPECT_EQ(drawSurfs[1].shadowEntity, std::max(c.shadowEntityA, c.shadowEntityB));
        }
    }
}

TEST_F(MetaSurfaces, ManyFogsNeverShareASurface) {
    // A row of tiles whose fog numbers alternate 0, 1, 2: every surface keeps one fog, and the
    // triangles of each fog all survive.
    AddWorld();
    ShaderInfo* si = Shader("test/fogrow");
    for (int x = 0; x < 12; x++) {
        FloorTile(64.0f * x, 0, 64, si, x % 3);
    }
    compileOptions.meta = true;
    ClassifyEntitySurfaces(0);
    MakeEntityMetaTriangles(0);
    std::map<int, int> trianglesPerFog;
    for (const MetaTriangle& tri : metaTriangles) {
        trianglesPerFog[tri.fogIndex]++;
    }
    MergeEntityMetaTriangles();

    std::map<int, int> mergedPerFog;
    for (const DrawSurf& ds : drawSurfs) {
        mergedPerFog[ds.fogIndex] += ds.indexCount() / 3;
    }
    EXPECT_EQ(mergedPerFog, trianglesPerFog);
    EXPECT_EQ(trianglesPerFog, (std::map<int, int>{{0, 8}, {1, 8}, {2, 8}}));
    // no two tiles of one fog touch, so each tile stays its own surface
    EXPECT_EQ(CountSurfaces(DS_META), 12);
}

// ---- smoothing

struct SmoothCase {
    std::string name;
    float shadeAngle;
    bool shared;  // the hinge's vertexes end with one normal
};

TEST_F(MetaSurfaces, FacesAtThirtyDegreesShareNormalsOnlyWithinTheShadeAngle) {
    // A floor quad and a quad hinged on its y = 0 edge, running on towards -y and 30 degrees
    // down: the tilted one's normal (0, -sin 30, cos 30) is 30 degrees from (0, 0, 1).
    const SmoothCase cases[] = {
        {"shade angle 45", 45, true},
        {"shade angle 20", 20, false},
        {"shade angle 0", 0, false},
    };
    const float c30 = std::cos(30.0f * 0.017453292f);
    const float s30 = std::sin(30.0f * 0.017453292f);
    for (const SmoothCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::MapLoadGuard caseGuard;
        ResetDrawSurfaces();
        ClearMetaTriangles();
        AddWorld();
        ShaderInfo* si = Shader("test/hinge");
        si->shadeAngle = c.shadeAngle;
        FloorTile(0, 0, 64, si);
        Vec3 down{0, -64 * c30, -64 * s30};
        FaceWith({{0, 0, 0}, {64, 0, 0}, Vec3{64, 0, 0} + down, Vec3{0, 0, 0} + down}, {0, -s30, c30}, si);
        compileOptions.meta = true;
        ClassifyEntitySurfaces(0);
        MakeEntityMetaTriangles(0);
        int smoothed = SmoothMetaTriangles();

        // the hinge corners (0 0 0) and (64 0 0) appear once per face
        Vec3 up{0, 0, 1};
        Vec3 tilted{0, -s30, c30};
        Vec3 half;
        Vec3Normalize(up + tilted, half);
        for (const Vec3& corner : {Vec3{0, 0, 0}, Vec3{64, 0, 0}}) {
            std::vector<Vec3> normals;
            for (const DrawVert& v : metaVerts) {
                if (Vec3Equal(Pos(v), corner)) {
                    normals.push_back(Normal(v));
                }
            }
            ASSERT_EQ(normals.size(), 2u);
            if (c.shared) {
                EXPECT_TRUE(Vec3Equal(normals[0], half));
                EXPECT_TRUE(Vec3Equal(normals[1], half));
            } else {
                EXPECT_FALSE(Vec3Equal(normals[0], normals[1]));
            }
        }
        EXPECT_EQ(smoothed, c.shared ? 2 : 0);
        // corners away from the hinge keep their face's normal
        for (const DrawVert& v : metaVerts) {
            if (Pos(v).y > 1) {
                EXPECT_TRUE(Vec3Equal(Normal(v), up));
            }
        }
    }
}

// ---- what is taken and what is dropped

TEST_F(MetaSurfaces, NothingChangesWithoutMetaOrForceMeta) {
    AddWorld();
    ShaderInfo* si = Shader("test/plain");
    FloorTile(0, 0, 64, si);
    FloorTile(64, 0, 64, si);
    ClassifyEntitySurfaces(0);
    test::MessageCapture messages;
    verbose = true;
    MakeEntityMetaTriangles(0);
    EXPECT_TRUE(metaTriangles.empty());
    EXPECT_EQ(SmoothMetaTriangles(), 0);
    MetaMergeCounts merged = MergeEntityMetaTriangles();
    EXPECT_EQ(merged.mergedSurfaces, 0);
    EXPECT_EQ(messages.text().find("MergeEntityMetaTriangles"), std::string::npos);
    EXPECT_EQ(CountSurfaces(DS_FACE), 2);
    EXPECT_EQ(drawSurfs.size(), 2u);
}

TEST_F(MetaSurfaces, ForceMetaShaderMergesWithoutTheOption) {
    AddWorld();
    ShaderInfo* forced = Shader("test/forced");
    forced->forceMeta = 1;
    ShaderInfo* plain = Shader("test/plain");
    FloorTile(0, 0, 64, forced);
    FloorTile(64, 0, 64, forced);
    FloorTile(0, 64, 64, plain);
    RunMeta();
    EXPECT_EQ(CountSurfaces(DS_FACE), 1);
    ASSERT_EQ(CountSurfaces(DS_META), 1);
    for (const DrawSurf& ds : drawSurfs) {
        EXPECT_EQ(ds.shader, ds.surfaceType == DS_META ? forced : plain);
    }
}

TEST_F(MetaSurfaces, AutospriteFacesAreLeftAlone) {
    AddWorld();
    ShaderInfo* si = Shader("test/sprite");
    si->autosprite = 1;
    FloorTile(0, 0, 64, si);
    compileOptions.meta = true;
    RunMeta();
    EXPECT_EQ(CountSurfaces(DS_FACE), 1);
    EXPECT_EQ(drawSurfs.size(), 1u);
}

TEST_F(MetaSurfaces, TriangleWithAShortEdgeIsDropped) {
    // The quad's strip is (3, 0, 2), (2, 0, 1), neither a sliver (doubled areas 25.6 and
    // 16384); corners 0 and 3 are 0.1 apart, so the first triangle is lost.
    AddWorld();
    ShaderInfo* si = Shader("test/sliver");
    FaceWith({{0, 0, 0}, {0, 256, 0}, {64, 256, 0}, {0.1f, 0, 0}}, {0, 0, 1}, si);
    compileOptions.meta = true;
    ClassifyEntitySurfaces(0);
    MetaTriangleCounts made = MakeEntityMetaTriangles(0);
    EXPECT_EQ(made.metaSurfaces, 1);
    EXPECT_EQ(made.strippedSurfaces, 1);
    ASSERT_EQ(metaTriangles.size(), 1u);
    EXPECT_EQ(metaTriangles[0].shader, si);
    Coverage cover = CoverageOfMetaTriangles();
    EXPECT_EQ(cover.triangles.begin()->second, CornersOf({64, 256, 0}, {0, 0, 0}, {0, 256, 0}));
}

TEST_F(MetaSurfaces, SameTriangleTurnedOverWarnsOnceAndAddsNothing) {
    AddWorld();
    ShaderInfo* si = Shader("test/flip");
    si->nonPlanar = 1;  // the two faces' planes are opposite
    FaceWith({{0, 0, 0}, {0, 64, 0}, {64, 0, 0}}, {0, 0, 1}, si);
    FaceWith({{64, 0, 0}, {0, 64, 0}, {0, 0, 0}}, {0, 0, 1}, si);
    compileOptions.meta = true;
    test::MessageCapture messages;
    RunMeta();
    std::string text = messages.text();
    size_t first = text.find(
        "WARNING: Flipped triangle: (    64      0      0) (     0     64      0) (     0      0      0)\n");
    size_t warnings = 0;
    for (size_t at = text.find("Flipped"); at != std::string::npos; at = text.find("Flipped", at + 1)) {
        warnings++;
    }
    EXPECT_EQ(warnings, 1u);
    EXPECT_NE(first, std::string::npos) << text;
    ASSERT_EQ(drawSurfs.size(), 1u);
    EXPECT_EQ(drawSurfs[0].indexCount(), 3);
    EXPECT_EQ(drawSurfs[0].vertCount(), 3);
}

// ---- patches

// A flat 3 x 3 patch surface over (0 0 0) .. (64 64 0).
DrawSurf* FlatPatch(ShaderInfo* si) {
    DrawSurf* ds = AllocDrawSurf(DS_PATCH);
    ds->shader = si;
    ds->fogIndex = -1;
    ds->patchWidth = 3;
    ds->patchHeight = 3;
    for (int y = 0; y < 3; y++) {
        for (int x = 0; x < 3; x++) {
            DrawVert& v = ds->verts.emplace_back();
            v.xyz[0] = 32.0f * x;
            v.xyz[1] = 32.0f * y;
            v.st[0] = 0.5f * x;
            v.st[1] = 0.5f * y;
            v.normal[2] = 1;
        }
    }
    return ds;
}

struct PatchCase {
    std::string name;
    bool meta, patchmeta;
    int metaTriangles;  // 0: the patch stays a patch
};

TEST_F(MetaSurfaces, PatchesAreTriangulatedOnlyWithPatchMeta) {
    // A flat 3 x 3 patch loses its flat middle row and column: a 2 x 2 mesh, two triangles.
    const PatchCase cases[] = {
        {"-meta alone", true, false, 0},
        {"-patchmeta alone", false, true, 2},
        {"both", true, true, 2},
    };
    for (const PatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::MapLoadGuard caseGuard;
        ResetDrawSurfaces();
        ClearMetaTriangles();
        AddWorld();
        ShaderInfo* si = Shader("test/curve");
        FlatPatch(si);
        compileOptions.meta = c.meta;
        compileOptions.patchmeta = c.patchmeta;
        ClassifyEntitySurfaces(0);
        MetaTriangleCounts made = MakeEntityMetaTriangles(0);
        ASSERT_EQ(static_cast<int>(metaTriangles.size()), c.metaTriangles);
        EXPECT_EQ(made.patchMetaSurfaces, c.metaTriangles > 0 ? 1 : 0);
        if (c.metaTriangles == 0) {
            EXPECT_EQ(CountSurfaces(DS_PATCH), 1);
            continue;
        }
        EXPECT_NEAR(CoverageOfMetaTriangles().area[si], 64.0 * 64.0, 1e-3);
        MergeEntityMetaTriangles();
        ASSERT_EQ(CountSurfaces(DS_META), 1);
        EXPECT_EQ(drawSurfs[0].vertCount(), 4);
        EXPECT_EQ(drawSurfs[0].indexCount(), 6);
    }
}

TEST_F(MetaSurfaces, TessSizeCutsATriangulatedPatchIntoPiecesOfThatSpan) {
    struct Case {
        const char* name;
        float tessSize;
        int metaTriangles;
    };
    // the flat patch is 64 units a side in spans of 32
    const Case cases[] = {
        {"none: the flat lines go", 0, 2},
        {"16: four pieces a side", 16, 32},
        {"32: the patch's own spans", 32, 8},
        {"100: longer than the spans", 100, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::MapLoadGuard caseGuard;
        ResetDrawSurfaces();
        ClearMetaTriangles();
        AddWorld();
        ShaderInfo* si = Shader(FormatString("test/tess%d", static_cast<int>(c.tessSize)));
        si->patchTessSize = c.tessSize;
        FlatPatch(si);
        compileOptions.patchmeta = true;
        ClassifyEntitySurfaces(0);
        MakeEntityMetaTriangles(0);
        EXPECT_EQ(static_cast<int>(metaTriangles.size()), c.metaTriangles);
        EXPECT_NEAR(CoverageOfMetaTriangles().area[si], 64.0 * 64.0, 1e-3);
    }
}

TEST_F(MetaSurfaces, PatchWhoseSizeDisagreesWithItsVertexesIsLeftAlone) {
    AddWorld();
    DrawSurf* ds = FlatPatch(Shader("test/curve"));
    ds->patchWidth = 5;  // 5 x 3 would read past the nine vertexes
    compileOptions.patchmeta = true;
    EXPECT_FALSE(TriangulatePatchSurface(0));
    EXPECT_EQ(drawSurfs[0].surfaceType, DS_PATCH);
    EXPECT_EQ(drawSurfs[0].vertCount(), 9);
}

TEST_F(MetaSurfaces, SurfaceNearItsVertexLimitStopsAtATriangleNeedingThreeMore) {
    // A flat 10 x 10 grid of 16-unit tiles (x 0 .. 160) and one lone tile far off in -y whose
    // lowest x, 140, sorts it right after the grid's last column (x 144 .. 160). The first
    // surface takes columns 9, 8, 7 and 6 (55 corners) and then column 5 one corner per
    // triangle; at 62 vertexes the lone tile, the first unplaced triangle after the seed, would
    // need three more and ends every pass, though column 5 could still give two.
    for (MetaMergeScan scan : {MetaMergeScan::Neighbours, MetaMergeScan::Full}) {
        SCOPED_TRACE(scan == MetaMergeScan::Full ? "full scan" : "neighbour scan");
        test::MapLoadGuard caseGuard;
        ResetDrawSurfaces();
        ClearMetaTriangles();
        AddWorld();
        ShaderInfo* si = Shader("test/limit");
        for (int y = 0; y < 10; y++) {
            for (int x = 0; x < 10; x++) {
                FloorTile(16.0f * x, 16.0f * y, 16, si);
            }
        }
        FloorTile(140, -1000, 16, si);
        compileOptions.meta = true;
        RunMeta(scan);
        ASSERT_GE(drawSurfs.size(), 2u);
        EXPECT_EQ(drawSurfs[0].vertCount(), 62);
        ExpectWithinLimits();
    }
}

// ---- the neighbour scan gives the surfaces of the full scan

// A face of four corners (x, y) with heights and texture coordinates that follow the corner.
void BumpyQuad(ShaderInfo* si, int fog, int x, int y, bool textureLimit) {
    auto height = [](int gx, int gy) { return static_cast<float>((((gx * 7 + gy * 13) % 5) + 5) % 5 * 4); };
    DrawSurf* ds = AllocDrawSurf(DS_FACE);
    ds->shader = si;
    ds->fogIndex = fog;
    const int corners[4][2] = {{x, y}, {x, y + 1}, {x + 1, y + 1}, {x + 1, y}};
    for (const auto& corner : corners) {
        DrawVert& v = ds->verts.emplace_back();
        v.xyz[0] = 16.0f * corner[0];
        v.xyz[1] = 16.0f * corner[1];
        v.xyz[2] = height(corner[0], corner[1]);
        v.st[0] = static_cast<float>(corner[0]) * (textureLimit ? 1.0f : 0.25f);
        v.st[1] = static_cast<float>(corner[1]) * 0.25f;
        v.normal[2] = 1;
    }
}

// A bumpy 16 x 16 grid of quads under nonPlanar shaders (every triangle its own plane) in
// bands of three shaders and two fogs, plus lone quads far away in -y whose lowest x falls
// between the grid's: in the merge order they come right after grid triangles, so a surface
// near its vertex limit meets one of them before its own neighbours.
void MakeBumpyLevel(ShaderInfo* shaders[3], bool textureLimit) {
    for (int y = 0; y < 16; y++) {
        for (int x = 0; x < 16; x++) {
            BumpyQuad(shaders[(x / 8 + y / 8) % 3], (x + y) % 7 == 0 ? 1 : -1, x, y, textureLimit);
        }
    }
    for (int x = 0; x < 16; x++) {
        BumpyQuad(shaders[x % 3], -1, x, -60 - 4 * (x % 4), textureLimit);
    }
}

TEST_F(MetaSurfaces, NeighbourScanMakesTheSameSurfacesAsTheFullScan) {
    for (bool textureLimit : {false, true}) {
        SCOPED_TRACE(textureLimit ? "with -texrange" : "without -texrange");
        std::vector<std::vector<DrawVert>> verts[2];
        std::vector<std::vector<int>> indexes[2];
        const MetaMergeScan scans[2] = {MetaMergeScan::Neighbours, MetaMergeScan::Full};
        for (int s = 0; s < 2; s++) {
            test::MapLoadGuard caseGuard;
            ResetDrawSurfaces();
            ClearMetaTriangles();
            AddWorld();
            ShaderInfo* shaders[3] = {Shader("test/b0"), Shader("test/b1"), Shader("test/b2")};
            for (ShaderInfo* si : shaders) {
                si->nonPlanar = 1;
                si->shadeAngle = 60;
            }
            MakeBumpyLevel(shaders, textureLimit);
            compileOptions.meta = true;
            compileOptions.texRange = textureLimit ? 512 : 0;
            RunMeta(scans[s]);
            ExpectWithinLimits();
            for (const DrawSurf& ds : drawSurfs) {
                verts[s].push_back(ds.verts);
                indexes[s].push_back(ds.indexes);
            }
        }
        EXPECT_GT(verts[0].size(), 10u);
        EXPECT_EQ(verts[0], verts[1]);
        EXPECT_EQ(indexes[0], indexes[1]);
    }
}

}  // namespace
}  // namespace korvex
