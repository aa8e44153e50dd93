// Whole compiles of levels built the way community levels are: ASE models with relative texture
// paths placed turned and scaled, a tilted MD3, a brush model standing in a fog volume, and a
// sliver brush left open by plane snapping. Each compiled file is loaded back, validated and
// compared with positions worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/bsp_file.h"
#include "common/util.h"
#include "common/vec_math.h"
#include "tests/support/bsp_validator.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"
#include "tests/support/map_text.h"
#include "tests/support/model_writer.h"
#include "tests/support/run_korvex.h"
#include "tests/support/tree_levels.h"

namespace korvex {
namespace {

using test::BoxRoomBrushes;
using test::EntityText;
using test::PlainBox;
using test::PlainSide;
using test::PointEntity;

constexpr const char* kShaderScript =
    "textures/community/fog\n"
    "{\n"
    "\tsurfaceparm trans\n"
    "\tsurfaceparm nonsolid\n"
    "\tsurfaceparm fog\n"
    "\tsurfaceparm nolightmap\n"
    "\tfogparms ( 0.5 0.6 0.7 ) 256\n"
    "}\n";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string MiscModel(const std::string& model, const std::string& origin, const std::string& keys = "") {
    return EntityText("misc_model", "\"model\" \"" + model + "\"\n\"origin\" \"" + origin + "\"\n" + keys);
}

// The sealed room 0 .. 512 x 0 .. 512 x 0 .. 256 inside 16-unit walls, with `brushes` added to
// the world and a light.
std::string Room(const std::string& brushes = "") {
    return EntityText("worldspawn", BoxRoomBrushes({0, 0, 0}, {512, 512, 256}, 16, "community/wall") + brushes) +
           PointEntity("light", {256, 256, 128});
}

Vec3 Position(const DrawVert& v) { return {v.xyz[0], v.xyz[1], v.xyz[2]}; }
Vec3 Normal(const DrawVert& v) { return {v.normal[0], v.normal[1], v.normal[2]}; }

std::string ShaderOf(const BSPDrawSurface& s) {
    if (s.shaderNum < 0 || static_cast<size_t>(s.shaderNum) >= lumpShaders.size()) {
        return "";
    }
    return lumpShaders[static_cast<size_t>(s.shaderNum)].name;
}

// The vertexes of compiled surface `s`.
std::vector<DrawVert> VertsOf(const BSPDrawSurface& s) {
    std::vector<DrawVert> out;
    for (int i = 0; i < s.numVerts; ++i) {
        out.push_back(lumpDrawVerts.at(static_cast<size_t>(s.firstVert + i)));
    }
    return out;
}

void BoundsOf(const std::vector<DrawVert>& verts, Vec3& mins, Vec3& maxs) {
    ResetBounds(mins, maxs);
    for (const DrawVert& v : verts) {
        ExtendBounds(Position(v), mins, maxs);
    }
}

bool Near(const Vec3& a, const Vec3& b, float tolerance) {
    return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
}

// A scratch game "basez3" with the shader script; levels go in its "maps".
class CommunityLevel : public ::testing::Test {
protected:
    void SetUp() override {
        dir.Write("basez3/scripts/shaderlist.txt", "community\n");
        dir.Write("basez3/scripts/community.shader", kShaderScript);
    }
    // Compiles `map` as basez3/maps/level.map; false (with a failure recorded) when the run or
    // the compiled file is not sound. The compiled tables are left loaded.
    bool Compile(const std::string& map) {
        dir.Write("basez3/maps/level.map", map);
        result = test::RunKorvex({"-fs_basepath", dir.path().string(), dir / "basez3/maps/level.map"},
                                 dir.path().string());
        EXPECT_EQ(result.status, 0) << result.output;
        test::ResetGlobalState();
        if (result.status != 0 || !FileExists(dir / "basez3/maps/level.bsp")) {
            return false;
        }
        LoadBSPFile(dir / "basez3/maps/level.bsp");
        std::string problems = test::JoinProblems(test::ValidateBSPTables());
        EXPECT_EQ(problems, "");
        return problems.empty();
    }
    test::CleanGlobalState clean;
    test::ScratchDir dir;
    test::RunResult result;
};

TEST_F(CommunityLevel, PlacedAseModelsFaceAndLieAsTheEditorShowsThem) {
    dir.Write("basez3/models/test/plank.ase", test::WriteASE(test::PlankASE()));
    dir.Write("basez3/models/test/sample.md3", test::WriteMD3(test::SampleMD3()));
    struct Case {
        const char* name;
        const char* origin;
        std::string keys;
        Vec3 origin3;
        Vec3 plankMins, plankMaxs;  // from the origin: the plank is 8 x 2 along the file's x
        Vec3 plankNormal;           // the file's (0.6, 0, 0.8) turned
    };
    const Case cases[] = {
        {"angle 0", "100 100 64", "", {100, 100, 64}, {0, 0, 0}, {8, 2, 0}, {0.6f, 0, 0.8f}},
        {"angle 90", "200 100 64", "\"angle\" \"90\"\n", {200, 100, 64}, {-2, 0, 0}, {0, 8, 0}, {0, 0.6f, 0.8f}},
        {"angle 180", "300 100 64", "\"angle\" \"180\"\n", {300, 100, 64}, {-8, -2, 0}, {0, 0, 0}, {-0.6f, 0, 0.8f}},
        {"angles 90 0 180", "100 300 128", "\"angles\" \"90 0 180\"\n", {100, 300, 128}, {0, -2, -8}, {0, 0, 0},
         {-0.8f, 0, -0.6f}},
        {"modelscale 2", "300 300 64", "\"modelscale\" \"2\"\n", {300, 300, 64}, {0, 0, 0}, {16, 4, 0},
         {0.6f, 0, 0.8f}},
    };
    std::string map = Room();
    for (const Case& c : cases) {
        map += MiscModel("models/test/plank.ase", c.origin, c.keys);
    }
    map += MiscModel("models/test/sample.md3", "400 400 128", "\"angles\" \"90 0 0\"\n");
    ASSERT_TRUE(Compile(map));
    EXPECT_FALSE(Has(result.output, "bad normal")) << result.output;
    EXPECT_FALSE(Has(result.output, "illegal material name")) << result.output;

    std::vector<std::vector<DrawVert>> planks;
    int trims = 0;
    for (const BSPDrawSurface& s : lumpDrawSurfaces) {
        if (s.surfaceType != MST_TRIANGLE_SOUP) {
            continue;
        }
        std::string shader = ShaderOf(s);
        EXPECT_FALSE(Has(shader, "not converted")) << shader;
        if (shader == "textures/base_trim/dark_tin2") {
            planks.push_back(VertsOf(s));
        }
        trims += shader == "models/props/trim" ? 1 : 0;
    }
    EXPECT_EQ(trims, 5);
    ASSERT_EQ(planks.size(), 5u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int matching = 0;
        for (const std::vector<DrawVert>& verts : planks) {
            Vec3 mins;
            Vec3 maxs;
            BoundsOf(verts, mins, maxs);
            if (!Near(mins, c.origin3 + c.plankMins, 1e-3f) || !Near(maxs, c.origin3 + c.plankMaxs, 1e-3f)) {
                continue;
            }
            ++matching;
            for (const DrawVert& v : verts) {
                EXPECT_TRUE(Near(Normal(v), c.plankNormal, 1e-4f))
                    << Normal(v).x << " " << Normal(v).y << " " << Normal(v).z;
            }
        }
        EXPECT_EQ(matching, 1);
    }

    // the MD3 pitched down 90 degrees: its vertex (1, 0, 0) points down, (0, 0, -3) back
    bool sawHull = false;
    for (const BSPDrawSurface& s : lumpDrawSurfaces) {
        if (ShaderOf(s) != "models/test/hull") {
            continue;
        }
        sawHull = true;
        std::vector<DrawVert> verts = VertsOf(s);
        ASSERT_EQ(verts.size(), 3u);
        EXPECT_TRUE(Near(Position(verts[0]), Vec3{400, 400, 127}, 1e-3f));
        EXPECT_TRUE(Near(Position(verts[1]), Vec3{400, 402, 128}, 1e-3f));
        EXPECT_TRUE(Near(Position(verts[2]), Vec3{397, 400, 128}, 1e-3f));
        EXPECT_TRUE(Near(Normal(verts[0]), Vec3{0, 0, -1}, 1e-4f));
    }
    EXPECT_TRUE(sawHull);
}

TEST_F(CommunityLevel, BrushModelFloorInFogIsFoggedOnlyInside) {
    // the fog fills x 0 .. 128 of the room's far strip; the func_static floor runs from x 64 to
    // 192, so its top is cut at x = 128
    const std::string fog = PlainBox({0, 384, 0}, {128, 512, 64}, "community/fog");
    const std::string floor = EntityText("func_static", PlainBox({64, 400, 0}, {192, 480, 8}, "community/floor"));
    ASSERT_TRUE(Compile(Room(fog)));
    const std::vector<BSPFog> fogsAlone = lumpFogs;
    ASSERT_EQ(fogsAlone.size(), 1u);

    ASSERT_TRUE(Compile(Room(fog) + floor));
    // the world's fog record is the same, brush model or not
    ASSERT_EQ(lumpFogs.size(), 1u);
    EXPECT_EQ(lumpFogs[0].brushNum, fogsAlone[0].brushNum);
    EXPECT_EQ(lumpFogs[0].visibleSide, fogsAlone[0].visibleSide);
    EXPECT_STREQ(lumpFogs[0].shader, fogsAlone[0].shader);

    ASSERT_EQ(lumpModels.size(), 2u);
    const BSPModel& model = lumpModels[1];
    int insideTops = 0;
    int outsideTops = 0;
    for (int i = model.firstSurface; i < model.firstSurface + model.numSurfaces; ++i) {
        const BSPDrawSurface& s = lumpDrawSurfaces.at(static_cast<size_t>(i));
        Vec3 mins;
        Vec3 maxs;
        BoundsOf(VertsOf(s), mins, maxs);
        if (mins.z != 8 || maxs.z != 8) {
            continue;  // only the top face's pieces
        }
        if (s.fogNum == 0) {
            ++insideTops;
            EXPECT_NEAR(mins.x, 64, 1e-3f);
            EXPECT_NEAR(maxs.x, 128, 1e-3f);
        } else {
            ++outsideTops;
            EXPECT_EQ(s.fogNum, -1);
            EXPECT_GE(mins.x, 128 - 1e-3f);
            EXPECT_NEAR(maxs.x, 192, 1e-3f);
        }
    }
    EXPECT_EQ(insideTops, 1);
    EXPECT_GE(outsideTops, 1);
}

TEST_F(CommunityLevel, OpenSliverIsDroppedAndLeavesTheWorldBoundsAlone) {
    // flat on top at z = 0.5 from x = 100 to 200, then sloping to the floor at x = 456 so gently
    // that the slope snaps onto the top's plane: nothing closes the brush towards +x
    const std::string wedge = "{\n" + PlainSide({-1, 0, 0}, {100, 0, 0}) + PlainSide({0, -1, 0}, {0, 100, 0}) +
                              PlainSide({0, 1, 0}, {0, 164, 0}) + PlainSide({0, 0, -1}, {0, 0, 0}) +
                              PlainSide({0, 0, 1}, {0, 0, 0.5f}) +
                              "( 456 100 0 ) ( 200 100 0.5 ) ( 200 164 0.5 ) community/wall 0 0 0 0.5 0.5\n}\n";
    ASSERT_TRUE(Compile(Room(wedge)));
    EXPECT_TRUE(Has(result.output, "open brush (a side merged into another); dropped\n")) << result.output;
    const BSPModel& world = lumpModels.at(0);
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_GE(world.mins[axis], -16.0f) << "axis " << axis;
        EXPECT_LE(world.maxs[axis], axis == 2 ? 272.0f : 528.0f) << "axis " << axis;
    }
}

}  // namespace
}  // namespace korvex
