/*
 * Feeds short level texts from memory to the map parser and checks what it leaves in the global
 * entity and geometry lists, the counters and the messages. A parser test joins blocks of text
 * from small helpers, loads them with LoadMapText and reads the globals back, which is why these
 * tests share a fixture with a guard member. Groups of similar inputs are tables run in a loop,
 * with the case's name in the failure trace. Many expected errors hold a line number, so the
 * number of lines a helper writes is part of the test. The texture-axis and path functions are
 * called directly, without a load.
 */
#include "compile/map_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/entities.h"
#include "common/planes.h"
#include "common/shaders.h"
#include "common/surface_parms.h"
#include "common/util.h"
#include "common/vfs.h"
#include "compile/compile_driver.h"
#include "compile/compile_options.h"
#include "tests/support/guards.h"
#include "tests/support/global_state.h"
#include "tests/support/map_text.h"
#include "tests/support/run_korvex.h"

namespace korvex {
namespace {

using test::BracketSide;
using test::EntityText;
using test::PlainBox;
using test::LoadMapText;
using test::PlainSide;

// GoogleTest builds a new fixture object for each test, so the guard is constructed before the
// test body runs and destroyed after it. Tests that load a map belong in this fixture or one
// derived from it.
class MapParser : public ::testing::Test {
protected:
    test::CleanGlobalState guard;

    // A shader record with a texture of the given size, so that no image is looked for.
    static ShaderInfo* Shader(const std::string& name, int width, int height) {
        // Level texts name a shader without the "textures/" prefix, while records are looked up
        // with it, so "t/t256" here matches a side that says t/t256.
        ShaderInfo* si = NewShaderInfo("textures/" + name);
        si->imageWidth = si->textureWidth = width;
        si->imageHeight = si->textureHeight = height;
        return si;
    }
    // With no entities at(0) throws instead of reading past the end. The result refers to the list
    // inside the global, so call this again after another load rather than keeping the reference.
    static const BrushList& World() { return entityGeometry.at(0).brushes; }
};

// EXPECT rather than ASSERT, so that one wrong component does not hide the other two. A failure
// points at these lines, not at the caller; in the table tests the scoped trace tells which case
// it was.
void ExpectVec(const Vec3& v, float x, float y, float z) {
    EXPECT_NEAR(v.x, x, 1e-5f);
    EXPECT_NEAR(v.y, y, 1e-5f);
    EXPECT_NEAR(v.z, z, 1e-5f);
}

// Writes a box as a brushDef block. The mins corner lies on the three negative planes and the maxs
// corner on the three positive ones, so two points are enough for six sides. The pairs text goes
// between the inner brace and the first side and must end in a newline. Without pairs the block
// takes 11 lines, which the line numbers in MixedBrushFormsAreFatal count on.
std::string BracketBox(const Vec3& mins, const Vec3& maxs, const std::string& pairs = "") {
    std::string text = "{\nbrushDef\n{\n" + pairs;
    text += BracketSide({-1, 0, 0}, mins);
    text += BracketSide({1, 0, 0}, maxs);
    text += BracketSide({0, -1, 0}, mins);
    text += BracketSide({0, 1, 0}, maxs);
    text += BracketSide({0, 0, -1}, mins);
    text += BracketSide({0, 0, 1}, maxs);
    return text + "}\n}\n";
}

// Loads the same box in both forms and compares the plane indices side by side, so the planes have
// to agree in order as well as in value.
TEST_F(MapParser, BothBrushFormsGiveTheSameBrush) {
    test::MessageCapture capture;
    LoadMapText(EntityText("worldspawn", PlainBox({0, 0, 0}, {32, 16, 8})));
    ASSERT_EQ(World().size(), 1u);
    // The indices are copied out because the second load replaces this brush: World() holds one
    // brush after it, not two.
    std::vector<int> plain;
    for (const BrushSide& side : World().front()->sides) {
        plain.push_back(side.planeIndex);
    }

    // pairs of tokens before a side line are skipped
    LoadMapText(EntityText("worldspawn", BracketBox({0, 0, 0}, {32, 16, 8}, "\"key\" \"value\"\n")));
    ASSERT_EQ(World().size(), 1u);
    const Brush& b = *World().front();
    std::vector<int> bracketed;
    for (const BrushSide& side : b.sides) {
        bracketed.push_back(side.planeIndex);
        EXPECT_FLOAT_EQ(side.texMatrix[0][0], 1);
        EXPECT_FLOAT_EQ(side.texMatrix[1][1], 1);
        EXPECT_FLOAT_EQ(side.texVecs[0][0], 0);  // the plain projection is not made
    }
    EXPECT_EQ(bracketed, plain);
    ExpectVec(b.maxBounds, 32, 16, 8);
}

TEST_F(MapParser, MixedBrushFormsAreFatal) {
    struct Case {
        const char* name;
        std::string body;
        const char* message;
    } cases[] = {
        {"bracketed after plain", PlainBox({0, 0, 0}, {8, 8, 8}) + BracketBox({0, 0, 0}, {8, 8, 8}),
         "old brush format not allowed in new brush format map (line 12 in file memory buffer)"},
        {"plain after bracketed", BracketBox({0, 0, 0}, {8, 8, 8}) + PlainBox({0, 0, 0}, {8, 8, 8}),
         "new brush format not allowed in old brush format map (line 15 in file memory buffer)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::MessageCapture capture;
        EXPECT_EQ(test::ExpectFatal([&] { LoadMapText(EntityText("worldspawn", c.body)); }), c.message);
    }
}

// Checks the two rows of texVecs that the five numbers after a plain side's shader produce: the
// axis parts in the first three places, the shift in the fourth.
TEST_F(MapParser, PlainTextureProjection) {
    Shader("t/t256", 256, 128);
    Shader("t/global", 256, 128)->globalTexture = 1;
    Shader("t/nowidth", 0, 128);  // a script may give a size of 0: nothing to reduce by
    // A shift is cut to a whole number and then brought into 0 up to the texture's size. On a 256
    // x 128 texture 300 becomes 300 - 256 = 44 and -20 becomes -20 + 128 = 108; -12.7 is first cut
    // to -12, then gives 116. The axes are divided by the scale, so a t scale of 2 turns -1 into
    // -0.5. Rotation by angle a gives row0 = cos a * s - sin a * t and row1 = sin a * s + cos a *
    // t; at 90 degrees that is -t = (0, 1) and s = (1, 0).
    struct Case {
        const char* name;
        const char* shader;
        const char* numbers;  // shiftS shiftT rotation scaleS scaleT
        float row0[4];
        float row1[4];
    } cases[] = {
        // the floor's axes are s = +x, t = -y
        {"plain", "t/t256", "0 0 0 1 1", {1, 0, 0, 0}, {0, -1, 0, 0}},
        {"shift into one repeat", "t/t256", "300 -20 0 1 1", {1, 0, 0, 44}, {0, -1, 0, 108}},
        {"fractions cut off", "t/t256", "12.7 -12.7 0 1 1", {1, 0, 0, 12}, {0, -1, 0, 116}},
        {"global texture keeps its shift", "t/global", "300 -20 0 1 1", {1, 0, 0, 300}, {0, -1, 0, -20}},
        {"no width keeps the s shift", "t/nowidth", "300 -20 0 1 1", {1, 0, 0, 300}, {0, -1, 0, 108}},
        {"scale 0 counts as 1", "t/t256", "0 0 0 0 2", {1, 0, 0, 0}, {0, -0.5f, 0, 0}},
        {"rotation 90 is exact", "t/t256", "0 0 90 1 1", {0, 1, 0, 0}, {1, 0, 0, 0}},
        {"rotation 180", "t/t256", "0 0 180 1 1", {-1, 0, 0, 0}, {0, 1, 0, 0}},
        {"rotation 270", "t/t256", "0 0 270 1 1", {0, -1, 0, 0}, {-1, 0, 0, 0}},
        {"rotation 45", "t/t256", "0 0 45 1 1", {0.70710677f, 0.70710677f, 0, 0}, {0.70710677f, -0.70710677f, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Just the top side carries the case's shader and numbers; the other five close the box,
        // so that a whole brush reaches the world.
        std::string brush = "{\n" + PlainSide({0, 0, 1}, {0, 0, 8}, c.shader, c.numbers);
        brush += PlainSide({0, 0, -1}, {0, 0, 0}) + PlainSide({1, 0, 0}, {8, 0, 0}) + PlainSide({-1, 0, 0}, {0, 0, 0}) +
                 PlainSide({0, 1, 0}, {0, 8, 0}) + PlainSide({0, -1, 0}, {0, 0, 0}) + "}\n";
        test::MessageCapture capture;
        LoadMapText(EntityText("worldspawn", brush));
        ASSERT_EQ(World().size(), 1u);
        // The top is the first side in the text but the last in the brush, so a side cannot be
        // found by its place in the file.
        const BrushSide& top = World().front()->sides[5];  // +Z
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(top.texVecs[0][k], c.row0[k], 1e-6f) << k;
            EXPECT_NEAR(top.texVecs[1][k], c.row1[k], 1e-6f) << k;
        }
    }
}

// The axes come from the table row whose direction fits the normal best. Opposite normals share
// their axes, as the first two and the next two cases show. A later row has to fit strictly better
// to win: (h, h, 0) fits x and y equally and gets the x axes, so the x rows come before the y
// rows.
TEST(TextureAxes, ChooseTextureAxes) {
    const float h = 0.70710677f;
    struct Case {
        Vec3 normal;
        Vec3 s, t;
    } cases[] = {
        {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}},
        {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}},
        {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
        {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
        {{0, -h, -h}, {1, 0, 0}, {0, -1, 0}},  // a tie goes to the first row: the ceiling
        {{h, h, 0}, {0, 1, 0}, {0, 0, -1}},
        {{0, 0, 0}, {1, 0, 0}, {0, -1, 0}},    // nothing positive: row 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.normal.x << " " << c.normal.y << " " << c.normal.z);
        Vec3 s;
        Vec3 t;
        ChooseTextureAxes(c.normal, s, t);
        ExpectVec(s, c.s.x, c.s.y, c.s.z);
        ExpectVec(t, c.t.x, c.t.y, c.t.z);
    }
}

// A different rule from ChooseTextureAxes: here the axes turn with the normal, and +z and -z get
// opposite t axes. The last case needs the rounding of tiny components. For a normal along y the s
// axis is -x, but for a vertical one it is +y, so a leftover y of 1e-7 could swing the axes by a
// quarter turn.
TEST(TextureAxes, TextureAxisBase) {
    struct Case {
        Vec3 normal;
        Vec3 s, t;
    } cases[] = {
        {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
        {{0, 1, 0}, {-1, 0, 0}, {0, 0, -1}},
        {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}},
        {{0, 0.0000001f, -1}, {0, 1, 0}, {-1, 0, 0}},  // the tiny y is zeroed first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.normal.x << " " << c.normal.y << " " << c.normal.z);
        Vec3 normal = c.normal;
        Vec3 s;
        Vec3 t;
        TextureAxisBase(normal, s, t);
        ExpectVec(s, c.s.x, c.s.y, c.s.z);
        ExpectVec(t, c.t.x, c.t.y, c.t.z);
    }
}

// Two kinds of entity leave the list once read: group_info is dropped together with its brush,
// while func_group hands its brushes to entity 0. The light after them therefore ends up as entity
// 1.
TEST_F(MapParser, FuncGroupJoinsTheWorldAndGroupInfoVanishes) {
    std::string group = PlainBox({0, 0, 0}, {8, 8, 8}) + PlainBox({16, 0, 0}, {24, 8, 8}) + PlainBox({32, 0, 0}, {40, 8, 8});
    std::string text = EntityText("worldspawn", PlainBox({-64, 0, 0}, {-56, 8, 8})) +
                       EntityText("group_info", "\"group\" \"1\"\n" + PlainBox({100, 0, 0}, {108, 8, 8})) +
                       EntityText("func_group", group) + EntityText("light", "\"origin\" \"0 0 64\"\n");
    test::MessageCapture capture;
    LoadMapText(text);
    ASSERT_EQ(entities.size(), 2u);
    ASSERT_EQ(entityGeometry.size(), 2u);
    EXPECT_EQ(EntityKeyValue(entities[1], "classname"), "light");
    EXPECT_TRUE(entityGeometry[1].brushes.empty());

    // the group's brushes, taken head first, each went to the world's head: file order, then the world's own
    std::vector<int> order;
    for (const auto& b : World()) {
        order.push_back(static_cast<int>(b->minBounds.x));
    }
    EXPECT_EQ(order, (std::vector<int>{0, 16, 32, -64}));
    // A moved brush keeps the number its own entity had while being read. That is 1 and not 2,
    // because group_info had already given its number back.
    EXPECT_EQ(World().front()->entityIndex, 1);
    // The upper x is 40, from the last group brush. The group_info brush reaches to 108 and must
    // not widen the world.
    ExpectVec(worldMins, -64, 0, 0);
    ExpectVec(worldMaxs, 40, 8, 8);
}

// As the first entity the func_group is itself entity 0, so there is no world to move its brush
// into and it stays in the list.
TEST_F(MapParser, FuncGroupReadFirstStaysTheWorld) {
    test::MessageCapture capture;
    LoadMapText(EntityText("func_group", PlainBox({0, 0, 0}, {8, 8, 8})) + EntityText("light", ""));
    ASSERT_EQ(entities.size(), 2u);
    EXPECT_EQ(World().size(), 1u);
}

TEST_F(MapParser, EmptyFileHasNoEntities) {
    test::MessageCapture capture;
    LoadMapText("// nothing here\n");
    EXPECT_TRUE(entities.empty());
    EXPECT_TRUE(entityGeometry.empty());
}

// Entity keys are copied into every brush and patch of that entity. The key with the underscore
// wins over the plain one, so the scale is 0.5 and not -1. The func_wall has no cel shader of its
// own and takes the one set on worldspawn.
TEST_F(MapParser, EntitySettingsReachItsBrushesAndPatches) {
    Shader("cel/ink", 64, 64);
    std::string patch = "{\npatchDef2\n{\nbase/curve\n( 3 3 0 0 0 )\n(\n"
                        "( ( 0 0 0 0 0 ) ( 0 32 0 0 1 ) ( 0 64 0 0 2 ) )\n"
                        "( ( 32 0 16 1 0 ) ( 32 32 16 1 1 ) ( 32 64 16 1 2 ) )\n"
                        "( ( 64 0 0 2 0 ) ( 64 32 0 2 1 ) ( 64 64 0 2 2 ) )\n)\n}\n}\n";
    std::string text = EntityText("worldspawn", "\"_celshader\" \"cel/ink\"\n") +
                       EntityText("func_wall", "\"_lightmapscale\" \"0.5\"\n\"lightmapscale\" \"-1\"\n\"max\" \"200 200 200\"\n" +
                                                   PlainBox({0, 0, 0}, {8, 8, 8}) + patch);
    test::MessageCapture capture;
    LoadMapText(text);
    ASSERT_EQ(entities.size(), 2u);
    EXPECT_NE(capture.text().find("Entity 1 (func_wall) has lightmap scale of 0.500\n"), std::string::npos);
    EXPECT_NE(capture.text().find("Entity 1 (func_wall) has cel shader textures/cel/ink\n"), std::string::npos);
    const Brush& b = *entityGeometry[1].brushes.front();
    const MapPatch& p = *entityGeometry[1].patches.front();
    EXPECT_FLOAT_EQ(b.lightmapscale, 0.5f);
    EXPECT_FLOAT_EQ(p.lightmapscale, 0.5f);
    EXPECT_EQ(b.celshader, FindShaderInfo("textures/cel/ink"));
    EXPECT_EQ(p.celshader, b.celshader);
    // the bounds hold the patch's control points; "max" replaces the upper corner
    ExpectVec(b.entityMins, 0, 0, 0);
    // Brush and patch together reach only (64, 64, 16), so the 200s can come from nothing but the
    // "max" key. There is no "min" key, and the lower corner stays as measured.
    ExpectVec(b.entityMaxs, 200, 200, 200);
    ExpectVec(p.entityMins, 0, 0, 0);
    EXPECT_EQ(mapCounters.patches, 1);
}

// The text lists the points column by column, while verts holds them row by row, at index row *
// width + column. The second point of the third text line, ( 64 32 0 2 1 ), is column 2 of row 1
// and so belongs at 1 * 3 + 2 = 5.
TEST_F(MapParser, PatchBlockIsReadIntoAMapPatch) {
    // columns are written one after another; verts are row-major
    std::string patch = "{\npatchDef2\n{\nbase/curve\n( 3 3 0 0 0 )\n(\n"
                        "( ( 0 0 0 0 0 ) ( 0 32 0 0 1 ) ( 0 64 0 0 2 ) )\n"
                        "( ( 32 0 16 1 0 ) ( 32 32 16 1 1 ) ( 32 64 16 1 2 ) )\n"
                        "( ( 64 0 0 2 0 ) ( 64 32 0 2 1 ) ( 64 64 0 2 2 ) )\n)\n}\n}\n";
    test::MessageCapture capture;
    LoadMapText(EntityText("worldspawn", patch));
    ASSERT_EQ(entityGeometry[0].patches.size(), 1u);
    const MapPatch& p = *entityGeometry[0].patches.front();
    EXPECT_EQ(p.mesh.width, 3);
    EXPECT_EQ(p.mesh.height, 3);
    ASSERT_EQ(p.mesh.verts.size(), 9u);
    const DrawVert& v = p.mesh.verts[1 * 3 + 2];  // column 2, row 1
    EXPECT_FLOAT_EQ(v.xyz[0], 64);
    EXPECT_FLOAT_EQ(v.xyz[1], 32);
    EXPECT_FLOAT_EQ(v.st[0], 2);
    EXPECT_FLOAT_EQ(v.st[1], 1);
    // A control point in the text has just a position and a texture coordinate. The parser fills
    // in the rest: full white with full alpha, and a zero normal.
    EXPECT_EQ(v.color[0], 255);
    EXPECT_EQ(v.color[3], 255);
    EXPECT_FLOAT_EQ(v.normal[2], 0);
    EXPECT_FLOAT_EQ(p.mesh.verts[1].xyz[0], 32);  // column 1, row 0
    EXPECT_EQ(p.shader->name, "textures/base/curve");
    EXPECT_EQ(p.grouped, 0);
}

std::string PatchBlock(const std::string& size, const std::string& columns, const std::string& beforeClose = "") {
    return "{\npatchDef2\n{\nbase/curve\n( " + size + " )\n(\n" + columns + ")\n" + beforeClose + "}\n}\n";
}

// Apart from the first and last cases, which are kept, each block here parses without a fatal
// error and is then left out, with a warning in all but the -nocurves case.
TEST_F(MapParser, PatchesThatAreDropped) {
    const std::string flat = "( ( 0 0 0 0 0 ) ( 0 8 0 0 1 ) ( 0 16 0 0 2 ) )\n"
                             "( ( 8 0 0 1 0 ) ( 8 8 0 1 1 ) ( 8 16 0 1 2 ) )\n"
                             "( ( 16 0 0 2 0 ) ( 16 8 0 2 1 ) ( 16 16 0 2 2 ) )\n";
    const std::string point = "( ( 1 1 1 0 0 ) ( 1 1 1 0 1 ) ( 1 1 1 0 2 ) )\n";
    const std::string even = "( ( 0 0 0 0 0 ) ( 0 8 0 0 1 ) )\n( ( 8 0 0 1 0 ) ( 8 8 0 1 1 ) )\n";
    std::string wide;  // 4 columns of 3 points
    for (int x = 0; x < 4; ++x) {
        const std::string c = std::to_string(8 * x);
        wide += "( ( " + c + " 0 0 0 0 ) ( " + c + " 8 0 0 1 ) ( " + c + " 16 4 0 2 ) )\n";
    }
    // The one-line patch has points at 0, 4 and -8 on the diagonal, so its bounding box has a size
    // on each axis and the points themselves must be tested for lying on a line. A length of 0
    // counts as even. The huge-point case cuts exactly 18 characters from the end of flat, which
    // is its last point "( 16 16 0 2 2 )" with the column's close and the newline; a change to
    // that point changes the 18.
    struct Case {
        const char* name;
        std::string block;
        bool nocurves;
        bool bracketedMap;
        size_t kept;
        const char* warning;
    } cases[] = {
        {"flat 3 x 3", PatchBlock("3 3 0 0 0", flat), false, false, 1, nullptr},
        {"-nocurves", PatchBlock("3 3 0 0 0", flat), true, false, 0, nullptr},
        {"one point", PatchBlock("3 3 0 0 0", point + point + point), false, false, 0,
         "Entity 0, Brush 0: degenerate patch\n"},
        {"one line", PatchBlock("3 1 0 0 0", "( ( 0 0 0 0 0 ) )\n( ( 4 4 4 0 0 ) )\n( ( -8 -8 -8 0 0 ) )\n"), false, false,
         0, "Entity 0, Brush 0: degenerate patch\n"},
        {"even 2 x 2", PatchBlock("2 2 0 0 0", even), false, false, 0,
         "Entity 0, Brush 0: patch of 2 x 2 control points: a side of even length cannot be drawn; skipped\n"},
        {"even width 4 x 3", PatchBlock("4 3 0 0 0", wide), false, false, 0,
         "Entity 0, Brush 0: patch of 4 x 3 control points: a side of even length cannot be drawn; skipped\n"},
        {"no points", PatchBlock("0 0 0 0 0", ""), false, false, 0,
         "Entity 0, Brush 0: patch of 0 x 0 control points: a side of even length cannot be drawn; skipped\n"},
        {"huge point", PatchBlock("3 3 0 0 0", flat.substr(0, flat.size() - 18) + "( 1e30 16 0 2 2 ) )\n"), false, false,
         0, "Entity 0, Brush 0: patch control point beyond the coordinate limit\n"},
        {"pair before the braces in a brushDef map", PatchBlock("3 3 0 0 0", flat, "\"key\" \"value\"\n"), false, true, 1,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases must not see each other's results: the geometry is cleared, and nocurves is
        // written in each round, so the -nocurves case does not carry over into the next one.
        ResetMapGeometry();
        compileOptions.nocurves = c.nocurves;
        std::string body = c.block;
        // A brushDef brush in front makes this a map of the bracketed form, the setting in which
        // the pair before the patch's closing braces has to be skipped. Its place at x = 100 keeps
        // it clear of the patch.
        if (c.bracketedMap) {
            body = BracketBox({100, 0, 0}, {108, 8, 8}) + body;
        }
        test::MessageCapture capture;
        LoadMapText(EntityText("worldspawn", body));
        EXPECT_EQ(entityGeometry[0].patches.size(), c.kept);
        // The counter counts patch blocks read, so it is 1 even where the patch was dropped.
        EXPECT_EQ(mapCounters.patches, 1);
        if (c.warning != nullptr) {
            EXPECT_NE(capture.text().find(c.warning), std::string::npos) << capture.text();
        }
    }
}

TEST_F(MapParser, NulBytesInTheTextAreFatalNamingTheirLine) {
    // Built with a count and a character, because a string made from the literal "\0" would be
    // empty.
    const std::string nul(1, '\0');
    struct Case {
        const char* name;
        std::string text;
        int line;
        int entity;
    } cases[] = {
        {"between entities", EntityText("worldspawn", "") + nul + EntityText("light", ""), 4, 0},
        {"inside a key", EntityText("worldspawn", PlainBox({0, 0, 0}, {8, 8, 8})) +
                             EntityText("light", "// a { in a comment\n\"{\" \"}\"\n\"li" + nul + "ght\" \"1\"\n"),
         16, 1},
        {"inside a value", EntityText("world" + nul + "spawn", ""), 2, 0},
        {"on the first line", nul + EntityText("worldspawn", ""), 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(test::ExpectFatal([&] { LoadMapText(c.text); }),
                  "Line " + std::to_string(c.line) + " of memory buffer holds a NUL byte (in entity " +
                      std::to_string(c.entity) + "); a level's text cannot");
    }
}

// The whole message is compared, including the final newline that some of these texts have and
// others lack.
TEST_F(MapParser, BadInputNamesItsLine) {
    const std::string cube = PlainBox({0, 0, 0}, {8, 8, 8});
    const std::string side = PlainSide({1, 0, 0}, {8, 0, 0});
    const std::string column = "( ( 0 0 0 0 0 ) ( 0 8 0 0 1 ) )\n";
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    } cases[] = {
        {"no opening brace", "\"classname\" \"worldspawn\"\n",
         "ParseEntity: { not found, found classname on line 1 - last entity was at: <0.00, 0.00, 0.00>..."},
        {"no closing brace", "{\n\"classname\" \"worldspawn\"\n" + cube,
         "ParseEntity: EOF without closing brace (entity 0 opened at line 1 in file memory buffer)"},
        {"missing closing parenthesis", "{\n{\n( 0 0 0 ( 1 0 0 ) ( 0 1 0 ) a 0 0 0 1 1\n}\n}\n",
         "MatchToken( \")\" ) failed at line 3 in file memory buffer"},
        {"missing number", "{\n{\n( 0 0 ) ( 1 0 0 ) ( 0 1 0 ) a 0 0 0 1 1\n}\n}\n",
         "ParseFloatList: \")\" is not a number at line 3 in file memory buffer"},
        {"shift is no number", "{\n{\n( 0 0 8 ) ( 0 0 8 ) ( 1 0 8 ) a x 0 0 1 1\n}\n}\n",
         "ReadBrushSides: \"x\" is not a number at line 3 in file memory buffer"},
        {"shift out of range", "{\n{\n( 0 0 8 ) ( 0 0 8 ) ( 1 0 8 ) a 99999999999 0 0 1 1\n}\n}\n",
         "ReadBrushSides: \"99999999999\" is out of range at line 3 in file memory buffer"},
        {"scale out of range", "{\n{\n( 0 0 8 ) ( 0 0 8 ) ( 1 0 8 ) a 0 0 0 1e39 1\n}\n}\n",
         "ReadBrushSides: \"1e39\" is out of range at line 3 in file memory buffer"},
        {"contents no number", "{\n{\n( 0 0 8 ) ( 0 0 8 ) ( 1 0 8 ) a 0 0 0 1 1 detail 0 0\n}\n}\n",
         "ReadBrushSides: \"detail\" is not a number at line 3 in file memory buffer"},
        {"side line cut short", "{\n{\n( 0 0 8 ) ( 0 0 8 ) ( 1 0 8 ) a 0 0\n}\n}\n", "Line 3 is incomplete\n"},
        {"point beyond a float", "{\n{\n( 0 0 1e39 ) ( 0 0 8 ) ( 1 0 8 ) a 0 0 0 1 1\n}\n}\n",
         "ParseFloatList: \"1e39\" is not a number at line 3 in file memory buffer"},
        {"overlong token", "{\n\"classname\" \"" + std::string(1100, 'w') + "\"\n}\n", "Token too large on line 2\n"},
        {"overlong key", "{\n\"" + std::string(31, 'k') + "\" \"v\"\n}\n",
         "ParseEpar: token too long (key at line 2 in file memory buffer)"},
        {"pairs up to the end in a brushDef", "{\n{\nbrushDef\n{\n\"k\" \"v\"\n",
         "MatchToken( \"}\" ) failed at line 6 in file memory buffer"},
        {"key without value", "{\n\"classname\"\n\"worldspawn\"\n}\n", "Line 2 is incomplete\n"},
        {"patch too wide", "{\n" + PatchBlock("33 3 0 0 0", ""),
         "ParsePatch: bad size (33 at line 6 in file memory buffer)"},
        {"patch size beyond an int", "{\n" + PatchBlock("3 1e20 0 0 0", ""),
         "ParsePatch: bad size (1e+20 at line 6 in file memory buffer)"},
        {"patch with fewer columns than its width", "{\n" + PatchBlock("3 2 0 0 0", column + column),
         "MatchToken( \"(\" ) failed at line 10 in file memory buffer"},
        {"patch with fewer rows than its height", "{\n" + PatchBlock("2 3 0 0 0", column + column),
         "MatchToken( \"(\" ) failed at line 8 in file memory buffer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::MessageCapture capture;
        EXPECT_EQ(test::ExpectFatal([&] { LoadMapText(c.text); }), c.message);
    }
}

// 1e20 fits a float, so it parses, unlike the 1e39 in BadInputNamesItsLine, which is fatal. It
// fails the later coordinate limit, which costs the level one brush and not the whole load.
TEST_F(MapParser, HugeSidePointDropsItsBrushWithAWarning) {
    std::string brush = "{\n( 0 0 1e20 ) ( 0 8 0 ) ( 8 0 0 ) a 0 0 0 1 1\n" + PlainSide({1, 0, 0}, {8, 0, 0}) + "}\n";
    test::MessageCapture capture;
    LoadMapText(EntityText("worldspawn", brush + PlainBox({0, 0, 0}, {8, 8, 8})));
    EXPECT_NE(capture.text().find("Entity 0, Brush 0: side point beyond the coordinate limit\n"), std::string::npos);
    EXPECT_EQ(World().size(), 1u);
}

// The three points of the lone side lie on one line, so they span no plane.
TEST_F(MapParser, BlocksWithoutSidesAreDropped) {
    // an empty block, and a block whose only side has no plane
    std::string text = EntityText("worldspawn", "{\n}\n{\n( 0 0 0 ) ( 1 1 1 ) ( 2 2 2 ) a 0 0 0 1 1\n}\n" +
                                                     PlainBox({0, 0, 0}, {8, 8, 8}));
    test::MessageCapture capture;
    LoadMapText(text);
    ASSERT_EQ(World().size(), 1u);
    // Brush numbers count the blocks in the file, dropped ones included: the empty block is 0, the
    // degenerate one 1 and the box 2. That keeps the numbers in warnings in step with the text.
    EXPECT_EQ(World().front()->brushIndex, 2);
    EXPECT_NE(capture.text().find("Entity 0, Brush 1: degenerate plane\n"), std::string::npos);
}

// A side point beyond the limit drops one brush, but a bad origin would move everything in its
// entity, and here the load stops.
TEST_F(MapParser, HugeOriginIsFatal) {
    test::MessageCapture capture;
    std::string message = test::ExpectFatal([&] {
        LoadMapText(EntityText("worldspawn", "") + EntityText("func_door", "\"origin\" \"1e30 0 0\"\n" + PlainBox({0, 0, 0}, {8, 8, 8})));
    });
    // rfind with position 0 matches at the start alone, so this is a prefix test and the rest of
    // the message is left open.
    EXPECT_EQ(message.rfind("Entity 1 (func_door) has origin \"1e30 0 0\" beyond the coordinate limit", 0), 0u) << message;
}

// The origin is subtracted from brushes and patch points alike, which makes them relative to it: x
// from 56 to 72 with origin 64 becomes -8 to 8, and the patch's first point (64, 0, 32) becomes
// zero.
TEST_F(MapParser, OriginKeyShiftsBrushesAndPatches) {
    std::string patch = PatchBlock("3 3 0 0 0", "( ( 64 0 32 0 0 ) ( 64 8 32 0 1 ) ( 64 16 32 0 2 ) )\n"
                                                "( ( 72 0 32 1 0 ) ( 72 8 32 1 1 ) ( 72 16 32 1 2 ) )\n"
                                                "( ( 80 0 32 2 0 ) ( 80 8 32 2 1 ) ( 80 16 32 2 2 ) )\n");
    test::MessageCapture capture;
    LoadMapText(EntityText("worldspawn", "") +
                EntityText("func_door", "\"origin\" \"64 0 32\"\n" + PlainBox({56, -8, 24}, {72, 8, 40}) + patch));
    const Brush& b = *entityGeometry[1].brushes.front();
    ExpectVec(b.minBounds, -8, -8, -8);
    ExpectVec(b.maxBounds, 8, 8, 8);
    // The entity's bounds are those before the shift and stay in level coordinates, unlike the
    // brush's own bounds above.
    ExpectVec(b.entityMins, 56, -8, 24);
    const MapPatch& p = *entityGeometry[1].patches.front();
    EXPECT_FLOAT_EQ(p.mesh.verts[0].xyz[0], 0);
    EXPECT_FLOAT_EQ(p.mesh.verts[0].xyz[2], 0);
}

// An unsupported terrain block costs a warning and no brush number or geometry; the box before it
// is kept as brush 0.
TEST_F(MapParser, TerrainBlocksAreNotRead) {
    test::MessageCapture capture;
    // the tokens after the keyword are read as the entity's next blocks and pairs
    // (so the block's own closing brace would close the entity: here the entity's closes it)
    LoadMapText(EntityText("worldspawn", PlainBox({0, 0, 0}, {8, 8, 8}) + "{\nterrainDef\n\"k\" \"v\"\n"));
    EXPECT_NE(capture.text().find("WARNING: Terrain entity parsing not supported in this build.\n"), std::string::npos);
    EXPECT_EQ(EntityKeyValue(entities[0], "k"), "v");
    EXPECT_EQ(World().size(), 1u);
    EXPECT_EQ(World().front()->brushIndex, 0);
}

// Adds a scratch directory to the virtual file system, so that image names in a level's keys can
// resolve to files a test has written there.
class IndexMaps : public MapParser {
protected:
    // The directory is a member and exists before SetUp runs. MapParser has no SetUp of its own to
    // call, as its preparation is in the guard's constructor.
    void SetUp() override { VfsAddDirectory(dir.path().string()); }
    test::ScratchDir dir;
};

// No case writes maps/i.tga, so the expected warnings come from the keys alone. The cases also mix
// names with and without the underscore, since both spellings are accepted.
TEST_F(IndexMaps, KeysThatLeaveNoIndexMap) {
    struct Case {
        const char* name;
        const char* pairs;
        const char* warning;
    } cases[] = {
        {"no layers", "\"_indexmap\" \"maps/i.tga\"\n\"_shader\" \"s\"\n",
         "WARNING: Entity with index/alpha map \"maps/i.tga\" has missing \"_layers\" or \"layers\" key\n"},
        {"no shader", "\"alphamap\" \"maps/i.tga\"\n\"layers\" \"3\"\n",
         "WARNING: Entity with index/alpha map \"maps/i.tga\" has missing \"_shader\" or \"shader\" key\n"},
        {"no layer", "\"_indexmap\" \"maps/i.tga\"\n\"_layers\" \"0\"\n\"shader\" \"s\"\n",
         "WARNING: Entity with index/alpha map \"maps/i.tga\" has < 1 layer (0)\n"},
        {"too many layers", "\"_indexmap\" \"maps/i.tga\"\n\"_layers\" \"300\"\n\"shader\" \"s\"\n",
         "WARNING: Entity with index/alpha map \"maps/i.tga\" has > 256 layers (300)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::MessageCapture capture;
        LoadMapText(EntityText("worldspawn", std::string(c.pairs) + PlainBox({0, 0, 0}, {8, 8, 8})));
        std::string text = capture.text();
        size_t at = text.find(c.warning);
        ASSERT_NE(at, std::string::npos) << text;
        // The second sentence has to follow the warning at once; searching from the warning's
        // position and comparing with its end shows that nothing was printed between them.
        EXPECT_EQ(text.find("Entity will not be textured properly. Check your keys/values.\n", at), at + strlen(c.warning));
        EXPECT_FALSE(World().front()->indexmap);
    }
}

// The red value picks the layer as red * layers / 256, cut to a whole number: with 4 layers 64
// gives 1, 128 gives 2, and 255 gives 3 because 1020 / 256 is just under 4.
TEST_F(IndexMaps, LayersFromTheRedChannel) {
    std::string tga = dir / "maps/layers.tga";
    // The image program does not create missing directories, so maps has to exist before it writes
    // the file.
    std::filesystem::create_directories(dir.path() / "maps");
    // red 0, 64, 128, 255 with 4 layers give layers 0, 1, 2, 3
    test::RunResult made = test::RunProgram(
        {"convert", "-size", "1x1", "xc:rgb(0,0,0)", "xc:rgb(64,0,0)", "+append", "(", "-size", "1x1",
         "xc:rgb(128,0,0)", "xc:rgb(255,0,0)", "+append", ")", "-append", "-type", "TrueColor", "-depth", "8", tga});
    // The test needs the convert program on the machine. Without the image the checks below would
    // say nothing about layers, so it stops here and shows the program's output.
    ASSERT_EQ(made.status, 0) << made.output;
    test::MessageCapture capture;
    LoadMapText(EntityText("worldspawn", "\"_indexmap\" \"maps/layers.tga\"\n\"_layers\" \"4\"\n\"_shader\" \"terrain/base\"\n" +
                                             PlainBox({0, 0, 0}, {8, 8, 8})));
    const Brush& b = *World().front();
    ASSERT_TRUE(b.indexmap);
    EXPECT_EQ(b.indexmap->width, 2);
    EXPECT_EQ(b.indexmap->height, 2);
    EXPECT_EQ(b.indexmap->layerCount, 4);
    EXPECT_EQ(b.indexmap->shaderName, "terrain/base");
    std::vector<uint8_t> layers = b.indexmap->layerPixels;
    // Sorted, so that the check covers the four values and not the order in which the image's rows
    // are stored.
    std::sort(layers.begin(), layers.end());
    EXPECT_EQ(layers, (std::vector<uint8_t>{0, 1, 2, 3}));
}

TEST(MapPaths, FromTheMapArgument) {
    // The expected paths append to this directly, so the directory has to end in a slash.
    std::string cwd = CurrentDirectory();
    struct Case {
        const char* arg;
        std::string file, base;
    } cases[] = {
        {"maps/a", cwd + "maps/a.map", cwd + "maps/a"},
        {"maps/a.map", cwd + "maps/a.map", cwd + "maps/a"},
        {"maps/a.reg", cwd + "maps/a.reg", cwd + "maps/a"},
        {"maps.v2/a", cwd + "maps.v2/a.map", cwd + "maps.v2/a"},
        {"/abs/b.MAP", "/abs/b.MAP", "/abs/b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        EXPECT_EQ(MapFilePath(c.arg), c.file);
        EXPECT_EQ(MapBasePath(c.arg), c.base);
    }
}

}  // namespace
}  // namespace korvex
