// Whole compiles of the real binary, each output checked the way an engine loader would check
// it: the bundled example level, with and without meta surfaces, and -onlyents on it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/bsp_file.h"
#include "common/entities.h"
#include "common/util.h"
#include "tests/support/bsp_validator.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"
#include "tests/support/run_korvex.h"

namespace korvex {
namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A copy of the bundled example game directory, so the outputs land in a scratch directory.
class ExampleLevel : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::copy(std::string(KORVEX_SOURCE_DIR) + "/examples/basez3", dir / "basez3",
                              std::filesystem::copy_options::recursive);
    }
    test::RunResult Compile(const std::vector<std::string>& options) {
        std::vector<std::string> args{"-fs_basepath", dir.path().string()};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(dir / "basez3/maps/demo.map");
        return test::RunKorvex(args, dir.path().string());
    }
    std::string Bsp() const { return dir / "basez3/maps/demo.bsp"; }
    test::CleanGlobalState clean;
    test::ScratchDir dir;
};

TEST_F(ExampleLevel, CompilesIntoAFileAnEngineCanLoad) {
    for (const char* meta : {"", "-meta"}) {
        SCOPED_TRACE(*meta ? meta : "plain faces");
        test::RunResult r = Compile(*meta ? std::vector<std::string>{meta} : std::vector<std::string>{});
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_FALSE(Has(r.output, "leaked")) << r.output;
        // a level to learn from compiles cleanly
        EXPECT_FALSE(Has(r.output, "WARNING")) << r.output;
        EXPECT_FALSE(Has(r.output, "Entity 0, Brush")) << r.output;
        EXPECT_TRUE(FileExists(dir / "basez3/maps/demo.prt"));
        EXPECT_FALSE(FileExists(dir / "basez3/maps/demo.lin"));

        test::ResetGlobalState();
        LoadBSPFile(Bsp());
        EXPECT_EQ(test::JoinProblems(test::ValidateBSPTables()), "");
        EXPECT_EQ(lumpModels.size(), 2u) << "the world and the door";
        // the pool is seen through its top alone, the brush's +Z side once bevels order its sides
        ASSERT_EQ(lumpFogs.size(), 1u) << "the fog pool";
        EXPECT_EQ(lumpFogs[0].visibleSide, 5);
        EXPECT_STREQ(lumpFogs[0].shader, "textures/demo/fog");
        EXPECT_GT(lumpDrawSurfaces.size(), 20u);
        bool patch = false;
        for (const BSPDrawSurface& s : lumpDrawSurfaces) {
            patch = patch || s.surfaceType == MST_PATCH;
        }
        EXPECT_TRUE(patch) << "the arch";
        ParseEntityText();
        ASSERT_GE(entities.size(), 3u);
        EXPECT_EQ(EntityKeyValue(entities[2], "classname"), "func_door");
        EXPECT_EQ(EntityKeyValue(entities[2], "model"), "*1");
    }
}

TEST_F(ExampleLevel, OnlyentsReplacesTheEntitiesAndKeepsTheRest) {
    ASSERT_EQ(Compile({}).status, 0);
    test::ResetGlobalState();
    LoadBSPFile(Bsp());
    size_t surfaces = lumpDrawSurfaces.size();
    size_t nodes = lumpNodes.size();

    std::string map = test::ReadFileBytes(dir / "basez3/maps/demo.map");
    map += "{\n\"classname\" \"light\"\n\"origin\" \"-300 0 64\"\n\"light\" \"100\"\n}\n";
    dir.Write("basez3/maps/demo.map", map);
    test::RunResult r = Compile({"-onlyents"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "onlyents = true\n"));

    test::ResetGlobalState();
    LoadBSPFile(Bsp());
    EXPECT_EQ(test::JoinProblems(test::ValidateBSPTables()), "");
    EXPECT_EQ(lumpDrawSurfaces.size(), surfaces);
    EXPECT_EQ(lumpNodes.size(), nodes);
    ParseEntityText();
    EXPECT_EQ(EntityKeyValue(entities.back(), "origin"), "-300 0 64");
    EXPECT_EQ(EntityKeyValue(entities[2], "model"), "*1");
}

}  // namespace
}  // namespace korvex
