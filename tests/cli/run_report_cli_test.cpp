// "-report FILE.json" of the real binary: a report of every mode, of a fatal error and of a
// command line that chose no mode, each checked against the JSON Schema of docs/; the numbers
// a warning carries and the leak trace's points.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/guards.h"
#include "tests/support/map_text.h"
#include "tests/support/report_schema.h"
#include "tests/support/run_korvex.h"
#include "tests/support/tree_levels.h"

namespace korvex {
namespace {

// A copy of the example game directory; every run reports into the scratch directory.
class ReportedRuns : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::copy(std::string(KORVEX_SOURCE_DIR) + "/examples/basez3", dir / "basez3",
                              std::filesystem::copy_options::recursive);
    }
    // Runs korvex with "-report <name>.json" before `args` and returns the report it wrote.
    nlohmann::json Run(const std::string& name, const std::vector<std::string>& args, int status) {
        std::vector<std::string> all{"-report", dir / (name + ".json"), "-fs_basepath", dir.path().string()};
        all.insert(all.end(), args.begin(), args.end());
        test::RunResult r = test::RunKorvex(all, dir.path().string());
        EXPECT_EQ(r.status, status) << r.output;
        nlohmann::json report = test::ReadReportFile(dir / (name + ".json"));
        EXPECT_TRUE(report.is_object()) << name << ": no report\n" << r.output;
        EXPECT_EQ(test::ReportSchemaProblems(report), "") << report.dump(2);
        return report;
    }
    std::string Map() const { return dir / "basez3/maps/demo.map"; }
    std::string Bsp() const { return dir / "basez3/maps/demo.bsp"; }
    test::ScratchDir dir;
};

long long CountOf(const nlohmann::json& report, const std::string& name) {
    for (const nlohmann::json& c : report["counts"]) {
        if (c["name"] == name) {
            return c["value"].get<long long>();
        }
    }
    return -1;
}

bool Lists(const nlohmann::json& paths, const std::string& path) {
    for (const nlohmann::json& p : paths) {
        if (p == path) {
            return true;
        }
    }
    return false;
}

TEST_F(ReportedRuns, EveryModeReportsInTheSchemasShape) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* stage;
    };
    // in this order, each on the files the ones before made
    const std::vector<Case> cases = {
        {"compile", {Map()}, "compile"},
        {"vis", {"-vis", "-fast", Map()}, "vis"},
        {"light", {"-light", "-fast", Map()}, "light"},
        {"info", {"-info", Bsp()}, "info"},
        {"export", {"-export", Bsp()}, "export"},
        {"import", {"-import", Bsp()}, "import"},
        {"exportase", {"-exportase", Bsp()}, "exportase"},
        {"preview", {"-preview", dir / "basez3/maps/demo"}, "preview"},
        {"build", {"-build", Map()}, "build"},
        {"help", {"--help"}, "help"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json report = Run(c.name, c.args, 0);
        if (!report.is_object()) {
            continue;
        }
        EXPECT_EQ(report["stage"], c.stage);
        EXPECT_EQ(report["status"], 0);
        EXPECT_TRUE(report["error"].is_null());
        EXPECT_EQ(report["command_line"].back(), c.args.back());
    }

    // what the stages printed and read, and the tables against their limits
    nlohmann::json compile = test::ReadReportFile(dir / "compile.json");
    EXPECT_TRUE(Lists(compile["files"]["input"], Map()));
    EXPECT_TRUE(Lists(compile["files"]["output"], Bsp()));
    EXPECT_TRUE(Lists(compile["files"]["output"], dir / "basez3/maps/demo.prt"));
    EXPECT_EQ(CountOf(compile, "areaportals"), 1);
    EXPECT_EQ(CountOf(compile, "leafs filled"), 100);
    EXPECT_FALSE(compile["leak"]["leaked"].get<bool>());
    bool brushes = false;
    for (const nlohmann::json& t : compile["tables"]) {
        EXPECT_LE(t["count"].get<long long>(), t["limit"].get<long long>()) << t.dump();
        brushes = brushes || (t["name"] == "brushes" && t["count"] == 60 && t["limit"] == 32768);
    }
    EXPECT_TRUE(brushes) << compile["tables"].dump();
    EXPECT_GE(compile["phases"].size(), 4u);

    nlohmann::json vis = test::ReadReportFile(dir / "vis.json");
    EXPECT_EQ(CountOf(vis, "portalclusters"), 45);
    EXPECT_EQ(CountOf(vis, "Average clusters visible"), 42);
    EXPECT_EQ(CountOf(vis, "visdatasize"), 368);

    nlohmann::json light = test::ReadReportFile(dir / "light.json");
    EXPECT_EQ(CountOf(light, "point lights"), 7);
    EXPECT_EQ(CountOf(light, "diffuse (area) lights"), 10);
    EXPECT_EQ(CountOf(light, "luxels stored"), 32768);
    EXPECT_EQ(CountOf(light, "BSP lightmaps emitted"), 2);

    // the chain's report holds the report of each stage it ran
    nlohmann::json build = test::ReadReportFile(dir / "build.json");
    ASSERT_EQ(build["stages"].size(), 3u);
    EXPECT_EQ(build["stages"][0]["stage"], "compile");
    EXPECT_EQ(build["stages"][2]["stage"], "light");
    EXPECT_EQ(build["phases"].size(), 3u);
    EXPECT_FALSE(build["tables"].empty());
}

TEST_F(ReportedRuns, AFatalErrorIsReportedWithItsMessage) {
    nlohmann::json missing = Run("missing", {"-info", dir / "nowhere.bsp"}, 1);
    EXPECT_EQ(missing["stage"], "info");
    EXPECT_EQ(missing["status"], 1);
    ASSERT_TRUE(missing["error"].is_string());
    EXPECT_NE(missing["error"].get<std::string>().find("nowhere.bsp"), std::string::npos) << missing["error"];

    // a command line that never reached a mode
    nlohmann::json usage = Run("usage", {}, 1);
    EXPECT_EQ(usage["stage"], "none");
    EXPECT_EQ(usage["error"], "Usage: korvex [general options] [options] mapfile");
    EXPECT_TRUE(usage["tables"].empty());

    // a report file forgotten before the next option
    test::RunResult forgotten = test::RunKorvex({"-report", "-vis", Map()}, dir.path().string());
    EXPECT_EQ(forgotten.status, 1);
    EXPECT_NE(forgotten.output.find("-report needs the name of the report file: -report FILE.json"), std::string::npos)
        << forgotten.output;

    // a bad option of a stage
    nlohmann::json option = Run("option", {"-vis", "-nosuch", Map()}, 1);
    EXPECT_EQ(option["stage"], "vis");
    EXPECT_EQ(option["error"], "Unknown option \"-nosuch\"");
}

// A report asked for and lost is a failed run for whoever reads the exit status.
TEST_F(ReportedRuns, AReportThatCannotBeWrittenFailsTheRun) {
    test::RunResult r = test::RunKorvex({"-report", dir / "nowhere/run.json", "-info"}, dir.path().string());
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("could not be written"), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

// The schema check itself catches a report of the wrong shape: a field left out, a count
// of the wrong type.
TEST_F(ReportedRuns, AReportOfTheWrongShapeFailsTheSchema) {
    nlohmann::json report = Run("info", {"-info", dir / "nowhere.bsp"}, 1);
    nlohmann::json noStage = report;
    noStage.erase("stage");
    EXPECT_NE(test::ReportSchemaProblems(noStage).find("stage"), std::string::npos);
    nlohmann::json badStatus = report;
    badStatus["status"] = "one";
    EXPECT_NE(test::ReportSchemaProblems(badStatus).find("/status"), std::string::npos);
}

TEST_F(ReportedRuns, ABrushWarningCarriesItsEntityAndBrush) {
    // the second brush of the world repeats its first side's plane
    std::string box = test::PlainBox({0, 0, 0}, {64, 64, 64}, "tree/wall");
    size_t firstSide = box.find('\n') + 1;
    size_t secondSide = box.find('\n', firstSide) + 1;
    std::string doubled =
        box.substr(0, secondSide) + box.substr(firstSide, secondSide - firstSide) + box.substr(secondSide);
    dir.Write("room.map",
              test::EntityText("worldspawn", test::PlainBox({200, 0, 0}, {264, 64, 64}, "tree/wall") + doubled));
    nlohmann::json report = Run("warning", {dir / "room.map"}, 0);
    bool found = false;
    for (const nlohmann::json& w : report["warnings"]) {
        if (w["kind"] == "duplicate plane") {
            found = true;
            EXPECT_EQ(w["entity"], 0);
            EXPECT_EQ(w["brush"], 1);
            EXPECT_EQ(w["message"], "Entity 0, Brush 1: duplicate plane");
        }
    }
    EXPECT_TRUE(found) << report["warnings"].dump(2);
}

TEST_F(ReportedRuns, ALeakReportsTheTracesPoints) {
    dir.Write("room.map", test::LeakingLitRoom());
    nlohmann::json report = Run("leak", {dir / "room.map"}, 0);
    EXPECT_TRUE(report["leak"]["leaked"].get<bool>());
    // the same points as the trace file, the last the light the flood reached
    std::string lin = test::ReadFileBytes(dir / "room.lin");
    size_t lines = static_cast<size_t>(std::count(lin.begin(), lin.end(), '\n'));
    ASSERT_EQ(report["leak"]["points"].size(), lines);
    EXPECT_EQ(report["leak"]["points"].back(), nlohmann::json::array({128.0, 128.0, 128.0}));
}

}  // namespace
}  // namespace korvex
