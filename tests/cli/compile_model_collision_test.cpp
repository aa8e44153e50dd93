// What placed models ask of a compile beyond their looks, through the real binary: collision
// brushes of their triangles ("spawnflags" 2, "korvex_clipmodel"), lightmaps ("spawnflags" 4,
// "korvex_forcemeta"), and terrain alpha from "korvex_alphamod" rules and volume brushes.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "common/bsp_file.h"
#include "common/entities.h"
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
using test::PointEntity;

constexpr const char* kShaderScript =
    "models/test/clipped\n{\n\tkorvex_clipmodel\n}\n"
    "models/test/ghost\n{\n\tkorvex_clipmodel\n\tsurfaceparm nonsolid\n}\n"
    "models/test/fence\n{\n\tkorvex_clipmodel\n\tsurfaceparm playerclip\n}\n"
    "models/test/lit\n{\n\tkorvex_forcemeta\n}\n"
    "textures/models/terrain\n{\n\tkorvex_alphamod dotproduct2 ( 0 0 1 )\n}\n"
    "textures/models/paint\n{\n\tsurfaceparm nonsolid\n\tsurfaceparm trans\n"
    "\tkorvex_alphamod volume\n\tkorvex_alphamod set 0\n}\n";

// A square of 64 units in the model's z = 0 plane, corners (0, 0), (64, 0), (64, 64), (0, 64),
// as the triangles (0, 1, 2) and (0, 2, 3), every normal +z.
test::Md3WriterModel SquareMD3(const std::string& shader) {
    test::Md3WriterModel model;
    test::Md3WriterSurface surface;
    surface.shaders = {shader};
    const int16_t corners[4][2] = {{0, 0}, {64 * 64, 0}, {64 * 64, 64 * 64}, {0, 64 * 64}};
    for (const auto& c : corners) {
        test::Md3WriterVertex v;
        v.xyz[0] = c[0];
        v.xyz[1] = c[1];
        // latitude and longitude 0: the normal (0, 0, 1)
        v.st[0] = static_cast<float>(c[0]) / 4096.0f;
        v.st[1] = static_cast<float>(c[1]) / 4096.0f;
        surface.vertexes.push_back(v);
    }
    surface.triangles = {{0, 1, 2}, {0, 2, 3}};
    model.surfaces.push_back(surface);
    return model;
}

std::string MiscModel(const std::string& model, const std::string& keys) {
    return "{\n\"classname\" \"misc_model\"\n\"model\" \"" + model + "\"\n\"origin\" \"128 128 32\"\n" + keys + "}\n";
}

// The sealed room inside 0 .. 256 (six walls of "models/wall"), a light, and `more`.
std::string Room(const std::string& worldExtra, const std::string& more) {
    return EntityText("worldspawn", BoxRoomBrushes({0, 0, 0}, {256, 256, 256}, 16, "models/wall") + worldExtra) +
           PointEntity("light", {128, 128, 200}) + more;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const char* ShaderName(int shaderNum) { return lumpShaders.at(static_cast<size_t>(shaderNum)).name; }

// The compiled brushes of the world whose shader is `name`, by number.
std::vector<int> BrushesWithShader(const std::string& name) {
    std::vector<int> out;
    const BSPModel& world = lumpModels.at(0);
    for (int b = world.firstBrush; b < world.firstBrush + world.numBrushes; ++b) {
        if (name == ShaderName(lumpBrushes[static_cast<size_t>(b)].shaderNum)) {
            out.push_back(b);
        }
    }
    return out;
}

// The planes of a compiled brush's sides, in order.
std::vector<BSPPlane> SidePlanes(int brushNum) {
    std::vector<BSPPlane> out;
    const BSPBrush& brush = lumpBrushes.at(static_cast<size_t>(brushNum));
    for (int s = brush.firstSide; s < brush.firstSide + brush.numSides; ++s) {
        out.push_back(lumpPlanes.at(static_cast<size_t>(lumpBrushSides.at(static_cast<size_t>(s)).planeNum)));
    }
    return out;
}

bool BrushHolds(int brushNum, const Vec3& p) {
    for (const BSPPlane& plane : SidePlanes(brushNum)) {
        if (p.x * plane.normal[0] + p.y * plane.normal[1] + p.z * plane.normal[2] - plane.dist > 0) {
            return false;
        }
    }
    return true;
}

// The compiled world leaf holding `p`.
int LeafAt(const Vec3& p) {
    int node = 0;
    while (node >= 0) {
        const BSPNode& n = lumpNodes.at(static_cast<size_t>(node));
        const BSPPlane& plane = lumpPlanes.at(static_cast<size_t>(n.planeNum));
        float d = p.x * plane.normal[0] + p.y * plane.normal[1] + p.z * plane.normal[2] - plane.dist;
        node = n.children[d >= 0 ? 0 : 1];
    }
    return -(node + 1);
}

bool LeafListsBrush(int leafNum, int brushNum) {
    const BSPLeaf& leaf = lumpLeafs.at(static_cast<size_t>(leafNum));
    for (int i = leaf.firstLeafBrush; i < leaf.firstLeafBrush + leaf.numLeafBrushes; ++i) {
        if (lumpLeafBrushes.at(static_cast<size_t>(i)) == brushNum) {
            return true;
        }
    }
    return false;
}

// Expects a side on the plane normal . p = dist.
void ExpectPlane(const BSPPlane& plane, float x, float y, float z, float dist) {
    EXPECT_NEAR(plane.normal[0], x, 1e-5f);
    EXPECT_NEAR(plane.normal[1], y, 1e-5f);
    EXPECT_NEAR(plane.normal[2], z, 1e-5f);
    EXPECT_NEAR(plane.dist, dist, 1e-3f);
}

class ModelCollision : public ::testing::Test {
protected:
    void SetUp() override {
        dir.Write("basez3/scripts/shaderlist.txt", "models\n");
        dir.Write("basez3/scripts/models.shader", kShaderScript);
        for (const char* shader : {"models/test/plain", "models/test/clipped", "models/test/ghost", "models/test/fence",
                                   "models/test/lit"}) {
            std::string name = shader;
            dir.Write("basez3/" + name + ".md3", test::WriteMD3(SquareMD3(name)));
        }
    }
    // Compiles `map` with `options`; loads and validates the result. False (with a failure) when
    // the compile fails.
    bool CompileAndLoad(const std::string& map, const std::vector<std::string>& options = {}) {
        dir.Write("basez3/maps/level.map", map);
        std::vector<std::string> args{"-fs_basepath", dir.path().string()};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(dir / "basez3/maps/level.map");
        test::RunResult r = test::RunKorvex(args, dir.path().string());
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output.find("leaked"), std::string::npos) << r.output;
        if (r.status != 0) {
            return false;
        }
        test::ResetGlobalState();
        LoadBSPFile(dir / "basez3/maps/level.bsp");
        EXPECT_EQ(test::JoinProblems(test::ValidateBSPTables()), "");
        return true;
    }
    test::CleanGlobalState clean;
    test::ScratchDir dir;
};

// The square turned by 90 degrees about z and moved to (128, 128, 32) covers x 64 .. 128,
// y 128 .. 192 at z = 32: triangle A (128, 128) (128, 192) (64, 192), triangle B (128, 128)
// (64, 192) (64, 128). Each brush: its axial sides (box bevels where the triangle has none) at
// -X, +X, -Y, +Y, -Z (the back, 4 below), +Z (the front), then the diagonal edge's side.
TEST_F(ModelCollision, EveryTriangleOfAClipModelBecomesAThinDetailBrush) {
    ASSERT_TRUE(CompileAndLoad(Room("", MiscModel("models/test/plain.md3", "\"angle\" \"90\"\n\"spawnflags\" \"2\"\n"))));
    EXPECT_EQ(lumpModels.at(0).numBrushes, 6 + 2);
    const std::vector<int> brushes = BrushesWithShader("models/test/plain");
    ASSERT_EQ(brushes.size(), 2u);
    const float diagonal = 256.0f / std::sqrt(2.0f);
    const float inv = 1.0f / std::sqrt(2.0f);
    struct Expected {
        float dists[6];  // -X, +X, -Y, +Y, -Z, +Z
        float diagonalSign;
    };
    const Expected expected[2] = {{{-64, 128, -128, 192, -28, 32}, -1}, {{-64, 128, -128, 192, -28, 32}, 1}};
    for (size_t i = 0; i < brushes.size(); ++i) {
        SCOPED_TRACE(i);
        const std::vector<BSPPlane> sides = SidePlanes(brushes[i]);
        ASSERT_EQ(sides.size(), 7u);
        const float* d = expected[i].dists;
        ExpectPlane(sides[0], -1, 0, 0, d[0]);
        ExpectPlane(sides[1], 1, 0, 0, d[1]);
        ExpectPlane(sides[2], 0, -1, 0, d[2]);
        ExpectPlane(sides[3], 0, 1, 0, d[3]);
        ExpectPlane(sides[4], 0, 0, -1, d[4]);
        ExpectPlane(sides[5], 0, 0, 1, d[5]);
        // the diagonal x + y = 256 faces away from each triangle's third corner
        const float s = sides[6].normal[0] < 0 ? -1.0f : 1.0f;
        ExpectPlane(sides[6], s * inv, s * inv, 0, s * diagonal);
    }
    // the two brushes are the two triangles, one of each side of the diagonal
    EXPECT_NE(SidePlanes(brushes[0])[6].normal[0] < 0, SidePlanes(brushes[1])[6].normal[0] < 0);

    // just above the square nothing collides; just below, one brush does
    for (const Vec3& p : {Vec3{120, 180, 33}, Vec3{70, 134, 33}}) {
        for (int b = 0; b < static_cast<int>(lumpBrushes.size()); ++b) {
            EXPECT_FALSE(BrushHolds(b, p)) << "brush " << b;
        }
    }
    for (const Vec3& p : {Vec3{120, 180, 31}, Vec3{70, 134, 31}}) {
        int holding = 0;
        for (int b : brushes) {
            if (BrushHolds(b, p)) {
                ++holding;
                EXPECT_TRUE(LeafListsBrush(LeafAt(p), b)) << "brush " << b;
            }
        }
        EXPECT_EQ(holding, 1);
    }
    // every leaf a model brush reaches into lists it: sample its inside on a grid
    for (int b : brushes) {
        int found = 0;
        for (float x = 64.5f; x < 128; x += 4) {
            for (float y = 128.5f; y < 192; y += 4) {
                const Vec3 p{x, y, 30};
                if (BrushHolds(b, p)) {
                    ++found;
                    EXPECT_TRUE(LeafListsBrush(LeafAt(p), b)) << "brush " << b << " at " << x << " " << y;
                }
            }
        }
        EXPECT_GT(found, 0);
    }
}

TEST_F(ModelCollision, ShadersAndTheSwitchDecideWhichTrianglesCollide) {
    struct Case {
        const char* name;
        std::string model;
        std::string keys;
        std::vector<std::string> options;
        int brushes;
        int contents;  // the compiled shader record's contents of the model brushes
    };
    const Case cases[] = {
        {"no spawnflags, plain shader", "models/test/plain.md3", "", {}, 0, 0},
        {"spawnflags 4 alone", "models/test/plain.md3", "\"spawnflags\" \"4\"\n", {}, 0, 0},
        {"spawnflags 6", "models/test/plain.md3", "\"spawnflags\" \"6\"\n", {}, 2, 0x1},
        {"clipmodel shader", "models/test/clipped.md3", "", {}, 2, 0x1},
        {"nonsolid clipmodel shader", "models/test/ghost.md3", "\"spawnflags\" \"2\"\n", {}, 0, 0},
        {"playerclip clipmodel shader", "models/test/fence.md3", "", {}, 2, 0x10000},
        {"-noclipmodel", "models/test/plain.md3", "\"spawnflags\" \"2\"\n", {"-noclipmodel"}, 0, 0},
        {"-noclipmodel on a clipmodel shader", "models/test/clipped.md3", "", {"-noclipmodel"}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(CompileAndLoad(Room("", MiscModel(c.model, c.keys)), c.options));
        EXPECT_EQ(lumpModels.at(0).numBrushes, 6 + c.brushes);
        std::string shader = c.model.substr(0, c.model.size() - 4);
        std::vector<int> brushes = BrushesWithShader(shader);
        ASSERT_EQ(static_cast<int>(brushes.size()), c.brushes);
        for (int b : brushes) {
            EXPECT_EQ(lumpShaders[static_cast<size_t>(lumpBrushes[static_cast<size_t>(b)].shaderNum)].contentFlags &
                          0x30001,
                      c.contents);
        }
    }
}

// The model's surfaces in the compiled file.
std::vector<const BSPDrawSurface*> SurfacesWithShader(const std::string& name) {
    std::vector<const BSPDrawSurface*> out;
    for (const BSPDrawSurface& s : lumpDrawSurfaces) {
        if (name == ShaderName(s.shaderNum)) {
            out.push_back(&s);
        }
    }
    return out;
}

TEST_F(ModelCollision, LightmappedModelsGoThroughTheMetaMerge) {
    struct Case {
        const char* name;
        std::string model;
        std::string keys;
        bool lightmapped;
    };
    const Case cases[] = {
        {"plain", "models/test/plain.md3", "", false},
        {"spawnflags 4", "models/test/plain.md3", "\"spawnflags\" \"4\"\n", true},
        {"forcemeta shader", "models/test/lit.md3", "", true},
        {"spawnflags 4 with a lightmap scale", "models/test/plain.md3",
         "\"spawnflags\" \"4\"\n\"_lightmapscale\" \"0.5\"\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(CompileAndLoad(Room("", MiscModel(c.model, c.keys))));
        std::vector<const BSPDrawSurface*> surfaces = SurfacesWithShader(c.model.substr(0, c.model.size() - 4));
        // both triangles share plane and shader: one surface either way, a vertex-lit soup or,
        // merged, a lightmapped flat surface
        ASSERT_EQ(surfaces.size(), 1u);
        const BSPDrawSurface& s = *surfaces[0];
        EXPECT_EQ(s.surfaceType, c.lightmapped ? MST_PLANAR : MST_TRIANGLE_SOUP);
        EXPECT_EQ(s.numIndexes, 6);
        EXPECT_EQ(s.numVerts, 4);
        if (!c.lightmapped) {
            EXPECT_LT(s.lightmapNum, 0);
            continue;
        }
        EXPECT_GE(s.lightmapNum, 0);
        // the square is 64 units: 16-unit samples give 5 luxels a side, 8-unit ones 9
        const int expectedSize = Has(c.keys, "_lightmapscale") ? 9 : 5;
        EXPECT_EQ(s.lightmapWidth & 0xffff, expectedSize);
        EXPECT_EQ(s.lightmapHeight & 0xffff, expectedSize);
        for (int v = s.firstVert; v < s.firstVert + s.numVerts; ++v) {
            const DrawVert& dv = lumpDrawVerts.at(static_cast<size_t>(v));
            EXPECT_GT(dv.lightmap[0], 0.0f);
            EXPECT_LT(dv.lightmap[0], 1.0f);
            EXPECT_GT(dv.lightmap[1], 0.0f);
            EXPECT_LT(dv.lightmap[1], 1.0f);
        }
    }
}

// A 3 x 3 planar patch over x 0 .. 128, y 32 .. 96, rising by `rise` along x from z = 16.
std::string Ramp(float rise, float y0) {
    std::string text = "{\npatchDef2\n{\nmodels/terrain\n( 3 3 0 0 0 )\n(\n";
    for (int i = 0; i < 3; ++i) {
        const float x = 16 + 64.0f * static_cast<float>(i);
        const float z = 16 + rise * static_cast<float>(i) / 2;
        text += "( ";
        for (int j = 0; j < 3; ++j) {
            const float y = y0 + 32.0f * static_cast<float>(j);
            text += "( " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z) + " 0 0 ) ";
        }
        text += ")\n";
    }
    return text + ")\n}\n}\n";
}

TEST_F(ModelCollision, AlphaRulesBlendBySlopeAndByVolume) {
    // a flat patch, a ramp rising 4 for every 3 across (normal (-0.8, 0, 0.6)), and a volume
    // brush over the flat patch's first column (x = 16) only
    const std::string world = Ramp(0, 32) + Ramp(128 * 4.0f / 3.0f, 160) +
                              test::PlainBox({0, 0, 0}, {40, 112, 64}, "models/paint");
    ASSERT_TRUE(CompileAndLoad(Room(world, "")));
    // the volume brush is not compiled: only the room's walls
    EXPECT_EQ(lumpModels.at(0).numBrushes, 6);
    EXPECT_TRUE(SurfacesWithShader("textures/models/paint").empty());
    std::vector<const BSPDrawSurface*> patches = SurfacesWithShader("textures/models/terrain");
    ASSERT_EQ(patches.size(), 2u);
    int flatCovered = 0;
    int flatOpen = 0;
    int sloped = 0;
    for (const BSPDrawSurface* s : patches) {
        for (int v = s->firstVert; v < s->firstVert + s->numVerts; ++v) {
            const DrawVert& dv = lumpDrawVerts.at(static_cast<size_t>(v));
            if (dv.xyz[1] > 128) {
                // cos^2 = 0.36 of 255
                EXPECT_EQ(dv.color[3], 92) << "at " << dv.xyz[0];
                ++sloped;
            } else if (dv.xyz[0] < 40) {
                EXPECT_EQ(dv.color[3], 0);
                ++flatCovered;
            } else {
                EXPECT_EQ(dv.color[3], 255);
                ++flatOpen;
            }
        }
    }
    EXPECT_EQ(sloped, 9);
    EXPECT_EQ(flatCovered, 3);
    EXPECT_EQ(flatOpen, 6);
}

// The example level with its crate asking for both: the three stages run, the crate's twelve
// triangles become twelve brushes, and every stage's file passes the validator.
TEST(ModelCollisionExample, TheExampleCrateCollidesAndIsLightmappedThroughEveryStage) {
    test::CleanGlobalState clean;
    test::ScratchDir dir;
    std::filesystem::copy(std::string(KORVEX_SOURCE_DIR) + "/examples/basez3", dir / "basez3",
                          std::filesystem::copy_options::recursive);
    std::string map = test::ReadFileBytes(dir / "basez3/maps/demo.map");
    const std::string crate = "\"classname\" \"misc_model\"\n";
    ASSERT_NE(map.find(crate), std::string::npos);
    map.replace(map.find(crate), crate.size(), crate + "\"spawnflags\" \"6\"\n");
    dir.Write("basez3/maps/demo.map", map);
    const std::string path = dir / "basez3/maps/demo.map";
    int brushesBefore = 0;
    for (const std::vector<std::string>& stage :
         {std::vector<std::string>{"-noclipmodel"}, {}, {"-vis"}, {"-light", "-fast"}}) {
        SCOPED_TRACE(stage.empty() ? "compile" : stage[0]);
        std::vector<std::string> args = stage;
        args.insert(args.end(), {"-fs_basepath", dir.path().string(), path});
        test::RunResult r = test::RunKorvex(args, dir.path().string());
        ASSERT_EQ(r.status, 0) << r.output;
        test::ResetGlobalState();
        LoadBSPFile(dir / "basez3/maps/demo.bsp");
        EXPECT_EQ(test::JoinProblems(test::ValidateBSPTables()), "");
        if (!stage.empty() && stage[0] == "-noclipmodel") {
            brushesBefore = lumpModels.at(0).numBrushes;
            continue;
        }
        EXPECT_EQ(lumpModels.at(0).numBrushes, brushesBefore + 12);
        EXPECT_EQ(BrushesWithShader("textures/demo/door").size(), 12u);
        for (const BSPDrawSurface& s : lumpDrawSurfaces) {
            if (std::string(ShaderName(s.shaderNum)) == "textures/demo/door") {
                EXPECT_GE(s.lightmapNum, 0);
            }
        }
    }
}

// An entity of nothing but a volume brush is no brush model, in a compile and in -onlyents alike,
// so the door after it keeps "*1" in both.
TEST_F(ModelCollision, AVolumeOnlyEntityTakesNoModelNumber) {
    const std::string level =
        Room("", EntityText("func_static", test::PlainBox({0, 0, 0}, {40, 112, 64}, "models/paint")) +
                     EntityText("func_door", test::PlainBox({200, 200, 8}, {208, 208, 16}, "models/door")));
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"-onlyents"}}) {
        SCOPED_TRACE(options.empty() ? "compile" : "-onlyents");
        ASSERT_TRUE(CompileAndLoad(level, options));
        EXPECT_EQ(lumpModels.size(), 2u);
        ParseEntityText();
        std::vector<std::string> models;
        for (const Entity& e : entities) {
            models.push_back(EntityKeyValue(e, "model"));
        }
        EXPECT_EQ(models, (std::vector<std::string>{"", "", "", "*1"}));
    }
}

}  // namespace
}  // namespace korvex
