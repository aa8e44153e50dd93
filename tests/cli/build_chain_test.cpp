// -build: how a command line is split over the three stages, and the chain of the real binary
// against the same three commands run by hand, for both presets, and on a level that leaks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli/build_chain.h"
#include "common/bsp_file.h"
#include "common/util.h"
#include "tests/support/bsp_validator.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"
#include "tests/support/report_schema.h"
#include "tests/support/run_korvex.h"
#include "tests/support/tree_levels.h"

// Tests -build from two sides: PlanBuild is called directly on word lists, and the real binary is
// run on scratch copies of the example game and on small command lines of its own. The BuildChain
// fixture lays out a "hand" and a "chain" copy for each of its tests, which then compare exit
// status, printed text, the JSON report and the files left behind. Compiled levels are loaded back
// into the global lump tables, so the tests reset that state around a load. The last tests cover
// the chain being cut short: by a signal, by a leak and by a level that is not there.
extern char** environ;

namespace korvex {
namespace {

using Words = std::vector<std::string>;

// Matches anywhere in the text, so two checks on one output say nothing about which part came
// first.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The lists are compared whole, so order and repeats count: the preset's words come first and the
// user's follow. With the final preset and -bounce 3, light gets both "-bounce 1" and the later
// "-bounce 3"; the plan appends and does not replace.
TEST(BuildPlan, PresetsAndOptionsGoToTheirStages) {
    // args starts at -build, without the program's name. The three expected lists leave out the
    // mode words -vis and -light, so an empty vis list means a vis run without options, not a
    // skipped stage.
    struct Case {
        const char* name;
        Words args;
        Words compile, vis, light;
    };
    const Case cases[] = {
        {"fast by default", {"-build", "m"}, {}, {"-fast"}, {"-fast"}},
        {"final", {"-build", "-preset", "final", "m"}, {"-meta"}, {}, {"-super", "2", "-filter", "-bounce", "1", "-fastbounce"}},
        {"an option of one stage",
         {"-build", "-preset", "final", "-nocurves", "-saveprt", "-bounce", "3", "m"},
         {"-meta", "-nocurves"}, {"-saveprt"}, {"-super", "2", "-filter", "-bounce", "1", "-fastbounce", "-bounce", "3"}},
        {"options of every stage", {"-build", "-threads", "4", "-v", "m"},
         {"-threads", "4", "-v"}, {"-fast", "-threads", "4", "-v"}, {"-fast", "-threads", "4", "-v"}},
        {"a shared option goes to each that has it", {"-build", "-preset", "final", "-samplesize", "8", "-fast", "m"},
         {"-meta", "-samplesize", "8"}, {"-fast"},
         {"-super", "2", "-filter", "-bounce", "1", "-fastbounce", "-samplesize", "8", "-fast"}},
        {"after a stage word, that stage alone", {"-build", "-preset", "final", "-vis", "-fast", "-light", "-threads", "2", "m"},
         {"-meta"}, {"-fast"}, {"-super", "2", "-filter", "-bounce", "1", "-fastbounce", "-threads", "2"}},
        {"the light stage's occlusion switches with all their values",
         {"-build", "-dirty", "-dirtdepth", "64", "-floodlight", "1", "1", "1", "128", "20", "m"}, {}, {"-fast"},
         {"-fast", "-dirty", "-dirtdepth", "64", "-floodlight", "1", "1", "1", "128", "20"}},
    };
    for (const Case& c : cases) {
        // All rows share the four comparisons below, so this trace is what names the row that
        // failed.
        SCOPED_TRACE(c.name);
        BuildPlan plan = PlanBuild(c.args);
        EXPECT_EQ(plan.compile, c.compile);
        EXPECT_EQ(plan.vis, c.vis);
        EXPECT_EQ(plan.light, c.light);
        // This also shows that option values are consumed: the five numbers after -floodlight must
        // not be taken for the level's name.
        EXPECT_EQ(plan.level, "m");
    }
}

// A word can be valid for the chain and still be refused: -meta belongs to the compile, so after
// -vis it is an error. No level, an option alone and two levels all end in the same usage text.
TEST(BuildPlan, RefusesWhatNoStageTakes) {
    struct Case {
        Words args;
        const char* message;
    };
    const Case cases[] = {
        {{"-build", "-preset", "slow", "m"}, "Unknown preset \"slow\": -preset fast or -preset final"},
        {{"-build", "-nosuch", "m"}, "Unknown option \"-nosuch\""},
        {{"-build", "-vis", "-meta", "m"}, "Unknown vis option \"-meta\""},
        {{"-build", "-bounce", "m"}, "-build: -bounce needs a value"},
        {{"-build"}, "usage: korvex -build [-preset fast|final] [options] mapfile"},
        {{"-build", "-fast"}, "usage: korvex -build [-preset fast|final] [options] mapfile"},
        {{"-build", "a", "b"}, "usage: korvex -build [-preset fast|final] [options] mapfile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The whole message is compared, so a change of wording in PlanBuild has to be made in
        // this table too.
        EXPECT_EQ(test::ExpectFatal([&] { PlanBuild(c.args); }), c.message);
    }
}

// Two copies of the example game directory: one built by hand, one by -build.
class BuildChain : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* copy : {"hand", "chain"}) {
            // The parent has to exist first: a recursive copy creates its target directory, but
            // not the directories above it.
            std::filesystem::create_directories(dir / copy);
            std::filesystem::copy(std::string(KORVEX_SOURCE_DIR) + "/examples/basez3", dir / (std::string(copy) + "/basez3"),
                                  std::filesystem::copy_options::recursive);
        }
    }
    // The options go between the base path and the map, so they may start with a mode word:
    // {"-vis", "-fast"} runs vis on the copy's demo.map, and an empty list is a plain compile.
    test::RunResult Run(const char* copy, const Words& options) {
        Words args{"-fs_basepath", dir / copy};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(Map(copy));
        return test::RunKorvex(args, dir.path().string());
    }
    std::string Map(const char* copy) const { return dir / (std::string(copy) + "/basez3/maps/demo.map"); }
    std::string Bsp(const char* copy) const { return dir / (std::string(copy) + "/basez3/maps/demo.bsp"); }
    // gtest builds a new fixture object for each test, so neither this nor the directory below is
    // shared between tests.
    test::CleanGlobalState clean;
    test::ScratchDir dir;
};

// Both presets run in the same two copies, so the final preset also has to replace the files that
// the fast one left.
TEST_F(BuildChain, GivesTheBytesOfTheThreeCommandsByHand) {
    // Unlike in the plan tests, the vis and light lists carry their mode word, since each list is
    // handed to the binary as a command of its own.
    struct Case {
        const char* preset;
        Words compile, vis, light;
    };
    // These rows spell out the presets independently of PlanBuild; a changed preset needs changing
    // here and in the plan table above.
    const Case cases[] = {
        {"fast", {}, {"-vis", "-fast"}, {"-light", "-fast"}},
        {"final", {"-meta"}, {"-vis"}, {"-light", "-super", "2", "-filter", "-bounce", "1", "-fastbounce"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        // The order matters: vis reads the portal file the compile wrote, and light runs on the
        // level after that. A failed command ends the test, as the later ones would have nothing
        // sound to work on.
        for (const Words* stage : {&c.compile, &c.vis, &c.light}) {
            test::RunResult r = Run("hand", *stage);
            ASSERT_EQ(r.status, 0) << r.output;
        }
        test::RunResult r = Run("chain", {"-report", dir / "build.json", "-build", "-preset", c.preset});
        ASSERT_EQ(r.status, 0) << r.output;
        std::string hand = test::ReadFileBytes(Bsp("hand"));
        // Two empty strings would compare equal, so the comparison below means something only
        // after this check.
        ASSERT_FALSE(hand.empty());
        // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print the bytes of both
        // files on a mismatch.
        EXPECT_TRUE(hand == test::ReadFileBytes(Bsp("chain"))) << "the compiled files differ";
        // vis used the portal file and removed it, as it does by hand
        EXPECT_FALSE(FileExists(dir / "chain/basez3/maps/demo.prt"));
        EXPECT_TRUE(Has(r.output, "---- BSP ----\n")) << r.output;
        EXPECT_TRUE(Has(r.output, "---- vis ----\n"));
        EXPECT_TRUE(Has(r.output, "----- Lighting ----\n"));
        // the closing table: a line per stage with its counts
        EXPECT_TRUE(Has(r.output, "---- build summary ----\n"));
        EXPECT_TRUE(Has(r.output, "stage      seconds  peak MiB  brushes  clusters  visible  lightmaps  lights  warnings\n"));
        // The leading newline ties the match to the start of a table row, so the word "compile"
        // inside another line is not found.
        size_t compileRow = r.output.find("\ncompile ");
        ASSERT_NE(compileRow, std::string::npos) << r.output;
        EXPECT_NE(r.output.find(" 60 ", compileRow), std::string::npos) << "the example's 60 brushes";
        size_t lightRow = r.output.find("\nlight ");
        ASSERT_NE(lightRow, std::string::npos);
        // lightRow is the position of the newline before the row. With it at 100 and the next
        // newline at 180, this takes 79 characters from 101, the row without either newline.
        std::string row = r.output.substr(lightRow + 1, r.output.find('\n', lightRow + 1) - lightRow - 1);
        // The lightmaps, lights and warnings headings fill the last 29 characters of the header,
        // so the " 2 " is looked for in the row's last 30 to keep it away from the earlier
        // columns. The size test comes first because the subtraction would wrap on a shorter row.
        // The 17 is the 7 point and 10 area lights together.
        EXPECT_TRUE(row.size() > 30 && row.substr(row.size() - 30).find(" 2 ") != std::string::npos &&
                    row.find(" 17 ") != std::string::npos)
            << row << ": two lightmap pages, 7 point and 10 area lights";

        nlohmann::json report = test::ReadReportFile(dir / "build.json");
        EXPECT_EQ(test::ReportSchemaProblems(report), "");
        // the chain's files: the level read, the compiled level left; the portal file that vis
        // removed and the compiled level handed between the stages are neither
        const nlohmann::json& inputs = report["files"]["input"];
        const nlohmann::json& outputs = report["files"]["output"];
        // Paths are matched by their ending, since the front part depends on where the scratch
        // directory lies.
        auto listed = [](const nlohmann::json& list, const std::string& suffix) {
            return std::any_of(list.begin(), list.end(), [&](const nlohmann::json& p) {
                const std::string s = p.get<std::string>();
                // The length test must come first: for a path shorter than the suffix the unsigned
                // difference would wrap and compare would throw.
                return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
            });
        };
        EXPECT_TRUE(listed(inputs, "demo.map")) << inputs;
        EXPECT_FALSE(listed(inputs, "demo.bsp")) << inputs;
        EXPECT_TRUE(listed(outputs, "demo.bsp")) << outputs;
        EXPECT_FALSE(listed(outputs, "demo.prt")) << outputs;

        test::ResetGlobalState();
        LoadBSPFile(Bsp("chain"));
        EXPECT_EQ(test::JoinProblems(test::ValidateBSPTables()), "");
        // Equal bytes alone would also result if both ways had left a stage's data out, so the two
        // lumps are checked for content.
        EXPECT_FALSE(lumpVisBytes.empty());
        EXPECT_FALSE(lumpLightBytes.empty());
        test::ResetGlobalState();
    }
}

TEST_F(BuildChain, OnlyEntitiesKeepsTheVisibilityAndRelights) {
    test::RunResult first = Run("chain", {"-build"});
    ASSERT_EQ(first.status, 0) << first.output;
    LoadBSPFile(Bsp("chain"));
    // A copy, because the reset and the second load below replace the global lump.
    const std::vector<uint8_t> visibility = lumpVisBytes;
    test::ResetGlobalState();
    ASSERT_FALSE(visibility.empty());

    // the compile writes no portal file with -onlyents, so vis has nothing to read
    test::RunResult r = Run("chain", {"-build", "-onlyents"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "-onlyents: the compiled file keeps its visibility; vis is not run\n")) << r.output;
    EXPECT_FALSE(Has(r.output, "---- vis ----\n"));
    EXPECT_TRUE(Has(r.output, "----- Lighting ----\n"));
    LoadBSPFile(Bsp("chain"));
    EXPECT_EQ(test::JoinProblems(test::ValidateBSPTables()), "");
    EXPECT_TRUE(lumpVisBytes == visibility);
    EXPECT_FALSE(lumpLightBytes.empty());
    test::ResetGlobalState();
}

// env sets TMPDIR for the one child only. The existing directory must be empty again afterwards,
// which alone would not show that it was used; the missing one shows that, by making the build
// fail with its path in the message.
TEST_F(BuildChain, MakesItsScratchDirectoryInTMPDIR) {
    std::filesystem::create_directories(dir / "scratch");
    for (const char* place : {"scratch", "missing"}) {
        SCOPED_TRACE(place);
        test::RunResult r = test::RunProgram({"env", "TMPDIR=" + dir / place, KORVEX_BINARY, "-fs_basepath", dir / "chain",
                                              "-build", Map("chain")});
        // Wrapped in a string because comparing two char pointers would compare addresses, not
        // text.
        if (std::string(place) == "scratch") {
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_TRUE(std::filesystem::is_empty(dir / "scratch")) << "the scratch directory is removed";
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(Has(r.output, "-build: could not make a scratch directory in " + dir / "missing" + ": "))
                << r.output;
        }
    }
}

// The bytes of a file under /proc, or nothing when its process has ended meanwhile (reading a
// gone process's file fails with ESRCH, which a stream would throw as an exception).
std::string ReadProcFile(const std::filesystem::path& path) {
    std::string bytes;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        return bytes;
    }
    char buffer[4096];
    // Files under /proc give no useful size in advance, so they are read in pieces until read
    // returns 0 or fails; on a failure the bytes read so far are returned.
    for (ssize_t n; (n = read(fd, buffer, sizeof(buffer))) > 0;) {
        bytes.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return bytes;
}

// The process number of a child of `parent` whose command line holds `word`, or 0.
pid_t ChildWith(pid_t parent, const std::string& word, std::string& commandLine) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only all-digit names are processes; skipping the others also keeps the std::stol below
        // from throwing.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string text = ReadProcFile(entry.path() / "stat");
        // The program name in stat stands in parentheses and may itself hold spaces or a ')', so
        // the fields are counted from the last one. For "812 (a) b) S 640" the scan reads state S
        // and parent 640. A process that has ended gives an empty text and is skipped here.
        size_t close = text.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        char state = 0;
        long ppid = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %ld", &state, &ppid) != 2 || ppid != parent) {
            continue;
        }
        std::string words = ReadProcFile(entry.path() / "cmdline");
        // The words in cmdline each end in a zero byte. As spaces they make one searchable line in
        // which the last word is also followed by a space, so a search for a word plus a space
        // finds it in any place.
        for (char& c : words) {
            c = c == '\0' ? ' ' : c;
        }
        if (words.find(word) != std::string::npos) {
            commandLine = words;
            return static_cast<pid_t>(std::stol(name));
        }
    }
    return 0;
}

TEST_F(BuildChain, ATerminationSignalEndsTheRunningStageToo) {
    // a light stage long enough to be caught running
    Words args{KORVEX_BINARY, "-fs_basepath", dir / "chain", "-build", "-light", "-super", "8", "-bounce", "40",
               Map("chain")};
    // The pointers lead into the strings of args, which must stay unchanged until the spawn; the
    // list ends with a null pointer as posix_spawn requires.
    std::vector<char*> argv;
    for (std::string& word : args) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t build = 0;
    // Spawned directly because the test needs the process number while the build is still running.
    // posix_spawn returns the error number itself, so 0 is success.
    ASSERT_EQ(posix_spawn(&build, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    std::string stageLine;
    pid_t stage = 0;
    // Up to 6000 tries with 10 ms between them, so at least a minute is allowed for the stage to
    // appear.
    for (int tries = 0; tries < 6000 && stage == 0; ++tries) {
        // the stage's own command line, not the parent's copy it has until it starts
        stage = ChildWith(build, "/light.json ", stageLine);
        if (stage == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // FAIL returns from the test, so the build is killed and reaped before it.
    if (stage == 0) {
        kill(build, SIGKILL);
        waitpid(build, nullptr, 0);
        FAIL() << "the light stage never started";
    }
    // as a build server or `timeout` stops a job: the signal goes to -build alone
    ASSERT_EQ(kill(build, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(build, &status, 0), build);
    // The build must die of the signal itself; a normal exit, even with a code like 143, does not
    // pass.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    bool gone = false;
    for (int tries = 0; tries < 500 && !gone; ++tries) {
        // Signal 0 delivers nothing and only asks whether the process exists. The stage is the
        // build's child, not this test's, so waitpid cannot be used on it.
        gone = kill(stage, 0) != 0 && errno == ESRCH;
        if (!gone) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_TRUE(gone) << "the light stage went on after -build was stopped";
    if (!gone) {
        kill(stage, SIGKILL);
    }
    // its scratch directory (where the stage's report was to go) is gone, and no temporary is left
    size_t report = stageLine.find("-report ");
    ASSERT_NE(report, std::string::npos) << stageLine;
    // "-report " is 8 characters long, so the path runs from there to the next space: "-report
    // /tmp/x/light.json " gives /tmp/x as the scratch directory.
    std::string scratch = std::filesystem::path(stageLine.substr(report + 8, stageLine.find(' ', report + 8) - report - 8))
                              .parent_path()
                              .string();
    EXPECT_FALSE(std::filesystem::exists(scratch)) << scratch;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "chain/basez3/maps")) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

TEST(BuildChainLeak, StopsAfterTheCompileWithStatusOne) {
    test::ScratchDir dir;
    dir.Write("room.map", test::LeakingLitRoom());
    test::RunResult r = test::RunKorvex({"-report", dir / "leak.json", "-build", "room"}, dir.path().string());
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(Has(r.output, "---- BSP ----\n"));
    EXPECT_FALSE(Has(r.output, "---- vis ----\n")) << r.output;
    EXPECT_FALSE(Has(r.output, "----- Lighting ----\n"));
    // The text stops after "has" so that the length of the trace is not fixed by the test.
    EXPECT_TRUE(Has(r.output, "************ ERROR ************\nMAP LEAKED: the leak trace " + dir / "room.lin" + " has "))
        << r.output;
    EXPECT_TRUE(Has(r.output, "to the entity at (128 128 128); vis and light need a sealed level and were not run\n"));
    EXPECT_TRUE(FileExists(dir / "room.lin"));

    nlohmann::json report = test::ReadReportFile(dir / "leak.json");
    // The report must be complete and valid although the chain ended with status 1.
    EXPECT_EQ(test::ReportSchemaProblems(report), "");
    EXPECT_EQ(report["status"], 1);
    ASSERT_TRUE(report["error"].is_string());
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // error begins with the words.
    EXPECT_EQ(report["error"].get<std::string>().rfind("MAP LEAKED", 0), 0u);
    EXPECT_TRUE(report["leak"]["leaked"].get<bool>());
    // Only the compile has an entry; stages that were not run are not listed.
    EXPECT_EQ(report["stages"].size(), 1u);
}

TEST(BuildChainFailure, StopsAtTheFirstStageThatFails) {
    test::ScratchDir dir;
    // -threads and -v before the mode word reach every stage of the chain
    test::RunResult r = test::RunKorvex({"-threads", "2", "-v", "-build", "nowhere"}, dir.path().string());
    EXPECT_EQ(r.status, 1);
    // The fast preset adds nothing to the compile, so its command is just the words given before
    // -build and the level.
    EXPECT_TRUE(Has(r.output, "running: " + std::string(KORVEX_BINARY) + " -threads 2 -v nowhere\n")) << r.output;
    EXPECT_FALSE(Has(r.output, "---- vis ----\n")) << r.output;
    EXPECT_TRUE(Has(r.output, "-build: the compile stage failed with exit status 1; the stages after it were not run\n"))
        << r.output;
}

}  // namespace
}  // namespace korvex
