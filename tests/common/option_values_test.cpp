/*
 * Checks how command-line words turn into option values: text read as whole or real numbers, the
 * value taken from the word after an option, a table of flags and value options, and the scan that
 * walks a stage's arguments up to its level. The pieces work together in the last test, where the
 * callback takes the value option through OptionValue and IntegerValue and leaves other words to
 * the table's SetFlag, while ScanStageOptions drives the index they share. Failures are fatal
 * messages, which ExpectFatal hands back for an exact comparison.
 */
#include "common/option_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/guards.h"

namespace korvex {
namespace {

TEST(OptionValues, NumbersReadWholeOrFail) {
    EXPECT_EQ(IntegerValue("-n", "42"), 42);
    EXPECT_EQ(IntegerValue("-n", "-7"), -7);
    EXPECT_FLOAT_EQ(RealValue("-x", "0.25"), 0.25f);
    EXPECT_FLOAT_EQ(RealValue("-x", "3"), 3.0f);
    struct Case {
        const char* name;
        const char* value;
        bool integer;
        const char* message;
    };
    // 99999999999 is above 2147483647, the largest 32-bit int, and 1e99 is above the largest
    // float, about 3.4e38. Both must be refused, not clamped or turned into infinity.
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
    // The index is taken by reference and moves onto the value, from 1 ("-level") to 2 ("2"), so a
    // loop's own increment then lands on the next option.
    size_t i = 1;
    EXPECT_EQ(OptionValue(args, i), "2");
    EXPECT_EQ(i, 2u);
    // Index 3 is the last word, so there is no word 4 to take and the message names the option
    // itself.
    i = 3;
    EXPECT_EQ(test::ExpectFatal([&] { OptionValue(args, i); }),
              "Out of arguments: No value specified after -threads");
}

// A stage's options as the tables below know them.
struct SampleOptions {
    bool fast = false;
    bool quiet = false;
    int level = 0;
};

// A row ties a word to the bool it sets and the text it prints. The member pointer lets one table
// serve different SampleOptions objects.
const FlagOption<SampleOptions> kSampleFlags[] = {
    {"-fast", &SampleOptions::fast, "fast = true\n"},
    {"-quiet", &SampleOptions::quiet, ""},
};
const char* const kSampleValueOptions[] = {"-level"};
const char* const kSampleOtherFlags[] = {"-v"};
const OptionTable<SampleOptions> kSampleOptions{kSampleFlags, kSampleValueOptions, kSampleOtherFlags};

TEST(OptionTable, FlagsAreSetAndPrintedAndEveryOptionKnowsItsValueWords) {
    SampleOptions options;
    test::MessageCapture capture;
    EXPECT_TRUE(kSampleOptions.SetFlag("-fast", options));
    EXPECT_TRUE(kSampleOptions.SetFlag("-quiet", options));  // an empty message prints nothing
    EXPECT_FALSE(kSampleOptions.SetFlag("-level", options));
    EXPECT_FALSE(kSampleOptions.SetFlag("-Fast", options));  // matched exactly
    EXPECT_TRUE(options.fast && options.quiet);
    EXPECT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.text(), "fast = true\n");

    EXPECT_EQ(kSampleOptions.ValueWords("-level"), 1);
    EXPECT_EQ(kSampleOptions.ValueWords("-v"), 0);
    EXPECT_EQ(kSampleOptions.ValueWords("-quiet"), 0);
    // -1 tells an unknown word from a known option that takes no value, which gives 0.
    EXPECT_EQ(kSampleOptions.ValueWords("-nosuch"), -1);
    EXPECT_EQ(kSampleOptions.ValueWords("level.map"), -1);
}

TEST(OptionTable, TheScanEndsAtTheLevelWhichMustComeLast) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        size_t level;         // the place of the level argument, when the scan succeeds
        const char* message;  // the fatal message otherwise
    };
    const char* usage = "usage: sample [-fast] [-level N] level";
    const Case cases[] = {
        {"options then the level", {"-sample", "-fast", "-level", "3", "m.map"}, 4, nullptr},
        {"the level alone", {"-sample", "m.map"}, 1, nullptr},
        {"an unknown option", {"-sample", "-nosuch", "m.map"}, 0, "Unknown option \"-nosuch\""},
        {"an option after the level", {"-sample", "m.map", "-fast"}, 0, usage},
        {"a second file", {"-sample", "m.map", "other.map"}, 0, usage},
        {"no level", {"-sample", "-fast"}, 0, usage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleOptions options;
        test::MessageCapture quiet;
        // The result says whether the word was known; false ends in the "Unknown option" message.
        // OptionValue moves the scan's own index past "3", which would otherwise be taken for the
        // level.
        auto read = [&](size_t& i) {
            if (c.args[i] == "-level") {
                options.level = IntegerValue(c.args[i], OptionValue(c.args, i));
                return true;
            }
            return kSampleOptions.SetFlag(c.args[i], options);
        };
        if (c.message == nullptr) {
            // The result is an index into args. Word 0 is the stage's own switch and is stepped
            // over; in the first case words 1 to 3 are options, so the level is word 4.
            EXPECT_EQ(ScanStageOptions(c.args, read, usage), c.level);
            EXPECT_EQ(options.fast, c.level == 4);  // the options before the level were read
            EXPECT_EQ(options.level, c.level == 4 ? 3 : 0);
        } else {
            EXPECT_EQ(test::ExpectFatal([&] { ScanStageOptions(c.args, read, usage); }), c.message);
        }
    }
}

}  // namespace
}  // namespace korvex
