// Whole compiles of the real binary around the models: brush-model numbers with "_clone", the
// level file chosen by -tempname and by a ".reg" argument, and the surface options, each output
// loaded back and checked the way an engine loader would check it.
#include <gtest/gtest.h>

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

using test::BoxRoomBrushes;
using test::EntityText;
using test::PlainBox;
using test::PointEntity;

// The shader script of the scratch game: a fog volume, and a lamp whose "light" asks for a
// flare; every other shader the levels name gets the default record.
constexpr const char* kShaderScript =
    "textures/models/fog\n"
    "{\n"
    "\tsurfaceparm trans\n"
    "\tsurfaceparm nonsolid\n"
    "\tsurfaceparm fog\n"
    "\tsurfaceparm nolightmap\n"
    "\tfogparms ( 0.5 0.6 0.7 ) 256\n"
    "}\n"
    "textures/models/lamp\n"
    "{\n"
    "\tlight 1\n"
    "}\n";

// A 3 x 3 patch across the room at x = 64, bowed towards +X.
std::string ArchPatch() {
    return "{\npatchDef2\n{\nmodels/trim\n( 3 3 0 0 0 )\n(\n"
           "( ( 64 32 16 0 0 ) ( 64 128 200 0 0.5 ) ( 64 224 16 0 1 ) )\n"
           "( ( 80 32 16 0.5 0 ) ( 80 128 200 0.5 0.5 ) ( 80 224 16 0.5 1 ) )\n"
           "( ( 96 32 16 1 0 ) ( 96 128 200 1 0.5 ) ( 96 224 16 1 1 ) )\n"
           ")\n}\n}\n";
}

// The sealed room (inside 0 .. 256) with a fog brush, a lamp brush, the arch patch and a light.
std::string SealedWorld() {
    return EntityText("worldspawn", BoxRoomBrushes({0, 0, 0}, {256, 256, 256}, 16, "models/wall") +
                                        PlainBox({144, 16, 0}, {240, 112, 64}, "models/fog") +
                                        PlainBox({120, 120, 248}, {136, 136, 256}, "models/lamp") +
                                        ArchPatch()) +
           PointEntity("light", {128, 128, 128});
}

// A door brush entity: an 8-unit cube at x = `x` inside the room, with extra pair lines `keys`.
std::string Door(float x, const std::string& keys = "") {
    return EntityText("func_door", keys + PlainBox({x, 200, 8}, {x + 8, 208, 16}, "models/door"));
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A scratch game directory "basez3" holding the shader script; levels go in its "maps".
class CompiledModels : public ::testing::Test {
protected:
    void SetUp() override {
        dir.Write("basez3/scripts/shaderlist.txt", "models\n");
        dir.Write("basez3/scripts/models.shader", kShaderScript);
    }
    std::string Maps(const std::string& name) const { return dir / ("basez3/maps/" + name); }
    test::RunResult Compile(const std::vector<std::string>& options, const std::string& mapArg) {
        std::vector<std::string> args{"-fs_basepath", dir.path().string()};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(mapArg);
        return test::RunKorvex(args, dir.path().string());
    }
    // Loads the compiled file in-process, checks its tables and reads its entities; false (with
    // a failure recorded) when it does not load cleanly.
    bool LoadCompiled(const std::string& bspPath) {
        test::ResetGlobalState();
        if (!FileExists(bspPath)) {
            ADD_FAILURE() << "no " << bspPath;
            return false;
        }
        LoadBSPFile(bspPath);
        std::string problems = test::JoinProblems(test::ValidateBSPTables());
        EXPECT_EQ(problems, "");
        ParseEntityText();
        return problems.empty();
    }
    // The "model" keys of the entities with the given classname, in entity order.
    static std::vector<std::string> ModelKeys(const std::string& classname) {
        std::vector<std::string> keys;
        for (const Entity& e : entities) {
            if (EntityKeyValue(e, "classname") == classname) {
                keys.push_back(EntityKeyValue(e, "model"));
            }
        }
        return keys;
    }
    test::CleanGlobalState clean;
    test::ScratchDir dir;
};

// The door model numbered "*n" holds the cube placed at x = `x`.
void ExpectDoorModelAt(int n, float x) {
    ASSERT_LT(static_cast<size_t>(n), lumpModels.size());
    const BSPModel& m = lumpModels[static_cast<size_t>(n)];
    EXPECT_LE(std::fabs(m.mins[0] - x), 1.0f) << "model *" << n;
    EXPECT_LE(std::fabs(m.maxs[0] - (x + 8)), 1.0f) << "model *" << n;
    EXPECT_GT(m.numSurfaces, 0) << "model *" << n;
}

TEST_F(CompiledModels, CloneTakesTheNumberOfTheEntityItNames) {
    dir.Write("basez3/maps/level.map", SealedWorld() + Door(40, "\"_clonename\" \"left\"\n") +
                                           Door(100, "\"_clone\" \"left\"\n") + Door(160));
    test::RunResult r = Compile({}, Maps("level.map"));
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(LoadCompiled(Maps("level.bsp")));
    EXPECT_EQ(ModelKeys("func_door"), (std::vector<std::string>{"*1", "*1", "*2"}));
    // the clone is not compiled: the world, the first door and the last one
    EXPECT_EQ(lumpModels.size(), 3u);
    ExpectDoorModelAt(1, 40);
    ExpectDoorModelAt(2, 160);
}

TEST_F(CompiledModels, CloneOfNoEntityIsAnOrdinaryModel) {
    // "nobody" names no entity; "later" names one that comes after its clone, which has no
    // model yet when the numbers are handed out
    dir.Write("basez3/maps/level.map",
              SealedWorld() + Door(20, "\"_clone\" \"nobody\"\n") + Door(60) +
                  Door(100, "\"_clone\" \"later\"\n") + Door(140, "\"_clonename\" \"later\"\n") +
                  Door(180, "\"_clonename\" \"right\"\n") + Door(220, "\"_clone\" \"right\"\n"));
    test::RunResult r = Compile({}, Maps("level.map"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "WARNING: Cloned entity later referenced entity without model\n")) << r.output;
    ASSERT_TRUE(LoadCompiled(Maps("level.bsp")));
    EXPECT_EQ(ModelKeys("func_door"), (std::vector<std::string>{"*1", "*2", "*3", "*4", "*5", "*5"}));
    ASSERT_EQ(lumpModels.size(), 6u);
    const float xs[] = {20, 60, 100, 140, 180};
    for (int n = 1; n <= 5; ++n) {
        SCOPED_TRACE(n);
        ExpectDoorModelAt(n, xs[n - 1]);
    }
}

TEST_F(CompiledModels, TempnameReadsTheNamedFileAndDeletesIt) {
    // the map file itself has no door; the level in the temporary file has one
    dir.Write("basez3/maps/level.map", SealedWorld());
    std::string temp = dir.Write("work/level.tmp", SealedWorld() + Door(40));
    test::RunResult r = Compile({"-tempname", temp}, Maps("level"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(FileExists(temp));
    EXPECT_TRUE(FileExists(Maps("level.map")));
    ASSERT_TRUE(LoadCompiled(Maps("level.bsp")));
    EXPECT_EQ(lumpModels.size(), 2u);
    EXPECT_EQ(ModelKeys("func_door"), (std::vector<std::string>{"*1"}));
}

TEST_F(CompiledModels, RegArgumentIsTheLevelFile) {
    // a ".map" of the same name beside it must not be what is read
    dir.Write("basez3/maps/part.map", SealedWorld());
    dir.Write("basez3/maps/part.reg", SealedWorld() + Door(40) + Door(100));
    test::RunResult r = Compile({}, Maps("part.reg"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(FileExists(Maps("part.reg"))) << "the region file is the input, not a stale output";
    EXPECT_TRUE(FileExists(Maps("part.prt")));
    ASSERT_TRUE(LoadCompiled(Maps("part.bsp")));
    EXPECT_EQ(lumpModels.size(), 3u);

    // a ".map" compile removes a region file left beside it
    r = Compile({}, Maps("part.map"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(FileExists(Maps("part.reg")));
    ASSERT_TRUE(LoadCompiled(Maps("part.bsp")));
    EXPECT_EQ(lumpModels.size(), 1u);
}

TEST_F(CompiledModels, SurfaceOptionsWriteSoundFiles) {
    struct Case {
        const char* name;
        size_t fogs;       // fog records written
        bool patchKept;    // the arch stays a patch surface
        bool flare;        // a flare surface is written
    } cases[] = {
        {"-nofog", 0, true, false},       {"-notjunc", 1, true, false},    {"-nosubdivide", 1, true, false},
        {"-meta", 1, true, false},        {"-patchmeta", 1, false, false}, {"-debugportals", 1, true, false},
        {"-flares", 1, true, true},       {"-flat", 1, true, false},
    };
    dir.Write("basez3/maps/level.map", SealedWorld() + Door(40));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::RunResult r = Compile({c.name}, Maps("level.map"));
        ASSERT_EQ(r.status, 0) << r.output;
        ASSERT_TRUE(LoadCompiled(Maps("level.bsp")));
        EXPECT_EQ(lumpModels.size(), 2u);
        EXPECT_EQ(lumpFogs.size(), c.fogs);
        bool patch = false;
        bool flare = false;
        for (const BSPDrawSurface& s : lumpDrawSurfaces) {
            patch = patch || s.surfaceType == MST_PATCH;
            flare = flare || s.surfaceType == MST_FLARE;
        }
        EXPECT_EQ(patch, c.patchKept);
        EXPECT_EQ(flare, c.flare);
    }
}

}  // namespace
}  // namespace korvex
