// The real binary: version line, usage, dispatch.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/guards.h"
#include "tests/support/listener.h"
#include "tests/support/run_korvex.h"

namespace korvex {
namespace {

// Runs the built program with one command line at a time and checks the exit status together with
// the text it printed, both of which come back in one RunResult. A table drives the wrong command
// lines and their expected endings, with a scratch directory giving those runs something to open.
// A listener stands in for the editor, to see what a failing run sends it. Where output must begin
// with a text, rfind is given position 0, so it can match only at the very start.
TEST(Entry, NoArgumentsIsTheUsageError) {
    test::RunResult r = test::RunKorvex({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output.rfind("2.1.0-b1\n", 0), 0u);
    EXPECT_NE(r.output.find("************ ERROR ************\n"
                            "Usage: korvex [general options] [options] mapfile\n"),
              std::string::npos);
}

// Each of the two options takes the word after it as its value, so all four words are used up and
// no map name is left.
TEST(Entry, PathOptionsAloneLeaveTooFewArguments) {
    test::RunResult r = test::RunKorvex({"-game", "zarn3", "-fs_basepath", "/tmp"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("Usage: korvex"), std::string::npos);
}

// As the last word, -connect has no value to take. The run warns instead of stopping there, then
// fails with the usage error because no map name remains.
TEST(Entry, ConnectWithoutAddressWarnsAndGoesOn) {
    test::RunResult r = test::RunKorvex({"-connect"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("-connect without an address"), std::string::npos);
    EXPECT_NE(r.output.find("Usage: korvex"), std::string::npos);
}

// A command line that is wrong ends with status 1 after its usage text in every mode, so that a
// build script can tell a typo from a finished run; only a mode word with nothing after it asks
// for the usage and gets status 0.
TEST(Entry, WrongCommandLinesExitWithOne) {
    test::ScratchDir dir;
    // Directories under level file names exist but cannot be read as files, which is what the "Is
    // a directory" cases below need. They must be made before the loop starts its runs.
    std::filesystem::create_directories(dir / "level.map");
    std::filesystem::create_directories(dir / "level.bsp");
    // A switch of 10001 characters has to end in the usage and status 1 like a short one.
    const std::string longWord = "-" + std::string(10000, 'x');
    struct Case {
        std::vector<std::string> args;
        int status;
        // Only one part is searched for per run, so a command line is listed twice when two
        // separate parts matter, as "-light -fast" is for its usage and for its error.
        std::string text;  // a part of the output
    };
    const std::string lightUsage = "usage: korvex -light [-<switch> [-<switch> ...]] <mapname>\n";
    const Case cases[] = {
        {{"-light"}, 0, lightUsage},
        {{"-light", "-fast"}, 1, lightUsage + "\nSwitches:\n"},
        {{"-light", "-fast"}, 1, "ERROR ************\nNo level named after the switches\n"},
        {{"-light", "-nosuchswitch", "room"}, 1, "ERROR ************\nUnknown option \"-nosuchswitch\"\n"},
        {{"-light", "room", "extra"}, 1, "ERROR ************\nMore words follow the level \"room\"\n"},
        {{"-light", "-super"}, 1, "ERROR ************\nOut of arguments: No value specified after -super\n"},
        {{"-light", "-bounce"}, 1, "ERROR ************\nOut of arguments: No value specified after -bounce\n"},
        {{"-light", "-samplesize"}, 1, "ERROR ************\nOut of arguments: No value specified after -samplesize\n"},
        {{"-light", longWord, "room"}, 1, lightUsage},
        {{"-export"}, 0, "Usage: korvex -export [-v] <mapname>\n"},
        {{"-export", "-nosuchswitch", "room"}, 1, "Usage: korvex -export [-v] <mapname>\n"},
        {{"-export", "-nosuchswitch", "room"}, 1, "ERROR ************\nUnknown option \"-nosuchswitch\"\n"},
        {{"-import", "-v"}, 1, "ERROR ************\nNo level named after the switches\n"},
        {{"-import", "room", "more"}, 1, "ERROR ************\nMore words follow the level \"room\"\n"},
        {{"-vis", "-nosuchswitch", "room"}, 1, "Unknown option \"-nosuchswitch\""},
        {{"-nosuchswitch", "room"}, 1, "Unknown option \"-nosuchswitch\""},
        {{"-info"}, 0, "No files to dump info for.\n"},
        {{"-fs_maxfilesize", "lots", "room"}, 1, "-fs_maxfilesize needs a number of megabytes"},
        // a directory given as the level names itself and the reason
        {{"level.map"}, 1, "Error opening " + (dir / "level.map") + ": Is a directory"},
        {{"-light", "level.bsp"}, 1, "Error opening " + (dir / "level.bsp") + ": Is a directory"},
        {{"-connect", "127.0.0.1:1", "-info"}, 0,
         "WARNING: cannot reach the editor at 127.0.0.1:1: Connection refused; running without the editor link\n"},
        {{"-info", "-connect"}, 0, "WARNING: -connect without an address; running without the editor link\n"},
    };
    for (const Case& c : cases) {
        // Cutting the trace at 200 characters keeps the very long switch from flooding a failure
        // report.
        SCOPED_TRACE(::testing::PrintToString(c.args).substr(0, 200));
        // The scratch directory is the working directory, so the bare names "level.map" and
        // "level.bsp" resolve to the directories made above.
        test::RunResult r = test::RunKorvex(c.args, dir.path().string());
        EXPECT_EQ(r.status, c.status) << r.output.substr(0, 2000);
        EXPECT_NE(r.output.find(c.text), std::string::npos) << r.output.substr(0, 2000);
    }
}

TEST(Entry, FatalErrorReachesTheEditorThenDisconnects) {
    // The listener has to exist before the run, since its address goes on the command line. No map
    // name follows, so the usage error is the fatal one.
    test::FeedbackListener listener;
    test::RunResult r = test::RunKorvex({"-connect", listener.address()});
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> got = listener.Collect();
    // Opening tag, error and goodbye make three payloads at least. Stopping here also protects the
    // index below: with one payload, size() - 2 would wrap round to a huge unsigned number.
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got.front(), "<?xml version=\"1.0\"?><korvex_feedback version=\"1\">");
    EXPECT_EQ(got[got.size() - 2],
              "<message level=\"3\">************ ERROR ************\n"
              "Usage: korvex [general options] [options] mapfile\n</message>");
    EXPECT_EQ(got.back(), "<message level=\"1\">Disconnecting\n</message>");
    // The version line goes straight to the console, never to the editor.
    for (const std::string& payload : got) {
        // The bracket on either side makes this match a message whose whole text is the version
        // line, not one that merely mentions the version.
        EXPECT_EQ(payload.find(">2.1.0-b1\n<"), std::string::npos);
    }
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

TEST(Entry, VersionAndHelpAnswerAndExitWithSuccess) {
    for (const char* word : {"-version", "--version"}) {
        SCOPED_TRACE(word);
        test::RunResult r = test::RunKorvex({word});
        EXPECT_EQ(r.status, 0);
        // Comparing the whole output proves that nothing follows the version line, neither usage
        // nor error.
        EXPECT_EQ(r.output, "2.1.0-b1\n");
    }
    test::RunResult help = test::RunKorvex({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.output.rfind("2.1.0-b1\nusage: korvex [general options] [mode] [options] file\n", 0), 0u)
        << help.output;
    // every mode word with its line, and the general options
    for (const char* line : {"\n  -info        print the size of every table of each compiled file\n",
                             "\n  -vis         ", "\n  -light       ", "\n  -vlight      ", "\n  -exportase   ",
                             "\n  -export      ", "\n  -import      ", "\n  -preview     ", "\n  -build       ",
                             "\n               (no mode word) compile a .map", "\n  -report FILE.json   ",
                             "\n  -connect ADDRESS    ", "\n  -fs_basepath DIR    ", "\n  -fs_game DIR        ",
                             "\n  -fs_maxfilesize MB  ", "\n  -threads N          ", "\n  -v                  ",
                             "\n  -game NAME          "}) {
        // The listed texts start with a newline, so a word counts only at the beginning of its own
        // help line and not inside another description.
        EXPECT_NE(help.output.find(line), std::string::npos) << line << "\n" << help.output;
    }
}

}  // namespace
}  // namespace korvex
