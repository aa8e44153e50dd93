// The compile stage of the real binary as far as it goes: the command line, loading a level and
// the brush dumps of -expand and -fakemap.
#include <gtest/gtest.h>

#include <filesystem>

#include <string>
#include <vector>

#include "common/util.h"
#include "tests/support/guards.h"
#include "tests/support/run_korvex.h"

namespace korvex {
namespace {

// The cube (-8, -8, -8) .. (8, 8, 8) in the world, written by hand: +X, -X, +Y, -Y, +Z, -Z.
const char* const CUBE_MAP =
    "// a cube\n"
    "{\n"
    "\"classname\" \"worldspawn\"\n"
    "{\n"
    "( 8 8 0 ) ( 8 0 0 ) ( 8 0 8 ) base/wall 0 0 0 0.5 0.5\n"
    "( -8 0 8 ) ( -8 0 0 ) ( -8 8 0 ) base/wall 0 0 0 0.5 0.5\n"
    "( 0 8 8 ) ( 0 8 0 ) ( 8 8 0 ) base/wall 0 0 0 0.5 0.5\n"
    "( 8 -8 0 ) ( 0 -8 0 ) ( 0 -8 8 ) base/wall 0 0 0 0.5 0.5\n"
    "( 8 0 8 ) ( 0 0 8 ) ( 0 8 8 ) base/wall 0 0 0 0.5 0.5\n"
    "( 0 8 -8 ) ( 0 0 -8 ) ( 8 0 -8 ) base/wall 0 0 0 0.5 0.5\n"
    "}\n"
    "}\n";

// The match is exact, spaces and line ends included, so an expected text that ends in "\n" also
// pins where its line ends.
bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Every case runs in a directory that does hold cube.map, so the cases naming "cube" cannot fail
// for want of a level; the complaint has to come from the command line itself.
TEST(CompileLoad, CommandLineErrors) {
    test::ScratchDir dir;
    dir.Write("cube.map", CUBE_MAP);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* message;
        // Left out by the cases that must stop at the command line; the missing level alone sets
        // it, as its name is only found wanting once loading has begun.
        bool reachesTheLevel = false;
    } cases[] = {
        {"unknown option", {"-bogus", "cube"}, "Unknown option \"-bogus\""},
        {"no map", {"-v", "-nodetail"}, "usage: korvex [options] mapfile"},
        {"map not last", {"cube", "-v"}, "usage: korvex [options] mapfile"},
        {"option without its value", {"-samplesize"}, "Out of arguments: No value specified after -samplesize"},
        {"value that is no number", {"-samplesize", "big", "cube"}, "-samplesize needs a whole number, not \"big\""},
        {"missing level", {"nothere"}, "Error opening ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::RunResult r = test::RunKorvex(c.args, dir.path().string());
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(Has(r.output, c.message)) << r.output;
        // Compared both ways: a bad command line must be refused before the loading message
        // appears, and the missing level must get as far as printing it.
        EXPECT_EQ(Has(r.output, "Loading map file"), c.reachesTheLevel) << r.output;
    }
}

TEST(CompileLoad, LoadsTheLevelAndCompilesIt) {
    test::ScratchDir dir;
    dir.Write("cube.map", CUBE_MAP);
    // The level is named without its extension and relative to the working directory; the messages
    // below must show it resolved to the full path of cube.map.
    test::RunResult r = test::RunKorvex({"-v", "-threads", "2", "cube"}, dir.path().string());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "---- BSP ----\nverbose = true\n")) << r.output;
    // `/` binds tighter than `+`, so the path is joined first and the texts are then added around
    // it.
    EXPECT_TRUE(Has(r.output, "Loading map file " + dir / "cube.map" + "\n")) << r.output;
    EXPECT_TRUE(Has(r.output, "        1 total world brushes\n")) << r.output;
    EXPECT_TRUE(Has(r.output, "        1 entities\n")) << r.output;
    EXPECT_TRUE(Has(r.output, "size:    -8,   -8,   -8 to     8,    8,    8\n")) << r.output;
    EXPECT_TRUE(Has(r.output, "Writing " + dir / "cube.bsp" + "\n")) << r.output;
    EXPECT_FALSE(Has(r.output, " threads\n")) << "-threads was given";
}

// The dump succeeds, yet the run still ends with status 1 and no .bsp: -expand stops with an error
// once expanded.map is written.
TEST(CompileLoad, ExpandWritesTheGrownBrushesAndStops) {
    test::ScratchDir dir;
    dir.Write("maps/cube.map", CUBE_MAP);
    // run from elsewhere: the dump goes beside the level, not into the working directory
    std::filesystem::create_directories(dir / "work");
    test::RunResult r = test::RunKorvex({"-expand", "../maps/cube.map"}, dir / "work");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.output, "Writing expanded.map.\n"));
    // The level's relative path is joined to the working directory as it stands, so the expected
    // text keeps the "/../" step.
    EXPECT_TRUE(Has(r.output, "writing " + (dir / "work") + "/../maps/expanded.map\n")) << r.output;
    EXPECT_TRUE(std::filesystem::is_empty(dir / "work"));
    EXPECT_TRUE(Has(r.output, "can't proceed after expanding brushes")) << r.output;
    EXPECT_FALSE(FileExists(dir / "maps/cube.bsp"));
    std::string expanded = test::ReadFileBytes(dir / "maps/expanded.map");
    EXPECT_TRUE(Has(expanded, "{\n\"classname\" \"worldspawn\"\n{\n")) << expanded;
    // The cube's +X side, moved from x = 8 to 8 + 16 = 24. The three points wind as in CUBE_MAP:
    // (first - second) x (third - second) points to +x, out of the brush.
    EXPECT_TRUE(Has(expanded, "( 24 -65536 65536 ) ( 24 65536 65536 ) ( 24 65536 -65536 ) notexture 0 0 0 1 1\n"))
        << expanded;

    // the dump is a level of its own: the cube grown by 16 on every side
    test::RunResult again = test::RunKorvex({"expanded.map"}, dir / "maps");
    // Each bound moves outward by 16: -8 - 16 = -24 and 8 + 16 = 24. Only the size line is checked
    // here, not how this second run ends.
    EXPECT_TRUE(Has(again.output, "size:   -24,  -24,  -24 to    24,   24,   24\n")) << again.output;
}

// Unlike -expand, this option leaves the compile running: status 0, with both fakemap.map and
// cube.bsp written beside the level and nothing in the working directory.
TEST(CompileLoad, FakemapWritesTheWorldAndGoesOn) {
    test::ScratchDir dir;
    dir.Write("maps/cube.map", CUBE_MAP);
    std::filesystem::create_directories(dir / "work");
    test::RunResult r = test::RunKorvex({"-fakemap", dir / "maps/cube"}, dir / "work");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "will generate fakemap.map\n"));
    EXPECT_TRUE(Has(r.output, "writing " + (dir / "maps/fakemap.map") + "\n")) << r.output;
    EXPECT_TRUE(Has(r.output, "Writing " + dir / "maps/cube.bsp" + "\n")) << r.output;
    EXPECT_TRUE(std::filesystem::is_empty(dir / "work"));
    // Reading the dump back shows that the brush kept its planes: the bounds are still -8 to 8,
    // with no growth as in the -expand dump.
    test::RunResult again = test::RunKorvex({"fakemap"}, dir / "maps");
    EXPECT_TRUE(Has(again.output, "size:    -8,   -8,   -8 to     8,    8,    8\n")) << again.output;
}

}  // namespace
}  // namespace korvex
