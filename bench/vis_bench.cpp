// The full vis of generated levels of about 500, 2,000 and 6,000 portals, with one worker and
// with every core: the time of each, how it grows between sizes, the speedup of the pool, and
// whether both runs wrote the same visibility bytes.
//
// Each level is generated, closed in a sealing hull and compiled by the compile stage in
// process (its console lines go to /dev/null); the vis then runs on the compiled file and its
// portal file as the stage does, and only ComputeVisibility is timed. The growth exponent
// between two sizes is log(time ratio) / log(portal ratio). Extra arguments replace the table of
// brush targets, to find the targets that give a wanted portal count.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bench/level_generator.h"
#include "bench/quiet_stdout.h"
#include "common/bsp_file.h"
#include "common/entities.h"
#include "common/messages.h"
#include "common/platform.h"
#include "common/util.h"
#include "common/work_items.h"
#include "compiler/bsp_driver.h"
#include "vis/vis_driver.h"

namespace {

using namespace korvex;

// Brush targets of the generator that give about 500, 2,000 and 6,000 portals.
const int kBrushTargets[] = {280, 1150, 3400};

struct VisRun {
    double seconds = 0;
    std::vector<uint8_t> rows;
    int totalVisible = 0;
};

// Compiles a generated level of about `target` brushes into `dir` and returns its base path.
std::string CompileLevel(const std::filesystem::path& dir, int target) {
    bench::LevelOptions options;
    options.targetBrushes = target;
    options.detailProps = true;
    bench::GeneratedLevel level = bench::GenerateLevel(options);
    level.text += bench::SealingHull(level.text);
    std::string base = (dir / ("vis_" + std::to_string(target))).string();
    SaveWholeFile(base + ".map", level.text.data(), level.text.size());
    ResetCompileState();
    {
        bench::QuietStdout quiet;
        RunCompileStage({"korvex", base + ".map"});
    }
    return base;
}

// The vis of the compiled level at `base` with `threads` workers; only ComputeVisibility is
// timed.
VisRun RunVis(const std::string& base, int threads) {
    VisRun run;
    bench::QuietStdout quiet;
    ResetVisState();
    ResetEntities();
    LoadBSPFile(base + ".bsp");
    LoadPortals(base + ".prt");
    ParseEntityText();
    threadCount = threads;
    auto start = std::chrono::steady_clock::now();
    ComputeVisibility();
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.rows = lumpVisBytes;
    for (int c = 0; c < portalClusters; ++c) {
        for (int b = 0; b < leafBytes; ++b) {
            run.totalVisible += __builtin_popcount(lumpVisBytes[8 + static_cast<size_t>(c * leafBytes + b)]);
        }
    }
    return run;
}

// The system's load average over the last minute, which bounds the speedup on a shared machine.
std::string LoadAverage() {
    // the file reports no length, so it is read as a stream
    FILE* file = std::fopen("/proc/loadavg", "r");
    if (file == nullptr) {
        return "unknown";
    }
    char text[64] = {};
    bool read = std::fscanf(file, "%63s", text) == 1;
    std::fclose(file);
    return read ? text : "unknown";
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> targets(std::begin(kBrushTargets), std::end(kBrushTargets));
    if (argc > 1) {
        targets.clear();
        for (int i = 1; i < argc; ++i) {
            targets.push_back(std::atoi(argv[i]));
        }
    }
    int cores = ProcessorCount();
    if (cores < 1) {
        cores = 1;
    }
    if (cores > MAX_WORKER_THREADS) {
        cores = MAX_WORKER_THREADS;
    }
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("korvex_vis_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);

    std::printf("full vis (passages) of generated levels, 1 worker against %d; load average %s\n", cores,
                LoadAverage().c_str());
    std::printf("%8s %9s %9s %9s %10s %10s %8s %8s %9s\n", "brushes", "clusters", "portals", "visible",
                "1 worker", "all cores", "speedup", "per core", "same rows");
    double lastSeconds = 0;
    int lastPortals = 0;
    std::vector<std::string> growth;
    for (int target : targets) {
        std::string base = CompileLevel(dir, target);
        VisRun one = RunVis(base, 1);
        int portals = numPortalsRead;
        int clusters = portalClusters;
        VisRun all = RunVis(base, cores);
        double speedup = one.seconds / all.seconds;
        std::printf("%8d %9d %9d %9d %9.2fs %9.2fs %7.2fx %8.2f %9s\n", target, clusters, portals, one.totalVisible,
                    one.seconds, all.seconds, speedup, speedup / cores, one.rows == all.rows ? "yes" : "NO");
        if (lastPortals > 0) {
            growth.push_back(FormatString("%d -> %d portals: time x %.2f for portals x %.2f, exponent %.2f", lastPortals,
                                          portals, one.seconds / lastSeconds, static_cast<double>(portals) / lastPortals,
                                          std::log(one.seconds / lastSeconds) /
                                              std::log(static_cast<double>(portals) / lastPortals)));
        }
        lastSeconds = one.seconds;
        lastPortals = portals;
        std::fflush(stdout);
    }
    for (const std::string& line : growth) {
        std::printf("%s\n", line.c_str());
    }
    std::printf("load average at the end %s\n", LoadAverage().c_str());
    std::filesystem::remove_all(dir);
    return 0;
}
