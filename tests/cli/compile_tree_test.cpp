// The compile stage of the real binary through the world tree: the portal file of a sealed
// level, the leak trace of a leaking one, -leaktest, -glview and "_blocksize", a door pivoting
// outside a sealed room, a slab whose side gains hundreds of junction points, and a pillar of
// more sides than a winding holds inline.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/bsp_file.h"
#include "common/entities.h"
#include "common/util.h"
#include "tests/support/bsp_validator.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"
#include "tests/support/run_korvex.h"
#include "tests/support/tree_levels.h"

namespace korvex {
namespace {


// Runs the built program on small generated rooms in scratch directories and judges it from
// outside: by exit status, console text and the files left beside the map. Console text is
// searched for a part at any position, while the written text files are cut into rows so that
// their number and single rows can be compared. The sealed and the leaking room each plant a stale
// copy of the file that the run must not leave behind, because its absence afterwards would
// otherwise not show a removal.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The last line of a compile that wrote its file.
std::string Wrote(const test::ScratchDir& dir, const std::string& name) {
    return "Writing " + (dir / (name + ".bsp")) + "\n";
}

// Cuts at each newline and drops it, so "a\n\nb\n" gives "a", "" and "b". Text after the last
// newline is not returned: a file whose final row lacks its newline comes out one row short, which
// the row counts below would show.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

TEST(CompileTree, SealedRoomWritesItsPortalFile) {
    test::ScratchDir dir;
    dir.Write("room.map", test::SealedLitRoom());
    dir.Write("room.lin", "stale\n");
    test::RunResult r = test::RunKorvex({"-v", "room"}, dir.path().string());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Has(r.output, Wrote(dir, "room"))) << r.output;
    EXPECT_TRUE(Has(r.output, "       33 leafs\n")) << r.output;
    EXPECT_TRUE(Has(r.output, "        6 leafs filled\n")) << r.output;
    EXPECT_TRUE(Has(r.output, "writing " + dir / "room.prt" + "\n")) << r.output;
    EXPECT_TRUE(Has(r.output, "        1 areas\n")) << r.output;
    EXPECT_FALSE(Has(r.output, "leaked")) << r.output;
    EXPECT_FALSE(FileExists(dir / "room.lin")) << "the stale trace is removed";

    // one cluster, no vis portals, the six inner wall faces
    std::vector<std::string> lines = Lines(test::ReadFileBytes(dir / "room.prt"));
    // Four header rows and six face rows make ten. This has to be an ASSERT, since begin() + 4
    // below would run past the end of a shorter list.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
              (std::vector<std::string>{"PRT1", "1", "0", "6"}));
    for (size_t i = 4; i < lines.size(); i++) {
        // rfind with position 0 can match only at the start of the row, which makes this a prefix
        // test; the coordinates after the bracket are left unchecked.
        EXPECT_EQ(lines[i].rfind("4 0 (", 0), 0u) << lines[i];
    }
}

TEST(CompileTree, LeakWritesTheTraceAndNoPortalFile) {
    test::ScratchDir dir;
    dir.Write("room.map", test::LeakingLitRoom());
    dir.Write("room.prt", "stale\n");
    test::RunResult r = test::RunKorvex({"room"}, dir.path().string());
    // A leak does not count as a failure: the status stays 0, and the banner and the trace file
    // are what report it.
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "**********************\n******* leaked *******\n**********************\n"))
        << r.output;
    // a leaking level still gets its compiled file
    EXPECT_TRUE(Has(r.output, Wrote(dir, "room"))) << r.output;
    EXPECT_FALSE(FileExists(dir / "room.prt"));
    // from outside, through the slit, to the light
    std::vector<std::string> lines = Lines(test::ReadFileBytes(dir / "room.lin"));
    // Also keeps back() below from being called on an empty list.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.back(), "128.000000 128.000000 128.000000");
    // One point of the trace inside x 240 .. 256 and y 127 .. 128 is enough, for example 248 127.5
    // 128. A trace that reached the light by some other way would leave this false. The z value is
    // parsed only to prove that the row holds three numbers.
    bool throughSlit = false;
    for (const std::string& line : lines) {
        float x = 0;
        float y = 0;
        float z = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%f %f %f", &x, &y, &z), 3) << line;
        throughSlit = throughSlit || (x >= 240 && x <= 256 && y >= 127 && y <= 128);
    }
    EXPECT_TRUE(throughSlit);
}

// The earlier compile's portal and leak files stay until a compile writes its own: a level that
// fails to load and -onlyents leave them, so the earlier good compile can still be vised.
TEST(CompileTree, PortalAndLeakFilesAreReplacedOnlyByTheirSuccessors) {
    test::ScratchDir dir;
    dir.Write("room.map", test::SealedLitRoom());
    ASSERT_EQ(test::RunKorvex({"room"}, dir.path().string()).status, 0);
    const std::string portals = test::ReadFileBytes(dir / "room.prt");
    dir.Write("room.lin", "an earlier trace\n");

    const std::string good = test::SealedLitRoom();
    dir.Write("room.map", good.substr(0, good.size() - 2));  // the last brace is missing
    test::RunResult r = test::RunKorvex({"room"}, dir.path().string());
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(test::ReadFileBytes(dir / "room.prt"), portals);
    EXPECT_EQ(test::ReadFileBytes(dir / "room.lin"), "an earlier trace\n");

    dir.Write("room.map", good);
    r = test::RunKorvex({"-onlyents", "room"}, dir.path().string());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(test::ReadFileBytes(dir / "room.prt"), portals);
    EXPECT_EQ(test::RunKorvex({"-vis", "room"}, dir.path().string()).status, 0);

    // a leak replaces the portal file, a sealed compile the leak file
    dir.Write("room.map", test::LeakingLitRoom());
    EXPECT_EQ(test::RunKorvex({"room"}, dir.path().string()).status, 0);
    EXPECT_FALSE(FileExists(dir / "room.prt"));
    EXPECT_NE(test::ReadFileBytes(dir / "room.lin"), "an earlier trace\n");
    dir.Write("room.map", good);
    EXPECT_EQ(test::RunKorvex({"room"}, dir.path().string()).status, 0);
    EXPECT_FALSE(FileExists(dir / "room.lin"));
    EXPECT_EQ(test::ReadFileBytes(dir / "room.prt"), portals);
}

TEST(CompileTree, LeaktestEndsTheRunWithSuccess) {
    test::ScratchDir dir;
    dir.Write("room.map", test::LeakingLitRoom());
    test::RunResult r = test::RunKorvex({"-leaktest", "room"}, dir.path().string());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "leaktest = true\n"));
    EXPECT_TRUE(Has(r.output, "--- MAP LEAKED, ABORTING LEAKTEST ---\n")) << r.output;
    // Unlike the plain run of the same room above, the run stops before the level is written, yet
    // the trace is there and the status is still 0.
    EXPECT_FALSE(FileExists(dir / "room.bsp"));
    EXPECT_TRUE(FileExists(dir / "room.lin"));
    EXPECT_FALSE(FileExists(dir / "room.prt"));

    // a sealed level goes on as usual
    dir.Write("sealed.map", test::SealedLitRoom());
    // The second level has a name of its own in the same directory, so the files checked for it
    // cannot be leftovers of the first run.
    r = test::RunKorvex({"-leaktest", "sealed"}, dir.path().string());
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Has(r.output, Wrote(dir, "sealed"))) << r.output;
    EXPECT_TRUE(FileExists(dir / "sealed.prt"));
}

TEST(CompileTree, GlviewWritesTheFacesBesideTheLevel) {
    test::ScratchDir dir;
    dir.Write("room.map", test::SealedLitRoom());
    test::RunResult r = test::RunKorvex({"-glview", "room"}, dir.path().string());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "Writing " + dir / "room.gl" + "\n")) << r.output;
    EXPECT_TRUE(Has(r.output, "        6 c_glfaces\n")) << r.output;
    std::vector<std::string> lines = Lines(test::ReadFileBytes(dir / "room.gl"));
    // Six records of six rows make 36: in the first record row 0 is the count, rows 1 to 4 are the
    // points and row 5 is empty, so row 6 starts the next face.
    ASSERT_EQ(lines.size(), 6u * 6u);  // count, four points, the empty line
    EXPECT_EQ(lines[0], "4");
    EXPECT_EQ(lines[5], "");
    // Three numbers six characters wide with a space between them take 6 + 1 + 6 + 1 + 6 = 20
    // characters, so the tail of the row is exactly the colour, whatever the length of the
    // coordinates before it.
    EXPECT_EQ(lines[1].substr(lines[1].size() - 20), " 0.612  0.612  0.612");  // 156 / 255, "%6.3f"
}

TEST(CompileTree, BlockSizeKey) {
    // The value is echoed even when it is refused, so `printed` shows that the key was read and
    // `result` what came of it: the error text, or the end of a line that names the level file.
    struct Case {
        const char* name;
        const char* value;
        const char* printed;
        const char* result;
        int status;
    } cases[] = {
        {"negative is refused", "-64", "block size = -64\n",
         "\"_blocksize\" -64 is negative: the block grid needs a positive size, or 0 for none", 1},
        {"zero means no grid", "0", "block size = 0\n", "room.bsp\n", 0},
        {"a small grid", "128", "block size = 128\n", "room.bsp\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchDir dir;
        dir.Write("room.map", test::SealedLitRoom(FormatString("\"_blocksize\" \"%s\"\n", c.value)));
        test::RunResult r = test::RunKorvex({"room"}, dir.path().string());
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(Has(r.output, c.printed)) << r.output;
        EXPECT_TRUE(Has(r.output, c.result)) << r.output;
    }
}

// A door's origin brush is its pivot and may lie anywhere: one outside a sealed room leaves the
// room sealed, with its portal file. A light outside the room still leaks.
TEST(CompileTree, DoorPivotingOutsideASealedRoomLeavesItSealed) {
    struct Case {
        const char* name;
        std::string extra;
        bool leaks;
    };
    const Case cases[] = {
        {"the door alone", "", false},
        {"and a light outside", test::PointEntity("light", {400, 128, 128}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchDir dir;
        dir.Write("basez3/scripts/shaderlist.txt", "door\n");
        dir.Write("basez3/scripts/door.shader", "textures/door/origin\n{\n\tsurfaceparm origin\n\tsurfaceparm nodraw\n}\n");
        const std::string door = test::EntityText(
            "func_door", test::PlainBox({100, 100, 16}, {116, 156, 128}, "tree/wall") +
                             test::PlainBox({392, 120, 120}, {408, 136, 136}, "door/origin"));
        dir.Write("room.map", test::SealedLitRoom() + door + c.extra);
        test::RunResult r = test::RunKorvex({"-fs_basepath", dir.path().string(), "room"}, dir.path().string());
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(Has(r.output, "leaked"), c.leaks) << r.output;
        EXPECT_EQ(FileExists(dir / "room.prt"), !c.leaks);
        EXPECT_EQ(FileExists(dir / "room.lin"), c.leaks);
        LoadBSPFile(dir / "room.bsp");
        EXPECT_EQ(test::JoinProblems(test::ValidateBSPTables()), "");
        ResetEntities();
        ParseEntityText();
        ASSERT_GE(entities.size(), 3u);
        EXPECT_EQ(EntityKeyValue(entities[2], "origin"), "400 128 128") << "the door turns about its origin brush";
    }
}

// A slab with small blocks against one of its sides: the side's edges gain two junction points
// a block, past what a winding holds at 15 blocks and past what one surface holds at 100. The
// side is written as pieces, every surface within its limits.
TEST(CompileTree, SlabWithManyBlocksAgainstOneSideCompiles) {
    for (int blocks : {15, 100}) {
        SCOPED_TRACE(blocks);
        test::ScratchDir dir;
        const float length = static_cast<float>(blocks * 24 + 64);
        std::string body = test::PlainBox({0, 0, 0}, {length, 256, 16}, "tree/wall");
        for (int k = 0; k < blocks; ++k) {
            const float x = static_cast<float>(32 + 24 * k);
            body += test::PlainBox({x, -8, 0}, {x + 8, 0, 16}, "tree/wall");
        }
        dir.Write("slab.map", test::EntityText("worldspawn", body) + test::PointEntity("light", {100, 100, 100}));
        test::RunResult r = test::RunKorvex({"slab"}, dir.path().string());
        ASSERT_EQ(r.status, 0) << r.output;
        test::CleanGlobalState clean;
        LoadBSPFile(dir / "slab.bsp");
        EXPECT_EQ(test::JoinProblems(test::ValidateBSPTables()), "");
        int most = 0;
        for (const BSPDrawSurface& s : lumpDrawSurfaces) {
            most = std::max(most, s.numVerts);
        }
        EXPECT_GE(most, blocks >= 63 ? 200 : 4 * blocks) << "the side kept its junction points";
        EXPECT_LE(most, 257) << "a piece of 256 vertexes, and the centre of one fanned";
    }
}

// A pillar of `sides` sides round the z axis, 0 .. 128 high, its corners on a circle of radius
// `radius` rounded to whole units: each side is given by an integral outward normal (the edge
// turned a quarter) and an integral corner, so the level text is exact.
std::string PillarBrush(int sides, float radius) {
    std::vector<Vec3> corners;
    for (int k = 0; k < sides; ++k) {
        double a = 2 * M_PI * k / sides;
        corners.push_back(Vec3{std::round(static_cast<float>(radius * std::cos(a))),
                               std::round(static_cast<float>(radius * std::sin(a))), 0});
    }
    std::string text = "{\n";
    for (int k = 0; k < sides; ++k) {
        Vec3 edge = corners[static_cast<size_t>((k + 1) % sides)] - corners[static_cast<size_t>(k)];
        text += test::PlainSide({edge.y, -edge.x, 0}, corners[static_cast<size_t>(k)], "tree/wall");
    }
    text += test::PlainSide({0, 0, -1}, {0, 0, 0}, "tree/wall");
    text += test::PlainSide({0, 0, 1}, {0, 0, 128}, "tree/wall");
    return text + "}\n";
}

// A sealed room round a pillar of many sides: every cap of the pillar and every winding made
// from it (the brush's faces, its pieces in the tree, the visible hull of its cap) has a point
// a side, more than a winding keeps inline. The level compiles, vises and lights, and the cap
// is one face surface of all its corners.
TEST(CompileTree, PillarOfManySidesGoesThroughEveryStage) {
    for (int sides : {96, 200}) {
        SCOPED_TRACE(sides);
        test::ScratchDir dir;
        const float radius = sides == 96 ? 512 : 2048;
        const float inner = radius + 256;
        std::string body = test::BoxRoomBrushes({-inner, -inner, 0}, {inner, inner, 256}, 16) + PillarBrush(sides, radius);
        dir.Write("pillar.map", test::EntityText("worldspawn", body) + test::PointEntity("light", {radius + 100, 0, 200}));
        for (std::string stage : {"", "-vis", "-light"}) {
            SCOPED_TRACE(stage);
            std::vector<std::string> args = {"pillar"};
            if (!stage.empty()) {
                args.insert(args.begin(), stage);
            }
            test::RunResult r = test::RunKorvex(args, dir.path().string());
            ASSERT_EQ(r.status, 0) << r.output;
            test::CleanGlobalState clean;
            LoadBSPFile(dir / "pillar.bsp");
            EXPECT_EQ(test::JoinProblems(test::ValidateBSPTables()), "");
            if (stage.empty()) {
                EXPECT_FALSE(Has(r.output, "leaked")) << r.output;
                EXPECT_TRUE(FileExists(dir / "pillar.prt"));
            }
            // the top cap: a face at z = 128 with a vertex at every corner
            int capVerts = 0;
            for (const BSPDrawSurface& s : lumpDrawSurfaces) {
                bool atTop = s.numVerts > 0;
                for (int v = s.firstVert; v < s.firstVert + s.numVerts && atTop; ++v) {
                    atTop = lumpDrawVerts[static_cast<size_t>(v)].xyz[2] == 128;
                }
                if (atTop && s.surfaceType == MST_PLANAR) {
                    capVerts += s.numVerts;
                }
            }
            EXPECT_GE(capVerts, sides) << "the cap keeps its corners";
        }
    }
}

}  // namespace
}  // namespace korvex
