// What a light run writes into the compiled entity text: the light entities left out (unless
// the world keeps them), read back from the level source by a later run, the grid spacing
// the light grid was widened to, and the list of a placed model's own surfaces, which every
// stage keeps.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/bsp_file.h"
#include "common/entities.h"
#include "common/grid_lattice.h"
#include "common/util.h"
#include "tests/support/bsp_validator.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"
#include "tests/support/map_text.h"
#include "tests/support/report_schema.h"
#include "tests/support/run_korvex.h"
#include "tests/support/tree_levels.h"

namespace korvex {
namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class LightEntities : public ::testing::Test {
protected:
    // Writes and compiles room.map.
    void Compile(const std::string& map) {
        dir.Write("room.map", map);
        test::RunResult r = Korvex({"room"});
        ASSERT_EQ(r.status, 0) << r.output;
    }
    test::RunResult Korvex(const std::vector<std::string>& args) const {
        return test::RunKorvex(args, dir.path().string());
    }
    test::RunResult Light() const { return Korvex({"-light", "-threads", "2", "room"}); }
    // Loads the compiled file, checks it and parses its entities; returns the light entities.
    size_t LoadLightEntities() {
        ResetLumpTables();
        LoadBSPFile(bsp);
        EXPECT_EQ(test::JoinProblems(test::ValidateBSPTables()), "");
        ResetEntities();
        ParseEntityText();
        size_t lights = 0;
        for (const Entity& e : entities) {
            lights += EntityKeyValue(e, "classname") == "light";
        }
        return lights;
    }
    static size_t LitBytes() {
        size_t lit = 0;
        for (uint8_t b : lumpLightBytes) {
            lit += b > 0;
        }
        return lit;
    }

    test::CleanGlobalState clean;
    test::ScratchDir dir;
    std::string bsp = dir / "room.bsp";
};

// The engine never reads a light entity: a light run leaves them out, and a second run reads
// them from the source again and writes the same file. With "_keeplights" "1" they stay.
TEST_F(LightEntities, LightsLeaveTheTextUnlessKeptAndASecondRunGivesTheSameFile) {
    struct Case {
        const char* name;
        const char* worldKeys;
        size_t lightsAfter;
        const char* secondRunSays;
    };
    const Case cases[] = {
        {"left out", "", 0, "        1 light entities read from "},
        {"kept", "\"_keeplights\" \"1\"\n", 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Compile(test::SealedLitRoom(c.worldKeys));
        EXPECT_EQ(LoadLightEntities(), 1u);
        const size_t entitiesBefore = entities.size();
        test::RunResult first = Light();
        ASSERT_EQ(first.status, 0) << first.output;
        const std::string once = test::ReadFileBytes(bsp);
        EXPECT_EQ(LoadLightEntities(), c.lightsAfter);
        EXPECT_EQ(entities.size(), entitiesBefore - 1 + c.lightsAfter);
        EXPECT_GT(LitBytes(), 300u) << "the light reaches the walls";

        test::RunResult second = Light();
        ASSERT_EQ(second.status, 0) << second.output;
        EXPECT_TRUE(once == test::ReadFileBytes(bsp)) << "the second light run changed the file";
        if (c.secondRunSays != nullptr) {
            EXPECT_TRUE(Has(second.output, c.secondRunSays + bsp.substr(0, bsp.size() - 4) + ".map\n"))
                << second.output;
        }
    }
}

// A run that takes its lights from the source names it among the files it read, so that a
// build pipeline knows the lit file depends on it.
TEST_F(LightEntities, TheSourceTheLightsCameFromIsAnInputOfTheRunReport) {
    Compile(test::SealedLitRoom(""));
    ASSERT_EQ(Light().status, 0);
    test::RunResult r = Korvex({"-report", dir / "second.json", "-light", "-threads", "2", "room"});
    ASSERT_EQ(r.status, 0) << r.output;
    nlohmann::json report = test::ReadReportFile(dir / "second.json");
    EXPECT_EQ(report["files"]["input"], nlohmann::json::array({bsp, dir / "room.map"})) << report["files"];
}

// -vis keeps the text a light run wrote; the run after it finds its lights in the source.
TEST_F(LightEntities, VisBetweenTwoLightRunsChangesNothingOfTheLight) {
    Compile(test::SealedLitRoom(""));
    ASSERT_EQ(Korvex({"-vis", "-saveprt", "room"}).status, 0);
    ASSERT_EQ(Light().status, 0);
    const std::string once = test::ReadFileBytes(bsp);
    ASSERT_EQ(Korvex({"-vis", "room"}).status, 0);
    ASSERT_EQ(Light().status, 0);
    EXPECT_TRUE(once == test::ReadFileBytes(bsp));
}

// Without a source and without lights in the text only the shaders give light, and the run
// says so.
TEST_F(LightEntities, MissingSourceLightsWithTheShadersAloneAndSaysSo) {
    Compile(test::SealedLitRoom(""));
    ASSERT_EQ(Light().status, 0);
    std::remove((dir / "room.map").c_str());
    test::RunResult r = Light();
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "no light entities and no " + (dir / "room.map") + ": only the shaders give light\n"))
        << r.output;
    EXPECT_TRUE(Has(r.output, "        0 point lights\n")) << r.output;
    EXPECT_EQ(LoadLightEntities(), 0u);
    EXPECT_EQ(LitBytes(), 0u) << "nothing emits light";
}

// A grid that would pass the point limit is made with a wider spacing, and the world's
// "gridsize" tells the engine which.
TEST_F(LightEntities, GridPastTheLimitIsWidenedAndTheWorldSaysItsSpacing) {
    Compile(test::EntityText("worldspawn", "\"gridsize\" \"8 8 8\"\n" +
                                               test::BoxRoomBrushes({0, 0, 0}, {1024, 1024, 512}, 16)) +
            test::PointEntity("light", {512, 512, 256}));
    test::RunResult r = Light();
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "WARNING: light grid too large at 8 8 8; using 16 16 8\n")) << r.output;
    LoadLightEntities();
    EXPECT_EQ(EntityKeyValue(entities[0], "gridsize"), "16 16 8");
    const BSPModel& world = lumpModels[0];
    GridLattice lattice;
    ASSERT_TRUE(ComputeGridLattice(Vec3{world.mins[0], world.mins[1], world.mins[2]},
                                   Vec3{world.maxs[0], world.maxs[1], world.maxs[2]}, Vec3{16, 16, 8},
                                   static_cast<double>(MAX_MAP_LIGHTGRID), lattice));
    EXPECT_EQ(static_cast<double>(lumpGridPoints.size()), lattice.points);
    EXPECT_LE(lumpGridPoints.size(), MAX_MAP_LIGHTGRID);

    // the next run reads the wider spacing and has nothing to widen
    const std::string once = test::ReadFileBytes(bsp);
    r = Light();
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(Has(r.output, "light grid too large")) << r.output;
    EXPECT_TRUE(once == test::ReadFileBytes(bsp));
}

// The example level's crate asking for shadows of its own, lightmapped: through the compile,
// -vis, -light, -onlyents and a second -light the crate's entity lists the crate's surfaces and
// only those (its shader's, in the world model), every file passes the validator, and no light
// run finds the list missing.
TEST(ModelShadowLists, TheExampleCratesListSurvivesEveryStage) {
    test::CleanGlobalState clean;
    test::ScratchDir dir;
    std::filesystem::copy(std::string(KORVEX_SOURCE_DIR) + "/examples/basez3", dir / "basez3",
                          std::filesystem::copy_options::recursive);
    std::string map = test::ReadFileBytes(dir / "basez3/maps/demo.map");
    const std::string crate = "\"classname\" \"misc_model\"\n";
    ASSERT_NE(map.find(crate), std::string::npos);
    map.replace(map.find(crate), crate.size(),
                crate + "\"spawnflags\" \"4\"\n\"_castshadows\" \"0\"\n\"_receiveshadows\" \"0\"\n");
    dir.Write("basez3/maps/demo.map", map);
    const std::string path = dir / "basez3/maps/demo.map";
    std::string firstList;
    for (const std::vector<std::string>& stage : {std::vector<std::string>{}, {"-vis"}, {"-light", "-fast"},
                                                  {"-onlyents"}, {"-light", "-fast"}}) {
        SCOPED_TRACE(stage.empty() ? "compile" : stage[0]);
        std::vector<std::string> args = stage;
        args.insert(args.end(), {"-fs_basepath", dir.path().string(), path});
        test::RunResult r = test::RunKorvex(args, dir.path().string());
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output.find("asks for its own shadows"), std::string::npos) << r.output;
        test::ResetGlobalState();
        LoadBSPFile(dir / "basez3/maps/demo.bsp");
        EXPECT_EQ(test::JoinProblems(test::ValidateBSPTables()), "");
        ParseEntityText();
        std::string list;
        for (const Entity& e : entities) {
            if (EntityKeyValue(e, "classname") == "misc_model") {
                list = EntityKeyValue(e, MODEL_SURFACES_KEY);
            }
        }
        if (firstList.empty()) {
            firstList = list;
        }
        EXPECT_EQ(list, firstList);
        std::vector<SurfaceRange> ranges;
        ASSERT_TRUE(ReadSurfaceRanges(list, ranges));
        ASSERT_FALSE(ranges.empty());
        for (const SurfaceRange& range : ranges) {
            ASSERT_LT(range.last, lumpModels.at(0).numSurfaces);
            for (int s = range.first; s <= range.last; ++s) {
                const BSPDrawSurface& ds = lumpDrawSurfaces.at(static_cast<size_t>(s));
                EXPECT_STREQ(lumpShaders.at(static_cast<size_t>(ds.shaderNum)).name, "textures/demo/door");
                EXPECT_GE(ds.lightmapNum, 0);
            }
        }
    }
}

}  // namespace
}  // namespace korvex
