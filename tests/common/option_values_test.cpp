/*
 * Checks that option text converts as a whole or ends in a fatal error whose message names the
 * option and quotes the text. Fetching an option's value from the argument list is covered too,
 * including when the list ends first.
 */
#include "common/option_values.h"

#include <gtest/gtest.h>

#include "tests/support/guards.h"

namespace korvex {
namespace {

TEST(OptionValues, NumbersReadWholeOrFail) {
    EXPECT_EQ(IntegerValue("-n", "42"), 42);
    EXPECT_EQ(IntegerValue("-n", "-7"), -7);
    EXPECT_FLOAT_EQ(RealValue("-x", "0.25"), 0.25f);
    EXPECT_FLOAT_EQ(RealValue("-x", "3"), 3.0f);
    // The integer flag picks the reader, and with it the option name expected in the message.
    struct Case {
        const char* name;
        const char* value;
        bool integer;
        const char* message;
    };
    // 99999999999 is above 2147483647, the top of a 32-bit int, and 1e99 fits a double but not a
    // float, which ends near 3.4e38.
    const Case cases[] = {
        {"empty integer", "", true, "-n needs a whole number, not \"\""},
        {"trailing letters", "4x", true, "-n needs a whole number, not \"4x\""},
        {"past an int", "99999999999", true, "-n needs a whole number, not \"99999999999\""},
        {"fraction as integer", "1.5", true, "-n needs a whole number, not \"1.5\""},
        {"empty real", "", false, "-x needs a number, not \"\""},
        {"word as real", "far", false, "-x needs a number, not \"far\""},
        {"infinite real", "1e99", false, "-x needs a number, not \"1e99\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string message = test::ExpectFatal([&] {
            if (c.integer) {
                IntegerValue("-n", c.value);
            } else {
                RealValue("-x", c.value);
            }
        });
        EXPECT_EQ(message, c.message);
    }
}

TEST(OptionValues, ValueAfterTheOptionOrTheMissingValueMessage) {
    std::vector<std::string> args = {"-vis", "-level", "2", "-threads"};
    // The index goes in at the option and comes back at its value, here from 1 to 2.
    size_t i = 1;
    EXPECT_EQ(OptionValue(args, i), "2");
    EXPECT_EQ(i, 2u);
    i = 3;
    EXPECT_EQ(test::ExpectFatal([&] { OptionValue(args, i); }),
              "Out of arguments: No value specified after -threads");
}

}  // namespace
}  // namespace korvex
