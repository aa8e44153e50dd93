// Placed models through the real binary: "misc_model" entities in the bundled example level
// whose models come from the game directory, from a .pk3 inside it, or from nowhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/bsp_file.h"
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

// The number of triangle soups in the written file whose shader is `name`.
int SoupsWithShader(const std::string& name) {
    int n = 0;
    for (const BSPDrawSurface& s : lumpDrawSurfaces) {
        if (s.surfaceType == MST_TRIANGLE_SOUP && s.shaderNum >= 0 &&
            static_cast<size_t>(s.shaderNum) < lumpShaders.size() && name == std::string(lumpShaders[static_cast<size_t>(s.shaderNum)].name)) {
            ++n;
        }
    }
    return n;
}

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
    EXPECT_TRUE(Has(r.output, "        3 triangle surfaces\n")) << r.output;
    EXPECT_TRUE(Has(r.output, "        9 triangle vertexes\n")) << r.output;
    EXPECT_FALSE(Has(r.output, "leaked")) << r.output;

    test::ResetGlobalState();
    LoadBSPFile(dir / "basez3/maps/demo.bsp");
    EXPECT_EQ(test::JoinProblems(test::ValidateBSPTables()), "");
    EXPECT_EQ(SoupsWithShader("models/test/loose"), 1);
    EXPECT_EQ(SoupsWithShader("models/test/packed"), 1);
    EXPECT_EQ(SoupsWithShader("textures/test/plank"), 1);
}

}  // namespace
}  // namespace korvex
