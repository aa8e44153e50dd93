/*
 * Builds MD3 files in memory, breaks some of them, and checks the model, the warning or the fatal
 * error the reader answers with. Bytes come from the test writer, whose layout records where the
 * parts begin so a test can overwrite a chosen field. They reach the reader by two ways: Load goes
 * through the virtual file system and R_LoadMD3, while ParseExactly hands a block straight to
 * ParseMD3Buffer. The last group goes through LoadModel and a ModelCache, which remembers failures
 * as well as models. The file system and verbose are global, so the fixture resets them.
 */
#include "compile/surface_model_md3.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/messages.h"
#include "common/vfs.h"
#include "tests/support/archive.h"
#include "tests/support/guards.h"
#include "tests/support/model_writer.h"

namespace korvex {
namespace {

using test::Md3Layout;
using test::Md3WriterModel;
using test::Md3WriterSurface;
using test::Md3WriterVertex;
using test::PokeInt32;

// Serves both as the path in the search directory and as the name quoted in the expected messages,
// so changing it means changing those texts too.
constexpr const char* MODEL_NAME = "models/test/sample.md3";

// Each test starts with an empty file system whose one search directory is `dir`.
class Md3Reader : public ::testing::Test {
protected:
    void SetUp() override {
        ResetVfs();
        VfsAddDirectory(dir.path().string());
    }
    void TearDown() override {
        ResetVfs();
        // A cache test turns this on; left on, later tests would capture the loading line as well.
        verbose = false;
    }

    // Writes `bytes` as MODEL_NAME in the search directory and loads it.
    std::unique_ptr<MD3Model> Load(const std::string& bytes) {
        // Writing under the same name replaces the earlier file, which lets a loop load one
        // variant after another.
        dir.Write(MODEL_NAME, bytes);
        return R_LoadMD3(MODEL_NAME);
    }

    test::ScratchDir dir;
};

// Parses exactly `length` bytes from a heap block of that size, so that AddressSanitizer sees
// any read past the end.
std::unique_ptr<MD3Model> ParseExactly(const std::string& bytes, size_t length) {
    // `length` must not exceed bytes.size(), or the end iterator would pass the string. A length
    // of 0 gives an empty block, which the parser has to reject without reading.
    std::vector<unsigned char> block(bytes.begin(), bytes.begin() + static_cast<long>(length));
    return ParseMD3Buffer(block.data(), block.size(), MODEL_NAME);
}

void ExpectVec3Near(const Vec3& v, float x, float y, float z) {
    // Normals are rebuilt from latitude and longitude angles, where rounding can leave a zero
    // slightly off; hence a tolerance instead of equality.
    EXPECT_NEAR(v.x, x, 1e-6f);
    EXPECT_NEAR(v.y, y, 1e-6f);
    EXPECT_NEAR(v.z, z, 1e-6f);
}

Md3WriterVertex Corner(int16_t x, int16_t y, int16_t z) {
    Md3WriterVertex v;
    v.xyz[0] = x;
    v.xyz[1] = y;
    v.xyz[2] = z;
    return v;
}

// One surface of `verts` vertexes and `triangles` triangles (0, 1, 2).
Md3WriterModel SizedModel(int verts, int triangles) {
    Md3WriterModel model;
    Md3WriterSurface s;
    // The vertex number doubles as the x coordinate, so `verts` has to fit 16 bits. With fewer
    // than three vertexes the triangles would name vertexes that do not exist; passing 0 triangles
    // leaves the list for the caller to fill.
    for (int i = 0; i < verts; ++i) {
        s.vertexes.push_back(Corner(static_cast<int16_t>(i), 0, 0));
    }
    s.triangles.assign(static_cast<size_t>(triangles), {0, 1, 2});
    model.surfaces.push_back(s);
    return model;
}

// ---- reading

TEST_F(Md3Reader, SurfacesShadersVertexesAndTrianglesAreDecoded) {
    std::unique_ptr<MD3Model> model = Load(test::WriteMD3(test::SampleMD3(true)));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->name, "models/test/sample.md3");
    EXPECT_EQ(model->numFrames, 1);
    ASSERT_EQ(model->surfaces.size(), 2u);

    const MD3Surface& hull = model->surfaces[0];
    EXPECT_EQ(hull.name, "hull");
    EXPECT_EQ(hull.shader, "models/test/hull");
    EXPECT_EQ(hull.indexes, (std::vector<int>{0, 1, 2}));
    ASSERT_EQ(hull.vertexes.size(), 3u);
    // Stored as (64, 0, 0), (0, 128, 0), (0, 0, -192) in steps of 1/64.
    ExpectVec3Near(hull.vertexes[0].xyz, 1, 0, 0);
    ExpectVec3Near(hull.vertexes[1].xyz, 0, 2, 0);
    ExpectVec3Near(hull.vertexes[2].xyz, 0, 0, -3);
    // Latitude / longitude steps (0, 64), (64, 64), (0, 0): +x, +y, +z.
    ExpectVec3Near(hull.vertexes[0].normal, 1, 0, 0);
    ExpectVec3Near(hull.vertexes[1].normal, 0, 1, 0);
    ExpectVec3Near(hull.vertexes[2].normal, 0, 0, 1);
    // Texture coordinates are stored as floats and 0.75, 0.5 and 1 are exact in binary, so plain
    // equality holds.
    EXPECT_EQ(hull.vertexes[1].st[0], 0.75f);
    EXPECT_EQ(hull.vertexes[1].st[1], 0.5f);
    EXPECT_EQ(hull.vertexes[2].st[1], 1.0f);

    const MD3Surface& fin = model->surfaces[1];
    EXPECT_EQ(fin.shader, "models/test/fin");
    EXPECT_EQ(fin.indexes, (std::vector<int>{0, 1, 2, 0, 2, 3}));
    ASSERT_EQ(fin.vertexes.size(), 4u);
    ExpectVec3Near(fin.vertexes[2].xyz, 1, 1, 1);
    ExpectVec3Near(fin.vertexes[2].normal, 0, 0, -1);  // longitude step 128
    EXPECT_EQ(fin.vertexes[2].st[0], 1.0f);
    EXPECT_EQ(fin.vertexes[2].st[1], 1.0f);
}

TEST_F(Md3Reader, OnlyFrameZeroIsRead) {
    Md3WriterModel written = test::SampleMD3();
    // The header and the surface carry separate frame counts; both are raised so that the file
    // agrees with itself.
    written.frames = 3;
    written.surfaces[0].frames = 3;  // frame k is moved by k steps along x
    std::unique_ptr<MD3Model> model = Load(test::WriteMD3(written));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->numFrames, 3);
    // Frame 0 stores 64 steps, 64 / 64 = 1. Frame 1 would give 65 / 64 = 1.015625, so an exact
    // compare catches a wrong frame.
    EXPECT_EQ(model->surfaces[0].vertexes[0].xyz.x, 1.0f);
    EXPECT_EQ(model->surfaces[0].vertexes[1].xyz.x, 0.0f);
}

TEST_F(Md3Reader, NamesFillingTheirWholeFieldAndMissingShadersAreRead) {
    Md3WriterModel written = test::SampleMD3();
    // 64 characters fill the name field and leave no room for a closing zero, so the reader has to
    // stop at the field's width.
    const std::string longName(64, 's');
    written.surfaces[0].shaders = {longName, "second"};
    written.surfaces[0].name = std::string(70, 'n');  // the writer cuts it to 64
    // The copy is taken before its shaders are cleared, so surface 1 keeps the name and has no
    // shader, while surface 0 has two and must report the first.
    written.surfaces.push_back(written.surfaces[0]);
    written.surfaces[1].shaders.clear();
    std::unique_ptr<MD3Model> model = Load(test::WriteMD3(written));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->surfaces[0].shader, longName);
    EXPECT_EQ(model->surfaces[0].name, std::string(64, 'n'));
    // A surface without shaders loads with an empty shader name; it is no damage.
    EXPECT_EQ(model->surfaces[1].shader, "");
}

TEST_F(Md3Reader, ReadsFromAPlainPathADirectoryAndArchives) {
    struct Case {
        const char* name;
        // Places the file and returns the path to ask for. `src` is never a search directory
        // itself, so a model put there is reachable only by its full path or through an archive.
        std::function<std::string(const test::ScratchDir& src, const test::ScratchDir& game)> setup;
    };
    const std::string bytes = test::WriteMD3(test::SampleMD3(true));
    const Case cases[] = {
        {"plain path",
         [&](const test::ScratchDir& src, const test::ScratchDir&) {
             return src.Write("loose/model.md3", bytes);
         }},
        {"search directory",
         [&](const test::ScratchDir&, const test::ScratchDir& game) {
             game.Write(MODEL_NAME, bytes);
             VfsAddDirectory(game.path().string());
             return std::string(MODEL_NAME);
         }},
        {"deflated archive",
         [&](const test::ScratchDir& src, const test::ScratchDir& game) {
             src.Write(MODEL_NAME, bytes);
             // The zip is complete before its directory is added, so it is there when the file
             // system looks for archives.
             test::MakeZip(game / "models.pk3", src.path().string(), {MODEL_NAME});
             VfsAddDirectory(game.path().string());
             return std::string(MODEL_NAME);
         }},
        {"stored archive, name in other letter case",
         [&](const test::ScratchDir& src, const test::ScratchDir& game) {
             src.Write(MODEL_NAME, bytes);
             test::MakeZip(game / "models.pk3", src.path().string(), {MODEL_NAME}, true);
             VfsAddDirectory(game.path().string());
             // The archive holds the name in lower case; the lookup must ignore letter case to
             // find it.
             return std::string("Models/Test/SAMPLE.md3");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Forgets the previous case's directories, which could otherwise answer for this one.
        ResetVfs();
        test::ScratchDir src;
        test::ScratchDir game;
        std::unique_ptr<MD3Model> model = R_LoadMD3(c.setup(src, game));
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->surfaces.size(), 2u);
    }
}

TEST_F(Md3Reader, MissingOrEmptyFileIsNoModelWithoutAMessage) {
    test::MessageCapture messages;
    EXPECT_EQ(R_LoadMD3("models/none.md3"), nullptr);
    // An empty file counts as missing here and stays silent, whereas zero bytes given straight to
    // the parser are reported as damage in the prefix test below.
    EXPECT_EQ(Load(""), nullptr);
    EXPECT_EQ(messages.text(), "");
}

TEST_F(Md3Reader, WrongVersionOrNoFramesIsAWarningAndNoModel) {
    struct Case {
        const char* name;
        size_t field;
        int32_t value;
        std::string message;
    };
    const Case cases[] = {
        {"version 14", test::md3::HEADER_VERSION, 14,
         "R_LoadMD3: models/test/sample.md3 has wrong version (14 should be 15)\n"},
        {"no frames", test::md3::HEADER_NUM_FRAMES, 0,
         "R_LoadMD3: models/test/sample.md3 has no frames\n"},
        {"negative frames", test::md3::HEADER_NUM_FRAMES, -3,
         "R_LoadMD3: models/test/sample.md3 has no frames\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = test::WriteMD3(test::SampleMD3());
        // The file is otherwise sound, so the poked field alone accounts for the message. Zero and
        // negative frame counts share one text.
        PokeInt32(bytes, c.field, c.value);
        test::MessageCapture messages;
        EXPECT_EQ(Load(bytes), nullptr);
        EXPECT_EQ(messages.text(), c.message);
    }
}

// ---- limits

TEST_F(Md3Reader, SurfaceLimitsAreFatalJustPastThem) {
    // Counts equal to the limits still load; one more of either is a fatal error instead of the
    // warning that damage gets.
    EXPECT_NE(Load(test::WriteMD3(SizedModel(MD3_MAX_VERTS, MD3_MAX_TRIANGLES))), nullptr);
    EXPECT_EQ(test::ExpectFatal([&] { Load(test::WriteMD3(SizedModel(MD3_MAX_VERTS + 1, 1))); }),
              "R_LoadMD3: models/test/sample.md3 has more than 1000 verts on a surface (1001)");
    EXPECT_EQ(
        test::ExpectFatal([&] { Load(test::WriteMD3(SizedModel(3, MD3_MAX_TRIANGLES + 1))); }),
        "R_LoadMD3: models/test/sample.md3 has more than 2000 triangles on a surface (2001)");
}

// A triangle count whose triple does not fit 32 bits is still over the limit.
TEST_F(Md3Reader, HugeTriangleCountIsOverTheLimit) {
    Md3Layout layout;
    std::string bytes = test::WriteMD3(test::SampleMD3(), &layout);
    // 0x60000000 times 3 is 0x120000000, which cut to 32 bits leaves 0x20000000. The count itself
    // is compared with the limit, and before the file's length is considered, since the sample is
    // far too short for it.
    PokeInt32(bytes, layout.surfaces[0].start + test::md3::SURFACE_NUM_TRIANGLES, 0x60000000);
    EXPECT_EQ(test::ExpectFatal([&] { Load(bytes); }),
              "R_LoadMD3: models/test/sample.md3 has more than 2000 triangles on a surface "
              "(1610612736)");
}

TEST_F(Md3Reader, InvalidTriangleIndexWarnsAndBecomesVertexZero) {
    Md3WriterModel written = SizedModel(4, 0);
    // Valid indexes are 0 to 3. 5, -1 and 4 are replaced by 0 in place, so the triangle count and
    // the order of the good corners stay as written; 4 is the first value past the end.
    written.surfaces[0].triangles = {{3, 5, 2}, {-1, 1, 4}};
    test::MessageCapture messages;
    std::unique_ptr<MD3Model> model = Load(test::WriteMD3(written));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->surfaces[0].indexes, (std::vector<int>{3, 0, 2, 0, 1, 0}));
    EXPECT_EQ(messages.text(),
              "WARNING: MD3 models/test/sample.md3 has invalid index 5\n"
              "WARNING: MD3 models/test/sample.md3 has invalid index -1\n"
              "WARNING: MD3 models/test/sample.md3 has invalid index 4\n");
}

// ---- damaged files

// What a test changes in the two-surface sample, given where its parts begin.
using Damage = std::function<void(std::string& bytes, const Md3Layout& at)>;

Damage CutAt(std::function<size_t(const Md3Layout&)> where) {
    // `where` is captured by value because the returned function runs after this call has ended.
    // It receives the layout, so the cut follows the sample when its parts move.
    return [where](std::string& bytes, const Md3Layout& at) { bytes.resize(where(at)); };
}

Damage Header(size_t field, int32_t value) {
    return [=](std::string& bytes, const Md3Layout&) { PokeInt32(bytes, field, value); };
}

Damage Surface(size_t surface, size_t field, int32_t value) {
    return [=](std::string& bytes, const Md3Layout& at) {
        // Field offsets count from the start of the surface, so one constant works for either of
        // them.
        PokeInt32(bytes, at.surfaces[surface].start + field, value);
    };
}

TEST_F(Md3Reader, DamagedFilesAreSkippedWithAWarning) {
    namespace f = test::md3;
    // The largest 32-bit value: adding an offset or multiplying by an element size would overflow
    // in 32-bit arithmetic, so these rows need the range checks to work without wrapping.
    const int32_t big = 0x7fffffff;
    struct Case {
        const char* name;
        Damage damage;
        const char* reason;
    };
    // Each row breaks one thing, and the reason shows which check meets it first. A vertex count
    // of 900 is below the fatal limit of 1000 and fails at the texture coordinates, which are
    // checked before the vertexes. A huge frame count leaves those alone, as they are stored once,
    // and fails at the vertexes. A surface's end offset is where the next one is sought, so an end
    // past the file is reported for surface 1.
    const Case cases[] = {
        {"cut inside the header", CutAt([](auto&) { return size_t{50}; }),
         "the header is cut short"},
        {"cut inside the frames", CutAt([](auto& at) { return at.frames + 10; }),
         "the frames run past the end of the file"},
        {"cut inside a surface header", CutAt([](auto& at) { return at.surfaces[0].start + 60; }),
         "surface 0 runs past the end of the file"},
        {"cut inside the shaders", CutAt([](auto& at) { return at.surfaces[0].shaders + 10; }),
         "the shaders of surface 0 run past the end of the file"},
        {"cut inside the triangles", CutAt([](auto& at) { return at.surfaces[0].triangles + 4; }),
         "the triangles of surface 0 run past the end of the file"},
        {"cut inside the texture coordinates",
         CutAt([](auto& at) { return at.surfaces[0].st + 9; }),
         "the texture coordinates of surface 0 run past the end of the file"},
        {"cut inside the vertexes", CutAt([](auto& at) { return at.surfaces[0].end - 1; }),
         "the vertexes of surface 0 run past the end of the file"},
        {"cut inside the second surface", CutAt([](auto& at) { return at.surfaces[1].start + 20; }),
         "surface 1 runs past the end of the file"},
        {"cut one byte short", CutAt([](auto& at) { return at.surfaces[1].end - 1; }),
         "the vertexes of surface 1 run past the end of the file"},
        {"frame count past the end", Header(f::HEADER_NUM_FRAMES, 100000),
         "the frames run past the end of the file"},
        {"frame count at the limit", Header(f::HEADER_NUM_FRAMES, big),
         "the frames run past the end of the file"},
        {"frames offset past the end", Header(f::HEADER_OFS_FRAMES, 100000),
         "the frames run past the end of the file"},
        {"frames over the header", Header(f::HEADER_OFS_FRAMES, 0),
         "the frames overlap the header"},
        {"negative frames offset", Header(f::HEADER_OFS_FRAMES, -56),
         "the frames overlap the header"},
        {"one surface more than written", Header(f::HEADER_NUM_SURFACES, 3),
         "surface 2 runs past the end of the file"},
        {"surface count at the limit", Header(f::HEADER_NUM_SURFACES, big),
         "surface 2 runs past the end of the file"},
        {"negative surface count", Header(f::HEADER_NUM_SURFACES, -1),
         "the surface count is negative"},
        {"surfaces offset past the end", Header(f::HEADER_OFS_SURFACES, 100000),
         "surface 0 runs past the end of the file"},
        {"surfaces over the header", Header(f::HEADER_OFS_SURFACES, 40),
         "surface 0 overlaps the header"},
        {"negative surfaces offset", Header(f::HEADER_OFS_SURFACES, -1000),
         "surface 0 overlaps the header"},
        {"negative vertex count", Surface(0, f::SURFACE_NUM_VERTS, -1),
         "surface 0 has a negative count"},
        {"negative triangle count", Surface(0, f::SURFACE_NUM_TRIANGLES, -5),
         "surface 0 has a negative count"},
        {"negative shader count", Surface(1, f::SURFACE_NUM_SHADERS, -1),
         "surface 1 has a negative count"},
        {"negative surface frames", Surface(0, f::SURFACE_NUM_FRAMES, -1),
         "surface 0 has a negative count"},
        {"triangles without vertexes", Surface(1, f::SURFACE_NUM_VERTS, 0),
         "surface 1 has triangles but no vertexes"},
        {"vertex count past the end", Surface(1, f::SURFACE_NUM_VERTS, 900),
         "the texture coordinates of surface 1 run past the end of the file"},
        {"triangle count past the end", Surface(1, f::SURFACE_NUM_TRIANGLES, 1500),
         "the triangles of surface 1 run past the end of the file"},
        {"shader count past the end", Surface(0, f::SURFACE_NUM_SHADERS, 1000000),
         "the shaders of surface 0 run past the end of the file"},
        {"surface frames past the end", Surface(0, f::SURFACE_NUM_FRAMES, big),
         "the vertexes of surface 0 run past the end of the file"},
        {"triangles offset past the end", Surface(0, f::SURFACE_OFS_TRIANGLES, 100000),
         "the triangles of surface 0 run past the end of the file"},
        {"triangles offset at the limit", Surface(0, f::SURFACE_OFS_TRIANGLES, big),
         "the triangles of surface 0 run past the end of the file"},
        {"triangles over the surface header", Surface(0, f::SURFACE_OFS_TRIANGLES, 20),
         "the triangles of surface 0 overlap its header"},
        {"triangles before the surface", Surface(1, f::SURFACE_OFS_TRIANGLES, -200),
         "the triangles of surface 1 overlap its header"},
        {"shaders offset past the end", Surface(1, f::SURFACE_OFS_SHADERS, 5000),
         "the shaders of surface 1 run past the end of the file"},
        {"texture coordinates offset past the end", Surface(0, f::SURFACE_OFS_ST, 100000),
         "the texture coordinates of surface 0 run past the end of the file"},
        {"vertexes offset past the end", Surface(1, f::SURFACE_OFS_XYZ_NORMALS, 240),
         "the vertexes of surface 1 run past the end of the file"},
        {"first surface ends at its start", Surface(0, f::SURFACE_OFS_END, 0),
         "surface 0 ends inside its header"},
        {"first surface ends before its start", Surface(0, f::SURFACE_OFS_END, -300),
         "surface 0 ends inside its header"},
        {"first surface ends past the file", Surface(0, f::SURFACE_OFS_END, 100000),
         "surface 1 runs past the end of the file"},
    };
    const std::string path = MODEL_NAME;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Md3Layout layout;
        // Damage works in place, so a fresh file and layout are made for each row.
        std::string bytes = test::WriteMD3(test::SampleMD3(true), &layout);
        c.damage(bytes, layout);
        test::MessageCapture messages;
        EXPECT_EQ(ParseExactly(bytes, bytes.size()), nullptr);
        EXPECT_EQ(messages.text(), "WARNING: R_LoadMD3: " + path + " is damaged (" + c.reason +
                                       "); the model is skipped\n");
    }
}

// The last surface's end offset is never followed, so it may say anything.
TEST_F(Md3Reader, LastSurfaceEndIsNotFollowed) {
    Md3Layout layout;
    std::string bytes = test::WriteMD3(test::SampleMD3(true), &layout);
    // On the first surface a value this small is reported as ending inside its header; here
    // nothing follows, so the model loads.
    PokeInt32(bytes, layout.surfaces[1].start + test::md3::SURFACE_OFS_END, -7);
    std::unique_ptr<MD3Model> model = ParseExactly(bytes, bytes.size());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->surfaces.size(), 2u);
}

// Every table of the sample reaches the end of the file, so every shorter prefix is damaged.
TEST_F(Md3Reader, EveryPrefixOfTheFileIsRejected) {
    const std::string bytes = test::WriteMD3(test::SampleMD3(true));
    test::MessageCapture messages;
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        size_t before = messages.entries().size();
        EXPECT_EQ(ParseExactly(bytes, cut), nullptr);
        // One warning per prefix, no more. An ASSERT, because back() below needs an entry.
        ASSERT_EQ(messages.entries().size(), before + 1);
        EXPECT_NE(messages.entries().back().text.find("is damaged"), std::string::npos);
    }
    // The uncut file parses, so the failures above come from the cuts alone.
    EXPECT_NE(ParseExactly(bytes, bytes.size()), nullptr);
}

// ---- the cache

TEST_F(Md3Reader, CacheLoadsAPathNamedTwiceOnce) {
    const std::string file = dir.Write(MODEL_NAME, test::WriteMD3(test::SampleMD3()));
    // The loading line is printed only in verbose mode, and counting it counts the loads.
    verbose = true;
    test::MessageCapture messages;
    ModelCache cache;
    const MD3Model* first = LoadModel(cache, MODEL_NAME);
    ASSERT_NE(first, nullptr);
    std::filesystem::remove(file);  // a second load would now find nothing
    // The same pointer comes back: the cache hands out its own model, not a copy.
    EXPECT_EQ(LoadModel(cache, MODEL_NAME), first);
    EXPECT_EQ(cache.entries.size(), 1u);
    EXPECT_EQ(messages.text(), "Loading model models/test/sample.md3...\n");
}

TEST_F(Md3Reader, CacheTriesAMissingOrBrokenFileOnce) {
    ModelCache cache;
    EXPECT_EQ(LoadModel(cache, "models/late.md3"), nullptr);
    dir.Write("models/late.md3", test::WriteMD3(test::SampleMD3()));  // too late: remembered
    EXPECT_EQ(LoadModel(cache, "models/late.md3"), nullptr);

    std::string broken = test::WriteMD3(test::SampleMD3());
    broken.resize(broken.size() - 1);
    dir.Write("models/broken.md3", broken);
    test::MessageCapture messages;
    EXPECT_EQ(LoadModel(cache, "models/broken.md3"), nullptr);
    EXPECT_EQ(LoadModel(cache, "models/broken.md3"), nullptr);
    EXPECT_EQ(messages.entries().size(), 1u);  // one warning
    // Failures take entries too: one for the late file, one for the broken one.
    EXPECT_EQ(cache.entries.size(), 2u);
}

TEST_F(Md3Reader, CachePathsCompareExactly) {
    const std::string bytes = test::WriteMD3(test::SampleMD3());
    test::ScratchDir src;
    src.Write(MODEL_NAME, bytes);
    // SetUp added `dir` before the archive was there, so the file system is emptied and the
    // directory added again below.
    ResetVfs();
    // The archive lookup ignores letter case, so both spellings find the model; a plain directory
    // would follow the disk's own rules.
    test::MakeZip(dir / "models.pk3", src.path().string(), {MODEL_NAME});
    VfsAddDirectory(dir.path().string());
    ModelCache cache;
    const MD3Model* lower = LoadModel(cache, MODEL_NAME);
    const MD3Model* upper = LoadModel(cache, "MODELS/TEST/SAMPLE.MD3");
    ASSERT_NE(lower, nullptr);
    ASSERT_NE(upper, nullptr);
    EXPECT_NE(lower, upper);  // the archive finds both, the cache keeps two entries
    EXPECT_EQ(cache.entries.size(), 2u);
}

TEST_F(Md3Reader, CacheGrowsWithTheLevelAndRemembersWhichFilesWereMissing) {
    // well past the 1024 paths a fixed cache once held
    dir.Write(MODEL_NAME, test::WriteMD3(test::SampleMD3()));
    ModelCache cache;
    for (int i = 0; i < 1100; ++i) {
        // Starts at the opposite of the expected value, so a call that leaves the flag untouched
        // fails.
        bool notFound = false;
        EXPECT_EQ(LoadModel(cache, FormatString("models/missing%d.md3", i), &notFound), nullptr);
        EXPECT_TRUE(notFound);
    }
    bool notFound = true;
    EXPECT_NE(LoadModel(cache, MODEL_NAME, &notFound), nullptr);
    EXPECT_FALSE(notFound);
    // a known path answers from the cache, its missing file included
    EXPECT_EQ(LoadModel(cache, "models/missing7.md3", &notFound), nullptr);
    EXPECT_TRUE(notFound);
    // 1100 missing paths plus the sample; asking for missing7 again added nothing.
    EXPECT_EQ(cache.entries.size(), 1101u);

    // a damaged file was found: no model, but not missing
    dir.Write("models/test/short.md3", "IDP3");
    // Four bytes cannot hold the header. The flag is still true from the call above, so LoadModel
    // has to clear it here.
    EXPECT_EQ(LoadModel(cache, "models/test/short.md3", &notFound), nullptr);
    EXPECT_FALSE(notFound);
}

}  // namespace
}  // namespace korvex
