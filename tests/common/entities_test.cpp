/*
 * Checks the way entities go from the entity lump's text into the entity table and back, the key
 * lookups on one entity, and the surface lists and shadow keys of models. Parse puts text with its
 * NUL into the global lump and fills the global table from it; BuildEntityText writes the table
 * back into the lump, where LumpText reads it. A new pair goes to the head of an entity's list, so
 * order is part of what the tests compare. The tests that touch those globals use the fixture, and
 * the others work on local objects.
 */
#include "common/entities.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/bsp_file.h"
#include "common/tokenizer.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"

namespace korvex {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A clean entity table, entity lump and tokenizer for each test.
class Entities : public ::testing::Test {
protected:
    test::CleanGlobalState clean;
    // Puts `text` (and its NUL) into the entity lump and parses it.
    static void Parse(const std::string& text) {
        lumpEntityText.assign(text.begin(), text.end());
        lumpEntityText.push_back('\0');
        // Replaces the entity table rather than adding to it, so a test can parse several times in
        // a row.
        ParseEntityText();
    }
    static std::string LumpText() {
        // EXPECT and not ASSERT, because an ASSERT returns without a value and will not compile in
        // a function that returns a string.
        EXPECT_FALSE(lumpEntityText.empty());
        EXPECT_EQ(lumpEntityText.back(), '\0');
        // Drops the closing NUL, so expected texts can be written as ordinary literals.
        return std::string(lumpEntityText.data(), lumpEntityText.size() - 1);
    }
    // An entity's pairs from the head of its list.
    static Pairs PairsOf(const Entity& entity) {
        Pairs pairs;
        // Keeps the list's own order, so the pair added last comes first in the result.
        for (const EPair& pair : entity.pairs) {
            pairs.emplace_back(pair.key, pair.value);
        }
        return pairs;
    }
};

TEST_F(Entities, ParsesBlocksIntoEntitiesWithPairsInReverseOrder) {
    Parse("{ \"classname\" \"worldspawn\" }\n"
          "// a light\n"
          "{\n\"classname\" \"light\"\n\"origin\" \"1 2 3\"\n}\n");
    ASSERT_EQ(entities.size(), 2u);
    EXPECT_EQ(PairsOf(entities[0]), (Pairs{{"classname", "worldspawn"}}));
    // classname comes first in the text but last in the list, as each pair is put in front of
    // those before it. The comment line between the blocks gives no entity.
    EXPECT_EQ(PairsOf(entities[1]), (Pairs{{"origin", "1 2 3"}, {"classname", "light"}}));
}

TEST_F(Entities, EmptyTextAndEmptyLumpGiveNoEntities) {
    // A leftover entity shows that even blank text clears the table; the same is done again below
    // for a lump without so much as a NUL.
    entities.emplace_back();
    Parse("  \n");
    EXPECT_TRUE(entities.empty());
    entities.emplace_back();
    lumpEntityText.clear();
    ParseEntityText();
    EXPECT_TRUE(entities.empty());
}

TEST_F(Entities, SyntaxErrors) {
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    // The key and its value must stand on one line, and the message names the key's line. Entities
    // are numbered from 0, so the NUL in the second block is reported for entity 1. That NUL is
    // joined on as a std::string of length 1, because a literal with a NUL inside would end there
    // when it is converted.
    const Case cases[] = {
        {"value on the next line", "{\n\"key\"\n\"value\"\n}\n", "Line 2 is incomplete\n"},
        {"text ends inside a block", "{\n\"a\" \"1\"\n", "ParseEntity: EOF without closing brace"},
        {"no opening brace", "\"a\" \"1\"\n", "ParseEntity: { not found"},
        {"key of 31 characters", "{\n\"" + std::string(31, 'k') + "\" \"v\"\n}\n",
         "ParseEpar: token too long"},
        {"value of 1023 characters", "{\n\"k\" \"" + std::string(1023, 'v') + "\"\n}\n",
         "ParseEpar: token too long"},
        // whatever reads the text as C strings would lose the entity and every later one
        {"NUL inside a key", "{ \"classname\" \"worldspawn\" }\n{\n\"li" + std::string(1, '\0') + "ght\" \"1\"\n}\n",
         "Entity 1 has a NUL byte in a key or value"},
        {"NUL inside a value", "{\n\"classname\" \"world" + std::string(1, '\0') + "spawn\"\n}\n",
         "Entity 0 has a NUL byte in a key or value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(test::ExpectFatal([&] { Parse(c.text); }), c.message);
    }
}

TEST_F(Entities, LongestKeyAndValueAreAccepted) {
    // The accepted side of the limits; the error cases above hold a key and a value that are too
    // long.
    const std::string key(MAX_KEY_CHARS, 'k');
    const std::string value(MAX_VALUE_CHARS, 'v');
    Parse("{\n\"" + key + "\" \"" + value + "\"\n}\n");
    ASSERT_EQ(entities.size(), 1u);
    EXPECT_EQ(PairsOf(entities[0]), (Pairs{{key, value}}));
}

TEST_F(Entities, TableHoldsAtMostMaxMapEntities) {
    std::string text;
    for (size_t i = 0; i < MAX_MAP_ENTITIES; ++i) {
        // Blocks without pairs take a place in the table too, which makes them the shortest way to
        // fill it.
        text += "{\n}\n";
    }
    Parse(text);
    EXPECT_EQ(entities.size(), MAX_MAP_ENTITIES);
    EXPECT_EQ(test::ExpectFatal([&] { Parse(text + "{\n}\n"); }),
              "num_entities == MAX_MAP_ENTITIES");
    // The failed parse leaves the table full, so a direct AddEntity runs into the same limit with
    // the same message.
    EXPECT_EQ(test::ExpectFatal([] { AddEntity(); }), "num_entities == MAX_MAP_ENTITIES");
}

TEST_F(Entities, TrailingBlanksAreDroppedWhenParsingAndWriting) {
    Parse("{\n\"key \t\" \"value  \"\n}\n");
    ASSERT_EQ(entities.size(), 1u);
    EXPECT_EQ(PairsOf(entities[0]), (Pairs{{"key", "value"}}));
    // Gives the blanks a second way in, past the parser. The text must still come out trimmed,
    // with the added pair first because new keys go to the head.
    SetEntityKey(entities[0], "other", "x \n");
    BuildEntityText();
    EXPECT_EQ(LumpText(), "{\n\"other\" \"x\"\n\"key\" \"value\"\n}\n");
}

TEST_F(Entities, EachParseAndWriteReversesThePairs) {
    Parse("{\n\"a\" \"1\"\n\"b\" \"2\"\n}\n");
    BuildEntityText();
    // Parsing a, b gives the list b, a, and writing goes from the head, so the text is turned
    // round. A second parse and write turns it back.
    EXPECT_EQ(LumpText(), "{\n\"b\" \"2\"\n\"a\" \"1\"\n}\n");
    EXPECT_EQ(lumpEntityText.size(), LumpText().size() + 1);
    ParseEntityText();
    BuildEntityText();
    EXPECT_EQ(LumpText(), "{\n\"a\" \"1\"\n\"b\" \"2\"\n}\n");
}

// A bare token may hold a double quote, and a quoted key with a trailing blank becomes the word
// "$include" or a closing brace once trimmed. Written between quotes, the first would end the
// string early, the second would be taken for the directive and the third would end the entity,
// so the text would read back as other pairs: writing any of them is refused, naming the place.
TEST_F(Entities, PairsThatWouldReadBackAsOthersAreRefusedRatherThanWritten) {
    struct Case {
        const char* name;
        const char* text;
        const char* key;
        int entity;
    };
    // A token without quotes ends at a blank, so 32\" and ta\"rget keep their quote character. A
    // quoted token may run over a line end, so the key made of a brace and a newline is read as
    // text and becomes a bare brace when trimmed. In the second case the empty first block still
    // counts, which is why entity 1 is named.
    const Case cases[] = {
        {"double quote in a value", "{\n\"classname\" \"light\"\n\"64\" 32\"\n}\n", "64", 0},
        {"double quote in a key", "{\n}\n{\nta\"rget \"x\"\n}\n", "ta\"rget", 1},
        {"$include as a key", "{\n\"$include \" \"x\"\n}\n", "$include", 0},
        {"$include as a value", "{\n\"k\" \"$include\t\"\n}\n", "k", 0},
        {"closing brace as a key", "{\n\"k\" \"v\"\n\"}\n\" \"{\"\n}\n", "}", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parse(c.text);
        // The parse itself must succeed: these pairs are legal in the table, and only writing them
        // is refused.
        EXPECT_EQ(test::ExpectFatal([] { BuildEntityText(); }),
                  "Entity " + std::to_string(c.entity) + ", key \"" + c.key +
                      "\": the pair cannot be written into the entity text (a double quote, the word "
                      "\"$include\" or a key \"}\" would read back as other pairs)");
    }
}

TEST_F(Entities, EntitiesWithoutPairsAreLeftOutOfTheText) {
    Parse("{\n\"classname\" \"worldspawn\"\n}\n{\n}\n{\n\"classname\" \"light\"\n}\n");
    // The empty block takes its place in the table at index 1 and is skipped only when the text is
    // written.
    ASSERT_EQ(entities.size(), 3u);
    BuildEntityText();
    EXPECT_EQ(LumpText(), "{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"light\"\n}\n");
    entities.clear();
    BuildEntityText();
    // No entities still give a lump of one NUL, not an empty one, so the text stays a valid C
    // string.
    EXPECT_EQ(lumpEntityText, std::vector<char>{'\0'});
}

TEST_F(Entities, TextMayFillTheLumpExactly) {
    // One pair "k" with a value of length n writes 11 + n characters.
    const size_t fits = MAX_MAP_ENTSTRING - 1 - 11;
    Entity& entity = AddEntity();
    // Far longer than MAX_VALUE_CHARS. That limit belongs to parsing, so setting and writing the
    // value succeed and only the size of the whole text counts.
    SetEntityKey(entity, "k", std::string(fits, 'v'));
    BuildEntityText();
    EXPECT_EQ(lumpEntityText.size(), MAX_MAP_ENTSTRING);
    SetEntityKey(entities[0], "k", std::string(fits + 1, 'v'));
    EXPECT_EQ(test::ExpectFatal([] { BuildEntityText(); }), "Entity text too long");
}

TEST_F(Entities, KeyLookups) {
    Parse("{\n\"origin\" \"1 2\"\n\"angle\" \"12.5abc\"\n\"name\" \"first\"\n"
          "\"name\" \"second\"\n\"word\" \"abc\"\n\"full\" \"-1 0.5 3e1 9\"\n}\n");
    ASSERT_EQ(entities.size(), 1u);
    const Entity& e = entities[0];
    EXPECT_EQ(EntityKeyValue(e, "missing"), "");
    EXPECT_EQ(EntityKeyValue(e, "name"), "second");  // the later line is nearer the head
    EXPECT_EQ(EntityKeyValue(e, "Origin"), "");      // keys are case-sensitive
    EXPECT_EQ(EntityKeyFloat(e, "missing"), 0.0f);
    EXPECT_EQ(EntityKeyFloat(e, "word"), 0.0f);
    // Reads the number at the front and ignores the letters after it; a value with no number in
    // front gives 0, as does a missing key.
    EXPECT_EQ(EntityKeyFloat(e, "angle"), 12.5f);

    struct Case {
        const char* key;
        float expected[3];
    };
    // Missing components become 0, as in \"1 2\", and a fourth number is ignored. 3e1 is read as
    // 30.
    const Case cases[] = {
        {"origin", {1.0f, 2.0f, 0.0f}},
        {"full", {-1.0f, 0.5f, 30.0f}},
        {"missing", {0.0f, 0.0f, 0.0f}},
        {"word", {0.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Starts at 7, a value no case expects, so a component the call leaves untouched is
        // caught.
        Vec3 out{7.0f, 7.0f, 7.0f};
        EntityKeyVector(e, c.key, out);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(out[i], c.expected[i]) << i;
        }
    }
}

TEST_F(Entities, SetEntityKeyReplacesInPlaceOrAddsAtTheHead) {
    Parse("{\n\"a\" \"1\"\n\"b\" \"2\"\n\"c\" \"3\"\n}\n");
    ASSERT_EQ(entities.size(), 1u);
    Entity& e = entities[0];
    SetEntityKey(e, "b", "changed");
    // The changed pair stays in the middle; moving it to the head would alter the order of the
    // written text.
    EXPECT_EQ(PairsOf(e), (Pairs{{"c", "3"}, {"b", "changed"}, {"a", "1"}}));
    SetEntityKey(e, "B", "new");
    // \"B\" does not match \"b\", so it becomes a pair of its own at the head.
    EXPECT_EQ(PairsOf(e), (Pairs{{"B", "new"}, {"c", "3"}, {"b", "changed"}, {"a", "1"}}));
}

TEST_F(Entities, TrimTrailingSpace) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    // The length of 8 is spelled out for the second input: three characters to keep and five to
    // drop. The blank between a and b stays, since only the end is trimmed. The last case ends in
    // bytes above 127, which are negative where char is signed and must not be taken for control
    // characters.
    const Case cases[] = {
        {"nothing to trim", "abc", "abc"},
        {"spaces and controls", std::string("a b \t\r\n\x01", 8), "a b"},
        {"only blanks", "  \n", ""},
        {"empty", "", ""},
        {"high bytes are kept", "caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.input;
        TrimTrailingSpace(text);
        EXPECT_EQ(text, c.expected);
    }
}

TEST(EntityShadowKeys, ValuesAboveOneCountAsOne) {
    struct Case {
        const char* name;
        std::string longValue;
        std::string shortValue;
        int expected;
    };
    // The fallback 7 is neither 0 nor 1, so it can only come from an entity with neither key. The
    // long key decides even when it says 0 and the short one says 1, and a value that is no number
    // counts as 0.
    const Case cases[] = {
        {"neither: the fallback", "", "", 7},  {"long 1", "1", "", 1},  {"long 2", "2", "", 1},
        {"long 0", "0", "", 0},                {"short 5", "", "5", 1}, {"long wins", "0", "1", 0},
        {"no number", "yes", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Entity e;
        // An empty string in a case means the key is not set at all, which is different from a key
        // with an empty value.
        if (!c.longValue.empty()) {
            SetEntityKey(e, "_castshadows", c.longValue);
        }
        if (!c.shortValue.empty()) {
            SetEntityKey(e, "_cs", c.shortValue);
        }
        EXPECT_EQ(EntityShadowKey(e, "_castshadows", "_cs", 7), c.expected);
    }
}

TEST(ModelSurfaceLists, AddingRunsAndReadingBack) {
    struct Case {
        const char* name;
        std::vector<int> surfaces;
        std::string text;
    };
    const Case cases[] = {
        {"none", {}, ""},
        {"one", {7}, "7"},
        {"a run", {3, 4, 5}, "3-5"},
        {"runs and singles", {0, 1, 4, 9, 10, 11, 20}, "0-1 4 9-11 20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        for (int s : c.surfaces) {
            // The list is built one surface at a time in rising order. Adding 10 after \"9\" makes
            // \"9-10\" and 11 then makes \"9-11\", while 20 does not follow on and starts a new
            // entry after a space.
            ASSERT_TRUE(AddSurfaceToRanges(text, s));
        }
        EXPECT_EQ(text, c.text);
        std::vector<SurfaceRange> ranges;
        // Reading the text back and spelling out each range, both ends included, must give the
        // surfaces that went in.
        ASSERT_TRUE(ReadSurfaceRanges(text, ranges));
        std::vector<int> back;
        for (const SurfaceRange& r : ranges) {
            for (int s = r.first; s <= r.last; ++s) {
                back.push_back(s);
            }
        }
        EXPECT_EQ(back, c.surfaces);
    }
}

TEST(ModelSurfaceLists, RefusesWhatNoCompileWrites) {
    std::string text = "3-5";
    EXPECT_FALSE(AddSurfaceToRanges(text, 5));  // not above the last
    EXPECT_FALSE(AddSurfaceToRanges(text, -1));
    // A refused surface leaves the text as it was, so the caller may go on using the list.
    EXPECT_EQ(text, "3-5");
    // a list at the longest value an entity text holds takes no more
    std::string full;
    // Even numbers never adjoin, so each surface adds an entry of its own and the text grows until
    // the call refuses. The loop needs no body and ends with that refusal.
    for (int s = 0; AddSurfaceToRanges(full, 2 * s); ++s) {
    }
    EXPECT_LE(full.size(), MAX_VALUE_CHARS);
    // Within 8 characters of the limit, so the refusal came from a list that was nearly full and
    // not from an earlier stop.
    EXPECT_GT(full.size() + 8, MAX_VALUE_CHARS);
    // Ranges must run upwards, must not repeat or overlap, and are parted by one space with none
    // at either end. 1234567890 would fit a 32-bit int and is refused all the same.
    for (const char* bad : {"5-3", "3 3", "4-6 5", "1,2", "-1", "1 ", " 1", "1--2", "1-", "1234567890", "x"}) {
        SCOPED_TRACE(bad);
        std::vector<SurfaceRange> ranges;
        EXPECT_FALSE(ReadSurfaceRanges(bad, ranges));
        // In \"4-6 5\" the first range is good, yet nothing of it may be left in the result when
        // the list as a whole is refused.
        EXPECT_TRUE(ranges.empty());
    }
}

TEST(ModelSurfaceLists, OnlyAPlacedModelAskingForLessHasItsOwnShadows) {
    struct Case {
        const char* name;
        const char* classname;
        const char* key;
        const char* value;
        bool own;
    };
    // Own shadows need two things: a misc_model, in any letter case, and a cast or receive value
    // other than the world's 1. A value of 2 counts as 1 and so asks for nothing special.
    const Case cases[] = {
        {"no key", "misc_model", "", "", false},
        {"casts as the world", "misc_model", "_castshadows", "1", false},
        {"_cs 0", "misc_model", "_cs", "0", true},
        {"_receiveshadows 0", "MISC_MODEL", "_receiveshadows", "0", true},
        {"_rs 2 counts as 1", "misc_model", "_rs", "2", false},
        {"a brush entity", "func_static", "_cs", "0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Entity e;
        SetEntityKey(e, "classname", c.classname);
        // A case with an empty key stands for an entity that has only its classname.
        if (c.key[0] != '\0') {
            SetEntityKey(e, c.key, c.value);
        }
        EXPECT_EQ(ModelHasOwnShadows(e), c.own);
    }
}

}  // namespace
}  // namespace korvex
