// The real binary: version line, usage, dispatch.
#include <gtest/gtest.h>

#include "tests/support/run_korvex.h"

namespace korvex {
namespace {

TEST(Entry, NoArgumentsIsTheUsageError) {
    test::RunResult r = test::RunKorvex({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output.rfind("2.1.0-b1\n", 0), 0u);
    EXPECT_NE(r.output.find("************ ERROR ************\n"
                            "Usage: korvex [general options] [options] mapfile\n"),
              std::string::npos);
}

TEST(Entry, PathOptionsAloneLeaveTooFewArguments) {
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

}  // namespace
}  // namespace korvex
