#include "cli/build_chain.h"

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "common/feedback.h"
#include "common/messages.h"
#include "common/run_report.h"
#include "common/util.h"
#include "compile/compile_driver.h"
#include "light/light_driver.h"
#include "vis/vis_driver.h"

extern char** environ;

namespace korvex {

namespace {

// The three stages in their order: the mode word a child gets (none for the compile), and the
// lookup of the options each has.
struct ChainStage {
    const char* name;
    const char* modeWord;
    int (*optionValues)(const std::string& word);
    std::vector<std::string> BuildPlan::*options;
};

const ChainStage kChainStages[] = {
    {"compile", nullptr, CompileOptionValues, &BuildPlan::compile},
    {"vis", "-vis", VisOptionValues, &BuildPlan::vis},
    {"light", "-light", LightOptionValues, &BuildPlan::light},
};

// The presets: "fast" for a quick look while building a level, "final" for the release build.
void ApplyPreset(BuildPlan& plan) {
    if (plan.preset == "fast") {
        plan.vis = {"-fast"};
        plan.light = {"-fast"};
    } else if (plan.preset == "final") {
        plan.compile = {"-meta"};
        plan.light = {"-super", "2", "-filter", "-bounce", "1", "-fastbounce"};
    } else {
        FatalError("Unknown preset \"%s\": -preset fast or -preset final", plan.preset.c_str());
    }
}

// What one stage's child did.
struct StageRun {
    const ChainStage* stage = nullptr;
    int status = -1;       // exit status, or -1 when it did not exit
    int signal = 0;        // the signal that ended it, 0 for none
    double seconds = 0;
    long peakKiB = 0;      // the child's peak resident memory
    nlohmann::json report;  // its run report, null when it wrote none
};

// The general options of the whole command line that every stage needs too: the game, the
// search paths and the editor link.
std::vector<std::string> GeneralOptions(const std::vector<std::string>& commandLine) {
    std::vector<std::string> general;
    for (size_t i = 1; i + 1 < commandLine.size(); ++i) {
        const std::string& word = commandLine[i];
        if (word == "-game" || word == "-fs_basepath" || word == "-fs_game" || word == "-connect") {
            general.push_back(word);
            general.push_back(commandLine[i + 1]);
            ++i;
        }
    }
    return general;
}

std::string JoinWords(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& word : words) {
        line += (line.empty() ? "" : " ") + word;
    }
    return line;
}

// A termination signal sent to -build alone (a build server's kill, `timeout`) must not leave the
// running stage behind, still writing the level: the handler hands the signal on to that stage,
// waits for it to end, removes the scratch directory and then ends this process as the signal
// handler it replaced would have (removing this run's own temporary files).
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction stopActionsBefore[std::size(kStopSignals)];
std::atomic<pid_t> runningStage{0};
char scratchForSignal[4096];

extern "C" void StopStageOnSignal(int signalNumber) {
    const pid_t stage = runningStage.load();
    if (stage > 0) {
        kill(stage, signalNumber);
        while (waitpid(stage, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    rmdir(scratchForSignal);
    for (size_t i = 0; i < std::size(kStopSignals); ++i) {
        if (kStopSignals[i] == signalNumber) {
            sigaction(signalNumber, &stopActionsBefore[i], nullptr);
        }
    }
    // delivered once this handler returns, to the handler restored above
    raise(signalNumber);
}

// Installs StopStageOnSignal for the chain's run, leaving a signal the caller ignores ignored
// (the stages inherit that), or restores what was there before.
void HandStopSignalsToStages(bool on, const char* scratch) {
    for (size_t i = 0; i < std::size(kStopSignals); ++i) {
        if (on) {
            std::snprintf(scratchForSignal, sizeof(scratchForSignal), "%s", scratch);
            sigaction(kStopSignals[i], nullptr, &stopActionsBefore[i]);
            if (stopActionsBefore[i].sa_handler == SIG_IGN) {
                continue;
            }
            struct sigaction action {};
            action.sa_handler = StopStageOnSignal;
            sigemptyset(&action.sa_mask);
            for (int other : kStopSignals) {
                sigaddset(&action.sa_mask, other);
            }
            sigaction(kStopSignals[i], &action, nullptr);
        } else if (stopActionsBefore[i].sa_handler != SIG_IGN) {
            sigaction(kStopSignals[i], &stopActionsBefore[i], nullptr);
        }
    }
}

// Runs this program with `argv` and waits for it, measuring its time and peak memory.
StageRun RunChild(const std::vector<std::string>& argv) {
    std::vector<char*> pointers;
    for (const std::string& word : argv) {
        pointers.push_back(const_cast<char*>(word.c_str()));
    }
    pointers.push_back(nullptr);
    std::fflush(nullptr);
    StageRun run;
    auto start = std::chrono::steady_clock::now();
    // The stop signals wait while the child starts, so the handler always knows it; the child
    // itself starts with the mask this process had.
    sigset_t stops;
    sigset_t before;
    sigemptyset(&stops);
    for (int signalNumber : kStopSignals) {
        sigaddset(&stops, signalNumber);
    }
    sigprocmask(SIG_BLOCK, &stops, &before);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigmask(&attributes, &before);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    int err = posix_spawn(&pid, "/proc/self/exe", nullptr, &attributes, pointers.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (err == 0) {
        runningStage.store(pid);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (err != 0) {
        FatalError("-build: could not start %s: %s", argv[0].c_str(), std::strerror(err));
    }
    int status = 0;
    struct rusage usage {};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            FatalError("-build: lost the stage's process: %s", std::strerror(errno));
        }
    }
    runningStage.store(0);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakKiB = usage.ru_maxrss;
    if (WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    return run;
}

// The `field` of the first entry of list `list` named `name` in a stage's report, or -1.
long long FirstEntry(const nlohmann::json& report, const char* list, const char* name, const char* field) {
    for (const nlohmann::json& entry : report.value(list, nlohmann::json::array())) {
        if (entry.value("name", "") == name) {
            return entry.value(field, -1LL);
        }
    }
    return -1;
}
long long FirstCount(const nlohmann::json& report, const char* name) {
    return FirstEntry(report, "counts", name, "value");
}
long long TableCount(const nlohmann::json& report, const char* name) {
    return FirstEntry(report, "tables", name, "count");
}

// The counts of the closing table, -1 where a stage has none.
struct StageCounts {
    long long brushes = -1;
    long long clusters = -1;
    long long averageVisible = -1;
    long long lightmapPages = -1;
    long long lights = -1;
    long long warnings = -1;
};

StageCounts CountsOf(const StageRun& run) {
    StageCounts c;
    const nlohmann::json& r = run.report;
    if (!r.is_object()) {
        return c;
    }
    c.warnings = static_cast<long long>(r.value("warnings", nlohmann::json::array()).size());
    const std::string name = run.stage->name;
    if (name == "compile") {
        c.brushes = TableCount(r, "brushes");
    } else if (name == "vis") {
        c.clusters = FirstCount(r, "portalclusters");
        c.averageVisible = FirstCount(r, "Average clusters visible");
    } else {
        c.lightmapPages = FirstCount(r, "BSP lightmaps emitted");
        long long point = FirstCount(r, "point lights");
        long long area = FirstCount(r, "diffuse (area) lights");
        c.lights = point < 0 && area < 0 ? -1 : std::max(point, 0LL) + std::max(area, 0LL);
    }
    return c;
}

std::string Cell(long long value) { return value < 0 ? "-" : std::to_string(value); }

void PrintBuildTable(const std::vector<StageRun>& runs) {
    PrintMessage("---- build summary ----\n");
    PrintMessage("%-8s %9s %9s %8s %9s %8s %10s %7s %9s\n", "stage", "seconds", "peak MiB", "brushes", "clusters",
                 "visible", "lightmaps", "lights", "warnings");
    double total = 0;
    for (const StageRun& run : runs) {
        StageCounts c = CountsOf(run);
        total += run.seconds;
        PrintMessage("%-8s %9.2f %9.1f %8s %9s %8s %10s %7s %9s\n", run.stage->name, run.seconds,
                     static_cast<double>(run.peakKiB) / 1024.0, Cell(c.brushes).c_str(), Cell(c.clusters).c_str(),
                     Cell(c.averageVisible).c_str(), Cell(c.lightmapPages).c_str(), Cell(c.lights).c_str(),
                     Cell(c.warnings).c_str());
        ReportPhase(run.stage->name, run.seconds);
    }
    PrintMessage("%-8s %9.2f\n", "total", total);
}

// The leak's summary: the trace file, its length and its two ends.
std::string LeakSummary(const nlohmann::json& report, const std::string& level) {
    const nlohmann::json& points = report["leak"]["points"];
    std::string text = FormatString("MAP LEAKED: the leak trace %s.lin has %zu points", MapBasePath(level).c_str(),
                                    points.size());
    if (!points.empty()) {
        const nlohmann::json& from = points.front();
        const nlohmann::json& to = points.back();
        text += FormatString(", from the void at (%g %g %g) to the entity at (%g %g %g)", from[0].get<double>(),
                             from[1].get<double>(), from[2].get<double>(), to[0].get<double>(), to[1].get<double>(),
                             to[2].get<double>());
    }
    return text + "; vis and light need a sealed level and were not run";
}

}  // namespace

BuildPlan PlanBuild(const std::vector<std::string>& args) {
    BuildPlan plan;
    size_t i = 1;
    if (i + 1 < args.size() && args[i] == "-preset") {
        plan.preset = args[i + 1];
        i += 2;
    }
    ApplyPreset(plan);
    const ChainStage* only = nullptr;  // after "-compile", "-vis" or "-light"
    for (; i + 1 < args.size(); ++i) {
        const std::string& word = args[i];
        bool stageWord = false;
        for (const ChainStage& stage : kChainStages) {
            if (word == (stage.modeWord != nullptr ? stage.modeWord : "-compile")) {
                only = &stage;
                stageWord = true;
            }
        }
        if (stageWord) {
            continue;
        }
        if (word.empty() || word[0] != '-') {
            FatalError("usage: korvex -build [-preset fast|final] [options] mapfile");
        }
        int values = -1;
        for (const ChainStage& stage : kChainStages) {
            int n = stage.optionValues(word);
            if (n < 0 || (only != nullptr && only != &stage)) {
                continue;
            }
            if (i + static_cast<size_t>(n) + 1 >= args.size()) {
                FatalError("-build: %s needs a value", word.c_str());
            }
            values = n;
            std::vector<std::string>& options = plan.*stage.options;
            options.insert(options.end(), args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + n + 1);
        }
        if (values < 0) {
            if (only != nullptr) {
                FatalError("Unknown %s option \"%s\"", only->name, word.c_str());
            }
            FatalError("Unknown option \"%s\"", word.c_str());
        }
        i += static_cast<size_t>(values);
    }
    if (i + 1 != args.size() || args[i].empty() || args[i][0] == '-') {
        FatalError("usage: korvex -build [-preset fast|final] [options] mapfile");
    }
    plan.level = args[i];
    return plan;
}

void RunBuildChain(const std::vector<std::string>& args, const std::vector<std::string>& commandLine) {
    PrintMessage("---- build ----\n");
    BuildPlan plan = PlanBuild(args);
    PrintMessage("preset %s\n", plan.preset.c_str());
    // each stage opens the editor link itself, as it would run by hand
    DisconnectEditor();

    // the stages' reports go to a scratch directory in the system's place for temporary files
    const char* tempEnv = std::getenv("TMPDIR");
    const std::string tempDir = tempEnv != nullptr && tempEnv[0] != '\0' ? tempEnv : "/tmp";
    std::string scratchName = tempDir + "/korvex-build-XXXXXX";
    if (scratchName.size() >= sizeof(scratchForSignal)) {
        FatalError("-build: the path of the temporary directory (TMPDIR) is too long: %s", tempDir.c_str());
    }
    char* scratch = scratchName.data();
    if (mkdtemp(scratch) == nullptr) {
        FatalError("-build: could not make a scratch directory in %s: %s", tempDir.c_str(), std::strerror(errno));
    }
    HandStopSignalsToStages(true, scratch);
    const std::vector<std::string> general = GeneralOptions(commandLine);
    std::vector<StageRun> runs;
    std::string failure;
    // -onlyents replaces the entities and keeps every other table, the visibility among them;
    // it writes no portal file, so there is nothing for vis to do
    const bool onlyEntities = std::find(plan.compile.begin(), plan.compile.end(), "-onlyents") != plan.compile.end();
    for (const ChainStage& stage : kChainStages) {
        if (onlyEntities && stage.optionValues == VisOptionValues) {
            PrintMessage("-onlyents: the compiled file keeps its visibility; vis is not run\n");
            continue;
        }
        std::string reportPath = std::string(scratch) + "/" + stage.name + ".json";
        std::vector<std::string> argv{commandLine[0]};
        argv.insert(argv.end(), general.begin(), general.end());
        if (stage.modeWord != nullptr) {
            argv.push_back(stage.modeWord);
        }
        const std::vector<std::string>& options = plan.*stage.options;
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(plan.level);
        PrintMessage("running: %s\n", JoinWords(argv).c_str());
        argv.insert(argv.begin() + 1, {"-report", reportPath});

        StageRun run = RunChild(argv);
        run.stage = &stage;
        run.report = ReadRunReportFile(reportPath);
        std::remove(reportPath.c_str());
        if (run.report.is_object()) {
            ReportChildRun(run.report);
        }
        runs.push_back(run);
        if (run.signal != 0) {
            failure = FormatString("-build: the %s stage was ended by signal %d; the stages after it were not run",
                                   stage.name, run.signal);
        } else if (run.status != 0) {
            failure = FormatString("-build: the %s stage failed with exit status %d; the stages after it were not run",
                                   stage.name, run.status);
        } else if (run.report.is_object() && run.report.value("leak", nlohmann::json::object()).value("leaked", false)) {
            failure = LeakSummary(run.report, plan.level);
        }
        if (!failure.empty()) {
            break;
        }
    }
    HandStopSignalsToStages(false, scratch);
    rmdir(scratch);
    PrintBuildTable(runs);
    if (!failure.empty()) {
        FatalError("%s", failure.c_str());
    }
}

}  // namespace korvex
