/*
 * Loads small maps from text and checks the brushes that come out: side order, bevels, contents,
 * dropped brushes and the origin shift, then the winding and brush helpers on their own. A test
 * builds brush text from PlainSide and PlainBox, passes it to LoadMapText, and reads the results
 * from the global tables entityGeometry, planes, entities and mapCounters. Those tables outlive a
 * load, so tests that try several maps in a loop empty them before the next one, and shader
 * records have to be registered before the load that uses them. Warnings are checked through a
 * MessageCapture that has to exist before the load starts.
 */
#include "compile/map_brush.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/entities.h"
#include "common/planes.h"
#include "common/shaders.h"
#include "common/surface_parms.h"
#include "compile/compile_options.h"
#include "compile/map_parser.h"
#include "tests/support/guards.h"
#include "tests/support/global_state.h"
#include "tests/support/map_text.h"

namespace korvex {
namespace {

using test::EntityText;
using test::PlainBox;
using test::LoadMapText;
using test::PlainSide;

// Each test starts from empty tables and captures what the load prints.
class MapBrush : public ::testing::Test {
protected:
    // googletest builds a new fixture object for each test, so this guard covers one test. Loops
    // inside a test need their own reset between cases.
    test::CleanGlobalState guard;

    // A shader record with the given content bits and a 64 x 64 texture, so that no image is
    // looked for.
    static void Shader(const std::string& name, int32_t contentFlags) {
        // The "textures/" prefix is added here because brush text names shaders without it:
        // Shader("c/water", ...) serves a side that says c/water.
        ShaderInfo* si = NewShaderInfo("textures/" + name);
        si->contentFlags = contentFlags;
        si->imageWidth = si->imageHeight = si->textureWidth = si->textureHeight = 64;
    }
    // Entity 0 is the worldspawn that the test texts put first. at() throws if the load left no
    // entity, instead of reading past the end.
    static const BrushList& World() { return entityGeometry.at(0).brushes; }
    // planeIndex is signed; a negative one turns into a huge size_t and at() throws, so a side
    // without a plane cannot pass unnoticed.
    static const Plane& PlaneOf(const BrushSide& side) { return planes.at(static_cast<size_t>(side.planeIndex)); }
};

// Axial faces clip exactly; a slanted face's corners carry the rounding of clipping a polygon
// that starts MAX_WORLD_COORD wide (a few thousandths), so those checks pass a looser tolerance.
void ExpectVec(const Vec3& v, float x, float y, float z, float tolerance = 1e-4f) {
    // A failure is reported at these lines, not at the caller, which is why looping callers add a
    // SCOPED_TRACE.
    EXPECT_NEAR(v.x, x, tolerance);
    EXPECT_NEAR(v.y, y, tolerance);
    EXPECT_NEAR(v.z, z, tolerance);
}

constexpr float SLANTED = 0.01f;

// The six faces of the cube (-8, -8, -8) .. (8, 8, 8), each as its outward normal.
const Vec3 kCubeNormals[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};

std::string CubeSide(int face) {
    // The face number doubles as the slot where the loaded side is expected, so kCubeNormals has
    // to stay in the order -X, +X, -Y, +Y, -Z, +Z.
    const Vec3& n = kCubeNormals[face];
    // The normal times 8 is a point on the face: face 1 gives (8, 0, 0), on the plane x = 8.
    return PlainSide(n, n * 8.0f);
}

TEST_F(MapBrush, CubeSidesEndInAxisOrderWithoutBevels) {
    // The axis order itself, its reverse and two shuffles; all four have to load into the same
    // side order.
    const std::vector<int> orders[] = {{0, 1, 2, 3, 4, 5}, {5, 4, 3, 2, 1, 0}, {3, 5, 0, 4, 1, 2}, {4, 0, 5, 1, 3, 2}};
    for (const std::vector<int>& order : orders) {
        SCOPED_TRACE(::testing::PrintToString(order));
        // A further reset for each order, so that World() and the bevel counters describe this
        // load alone.
        test::CleanGlobalState reset;
        std::string brush = "{\n";
        for (int face : order) {
            brush += CubeSide(face);
        }
        LoadMapText(EntityText("worldspawn", brush + "}\n"));
        ASSERT_EQ(World().size(), 1u);
        const Brush& b = *World().front();
        ASSERT_EQ(b.sideCount(), 6);
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE(i);
            const Plane& plane = PlaneOf(b.sides[static_cast<size_t>(i)]);
            ExpectVec(plane.normal, kCubeNormals[i].x, kCubeNormals[i].y, kCubeNormals[i].z);
            // The distance is measured along the outward normal, so it is 8 on the negative faces
            // too: for -X, (-1) * (-8) = 8.
            EXPECT_FLOAT_EQ(plane.dist, 8);
            EXPECT_FALSE(b.sides[static_cast<size_t>(i)].isBevel);
            ASSERT_TRUE(b.sides[static_cast<size_t>(i)].faceWinding);
            EXPECT_EQ(b.sides[static_cast<size_t>(i)].faceWinding->numpoints, 4);
        }
        ExpectVec(b.minBounds, -8, -8, -8);
        ExpectVec(b.maxBounds, 8, 8, 8);
        // No bevels are due: all six axial planes are already real sides, and a box has no slanted
        // edges.
        EXPECT_EQ(mapCounters.boxBevels, 0);
        EXPECT_EQ(mapCounters.edgeBevels, 0);
        // A freshly loaded brush is its own source; a copy made by DuplicateBrush points back to
        // the brush it was copied from.
        EXPECT_EQ(b.sourceBrush, &b);
        // 16 * 16 * 16 = 4096.
        EXPECT_FLOAT_EQ(VolumeOfBrush(&b), 4096);
    }
}

// Normals of a brush's sides from index `first` on.
std::vector<Vec3> NormalsFrom(const Brush& b, size_t first) {
    // A `first` past the last side gives an empty list. The caller passes 7 to skip the six axial
    // sides and the one slanted face.
    std::vector<Vec3> normals;
    for (size_t i = first; i < b.sides.size(); ++i) {
        normals.push_back(planes[static_cast<size_t>(b.sides[i].planeIndex)].normal);
    }
    return normals;
}

TEST_F(MapBrush, WedgeGetsBoxBevelsForTheFacesTheCutRemoved) {
    // The box (0, 0, 0) .. (16, 16, 16) cut by x + y = 16: a prism without +X and +Y faces.
    // Its cut face's slanted edges have no bevel: each candidate plane exists or cuts the brush.
    std::string brush = "{\n" + PlainSide({1, 1, 0}, {16, 0, 0}) + PlainSide({-1, 0, 0}, {0, 0, 0}) +
                        PlainSide({0, -1, 0}, {0, 0, 0}) + PlainSide({0, 0, -1}, {0, 0, 0}) +
                        PlainSide({0, 0, 1}, {0, 0, 16}) + "}\n";
    LoadMapText(EntityText("worldspawn", brush));
    ASSERT_EQ(World().size(), 1u);
    const Brush& b = *World().front();
    // Five sides from the text and two box bevels. The axial sides, bevels included, fill slots 0
    // to 5 and the cut face follows at 6.
    ASSERT_EQ(b.sideCount(), 7);
    EXPECT_EQ(mapCounters.boxBevels, 2);
    EXPECT_EQ(mapCounters.edgeBevels, 0);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const Plane& plane = PlaneOf(b.sides[static_cast<size_t>(i)]);
        ExpectVec(plane.normal, kCubeNormals[i].x, kCubeNormals[i].y, kCubeNormals[i].z);
        // Slots 1 and 3 are +X and +Y, the faces the cut removed. Their planes touch the prism
        // along a single edge, so there is no polygon to keep as a winding.
        bool bevel = i == 1 || i == 3;
        EXPECT_EQ(b.sides[static_cast<size_t>(i)].isBevel, bevel ? 1 : 0);
        EXPECT_EQ(static_cast<bool>(b.sides[static_cast<size_t>(i)].faceWinding), !bevel);
        // Odd slots are the positive faces at 16; even slots are the negative faces, which pass
        // through the origin.
        EXPECT_FLOAT_EQ(plane.dist, i % 2 == 1 ? 16.0f : 0.0f);
    }
    // The side was given with the normal (1, 1, 0); the stored plane has it at unit length, 1 /
    // sqrt(2) per axis.
    ExpectVec(PlaneOf(b.sides[6]).normal, 0.70710677f, 0.70710677f, 0);
    // Half of the 16-unit box: 4096 / 2.
    EXPECT_FLOAT_EQ(VolumeOfBrush(&b), 2048);
}

TEST_F(MapBrush, CornerCutGetsEdgeBevelsWhereTheyCutNothing) {
    // The box (0, 0, 0) .. (16, 16, 16) cut by x + y + z = 16: the corner tetrahedron. The cut
    // removes +X, +Y and +Z (box bevels); along each slanted edge the vertical-ish plane through
    // it that leans away from the brush is the one bevel that cuts nothing off.
    std::string brush = "{\n" + PlainSide({1, 1, 1}, {16, 0, 0}) + PlainSide({-1, 0, 0}, {0, 0, 0}) +
                        PlainSide({0, -1, 0}, {0, 0, 0}) + PlainSide({0, 0, -1}, {0, 0, 0}) + "}\n";
    LoadMapText(EntityText("worldspawn", brush));
    ASSERT_EQ(World().size(), 1u);
    const Brush& b = *World().front();
    EXPECT_EQ(mapCounters.boxBevels, 3);
    EXPECT_EQ(mapCounters.edgeBevels, 3);
    // Four sides from the text, three box bevels and three edge bevels. The edge bevels come last,
    // in slots 7 to 9.
    ASSERT_EQ(b.sideCount(), 10);
    ExpectVec(PlaneOf(b.sides[6]).normal, 0.57735026f, 0.57735026f, 0.57735026f);
    const float h = 0.70710677f;
    std::vector<Vec3> bevels = NormalsFrom(b, 7);
    std::vector<Vec3> expected = {{h, h, 0}, {h, 0, h}, {0, h, h}};
    for (const Vec3& want : expected) {
        SCOPED_TRACE(::testing::Message() << want.x << " " << want.y << " " << want.z);
        // Vec3Equal is applied to whole normals and the count has to be exactly one, so the order
        // of the edge bevels is left open while a missing or repeated one fails.
        EXPECT_EQ(std::count_if(bevels.begin(), bevels.end(), [&](const Vec3& n) { return Vec3Equal(n, want); }), 1);
    }
    for (size_t i = 7; i < 10; ++i) {
        EXPECT_TRUE(b.sides[i].isBevel);
        EXPECT_FALSE(b.sides[i].faceWinding);
        // The edge from (16, 0, 0) to (0, 16, 0) lies on the plane with normal (h, h, 0), so the
        // distance is 16 * h, about 11.31. The other two edges follow by symmetry.
        EXPECT_NEAR(PlaneOf(b.sides[i]).dist, 16 * h, SLANTED);
    }
    // A corner tetrahedron holds a sixth of its box: 4096 / 6, about 682.7.
    EXPECT_NEAR(VolumeOfBrush(&b), 4096.0f / 6, 1.0f);
}

TEST_F(MapBrush, BadSidesAreReportedAgainstTheirBrush) {
    // A degenerate side (three points on one line) or a duplicate one is removed and the brush
    // lives on with its six good sides. A mirrored side, the plane x = 8 facing the other way,
    // costs the whole brush, so just the box before it remains.
    struct Case {
        const char* name;
        std::string extraFirst;  // lines before the cube's six sides
        std::string extraLast;   // lines after them
        const char* warning;
        size_t brushes;          // brushes kept
    } cases[] = {
        {"degenerate first side", "( 0 0 0 ) ( 1 1 1 ) ( 2 2 2 ) test/wall 0 0 0 1 1\n", "",
         "Entity 0, Brush 1: degenerate plane\n", 2},
        {"duplicate side", "", CubeSide(1), "Entity 0, Brush 1: duplicate plane\n", 2},
        {"mirrored side", "", PlainSide({-1, 0, 0}, {8, 0, 0}), "Entity 0, Brush 1: mirrored plane\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CleanGlobalState reset;
        std::string cube = c.extraFirst;
        for (int face = 0; face < 6; ++face) {
            cube += CubeSide(face);
        }
        cube += c.extraLast;
        test::MessageCapture capture;
        // The box comes first so that the brush under test has index 1; a warning that named the
        // wrong brush would then show.
        LoadMapText(EntityText("worldspawn", PlainBox({100, 100, 100}, {110, 110, 110}) + "{\n" + cube + "}\n"));
        EXPECT_NE(capture.text().find(c.warning), std::string::npos) << capture.text();
        ASSERT_EQ(World().size(), c.brushes);
        if (c.brushes == 2) {
            // The brush loaded last stands at the front of the list, so front() is brush 1 and not
            // the box before it.
            EXPECT_EQ(World().front()->sideCount(), 6);
            EXPECT_EQ(World().front()->brushIndex, 1);
        }
    }
}

TEST_F(MapBrush, ThreeHundredSidesFitAndOneMoreIsFatal) {
    // 50 copies of the cube are 300 sides, 294 of them duplicates that the check removes.
    std::string sides;
    for (int copy = 0; copy < 50; ++copy) {
        for (int face = 0; face < 6; ++face) {
            sides += CubeSide(face);
        }
    }
    {
        test::MessageCapture capture;
        // The capture takes in the warnings that the repeated sides produce.
        LoadMapText(EntityText("worldspawn", "{\n" + sides + "}\n"));
    }
    ASSERT_EQ(World().size(), 1u);
    EXPECT_EQ(World().front()->sideCount(), 6);

    test::CleanGlobalState reset;
    // The limit counts sides as they are read, before duplicates go: side 301 is fatal although
    // the brush has just six distinct planes. The box in front is brush 0, and its sides do not
    // count towards brush 1.
    std::string message = test::ExpectFatal(
        [&] { LoadMapText(EntityText("worldspawn", PlainBox({0, 0, 0}, {1, 1, 1}) + "{\n" + sides + CubeSide(0) + "}\n")); });
    EXPECT_EQ(message, "Entity 0, Brush 1: MAX_BUILD_SIDES");
}

TEST_F(MapBrush, ContentsComeFromTheFirstSide) {
    Shader("c/trans", CONTENTS_SOLID | CONTENTS_TRANSLUCENT);
    Shader("c/detail", CONTENTS_SOLID | CONTENTS_DETAIL);
    Shader("c/structural", CONTENTS_SOLID | CONTENTS_STRUCTURAL);
    Shader("c/transstructural", CONTENTS_SOLID | CONTENTS_TRANSLUCENT | CONTENTS_STRUCTURAL);
    Shader("c/mixed", CONTENTS_SOLID | CONTENTS_DETAIL | CONTENTS_STRUCTURAL);
    Shader("c/clip", CONTENTS_PLAYERCLIP);
    Shader("c/detailclip", CONTENTS_PLAYERCLIP | CONTENTS_DETAIL);
    // A translucent brush is detail unless its shader is also structural, and fulldetail does not
    // change that; it clears the detail bit alone. detailCount adds up causes and not brushes, so
    // a clip shader that also has the detail bit counts 2 for one brush. The five numbers in
    // `tail` are shift, rotation and scale; the next one carries content flags.
    struct Case {
        const char* name;
        const char* shader;    // of the first side; the others are plain walls
        const char* tail;      // after the first side's shader name
        bool fulldetail;
        int isDetail;
        int isOpaque;
        int detailCount;
        bool mixedWarning;
    } cases[] = {
        {"plain wall", "test/wall", "0 0 0 1 1", false, 0, 1, 0, false},
        {"trans becomes detail", "c/trans", "0 0 0 1 1", false, 1, 0, 1, false},
        {"trans with structural stays structural", "c/transstructural", "0 0 0 1 1", false, 0, 0, 0, false},
        {"detail", "c/detail", "0 0 0 1 1", false, 1, 1, 1, false},
        {"fulldetail clears detail", "c/detail", "0 0 0 1 1", true, 0, 1, 0, false},
        {"fulldetail leaves trans detail", "c/trans", "0 0 0 1 1", true, 1, 0, 1, false},
        {"mixed defaults to structural", "c/mixed", "0 0 0 1 1", false, 0, 1, 0, true},
        {"clip is detail", "c/clip", "0 0 0 1 1", false, 1, 1, 1, false},
        {"detail clip counts twice", "c/detailclip", "0 0 0 1 1", false, 1, 1, 2, false},
        {"trailing detail bit", "test/wall", "0 0 0 1 1 134217728 0 0", false, 1, 1, 1, false},
        {"trailing 1 changes nothing", "test/wall", "0 0 0 1 1 1 0 0", false, 0, 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Planes and geometry are reset, but not everything: the shader records registered above
        // the loop have to last for all cases.
        ResetPlanes();
        ResetMapGeometry();
        // Set in every case, false included, so that a fulldetail case does not affect the ones
        // after it.
        compileOptions.fulldetail = c.fulldetail;
        // The special shader goes on the -X face, which is first in the text and also first in
        // axis order, so sides[0] is still that side after the load.
        std::string brush = "{\n" + PlainSide(kCubeNormals[0], kCubeNormals[0] * 8.0f, c.shader, c.tail);
        for (int face = 1; face < 6; ++face) {
            brush += CubeSide(face);
        }
        test::MessageCapture capture;
        LoadMapText(EntityText("worldspawn", brush + "}\n"));
        ASSERT_EQ(World().size(), 1u);
        const Brush& b = *World().front();
        EXPECT_EQ(b.isDetail, c.isDetail);
        EXPECT_EQ(b.isOpaque, c.isOpaque);
        EXPECT_EQ(mapCounters.detailBrushes, c.detailCount);
        EXPECT_EQ(b.shaderForContents, b.sides[0].shader);
        // Looked up in every case and compared both ways, so a warning where none is due fails as
        // well.
        bool warned = capture.text().find("Entity 0, Brush 0: mixed CONTENTS_DETAIL and CONTENTS_STRUCTURAL "
                                          "(defaulting to structural)\n") != std::string::npos;
        EXPECT_EQ(warned, c.mixedWarning);
    }
}

TEST_F(MapBrush, DroppedByOptionsAndRules) {
    Shader("c/water", CONTENTS_WATER);
    Shader("c/slime", CONTENTS_SLIME);
    Shader("c/detail", CONTENTS_SOLID | CONTENTS_DETAIL);
    Shader("c/areaportal", CONTENTS_AREAPORTAL);
    Shader("c/origin", CONTENTS_ORIGIN);
    // `kept` is the number of brushes left in the last entity. A null `message` means that the
    // output is not checked for that case.
    struct Case {
        const char* name;
        const char* classname;
        const char* shader;
        bool nowater;
        bool nodetail;
        size_t kept;
        const char* message;
    } cases[] = {
        {"water kept", "worldspawn", "c/water", false, false, 1, nullptr},
        {"-nowater drops water", "worldspawn", "c/water", true, false, 0, nullptr},
        {"-nowater drops slime", "worldspawn", "c/slime", true, false, 0, nullptr},
        {"-nodetail drops detail", "worldspawn", "c/detail", false, true, 0, nullptr},
        {"areaportal in the world", "worldspawn", "c/areaportal", false, false, 1, nullptr},
        {"areaportal in an entity", "func_door", "c/areaportal", false, false, 0,
         "Entity 1, Brush 0: areaportals only allowed in world\n"},
        {"origin brush in the world", "worldspawn", "c/origin", false, false, 0,
         "Entity 0, Brush 0: origin brushes not allowed in world\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // As in the contents test, the shader records have to survive from case to case, so the
        // full reset is not used.
        ResetPlanes();
        ResetMapGeometry();
        compileOptions.nowater = c.nowater;
        compileOptions.nodetail = c.nodetail;
        std::string box = PlainBox({0, 0, 0}, {16, 16, 16}, c.shader);
        // A brush entity needs a world in front of it, here an empty one. That makes the door
        // entity 1, the number its warning has to name.
        std::string text = std::string(c.classname) == "worldspawn"
                               ? EntityText("worldspawn", box)
                               : EntityText("worldspawn", "") + EntityText(c.classname, box);
        test::MessageCapture capture;
        LoadMapText(text);
        // back() is the entity that owns the box in both layouts: the world when it stands alone,
        // otherwise the door.
        const BrushList& list = entityGeometry.back().brushes;
        EXPECT_EQ(list.size(), c.kept);
        if (c.message != nullptr) {
            EXPECT_NE(capture.text().find(c.message), std::string::npos) << capture.text();
        }
    }
}

TEST_F(MapBrush, OriginBrushSetsTheEntityOriginAndShiftsItsBrushes) {
    Shader("c/origin", CONTENTS_ORIGIN);
    // The centre is the middle of the origin brush's bounds, cut to whole units: (60 + 69) / 2 =
    // 64.5 becomes 64. The brushes have to move by the same truncated value that the key holds, or
    // they would end up half a unit off their origin.
    struct Case {
        const char* name;
        Vec3 originMins, originMaxs;
        const char* key;
        Vec3 shift;
    } cases[] = {
        {"integral centre", {-8, -8, -8}, {8, 8, 24}, "0 0 8", {0, 0, 8}},
        {"centre truncated", {60, -4, 28}, {69, 4, 36}, "64 0 32", {64, 0, 32}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetPlanes();
        ResetMapGeometry();
        // a corner-cut brush, so that the shifted brush has bevel sides too
        std::string door = "{\n" + PlainSide({1, 1, 1}, {116, 0, 0}) + PlainSide({-1, 0, 0}, {100, 0, 0}) +
                           PlainSide({0, -1, 0}, {0, 0, 0}) + PlainSide({0, 0, -1}, {0, 0, 0}) + "}\n";
        LoadMapText(EntityText("worldspawn", "") +
                    EntityText("func_door", door + PlainBox(c.originMins, c.originMaxs, "c/origin")));
        ASSERT_EQ(entities.size(), 2u);
        EXPECT_EQ(EntityKeyValue(entities[1], "origin"), c.key);
        ExpectVec(entities[1].origin, c.shift.x, c.shift.y, c.shift.z);
        // The origin brush itself is not kept, so the door is the one brush left.
        ASSERT_EQ(entityGeometry[1].brushes.size(), 1u);
        const Brush& b = *entityGeometry[1].brushes.front();
        // Bounds are relative to the new origin: with the shift (64, 0, 32), x runs from 100 - 64
        // = 36 to 116 - 64 = 52.
        ExpectVec(b.minBounds, 100 - c.shift.x, 0 - c.shift.y, 0 - c.shift.z, SLANTED);
        ExpectVec(b.maxBounds, 116 - c.shift.x, 16 - c.shift.y, 16 - c.shift.z, SLANTED);
        // the entity bounds stay in world coordinates
        ExpectVec(b.entityMins, 100, 0, 0, SLANTED);
        // Bevel sides have no winding, so the shift has to work on the plane alone there and must
        // not give them one.
        for (const BrushSide& side : b.sides) {
            EXPECT_EQ(static_cast<bool>(side.faceWinding), !side.isBevel);
        }
    }
}

TEST_F(MapBrush, BrushesBeyondTheWorldLimitAreDroppedSilently) {
    test::MessageCapture capture;
    // The far box reaches x = 65540. It comes first, so any message about it would say "Brush 0",
    // the text searched for below.
    LoadMapText(EntityText("worldspawn", PlainBox({65530, 0, 0}, {65540, 8, 8}) + PlainBox({0, 0, 0}, {8, 8, 8})));
    ASSERT_EQ(World().size(), 1u);
    ExpectVec(World().front()->minBounds, 0, 0, 0);
    EXPECT_EQ(capture.text().find("Brush 0"), std::string::npos);
}

TEST_F(MapBrush, OpenBrushIsDroppedWithAWarningNamingIt) {
    // a wedge 0.5 thick: flat on top from x = -64 to 0, then sloping down to the floor at
    // x = 256 so gently that the slope snaps onto the top's plane and is removed as a duplicate,
    // leaving nothing to close the brush towards +x
    std::string wedge = "{\n" + PlainSide({-1, 0, 0}, {-64, 0, 0}) + PlainSide({0, -1, 0}, {0, 0, 0}) +
                        PlainSide({0, 1, 0}, {0, 64, 0}) + PlainSide({0, 0, -1}, {0, 0, 0}) +
                        PlainSide({0, 0, 1}, {0, 0, 0.5f}) +
                        "( 256 0 0 ) ( 0 0 0.5 ) ( 0 64 0.5 ) test/wall 0 0 0 0.5 0.5\n}\n";
    test::MessageCapture capture;
    // Sound boxes stand on both sides of the wedge, so the test also shows that brushes 0 and 2
    // survive and that the warning names the right one.
    LoadMapText(EntityText("worldspawn", PlainBox({0, 0, 0}, {8, 8, 8}) + wedge + PlainBox({16, 0, 0}, {24, 8, 8})));
    EXPECT_NE(capture.text().find("Entity 0, Brush 1: duplicate plane\n"), std::string::npos) << capture.text();
    EXPECT_NE(capture.text().find("Entity 0, Brush 1: open brush (a side merged into another); dropped\n"),
              std::string::npos)
        << capture.text();
    ASSERT_EQ(World().size(), 2u);
    for (const auto& brush : World()) {
        EXPECT_NE(brush->brushIndex, 1);
        // The wedge would have reached x = 256; the last sound box ends at 24.
        EXPECT_LE(brush->maxBounds.x, 24);
    }
    // closed brushes, slanted or not, draw no such warning
    EXPECT_EQ(capture.text().find("open brush"), capture.text().rfind("open brush"));
}

// Each axis yields one of the two inputs and not their average. An exact integer wins from either
// position (10 over 10.05, 3.0 over 3.2), and 10.004 is close enough to come out as exactly 10.
TEST(BrushUtilities, WeldNearPoints) {
    struct Case {
        float a, b, out;
    } cases[] = {{10.004f, 10.2f, 10}, {10.3f, 10.2f, 10.3f}, {10.3f, 9.9f, 9.9f}, {10, 10.05f, 10}, {3.2f, 3.0f, 3.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.a << " " << c.b);
        // The same value goes on all three axes, which have to be treated alike.
        Vec3 out = WeldNearPoints(Vec3{c.a, c.a, c.a}, Vec3{c.b, c.b, c.b});
        EXPECT_FLOAT_EQ(out.x, c.out);
        EXPECT_FLOAT_EQ(out.z, c.out);
    }
}

// An edge that is too short loses its second point and the winding closes up. False means the
// winding is usable, or that there was none; true means a triangle has a short edge and no point
// to spare.
TEST(BrushUtilities, RepairWindingEdges) {
    Winding quad;
    quad.numpoints = 4;
    quad.p[0] = {0, 0, 0};
    quad.p[1] = {16, 0, 0};
    quad.p[2] = {16, 0.05f, 0};
    quad.p[3] = {0, 16, 0};
    // The edge from point 1 to point 2 is 0.05 long, so point 2 goes and the later point moves
    // down one slot.
    EXPECT_FALSE(RepairWindingEdges(&quad));
    ASSERT_EQ(quad.numpoints, 3);
    ExpectVec(quad.p[1], 16, 0, 0);
    ExpectVec(quad.p[2], 0, 16, 0);

    // the short edge from the last point back to point 0 drops the last point
    Winding wrap;
    wrap.numpoints = 4;
    wrap.p[0] = {0, 0, 0};
    wrap.p[1] = {16, 0, 0};
    wrap.p[2] = {16, 16, 0};
    wrap.p[3] = {0.05f, 0, 0};
    EXPECT_FALSE(RepairWindingEdges(&wrap));
    ASSERT_EQ(wrap.numpoints, 3);
    ExpectVec(wrap.p[0], 0, 0, 0);

    Winding triangle;
    triangle.numpoints = 3;
    triangle.p[0] = {0, 0, 0};
    triangle.p[1] = {0.01f, 0, 0};
    triangle.p[2] = {0, 16, 0};
    // Dropping a point would leave two, so the triangle is reported and its points stay as they
    // were.
    EXPECT_TRUE(RepairWindingEdges(&triangle));
    EXPECT_EQ(triangle.numpoints, 3);
    ExpectVec(triangle.p[1], 0.01f, 0, 0);

    EXPECT_FALSE(RepairWindingEdges(nullptr));
}

TEST(BrushUtilities, TinyAndHugeWindings) {
    // `at` moves the square along x and y together, so its corners span at to at + size on both
    // axes.
    auto square = [](float size, float at) {
        Winding w;
        w.numpoints = 4;
        w.p[0] = {at, at, 0};
        w.p[1] = {at + size, at, 0};
        w.p[2] = {at + size, at + size, 0};
        w.p[3] = {at, at + size, 0};
        return w;
    };
    EXPECT_FALSE(IsTinyWinding(square(1, 0)));
    EXPECT_TRUE(IsTinyWinding(square(0.2f, 0)));
    // The sliver is 1 by 0.1. Its two long edges are not enough: a winding needs at least three
    // edges of sufficient length.
    Winding sliver = square(1, 0);
    sliver.p[2] = {1, 0.1f, 0};
    sliver.p[3] = {0, 0.1f, 0};
    EXPECT_TRUE(IsTinyWinding(sliver));  // two long edges only

    EXPECT_FALSE(IsHugeWinding(square(1, 0)));
    // The limit counts as outside: 65535 + 1 puts a corner at 65536, and -65536 is refused too,
    // while a square from -65535 to -65534 passes.
    EXPECT_TRUE(IsHugeWinding(square(1, 65535)));
    EXPECT_TRUE(IsHugeWinding(square(1, -65536)));
    EXPECT_FALSE(IsHugeWinding(square(1, -65535)));
}

// A copy needs windings of its own, since clipping or moving one brush would otherwise change the
// other.
TEST(BrushUtilities, DuplicateBrushOwnsItsWindings) {
    test::CleanGlobalState guard;
    test::MessageCapture capture;
    LoadMapText(EntityText("worldspawn", PlainBox({0, 0, 0}, {8, 8, 8})));
    const Brush& original = *entityGeometry[0].brushes.front();
    std::unique_ptr<Brush> copy = DuplicateBrush(original);
    ASSERT_EQ(copy->sideCount(), 6);
    EXPECT_EQ(copy->sourceBrush, &original);
    ASSERT_TRUE(copy->sides[0].faceWinding);
    EXPECT_NE(copy->sides[0].faceWinding.get(), original.sides[0].faceWinding.get());
    // 99 lies outside the 8-unit box, so it could appear in the original only through shared
    // memory.
    copy->sides[0].faceWinding->p[0] = {99, 99, 99};
    EXPECT_NE(original.sides[0].faceWinding->p[0].x, 99);

    // a hull winding is copied too, never shared
    entityGeometry[0].brushes.front()->sides[1].hullWinding = std::make_unique<Winding>(*original.sides[1].faceWinding);
    std::unique_ptr<Brush> second = DuplicateBrush(original);
    ASSERT_TRUE(second->sides[1].hullWinding);
    EXPECT_NE(second->sides[1].hullWinding.get(), original.sides[1].hullWinding.get());
    // A null brush is accepted and has no volume.
    EXPECT_FLOAT_EQ(VolumeOfBrush(nullptr), 0);
}

TEST(BrushUtilities, WriteBrushMapFileReadsBackToTheSamePlanes) {
    test::CleanGlobalState guard;
    test::ScratchDir dir;
    test::MessageCapture capture;
    std::string wedge = "{\n" + PlainSide({1, 1, 0}, {16, 0, 0}) + PlainSide({-1, 0, 0}, {0, 0, 0}) +
                        PlainSide({0, -1, 0}, {0, 0, 0}) + PlainSide({0, 0, -1}, {0, 0, 0}) +
                        PlainSide({0, 0, 1}, {0, 0, 16}) + "}\n";
    LoadMapText(EntityText("worldspawn", wedge + PlainBox({-32, -32, -32}, {-16, -8, 0})));
    // The plane indexes are saved before the second load, which replaces the brushes in
    // entityGeometry[0].
    std::vector<std::vector<int>> written;
    for (const auto& b : entityGeometry[0].brushes) {
        // emplace_back returns a reference to the new row. It is used up before the next pass,
        // when growth of the outer vector could move the rows.
        std::vector<int>& ids = written.emplace_back();
        for (const BrushSide& side : b->sides) {
            ids.push_back(side.planeIndex);
        }
    }
    std::string path = dir / "dump.map";
    WriteBrushMapFile(path, entityGeometry[0].brushes);
    EXPECT_NE(capture.text().find("writing " + path + "\n"), std::string::npos);
    std::string text = test::ReadFileBytes(path);
    // rfind with position 0 can match at the start alone, so this is a starts-with test.
    EXPECT_EQ(text.rfind("{\n\"classname\" \"worldspawn\"\n{\n( ", 0), 0u);
    EXPECT_NE(text.find(" notexture 0 0 0 1 1\n"), std::string::npos);

    // the dump names the same planes (bevels included), in the same order
    LoadMapFile(path);
    std::vector<std::vector<int>> reread;
    for (const auto& b : entityGeometry[0].brushes) {
        std::vector<int>& ids = reread.emplace_back();
        for (const BrushSide& side : b->sides) {
            ids.push_back(side.planeIndex);
        }
    }
    // A load puts the newest brush at the front. The dump follows list order, so reading it back
    // turns the list round; the order of sides within a brush is unchanged and is compared as it
    // stands.
    std::reverse(reread.begin(), reread.end());
    EXPECT_EQ(reread, written);
}

}  // namespace
}  // namespace korvex
