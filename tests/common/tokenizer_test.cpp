/*
 * Exercises the script tokenizer, whose state is global: NextToken advances through the open
 * script and leaves its result in currentToken, scriptLine and scriptEnded. Its argument says
 * whether it may cross a line end; without that permission a missing token is fatal instead of a
 * false return. Scripts come from memory or from the file system, and an $include stacks another
 * script whose end leads back to the one that named it. PushBackToken and TokenOnLine work
 * relative to the last token read, so tests read one before using them. Fatal paths run inside
 * test::ExpectFatal, which hands back the message for comparison.
 */
#include "common/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/messages.h"
#include "common/vfs.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"

namespace korvex {
namespace {

// A clean tokenizer and file system for each test; `text` keeps memory scripts alive.
class Tokenizer : public ::testing::Test {
protected:
    test::CleanGlobalState clean;
    // Reassigning the member can invalidate the buffer of an earlier script, so the new open has
    // to follow at once, before any further read.
    void Open(std::string script) {
        text = std::move(script);
        OpenScriptMemory(text.data(), text.size());
    }
    // Every token of the open scripts, crossing lines.
    static std::vector<std::string> AllTokens() {
        std::vector<std::string> tokens;
        // The loop goes by the return value and not by the token text, because an empty quoted
        // string is a real token with no characters.
        while (NextToken(true)) {
            tokens.push_back(currentToken);
        }
        return tokens;
    }
    std::string text;
    test::ScratchDir dir;
};

using Tokens = std::vector<std::string>;

TEST_F(Tokenizer, SplitsTextIntoTokens) {
    struct Case {
        const char* name;
        std::string text;
        Tokens expected;
    };
    // A semicolon starts a comment even in the middle of a token, while a hash or double slash
    // does so only where a token would begin: "a; b" yields just a, but "a#b" stays whole. Quotes
    // follow the same start rule, and inside a quoted token blanks, comment marks and line ends
    // are kept. The control byte case passes its length of 7 because the embedded zero byte would
    // otherwise end the string after one character.
    const Case cases[] = {
        {"empty", "", {}},
        {"only blanks and comments", "  \n// a\n; b\n# c\n/* d */\n", {}},
        {"semicolon comment after a token", "a;comment\nb", {"a", "b"}},
        {"semicolon ends a token", "a; b\nc", {"a", "c"}},
        {"hash comment", "# x y\nz", {"z"}},
        {"double slash inside a token", "textures//wall x", {"textures//wall", "x"}},
        {"hash inside a token", "a#b", {"a#b"}},
        {"double slash at a token start", "a //b c\nd", {"a", "d"}},
        {"single slash token", "/ a", {"/", "a"}},
        {"block comment with a star", "a /* x * y */ b", {"a", "b"}},
        {"block comment over lines", "a /* x\ny\n*/ b", {"a", "b"}},
        {"unclosed block comment", "a /* x", {"a"}},
        {"quoted with blanks and comment marks", "\"a b;c//d\" e", {"a b;c//d", "e"}},
        {"quoted with a line end", "\"a\nb\" c", {"a\nb", "c"}},
        {"empty quoted", "\"\" x", {"", "x"}},
        {"unterminated quote", "x \"a b", {"x", "a b"}},
        {"quote inside a token", "a\"b c", {"a\"b", "c"}},
        {"high byte separates", "one\xc8two", {"one", "two"}},
        {"control byte separates", std::string("a\0b\tc\rd", 7), {"a", "b", "c", "d"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.text);
        EXPECT_EQ(AllTokens(), c.expected);
        EXPECT_TRUE(scriptEnded);
    }
}

TEST_F(Tokenizer, EndedScriptKeepsReturningFalse) {
    Open("a");
    EXPECT_TRUE(NextToken(true));
    // Reading the last token does not end the script; the flag is set only when a further read
    // finds nothing.
    EXPECT_FALSE(scriptEnded);
    EXPECT_FALSE(NextToken(true));
    EXPECT_TRUE(scriptEnded);
    EXPECT_FALSE(NextToken(true));
}

TEST_F(Tokenizer, LineNumberNamesTheLineOfTheToken) {
    Open("a\n\n/* one\ntwo */ b ; c\n\"x\" d\n");
    std::vector<int> lines;
    while (NextToken(true)) {
        lines.push_back(scriptLine);
    }
    EXPECT_EQ(lines, (std::vector<int>{1, 4, 5, 5}));
}

TEST_F(Tokenizer, TokenWithinTheLineIsRequiredWhenNotCrossing) {
    struct Case {
        const char* name;
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"line end", "a\nb", "Line 1 is incomplete\n"},
        {"end of script", "x\ny a", "Line 2 is incomplete\n"},
        {"comment before the token", "a // b", "Line 1 is incomplete\n"},
        {"semicolon comment", "a ;b", "Line 1 is incomplete\n"},
        {"block comment", "a /* */ b", "Line 1 is incomplete\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.text);
        // Reads with crossing allowed until a is the current token, so that the call under test
        // starts right behind it.
        while (NextToken(true) && currentToken != "a") {
        }
        EXPECT_EQ(test::ExpectFatal([] { NextToken(false); }), c.message);
    }
}

TEST_F(Tokenizer, TokenOnTheSameLineIsReadWithoutCrossing) {
    Open("a b\n");
    ASSERT_TRUE(NextToken(true));
    ASSERT_TRUE(NextToken(false));
    EXPECT_EQ(currentToken, "b");
}

TEST_F(Tokenizer, TokenOnLineLooksAheadWithoutConsuming) {
    Open("a b\nc");
    ASSERT_TRUE(NextToken(true));
    EXPECT_TRUE(TokenOnLine());
    ASSERT_TRUE(NextToken(true));
    EXPECT_EQ(currentToken, "b");
    EXPECT_FALSE(TokenOnLine());
    ASSERT_TRUE(NextToken(true));
    EXPECT_EQ(currentToken, "c");
    // Looking ahead from the last token runs into the end of the script, which sets scriptEnded
    // without another call to NextToken.
    EXPECT_FALSE(TokenOnLine());
    EXPECT_TRUE(scriptEnded);
}

TEST_F(Tokenizer, PushedBackTokenIsReturnedAgain) {
    Open("a b");
    ASSERT_TRUE(NextToken(true));
    PushBackToken();
    // The pushed back token satisfies a read that may not cross lines, and the read after it
    // carries on with b.
    ASSERT_TRUE(NextToken(false));
    EXPECT_EQ(currentToken, "a");
    ASSERT_TRUE(NextToken(false));
    EXPECT_EQ(currentToken, "b");
}

TEST_F(Tokenizer, LongestTokenIsAcceptedAndOneMoreIsFatal) {
    const std::string longest(MAX_TOKEN_CHARS, 'x');
    // The limit counts the characters of the token without its quotes, so the quoted script may be
    // two characters longer than MAX_TOKEN_CHARS.
    for (const std::string& script : {longest, "\"" + longest + "\""}) {
        Open(script);
        ASSERT_TRUE(NextToken(true));
        EXPECT_EQ(currentToken, longest);
    }
    for (const std::string& script : {"a\n" + longest + "y", "a\n\"" + longest + "y\""}) {
        Open(script);
        ASSERT_TRUE(NextToken(true));
        EXPECT_EQ(test::ExpectFatal([] { NextToken(true); }), "Token too large on line 2\n");
    }
}

TEST_F(Tokenizer, MatchTokenNamesLineAndScript) {
    Open("{\n}");
    MatchToken("{");
    EXPECT_EQ(test::ExpectFatal([] { MatchToken("{"); }),
              "MatchToken( \"{\" ) failed at line 2 in file memory buffer");
    EXPECT_EQ(test::ExpectFatal([] { MatchToken("}"); }),
              "MatchToken( \"}\" ) failed at line 2 in file memory buffer");
}

TEST_F(Tokenizer, ParsesFloatListsAndGrids) {
    Open("( 1 -2.5 3e2 ) ( ( .5 +4 1. ) ( -0 7E-1 8 ) )");
    float list[3] = {};
    ParseFloatList(3, list);
    EXPECT_EQ(list[0], 1.0f);
    EXPECT_EQ(list[1], -2.5f);
    EXPECT_EQ(list[2], 300.0f);
    float grid[6] = {};
    // A grid is an outer pair of parentheses around one list per row, stored row after row: 2 rows
    // of 3 fill indexes 0 to 2 and then 3 to 5.
    ParseFloatGrid(2, 3, grid);
    const float expected[6] = {0.5f, 4.0f, 1.0f, -0.0f, 0.7f, 8.0f};
    for (int i = 0; i < 6; ++i) {
        // The comparison is exact, so 7E-1 must become the same float as the literal 0.7f.
        // Negative zero equals positive zero here, so its sign is not checked.
        EXPECT_EQ(grid[i], expected[i]) << i;
    }
}

TEST_F(Tokenizer, FloatListErrors) {
    struct Case {
        const char* name;
        const char* text;
        const char* message;
    };
    // The caller fixes the count, so a fourth number fails as a missing closing parenthesis and an
    // early parenthesis fails as a bad number. A token must be a decimal number from end to end,
    // and it must fit: 1e39 is beyond the largest float, about 3.4e38.
    const Case cases[] = {
        {"no opening parenthesis", "1 2 3 )", "MatchToken( \"(\" ) failed at line 1 in file memory buffer"},
        {"too many numbers", "( 1 2 3 4 )", "MatchToken( \")\" ) failed at line 1 in file memory buffer"},
        {"numbers across lines", "( 1 2\n3 )", "Line 1 is incomplete\n"},
        {"word", "\n( 1 x 3 )",
         "ParseFloatList: \"x\" is not a number at line 2 in file memory buffer"},
        {"trailing letters", "( 1 2f 3 )",
         "ParseFloatList: \"2f\" is not a number at line 1 in file memory buffer"},
        {"lone sign", "( 1 - 3 )",
         "ParseFloatList: \"-\" is not a number at line 1 in file memory buffer"},
        {"bare exponent", "( 1 2e 3 )",
         "ParseFloatList: \"2e\" is not a number at line 1 in file memory buffer"},
        {"hexadecimal", "( 0x10 2 3 )",
         "ParseFloatList: \"0x10\" is not a number at line 1 in file memory buffer"},
        {"infinity", "( inf 2 3 )",
         "ParseFloatList: \"inf\" is not a number at line 1 in file memory buffer"},
        {"overflows a float", "( 1e39 2 3 )",
         "ParseFloatList: \"1e39\" is not a number at line 1 in file memory buffer"},
        {"parenthesis too soon", "( 1 2 )",
         "ParseFloatList: \")\" is not a number at line 1 in file memory buffer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.text);
        float out[3] = {};
        EXPECT_EQ(test::ExpectFatal([&] { ParseFloatList(3, out); }), c.message);
    }
}

TEST_F(Tokenizer, IncludeReadsTheFileInPlaceAndReturns) {
    dir.Write("main.txt", "a\n$include inc.txt\nb\n");
    dir.Write("inc.txt", "x\ny\n");
    VfsAddDirectory(dir.path().string());
    // Set up before the script is opened, because opening already prints the first entering
    // message.
    test::MessageCapture messages;
    OpenScriptFile("main.txt", 0);
    ASSERT_TRUE(NextToken(true));
    EXPECT_EQ(currentToken, "a");
    ASSERT_TRUE(NextToken(true));
    EXPECT_EQ(currentToken, "x");
    EXPECT_EQ(CurrentScriptName(), "inc.txt");
    EXPECT_EQ(scriptLine, 1);
    ASSERT_TRUE(NextToken(true));
    EXPECT_EQ(scriptLine, 2);
    ASSERT_TRUE(NextToken(true));
    EXPECT_EQ(currentToken, "b");
    EXPECT_EQ(CurrentScriptName(), "main.txt");
    EXPECT_EQ(scriptLine, 3);
    EXPECT_FALSE(NextToken(true));
    EXPECT_EQ(messages.text(), "entering main.txt\nentering inc.txt\nreturning to main.txt\n");
}

TEST_F(Tokenizer, TokenOnLineIsFalseWhenTheNextTokenIsInAnotherScript) {
    dir.Write("main.txt", "a $include inc.txt\n");
    dir.Write("inc.txt", "x");
    VfsAddDirectory(dir.path().string());
    OpenScriptFile("main.txt", 0);
    ASSERT_TRUE(NextToken(true));
    EXPECT_FALSE(TokenOnLine());
    ASSERT_TRUE(NextToken(true));
    EXPECT_EQ(currentToken, "x");
}

TEST_F(Tokenizer, IncludeNameMustFollowOnTheSameLine) {
    // The file name is read without crossing, so the line break is fatal before any file is looked
    // up.
    Open("$include\nfile");
    EXPECT_EQ(test::ExpectFatal([] { NextToken(true); }), "Line 1 is incomplete\n");
}

// n0 includes n1, which includes n2, ... up to n<depth-1>, which holds the token "deep".
void WriteIncludeChain(const test::ScratchDir& dir, int depth) {
    for (int i = 0; i < depth; ++i) {
        std::string body = i + 1 < depth ? FormatString("$include n%d\n", i + 1) : "deep\n";
        dir.Write(FormatString("n%d", i), body);
    }
}

TEST_F(Tokenizer, SevenNestedScriptsWorkAndAnEighthIsFatal) {
    // The script opened first counts towards the limit: a chain of MAX_INCLUDES files is one open
    // plus MAX_INCLUDES - 1 includes.
    WriteIncludeChain(dir, MAX_INCLUDES);
    VfsAddDirectory(dir.path().string());
    OpenScriptFile("n0", 0);
    ASSERT_TRUE(NextToken(true));
    EXPECT_EQ(currentToken, "deep");
    // One call unwinds the whole chain, since none of the outer scripts has a token left, and then
    // reports the end.
    EXPECT_FALSE(NextToken(true));

    test::ScratchDir deeper;
    WriteIncludeChain(deeper, MAX_INCLUDES + 1);
    // Both chains use the same file names, so the first directory must be dropped or its shorter
    // chain could be found instead.
    ResetVfs();
    VfsAddDirectory(deeper.path().string());
    OpenScriptFile("n0", 0);
    EXPECT_EQ(test::ExpectFatal([] { NextToken(true); }), "script file exceeded MAX_INCLUDES");
}

TEST_F(Tokenizer, MissingScriptsReadAsEmpty) {
    dir.Write("main.txt", "a\n$include gone.txt\nb\n");
    VfsAddDirectory(dir.path().string());
    test::MessageCapture messages;
    OpenScriptFile("nothere.txt", 0);
    // A missing script is reported but is not fatal; it behaves like an empty one. For a missing
    // include, reading goes on in the outer script, which is why b still follows a below.
    EXPECT_FALSE(NextToken(true));
    EXPECT_EQ(messages.text(), "Script file nothere.txt was not found\n");

    OpenScriptFile("main.txt", 0);
    EXPECT_EQ(AllTokens(), (Tokens{"a", "b"}));
    EXPECT_NE(messages.text().find("Script file gone.txt was not found\n"), std::string::npos);
}

TEST_F(Tokenizer, IndexPicksTheCopyAndMinusOneReadsAPlainPath) {
    dir.Write("one/s.txt", "first");
    dir.Write("two/s.txt", "second");
    VfsAddDirectory(dir / "one");
    VfsAddDirectory(dir / "two");
    test::MessageCapture messages;
    // The index counts from zero over the directories that hold the file, so 1 selects the copy in
    // two. The message counts from one and shows (2).
    OpenScriptFile("s.txt", 1);
    EXPECT_EQ(AllTokens(), Tokens{"second"});
    EXPECT_EQ(messages.text(), "entering s.txt (2)\n");

    const std::string plain = dir / "one/s.txt";
    // With -1 the name is taken as a path on disk, and it is also what CurrentScriptName reports.
    OpenScriptFile(plain, -1);
    EXPECT_EQ(AllTokens(), Tokens{"first"});
    EXPECT_EQ(CurrentScriptName(), plain);
}

TEST_F(Tokenizer, OpeningDiscardsTheStackAndThePendingToken) {
    dir.Write("main.txt", "$include inc.txt\n");
    dir.Write("inc.txt", "x y");
    VfsAddDirectory(dir.path().string());
    OpenScriptFile("main.txt", 0);
    ASSERT_TRUE(NextToken(true));
    PushBackToken();
    // At this point two scripts are stacked, x is pushed back and y is unread; none of them may
    // show up after the new open.
    Open("fresh");
    EXPECT_EQ(AllTokens(), Tokens{"fresh"});
    EXPECT_EQ(CurrentScriptName(), "memory buffer");
}

}  // namespace
}  // namespace korvex
