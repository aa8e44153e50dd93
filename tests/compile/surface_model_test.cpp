/*
 * Places misc_model entities in a one-box level and checks the triangle surfaces they add to the
 * global drawSurfs. Insert turns the entity blocks into a loaded map, notes how many surfaces
 * exist, and runs AddTriangleModels; Added then returns what lies past that mark. Model files are
 * written to the scratch directory and found through the virtual file system, for MD3 as well as
 * ASE. Level, shaders and search directories are global, so a test that loads a second level
 * resets them and adds the directory again before calling Insert.
 */
#include "compile/surface_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ase_reader.h"
#include "common/messages.h"
#include "common/shaders.h"
#include "common/vfs.h"
#include "compile/compile_options.h"
#include "compile/surface.h"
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
    // The search resumes one character after a hit, so overlapping hits count: "aa" is found twice
    // in "aaa".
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
    void TearDown() override {
        ASE_Free();
        verbose = false;
    }

    // Loads the world (with `worldKeys`) and the entity blocks, then inserts the models.
    TriangleModelCounts Insert(const std::string& entityBlocks, const std::string& worldKeys = "") {
        // The world goes first because entity 0 is the world; the blocks that follow are numbered
        // from 1.
        test::LoadMapText(EntityText("worldspawn", worldKeys + PlainBox({-64, -64, -64}, {64, 64, 0})) + entityBlocks);
        // Taken after the load and before the insertion, so surfaces the map itself brought do not
        // count as added.
        first = drawSurfs.size();
        std::unique_ptr<Tree> tree = NewTree();
        return AddTriangleModels(*tree);
    }

    // The model surfaces the last Insert added, in order.
    std::vector<const DrawSurf*> Added() const {
        // Pointers into drawSurfs, so they must be fetched again after another Insert or a reset.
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

void ExpectXyz(const DrawVert& v, float x, float y, float z) {
    // Near 300 neighbouring floats are about 0.00003 apart, so 0.0001 allows for a few rounding
    // steps.
    EXPECT_NEAR(v.xyz[0], x, 1e-4f);
    EXPECT_NEAR(v.xyz[1], y, 1e-4f);
    EXPECT_NEAR(v.xyz[2], z, 1e-4f);
}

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
    // The turn is about the model's own origin and the entity's origin is added last: (-2, 0, 0) +
    // (100, 200, 300) = (98, 200, 300).
    ExpectXyz(ds.verts[1], 98, 200, 300);
    ExpectXyz(ds.verts[2], 100, 200, 297);
    ExpectNormal(ds.verts[0], 0, 1, 0);
    ExpectNormal(ds.verts[1], -1, 0, 0);
    ExpectNormal(ds.verts[2], 0, 0, 1);
    EXPECT_FLOAT_EQ(ds.verts[1].st[0], 0.75f);
    EXPECT_FLOAT_EQ(ds.verts[1].st[1], 0.5f);
    // MD3 files hold no vertex colours, so the vertexes come out white and opaque, with lightmap
    // coordinates still at zero.
    for (const DrawVert& v : ds.verts) {
        EXPECT_EQ(v.color[0], 255);
        EXPECT_EQ(v.color[3], 255);
        EXPECT_EQ(v.lightmap[0], 0.0f);
    }
}

TEST_F(PlacedModels, ScaleKeysStretchAlongTheWorldAxes) {
    struct Case {
        const char* name;
        std::string keys;
        Vec3 scale;
    };
    // A zero scale counts as not given, in either key. modelscale_vec replaces modelscale and is
    // not multiplied with it: 2 and (1, 1, 3) give (1, 1, 3), not (2, 2, 6).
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
        // The reset also drops the search directory, so it is added again; the model file written
        // before the loop stays on disk.
        test::ResetGlobalState();
        VfsAddDirectory(dir.path().string());
        Insert(MiscModel("\"model\" \"models/test/sample.md3\"\n\"origin\" \"8 0 0\"\n" + c.keys));
        std::vector<const DrawSurf*> added = Added();
        ASSERT_EQ(added.size(), 1u);
        // The scale is applied before the origin: with modelscale 2 the vertex at x 1 lands at 8 +
        // 2 = 10, not at (8 + 1) * 2 = 18.
        ExpectXyz(added[0]->verts[0], 8 + c.scale.x, 0, 0);
        ExpectXyz(added[0]->verts[1], 8, 2 * c.scale.y, 0);
        ExpectXyz(added[0]->verts[2], 8, 0, -3 * c.scale.z);
        ExpectNormal(added[0]->verts[0], 1, 0, 0);  // the scale leaves normals alone
    }
}

TEST_F(PlacedModels, TwoEntitiesNamingOneModelLoadItOnceAndInsertItTwice) {
    dir.Write("models/test/two.md3", test::WriteMD3(test::SampleMD3(true)));
    // Needed for the loading line, whose count shows how often the file was read.
    verbose = true;
    test::MessageCapture messages;
    TriangleModelCounts counts = Insert(MiscModel("\"model\" \"models/test/two.md3\"\n\"origin\" \"0 0 0\"\n") +
                                        MiscModel("\"model\" \"models/test/two.md3\"\n\"origin\" \"32 0 0\"\n"));
    EXPECT_EQ(CountOf(messages.text(), "Loading model models/test/two.md3...\n"), 1) << messages.text();
    EXPECT_EQ(counts.models, 2);
    EXPECT_EQ(counts.surfaces, 4);
    // The totals count placements, not files: `hull` has 3 vertexes and 3 indexes, `fin` 4 and 6,
    // so two entities make 14 and 18.
    EXPECT_EQ(counts.vertexes, 2 * (3 + 4));
    EXPECT_EQ(counts.indexes, 2 * (3 + 6));
    std::vector<const DrawSurf*> added = Added();
    ASSERT_EQ(added.size(), 4u);
    EXPECT_EQ(added[1]->shader->name, "models/test/fin");
    // Surfaces are added entity by entity, so number 2 is the second entity's `hull`, moved 32
    // along x.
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
    // Makes index 3 valid, so 5 is the one bad index in the triangles below.
    model.surfaces[0].vertexes.push_back(extra);  // four vertexes
    model.surfaces[0].triangles = {{0, 1, 5}, {3, 2, 1}};
    dir.Write("models/test/bad.md3", test::WriteMD3(model));
    test::MessageCapture messages;
    Insert(MiscModel("\"model\" \"models/test/bad.md3\"\n"));
    EXPECT_TRUE(Has(messages.text(), "WARNING: MD3 models/test/bad.md3 has invalid index 5\n")) << messages.text();
    std::vector<const DrawSurf*> added = Added();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0]->indexes, (std::vector<int>{0, 1, 0, 3, 2, 1}));
}

TEST_F(PlacedModels, OnlyTheTwoLetterCasesOfAnExtensionNameAModelType) {
    struct Case {
        const char* name;
        std::string keys;
        size_t surfaces;
        std::string message;  // expected in the output; empty: no model warning at all
    };
    // An extension has to be all lower or all upper case; .Md3 is refused although its file
    // exists. Coordinates in the messages are cut toward zero, -1.7 to -1 and 24.9 to 24, where
    // rounding down would give -2 for the first.
    const Case cases[] = {
        {"lower case", "\"model\" \"models/test/lower.md3\"\n", 1, ""},
        {"upper case", "\"model\" \"models/test/UPPER.MD3\"\n", 1, ""},
        {"mixed case", "\"model\" \"models/test/mixed.Md3\"\n", 0, "Unknown misc_model type: models/test/mixed.Md3\n"},
        {"other type", "\"model\" \"models/test/crate.obj\"\n", 0, "Unknown misc_model type: models/test/crate.obj\n"},
        {"no model key", "\"origin\" \"-1.7 2.9 3\"\n", 0, "WARNING: misc_model at -1 2 3 without a model key\n"},
        {"missing file", "\"model\" \"models/test/absent.md3\"\n\"origin\" \"8 -16 24.9\"\n", 0,
         "WARNING: misc_model at 8 -16 24: model models/test/absent.md3 not found\n"},
    };
    std::string bytes = test::WriteMD3(test::SampleMD3());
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
            EXPECT_FALSE(Has(messages.text(), "misc_model")) << messages.text();
            EXPECT_FALSE(Has(messages.text(), "R_LoadMD3")) << messages.text();
        } else {
            EXPECT_TRUE(Has(messages.text(), c.message)) << messages.text();
        }
    }
}

TEST_F(PlacedModels, ModelsAreFoundInsideArchives) {
    test::ScratchDir source;
    source.Write("models/test/packed.md3", test::WriteMD3(test::SampleMD3()));
    test::MakeZip(dir / "models.pk3", source.path().string(), {"models/test/packed.md3"});
    // SetUp added the directory while the archive did not exist yet; the reset and the second
    // VfsAddDirectory let it be picked up.
    test::ResetGlobalState();
    VfsAddDirectory(dir.path().string());
    TriangleModelCounts counts = Insert(MiscModel("\"model\" \"models/test/packed.md3\"\n"));
    EXPECT_EQ(counts.models, 1);
    EXPECT_EQ(Added().size(), 1u);
}

TEST_F(PlacedModels, AseModelIsTurnedThenScaledFromTheFilesOwnAxes) {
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
    // Vertexes are laid out in the order the face names them, so the indexes simply run 0, 1, 2.
    EXPECT_EQ(ds.indexes, (std::vector<int>{0, 1, 2}));
    ASSERT_EQ(ds.vertCount(), 3);
    // written (1, 2, 3), (4, 5, 6), (7, 8, 9), the face wound (0, 2, 1); a quarter turn takes
    // (x, y, z) to (-y, x, z), then everything doubles
    ExpectXyz(ds.verts[0], 10 - 4, 20 + 2, 30 + 6);
    // The file's third vertex comes second because of the winding: (7, 8, 9) turns to (-8, 7, 9)
    // and doubles to (-16, 14, 18).
    ExpectXyz(ds.verts[1], 10 - 16, 20 + 14, 30 + 18);
    ExpectXyz(ds.verts[2], 10 - 10, 20 + 8, 30 + 12);
    EXPECT_FLOAT_EQ(ds.verts[0].st[0], 0.1f);
    EXPECT_FLOAT_EQ(ds.verts[0].st[1], 0.75f);
    EXPECT_EQ(ds.verts[2].color[3], 255);
}

// Bounds of a surface's vertexes.
void SurfaceBounds(const DrawSurf& ds, Vec3& mins, Vec3& maxs) {
    // Must come first, or the box would also take in whatever the caller's vectors held.
    ResetBounds(mins, maxs);
    for (const DrawVert& v : ds.verts) {
        ExtendBounds(Vec3{v.xyz[0], v.xyz[1], v.xyz[2]}, mins, maxs);
    }
}

TEST_F(PlacedModels, AsePlankLiesWhereItsTurnAndScalePutIt) {
    struct Case {
        const char* name;
        std::string keys;
        Vec3 plankMins, plankMaxs;  // from the origin
        Vec3 plankNormal;           // the file's (0.6, 0, 0.8) turned
        Vec3 trimNormal;            // the triangles' own +z turned
    };
    // The plank is 8 long and 2 wide, flat at z 0. At angle 90 its length runs along y and its
    // width along -x, giving (-2, 0, 0) to (0, 8, 0). Its file normal (0.6, 0, 0.8) has length 1
    // but is not square to the plank, which tells a normal read from the file apart from one
    // worked out from the triangles.
    const Case cases[] = {
        {"angle 0", "", {0, 0, 0}, {8, 2, 0}, {0.6f, 0, 0.8f}, {0, 0, 1}},
        {"angle 90", "\"angle\" \"90\"\n", {-2, 0, 0}, {0, 8, 0}, {0, 0.6f, 0.8f}, {0, 0, 1}},
        {"angle 180", "\"angle\" \"180\"\n", {-8, -2, 0}, {0, 0, 0}, {-0.6f, 0, 0.8f}, {0, 0, 1}},
        // pitch 90 tips the front (x) straight down, roll 180 turns left (y) to right and up (z)
        // to the back: x -> -z, y -> -y, z -> -x; "angles" wins over "angle"
        {"angles 90 0 180", "\"angle\" \"45\"\n\"angles\" \"90 0 180\"\n", {0, -2, -8}, {0, 0, 0},
         {-0.8f, 0, -0.6f}, {-1, 0, 0}},
        {"modelscale 2", "\"modelscale\" \"2\"\n", {0, 0, 0}, {16, 4, 0}, {0.6f, 0, 0.8f}, {0, 0, 1}},
    };
    dir.Write("models/test/plank.ase", test::WriteASE(test::PlankASE()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ResetGlobalState();
        VfsAddDirectory(dir.path().string());
        test::MessageCapture messages;
        Insert(MiscModel("\"model\" \"models/test/plank.ase\"\n\"origin\" \"100 200 300\"\n" + c.keys));
        EXPECT_FALSE(Has(messages.text(), "illegal material name")) << messages.text();
        std::vector<const DrawSurf*> added = Added();
        ASSERT_EQ(added.size(), 2u);
        EXPECT_EQ(added[0]->shader->name, "textures/base_trim/dark_tin2");
        EXPECT_EQ(added[1]->shader->name, "models/props/trim");
        Vec3 mins;
        Vec3 maxs;
        SurfaceBounds(*added[0], mins, maxs);
        const Vec3 origin{100, 200, 300};
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_NEAR(mins[axis], origin[axis] + c.plankMins[axis], 1e-4f) << "axis " << axis;
            EXPECT_NEAR(maxs[axis], origin[axis] + c.plankMaxs[axis], 1e-4f) << "axis " << axis;
        }
        // Scaling leaves the normals alone, so the modelscale row expects the same ones as angle
        // 0.
        for (const DrawVert& v : added[0]->verts) {
            ExpectNormal(v, c.plankNormal.x, c.plankNormal.y, c.plankNormal.z);
        }
        for (const DrawVert& v : added[1]->verts) {
            ExpectNormal(v, c.trimNormal.x, c.trimNormal.y, c.trimNormal.z);
        }
    }
}

TEST_F(PlacedModels, Md3AnglesTurnInPitchYawRollOrder) {
    struct Case {
        const char* name;
        std::string keys;
        Vec3 v0, v1, v2;  // where (1, 0, 0), (0, 2, 0), (0, 0, -3) land
        Vec3 n0;          // where the normal +x goes
    };
    // In "angles" the order is pitch, yaw, roll, but the turns apply as roll, pitch, yaw. In the
    // last row +x stays under roll, goes to -z under pitch and stays under yaw; the reverse order
    // would send it to +z. At pitch 90 the roll and yaw given cancel, so the row lands where pitch
    // alone does.
    const Case cases[] = {
        {"yaw alone is the angle", "\"angles\" \"0 90 0\"\n", {0, 1, 0}, {-2, 0, 0}, {0, 0, -3}, {0, 1, 0}},
        {"angles win over angle", "\"angle\" \"90\"\n\"angles\" \"0 0 0\"\n", {1, 0, 0}, {0, 2, 0}, {0, 0, -3},
         {1, 0, 0}},
        {"pitch tips the front down", "\"angles\" \"90 0 0\"\n", {0, 0, -1}, {0, 2, 0}, {-3, 0, 0}, {0, 0, -1}},
        {"roll lifts the left side", "\"angles\" \"0 0 90\"\n", {1, 0, 0}, {0, 0, 2}, {0, 3, 0}, {1, 0, 0}},
        // roll first, then pitch, then yaw: z -> -y -> -y -> +x; y -> z -> x -> y
        {"all three", "\"angles\" \"90 90 90\"\n", {0, 0, -1}, {0, 2, 0}, {-3, 0, 0}, {0, 0, -1}},
    };
    dir.Write("models/test/sample.md3", test::WriteMD3(test::SampleMD3()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ResetGlobalState();
        VfsAddDirectory(dir.path().string());
        Insert(MiscModel("\"model\" \"models/test/sample.md3\"\n" + c.keys));
        std::vector<const DrawSurf*> added = Added();
        ASSERT_EQ(added.size(), 1u);
        ExpectXyz(added[0]->verts[0], c.v0.x, c.v0.y, c.v0.z);
        ExpectXyz(added[0]->verts[1], c.v1.x, c.v1.y, c.v1.z);
        ExpectXyz(added[0]->verts[2], c.v2.x, c.v2.y, c.v2.z);
        ExpectNormal(added[0]->verts[0], c.n0.x, c.n0.y, c.n0.z);
    }
}

TEST_F(PlacedModels, MissingAseModelIsFatalAfterALineNamingTheEntity) {
    test::MessageCapture messages;
    std::string message = test::ExpectFatal([&] {
        // The entity without a model key is passed over with a warning but still takes number 1,
        // so the failing one is entity 2. A missing ASE file is fatal, where a missing MD3 file
        // only warns.
        Insert(MiscModel("\"origin\" \"0 0 0\"\n") +
               MiscModel("\"model\" \"models/test/absent.ase\"\n\"origin\" \"1.5 -2 30\"\n"));
    });
    EXPECT_EQ(message, "File not found 'models/test/absent.ase'");
    // The fatal text names just the file, so the line printed before it is what points to the
    // entity.
    EXPECT_TRUE(Has(messages.text(), "Entity 2 (misc_model at 1 -2 30): ASE model models/test/absent.ase\n"))
        << messages.text();
}

TEST_F(PlacedModels, CelAndCloneShadersAddCopies) {
    dir.Write("models/test/sample.md3", test::WriteMD3(test::SampleMD3()));
    // Set before Insert, which finds this same shader by name when it makes the surfaces.
    FindShaderInfo("models/test/hull")->cloneShader = "models/test/hull_copy";
    Insert(MiscModel("\"model\" \"models/test/sample.md3\"\n"), "\"_celshader\" \"cel/ink\"\n");
    std::vector<const DrawSurf*> added = Added();
    // The order is the surface itself, its cel copy, then its clone. The cel name gets "textures/"
    // put in front, while the clone's name is used as written.
    ASSERT_EQ(added.size(), 3u);
    EXPECT_EQ(added[0]->shader->name, "models/test/hull");
    EXPECT_EQ(added[1]->shader->name, "textures/cel/ink");
    EXPECT_EQ(added[2]->shader->name, "models/test/hull_copy");
    EXPECT_EQ(added[2]->verts, added[0]->verts);

    // the entity's own cel shader wins over the world's
    test::ResetGlobalState();
    VfsAddDirectory(dir.path().string());
    Insert(MiscModel("\"model\" \"models/test/sample.md3\"\n\"_celshader\" \"cel/own\"\n"), "\"_celshader\" \"cel/ink\"\n");
    added = Added();
    // Two and not three: the reset also dropped the clone shader set above.
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[1]->shader->name, "textures/cel/own");
}

TEST_F(PlacedModels, FlatShadingTakesTheShadersFlatTextureCoordinates) {
    dir.Write("models/test/sample.md3", test::WriteMD3(test::SampleMD3()));
    ShaderInfo* hull = FindShaderInfo("models/test/hull");
    // Differs from the sample's own coordinates, such as (0.75, 0.5) on vertex 1, and is exact in
    // binary, so equality is enough below.
    hull->flatST[0] = 0.125f;
    hull->flatST[1] = 0.875f;
    // Flat mode replaces the model's coordinates, so the vertexes of the surface share one texture
    // point.
    compileOptions.flat = true;
    Insert(MiscModel("\"model\" \"models/test/sample.md3\"\n"));
    std::vector<const DrawSurf*> added = Added();
    ASSERT_EQ(added.size(), 1u);
    for (const DrawVert& v : added[0]->verts) {
        EXPECT_EQ(v.st[0], 0.125f);
        EXPECT_EQ(v.st[1], 0.875f);
    }
}

}  // namespace
}  // namespace korvex
