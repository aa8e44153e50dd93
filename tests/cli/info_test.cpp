// The -info mode of the real binary on compiled files the builder writes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/bsp_file.h"
#include "tests/support/bsp_builder.h"
#include "tests/support/guards.h"
#include "tests/support/run_korvex.h"

namespace korvex {
namespace {

// Checks the size report of compiled files, comparing whole blocks of console text where the
// report is wanted in full, so that spacing, order and the dashed frame all count. Before each
// test the fixture writes two files, a filled sample and one with only a world entity, and the
// program then reads them from disk. The start-up lines are cut off first, so that a comparison
// can begin at the first line the mode itself prints.
const char* const DASHES = "---------------------\n";

// A file holding only a world entity: 30 bytes of entity text padded to 32.
const char* const WORLD_ONLY_REPORT =
    "     0 models             0\n"
    "     0 shaders            0\n"
    "     0 brushes            0\n"
    "     0 brushsides         0\n"
    "     0 fogs               0\n"
    "     0 planes             0\n"
    "     1 entdata           30\n"
    "\n"
    "     0 nodes              0\n"
    "     0 leafs              0\n"
    "     0 leafsurfaces       0\n"
    "     0 leafbrushes        0\n"
    "     0 drawverts          0\n"
    "     0 drawindexes        0\n"
    "     0 drawsurfaces       0\n"
    "     0 lightmaps          0\n"
    "       visibility         0\n";

class InfoMode : public ::testing::Test {
protected:
    void SetUp() override {
        test::WriteSampleBSP(dir / "a.bsp");
        // The lump tables are global. They are emptied here so that b.bsp holds nothing but its
        // entity text, and again after saving so that nothing is left in them for the next test.
        ResetLumpTables();
        const char* world = "{\n\"classname\" \"worldspawn\"\n}\n";
        // The + 1 takes in the terminating zero: 29 characters of text and the zero give the 30
        // bytes that the report shows for entdata.
        lumpEntityText.assign(world, world + std::strlen(world) + 1);
        SaveBSPFile(dir / "b.bsp");
        ResetLumpTables();
    }
    // The output after the start-up lines, from the first line the mode prints.
    static std::string ModeOutput(const test::RunResult& r, const std::string& first) {
        size_t start = r.output.find(first);
        // If the expected first line is missing, the whole output is returned, so the failing
        // comparison shows everything the run printed.
        return start == std::string::npos ? r.output : r.output.substr(start);
    }
    test::ScratchDir dir;
};

TEST_F(InfoMode, PrintsEachFileFramedByDashedLines) {
    test::RunResult r = test::RunKorvex({"-info", "a", "b"}, dir.path().string());
    EXPECT_EQ(r.status, 0) << r.output;
    // Each file has a frame of its own, hence two dashed lines in a row between the reports. Of
    // the 176 bytes of b.bsp, 32 are the padded entity text and 144 are left for the rest.
    EXPECT_EQ(ModeOutput(r, DASHES), std::string(DASHES) + "a.bsp: 50288\n" + test::SAMPLE_SIZE_REPORT + DASHES +
                                         DASHES + "b.bsp: 176\n" + WORLD_ONLY_REPORT + DASHES);
}

TEST_F(InfoMode, NameWithAnExtensionIsKept) {
    test::RunResult r = test::RunKorvex({"-info", "a.bsp"}, dir.path().string());
    EXPECT_EQ(r.status, 0) << r.output;
    // The extension is added only to a name that lacks it; otherwise the heading would read
    // a.bsp.bsp.
    EXPECT_EQ(ModeOutput(r, DASHES), std::string(DASHES) + "a.bsp: 50288\n" + test::SAMPLE_SIZE_REPORT + DASHES);
}

TEST_F(InfoMode, SearchPathHasNoDoubledSlash) {
    // no base path given and none in the program's path: the fallback one
    test::RunResult r = test::RunKorvex({"-info", "a"}, dir.path().string());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("VFS Init: ../basez3/\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("//"), std::string::npos) << r.output;
}

TEST_F(InfoMode, NoNamesIsAMessageAndSuccess) {
    test::RunResult r = test::RunKorvex({"-info"}, dir.path().string());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(ModeOutput(r, "No files"), "No files to dump info for.\n");
}

TEST_F(InfoMode, MissingFileEndsTheRunWithStatusOne) {
    // The good file comes first, to show that its report is still printed before the missing one
    // ends the run.
    test::RunResult r = test::RunKorvex({"-info", "a", "missing"}, dir.path().string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("a.bsp: 50288\n"), std::string::npos);
    // The heading with size 0 comes out before the open fails. The reason after the last colon is
    // left open here.
    EXPECT_NE(r.output.find("missing.bsp: 0\n************ ERROR ************\nError opening missing.bsp: "),
              std::string::npos)
        << r.output;
}

}  // namespace
}  // namespace korvex
