// Lightmap pages to TGA images and back, in memory: the image format, the page order, what an
// image of the wrong size fills, and the failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "common/bsp_file.h"
#include "common/util.h"
#include "light/lightmap_io.h"
#include "tests/support/bsp_builder.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"

namespace korvex {
namespace {

// The loops walk pages by this side, while the expected header, the file size, the size cases and
// the warning text spell out 128. A change of the page side has to reach both.
constexpr int SIDE = LIGHTMAP_PAGE_SIDE;

// A luxel value no two luxels of the first pages share: page, row and column all show.
uint8_t PatternByte(size_t offset) { return static_cast<uint8_t>((offset * 7 + offset / 384) % 251); }

// Takes a byte count instead of a page count, so a test can ask for whole pages plus a tail. Byte
// 384, the first of row 1, becomes (2688 + 1) % 251 = 179.
std::vector<uint8_t> PatternPages(size_t bytes) {
    std::vector<uint8_t> out(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        out[i] = PatternByte(i);
    }
    return out;
}

// Counts in bytes, three to a luxel, with rows stored one after another. Page 1, row 2, column 3
// is 49152 + (2 * 128 + 3) * 3 = 49929.
size_t LuxelOffset(size_t page, int row, int column) {
    return page * LIGHTMAP_BYTES + (static_cast<size_t>(row) * SIDE + static_cast<size_t>(column)) * 3;
}

// The tests work on the global light lump and on image files in a scratch directory of their own.
// The order of the members matters: `bsp` is built from `dir`, so `dir` has to be declared before
// it.
class LightmapIo : public ::testing::Test {
protected:
    void SetPages(size_t bytes) {
        lumpLightBytes = PatternPages(bytes);
    }
    // The images are named from the level path without its extension, while the calls under test
    // get the path with ".bsp". A wrong stem in the code under test therefore shows as a file that
    // is not found.
    std::string Image(int page) const { return LightmapImageName(dir / "room", page); }

    test::CleanGlobalState state;
    test::ScratchDir dir;
    // Only the mode argument test writes this file. The others just pass its path, and export and
    // import work on the lump in memory.
    std::string bsp = dir / "room.bsp";
};

TEST_F(LightmapIo, ExportWritesEachWholePageAsA24BitImageStoredRowZeroFirst) {
    // Three whole pages and 100 bytes over. The tail is too short for a page and must not become a
    // fourth image.
    SetPages(3 * LIGHTMAP_BYTES + 100);
    lumpLightBytes[0] = 10;
    lumpLightBytes[1] = 20;
    lumpLightBytes[2] = 30;
    ExportLightmaps(bsp);

    // The length is given because the header is full of zero bytes, and a plain C string would end
    // at the first one. The fields are image type 2 (uncompressed true colour), width and height
    // 128 as little-endian pairs, 24 bits a pixel, and a descriptor of 0, which puts the first
    // stored row at the bottom.
    const std::string header("\0\0\2\0\0\0\0\0\0\0\0\0\x80\0\x80\0\x18\0", 18);
    for (int page = 0; page < 3; ++page) {
        SCOPED_TRACE(page);
        const std::string file = test::ReadFileBytes(Image(page));
        // 18 header bytes and 128 * 128 * 3 = 49152 colour bytes, with nothing after them.
        ASSERT_EQ(file.size(), 49170u);
        EXPECT_EQ(file.substr(0, 18), header);
        for (size_t i = 0; i < LIGHTMAP_BYTES; i += 3) {
            const uint8_t* luxel = lumpLightBytes.data() + page * LIGHTMAP_BYTES + i;
            // TGA stores blue, green, red, so the first and third bytes of each luxel change
            // places. The rows keep their order, which is why the same `i` serves both sides.
            ASSERT_EQ(static_cast<uint8_t>(file[18 + i]), luxel[2]) << i;
            ASSERT_EQ(static_cast<uint8_t>(file[18 + i + 1]), luxel[1]) << i;
            ASSERT_EQ(static_cast<uint8_t>(file[18 + i + 2]), luxel[0]) << i;
        }
    }
    // The luxel 10, 20, 30 set above must come out as 30, 20, 10. These literal bytes check the
    // channel order without the loop's arithmetic.
    EXPECT_EQ(test::ReadFileBytes(Image(0)).substr(18, 3), "\x1e\x14\x0a");
    EXPECT_FALSE(FileExists(Image(3))) << "the part page at the end is not exported";
}

TEST_F(LightmapIo, ExportThenImportRestoresEveryPageAndTheTail) {
    SetPages(2 * LIGHTMAP_BYTES + 100);
    const std::vector<uint8_t> original = lumpLightBytes;
    ExportLightmaps(bsp);
    // Only the whole pages are cleared. No image holds the 100 bytes of tail, so the final
    // comparison can succeed only if import refills the pages and leaves the tail alone.
    for (size_t i = 0; i < 2 * LIGHTMAP_BYTES; ++i) {
        lumpLightBytes[i] = 0;
    }
    test::MessageCapture messages;
    ImportLightmaps(bsp);
    EXPECT_TRUE(lumpLightBytes == original);
    EXPECT_EQ(messages.text().find("WARNING"), std::string::npos) << messages.text();
}

// What an image of `width` x `height` fills: the luxels of the part both cover, counted from the
// picture's bottom-left corner, which is where a page's row 0 begins; every other luxel keeps
// its value.
struct SizeCase {
    const char* name;
    int width;
    int height;
    bool warns;
    // GoogleTest finds this through the type's namespace and prints the case's name instead of its
    // raw bytes.
    friend void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }
};

class LightmapImportSize : public LightmapIo, public ::testing::WithParamInterface<SizeCase> {};

// Page 0 keeps its own exported image and page 1 gets one of the case's size, so a write outside
// page 1 would show as well as a wrong overlap.
TEST_P(LightmapImportSize, FillsOnlyTheOverlap) {
    const SizeCase& c = GetParam();
    SetPages(2 * LIGHTMAP_BYTES);
    const std::vector<uint8_t> original = lumpLightBytes;
    ExportLightmaps(bsp);

    // page 1's image replaced: stored rows bottom first, every pixel (255 - row, column, 77)
    std::vector<uint8_t> picture(static_cast<size_t>(c.width) * static_cast<size_t>(c.height) * 3);
    for (int row = 0; row < c.height; ++row) {
        for (int column = 0; column < c.width; ++column) {
            uint8_t* p = &picture[(static_cast<size_t>(row) * static_cast<size_t>(c.width) + static_cast<size_t>(column)) * 3];
            // Red tells the rows apart and green the columns, so a flipped, swapped or shifted
            // picture cannot match. Both fit a byte for the sizes used: the tallest picture ends
            // at 255 - 149 = 106, the widest at column 199.
            p[0] = static_cast<uint8_t>(255 - row);
            p[1] = static_cast<uint8_t>(column);
            p[2] = 77;
        }
    }
    WriteTGA24(Image(1), picture.data(), c.width, c.height);

    test::MessageCapture messages;
    ImportLightmaps(bsp);
    const std::string warning = "WARNING: Image " + Image(1) + " is not the right size (" + std::to_string(c.width) +
                                ", " + std::to_string(c.height) + ") != (128, 128)\n";
    // Comparing the search result with `warns` checks both ways: the exact size must stay silent
    // and the other sizes must warn.
    EXPECT_EQ(messages.text().find(warning) != std::string::npos, c.warns) << messages.text();

    for (size_t i = 0; i < LIGHTMAP_BYTES; ++i) {
        ASSERT_EQ(lumpLightBytes[i], original[i]) << "page 0 is untouched at " << i;
    }
    for (int row = 0; row < SIDE; ++row) {
        for (int column = 0; column < SIDE; ++column) {
            const size_t at = LuxelOffset(1, row, column);
            // For the 200 x 150 image this holds everywhere, and the 72 pixels past column 127 of
            // each row must be dropped, not run on into the next row. For 130 x 1 only row 0 is
            // covered.
            const bool covered = row < c.height && column < c.width;
            const uint8_t expected[3] = {
                covered ? static_cast<uint8_t>(255 - row) : original[at],
                covered ? static_cast<uint8_t>(column) : original[at + 1],
                covered ? static_cast<uint8_t>(77) : original[at + 2]};
            for (int k = 0; k < 3; ++k) {
                ASSERT_EQ(lumpLightBytes[at + static_cast<size_t>(k)], expected[k])
                    << "row " << row << " column " << column << " byte " << k;
            }
        }
    }
}

// The case names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Sizes, LightmapImportSize,
                         ::testing::Values(SizeCase{"Exact", 128, 128, false},
                                           SizeCase{"Smaller", 64, 32, true},
                                           SizeCase{"Narrower", 3, 128, true},
                                           SizeCase{"Larger", 200, 150, true},
                                           SizeCase{"WiderButShorter", 130, 1, true}),
                         [](const ::testing::TestParamInfo<SizeCase>& p) { return p.param.name; });

TEST_F(LightmapIo, MissingImageWarnsOnceAndKeepsItsPage) {
    SetPages(3 * LIGHTMAP_BYTES);
    const std::vector<uint8_t> original = lumpLightBytes;
    ExportLightmaps(bsp);
    std::filesystem::remove(Image(1));
    // pages 0 and 2 get new pictures, so their import shows
    const std::vector<uint8_t> flat(LIGHTMAP_BYTES, 9);
    WriteTGA24(Image(0), flat.data(), SIDE, SIDE);
    WriteTGA24(Image(2), flat.data(), SIDE, SIDE);

    test::MessageCapture messages;
    ImportLightmaps(bsp);
    const std::string warning = "WARNING: Unable to load image " + Image(1) + "\n";
    const std::string text = messages.text();
    const size_t first = text.find(warning);
    EXPECT_NE(first, std::string::npos) << text;
    // Searching on from one past the first match finds a repeat of this warning; the next check
    // rules out a second warning of another kind.
    EXPECT_EQ(text.find(warning, first + 1), std::string::npos) << text;
    EXPECT_EQ(text.find("WARNING", text.find("WARNING") + 1), std::string::npos) << text;
    // Pages 0 and 2 turn to 9 on both sides of the page that keeps its bytes, so a missing image
    // must neither stop the import nor shift the pages after it.
    for (size_t i = 0; i < LIGHTMAP_BYTES; ++i) {
        ASSERT_EQ(lumpLightBytes[i], 9) << i;
        ASSERT_EQ(lumpLightBytes[LIGHTMAP_BYTES + i], original[LIGHTMAP_BYTES + i]) << i;
        ASSERT_EQ(lumpLightBytes[2 * LIGHTMAP_BYTES + i], 9) << i;
    }
}

TEST_F(LightmapIo, FailuresEndInTheirMessages) {
    {
        SCOPED_TRACE("no lightmap data");
        lumpLightBytes.clear();
        EXPECT_EQ(test::ExpectFatal([&] { ExportLightmaps(bsp); }), "No lightmap data");
        EXPECT_EQ(test::ExpectFatal([&] { ImportLightmaps(bsp); }), "No lightmap data");
    }
    {
        SCOPED_TRACE("an image cut short");
        SetPages(LIGHTMAP_BYTES);
        ExportLightmaps(bsp);
        const std::string file = test::ReadFileBytes(Image(0));
        // One byte less than the header and pixels need is enough to be fatal, unlike a missing
        // image or one of another size, which only warn.
        std::filesystem::resize_file(Image(0), file.size() - 1);
        EXPECT_EQ(test::ExpectFatal([&] { ImportLightmaps(bsp); }), "LoadTGA: " + Image(0) + " is truncated");
    }
    {
        SCOPED_TRACE("an image that cannot be created");
        const uint8_t pixel[3] = {1, 2, 3};
        const std::string name = dir / "no/such/dir/x.tga";
        EXPECT_EQ(test::ExpectFatal([&] { WriteTGA24(name, pixel, 1, 1); }),
                  "Unable to open " + name + " for writing");
    }
}

// The argument shapes both modes accept: leading "-v" switches and exactly one name, whatever
// its extension; anything else prints the usage line and succeeds.
TEST_F(LightmapIo, ModeArgumentsResolveToTheCompiledFileOrPrintTheUsage) {
    // The modes read the level from disk, so unlike the other tests this one needs a real file.
    test::WriteSampleBSP(bsp);
    struct Case {
        std::vector<std::string> args;
        bool usage;
        std::string fault;  // the fatal error after the usage of a wrong command line
    };
    const std::string stem = dir / "room";
    const Case cases[] = {
        {{}, true, ""},
        {{"-v"}, true, "No level named after the switches"},
        {{stem, "extra"}, true, "More words follow the level \"" + stem + "\""},
        {{stem, "-v"}, true, "More words follow the level \"" + stem + "\""},
        {{"-x", stem}, true, "Unknown option \"-x\""},
        {{stem}, false, ""},
        {{"-v", "-v", stem + ".bsp"}, false, ""},
        {{stem + ".map"}, false, ""},
    };
    for (const char* mode : {"-export", "-import"}) {
        for (const Case& c : cases) {
            std::vector<std::string> args = {mode};
            args.insert(args.end(), c.args.begin(), c.args.end());
            SCOPED_TRACE(::testing::PrintToString(args));
            test::MessageCapture messages;
            const auto run = [&] { return std::string(mode) == "-export" ? RunLightmapExport(args) : RunLightmapImport(args); };
            if (!c.fault.empty()) {
                // An empty `fault` marks the cases that return 0. That includes the call with no
                // words at all, which prints the usage and still succeeds.
                EXPECT_EQ(test::ExpectFatal(run), c.fault);
            } else {
                EXPECT_EQ(run(), 0);
            }
            const std::string usage = std::string("Usage: korvex ") + mode + " [-v] <mapname>\n";
            if (c.usage) {
                // The whole captured text is compared, so the usage line must appear once and
                // alone.
                EXPECT_EQ(messages.text(), usage);
            } else {
                // Each accepted spelling, even the ".map" one, must lead to the same compiled
                // file.
                EXPECT_NE(messages.text().find("reading " + bsp + "\n"), std::string::npos) << messages.text();
            }
        }
    }
}

}  // namespace
}  // namespace korvex
