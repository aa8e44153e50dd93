// The run report's reading of printed lines: which are counts and under what name, which are
// warnings and what numbers they carry.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/messages.h"
#include "common/run_report.h"
#include "tests/support/guards.h"

namespace korvex {
namespace {

// Starts a report (to a path never written) and ends it with the test.
struct ReportGuard {
    // Recording is global and starts here, so messages printed before the guard exists are not in
    // the report.
    ReportGuard() { StartRunReport("/nonexistent/report.json", {"korvex"}, "test"); }
    // Reset, not finish: finishing would try to write the file, and a report left running would
    // collect the messages of the next test.
    ~ReportGuard() { ResetRunReport(); }
};

TEST(RunReport, PrintedCountsAreKeptUnderTheirNames) {
    struct Case {
        const char* line;
        const char* name;  // nullptr: no count
        long long value;
    };
    // A count is a leading number with a name after it, or a name, a colon and one number. The
    // name ends before a comma, a second column or the bracketed percentage, but keeps "(area)" in
    // its middle.
    const Case cases[] = {
        {"      912 gridPoints\n", "gridPoints", 912},
        {"       10 diffuse (area) lights\n", "diffuse (area) lights", 10},
        {"    16384 luxels stored (67.41%% efficiency)\n", "luxels stored", 16384},
        {"        3 identical surface lightmaps, using 153 luxels\n", "identical surface lightmaps", 3},
        {"    39 brushes          3120\n", "brushes", 39},
        {"Average clusters visible: 23\n", "Average clusters visible", 23},
        {"visdatasize:192\n", "visdatasize", 192},
        {"19 x 16 x 3 = 912 grid\n", nullptr, 0},
        {"0...1...2...3... (0)\n", nullptr, 0},
        {"size:  -528, -272,  -16 to   656,  720,  272\n", nullptr, 0},
        {"block size = 1024\n", nullptr, 0},
        {"2.1.0-b1\n", nullptr, 0},
        {"      912 gridPoints", nullptr, 0},  // not a whole line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A new report for each case keeps the counts of earlier lines out of the size check
        // below.
        ReportGuard report;
        test::MessageCapture quiet;
        // Passed as an argument, the line keeps both percent signs of "67.41%%"; used as the
        // format itself it would lose one.
        PrintMessage("%s", c.line);
        nlohmann::json counts = RunReportDocument(0, "")["counts"];
        if (c.name == nullptr) {
            EXPECT_TRUE(counts.empty()) << counts.dump();
            continue;
        }
        ASSERT_EQ(counts.size(), 1u);
        EXPECT_EQ(counts[0]["name"], c.name);
        EXPECT_EQ(counts[0]["value"], c.value);
    }
}

TEST(RunReport, WarningsCarryTheirKindNumbersAndPosition) {
    ReportGuard report;
    test::MessageCapture quiet;
    PrintMessage("WARNING: cluster 3 has area set to -1\n");
    PrintLevel(MSG_CONSOLE_ONLY, "Entity 2, Brush 14: mirrored plane\n");
    PrintMessage("\nWARNING: light at (12 -40 8) has missing target\n");
    // The position is held for the next warning. The light line printed before keeps its own 12
    // -40 8, and the node line after it, which has no numbers, gets 1 2 3.
    ReportWarningPosition(Vec3{1, 2, 3});
    PrintMessage("WARNING: Node With Unbounded Volume\n");
    PrintMessage("no warning: cluster 3\n");
    nlohmann::json warnings = RunReportDocument(0, "")["warnings"];
    ASSERT_EQ(warnings.size(), 4u) << warnings.dump(2);
    // Digits become # and the minus sign stays, so warnings that differ only in their numbers
    // share one kind.
    EXPECT_EQ(warnings[0]["kind"], "cluster # has area set to -#");
    EXPECT_EQ(warnings[0]["message"], "WARNING: cluster 3 has area set to -1");
    EXPECT_FALSE(warnings[0].contains("entity"));
    // The "Entity 2, Brush 14:" prefix makes a line a warning even without the word WARNING, and
    // moves out of the kind into two fields.
    EXPECT_EQ(warnings[1]["kind"], "mirrored plane");
    EXPECT_EQ(warnings[1]["entity"], 2);
    EXPECT_EQ(warnings[1]["brush"], 14);
    EXPECT_EQ(warnings[2]["position"], nlohmann::json::array({12.0, -40.0, 8.0}));
    EXPECT_EQ(warnings[3]["position"], nlohmann::json::array({1.0, 2.0, 3.0}));
}

TEST(RunReport, IsWrittenOnceAndWholeWhateverTheBytesOfAMessage) {
    test::ScratchDir dir;
    StartRunReport(dir / "report.json", {"korvex", "level\xff"}, "test");
    test::MessageCapture quiet;
    PrintMessage("WARNING: shader textures/caf\xe9 not found\n");
    FinishRunReport(0, "");
    FinishRunReport(1, "a second end writes nothing");
    std::string text = test::ReadFileBytes(dir / "report.json");
    // With exceptions turned off, broken JSON gives a discarded value, which fails the is_object
    // check and shows the text.
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << text;
    EXPECT_EQ(doc["status"], 0);
    // The lone byte e9 is not valid UTF-8 and is replaced by U+FFFD, the bytes ef bf bd. By
    // default the JSON library throws when it has to write such a byte.
    EXPECT_EQ(doc["warnings"][0]["message"], "WARNING: shader textures/caf\xef\xbf\xbd not found");
    EXPECT_FALSE(RunReportActive());
    ResetRunReport();
}

TEST(RunReport, RecordsNothingWhileOff) {
    ResetRunReport();
    test::MessageCapture quiet;
    PrintMessage("WARNING: not recorded\n");
    PrintMessage("      912 gridPoints\n");
    ReportPhase("phase", 1.0);
    nlohmann::json doc = RunReportDocument(0, "");
    EXPECT_TRUE(doc["warnings"].empty());
    EXPECT_TRUE(doc["counts"].empty());
    EXPECT_TRUE(doc["phases"].empty());
}

}  // namespace
}  // namespace korvex
