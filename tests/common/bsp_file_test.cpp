/*
 * Checks how the lump tables travel between memory and a KBSP file: loading, saving, the printed
 * size report, the routines that size and grow the tables, and the text of the refusals. The
 * tables are globals, so the fixture starts each test with empty ones. A round trip fills them
 * from the sample, saves, takes a TableSnapshot, resets the tables, loads and compares. Files that
 * must be refused are either raw images put together from a directory and a body, or a saved
 * sample with its bytes edited. ExpectFatal runs the failing call and hands back its message for
 * comparison.
 */
#include "common/bsp_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/entities.h"
#include "common/tokenizer.h"
#include "common/vfs.h"
#include "common/work_items.h"
#include "tests/support/global_state.h"
#include "tests/support/bsp_builder.h"
#include "tests/support/guards.h"

namespace korvex {
namespace {

using test::RawDirectory;
using test::RawLump;

// Empty tables, entities and default profile around each test.
class BspFile : public ::testing::Test {
protected:
    // Declared before dir and so destroyed after it: the scratch directory goes first, then the
    // global state is put back.
    test::CleanGlobalState clean;
    // The size report as printed.
    static std::string Report() {
        // The capture must be alive while the report prints; its text is taken into the return
        // value before the capture is destroyed.
        test::MessageCapture capture;
        PrintLumpSizes();
        return capture.text();
    }
    test::ScratchDir dir;
};

// Every table's contents, to compare a loaded set with a saved one.
struct TableSnapshot {
    // The initialisers copy the global tables at the moment an object is made. A named snapshot
    // therefore keeps the state at its declaration, while TableSnapshot{} inside a check means the
    // tables as they are now. Moving a declaration across a load, save or reset changes what is
    // compared.
    std::vector<char> entityText = lumpEntityText;
    std::vector<BSPShader> shaders = lumpShaders;
    std::vector<BSPPlane> planes = lumpPlanes;
    std::vector<BSPNode> nodes = lumpNodes;
    std::vector<BSPLeaf> leafs = lumpLeafs;
    std::vector<int32_t> leafSurfaces = lumpLeafSurfaces;
    std::vector<int32_t> leafBrushes = lumpLeafBrushes;
    std::vector<BSPModel> models = lumpModels;
    std::vector<BSPBrush> brushes = lumpBrushes;
    std::vector<BSPBrushSide> brushSides = lumpBrushSides;
    std::vector<DrawVert> drawVerts = lumpDrawVerts;
    std::vector<int32_t> drawIndexes = lumpDrawIndexes;
    std::vector<BSPFog> fogs = lumpFogs;
    std::vector<BSPDrawSurface> drawSurfaces = lumpDrawSurfaces;
    std::vector<uint8_t> lightBytes = lumpLightBytes;
    std::vector<BSPGridPoint> gridPoints = lumpGridPoints;
    std::vector<uint8_t> visBytes = lumpVisBytes;
    // Defaulted, so it compares the members above one after another. A new lump table takes part
    // in the comparisons only once it has a member here.
    friend bool operator==(const TableSnapshot&, const TableSnapshot&) = default;
};

// Visibility has a byte figure but no count, and the light grid has no line at all, so a change to
// the grid does not show in this text.
const char* const EMPTY_REPORT =
    "     0 models             0\n"
    "     0 shaders            0\n"
    "     0 brushes            0\n"
    "     0 brushsides         0\n"
    "     0 fogs               0\n"
    "     0 planes             0\n"
    "     0 entdata            0\n"
    "\n"
    "     0 nodes              0\n"
    "     0 leafs              0\n"
    "     0 leafsurfaces       0\n"
    "     0 leafbrushes        0\n"
    "     0 drawverts          0\n"
    "     0 drawindexes        0\n"
    "     0 drawsurfaces       0\n"
    "     0 lightmaps          0\n"
    "       visibility         0\n";

TEST_F(BspFile, HeaderOnlyFileLoadsWithEveryTableEmpty) {
    const std::string path = dir.Write("empty.bsp", test::RawBspImage("KBSP", 46, {}, ""));
    // Relies on the fixture's empty tables. The sample is filled in afterwards, so the load has to
    // clear real contents to match this snapshot again.
    const TableSnapshot empty;
    test::FillSampleLumpTables();
    LoadBSPFile(path);
    EXPECT_EQ(TableSnapshot{}, empty);
    EXPECT_EQ(Report(), EMPTY_REPORT);
}

TEST_F(BspFile, LumpOfPartRecordsIsAnOddLumpSize) {
    RawDirectory lumps{};
    // One byte at offset 144, right after the header. The body holds four bytes, so the lump lies
    // inside the file and only its size, less than one vertex record, can be the reason for the
    // refusal.
    lumps[LUMP_DRAWVERTS] = {144, 1};
    const std::string path = dir.Write("odd.bsp", test::RawBspImage("KBSP", 46, lumps, "abcd"));
    EXPECT_EQ(test::ExpectFatal([&] { LoadBSPFile(path); }), "LoadBSPFile: odd lump size");
}

TEST_F(BspFile, VersionMustBeTheActiveProfiles) {
    const std::string path = dir.Write("v47.bsp", test::RawBspImage("KBSP", 47, {}, ""));
    EXPECT_EQ(test::ExpectFatal([&] { LoadBSPFile(path); }), path + " is version 47, not 46");
    // The same file, unchanged, loads once a profile that expects version 47 is active, so the
    // version is checked against the profile and not against a constant.
    SelectGame("grell");
    LoadBSPFile(path);
    EXPECT_TRUE(lumpModels.empty());
}

TEST_F(BspFile, IdentifierMustBeKbsp) {
    // Covers a wrong letter, the right letters in lower case and four zero bytes.
    for (const char* ident : {"XBSP", "kbsp", "\0\0\0\0"}) {
        SCOPED_TRACE(ident);
        // The length of 4 is given because the last identifier starts with a NUL; built as a plain
        // C string it would be empty and the image four bytes short.
        const std::string path =
            dir.Write("other.bsp", test::RawBspImage(std::string(ident, 4), 46, {}, ""));
        EXPECT_EQ(test::ExpectFatal([&] { LoadBSPFile(path); }), path + " is not a KBSP file");
    }
}

TEST_F(BspFile, MissingFileIsFatal) {
    const std::string path = dir / "nothere.bsp";
    // rfind with position 0 can match only at the start, so a result of 0 means the message begins
    // with this text. What follows the colon is not compared.
    EXPECT_EQ(test::ExpectFatal([&] { LoadBSPFile(path); }).rfind("Error opening " + path + ": ", 0),
              0u);
}

TEST_F(BspFile, SaveAndLoadKeepTheTablesAndTheBytes) {
    const std::string first = dir / "first.bsp";
    const std::string second = dir / "second.bsp";
    test::WriteSampleBSP(first);
    const TableSnapshot saved;
    // Without the reset the load could do nothing and the comparison would still pass.
    ResetLumpTables();
    LoadBSPFile(first);
    EXPECT_EQ(TableSnapshot{}, saved);
    SaveBSPFile(second);
    // Equal tables do not prove equal files: lump order, offsets and padding show only in the
    // bytes, so a second save has to reproduce the first exactly.
    EXPECT_EQ(test::ReadFileBytes(first), test::ReadFileBytes(second));
}

TEST_F(BspFile, LumpsLoadedSideBySideFillTheSameTables) {
    const std::string path = dir / "sample.bsp";
    test::WriteSampleBSP(path);
    const TableSnapshot saved;
    // From one thread up to 17, which is as many as there are lumps in the directory. The result
    // must not depend on how the lumps are shared out.
    for (int threads : {1, 2, 4, 17}) {
        SCOPED_TRACE(threads);
        threadCount = threads;
        ResetLumpTables();
        LoadBSPFile(path);
        EXPECT_EQ(TableSnapshot{}, saved);
    }
}

TEST_F(BspFile, BigLumpsReadByPiecesSideBySideFillTheSameTables) {
    // tables of several megabytes, read in pieces that end inside records
    const std::string path = dir / "big.bsp";
    lumpDrawVerts.resize(70001);
    for (size_t i = 0; i < lumpDrawVerts.size(); ++i) {
        // Each vertex carries its own index, which a float holds exactly at this size, so a record
        // read to the wrong place differs from the saved one.
        lumpDrawVerts[i].xyz[0] = static_cast<float>(i);
        lumpDrawVerts[i].color[i % 4] = static_cast<uint8_t>(i * 7);
    }
    lumpLightBytes.resize(25 * LIGHTMAP_BYTES);
    for (size_t i = 0; i < lumpLightBytes.size(); ++i) {
        // i * 31 alone repeats every 256 bytes, so a piece shifted by a multiple of 256 would look
        // right. The slowly growing i / 4099 breaks that repetition.
        lumpLightBytes[i] = static_cast<uint8_t>(i * 31 + i / 4099);
    }
    SaveBSPFile(path);
    const TableSnapshot saved;
    // The thread count changes between loads while the file stays the same, so each pass must put
    // the pieces together into identical tables.
    for (int threads : {1, 4, 15}) {
        SCOPED_TRACE(threads);
        threadCount = threads;
        ResetLumpTables();
        LoadBSPFile(path);
        EXPECT_TRUE(TableSnapshot{} == saved);
    }
}

TEST_F(BspFile, SavedLumpsFollowTheHeaderAlignedAndZeroPadded) {
    const std::string path = dir / "sample.bsp";
    test::WriteSampleBSP(path);
    const std::string image = test::ReadFileBytes(path);
    // An ASSERT, since the substr calls below use fixed positions and would throw on a shorter
    // image. The total is the end of the last lump: 50264 + 24 = 50288.
    ASSERT_EQ(image.size(), 50288u);
    EXPECT_EQ(image.substr(0, 4), "KBSP");
    struct Expected {
        int lump;
        int32_t offset;
        int32_t length;
    };
    // In the order they are written; the visibility lump's 9 bytes take 3 bytes of padding.
    const Expected layout[] = {
        {LUMP_SHADERS, 144, 144},      {LUMP_PLANES, 288, 64},         {LUMP_LEAFS, 352, 96},
        {LUMP_NODES, 448, 36},         {LUMP_BRUSHES, 484, 12},        {LUMP_BRUSHSIDES, 496, 16},
        {LUMP_LEAFSURFACES, 512, 4},   {LUMP_LEAFBRUSHES, 516, 4},     {LUMP_MODELS, 520, 40},
        {LUMP_DRAWVERTS, 560, 176},    {LUMP_DRAWSURFACES, 736, 104},  {LUMP_VISIBILITY, 840, 9},
        {LUMP_LIGHTMAPS, 852, 49252},  {LUMP_LIGHTGRID, 50104, 16},    {LUMP_ENTITIES, 50120, 72},
        {LUMP_FOGS, 50192, 72},        {LUMP_DRAWINDEXES, 50264, 24},
    };
    // Each offset is the previous one plus its length, rounded up to a multiple of 4. Visibility
    // ends at 840 + 9 = 849, so the lightmaps start at 852; the other lengths are multiples of 4
    // already and need no padding.
    for (const Expected& e : layout) {
        SCOPED_TRACE(e.lump);
        RawLump lump = test::LumpOfImage(image, e.lump);
        EXPECT_EQ(lump.offset, e.offset);
        EXPECT_EQ(lump.length, e.length);
        EXPECT_EQ(lump.offset % 4, 0);
    }
    // Bytes 849 to 851 are the padding between visibility and lightmaps. They must be zero, so
    // that saving the same tables gives the same file.
    EXPECT_EQ(image.substr(849, 3), std::string(3, '\0'));
    // The lump's 72 bytes include the closing NUL, which has to be added back because the constant
    // is read as a C string.
    EXPECT_EQ(image.substr(50120, 72), std::string(test::SAMPLE_ENTITY_TEXT) + '\0');
}

TEST_F(BspFile, SizeReportOfTheSample) {
    test::FillSampleLumpTables();
    EXPECT_EQ(Report(), test::SAMPLE_SIZE_REPORT);
    // Checked after the report, when the entity table holds the sample's two entities.
    EXPECT_EQ(entities.size(), 2u);
}

TEST_F(BspFile, LightmapCountIsWholePages) {
    SetLightBytes(100000);
    // The count drops a part page while the byte column still shows the full 100000.
    EXPECT_NE(Report().find("     2 lightmaps     100000\n"), std::string::npos);
}

// A saved sample whose directory or length is then damaged.
struct BrokenCase {
    const char* name;
    // Edits a private copy of the good image in place, so one case's damage does not reach the
    // next.
    std::function<void(std::string& image)> damage;
    std::string message;  // after the path
};

TEST_F(BspFile, TruncatedFilesAndLyingDirectoriesAreRefused) {
    const std::string good = dir / "good.bsp";
    test::WriteSampleBSP(good);
    const std::string image = test::ReadFileBytes(good);
    // Returns a function that overwrites one directory entry and leaves the lump bytes alone. The
    // inner lambda captures by value because it runs after setLump has returned.
    auto setLump = [](int lump, int32_t offset, int32_t length) {
        return [=](std::string& bytes) { test::SetLumpOfImage(bytes, lump, {offset, length}); };
    };
    // The limits are probed from both sides. 143 bytes is one short of a header. 2147483632 + 64
    // exceeds the largest 32-bit signed value, so a sum taken in 32 bits would wrap and slip under
    // the file size. 50264 + 28 = 50292 is four past the end. An empty lump is refused too when
    // its offset lies outside. In the file cut to 50000 bytes the lightmaps also run over, yet the
    // message names entdata, so that entry is tested first.
    const BrokenCase cases[] = {
        {"empty file", [](std::string& b) { b.clear(); },
         " is truncated: 0 bytes, shorter than the 144-byte header"},
        {"part of a header", [](std::string& b) { b.resize(143); },
         " is truncated: 143 bytes, shorter than the 144-byte header"},
        {"cut inside the lumps", [](std::string& b) { b.resize(50000); },
         ": the entdata lump (offset 50120, length 72) lies outside the file of 50000 bytes"},
        {"negative offset", setLump(LUMP_MODELS, -4, 40),
         ": the models lump (offset -4, length 40) lies outside the file of 50288 bytes"},
        {"negative length", setLump(LUMP_PLANES, 288, -16),
         ": the planes lump (offset 288, length -16) lies outside the file of 50288 bytes"},
        {"offset plus length overflows", setLump(LUMP_PLANES, 0x7ffffff0, 64),
         ": the planes lump (offset 2147483632, length 64) lies outside the file of 50288 bytes"},
        {"empty lump past the end", setLump(LUMP_SHADERS, 60000, 0),
         ": the shaders lump (offset 60000, length 0) lies outside the file of 50288 bytes"},
        {"last lump runs past the end", setLump(LUMP_DRAWINDEXES, 50264, 28),
         ": the drawindexes lump (offset 50264, length 28) lies outside the file of 50288 bytes"},
        {"huge length", setLump(LUMP_LIGHTMAPS, 852, 0x7ffffffc),
         ": the lightmaps lump (offset 852, length 2147483644) lies outside the file of 50288 bytes"},
    };
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string broken = image;
        c.damage(broken);
        const std::string path = dir.Write("broken.bsp", broken);
        // The tables hold real contents before the failing load, so a load that cleared or filled
        // a table before checking the whole directory would show in the snapshot.
        test::FillSampleLumpTables();
        const TableSnapshot before;
        EXPECT_EQ(test::ExpectFatal([&] { LoadBSPFile(path); }), "LoadBSPFile: " + path + c.message);
        EXPECT_EQ(TableSnapshot{}, before);  // refused before any table changed
    }
}

TEST_F(BspFile, LumpsOverTheirLimitsAreRefused) {
    struct Case {
        const char* name;
        int lump;
        size_t length;
        std::string message;
    };
    // Each length is one record or byte over its limit, such as 1025 models against 1024.
    const Case cases[] = {
        {"models", LUMP_MODELS, 1025 * sizeof(BSPModel),
         ": the models lump holds 1025 records, over the limit MAX_MAP_MODELS = 1024"},
        {"fogs", LUMP_FOGS, 257 * sizeof(BSPFog),
         ": the fogs lump holds 257 records, over the limit MAX_MAP_FOGS = 256"},
        {"entity text", LUMP_ENTITIES, MAX_MAP_ENTSTRING + 1,
         ": the entdata lump holds 1048577 bytes, over the limit MAX_MAP_ENTSTRING = 1048576"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawDirectory lumps{};
        lumps[static_cast<size_t>(c.lump)] = {144, static_cast<int32_t>(c.length)};
        // The body really holds the stated number of bytes, so the lump lies inside the file and
        // the limit is the only thing left to object to.
        const std::string path =
            dir.Write("big.bsp", test::RawBspImage("KBSP", 46, lumps, std::string(c.length, '\0')));
        EXPECT_EQ(test::ExpectFatal([&] { LoadBSPFile(path); }), "LoadBSPFile: " + path + c.message);
    }
    RawDirectory lumps{};
    // Exactly 1024 models must load: the limit itself is allowed, and only a count above it is
    // refused.
    lumps[LUMP_MODELS] = {144, static_cast<int32_t>(MAX_MAP_MODELS * sizeof(BSPModel))};
    const std::string full = dir.Write(
        "full.bsp", test::RawBspImage("KBSP", 46, lumps, std::string(MAX_MAP_MODELS * 40, '\0')));
    LoadBSPFile(full);
    EXPECT_EQ(lumpModels.size(), MAX_MAP_MODELS);
}

TEST_F(BspFile, FailedSaveLeavesTheEarlierFile) {
    const std::string path = dir / "level.bsp";
    test::WriteSampleBSP(path);
    const std::string earlier = test::ReadFileBytes(path);
    // A directory with something in it where the file goes makes the save fail at its rename,
    // after everything was written: the temporary file goes and nothing else changes.
    const std::string hidden = dir / "hidden";
    const std::string blocked = hidden + "/level.bsp";
    // Makes level.bsp itself a directory holding another one, which a rename of a file cannot
    // replace.
    std::filesystem::create_directories(blocked + "/inside");
    ResetLumpTables();
    EXPECT_EQ(test::ExpectFatal([&] { SaveBSPFile(blocked); }).rfind("File write failure: " + blocked + ": ", 0), 0u);
    // The one entry left is the blocking directory, so the temporary file has been removed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(hidden),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_EQ(test::ReadFileBytes(path), earlier);

    // The tables were reset above, so this writes a file of only the header over the sample, which
    // also shows that a save replaces an existing file.
    SaveBSPFile(path);
    EXPECT_EQ(test::ReadFileBytes(path).size(), static_cast<size_t>(BSP_HEADER_SIZE));
    // With the hidden directory gone, level.bsp must be the only entry: a successful save leaves
    // no temporary file either.
    std::filesystem::remove_all(hidden);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(BspFile, IncDrawVertsGrowsByHalfFrom14169) {
    std::vector<size_t> capacities;
    for (int i = 0; i < 14170; ++i) {
        IncDrawVerts();
        // Notes a capacity only when it changes, so the list shows each growth once. The first
        // record reserves 14169; the 14170th no longer fits and raises it to 14169 * 3 / 2 =
        // 21253, rounded down.
        if (capacities.empty() || capacities.back() != lumpDrawVerts.capacity()) {
            capacities.push_back(lumpDrawVerts.capacity());
        }
    }
    EXPECT_EQ(capacities, (std::vector<size_t>{14169, 21253}));
    EXPECT_EQ(lumpDrawVerts.size(), 14170u);
    EXPECT_EQ(lumpDrawVerts.back(), DrawVert{});

    // A record appended where a dropped one lay is zero again.
    lumpDrawVerts.back().xyz[0] = 5.0f;
    lumpDrawVerts.back().color[3] = 255;
    lumpDrawVerts.pop_back();
    // pop_back leaves the old bytes in the buffer, so the append has to write a fresh record over
    // them.
    EXPECT_EQ(IncDrawVerts(), DrawVert{});
}

TEST_F(BspFile, IncDrawVertsStopsAtTheLimit) {
    // One below the limit, so the next append must grow the table. Growing by half would
    // overshoot, and the capacity check shows it is cut to the limit.
    SetDrawVerts(MAX_MAP_DRAW_VERTS - 1);
    IncDrawVerts();
    EXPECT_EQ(lumpDrawVerts.capacity(), MAX_MAP_DRAW_VERTS);
    EXPECT_EQ(test::ExpectFatal([] { IncDrawVerts(); }), "MAX_MAP_DRAW_VERTS");
    // The refused append must not have added a record before it failed.
    EXPECT_EQ(lumpDrawVerts.size(), MAX_MAP_DRAW_VERTS);
}

TEST_F(BspFile, HeapTableRoutines) {
    test::FillSampleLumpTables();
    // The sample's vertices are gone afterwards: the call gives three zero records rather than
    // keeping or extending the old ones.
    SetDrawVerts(3);
    EXPECT_EQ(lumpDrawVerts, std::vector<DrawVert>(3));
    SetDrawSurfaces(2);
    EXPECT_EQ(lumpDrawSurfaces, std::vector<BSPDrawSurface>(2));
    lumpDrawSurfaces[1].numVerts = 7;
    // Clears the records but keeps their number, here 2, and reserves room for the most surfaces a
    // map may have.
    InitDrawSurfaces();
    EXPECT_EQ(lumpDrawSurfaces, std::vector<BSPDrawSurface>(2));
    EXPECT_GE(lumpDrawSurfaces.capacity(), MAX_MAP_DRAW_SURFS);
    SetLightBytes(0);
    EXPECT_TRUE(lumpLightBytes.empty());
    SetLightBytes(5);
    EXPECT_EQ(lumpLightBytes, std::vector<uint8_t>(5));
    SetGridPoints(3);
    EXPECT_EQ(lumpGridPoints, std::vector<BSPGridPoint>(3));

    FreeLumpTables();
    // Checks capacity rather than size, since clear() would empty a vector and still hold on to
    // its memory.
    EXPECT_EQ(lumpDrawVerts.capacity(), 0u);
    EXPECT_EQ(lumpDrawSurfaces.capacity(), 0u);
    EXPECT_EQ(lumpLightBytes.capacity(), 0u);
    EXPECT_EQ(lumpGridPoints.capacity(), 0u);
    EXPECT_EQ(lumpModels.size(), 1u);  // the fixed tables stay
}

TEST_F(BspFile, AppendLumpRecordStopsAtTheLimit) {
    lumpModels.resize(MAX_MAP_MODELS - 1);
    // Returns a reference to the new record, so it can be filled in at once. The last argument is
    // the whole fatal message when the table is full.
    AppendLumpRecord(lumpModels, MAX_MAP_MODELS, "MAX_MAP_MODELS").numBrushes = 3;
    EXPECT_EQ(lumpModels.back().numBrushes, 3);
    EXPECT_EQ(test::ExpectFatal([] { AppendLumpRecord(lumpModels, MAX_MAP_MODELS, "MAX_MAP_MODELS"); }),
              "MAX_MAP_MODELS");
    EXPECT_EQ(lumpModels.size(), MAX_MAP_MODELS);
}

}  // namespace
}  // namespace korvex
