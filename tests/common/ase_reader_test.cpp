/*
 * Checks how ASE model text becomes surfaces, polysets and triangles. A test describes a model
 * with the writer's types, turns it into text, sometimes damages that text, and hands it to the
 * fixture, which stores it in a scratch directory and loads it through the virtual file system.
 * The ASE_ functions take no model handle, so the loaded model is shared state: a read must come
 * before the queries, and the fixture frees the model after each test. Results are compared with
 * values worked out by hand, and damaged input with the exact message of the fatal error.
 */
#include "common/ase_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/messages.h"
#include "common/vfs.h"
#include "tests/support/archive.h"
#include "tests/support/guards.h"
#include "tests/support/model_writer.h"

namespace korvex {
namespace {

using test::AseWriterMesh;
using test::AseWriterModel;
using test::AseWriterObject;

// Relative to a search directory, not to the scratch directory's own path. The expected messages
// below spell this name out, so a change here must be made in them too.
constexpr const char* MODEL_NAME = "models/test.ase";

// Each test starts with an empty file system and the default game, and leaves no model behind.
class AseReader : public ::testing::Test {
protected:
    void SetUp() override { ResetVfs(); }
    void TearDown() override {
        // The file system and the loaded model both outlive the fixture object, so both are
        // cleared here; otherwise the next test would start with this one's search directories or
        // surfaces.
        ResetVfs();
        ASE_Free();
    }

    // Writes `text` as MODEL_NAME in the scratch directory, registers the directory and reads
    // the model through the file system.
    void Read(const std::string& text, bool grabAnimations = false) {
        // Rewrites the same file on each call, so a test can read several texts in turn.
        dir.Write(MODEL_NAME, text);
        // Registers the directory only when none is known, so repeated reads in one test don't add
        // it twice. After a ResetVfs in the middle of a test the next read adds it again. A test
        // that registers another directory first would keep this one out.
        if (VfsDirectories().empty()) {
            VfsAddDirectory(dir.path().string());
        }
        ASE_ReadFile(MODEL_NAME, false, grabAnimations);
    }

    // The message of the fatal error reading `text` raises.
    std::string ReadFails(const std::string& text, bool grabAnimations = false) {
        // Goes through Read, so the message comes from the same path as a normal load, file system
        // included.
        return test::ExpectFatal([&] { Read(text, grabAnimations); });
    }

    test::ScratchDir dir;
};

// Fetches surface `index` with nothing skipped and no frame limit, which is what the three -1
// arguments mean. The count starts at -1, which no vector size can equal, so a call that forgets
// to set it fails the comparison.
std::vector<ASEPolyset> AllFrames(int index) {
    int count = -1;
    std::vector<ASEPolyset> sets = ASE_GetSurfaceAnimation(index, count, -1, -1, -1);
    EXPECT_EQ(count, static_cast<int>(sets.size()));
    return sets;
}

void ExpectVec3(const Vec3& v, float x, float y, float z) {
    EXPECT_FLOAT_EQ(v.x, x);
    EXPECT_FLOAT_EQ(v.y, y);
    EXPECT_FLOAT_EQ(v.z, z);
}

// A one-triangle mesh whose vertex x coordinates all equal `mark`, so frames can be told apart.
AseWriterMesh MarkedMesh(float mark) {
    // The reader keeps a point (x, y, z) as (-y, x, z), so the mark comes back in y, not x: mark 2
    // puts corner 0 at (0, 2, 0). Tests that identify frames therefore look at xyz[0].y.
    AseWriterMesh mesh;
    mesh.vertexes = {Vec3{mark, 0, 0}, Vec3{mark, 1, 0}, Vec3{mark, 0, 1}};
    mesh.faces = {{0, 1, 2}};
    return mesh;
}

// Builds an object with `frames` one-triangle meshes marked 0, 1, 2 and so on, so a frame's mark
// is also its index. Zero frames gives an object with a name but no mesh. With `asAnimation` the
// writer puts the meshes in a mesh animation block, which is read only when animations are
// grabbed.
AseWriterObject Object(const std::string& name, int frames, bool asAnimation = false) {
    AseWriterObject object;
    object.name = name;
    object.asAnimation = asAnimation;
    for (int i = 0; i < frames; ++i) {
        object.meshes.push_back(MarkedMesh(static_cast<float>(i)));
    }
    return object;
}

std::string SampleText() { return test::WriteASE(test::SampleASE()); }

// `text` with the first `from` replaced by `to`; fails the test when `from` is not there.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    // A non-fatal check: the failure is recorded and the text goes on unchanged, so the test that
    // follows may report a second, misleading mismatch. Look at this message first.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// ---- conversion

TEST_F(AseReader, KnownTriangleTurnsAxesAndWindingAndFlipsT) {
    test::MessageCapture messages;
    Read(SampleText());
    EXPECT_NE(messages.text().find("Processing 'models/test.ase'\n"), std::string::npos);
    ASSERT_EQ(ASE_CountSurfaces(), 1);
    EXPECT_EQ(ASE_SurfaceName(0), std::optional<std::string>("box01"));
    std::vector<ASEPolyset> sets = AllFrames(0);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].name, "box01");
    EXPECT_EQ(sets[0].materialName, "textures/test/plank.tga");
    ASSERT_EQ(sets[0].triangles.size(), 1u);
    const ASETriangle& t = sets[0].triangles[0];
    // Written (1, 2, 3), (4, 5, 6), (7, 8, 9) as face 0 1 2: kept as (-y, x, z) in the order 0 2 1.
    ExpectVec3(t.xyz[0], -2, 1, 3);
    ExpectVec3(t.xyz[1], -8, 7, 9);
    ExpectVec3(t.xyz[2], -5, 4, 6);
    // Texture vertexes (0.1, 0.25), (0.5, 0.75), (1, 0) through the same corner order, t = 1 - v.
    EXPECT_FLOAT_EQ(t.st[0][0], 0.1f);
    EXPECT_FLOAT_EQ(t.st[0][1], 0.75f);
    // Corner 1 is the file's third corner, so it takes the texture vertex (1, 0) and its t is 1 -
    // 0 = 1. Corner 2 takes (0.5, 0.75), and its t is 0.25.
    EXPECT_FLOAT_EQ(t.st[1][0], 1.0f);
    EXPECT_FLOAT_EQ(t.st[1][1], 1.0f);
    EXPECT_FLOAT_EQ(t.st[2][0], 0.5f);
    EXPECT_FLOAT_EQ(t.st[2][1], 0.25f);
    // The three points lie on one line, each (3, 3, 3) from the one before. The triangle has no
    // area, so a normal worked out from its edges is zero.
    for (const Vec3& n : t.normal) {
        ExpectVec3(n, 0, 0, 0);
    }
}

TEST_F(AseReader, VertexNormalsTurnWithTheAxesAndFollowTheirCorners) {
    // the unit square in the file's z = 0 plane as two faces, both wound to face +z; face 0
    // gives each corner a normal along another axis, face 1 gives none
    AseWriterModel model = test::SampleASE();
    AseWriterMesh& mesh = model.objects[0].meshes[0];
    mesh.vertexes = {Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{1, 1, 0}};
    mesh.faces = {{0, 1, 2}, {1, 3, 2}};
    // The sample has one texture face and this mesh has two faces. The reader rejects differing
    // counts, so the texture data has to go.
    mesh.tvertexes.clear();
    mesh.tfaces.clear();
    // One entry for two faces: the list is indexed by face, then by corner, and face 1 is left
    // without an entry.
    mesh.vertexNormals = {{Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}}};
    Read(test::WriteASE(model));
    // Copies the triangles out, because AllFrames returns a temporary that is gone after this
    // statement. The at(0) makes a missing frame throw instead of reading outside the vector.
    std::vector<ASETriangle> triangles = AllFrames(0).at(0).triangles;
    ASSERT_EQ(triangles.size(), 2u);
    // corners kept as (a, c, b); a normal (x, y, z) kept as (-y, x, z)
    ExpectVec3(triangles[0].normal[0], 0, 1, 0);
    // Corner 1 is the file's corner c, whose normal (0, 0, 1) has no x or y to turn. Corner 2 is
    // b, whose (0, 1, 0) becomes (-1, 0, 0).
    ExpectVec3(triangles[0].normal[1], 0, 0, 1);
    ExpectVec3(triangles[0].normal[2], -1, 0, 0);
    // without normals of its own a corner faces where its triangle is drawn facing: up
    for (const Vec3& n : triangles[1].normal) {
        // Face 1 is kept as (0, 1, 0), (-1, 0, 0), (-1, 1, 0). The plain cross product of the
        // edges from its first corner, (-1, -1, 0) and (-1, 0, 0), points down to -z, because the
        // swap of corners reversed the winding. A fallback normal that ignores the swap would fail
        // here.
        ExpectVec3(n, 0, 0, 1);
    }
}

TEST_F(AseReader, MeshWithoutTextureVerticesHasZeroSt) {
    AseWriterModel model = test::SampleASE();
    model.objects[0].meshes[0].tvertexes.clear();
    Read(test::WriteASE(model));
    const ASETriangle t = AllFrames(0).at(0).triangles.at(0);
    // Both values must be plain zero. Running an absent texture vertex through t = 1 - v would
    // give t = 1 instead.
    for (const auto& st : t.st) {
        EXPECT_EQ(st[0], 0.0f);
        EXPECT_EQ(st[1], 0.0f);
    }
}

// A texture face list read while the mesh declared fewer faces than its face list later holds,
// in a mesh without texture vertexes: the mesh is untextured, and its faces are read without
// looking past the shorter texture face list.
TEST_F(AseReader, TextureFacesShorterThanTheFacesOfAnUntexturedMeshAreNotRead) {
    Read("*GEOMOBJECT {\n*NODE_NAME \"box01\"\n*MESH {\n"
         "*MESH_NUMVERTEX 3\n*MESH_NUMFACES 1\n"
         "*MESH_TFACELIST {\n*MESH_TFACE 0 0 1 2\n}\n"
         "*MESH_NUMFACES 2\n"
         "*MESH_VERTEX_LIST {\n*MESH_VERTEX 0 0 0 0\n*MESH_VERTEX 1 1 0 0\n*MESH_VERTEX 2 0 1 0\n}\n"
         "*MESH_FACE_LIST {\n*MESH_FACE 0: A: 0 B: 1 C: 2\n*MESH_FACE 1: A: 2 B: 1 C: 0\n}\n"
         "}\n}\n");
    const std::vector<ASEPolyset> frames = AllFrames(0);
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(frames[0].triangles.size(), 2u);
    // The second triangle is the one that matters: its texture face would be index 1 in a list of
    // one.
    for (const ASETriangle& t : frames[0].triangles) {
        for (const auto& st : t.st) {
            EXPECT_EQ(st[0], 0.0f);
            EXPECT_EQ(st[1], 0.0f);
        }
    }
}

// A face line that ends right after its last corner must not swallow the next face's line.
TEST_F(AseReader, FaceLineWithoutEdgeFlagsKeepsTheNextFace) {
    AseWriterModel model = test::SampleASE();
    AseWriterMesh& mesh = model.objects[0].meshes[0];
    mesh.faces = {{0, 1, 2}, {2, 1, 0}};
    mesh.tfaces.clear();
    mesh.tvertexes.clear();
    std::string text = test::WriteASE(model);
    for (int pass = 0; pass < 2; ++pass) {
        // Each pass cuts from the first remaining " AB:" up to the line break, which stays. The
        // cut removes the match, so the second pass finds the next face's flags, and both lines
        // end right after their C corner.
        size_t at = text.find(" AB:");
        ASSERT_NE(at, std::string::npos);
        text.erase(at, text.find('\n', at) - at);
    }
    Read(text);
    const std::vector<ASETriangle> triangles = AllFrames(0).at(0).triangles;
    ASSERT_EQ(triangles.size(), 2u);
    ExpectVec3(triangles[1].xyz[0], -8, 7, 9);  // written 2 1 0, kept 2 0 1
    ExpectVec3(triangles[1].xyz[1], -2, 1, 3);
    ExpectVec3(triangles[1].xyz[2], -5, 4, 6);
}

// ---- where the file comes from

TEST_F(AseReader, ReadsFromADirectoryAnArchiveAndAPlainPath) {
    struct Case {
        const char* name;
        // Puts the sample where the case wants it and returns the path to read. Only `game` is
        // ever registered with the file system, so a file in `src` can't be found there by its
        // relative name.
        std::function<std::string(const test::ScratchDir& src, const test::ScratchDir& game)> setup;
    };
    const Case cases[] = {
        {"search directory",
         [](const test::ScratchDir&, const test::ScratchDir& game) {
             game.Write(MODEL_NAME, SampleText());
             VfsAddDirectory(game.path().string());
             return std::string(MODEL_NAME);
         }},
        {"deflated archive",
         [](const test::ScratchDir& src, const test::ScratchDir& game) {
             src.Write(MODEL_NAME, SampleText());
             // The loose model stays in the unregistered `src`, so the archive in `game` is the
             // only place the search can find it.
             test::MakeZip(game / "models.pk3", src.path().string(), {MODEL_NAME});
             VfsAddDirectory(game.path().string());
             return std::string(MODEL_NAME);
         }},
        {"plain path outside the file system",
         [](const test::ScratchDir& src, const test::ScratchDir&) {
             return src.Write("elsewhere/box.ase", SampleText());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the directory the previous case registered, which would otherwise still be
        // searched.
        ResetVfs();
        test::ScratchDir src;
        test::ScratchDir game;
        std::string path = c.setup(src, game);
        ASE_ReadFile(path, false, false);
        // The model is not freed between cases, so a count of 1 in the later ones also shows that
        // a read replaces the earlier surfaces instead of adding to them.
        ASSERT_EQ(ASE_CountSurfaces(), 1);
        EXPECT_EQ(AllFrames(0).at(0).triangles.size(), 1u);
    }
}

TEST_F(AseReader, MissingFileIsFatal) {
    VfsAddDirectory(dir.path().string());
    EXPECT_EQ(test::ExpectFatal([] { ASE_ReadFile("models/none.ase", false, false); }),
              "File not found 'models/none.ase'");
}

// ---- materials

TEST_F(AseReader, MaterialNameIsThePathAfterTheGameDirectory) {
    struct Case {
        const char* name;
        const char* bitmap;
        const char* material;
        bool warns;
    };
    // Names come back in lower case with forward slashes. The part up to and including a game
    // directory is cut: "/x/basez3/mymod/b.tga" holds two of them and gives "b.tga", not
    // "mymod/b.tga". A relative path is accepted only when textures or models follows its leading
    // dots. Anything else keeps its cleaned path inside a "(not converted: ...)" text and warns.
    const Case cases[] = {
        {"drive path through the base directory", "C:\\Games\\BaseZ3\\textures\\Wood\\Oak.TGA",
         "textures/wood/oak.tga", false},
        {"path that begins with the base directory", "basez3/models/crate.tga", "models/crate.tga",
         false},
        {"registered game directory", "D:\\work\\MyMod\\textures\\a.tga", "textures/a.tga", false},
        {"first game directory wins", "/x/basez3/mymod/b.tga", "b.tga", false},
        {"no game directory", "D:\\Art\\Wood.tga", "(not converted: 'd:/art/wood.tga')", true},
        {"a name that only ends like one", "/x/notbasez3/c.tga",
         "(not converted: '/x/notbasez3/c.tga')", true},
        {"relative path into textures", "..\\textures\\base_trim\\dark_tin2.jpg",
         "textures/base_trim/dark_tin2.jpg", false},
        {"relative path into models", ".\\..\\..\\Models\\Props\\Crate.TGA",
         "models/props/crate.tga", false},
        {"relative path elsewhere", "..\\art\\wood.tga", "(not converted: '../art/wood.tga')",
         true},
        {"textures deeper in a relative path", "art/../textures/x.tga",
         "(not converted: 'art/../textures/x.tga')", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetVfs();
        // Must follow the reset, which brings back the default game. The fixture's Read then
        // registers the scratch directory again.
        RegisterGamePath("mymod");
        AseWriterModel model = test::SampleASE();
        model.bitmaps = {c.bitmap};
        // Made anew for each case, so a warning from one case can't be counted for the next.
        test::MessageCapture messages;
        Read(test::WriteASE(model));
        EXPECT_EQ(AllFrames(0).at(0).materialName, c.material);
        bool warned = messages.text().find("WARNING: illegal material name '") != std::string::npos;
        EXPECT_EQ(warned, c.warns);
    }
}

TEST_F(AseReader, MaterialIndexPicksFromTheListAndOutsideItNamesNothing) {
    AseWriterModel model = test::SampleASE();
    model.bitmaps = {"c:/q/basez3/textures/zero.tga", "c:/q/basez3/textures/one.tga"};
    // Two bitmaps make 0 and 1 the valid indexes. 2 is the first one past the list, and -1 and
    // 1000000 lie far outside it; these must give an empty name and not stop the read.
    for (int ref : {1, 2, 31, 32, -1, 1000000}) {
        model.objects[0].materialRef = ref;
        Read(test::WriteASE(model));
        SCOPED_TRACE(ref);
        EXPECT_EQ(AllFrames(0).at(0).materialName, ref == 1 ? "textures/one.tga" : "");
    }
}

// ---- which objects are kept

TEST_F(AseReader, ObjectsAreKeptDiscardedAndRenamedByTheirNames) {
    struct Case {
        const char* name;
        const char* written;
        bool grabAnimations;
        // The name expected after the read; nullopt means that the object is dropped and not
        // counted as a surface.
        std::optional<std::string> kept;
    };
    // A tag name is cut at its second underscore or at a space: "tag_torso_left_x" becomes
    // "tag_torso", and "tag_head big one" becomes "tag_head". When animations are grabbed, a name
    // without a known prefix, such as "box", is dropped.
    const Case cases[] = {
        {"plain name", "box", false, "box"},
        {"skeleton part", "Bip01 Spine", false, std::nullopt},
        {"skeleton test is case-sensitive", "bip01", false, "bip01"},
        {"ignored", "wall_ignore_me", false, std::nullopt},
        {"tag keeps two parts", "tag_torso_left_x", false, "tag_torso"},
        {"tag with one part", "tag_weapon", false, "tag_weapon"},
        {"tag cut at its first space", "tag_head big one", false, "tag_head"},
        {"tag test is case-sensitive", "Tag_a_b", false, "Tag_a_b"},
        {"animation without a prefix", "box", true, std::nullopt},
        {"animation upper part", "u_torso", true, "u_torso"},
        {"animation tag", "tag_flash_x", true, "tag_flash"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AseWriterModel model;
        // The first object is kept in both modes, its h_ prefix being accepted when animations are
        // grabbed. Without it, a case that drops its object would leave nothing and end in the "No
        // animation data!" fatal error. It also fixes the tested object at index 1.
        model.objects = {Object("h_keeper", 1, c.grabAnimations),
                         Object(c.written, 1, c.grabAnimations)};
        Read(test::WriteASE(model), c.grabAnimations);
        ASSERT_EQ(ASE_CountSurfaces(), c.kept ? 2 : 1);
        EXPECT_EQ(ASE_SurfaceName(0), std::optional<std::string>("h_keeper"));
        if (c.kept) {
            EXPECT_EQ(ASE_SurfaceName(1), c.kept);
            EXPECT_EQ(AllFrames(1).at(0).name, *c.kept);
        }
    }
}

TEST_F(AseReader, NothingKeptIsFatal) {
    AseWriterModel model;
    model.objects = {Object("Bip01", 1)};
    EXPECT_EQ(ReadFails(test::WriteASE(model)), "No animation data!");
}

TEST_F(AseReader, ObjectWithoutFramesIsKeptButHasNoNameOrPolysets) {
    AseWriterModel model = test::SampleASE();
    model.objects.push_back(Object("empty", 0));
    Read(test::WriteASE(model));
    ASSERT_EQ(ASE_CountSurfaces(), 2);
    EXPECT_EQ(ASE_SurfaceName(1), std::nullopt);
    // Starts at a value the call can't leave behind unnoticed: 0 afterwards shows that the count
    // was written, not just left alone.
    int count = -1;
    EXPECT_TRUE(ASE_GetSurfaceAnimation(1, count, -1, -1, -1).empty());
    EXPECT_EQ(count, 0);
}

TEST_F(AseReader, MeshAnimationIsReadOnlyWhenGrabbingAnimations) {
    AseWriterModel model;
    // One object has its meshes inside an animation block and the other outside, so each mode
    // finds frames in one and none in the other. Both names carry a prefix that is accepted when
    // animations are grabbed, so both objects stay in the count either way.
    model.objects = {Object("h_anim", 3, true), Object("u_plain", 1, false)};
    const std::string text = test::WriteASE(model);

    Read(text, false);
    ASSERT_EQ(ASE_CountSurfaces(), 2);
    EXPECT_EQ(ASE_SurfaceName(0), std::nullopt);  // its frames were skipped
    EXPECT_EQ(AllFrames(1).size(), 1u);

    Read(text, true);
    ASSERT_EQ(ASE_CountSurfaces(), 2);
    std::vector<ASEPolyset> frames = AllFrames(0);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_FLOAT_EQ(frames[2].triangles.at(0).xyz[0].y, 2.0f);  // frame 2's x mark, now y
    EXPECT_EQ(ASE_SurfaceName(1), std::nullopt);  // a "*MESH" outside the animation is not a frame
}

TEST_F(AseReader, UnknownTopLevelTokenIsReportedAndSkipped) {
    test::MessageCapture messages;
    Read("*STRANGE_THING\n" + SampleText());
    EXPECT_NE(messages.text().find("Unknown token '*STRANGE_THING'\n"), std::string::npos);
    EXPECT_EQ(ASE_CountSurfaces(), 1);
}

// ---- frames of an object

TEST_F(AseReader, SurfaceAnimationTakesSkipsAndLimitsFrames) {
    struct Case {
        const char* name;
        int skipStart;
        int skipEnd;
        int maxFrames;
        std::vector<int> frames;
        bool warns;
    };
    // The skip range includes both ends: 1 to 2 leaves 0, 3, 4. The limit is applied before the
    // skip, so a limit of 4 takes frames 0 to 3, and skipping 1 then leaves three polysets, not
    // four. A limit equal to the number of frames, 5 of 5, already warns.
    const Case cases[] = {
        {"all", -1, -1, -1, {0, 1, 2, 3, 4}, false},
        {"first three", -1, -1, 3, {0, 1, 2}, false},
        {"as many as there are", -1, -1, 5, {0, 1, 2, 3, 4}, true},
        {"more than there are", -1, -1, 9, {0, 1, 2, 3, 4}, true},
        {"skip inside", 1, 2, -1, {0, 3, 4}, false},
        {"skip within the first four", 1, 1, 4, {0, 2, 3}, false},
        // Skip ranges past the frames or reversed count the polysets actually made.
        {"skip past the end", 3, 9, -1, {0, 1, 2}, false},
        {"reversed skip keeps all", 3, 1, -1, {0, 1, 2, 3, 4}, false},
    };
    // One read serves the whole table, since asking for a surface's frames leaves the loaded model
    // unchanged.
    AseWriterModel model;
    model.objects = {Object("anim", 5)};
    Read(test::WriteASE(model));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::MessageCapture messages;
        int count = -1;
        std::vector<ASEPolyset> sets =
            ASE_GetSurfaceAnimation(0, count, c.skipStart, c.skipEnd, c.maxFrames);
        ASSERT_EQ(count, static_cast<int>(c.frames.size()));
        ASSERT_EQ(sets.size(), c.frames.size());
        for (size_t i = 0; i < sets.size(); ++i) {
            EXPECT_FLOAT_EQ(sets[i].triangles.at(0).xyz[0].y, static_cast<float>(c.frames[i]));
        }
        bool warned = messages.text().find(
                          "WARNING: ASE_GetSurfaceAnimation maxFrames > numFramesInAnimation\n") !=
                      std::string::npos;
        EXPECT_EQ(warned, c.warns);
    }
}

// ---- limits and damaged files

TEST_F(AseReader, ObjectsAndMaterialsGrowWithTheFileWhileFramesAreCapped) {
    // An exported level holds an object per surface and a material per shader: far more than a
    // hand-made model, and every one must come back with its own material.
    AseWriterModel model;
    for (int i = 0; i < 100; ++i) {
        model.bitmaps.push_back(FormatString("textures/many/m%d.tga", i));
        model.objects.push_back(Object(FormatString("o%d", i), 1));
        // Runs against the object's own index: object 0 uses m99 and object 40 uses m59. No i from
        // 0 to 99 equals 99 - i, so a reader that paired objects and materials by position would
        // get every name wrong.
        model.objects.back().materialRef = 99 - i;
    }
    Read(test::WriteASE(model));
    ASSERT_EQ(ASE_CountSurfaces(), 100);
    for (int i : {0, 40, 99}) {
        SCOPED_TRACE(i);
        std::vector<ASEPolyset> sets = AllFrames(i);
        ASSERT_EQ(sets.size(), 1u);
        EXPECT_EQ(sets[0].name, FormatString("o%d", i));
        EXPECT_EQ(sets[0].materialName, FormatString("textures/many/m%d.tga", 99 - i));
    }

    // The most frames one object can hold is one less than the constant. Reaching MAX_ASE_FRAMES
    // itself is fatal, both for plain meshes and for those in an animation block.
    model.objects = {Object("long", MAX_ASE_FRAMES - 1)};
    Read(test::WriteASE(model));
    EXPECT_EQ(AllFrames(0).size(), static_cast<size_t>(MAX_ASE_FRAMES - 1));
    model.objects = {Object("longer", MAX_ASE_FRAMES)};
    EXPECT_EQ(ReadFails(test::WriteASE(model)), "Too many animation frames");
    model.objects = {Object("h_longer", MAX_ASE_FRAMES, true)};
    EXPECT_EQ(ReadFails(test::WriteASE(model), true), "Too many animation frames");
}

TEST_F(AseReader, BrokenTextsAreFatal) {
    const std::string sample = SampleText();
    // These lines copy the writer's output to the last tab and space. If its format changes,
    // Replaced reports the text it couldn't find.
    const std::string vertex = "\t\t*MESH_VERTEX     0\t1.0000\t2.0000\t3.0000\n";
    const std::string tvertex = "\t\t*MESH_TVERT 0\t0.1000\t0.2500\t0.0000\n";
    // Stops before the edge flags, so that the extra-face case can end the first copy with its own
    // flags while the second copy takes over the rest of the original line.
    const std::string face = "\t\t*MESH_FACE     0:    A:     0 B:     1 C:     2";
    const std::string tface = "\t\t*MESH_TFACE 0\t0\t1\t2\n";
    AseWriterModel twoAnimations;
    twoAnimations.objects = {Object("h_x", 1, true)};
    // The model itself has one animation block; an empty second one is slipped into the same
    // object, ahead of its motion blur property.
    std::string twice = Replaced(test::WriteASE(twoAnimations), "\t*PROP_MOTIONBLUR",
                                 "\t*MESH_ANIMATION { }\n\t*PROP_MOTIONBLUR");

    struct Case {
        const char* name;
        std::string text;
        bool grabAnimations;
        std::string message;
    };
    // Each case changes one thing in a text that otherwise reads, so the message can only come
    // from that change. A count too big for an int is reported as the largest int: 99999999999
    // shows up as 2147483647.
    const Case cases[] = {
        {"texture face count differs", Replaced(sample, "*MESH_NUMTVFACES 1", "*MESH_NUMTVFACES 2"),
         false, "MESH_NUMTVFACES != MESH_NUMFACES"},
        {"one vertex too many", Replaced(sample, vertex, vertex + vertex), false,
         "pMesh->currentVertex >= pMesh->numVertexes"},
        {"one texture vertex too many", Replaced(sample, tvertex, tvertex + tvertex), false,
         "pMesh->currentVertex > pMesh->numTVertexes"},
        {"one face too many", Replaced(sample, face, face + " AB: 1\n" + face), false,
         "More MESH_FACE entries than MESH_NUMFACES in 'models/test.ase'"},
        {"one texture face too many", Replaced(sample, tface, tface + tface), false,
         "More MESH_TFACE entries than MESH_NUMFACES in 'models/test.ase'"},
        {"stray word in the vertex list", Replaced(sample, vertex, "\t\t*MESH_VERTEXES\n"), false,
         "Unknown token '*MESH_VERTEXES' while parsing MESH_VERTEX_LIST"},
        {"stray word in the texture vertex list", Replaced(sample, tvertex, "\t\tjunk\n"), false,
         "Unknown token 'junk' while parsing MESH_TVERTLIST"},
        {"stray word in the face list", Replaced(sample, face, "\t\t*MESH_FACES"), false,
         "Unknown token '*MESH_FACES' while parsing MESH_FACE_LIST"},
        {"stray word in the texture face list", Replaced(sample, tface, "\t\t*TFACE\n"), false,
         "Unknown token '*TFACE' in MESH_TFACE"},
        {"face names a vertex past the list", Replaced(sample, "C:     2", "C:     3"), false,
         "Face 0 uses vertex 3 of 3 in 'models/test.ase'"},
        {"face names a negative vertex", Replaced(sample, "A:     0", "A:    -1"), false,
         "Face 0 uses vertex -1 of 3 in 'models/test.ase'"},
        {"texture face past the list", Replaced(sample, tface, "\t\t*MESH_TFACE 0\t0\t1\t7\n"),
         false, "Face 0 uses texture vertex 7 of 3 in 'models/test.ase'"},
        {"face list missing", Replaced(sample, "*MESH_FACE_LIST {", "*MESH_SKIPPED {"), false,
         "MESH_NUMFACES is 1 but the face list holds 0 in 'models/test.ase'"},
        {"negative vertex count", Replaced(sample, "*MESH_NUMVERTEX 3", "*MESH_NUMVERTEX -1"),
         false, "Bad MESH_NUMVERTEX count -1 in 'models/test.ase'"},
        {"vertex count larger than the file",
         Replaced(sample, "*MESH_NUMVERTEX 3", "*MESH_NUMVERTEX 2000000000"), false,
         "Bad MESH_NUMVERTEX count 2000000000 in 'models/test.ase'"},
        {"face count larger than the file",
         Replaced(sample, "*MESH_NUMFACES 1", "*MESH_NUMFACES 99999999999"), false,
         "Bad MESH_NUMFACES count 2147483647 in 'models/test.ase'"},
        {"closing brace first in a block", "*SCENE }\n" + sample, false, "Unexpected '}'"},
        {"two mesh animations", twice, true,
         "Multiple MESH_ANIMATIONS within a single GEOM_OBJECT"},
        {"stray word in a mesh animation",
         Replaced(test::WriteASE(twoAnimations), "\t\t*MESH {", "\t\t*MESHY {"), true,
         "Unknown token '*MESHY' while parsing MESH_ANIMATION"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole message is compared, not a part of it. Reads follow one another without a
        // reset, so each must also start fresh after the fatal error that stopped the one before.
        EXPECT_EQ(ReadFails(c.text, c.grabAnimations), c.message);
    }
}

// Every prefix of a model either reads or is fatal; nothing is read outside the text.
TEST_F(AseReader, EveryCutOfTheFileReadsOrFailsCleanly) {
    AseWriterModel model = test::SampleASE();
    model.objects.push_back(Object("second", 2));
    const std::string text = test::WriteASE(model);
    test::FatalErrorGuard guard;
    test::MessageCapture quiet;
    int read = 0;
    // Starts with an empty text and ends one character short of the full one.
    for (size_t cut = 0; cut < text.size(); ++cut) {
        try {
            // Calls Read directly and not ReadFails, because either outcome is allowed here.
            Read(text.substr(0, cut));
            ++read;
            for (int i = 0; i < ASE_CountSurfaces(); ++i) {
                for (const ASEPolyset& set : AllFrames(i)) {
                    for (const ASETriangle& t : set.triangles) {
                        // Adds one coordinate from each corner: if any of the three is infinite or
                        // not a number, so is the sum.
                        EXPECT_TRUE(std::isfinite(t.xyz[0].x + t.xyz[1].y + t.xyz[2].z));
                    }
                }
            }
        } catch (const test::FatalErrorThrown&) {
        }
    }
    // Without this check, a reader that failed on every cut would pass.
    EXPECT_GT(read, 0);  // cuts after the first object's block read that object
}

}  // namespace
}  // namespace korvex
