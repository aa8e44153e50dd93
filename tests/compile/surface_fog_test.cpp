#include "compile/surface_fog.h"

#include <gtest/gtest.h>
#include <libxml/tree.h>

#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/bsp_file.h"
#include "common/feedback.h"
#include "common/planes.h"
#include "common/shaders.h"
#include "common/vfs.h"
#include "common/winding.h"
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
using test::PlainBox;

float SurfaceArea(const DrawSurf& ds) { return AreaOfWinding(WindingFromDrawSurf(ds)); }

Vec3 SurfaceCenter(const DrawSurf& ds) { return CenterOfWinding(WindingFromDrawSurf(ds)); }

// The fog volume of the room: it reaches 8 units into the -X wall and fills the room up to z 64.
const Vec3 FOG_MINS{-8, 0, 0};
const Vec3 FOG_MAXS{256, 256, 64};

// A room 256 units on a side inside 16-unit walls, with a fog volume in its lower quarter whose
// -X end is buried in the -X wall. The -Y and +Y walls run the full length so that every fog
// side but the top lies inside a wall or the floor.
std::string FogRoomText() {
    std::string body;
    body += PlainBox({-16, -16, -16}, {272, 272, 0});   // floor
    body += PlainBox({-16, -16, 256}, {272, 272, 272}); // ceiling
    body += PlainBox({-16, 0, 0}, {0, 256, 256});       // -X wall
    body += PlainBox({256, 0, 0}, {272, 256, 256});     // +X wall
    body += PlainBox({-16, -16, 0}, {272, 0, 256});     // -Y wall
    body += PlainBox({-16, 256, 0}, {272, 272, 256});   // +Y wall
    body += PlainBox(FOG_MINS, FOG_MAXS, "test/fog");
    return EntityText("worldspawn", body);
}

bool InsideClosedBox(const Vec3& p, const Vec3& mins, const Vec3& maxs) {
    for (int axis = 0; axis < 3; axis++) {
        if (p[axis] < mins[axis] - 0.01f || p[axis] > maxs[axis] + 0.01f) {
            return false;
        }
    }
    return true;
}

class FogVolumes : public ::testing::Test {
protected:
    test::MapLoadGuard guard;
    test::ScratchDir dir;

    FogVolumes() {
        ResetDrawSurfaces();
        ResetLumpTables();
        dir.Write("scripts/shaderlist.txt", "fogtest\n");
        dir.Write("scripts/fogtest.shader",
                  "textures/test/fog\n{\nsurfaceparm fog\nsurfaceparm nonsolid\nsurfaceparm trans\n}\n"
                  "textures/test/wall\n{\n}\n"
                  "textures/test/cloned\n{\nkorvex_cloneshader textures/test/wall\n}\n");
        VfsAddDirectory(dir.path().string());
        ReadShaderScripts();
    }
    ~FogVolumes() override {
        ResetDrawSurfaces();
        ResetLumpTables();
    }

    static BrushList& World() { return entityGeometry.at(0).brushes; }

    static Brush& FogBrush() {
        for (auto& brush : World()) {
            if ((brush->contentFlags & CONTENTS_FOG) != 0) {
                return *brush;
            }
        }
        throw std::runtime_error("no fog brush");
    }

    // What the face step leaves: a surface for every side that is neither culled nor a bevel.
    static void DrawVisibleSides() {
        CullSides(0);
        for (auto& brush : World()) {
            for (BrushSide& side : brush->sides) {
                if (side.faceWinding && !side.isCulled && side.shader != nullptr) {
                    DrawSurfaceForSide(0, *brush, side, *side.faceWinding);
                }
            }
        }
    }

    // The inward-facing copy of a fog face, as the face step makes it: the same side with the
    // plane flipped, drawn with the reversed winding.
    static std::shared_ptr<BrushSide> DrawInwardCopy(Brush& brush, const BrushSide& side) {
        auto inward = std::make_shared<BrushSide>();
        inward->planeIndex = side.planeIndex ^ 1;
        inward->shader = side.shader;
        inward->contentFlags = side.contentFlags;
        inward->surfaceFlags = side.surfaceFlags;
        std::memcpy(inward->texVecs, side.texVecs, sizeof(side.texVecs));
        DrawSurf* ds = DrawSurfaceForSide(0, brush, *inward, FlipWinding(*side.faceWinding));
        ds->ownedSide = inward;
        return inward;
    }

    // A 3 x 3 patch surface on the plane x = 128 whose vertex at (column i, row j) lies at
    // (128, y(i, j), z(i, j)), each vertex coloured 10 20 30 40.
    template <typename Place>
    static size_t PatchSurface(Place place) {
        DrawSurf* ds = AllocDrawSurf(DS_PATCH);
        ds->fogIndex = -1;
        ds->shader = FindShaderInfo("textures/test/wall");
        ds->patchWidth = 3;
        ds->patchHeight = 3;
        for (int j = 0; j < 3; j++) {
            for (int i = 0; i < 3; i++) {
                DrawVert& v = ds->verts.emplace_back();
                Vec3 p = place(i, j);
                v.xyz[0] = 128;
                v.xyz[1] = p.y;
                v.xyz[2] = p.z;
                v.st[0] = static_cast<float>(i);
                v.normal[0] = 1;
                v.color[0] = 10;
                v.color[1] = 20;
                v.color[2] = 30;
                v.color[3] = 40;
            }
        }
        return drawSurfs.size() - 1;
    }
};

// ---- faces

TEST_F(FogVolumes, RoomFacesInsideTheFogCarryItAndCrossingFacesAreChopped) {
    LoadMapText(FogRoomText());
    Brush& fog = FogBrush();
    fog.outputIndex = 7;
    DrawVisibleSides();
    std::shared_ptr<BrushSide> inward = DrawInwardCopy(fog, fog.sides.at(5));

    // area per side before the chops: every piece keeps the side it came from
    std::map<const BrushSide*, float> areaBefore;
    for (const DrawSurf& ds : drawSurfs) {
        ASSERT_EQ(ds.fogIndex, -1);
        areaBefore[ds.side] += SurfaceArea(ds);
    }
    const size_t before = drawSurfs.size();

    test::MessageCapture messages;
    verbose = true;
    FogCounts counts = FogDrawsurfs(0);
    verbose = false;
    EXPECT_NE(messages.text().find("----- FogDrawsurfs -----\n        1 fogs\n       12 fog polygon fragments\n"
                                   "        0 fog patch fragments\n        6 fogged drawsurfs\n"),
              std::string::npos)
        << messages.text();

    ASSERT_EQ(lumpFogs.size(), 1u);
    EXPECT_STREQ(lumpFogs[0].shader, "textures/test/fog");
    EXPECT_EQ(lumpFogs[0].brushNum, 7);
    // every side but the top is buried in a wall or the floor; the inward copy does not count
    EXPECT_EQ(lumpFogs[0].visibleSide, 5);

    // floor top: 4 pieces outside (-X, +X, -Y, +Y), its fog-side bottom plane cuts nothing;
    // -X and +X wall faces: 1 each (above z 64); -Y and +Y wall faces: 3 each
    EXPECT_EQ(counts.fogs, 1);
    EXPECT_EQ(counts.polygonFragments, 12);
    EXPECT_EQ(counts.patchFragments, 0);
    EXPECT_EQ(counts.foggedSurfaces, 6);  // floor, four walls, the inward copy
    EXPECT_EQ(drawSurfs.size(), before + 12);

    std::map<const BrushSide*, float> areaAfter;
    for (const DrawSurf& ds : drawSurfs) {
        areaAfter[ds.side] += SurfaceArea(ds);
        Vec3 center = SurfaceCenter(ds);
        SCOPED_TRACE(testing::Message() << "surface at " << center.x << " " << center.y << " " << center.z);
        if (ds.side == inward.get()) {
            EXPECT_EQ(ds.fogIndex, 0);
        } else if (ds.side == &fog.sides[5]) {
            EXPECT_EQ(ds.fogIndex, -1);  // the fog's own face is seen from outside
        } else {
            EXPECT_EQ(ds.fogIndex, InsideClosedBox(center, FOG_MINS, FOG_MAXS) ? 0 : -1);
        }
    }
    for (const auto& [side, area] : areaBefore) {
        EXPECT_FLOAT_EQ(areaAfter[side], area);
    }
}

TEST_F(FogVolumes, WallFaceSplitsIntoAFoggedLowerPieceAndAClearUpperPiece) {
    LoadMapText(FogRoomText());
    DrawVisibleSides();
    // the -X wall's room face: x = 0, y 0..256, z 0..256, inside the fog up to z 64
    size_t wallFace = drawSurfs.size();
    for (size_t s = 0; s < drawSurfs.size(); s++) {
        const Plane& plane = planes.at(static_cast<size_t>(drawSurfs[s].planeIndex));
        if (Vec3Equal(plane.normal, Vec3{1, 0, 0}) && plane.dist == 0) {
            wallFace = s;
        }
    }
    ASSERT_LT(wallFace, drawSurfs.size());
    const BrushSide* side = drawSurfs[wallFace].side;
    const size_t before = drawSurfs.size();

    FogDrawsurfs(0);

    // the inside piece keeps the slot, the outside piece comes after every earlier surface
    EXPECT_FLOAT_EQ(SurfaceArea(drawSurfs[wallFace]), 256.0f * 64.0f);
    EXPECT_EQ(drawSurfs[wallFace].fogIndex, 0);
    EXPECT_EQ(drawSurfs[wallFace].side, side);
    std::vector<const DrawSurf*> pieces;
    for (size_t s = before; s < drawSurfs.size(); s++) {
        if (drawSurfs[s].side == side) {
            pieces.push_back(&drawSurfs[s]);
        }
    }
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_FLOAT_EQ(SurfaceArea(*pieces[0]), 256.0f * 192.0f);
    EXPECT_EQ(pieces[0]->fogIndex, -1);
    for (const DrawVert& v : pieces[0]->verts) {
        EXPECT_GE(v.xyz[2], 64.0f);
    }
}

TEST_F(FogVolumes, NoFogOptionLeavesEverySurfaceClear) {
    LoadMapText(FogRoomText());
    DrawVisibleSides();
    const size_t before = drawSurfs.size();
    compileOptions.nofog = true;
    FogCounts counts = FogDrawsurfs(0);
    EXPECT_EQ(counts.fogs, 0);
    EXPECT_TRUE(lumpFogs.empty());
    EXPECT_EQ(drawSurfs.size(), before);
    for (const DrawSurf& ds : drawSurfs) {
        EXPECT_EQ(ds.fogIndex, -1);
    }
}

TEST_F(FogVolumes, FreeStandingFogWarnsOfEveryFurtherVisibleSide) {
    LoadMapText(EntityText("worldspawn", PlainBox({0, 0, 0}, {64, 64, 64}, "test/fog")));
    DrawVisibleSides();
    ASSERT_EQ(drawSurfs.size(), 6u);
    test::MessageCapture messages;
    FogCounts counts = FogDrawsurfs(0);
    // six drawn faces: the last one wins, each after the first warns
    EXPECT_EQ(lumpFogs.at(0).visibleSide, 5);
    size_t warnings = 0;
    for (size_t at = messages.text().find("fog brush has multiple visible sides"); at != std::string::npos;
         at = messages.text().find("fog brush has multiple visible sides", at + 1)) {
        warnings++;
    }
    EXPECT_EQ(warnings, 5u);
    // the fog's own faces are never fogged or cut
    EXPECT_EQ(counts.foggedSurfaces, 0);
    EXPECT_EQ(drawSurfs.size(), 6u);
}

TEST_F(FogVolumes, FogTableLimit) {
    LoadMapText(EntityText("worldspawn", PlainBox({0, 0, 0}, {64, 64, 64}, "test/fog")));
    // the 256th fog still fits and takes number 255
    lumpFogs.resize(MAX_MAP_FOGS - 1);
    DrawVisibleSides();
    FogDrawsurfs(0);
    ASSERT_EQ(lumpFogs.size(), MAX_MAP_FOGS);
    EXPECT_STREQ(lumpFogs.back().shader, "textures/test/fog");
    // a 257th does not
    EXPECT_EQ(test::ExpectFatal([] { FogDrawsurfs(0); }), "MAX_MAP_FOGS");
}

TEST_F(FogVolumes, ChopPastMaxBrushSidesReportsThePolygon) {
    LoadMapText(FogRoomText());
    DrawVisibleSides();
    size_t floorTop = drawSurfs.size();
    for (size_t s = 0; s < drawSurfs.size(); s++) {
        const Plane& plane = planes.at(static_cast<size_t>(drawSurfs[s].planeIndex));
        if (Vec3Equal(plane.normal, Vec3{0, 0, 1}) && plane.dist == 0) {
            floorTop = s;
        }
    }
    ASSERT_LT(floorTop, drawSurfs.size());
    // a made-up fog brush of many sides, each slicing a quarter unit off the +X end of the floor
    auto sliced = [](int sideCount) {
        Brush brush;
        brush.minBounds = Vec3{-100, -100, -100};
        brush.maxBounds = Vec3{400, 400, 100};
        for (int i = 1; i <= sideCount; i++) {
            Vec3 normal{1, 0, 0};
            brush.sides.emplace_back().planeIndex = FindOrCreatePlane(normal, 272.0f - 0.25f * static_cast<float>(i));
        }
        return brush;
    };
    // one piece too many stops before any surface is made, showing the face to the editor
    FogCounts counts;
    Brush tooMany = sliced(MAX_BRUSH_SIDES + 1);
    EXPECT_EQ(test::ExpectFatal([&] { CutFaceSurfaceByFogBrush(0, floorTop, tooMany, counts); }),
              "MAX_BRUSH_SIDES");
    xmlNodePtr last = xmlDocGetRootElement(FeedbackDocument())->last;
    ASSERT_NE(last, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(last->name), "windingmsg");

    const size_t before = drawSurfs.size();
    Brush fits = sliced(MAX_BRUSH_SIDES);
    EXPECT_EQ(CutFaceSurfaceByFogBrush(0, floorTop, fits, counts), 1);
    EXPECT_EQ(counts.polygonFragments, MAX_BRUSH_SIDES);
    EXPECT_EQ(drawSurfs.size(), before + MAX_BRUSH_SIDES);
    EXPECT_FLOAT_EQ(SurfaceArea(drawSurfs[floorTop]), 32.0f * 288.0f);  // x -16 .. 16 remains
}

TEST_F(FogVolumes, PiecesOfACloneShadedFaceStayOnePairPerShader) {
    // a wall whose room face (x = 16, z 0..128) crosses the top of the fog beside it; the face
    // shader names a clone, so the face has two surfaces before the cut
    std::string body = PlainBox({0, 0, 0}, {16, 128, 128}, "test/cloned");
    body += PlainBox({16, 0, 0}, {128, 128, 64}, "test/fog");
    LoadMapText(EntityText("worldspawn", body));
    DrawVisibleSides();
    const BrushSide* face = nullptr;
    for (const DrawSurf& ds : drawSurfs) {
        const Plane& plane = planes.at(static_cast<size_t>(ds.planeIndex));
        if (Vec3Equal(plane.normal, Vec3{1, 0, 0}) && plane.dist == 16) {
            face = ds.side;
        }
    }
    ASSERT_NE(face, nullptr);
    FogDrawsurfs(0);

    // each of the two surfaces is cut once: a fogged lower half and a clear upper half, each with
    // the shader of the surface it came from and no further copies
    std::map<std::string, std::vector<const DrawSurf*>> byShader;
    for (const DrawSurf& ds : drawSurfs) {
        if (ds.side == face) {
            byShader[ds.shader->name].push_back(&ds);
        }
    }
    ASSERT_EQ(byShader.size(), 2u);
    for (const auto& [name, pieces] : byShader) {
        SCOPED_TRACE(name);
        ASSERT_EQ(pieces.size(), 2u);
        float area = 0;
        int fogged = 0;
        for (const DrawSurf* ds : pieces) {
            area += SurfaceArea(*ds);
            Vec3 center = SurfaceCenter(*ds);
            EXPECT_EQ(ds->fogIndex, center.z < 64 ? 0 : -1);
            fogged += ds->fogIndex == 0 ? 1 : 0;
        }
        EXPECT_EQ(fogged, 1);
        EXPECT_FLOAT_EQ(area, 128.0f * 128.0f);
    }
}

TEST_F(FogVolumes, OverlappingFogsGiveEachPieceTheLastFogAroundIt) {
    // fog 0: x 64..192, z 0..128; fog 1: x 0..128, z 0..64 (the list runs in reverse file order)
    std::string body = PlainBox({0, 0, -16}, {192, 128, 0});
    body += PlainBox({0, 0, 0}, {128, 128, 64}, "test/fog");
    body += PlainBox({64, 0, 0}, {192, 128, 128}, "test/fog");
    LoadMapText(EntityText("worldspawn", body));
    std::vector<Brush*> fogs;
    Brush* floor = nullptr;
    for (auto& brush : World()) {
        ((brush->contentFlags & CONTENTS_FOG) != 0 ? fogs.emplace_back(brush.get()) : floor) = brush.get();
    }
    ASSERT_EQ(fogs.size(), 2u);
    ASSERT_NE(floor, nullptr);
    ASSERT_EQ(fogs[0]->minBounds.x, 64);
    BrushSide& floorTop = floor->sides.at(5);
    DrawSurfaceForSide(0, *floor, floorTop, *floorTop.faceWinding);

    // a patch at x 96, inside fog 0 whole and crossing the top of fog 1 between columns
    size_t patch = PatchSurface([](int i, int j) { return Vec3{0, 32.0f + 32.0f * j, 48.0f * i}; });
    for (DrawVert& v : drawSurfs[patch].verts) {
        v.xyz[0] = 96;
    }
    // a model triangle touching fog 0's +X side from outside, and a flare inside both
    const size_t triangle = drawSurfs.size();
    DrawSurf* tri = AllocDrawSurf(DS_TRIANGLES);
    tri->fogIndex = -1;
    for (Vec3 p : {Vec3{192, 10, 10}, Vec3{200, 10, 10}, Vec3{200, 20, 10}}) {
        DrawVert& v = tri->verts.emplace_back();
        v.xyz[0] = p.x;
        v.xyz[1] = p.y;
        v.xyz[2] = p.z;
    }
    DrawSurf* flare = AllocDrawSurf(DS_FLARE);
    flare->fogIndex = -1;
    flare->verts.emplace_back().xyz[0] = 100;

    FogCounts counts = FogDrawsurfs(0);
    EXPECT_EQ(counts.fogs, 2);
    // fog 0 splits x 0..64 off the floor; fog 1 splits x 128..192 off fog 0's piece
    EXPECT_EQ(counts.polygonFragments, 2);
    EXPECT_EQ(counts.patchFragments, 1);
    // fog 0: floor, patch, triangle; fog 1: two floor pieces, the patch
    EXPECT_EQ(counts.foggedSurfaces, 6);

    std::map<int, int> floorFogByCenterX;
    std::vector<const DrawSurf*> patches;
    for (const DrawSurf& ds : drawSurfs) {
        if (ds.surfaceType == DS_FACE) {
            floorFogByCenterX[static_cast<int>(SurfaceCenter(ds).x)] = ds.fogIndex;
        } else if (ds.surfaceType == DS_PATCH) {
            patches.push_back(&ds);
        }
    }
    EXPECT_EQ(floorFogByCenterX, (std::map<int, int>{{32, 1}, {96, 1}, {160, 0}}));
    ASSERT_EQ(patches.size(), 2u);
    // the piece above fog 1 is still inside fog 0 and keeps it
    EXPECT_EQ(patches[0]->fogIndex, 1);
    EXPECT_EQ(patches[1]->fogIndex, 0);
    EXPECT_NEAR(patches[1]->verts[2].xyz[2], 96.0f, 1e-3f);
    EXPECT_EQ(drawSurfs[triangle].fogIndex, 0);  // fogged whole, not cut
    EXPECT_EQ(drawSurfs[triangle].vertCount(), 3);
    EXPECT_EQ(drawSurfs[triangle + 1].fogIndex, -1);  // flares are never fogged
}

TEST_F(FogVolumes, SlopedFogCutsAlongItsSlopeAndLeavesWhatLiesBeyondIt) {
    // a wedge of fog over x 0..128, z 0..128 under the slope x + z = 128; the +X and +Z sides are
    // box bevels (positions 1 and 5), the slope comes next at position 6
    std::string wedge = "{\n";
    wedge += test::PlainSide({-1, 0, 0}, {0, 0, 0}, "test/fog");
    wedge += test::PlainSide({0, -1, 0}, {0, 0, 0}, "test/fog");
    wedge += test::PlainSide({0, 1, 0}, {0, 128, 0}, "test/fog");
    wedge += test::PlainSide({0, 0, -1}, {0, 0, 0}, "test/fog");
    wedge += test::PlainSide({1, 0, 1}, {128, 0, 0}, "test/fog");
    wedge += "}\n";
    std::string body = PlainBox({0, -16, 0}, {128, 0, 128});  // its +Y face (y = 0) crosses the slope
    body += PlainBox({100, 0, 120}, {128, 128, 124});        // its bottom (z = 120) lies beyond it
    body += wedge;
    LoadMapText(EntityText("worldspawn", body));
    Brush& fog = FogBrush();
    ASSERT_EQ(fog.sideCount(), 7);
    ASSERT_NE(fog.sides[1].isBevel, 0);
    ASSERT_NE(fog.sides[5].isBevel, 0);
    BrushSide& slope = fog.sides[6];
    DrawSurfaceForSide(0, fog, slope, *slope.faceWinding);
    Brush* wall = nullptr;
    Brush* ledge = nullptr;
    for (auto& brush : World()) {
        if (brush.get() != &fog) {
            (brush->minBounds.z == 0 ? wall : ledge) = brush.get();
        }
    }
    ASSERT_TRUE(wall && ledge);
    const size_t wallFace = drawSurfs.size();
    DrawSurfaceForSide(0, *wall, wall->sides.at(3), *wall->sides.at(3).faceWinding);
    const size_t ledgeFace = drawSurfs.size();
    DrawSurfaceForSide(0, *ledge, ledge->sides.at(4), *ledge->sides.at(4).faceWinding);
    const std::vector<DrawVert> ledgeVerts = drawSurfs[ledgeFace].verts;

    FogCounts counts = FogDrawsurfs(0);
    EXPECT_EQ(lumpFogs.at(0).visibleSide, 6);
    EXPECT_EQ(counts.polygonFragments, 1);
    EXPECT_EQ(counts.foggedSurfaces, 1);
    ASSERT_EQ(drawSurfs.size(), 4u);
    // the wall face: a triangle under the slope (fogged) and one above it, half the square each
    EXPECT_EQ(drawSurfs[wallFace].fogIndex, 0);
    EXPECT_FLOAT_EQ(SurfaceArea(drawSurfs[wallFace]), 128.0f * 128.0f / 2);
    EXPECT_EQ(drawSurfs[3].fogIndex, -1);
    EXPECT_FLOAT_EQ(SurfaceArea(drawSurfs[3]), 128.0f * 128.0f / 2);
    // inside the wedge's bounds but wholly beyond its slope: not cut, not fogged
    EXPECT_EQ(drawSurfs[ledgeFace].fogIndex, -1);
    EXPECT_EQ(drawSurfs[ledgeFace].verts, ledgeVerts);
    // the fog's own face is not fogged
    EXPECT_EQ(drawSurfs[0].fogIndex, -1);
}

// ---- patches

struct PatchCase {
    std::string name;
    Vec3 (*place)(int column, int row);
    int fogged;                     // 1: cut in two, the inside piece fogged
    std::vector<float> insideZ;     // row 0 of the inside piece, by column
    std::vector<float> outsideZ;    // row 0 of the outside piece, by column
    int crossingColumn;             // a column of the outside piece made at the cut (colour 0)
    int keptColumn;                 // a column of the outside piece copied from the patch
};

// Heights of the patch with two crossings: row 1 crosses z 64 between columns 0 and 1, the
// other rows between columns 1 and 2.
float TwoCrossingsZ(int i, int j) {
    static const float z[2][3] = {{0, 48, 96}, {0, 80, 96}};
    return z[j == 1 ? 1 : 0][i];
}

TEST_F(FogVolumes, PatchCrossingTheFogTopIsChopped) {
    const PatchCase cases[] = {
        // columns at z 0, 48, 96: the top plane (z 64) crosses between columns 1 and 2 at a third;
        // the outside piece (width 2) doubles its crossing column
        {"crossing between columns", [](int i, int j) { return Vec3{0, 64.0f + 64.0f * j, 48.0f * i}; }, 1,
         {0, 48, 64}, {64, 64, 96}, 0, 2},
        // rows at z 0, 48, 96: turned a quarter (row 0 becomes column 0 reversed: z 96, 48, 0),
        // crossing between columns 0 and 1 at two thirds; the outside piece doubles it
        {"crossing between rows", [](int i, int j) { return Vec3{0, 64.0f + 64.0f * i, 48.0f * j}; }, 1,
         {64, 48, 0}, {96, 64, 64}, 1, 0},
        // row 0 crosses between columns 1 and 2, row 1 between 0 and 1: left whole
        {"two crossings", [](int i, int j) { return Vec3{0, 64.0f + 64.0f * j, TwoCrossingsZ(i, j)}; }, 0, {}, {}, 0, 0},
    };
    for (const PatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        ResetDrawSurfaces();
        ResetLumpTables();
        LoadMapText(FogRoomText());
        size_t patch = PatchSurface(c.place);
        std::vector<DrawVert> original = drawSurfs[patch].verts;
        test::MessageCapture messages;
        FogCounts counts = FogDrawsurfs(0);
        if (c.fogged == 0) {
            EXPECT_EQ(drawSurfs.size(), 1u);
            EXPECT_EQ(drawSurfs[patch].fogIndex, -1);
            EXPECT_EQ(drawSurfs[patch].verts, original);
            EXPECT_NE(messages.text().find("multiple crossing points for patch -- can't clip"), std::string::npos);
            continue;
        }
        EXPECT_EQ(counts.patchFragments, 1);
        EXPECT_EQ(counts.foggedSurfaces, 1);
        ASSERT_EQ(drawSurfs.size(), 2u);
        const DrawSurf& inside = drawSurfs[patch];
        const DrawSurf& outside = drawSurfs[1];
        EXPECT_EQ(inside.fogIndex, 0);
        EXPECT_EQ(outside.fogIndex, -1);
        EXPECT_EQ(outside.surfaceType, DS_PATCH);
        EXPECT_EQ(outside.shader, inside.shader);
        for (const DrawSurf* ds : {&inside, &outside}) {
            EXPECT_EQ(ds->patchWidth, 3);
            EXPECT_EQ(ds->patchHeight, 3);
            ASSERT_EQ(ds->vertCount(), 9);
        }
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(inside.verts[static_cast<size_t>(i)].xyz[2], c.insideZ[static_cast<size_t>(i)], 1e-3f);
            EXPECT_NEAR(outside.verts[static_cast<size_t>(i)].xyz[2], c.outsideZ[static_cast<size_t>(i)], 1e-3f);
        }
        // the cut column: interpolated position, colour and alpha 0; the others keep theirs
        const DrawVert& cut = outside.verts[static_cast<size_t>(c.crossingColumn)];
        EXPECT_EQ(cut.color[0], 0);
        EXPECT_EQ(cut.color[3], 0);
        EXPECT_EQ(outside.verts[static_cast<size_t>(c.keptColumn)].color[3], 40);
        for (const DrawVert& v : outside.verts) {
            EXPECT_GE(v.xyz[2], 64.0f - 1e-3f);
        }
        for (const DrawVert& v : inside.verts) {
            EXPECT_LE(v.xyz[2], 64.0f + 1e-3f);
        }
    }
}

TEST_F(FogVolumes, MeshCutByPlane) {
    // a single row of vertexes at the given heights, cut by z = 64
    auto row = [](const std::vector<float>& z) {
        Mesh mesh;
        mesh.width = static_cast<int>(z.size());
        mesh.height = 1;
        for (float h : z) {
            mesh.verts.emplace_back().xyz[2] = h;
        }
        return mesh;
    };
    const Vec3 up{0, 0, 1};
    std::optional<Mesh> front;
    std::optional<Mesh> back;

    // within 0.1 of the plane counts as on it: all on or behind is back, all on or above front
    CutMeshByPlane(row({0, 64.05f, 10}), up, 64, front, back);
    EXPECT_FALSE(front);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 3);
    CutMeshByPlane(row({64, 64.05f, 70}), up, 64, front, back);
    EXPECT_TRUE(front);
    EXPECT_FALSE(back);

    // the front piece is the one holding column 0 when column 0 is in front
    CutMeshByPlane(row({96, 32, 0}), up, 64, front, back);
    ASSERT_TRUE(front && back);
    EXPECT_EQ(front->width, 3);  // 96, cut, cut
    EXPECT_FLOAT_EQ(front->verts[1].xyz[2], 64);
    EXPECT_EQ(back->width, 3);   // cut, 32, 0
    EXPECT_FLOAT_EQ(back->verts[0].xyz[2], 64);

    // a 32-wide row cut between columns 30 and 31 would leave a 33-wide piece
    std::vector<float> heights;
    for (int i = 0; i < MAX_PATCH_SIZE; i++) {
        heights.push_back(3.0f + 2.0f * static_cast<float>(i));
    }
    EXPECT_EQ(test::ExpectFatal([&] { CutMeshByPlane(row(heights), up, 64, front, back); }),
              "MAX_PATCH_SIZE after split");
}

TEST_F(FogVolumes, MeshFromDrawSurfRefusesAMismatchedSize) {
    DrawSurf ds;
    ds.patchWidth = 3;
    ds.patchHeight = 3;
    ds.verts.resize(6);
    EXPECT_FALSE(MeshFromDrawSurf(ds));
    ds.verts.resize(9);
    ds.verts[4].xyz[0] = 5;
    std::optional<Mesh> mesh = MeshFromDrawSurf(ds);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->width, 3);
    EXPECT_EQ(mesh->verts[4].xyz[0], 5);
}

}  // namespace
}  // namespace korvex
