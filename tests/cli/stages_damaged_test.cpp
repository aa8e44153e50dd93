// Damaged compiled files and portal files through every stage and reading mode after the compile
// stage, by the real binary: copies of the example level's files with bytes changed, each run
// ending either in a sound result (a compiled file the validator accepts, pictures and models
// that read back) or in the error banner with status 1 and the files it found as they were,
// never in a crash or a sanitizer report.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/ase_reader.h"
#include "common/bsp_file.h"
#include "tests/support/bsp_validator.h"
#include "tests/support/damaged_runs.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"
#include "tests/support/png_reader.h"
#include "tests/support/run_korvex.h"

namespace korvex {
namespace {

constexpr uint32_t kCopies = 32;
// nearly every changed byte of a portal file's text is refused, so vis, which gets half its
// copies with a damaged portal file, needs more copies to reach both ends
constexpr uint32_t kVisCopies = 64;

// The example level's files at each step: compiled (with its portal file), vised, lit with
// "-fast", and what the reading modes write from the lit file.
class StagesDamaged : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::copy(std::string(KORVEX_SOURCE_DIR) + "/examples/basez3", base / "basez3",
                              std::filesystem::copy_options::recursive);
        Step({"-fs_basepath", base.path().string(), base / "basez3/maps/demo.map"});
        compiled = test::ReadFileBytes(Maps("demo.bsp"));
        portals = test::ReadFileBytes(Maps("demo.prt"));
        Step({"-vis", "-saveprt", Maps("demo")});
        vised = test::ReadFileBytes(Maps("demo.bsp"));
        Step({"-light", "-fast", "-threads", "2", Maps("demo.bsp")});
        lit = test::ReadFileBytes(Maps("demo.bsp"));
        ASSERT_FALSE(compiled.empty() || portals.empty() || vised.empty() || lit.empty());
    }
    void Step(const std::vector<std::string>& args) {
        test::RunResult r = test::RunKorvex(args, base.path().string());
        ASSERT_EQ(r.status, 0) << r.output;
    }
    std::string Maps(const std::string& name) const { return base / ("basez3/maps/" + name); }
    // What a reading mode writes from the lit file, by name relative to the maps folder.
    std::map<std::string, std::string> Outputs(const std::vector<std::string>& modeArgs,
                                               const std::vector<std::string>& names) {
        std::vector<std::string> args = modeArgs;
        args.push_back(Maps("demo"));
        Step(args);
        std::map<std::string, std::string> out;
        for (const std::string& name : names) {
            out[name] = test::ReadFileBytes(Maps(name));
            EXPECT_FALSE(out[name].empty()) << name;
        }
        return out;
    }

    // The compiled file in the copy's folder passes the validator; a stage that keeps the
    // lightmap blocks it read (vis, -import) passes on blocks that index nothing as they came.
    static void ExpectValidCompiledFile(const test::DamagedRun& run) { ExpectValidFile(run, true); }
    static void ExpectValidPassedOnFile(const test::DamagedRun& run) { ExpectValidFile(run, false); }
    static void ExpectValidFile(const test::DamagedRun& run, bool korvexBlocks) {
        test::CleanGlobalState state;
        test::FatalErrorGuard guard;
        try {
            LoadBSPFile(run.folder + "/demo.bsp");
        } catch (const test::FatalErrorThrown& e) {
            ADD_FAILURE() << "the written file does not load: " << e.what();
            return;
        }
        EXPECT_EQ(test::JoinProblems(test::ValidateBSPTables(korvexBlocks)), "");
    }

    test::CleanGlobalState clean;
    test::ScratchDir base;
    test::ScratchDir copies;
    std::string compiled;
    std::string portals;
    std::string vised;
    std::string lit;
};

// Both ends occur, so the copies really reach both.
void ExpectBothEnds(const test::DamagedOutcome& outcome) {
    EXPECT_GT(outcome.sound, 0);
    EXPECT_GT(outcome.refused, 0);
}

TEST_F(StagesDamaged, VisOfADamagedCompiledFileOrPortalFile) {
    auto runs = test::RunDamagedCopies(copies, {{"demo.bsp", compiled}, {"demo.prt", portals}},
                                       {"demo.bsp", "demo.prt"}, {"-vis", "-threads", "1", "demo"}, kVisCopies);
    ExpectBothEnds(test::CheckDamagedRuns(runs, {"demo.bsp", "demo.prt"}, ExpectValidPassedOnFile));
}

TEST_F(StagesDamaged, FastLightOfADamagedCompiledFile) {
    auto runs = test::RunDamagedCopies(copies, {{"demo.bsp", vised}}, {"demo.bsp"},
                                       {"-light", "-fast", "-threads", "1", "demo.bsp"}, kCopies);
    ExpectBothEnds(test::CheckDamagedRuns(runs, {"demo.bsp"}, ExpectValidCompiledFile));
}

TEST_F(StagesDamaged, ExportOfADamagedCompiledFileKeepsTheEarlierPictures) {
    std::map<std::string, std::string> files = Outputs({"-export"}, {"demo/lightmap_000.tga"});
    files["demo.bsp"] = lit;
    auto runs = test::RunDamagedCopies(copies, files, {"demo.bsp"}, {"-export", "demo"}, kCopies);
    ExpectBothEnds(test::CheckDamagedRuns(runs, {"demo.bsp", "demo/lightmap_000.tga"}, [](const test::DamagedRun& run) {
        // one 128 x 128 picture of three bytes a pixel behind its 18-byte header
        EXPECT_EQ(test::ReadFileBytes(run.folder + "/demo/lightmap_000.tga").size(), 18u + 128 * 128 * 3);
    }));
}

TEST_F(StagesDamaged, ImportIntoADamagedCompiledFileOrFromADamagedPicture) {
    std::map<std::string, std::string> files = Outputs({"-export"}, {"demo/lightmap_000.tga"});
    files["demo.bsp"] = lit;
    auto runs = test::RunDamagedCopies(copies, files, {"demo.bsp", "demo/lightmap_000.tga"}, {"-import", "demo"},
                                       kCopies);
    ExpectBothEnds(test::CheckDamagedRuns(runs, {"demo.bsp"}, ExpectValidPassedOnFile));
}

TEST_F(StagesDamaged, AseExportOfADamagedCompiledFileKeepsTheEarlierModel) {
    std::map<std::string, std::string> files = Outputs({"-exportase"}, {"demo.ase"});
    files["demo.bsp"] = lit;
    auto runs = test::RunDamagedCopies(copies, files, {"demo.bsp"}, {"-exportase", "demo.bsp"}, kCopies);
    ExpectBothEnds(test::CheckDamagedRuns(runs, {"demo.bsp", "demo.ase"}, [](const test::DamagedRun& run) {
        test::CleanGlobalState state;
        test::FatalErrorGuard guard;
        try {
            ASE_ReadFile(run.folder + "/demo.ase", false, false);
        } catch (const test::FatalErrorThrown& e) {
            ADD_FAILURE() << "the written model does not read back: " << e.what();
        }
    }));
}

TEST_F(StagesDamaged, PreviewOfADamagedCompiledFileKeepsTheEarlierPictures) {
    std::map<std::string, std::string> files = Outputs({"-preview", "-size", "64"}, {"demo_plan.png"});
    files["demo.bsp"] = lit;
    auto runs =
        test::RunDamagedCopies(copies, files, {"demo.bsp"}, {"-preview", "-size", "64", "demo"}, kCopies);
    ExpectBothEnds(test::CheckDamagedRuns(runs, {"demo.bsp", "demo_plan.png"}, [](const test::DamagedRun& run) {
        test::DecodedPNG plan = test::ReadPNG(run.folder + "/demo_plan.png");
        EXPECT_EQ(std::max(plan.width, plan.height), 64) << plan.error;
    }));
}

}  // namespace
}  // namespace korvex
