// The real binary: version line, usage, dispatch.
#include <gtest/gtest.h>

#include "tests/support/listener.h"
#include "tests/support/run_korvex.h"

namespace korvex {
namespace {

// Starts the built program with command lines that name no map, so that each run ends in the usage
// error with status 1, and checks what is printed or sent around that error. The last test adds a
// listener in the editor's place: it has to exist before the run, which is given its address, and
// its payloads are collected once the run is over.
TEST(Entry, NoArgumentsIsTheUsageError) {
    test::RunResult r = test::RunKorvex({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output.rfind("2.1.0-b1\n", 0), 0u);
    EXPECT_NE(r.output.find("************ ERROR ************\n"
                            "Usage: korvex [general options] [options] mapfile\n"),
              std::string::npos);
}

TEST(Entry, PathOptionsAloneLeaveTooFewArguments) {
    // Both options take the word after them as their value, so none of the four words is left over
    // to count as a map name.
    test::RunResult r = test::RunKorvex({"-game", "zarn3", "-fs_basepath", "/tmp"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("Usage: korvex"), std::string::npos);
}

TEST(Entry, ConnectWithoutAddressWarnsAndGoesOn) {
    test::RunResult r = test::RunKorvex({"-connect"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("-connect without an address"), std::string::npos);
    EXPECT_NE(r.output.find("Usage: korvex"), std::string::npos);
}

TEST(Entry, FatalErrorReachesTheEditorThenDisconnects) {
    test::FeedbackListener listener;
    test::RunResult r = test::RunKorvex({"-connect", listener.address()});
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> got = listener.Collect();
    // Opening tag, error and farewell are the least that can arrive; the index got.size() - 2
    // below relies on it.
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got.front(), "<?xml version=\"1.0\"?><korvex_feedback version=\"1\">");
    EXPECT_EQ(got[got.size() - 2],
              "<message level=\"3\">************ ERROR ************\n"
              "Usage: korvex [general options] [options] mapfile\n</message>");
    EXPECT_EQ(got.back(), "<message level=\"1\">Disconnecting\n</message>");
    // The version line goes straight to the console, never to the editor.
    for (const std::string& payload : got) {
        // The pattern includes the end of the opening tag and the start of the closing one, so it
        // matches a message made of the version line alone.
        EXPECT_EQ(payload.find(">2.1.0-b1\n<"), std::string::npos);
    }
}

}  // namespace
}  // namespace korvex
