/*
 * Checks how misc_model entities turn into triangle surfaces: where the vertexes land, which keys
 * and file types count, and which extra copies the shaders ask for. A test writes model files into
 * a scratch directory, and Insert then loads a small level and runs AddTriangleModels on it.
 * Insert notes the length of the global surface list just before the models go in, and Added
 * returns what lies beyond that mark. Surfaces, shaders and search directories are global, so a
 * test that loads several levels resets them and has to add its directory again before the next
 * Insert.
 */
#include "compiler/surface_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ase_reader.h"
#include "common/messages.h"
#include "common/shaders.h"
#include "common/vfs.h"
#include "compiler/compile_options.h"
#include "compiler/surface.h"
#include "tests/support/archive.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"
#include "tests/support/map_text.h"
#include "tests/support/model_writer.h"

namespace korvex {
namespace {

using test::EntityText;
using test::PlainBox;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Occurrences of `part` in `text`.
int CountOf(const std::string& text, const std::string& part) {
    int n = 0;
    // The search goes on one character after the last hit, so overlapping hits count too: "aa" is
    // found twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// A "misc_model" entity block with the given extra key lines.
std::string MiscModel(const std::string& keys) { return EntityText("misc_model", keys); }

// Each test loads a level whose world is one box, with the models' files in a scratch directory
// that is the file system's one search directory.
class PlacedModels : public ::testing::Test {
protected:
    void SetUp() override { VfsAddDirectory(dir.path().string()); }
    // verbose is a global that one of the tests turns on, and the ASE reader keeps its model in
    // globals as well. Both are put back here so that nothing carries over into the next test.
    void TearDown() override {
        ASE_Free();
        verbose = false;
    }

    // Loads the world (with `worldKeys`) and the entity blocks, then inserts the models.
    TriangleModelCounts Insert(const std::string& entityBlocks, const std::string& worldKeys = "") {
        // The world's keys go in front of its brush, inside the same entity block. The entity
        // blocks follow, so the world stays entity 0.
        test::LoadMapText(EntityText("worldspawn", worldKeys + PlainBox({-64, -64, -64}, {64, 64, 0})) + entityBlocks);
        // Taken after the map is loaded and before the models are added; earlier or later, Added
        // would return too much or too little.
        first = drawSurfs.size();
        // The tree has no nodes, as these tests look at the surface list only. It is gone when
        // Insert returns, while the surfaces stay in the global list.
        std::unique_ptr<Tree> tree = NewTree();
        return AddTriangleModels(*tree);
    }

    // The model surfaces the last Insert added, in order.
    std::vector<const DrawSurf*> Added() const {
        // The pointers lead into the global list, so they must be fetched again after a reset or
        // another Insert.
        std::vector<const DrawSurf*> out;
        for (size_t i = first; i < drawSurfs.size(); ++i) {
            out.push_back(&drawSurfs[i]);
        }
        return out;
    }

    test::CleanGlobalState clean;
    test::ScratchDir dir;
    size_t first = 0;
};

// Positions are compared with a tolerance because the turn goes through sine and cosine, which
// leave small rounding errors at 90 degrees.
void ExpectXyz(const DrawVert& v, float x, float y, float z) {
    EXPECT_NEAR(v.xyz[0], x, 1e-4f);
    EXPECT_NEAR(v.xyz[1], y, 1e-4f);
    EXPECT_NEAR(v.xyz[2], z, 1e-4f);
}

// Normals have unit length and no origin added, so a closer tolerance than for positions will do.
void ExpectNormal(const DrawVert& v, float x, float y, float z) {
    EXPECT_NEAR(v.normal[0], x, 1e-5f);
    EXPECT_NEAR(v.normal[1], y, 1e-5f);
    EXPECT_NEAR(v.normal[2], z, 1e-5f);
}

TEST_F(PlacedModels, TurnedModelLandsWhereTheTurnPutsItWithItsNormalsTurned) {
    dir.Write("models/test/sample.md3", test::WriteMD3(test::SampleMD3()));
    TriangleModelCounts counts =
        Insert(MiscModel("\"model\" \"models/test/sample.md3\"\n\"origin\" \"100 200 300\"\n\"angle\" \"90\"\n"));
    EXPECT_EQ(counts.models, 1);
    EXPECT_EQ(counts.surfaces, 1);
    EXPECT_EQ(counts.vertexes, 3);
    EXPECT_EQ(counts.indexes, 3);
    std::vector<const DrawSurf*> added = Added();
    ASSERT_EQ(added.size(), 1u);
    const DrawSurf& ds = *added[0];
    EXPECT_EQ(ds.surfaceType, DS_TRIANGLES);
    EXPECT_EQ(ds.shader->name, "models/test/hull");
    EXPECT_EQ(ds.lightmapIndex, -1);
    EXPECT_EQ(ds.fogIndex, -1);
    EXPECT_EQ(ds.indexes, (std::vector<int>{0, 1, 2}));
    ASSERT_EQ(ds.vertCount(), 3);
    // (1, 0, 0) -> (0, 1, 0); (0, 2, 0) -> (-2, 0, 0); (0, 0, -3) stays
    ExpectXyz(ds.verts[0], 100, 201, 300);
    // The turn comes first and the origin is added after it: (-2, 0, 0) + (100, 200, 300) gives
    // (98, 200, 300). In the other order the origin would be turned as well.
    ExpectXyz(ds.verts[1], 98, 200, 300);
    ExpectXyz(ds.verts[2], 100, 200, 297);
    // Normals are turned like the positions but not moved by the origin. The third one lies along
    // z, the axis of the turn, and so stays as it is.
    ExpectNormal(ds.verts[0], 0, 1, 0);
    ExpectNormal(ds.verts[1], -1, 0, 0);
    ExpectNormal(ds.verts[2], 0, 0, 1);
    EXPECT_FLOAT_EQ(ds.verts[1].st[0], 0.75f);
    EXPECT_FLOAT_EQ(ds.verts[1].st[1], 0.5f);
    // Model vertexes come out white and opaque with zero lightmap coordinates, matching the
    // lightmap index of -1 above.
    for (const DrawVert& v : ds.verts) {
        EXPECT_EQ(v.color[0], 255);
        EXPECT_EQ(v.color[3], 255);
        EXPECT_EQ(v.lightmap[0], 0.0f);
    }
}

// modelscale stretches all three axes alike, and modelscale_vec replaces it with one factor for
// each axis. A zero in modelscale counts as no key, and a zero vector leaves modelscale in force;
// otherwise the model would shrink to a point.
TEST_F(PlacedModels, ScaleKeysStretchAlongTheWorldAxes) {
    struct Case {
        const char* name;
        std::string keys;
        Vec3 scale;
    };
    const Case cases[] = {
        {"no keys", "", {1, 1, 1}},
        {"modelscale 2", "\"modelscale\" \"2\"\n", {2, 2, 2}},
        {"modelscale 0", "\"modelscale\" \"0\"\n", {1, 1, 1}},
        {"modelscale_vec overrides", "\"modelscale\" \"2\"\n\"modelscale_vec\" \"1 1 3\"\n", {1, 1, 3}},
        {"zero modelscale_vec ignored", "\"modelscale\" \"2\"\n\"modelscale_vec\" \"0 0 0\"\n", {2, 2, 2}},
    };
    dir.Write("models/test/sample.md3", test::WriteMD3(test::SampleMD3()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset clears out the level of the case before, and the search directory with it, so
        // the directory is added anew.
        test::ResetGlobalState();
        VfsAddDirectory(dir.path().string());
        Insert(MiscModel("\"model\" \"models/test/sample.md3\"\n\"origin\" \"8 0 0\"\n" + c.keys));
        std::vector<const DrawSurf*> added = Added();
        ASSERT_EQ(added.size(), 1u);
        // The sample vertexes are (1, 0, 0), (0, 2, 0) and (0, 0, -3), and the scale acts before
        // the origin is added. With modelscale 2 the first lands at 8 + 2 = 10; with "1 1 3" the
        // last has z = -9.
        ExpectXyz(added[0]->verts[0], 8 + c.scale.x, 0, 0);
        ExpectXyz(added[0]->verts[1], 8, 2 * c.scale.y, 0);
        ExpectXyz(added[0]->verts[2], 8, 0, -3 * c.scale.z);
        ExpectNormal(added[0]->verts[0], 1, 0, 0);  // the scale leaves normals alone
    }
}

TEST_F(PlacedModels, TwoEntitiesNamingOneModelLoadItOnceAndInsertItTwice) {
    dir.Write("models/test/two.md3", test::WriteMD3(test::SampleMD3(true)));
    verbose = true;
    test::MessageCapture messages;
    TriangleModelCounts counts = Insert(MiscModel("\"model\" \"models/test/two.md3\"\n\"origin\" \"0 0 0\"\n") +
                                        MiscModel("\"model\" \"models/test/two.md3\"\n\"origin\" \"32 0 0\"\n"));
    // The loading line is printed when the file is read, so a single one shows that the second
    // entity used the model already in memory.
    EXPECT_EQ(CountOf(messages.text(), "Loading model models/test/two.md3...\n"), 1) << messages.text();
    EXPECT_EQ(counts.models, 2);
    EXPECT_EQ(counts.surfaces, 4);
    // This sample has two surfaces, one with 3 vertexes and 3 indexes and one with 4 and 6. Placed
    // twice, that makes 14 vertexes and 18 indexes.
    EXPECT_EQ(counts.vertexes, 2 * (3 + 4));
    EXPECT_EQ(counts.indexes, 2 * (3 + 6));
    std::vector<const DrawSurf*> added = Added();
    ASSERT_EQ(added.size(), 4u);
    EXPECT_EQ(added[1]->shader->name, "models/test/fin");
    // Surfaces come in entity order: 0 and 1 belong to the first model, 2 and 3 to the second.
    // Surface 2 is therefore surface 0 again, 32 units along x.
    EXPECT_NEAR(added[2]->verts[0].xyz[0], added[0]->verts[0].xyz[0] + 32, 1e-4f);
    EXPECT_TRUE(Has(messages.text(), "        2 triangle models\n"));
    EXPECT_TRUE(Has(messages.text(), "        4 triangle surfaces\n"));
    EXPECT_TRUE(Has(messages.text(), "       14 triangle vertexes\n"));
    EXPECT_TRUE(Has(messages.text(), "       18 triangle indexes\n"));
}

TEST_F(PlacedModels, InvalidTriangleIndexWarnsAndUsesVertexZero) {
    test::Md3WriterModel model = test::SampleMD3();
    test::Md3WriterVertex extra;
    extra.xyz[0] = 640;
    model.surfaces[0].vertexes.push_back(extra);  // four vertexes
    // With four vertexes the valid indexes are 0 to 3, so 5 is out of range while 3 is allowed.
    model.surfaces[0].triangles = {{0, 1, 5}, {3, 2, 1}};
    dir.Write("models/test/bad.md3", test::WriteMD3(model));
    test::MessageCapture messages;
    Insert(MiscModel("\"model\" \"models/test/bad.md3\"\n"));
    EXPECT_TRUE(Has(messages.text(), "WARNING: MD3 models/test/bad.md3 has invalid index 5\n")) << messages.text();
    std::vector<const DrawSurf*> added = Added();
    ASSERT_EQ(added.size(), 1u);
    // Only the bad index is changed, to 0. Its triangle stays in the list as (0, 1, 0), without
    // area, and the index count remains a multiple of three.
    EXPECT_EQ(added[0]->indexes, (std::vector<int>{0, 1, 0, 3, 2, 1}));
}

// The extensions md3 and MD3 are accepted, but a mix such as Md3 is an unknown type. The warning
// for an entity without a model key gives its origin cut to whole numbers, so -1.7 and 2.9 appear
// as -1 and 2. A missing MD3 file adds no surface and gives no model warning.
TEST_F(PlacedModels, OnlyTheTwoLetterCasesOfAnExtensionNameAModelType) {
    struct Case {
        const char* name;
        std::string keys;
        size_t surfaces;
        std::string message;  // expected in the output; empty: no model warning at all
    };
    const Case cases[] = {
        {"lower case", "\"model\" \"models/test/lower.md3\"\n", 1, ""},
        {"upper case", "\"model\" \"models/test/UPPER.MD3\"\n", 1, ""},
        {"mixed case", "\"model\" \"models/test/mixed.Md3\"\n", 0, "Unknown misc_model type: models/test/mixed.Md3\n"},
        {"other type", "\"model\" \"models/test/crate.obj\"\n", 0, "Unknown misc_model type: models/test/crate.obj\n"},
        {"no model key", "\"origin\" \"-1.7 2.9 3\"\n", 0, "WARNING: misc_model at -1 2 3 without a model key\n"},
        {"missing file", "\"model\" \"models/test/absent.md3\"\n", 0, ""},
    };
    std::string bytes = test::WriteMD3(test::SampleMD3());
    // The mixed-case file really exists, so its case fails because of the extension and not for
    // want of a file.
    for (const char* name : {"lower.md3", "UPPER.MD3", "mixed.Md3"}) {
        dir.Write(std::string("models/test/") + name, bytes);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ResetGlobalState();
        VfsAddDirectory(dir.path().string());
        test::MessageCapture messages;
        Insert(MiscModel(c.keys));
        EXPECT_EQ(Added().size(), c.surfaces);
        if (c.message.empty()) {
            // Both warnings in the table contain "misc_model", so its absence rules out either of
            // them.
            EXPECT_FALSE(Has(messages.text(), "misc_model")) << messages.text();
            EXPECT_FALSE(Has(messages.text(), "R_LoadMD3")) << messages.text();
        } else {
            EXPECT_TRUE(Has(messages.text(), c.message)) << messages.text();
        }
    }
}

TEST_F(PlacedModels, ModelsAreFoundInsideArchives) {
    test::ScratchDir source;
    // The loose file lies in a directory that is never searched, so the model can be reached only
    // through the archive.
    source.Write("models/test/packed.md3", test::WriteMD3(test::SampleMD3()));
    test::MakeZip(dir / "models.pk3", source.path().string(), {"models/test/packed.md3"});
    test::ResetGlobalState();
    // SetUp added the directory before the archive was in it, so it is added again after a reset,
    // now that the archive exists.
    VfsAddDirectory(dir.path().string());
    TriangleModelCounts counts = Insert(MiscModel("\"model\" \"models/test/packed.md3\"\n"));
    EXPECT_EQ(counts.models, 1);
    EXPECT_EQ(Added().size(), 1u);
}

// For an ASE model only the origin counts; the angle and modelscale keys are given here to show
// that they change nothing. The first vertex, kept as (-2, 1, 3), lands at (8, 21, 33). A doubled
// or turned model would miss these positions.
TEST_F(PlacedModels, AseModelIsMovedButNeitherTurnedNorScaled) {
    dir.Write("models/test/box.ase", test::WriteASE(test::SampleASE()));
    TriangleModelCounts counts = Insert(MiscModel(
        "\"model\" \"models/test/box.ase\"\n\"origin\" \"10 20 30\"\n\"angle\" \"90\"\n\"modelscale\" \"2\"\n"));
    EXPECT_EQ(counts.models, 1);
    EXPECT_EQ(counts.surfaces, 1);
    EXPECT_EQ(counts.vertexes, 3);
    EXPECT_EQ(counts.indexes, 3);
    std::vector<const DrawSurf*> added = Added();
    ASSERT_EQ(added.size(), 1u);
    const DrawSurf& ds = *added[0];
    EXPECT_EQ(ds.surfaceType, DS_TRIANGLES);
    EXPECT_EQ(ds.shader->name, "textures/test/plank");
    EXPECT_EQ(ds.indexes, (std::vector<int>{0, 1, 2}));
    ASSERT_EQ(ds.vertCount(), 3);
    // written (1, 2, 3), (4, 5, 6), (7, 8, 9) are kept as (-y, x, z), the face wound (0, 2, 1)
    ExpectXyz(ds.verts[0], 10 - 2, 20 + 1, 30 + 3);
    // The second vertex in the surface is the third one written, since the winding (0, 2, 1) swaps
    // the last two.
    ExpectXyz(ds.verts[1], 10 - 8, 20 + 7, 30 + 9);
    ExpectXyz(ds.verts[2], 10 - 5, 20 + 4, 30 + 6);
    EXPECT_FLOAT_EQ(ds.verts[0].st[0], 0.1f);
    EXPECT_FLOAT_EQ(ds.verts[0].st[1], 0.75f);
    EXPECT_EQ(ds.verts[2].color[3], 255);
}

TEST_F(PlacedModels, MissingAseModelIsFatalWhereAMissingMd3IsSkipped) {
    // The fatal error is raised inside Insert, so no counts come back and only its message can be
    // checked.
    std::string message = test::ExpectFatal([&] { Insert(MiscModel("\"model\" \"models/test/absent.ase\"\n")); });
    EXPECT_EQ(message, "File not found 'models/test/absent.ase'");
}

TEST_F(PlacedModels, CelAndCloneShadersAddCopies) {
    dir.Write("models/test/sample.md3", test::WriteMD3(test::SampleMD3()));
    // The clone is set on the shader before Insert, because the model's surface looks its shader
    // up by name and finds this same entry.
    FindShaderInfo("models/test/hull")->cloneShader = "models/test/hull_copy";
    Insert(MiscModel("\"model\" \"models/test/sample.md3\"\n"), "\"_celshader\" \"cel/ink\"\n");
    std::vector<const DrawSurf*> added = Added();
    ASSERT_EQ(added.size(), 3u);
    // The original comes first, then the cel copy, then the clone. The cel name is given without
    // "textures/", which is put in front of it.
    EXPECT_EQ(added[0]->shader->name, "models/test/hull");
    EXPECT_EQ(added[1]->shader->name, "textures/cel/ink");
    EXPECT_EQ(added[2]->shader->name, "models/test/hull_copy");
    EXPECT_EQ(added[2]->verts, added[0]->verts);

    // the entity's own cel shader wins over the world's
    test::ResetGlobalState();
    VfsAddDirectory(dir.path().string());
    // The reset also dropped the clone set on the hull shader, so only the original and one cel
    // copy are left. The entity's cel shader takes the place of the world's and does not add a
    // second copy.
    Insert(MiscModel("\"model\" \"models/test/sample.md3\"\n\"_celshader\" \"cel/own\"\n"), "\"_celshader\" \"cel/ink\"\n");
    added = Added();
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[1]->shader->name, "textures/cel/own");
}

TEST_F(PlacedModels, FlatShadingTakesTheShadersFlatTextureCoordinates) {
    dir.Write("models/test/sample.md3", test::WriteMD3(test::SampleMD3()));
    ShaderInfo* hull = FindShaderInfo("models/test/hull");
    hull->flatST[0] = 0.125f;
    hull->flatST[1] = 0.875f;
    // With this option on, the shader's flat coordinates replace those stored in the model, so the
    // vertexes of a surface all share one texture point.
    compileOptions.flat = true;
    Insert(MiscModel("\"model\" \"models/test/sample.md3\"\n"));
    std::vector<const DrawSurf*> added = Added();
    ASSERT_EQ(added.size(), 1u);
    for (const DrawVert& v : added[0]->verts) {
        // An exact comparison is possible because 0.125 and 0.875 have exact float values and are
        // copied without arithmetic.
        EXPECT_EQ(v.st[0], 0.125f);
        EXPECT_EQ(v.st[1], 0.875f);
    }
}

}  // namespace
}  // namespace korvex
