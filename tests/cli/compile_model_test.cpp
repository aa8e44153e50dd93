// Placed models through the real binary: "misc_model" entities in the bundled example level
// whose models come from the game directory, from a .pk3 inside it, or from nowhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/bsp_file.h"
#include "common/vec_math.h"
#include "tests/support/archive.h"
#include "tests/support/bsp_validator.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"
#include "tests/support/model_writer.h"
#include "tests/support/run_korvex.h"

namespace korvex {
namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string MiscModel(const std::string& model, const std::string& origin, const std::string& extra = "") {
    return "{\n\"classname\" \"misc_model\"\n\"model\" \"" + model + "\"\n\"origin\" \"" + origin + "\"\n" + extra +
           "}\n";
}

// True when `s` of the written file is a triangle soup whose shader is `name`.
bool IsSoupWithShader(const BSPDrawSurface& s, const std::string& name) {
    return s.surfaceType == MST_TRIANGLE_SOUP && s.shaderNum >= 0 &&
           static_cast<size_t>(s.shaderNum) < lumpShaders.size() &&
           name == lumpShaders[static_cast<size_t>(s.shaderNum)].name;
}

// The number of triangle soups in the written file whose shader is `name`.
int SoupsWithShader(const std::string& name) {
    int n = 0;
    for (const BSPDrawSurface& s : lumpDrawSurfaces) {
        n += IsSoupWithShader(s, name) ? 1 : 0;
    }
    return n;
}

// The vertex of corner `k` of triangle `t` of `s`.
const DrawVert& Corner(const BSPDrawSurface& s, int t, int k) {
    int32_t index = lumpDrawIndexes.at(static_cast<size_t>(s.firstIndex + 3 * t + k));
    return lumpDrawVerts.at(static_cast<size_t>(s.firstVert + index));
}

Vec3 Position(const DrawVert& v) { return {v.xyz[0], v.xyz[1], v.xyz[2]}; }

TEST(CompileModels, PlacedModelsFromTheGameDirectoryAndAnArchiveAreCompiledIn) {
    test::CleanGlobalState clean;
    test::ScratchDir dir;
    std::filesystem::copy(std::string(KORVEX_SOURCE_DIR) + "/examples/basez3", dir / "basez3",
                          std::filesystem::copy_options::recursive);
    // a loose model, one inside an archive, an ASE model, one that is nowhere
    test::Md3WriterModel loose = test::SampleMD3();
    loose.surfaces[0].shaders = {"models/test/loose"};
    dir.Write("basez3/models/test/loose.md3", test::WriteMD3(loose));
    test::ScratchDir source;
    test::Md3WriterModel packed = test::SampleMD3();
    packed.surfaces[0].shaders = {"models/test/packed"};
    source.Write("models/test/packed.md3", test::WriteMD3(packed));
    test::MakeZip(dir / "basez3/models.pk3", source.path().string(), {"models/test/packed.md3"});
    dir.Write("basez3/models/test/box.ase", test::WriteASE(test::SampleASE()));

    std::string map = test::ReadFileBytes(dir / "basez3/maps/demo.map");
    map += MiscModel("models/test/loose.md3", "-200 0 32", "\"angle\" \"90\"\n\"modelscale\" \"4\"\n");
    map += MiscModel("models/test/packed.md3", "-200 64 32");
    map += MiscModel("models/test/box.ase", "-200 -64 32");
    map += MiscModel("models/test/absent.md3", "-200 -96 32");
    dir.Write("basez3/maps/demo.map", map);

    test::RunResult r = test::RunKorvex({"-fs_basepath", dir.path().string(), dir / "basez3/maps/demo.map"},
                                        dir.path().string());
    ASSERT_EQ(r.status, 0) << r.output;
    // the level's own crate (24 vertexes) and the three models found
    EXPECT_TRUE(Has(r.output, "        4 triangle surfaces\n")) << r.output;
    EXPECT_TRUE(Has(r.output, "       33 triangle vertexes\n")) << r.output;
    EXPECT_FALSE(Has(r.output, "leaked")) << r.output;

    test::ResetGlobalState();
    LoadBSPFile(dir / "basez3/maps/demo.bsp");
    EXPECT_EQ(test::JoinProblems(test::ValidateBSPTables()), "");
    EXPECT_EQ(SoupsWithShader("models/test/loose"), 1);
    EXPECT_EQ(SoupsWithShader("models/test/packed"), 1);
    EXPECT_EQ(SoupsWithShader("textures/test/plank"), 1);
}

// The example level's crate: one soup of 12 triangles, each facing the way its vertex normals
// point (the engine draws a triangle a, b, c facing (c - a) x (b - a)).
TEST(CompileModels, TheExampleCrateFacesOut) {
    test::CleanGlobalState clean;
    test::ScratchDir dir;
    std::filesystem::copy(std::string(KORVEX_SOURCE_DIR) + "/examples/basez3", dir / "basez3",
                          std::filesystem::copy_options::recursive);
    test::RunResult r = test::RunKorvex({"-fs_basepath", dir.path().string(), dir / "basez3/maps/demo.map"},
                                        dir.path().string());
    ASSERT_EQ(r.status, 0) << r.output;
    test::ResetGlobalState();
    LoadBSPFile(dir / "basez3/maps/demo.bsp");
    ASSERT_EQ(SoupsWithShader("textures/demo/door"), 1);
    for (const BSPDrawSurface& s : lumpDrawSurfaces) {
        if (!IsSoupWithShader(s, "textures/demo/door")) {
            continue;
        }
        ASSERT_EQ(s.numIndexes, 36);
        ASSERT_EQ(s.numVerts, 24);
        for (int t = 0; t < s.numIndexes / 3; ++t) {
            const DrawVert& a = Corner(s, t, 0);
            Vec3 facing = CrossProduct(Position(Corner(s, t, 2)) - Position(a), Position(Corner(s, t, 1)) - Position(a));
            Vec3 normal{a.normal[0], a.normal[1], a.normal[2]};
            EXPECT_GT(DotProduct(facing, normal), 0) << "triangle " << t;
        }
    }
}

}  // namespace
}  // namespace korvex
