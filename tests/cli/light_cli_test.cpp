// Light runs of the real binary on the bundled example level: a file an engine can load, the
// same bytes for any thread count, the usage text, and damaged files left as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/bsp_file.h"
#include "common/util.h"
#include "tests/support/bsp_validator.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"
#include "tests/support/model_writer.h"
#include "tests/support/run_korvex.h"

namespace korvex {
namespace {

// Compiles the example level afresh for each test, then runs the real binary on the resulting
// demo.bsp and looks at the status, the printed text and the bytes left on disk. Lighting rewrites
// that file in place, so tests that compare runs save its bytes first and write them back before
// the next run. Where the content matters, LoadBSPFile fills the global lump tables, which
// ValidateBSPTables and the luxel checks then read.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class LightExample : public ::testing::Test {
protected:
    // A failed ASSERT here makes GoogleTest skip the test body, so no test goes on to light a
    // level that did not compile.
    void SetUp() override {
        std::filesystem::copy(std::string(KORVEX_SOURCE_DIR) + "/examples/basez3", dir / "basez3",
                              std::filesystem::copy_options::recursive);
        test::RunResult r = test::RunKorvex({"-fs_basepath", dir.path().string(), dir / "basez3/maps/demo.map"},
                                            dir.path().string());
        ASSERT_EQ(r.status, 0) << r.output;
    }
    // Puts the general option first, then the mode word, the stage's own options and the level
    // last. Run("-light", {"-threads", "1"}) becomes -fs_basepath DIR -light -threads 1
    // DIR/basez3/maps/demo.bsp.
    test::RunResult Run(const std::string& mode, const std::vector<std::string>& options) {
        std::vector<std::string> args{"-fs_basepath", dir.path().string(), mode};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(Bsp());
        return test::RunKorvex(args, dir.path().string());
    }
    std::string Bsp() const { return dir / "basez3/maps/demo.bsp"; }
    test::CleanGlobalState clean;
    test::ScratchDir dir;
};

// SetUp only compiles and no -vis run comes between, so the light stage meets a level without
// visibility data.
TEST_F(LightExample, LevelWithoutVisibilityLightsIntoAFileAnEngineCanLoad) {
    test::RunResult r = Run("-light", {"-threads", "1"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "----- Lighting ----\n"));
    EXPECT_TRUE(Has(r.output, "--- TraceGrid ---\n"));
    EXPECT_TRUE(Has(r.output, "writing " + Bsp() + "\n"));
    LoadBSPFile(Bsp());
    EXPECT_EQ(test::JoinProblems(test::ValidateBSPTables()), "");
    // At least one full page is required first, because an empty lump would pass the remainder
    // check below: 0 % LIGHTMAP_BYTES is 0.
    ASSERT_GE(lumpLightBytes.size(), LIGHTMAP_BYTES);
    EXPECT_EQ(lumpLightBytes.size() % LIGHTMAP_BYTES, 0u);
    size_t lit = 0;
    for (uint8_t b : lumpLightBytes) {
        // Counts bytes, not luxels, so a pure red luxel adds one and a white one three. A single
        // page of 128 x 128 x 3 = 49152 bytes would need more than 4915 of them above zero.
        lit += b > 0;
    }
    EXPECT_GT(lit, lumpLightBytes.size() / 10) << "the lights reach a good part of the stored luxels";
}

TEST_F(LightExample, AnyThreadCountGivesTheSameFile) {
    std::string original = test::ReadFileBytes(Bsp());
    ASSERT_EQ(Run("-light", {"-threads", "1", "-super", "2"}).status, 0);
    std::string one = test::ReadFileBytes(Bsp());
    // Puts the unlit level back, so the second run starts from the same input as the first and
    // only the thread count differs.
    dir.Write("basez3/maps/demo.bsp", original);
    ASSERT_EQ(Run("-light", {"-threads", "7", "-super", "2"}).status, 0);
    EXPECT_TRUE(one == test::ReadFileBytes(Bsp())) << "the lit files differ";
    // Two runs that both left the file alone would also be equal; this shows that lighting really
    // changed it.
    EXPECT_FALSE(one == original);
}

TEST_F(LightExample, AmbientOcclusionInBothModesGivesTheSameFileOnAnyThreadCount) {
    const std::string original = test::ReadFileBytes(Bsp());
    ASSERT_EQ(Run("-light", {"-threads", "3"}).status, 0);
    // Lit without dirt or floodlight, this is the yardstick that shows below that those options
    // alter the result.
    const std::string plain = test::ReadFileBytes(Bsp());
    for (const char* mode : {"0", "1"}) {
        SCOPED_TRACE(mode);
        std::string files[2];
        for (int k = 0; k < 2; ++k) {
            // Each of the four runs, two modes by two thread counts, must start from the unlit
            // file, not from what the previous run wrote.
            dir.Write("basez3/maps/demo.bsp", original);
            test::RunResult r = Run("-light", {"-threads", k == 0 ? "1" : "7", "-dirty", "-dirtmode", mode,
                                               "-floodlight", "255", "200", "160", "96", "20"});
            ASSERT_EQ(r.status, 0) << r.output;
            EXPECT_TRUE(Has(r.output, "Ambient occlusion (dirt) enabled\n"));
            files[k] = test::ReadFileBytes(Bsp());
        }
        EXPECT_TRUE(files[0] == files[1]) << "the lit files differ";
        EXPECT_FALSE(files[0] == plain);
        // Loads what the seven-thread run left on disk, which the comparison above has matched
        // with the one-thread file.
        LoadBSPFile(Bsp());
        EXPECT_EQ(test::JoinProblems(test::ValidateBSPTables()), "");
    }
}

TEST_F(LightExample, ExportWritesTheLitPagesAsImages) {
    test::RunResult r = Run("-light", {"-threads", "2", "-export"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "Exporting lightmaps\n"));
    std::string image = test::ReadFileBytes(dir / "basez3/maps/demo/lightmap_000.tga");
    // An 18-byte TGA header and 49152 bytes of pixels make 49170. The loop indexes the image
    // without further checks, so a wrong size must stop the test here.
    ASSERT_EQ(image.size(), 18u + 128 * 128 * 3);
    LoadBSPFile(Bsp());
    // the image holds the page's luxels as blue, green, red; the first stored row is the
    // picture's bottom row and the page's row 0
    size_t differing = 0;
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 128; ++x) {
            const uint8_t* luxel = &lumpLightBytes[3 * (y * 128 + x)];
            const char* pixel = &image[18 + 3 * (y * 128 + x)];
            // Compares blue and red, whose places are swapped between the two layouts. For x = 5,
            // y = 2 the luxel starts at byte 783 and the pixel at 801. The cast matters because
            // char may be signed: a stored 200 would otherwise compare as -56.
            differing += static_cast<uint8_t>(pixel[0]) != luxel[2] || static_cast<uint8_t>(pixel[2]) != luxel[0];
        }
    }
    EXPECT_EQ(differing, 0u);
}

// "-threads N" and "-v" are general options: the mode word may follow them. A mode word after a
// stage's own option stays an unknown option of that stage.
TEST_F(LightExample, ModeWordIsFoundAfterTheGeneralOptions) {
    const std::string base = dir.path().string();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* expected;
    };
    // The cases run in order on one demo.bsp that is not restored in between, so a later case gets
    // the file as earlier runs left it.
    const Case cases[] = {
        {"threads first", {"-threads", "2", "-fs_basepath", base, "-light", Bsp()}, 0, "----- Lighting ----\n"},
        {"verbose first", {"-v", "-fs_basepath", base, "-light", "-threads", "2", Bsp()}, 0, "----- Lighting ----\n"},
        {"both before -vis", {"-v", "-threads", "2", "-vis", "-saveprt", Bsp()}, 0, "---- vis ----\n"},
        {"threads before -info", {"-threads", "3", "-v", "-info", Bsp()}, 0, " models "},
        {"after a compile option", {"-fs_basepath", base, "-meta", "-light", Bsp()}, 1, "Unknown option \"-light\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::RunResult r = test::RunKorvex(c.args, base);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_TRUE(Has(r.output, c.expected)) << r.output;
    }
}

// The stored luxels' share is printed with one percent sign.
TEST_F(LightExample, EfficiencyIsPrintedWithOnePercentSign) {
    test::RunResult r = Run("-light", {"-threads", "2"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "% efficiency)\n")) << r.output;
    // A doubled sign is the escape of a printf format; seeing it in the output would mean the text
    // was printed without being formatted.
    EXPECT_FALSE(Has(r.output, "%%")) << r.output;
}

TEST_F(LightExample, VlightIsAFastLightRun) {
    test::RunResult r = Run("-vlight", {"-threads", "2"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "WARNING: VLight is no longer supported, defaulting to -light -fast instead\n"));
    EXPECT_TRUE(Has(r.output, "Fast mode enabled\n"));
}

TEST_F(LightExample, BadCommandLinesPrintTheUsageAndTouchNoFile) {
    std::string original = test::ReadFileBytes(Bsp());
    // Each command line is paired with its status. Only the bare mode word gives 0, and the last
    // case fails because -floodlight takes five values and gets four.
    const std::vector<std::pair<std::vector<std::string>, int>> cases = {
        {{"-fs_basepath", dir.path().string(), "-light"}, 0},
        {{"-fs_basepath", dir.path().string(), "-light", Bsp(), "extra"}, 1},
        {{"-fs_basepath", dir.path().string(), "-light", "-nosuchswitch", Bsp()}, 1},
        {{"-fs_basepath", dir.path().string(), "-light", "-area"}, 1},
        {{"-fs_basepath", dir.path().string(), "-light", "-dirtdepth"}, 1},
        {{"-fs_basepath", dir.path().string(), "-light", "-floodlight", "1", "1", "1", "64"}, 1},
    };
    for (const auto& [args, status] : cases) {
        SCOPED_TRACE(args.back());
        test::RunResult r = test::RunKorvex(args, dir.path().string());
        EXPECT_EQ(r.status, status) << r.output;
        EXPECT_TRUE(Has(r.output, "usage: korvex -light [-<switch> [-<switch> ...]] <mapname>\n\nSwitches:\n"
                                  "   v              = verbose output\n"))
            << r.output;
        EXPECT_TRUE(Has(r.output, "   samplesize <N> = set the lightmap pixel size to NxN units\n"));
        EXPECT_TRUE(Has(r.output, "   dirty          = ambient occlusion: darken corners, creases and undersides\n"));
        EXPECT_TRUE(Has(r.output, "   floodlight <R> <G> <B> <D> <I> = "));
    }
    // One comparison after the loop covers all the runs, including those that named the real level
    // beside a wrong word.
    EXPECT_TRUE(original == test::ReadFileBytes(Bsp())) << "a usage error touches no file";
}

TEST_F(LightExample, DamagedFileEndsInAnErrorAndStaysAsItWas) {
    const std::string original = test::ReadFileBytes(Bsp());
    LoadBSPFile(Bsp());
    // The lump directory starts at byte 8 with eight bytes per lump, offset first and length
    // second. Reading the offset from the intact bytes tells where each table begins, so a case
    // can aim at a field of its first entry.
    const size_t surfaces = static_cast<size_t>(test::PeekInt32(original, 8 + 8 * LUMP_DRAWSURFACES));
    const size_t leafSurfaces = static_cast<size_t>(test::PeekInt32(original, 8 + 8 * LUMP_LEAFSURFACES));
    const size_t nodes = static_cast<size_t>(test::PeekInt32(original, 8 + 8 * LUMP_NODES));
    const size_t models = static_cast<size_t>(test::PeekInt32(original, 8 + 8 * LUMP_MODELS));
    struct Case {
        const char* name;
        size_t offset;   // where a damaging 32-bit value goes
        int32_t value;
        const char* message;
    };
    // Each case overwrites a single 32-bit value. In "no leaf at all" the extra 4 selects the
    // length instead of the offset, and in the node case child 0 of node 0 becomes node 0 itself,
    // a loop that a walk down the tree would never leave.
    const Case cases[] = {
        {"surface vertexes past the table", surfaces + 12, 1 << 28, "draw surface vertexes"},
        {"surface shader past the table", surfaces, 999, "draw surface shader"},
        {"leaf surface past the table", leafSurfaces, 1 << 20, "leaf surface"},
        {"node child pointing back at itself", nodes + 4, 0, "node child"},
        {"lump outside the file", 8 + 8 * LUMP_DRAWVERTS, 1 << 30, ""},
        {"no leaf at all", 8 + 8 * LUMP_LEAFS + 4, 0, "damaged compiled file"},
        {"world bounds inside out", models + 20, -1, "world bounds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new copy per case keeps one damage from hiding another.
        std::string damaged = original;
        test::PokeInt32(damaged, c.offset, c.value);
        dir.Write("basez3/maps/demo.bsp", damaged);
        test::RunResult r = Run("-light", {"-threads", "2"});
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(Has(r.output, c.message)) << r.output;
        // The comparison is with the damaged bytes, not the original ones: a refused run may
        // neither repair the file nor leave it half written.
        EXPECT_TRUE(damaged == test::ReadFileBytes(Bsp())) << "the file on disk is untouched";
    }
}

}  // namespace
}  // namespace korvex
