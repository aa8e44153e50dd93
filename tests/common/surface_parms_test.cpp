/*
 * Checks how shader keywords turn into surface and content bits, and how scripts/custinfoparms.txt
 * adds keywords to that table. The keyword tests start from a solid shader, run names through
 * Apply, and compare the resulting bits exactly, so a stray extra bit fails as well as a missing
 * one. The custom tests write the file, call ReadCustomSurfaceParms, and then inspect the global
 * customSurfaceParms or go through Apply again. That table outlives a single call, so the fixture
 * starts each test clean, and a test must write its file before reading.
 */
#include "common/surface_parms.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/tokenizer.h"
#include "common/util.h"
#include "common/vfs.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"

namespace korvex {
namespace {

// A clean file system and custom table for each test, with `dir` as the only search directory.
class SurfaceParms : public ::testing::Test {
protected:
    // Declared ahead of dir, so it is constructed first and destroyed last, after the scratch
    // directory is gone.
    test::CleanGlobalState clean;
    void SetUp() override { VfsAddDirectory(dir.path().string()); }
    // A second call in the same test replaces the earlier text; the rereading test and the loop
    // over malformed files depend on that.
    void WriteCustom(const std::string& text) const { dir.Write("scripts/custinfoparms.txt", text); }
    test::ScratchDir dir;
};

// Content starts at CONTENTS_SOLID, which is 1, so an expected content value is odd unless one of
// the keywords cleared solid.
struct Bits {
    int32_t surface = 0;
    int32_t content = CONTENTS_SOLID;
};

// The bits a fresh shader has after the keywords, in order; unknown keywords are skipped.
Bits Apply(std::initializer_list<const char*> keywords) {
    Bits bits;
    for (const char* keyword : keywords) {
        // Both fields are updated in place and carry over to the next keyword. Ignoring the
        // returned bool is what skips unknown names.
        ApplySurfaceParm(keyword, bits.surface, bits.content);
    }
    return bits;
}

TEST_F(SurfaceParms, BuiltInKeywordsCombineAndClearSolid) {
    struct Case {
        const char* name;
        // The backing array of this list lives as long as the cases array it is initialized in; a
        // Case copied out of the test would be left pointing at dead storage.
        std::initializer_list<const char*> keywords;
        int32_t surface;
        int32_t content;
    };
    // Tracing "lava then detail": content starts at 1, lava clears that and sets 0x8, detail adds
    // 0x8000000, giving 0x8000008. Detail alone leaves solid, hence 0x8000001. The nodrop value
    // needs its cast because 0x80000000 doesn't fit a signed 32-bit integer, and a brace
    // initializer rejects the narrowing.
    const Case cases[] = {
        {"nonsolid clears solid and sets its surface bit", {"nonsolid"}, 0x4000, 0},
        {"lava then detail", {"lava", "detail"}, 0, 0x8000008},
        {"detail keeps solid", {"detail"}, 0, 0x8000001},
        {"sky is a surface bit only", {"sky"}, 0x4, 1},
        {"pointlight sets two bits", {"pointlight"}, 0xC00, 1},
        {"nodrop is the top content bit", {"nodrop"}, 0, static_cast<int32_t>(0x80000000u)},
        {"keywords ignore case", {"WaTeR", "TRANS"}, 0, 0x20000020},
        {"monsterslickwest is a surface bit", {"monsterslickwest"}, 0x8000000, 1},
        {"lightgrid clears solid", {"lightgrid"}, 0, 0x4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bits bits = Apply(c.keywords);
        EXPECT_EQ(bits.surface, c.surface);
        EXPECT_EQ(bits.content, c.content);
    }
}

// The named bits stand for their keyword's row: a named bit that drifted from the table would
// make a stage test for a bit no shader has.
TEST_F(SurfaceParms, NamedBitsAreTheirKeywordsBits) {
    struct Case {
        const char* name;
        int32_t surface;
        int32_t content;  // on top of the solid bit a fresh shader has, or without it
    };
    // A row without CONTENTS_SOLID states that its keyword clears solid; pointlight is the one row
    // here with two surface bits.
    const Case cases[] = {
        {"opaque", 0, CONTENTS_SOLID | CONTENTS_OPAQUE},
        {"lightgrid", 0, CONTENTS_LIGHTGRID},
        {"lava", 0, CONTENTS_LAVA},
        {"slime", 0, CONTENTS_SLIME},
        {"water", 0, CONTENTS_WATER},
        {"fog", 0, CONTENTS_FOG},
        {"areaportal", 0, CONTENTS_AREAPORTAL},
        {"playerclip", 0, CONTENTS_PLAYERCLIP},
        {"monsterclip", 0, CONTENTS_MONSTERCLIP},
        {"clusterportal", 0, CONTENTS_CLUSTERPORTAL},
        {"donotenter", 0, CONTENTS_DONOTENTER},
        {"origin", 0, CONTENTS_ORIGIN},
        {"detail", 0, CONTENTS_SOLID | CONTENTS_DETAIL},
        {"structural", 0, CONTENTS_SOLID | CONTENTS_STRUCTURAL},
        {"trans", 0, CONTENTS_SOLID | CONTENTS_TRANSLUCENT},
        {"nodrop", 0, CONTENTS_NODROP},
        {"sky", SURF_SKY, CONTENTS_SOLID},
        {"nodraw", SURF_NODRAW, CONTENTS_SOLID},
        {"hint", SURF_HINT, CONTENTS_SOLID},
        {"pointlight", SURF_POINTLIGHT | SURF_NOLIGHTMAP, CONTENTS_SOLID},
        {"lightfilter", SURF_LIGHTFILTER, CONTENTS_SOLID},
        {"alphashadow", SURF_ALPHASHADOW, CONTENTS_SOLID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bits bits = Apply({c.name});
        EXPECT_EQ(bits.surface, c.surface);
        EXPECT_EQ(bits.content, c.content);
    }
    // the bits that let light through a solid brush hold every liquid, portal and clip keyword,
    // and none of the bits of a plain, opaque or structural wall
    int32_t passable = 0;
    for (const char* keyword : {"lava", "slime", "water", "fog", "areaportal", "playerclip", "monsterclip",
                                "clusterportal", "donotenter", "trans", "nodrop"}) {
        // The solid bit is masked off because trans keeps it, and it would otherwise end up in the
        // union.
        passable |= Apply({keyword}).content & ~CONTENTS_SOLID;
    }
    // Equality works in both directions: a listed keyword missing from the mask fails, and so does
    // an extra bit in it. The CONTENTS_GAME_NONSOLID bits are taken out first because no built-in
    // keyword sets them, which the loop below confirms.
    EXPECT_EQ(CONTENTS_NONOPAQUE & ~CONTENTS_GAME_NONSOLID, passable);
    EXPECT_EQ(CONTENTS_NONOPAQUE & (CONTENTS_SOLID | CONTENTS_OPAQUE | CONTENTS_DETAIL | CONTENTS_STRUCTURAL), 0);
    for (const SurfaceParm& parm : surfaceParms) {
        EXPECT_EQ(parm.contentFlags & CONTENTS_GAME_NONSOLID, 0) << parm.name;
    }
}

TEST_F(SurfaceParms, UnknownKeywordChangesNothing) {
    // Nonzero starting values make a reset visible, and 9 includes the solid bit, so clearing
    // solid by mistake would give 8.
    int32_t surface = 7;
    int32_t content = 9;
    EXPECT_FALSE(ApplySurfaceParm("nosuchparm", surface, content));
    EXPECT_FALSE(ApplySurfaceParm("", surface, content));
    // A prefix of "water" must not match: names are compared whole.
    EXPECT_FALSE(ApplySurfaceParm("wate", surface, content));
    EXPECT_EQ(surface, 7);
    EXPECT_EQ(content, 9);
}

// First match wins, so a duplicated keyword would silently shadow a later row.
TEST_F(SurfaceParms, BuiltInKeywordsAreDistinct) {
    std::set<std::string> names;
    for (const SurfaceParm& parm : surfaceParms) {
        // Names are lowered first because lookup ignores case, so two rows differing only in case
        // would also collide.
        EXPECT_TRUE(names.insert(LowerCase(parm.name)).second) << parm.name;
    }
    // Ties the constant to the real number of rows, so a row can't be added or removed without
    // updating it.
    EXPECT_EQ(names.size(), static_cast<size_t>(NUM_SURFACE_PARMS));
}

TEST_F(SurfaceParms, CustomFileFillsBothSections) {
    // The first section supplies content flags and the second surface flags. Values are
    // hexadecimal with or without the 0x prefix, so "400" is read as 0x400.
    WriteCustom("{\n  shiny 0x1000\n  Glow 400\n}\n{\n  squishy 0x80\n}\n");
    ReadCustomSurfaceParms();
    ASSERT_EQ(customSurfaceParms.size(), 3u);
    EXPECT_EQ(customSurfaceParms[0].name, "shiny");
    EXPECT_EQ(customSurfaceParms[0].contentFlags, 0x1000);
    EXPECT_EQ(customSurfaceParms[0].surfaceFlags, 0);
    EXPECT_EQ(customSurfaceParms[1].contentFlags, 0x400);
    EXPECT_EQ(customSurfaceParms[2].name, "squishy");
    EXPECT_EQ(customSurfaceParms[2].surfaceFlags, 0x80);
    EXPECT_EQ(customSurfaceParms[2].contentFlags, 0);

    // custom rows never clear solid, match without regard to case, and come after the built-ins
    Bits bits = Apply({"glow", "SQUISHY"});
    // 0x401 is the solid bit a fresh shader starts with plus glow's 0x400.
    EXPECT_EQ(bits.content, 0x401);
    EXPECT_EQ(bits.surface, 0x80);
}

TEST_F(SurfaceParms, BuiltInRowWinsOverCustomRowOfTheSameName) {
    WriteCustom("{\n water 0x100\n}\n{\n}\n");
    ReadCustomSurfaceParms();
    ASSERT_EQ(customSurfaceParms.size(), 1u);
    // The built-in row clears solid and sets 0x20. The custom row alone would have given 0x101,
    // and applying both would have given 0x120.
    EXPECT_EQ(Apply({"water"}).content, 0x20);
}

TEST_F(SurfaceParms, EmptySecondSectionGivesOnlyContentRows) {
    // The second pair of braces may be empty but can't be left out, as the malformed cases show.
    WriteCustom("{\n a 1\n b 2\n}\n{\n}\n");
    ReadCustomSurfaceParms();
    ASSERT_EQ(customSurfaceParms.size(), 2u);
    for (const SurfaceParm& parm : customSurfaceParms) {
        EXPECT_EQ(parm.surfaceFlags, 0) << parm.name;
        EXPECT_NE(parm.contentFlags, 0) << parm.name;
    }
}

TEST_F(SurfaceParms, EarlyEndsOfTheSections) {
    {
        SCOPED_TRACE("first section unterminated: warning, rows kept");
        // The text ends before the closing brace. That is reported as a warning, not as the fatal
        // error raised when a closed first section has no second one after it.
        WriteCustom("{\n a 1\n");
        test::MessageCapture messages;
        ReadCustomSurfaceParms();
        EXPECT_NE(messages.text().find("WARNING: Couldn't find valid custom contentsflag section\n"),
                  std::string::npos);
        EXPECT_EQ(customSurfaceParms.size(), 1u);
    }
    {
        SCOPED_TRACE("second section unterminated: silent, rows kept");
        WriteCustom("{\n a 1\n}\n{\n b 2\n");
        // A fresh capture in its own block, so the warning from the first half can't be mistaken
        // for one from this read.
        test::MessageCapture messages;
        ReadCustomSurfaceParms();
        EXPECT_EQ(messages.text().find("WARNING"), std::string::npos);
        ASSERT_EQ(customSurfaceParms.size(), 2u);
        EXPECT_EQ(customSurfaceParms[1].surfaceFlags, 2);
    }
}

TEST_F(SurfaceParms, RereadingReplacesTheTableAndMissingFileKeepsIt) {
    WriteCustom("{\n a 1\n b 2\n}\n{\n}\n");
    ReadCustomSurfaceParms();
    WriteCustom("{\n c 4\n}\n{\n}\n");
    ReadCustomSurfaceParms();
    // One row, not three: a successful read discards the rows of the one before.
    ASSERT_EQ(customSurfaceParms.size(), 1u);
    EXPECT_EQ(customSurfaceParms[0].name, "c");

    // With the file gone the read is neither fatal nor a reset, and the row "c" stays.
    std::filesystem::remove(dir / "scripts/custinfoparms.txt");
    ReadCustomSurfaceParms();
    EXPECT_EQ(customSurfaceParms.size(), 1u);
}

TEST_F(SurfaceParms, MalformedCustomFilesAreFatal) {
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"no opening brace", "a 1\n}\n", "MatchToken( \"{\" ) failed at line 1 in file scripts/custinfoparms.txt"},
        {"value on the next line", "{\n a\n 1\n}\n", "Line 2 is incomplete\n"},
        {"no second section", "{\n a 1\n}\n", "MatchToken( \"{\" ) failed at line 4 in file scripts/custinfoparms.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteCustom(c.text);
        EXPECT_EQ(test::ExpectFatal([] { ReadCustomSurfaceParms(); }), c.message);
    }
}

TEST_F(SurfaceParms, ManyCustomRowsAreAllKept) {
    // past the 48 rows a fixed table once held, the surface section's row last
    constexpr int ROWS = 60;
    std::string rows;
    for (int i = 0; i < ROWS; ++i) {
        rows += "p" + std::to_string(i) + " 1\n";
    }
    WriteCustom("{\n" + rows + "}\n{\n extra 2\n}\n");
    ReadCustomSurfaceParms();
    // Sixty content rows plus the surface row make 61. Rows are appended in file order, which puts
    // "extra" at the back.
    ASSERT_EQ(customSurfaceParms.size(), static_cast<size_t>(ROWS + 1));
    EXPECT_EQ(customSurfaceParms.back().name, "extra");
}

}  // namespace
}  // namespace korvex
