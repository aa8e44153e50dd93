// "-export", "-import" and "-exportase" of the real binary on a room compiled by our own compile
// stage, its lightmaps lump filled with known bytes; pages edited by ImageMagick, as a paint
// program would, and every result loaded back and checked like an engine loader would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/ase_reader.h"
#include "common/bsp_file.h"
#include "common/util.h"
#include "tests/support/bsp_validator.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"
#include "tests/support/run_korvex.h"
#include "tests/support/tree_levels.h"

namespace korvex {
namespace {

constexpr int SIDE = 128;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The sealed room (inside 16 .. 240) with an arch patch, a door (brush model 1) and a light.
std::string RoomMap() {
    const std::string arch =
        "{\npatchDef2\n{\ntree/trim\n( 3 3 0 0 0 )\n(\n"
        "( ( 64 32 16 0 0 ) ( 64 128 200 0 0.5 ) ( 64 224 16 0 1 ) )\n"
        "( ( 80 32 16 0.5 0 ) ( 80 128 200 0.5 0.5 ) ( 80 224 16 0.5 1 ) )\n"
        "( ( 96 32 16 1 0 ) ( 96 128 200 1 0.5 ) ( 96 224 16 1 1 ) )\n"
        ")\n}\n}\n";
    return test::EntityText("worldspawn", test::BoxRoomBrushes({16, 16, 16}, {240, 240, 240}, 16) + arch) +
           test::EntityText("func_door", test::PlainBox({160, 160, 16}, {176, 224, 128}, "tree/door")) +
           test::PointEntity("light", {128, 128, 128});
}

uint8_t PatternByte(size_t offset) { return static_cast<uint8_t>((offset * 7 + offset / 384) % 251); }

size_t LuxelOffset(size_t page, int row, int column) {
    return page * LIGHTMAP_BYTES + (static_cast<size_t>(row) * SIDE + static_cast<size_t>(column)) * 3;
}

// Loads a compiled file and checks it; the tables stay loaded for the caller.
void LoadAndValidate(const std::string& bsp) {
    LoadBSPFile(bsp);
    EXPECT_EQ(test::JoinProblems(test::ValidateBSPTables()), "") << bsp;
}

// Gives the compiled file at `bsp` at least `pages` lightmap pages of known bytes, and at least
// as many as its surfaces name; returns the lump as saved.
std::vector<uint8_t> FillPatternLightmaps(const std::string& bsp, size_t pages) {
    LoadBSPFile(bsp);
    int highest = -1;
    for (const BSPDrawSurface& s : lumpDrawSurfaces) {
        highest = std::max(highest, s.lightmapNum);
    }
    EXPECT_GE(highest, 0) << "the compile reserves lightmap blocks";
    pages = std::max(pages, static_cast<size_t>(highest + 1));
    lumpLightBytes.resize(pages * LIGHTMAP_BYTES);
    for (size_t i = 0; i < lumpLightBytes.size(); ++i) {
        lumpLightBytes[i] = PatternByte(i);
    }
    SaveBSPFile(bsp);
    std::vector<uint8_t> saved = lumpLightBytes;
    ResetLumpTables();
    return saved;
}

// Reads `ase` back through our ASE reader and checks it against the compiled file loaded now:
// one object per planar and triangle-soup surface of every model in order, each with the
// surface's triangle count and its shader as the material.
void ExpectAseMatchesLoadedSurfaces(const std::string& ase) {
    std::vector<const BSPDrawSurface*> exported;
    for (const BSPModel& model : lumpModels) {
        for (int s = model.firstSurface; s < model.firstSurface + model.numSurfaces; ++s) {
            const BSPDrawSurface& surface = lumpDrawSurfaces[static_cast<size_t>(s)];
            if (surface.surfaceType == MST_PLANAR || surface.surfaceType == MST_TRIANGLE_SOUP) {
                exported.push_back(&surface);
            }
        }
    }
    ASE_ReadFile(ase, false, false);
    ASSERT_EQ(ASE_CountSurfaces(), static_cast<int>(exported.size()));
    for (size_t i = 0; i < exported.size(); ++i) {
        SCOPED_TRACE(i);
        int frames = 0;
        std::vector<ASEPolyset> sets = ASE_GetSurfaceAnimation(static_cast<int>(i), frames, -1, -1, -1);
        ASSERT_EQ(frames, 1);
        EXPECT_EQ(sets[0].name, "model" + std::to_string(i));
        EXPECT_EQ(sets[0].triangles.size(), static_cast<size_t>(exported[i]->numIndexes / 3));
        const BSPShader& shader = lumpShaders[static_cast<size_t>(exported[i]->shaderNum)];
        EXPECT_EQ(sets[0].materialName, LowerCase(std::string(shader.name, strnlen(shader.name, 64))));
    }
    ASE_Free();
}

class LightmapModes : public ::testing::Test {
protected:
    // Compiles the room; with `pages`, fills its lightmaps lump with known bytes.
    void CompileRoom(size_t pages) {
        dir.Write("room.map", RoomMap());
        test::RunResult r = test::RunKorvex({"room"}, dir.path().string());
        ASSERT_EQ(r.status, 0) << r.output;
        if (pages != 0) {
            original = FillPatternLightmaps(bsp, pages);
        }
    }
    std::string Image(int page) const { return dir / ("room/lightmap_00" + std::to_string(page) + ".tga"); }
    test::RunResult Korvex(const std::vector<std::string>& args) const {
        return test::RunKorvex(args, dir.path().string());
    }
    test::RunResult Magick(const std::vector<std::string>& args) const {
        return test::RunProgram(args, dir.path().string());
    }

    test::CleanGlobalState state;
    test::ScratchDir dir;
    std::string bsp = dir / "room.bsp";
    std::vector<uint8_t> original;
};

TEST_F(LightmapModes, ExportThenImportUnchangedLeavesTheFileByteIdentical) {
    CompileRoom(2);
    const std::string before = test::ReadFileBytes(bsp);
    test::RunResult r = Korvex({"-export", "room"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "writing " + Image(1) + "\n")) << r.output;
    r = Korvex({"-import", "room.bsp"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(Has(r.output, "WARNING")) << r.output;
    EXPECT_TRUE(Has(r.output, "writing " + bsp + "\n")) << r.output;
    EXPECT_TRUE(test::ReadFileBytes(bsp) == before);
    LoadAndValidate(bsp);
}

// A standard reader sees page row 0 at the bottom of the picture: ImageMagick, told to honour
// the file's orientation, delivers the top row first, so picture row y is page row 127 - y.
TEST_F(LightmapModes, ExportedPagesOpenInImageMagickWithTheirSizeAndPixels) {
    CompileRoom(2);
    ASSERT_EQ(Korvex({"-export", "room"}).status, 0);
    for (int page = 0; page < 2; ++page) {
        SCOPED_TRACE(page);
        test::RunResult id = Magick({"identify", "-format", "%m %w %h\n", Image(page)});
        EXPECT_EQ(id.status, 0) << id.output;
        EXPECT_EQ(id.output, "TGA 128 128\n");
        const std::string raw = dir / "page.rgb";
        test::RunResult conv = Magick({"convert", Image(page), "-auto-orient", "-depth", "8", "rgb:" + raw});
        ASSERT_EQ(conv.status, 0) << conv.output;
        const std::string pixels = test::ReadFileBytes(raw);
        ASSERT_EQ(pixels.size(), LIGHTMAP_BYTES);
        for (int y = 0; y < SIDE; ++y) {
            for (int x = 0; x < SIDE; ++x) {
                const size_t at = (static_cast<size_t>(y) * SIDE + static_cast<size_t>(x)) * 3;
                const size_t luxel = LuxelOffset(static_cast<size_t>(page), SIDE - 1 - y, x);
                for (int k = 0; k < 3; ++k) {
                    ASSERT_EQ(static_cast<uint8_t>(pixels[at + static_cast<size_t>(k)]),
                              original[luxel + static_cast<size_t>(k)])
                        << "x " << x << " y " << y;
                }
            }
        }
    }
}

// ImageMagick draws at (5, 7) counted in the rows as the file stores them (it keeps a
// bottom-first file's rows in stored order and marks the result top-first), and our reader
// takes stored rows bottom first whatever the mark says: the luxel is page row 7, column 5.
TEST_F(LightmapModes, OnePixelDrawnByImageMagickChangesExactlyThatLuxel) {
    struct Case {
        const char* compression;
        char tgaType;
    };
    for (const Case& c : {Case{"None", 2}, Case{"RLE", 10}}) {
        SCOPED_TRACE(c.compression);
        CompileRoom(2);
        ASSERT_EQ(Korvex({"-export", "room"}).status, 0);
        const std::string edited = dir / "edited.tga";
        test::RunResult conv = Magick({"convert", Image(1), "-fill", "rgb(1,2,3)", "-draw", "point 5,7",
                                       "-compress", c.compression, edited});
        ASSERT_EQ(conv.status, 0) << conv.output;
        const std::string file = test::ReadFileBytes(edited);
        ASSERT_GT(file.size(), 18u);
        ASSERT_EQ(file[2], c.tgaType) << "ImageMagick wrote the kind of image asked for";
        std::filesystem::rename(edited, Image(1));

        test::RunResult r = Korvex({"-import", "room"});
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_FALSE(Has(r.output, "WARNING")) << r.output;
        LoadAndValidate(bsp);
        ASSERT_EQ(lumpLightBytes.size(), original.size());
        const size_t luxel = LuxelOffset(1, 7, 5);
        std::vector<uint8_t> expected = original;
        expected[luxel] = 1;
        expected[luxel + 1] = 2;
        expected[luxel + 2] = 3;
        for (size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(lumpLightBytes[i], expected[i]) << "byte " << i;
        }
    }
}

TEST_F(LightmapModes, ImagesOfTheWrongSizeWarnAndFillOnlyTheOverlap) {
    CompileRoom(2);
    ASSERT_EQ(Korvex({"-export", "room"}).status, 0);
    ASSERT_EQ(Magick({"convert", "-size", "64x32", "xc:rgb(1,2,3)", "-compress", "None", Image(0)}).status, 0);
    ASSERT_EQ(Magick({"convert", "-size", "200x150", "xc:rgb(4,5,6)", "-compress", "None", Image(1)}).status, 0);

    test::RunResult r = Korvex({"-import", "room"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "WARNING: Image " + Image(0) + " is not the right size (64, 32) != (128, 128)\n"))
        << r.output;
    EXPECT_TRUE(Has(r.output, "WARNING: Image " + Image(1) + " is not the right size (200, 150) != (128, 128)\n"))
        << r.output;
    LoadAndValidate(bsp);
    for (int row = 0; row < SIDE; ++row) {
        for (int column = 0; column < SIDE; ++column) {
            const size_t small = LuxelOffset(0, row, column);
            const bool covered = row < 32 && column < 64;
            for (size_t k = 0; k < 3; ++k) {
                ASSERT_EQ(lumpLightBytes[small + k], covered ? 1 + k : original[small + k])
                    << "page 0 row " << row << " column " << column;
                ASSERT_EQ(lumpLightBytes[LuxelOffset(1, row, column) + k], 4 + k)
                    << "page 1 row " << row << " column " << column;
            }
        }
    }
}

TEST_F(LightmapModes, ATruncatedImageEndsTheImportAndLeavesTheFileUntouched) {
    CompileRoom(2);
    ASSERT_EQ(Korvex({"-export", "room"}).status, 0);
    ASSERT_EQ(Magick({"convert", "-size", "128x128", "xc:rgb(9,9,9)", "-compress", "None", Image(0)}).status, 0);
    std::filesystem::resize_file(Image(1), 18 + LIGHTMAP_BYTES / 2);
    const std::string before = test::ReadFileBytes(bsp);

    test::RunResult r = Korvex({"-import", "room"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(Has(r.output, "LoadTGA: " + Image(1) + " is truncated")) << r.output;
    EXPECT_TRUE(test::ReadFileBytes(bsp) == before);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

TEST_F(LightmapModes, BadCompiledFilesEndWithStatusOne) {
    CompileRoom(0);
    const std::string unlit = test::ReadFileBytes(bsp);
    for (const char* mode : {"-export", "-import"}) {
        SCOPED_TRACE(mode);
        test::RunResult r = Korvex({mode, "room"});
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(Has(r.output, "************ ERROR ************\nNo lightmap data")) << r.output;
        EXPECT_TRUE(test::ReadFileBytes(bsp) == unlit);
    }
    dir.Write("junk.bsp", std::string(200, 'x'));
    for (const char* mode : {"-export", "-import", "-exportase"}) {
        SCOPED_TRACE(mode);
        test::RunResult r = Korvex({mode, "junk"});
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(Has(r.output, "************ ERROR ************\n" + (dir / "junk.bsp") + " is not a KBSP file"))
            << r.output;
    }
    EXPECT_FALSE(FileExists(dir / "junk.ase"));
}

// Files other tools wrote leave every surface's block position and size at 0 and give its
// vertexes real lightmap coordinates; an engine loads them, and so does every mode.
TEST_F(LightmapModes, FilesWithZeroBlocksAndRealCoordinatesGoThroughEveryMode) {
    CompileRoom(2);
    LoadBSPFile(bsp);
    size_t zeroed = 0;
    for (BSPDrawSurface& s : lumpDrawSurfaces) {
        if (s.lightmapNum >= 0) {
            s.lightmapX = s.lightmapY = 0;
            s.lightmapWidth &= ~0xFFFF;
            s.lightmapHeight &= ~0xFFFF;
            zeroed += s.numVerts > 0;
        }
    }
    ASSERT_GT(zeroed, 0u);
    SaveBSPFile(bsp);
    ResetLumpTables();
    const std::string foreign = test::ReadFileBytes(bsp);
    const std::vector<std::vector<std::string>> runs = {
        {"-export", "room"}, {"-import", "room"}, {"-info", "room"}, {"-preview", "room"},
        {"-vis", "-saveprt", "room"}, {"-light", "-threads", "2", "room"},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args.front());
        test::RunResult r = Korvex(args);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_FALSE(Has(r.output, "damaged")) << r.output;
        if (args.front() == "-import") {
            EXPECT_TRUE(test::ReadFileBytes(bsp) == foreign) << "the pages went back as they came";
        }
    }
    LoadAndValidate(bsp);
}

TEST_F(LightmapModes, ModeUsage) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* text;
    };
    const Case cases[] = {
        {{"-export"}, 0, "Usage: korvex -export [-v] <mapname>\n"},
        {{"-import", "room", "more"}, 1, "Usage: korvex -import [-v] <mapname>\n"},
        {{"-exportase", "-v"}, 1, "verbose = true\n************ ERROR ************\nUsage: -exportase [-v] bspfile"},
        {{"-exportase", "a", "b"}, 1, "Usage: -exportase [-v] bspfile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        test::RunResult r = Korvex(c.args);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_TRUE(Has(r.output, c.text)) << r.output;
    }
}

// Every planar and triangle-soup surface of the world and of the door becomes one object of the
// model, with its triangles and its shader; the arch's patch stays out.
TEST_F(LightmapModes, AseExportReadsBackThroughOurReader) {
    CompileRoom(0);
    test::RunResult r = Korvex({"-exportase", "-v", "room.bsp"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "---- BSP to ASE (probably broken) ----\n")) << r.output;
    EXPECT_TRUE(Has(r.output, "writing " + (dir / "room.ase") + "\n")) << r.output;

    LoadAndValidate(bsp);
    ASSERT_EQ(lumpModels.size(), 2u) << "the world and the door";
    EXPECT_GT(lumpModels[1].numSurfaces, 0) << "the door has surfaces";
    bool patch = false;
    for (const BSPDrawSurface& surface : lumpDrawSurfaces) {
        patch = patch || surface.surfaceType == MST_PATCH;
    }
    ASSERT_TRUE(patch) << "the arch is a patch surface";
    ExpectAseMatchesLoadedSurfaces(dir / "room.ase");
}

// The bundled example level, compiled and lit: its pages survive an export and import
// unchanged, and its ASE model (an object per surface, more than a hand-made model has) reads
// back surface for surface.
TEST(LightmapModesExample, ExampleLevelRoundTripsAndExportsAsAnAseModel) {
    test::CleanGlobalState state;
    test::ScratchDir dir;
    std::filesystem::copy(std::string(KORVEX_SOURCE_DIR) + "/examples/basez3", dir / "basez3",
                          std::filesystem::copy_options::recursive);
    const std::string map = dir / "basez3/maps/demo.map";
    const std::string bsp = dir / "basez3/maps/demo.bsp";
    test::RunResult r = test::RunKorvex({"-fs_basepath", dir.path().string(), map}, dir.path().string());
    ASSERT_EQ(r.status, 0) << r.output;
    r = test::RunKorvex({"-light", "-fast", "-fs_basepath", dir.path().string(), map},
                        dir.path().string());
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string before = test::ReadFileBytes(bsp);

    for (const char* mode : {"-export", "-import", "-exportase"}) {
        r = test::RunKorvex({mode, bsp}, dir.path().string());
        ASSERT_EQ(r.status, 0) << mode << "\n" << r.output;
        EXPECT_FALSE(Has(r.output, "WARNING")) << r.output;
    }
    EXPECT_TRUE(test::ReadFileBytes(bsp) == before);
    LoadAndValidate(bsp);
    ExpectAseMatchesLoadedSurfaces(dir / "basez3/maps/demo.ase");
}

}  // namespace
}  // namespace korvex
