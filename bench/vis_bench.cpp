// The full vis of generated levels of about 500, 2,000 and 6,000 portals, with one worker and
// with every core: the time of each, how it grows between sizes, the speedup of the pool, and
// whether both runs wrote the same visibility bytes.
//
// Each level is generated, closed in a sealing hull and compiled by the compile stage in
// process (its console lines go to /dev/null); the vis then runs on the compiled file and its
// portal file as the stage does, and only ComputeVisibility is timed. The growth exponent
// between two sizes is log(time ratio) / log(portal ratio). The last row has the doors staggered
// along their walls, as real levels have them, instead of centred: no sight line runs straight
// down a row of rooms. Under each row: where the workers of the flow spent their time. Extra
// arguments replace the table of brush targets (a trailing "s" staggers the doors), to find the
// targets that give a wanted portal count.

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
#include "compile/compile_driver.h"
#include "vis/vis_driver.h"
#include "vis/vis_flow.h"

namespace {

using namespace korvex;

struct LevelRow {
    int target = 0;  // brushes
    bool staggered = false;
};

// Brush targets of the generator that give about 500, 2,000 and 6,000 portals, and about 6,000
// with staggered doors.
const LevelRow kRows[] = {{280, false}, {1150, false}, {3400, false}, {3400, true}};

struct VisRun {
    double seconds = 0;
    std::vector<uint8_t> rows;
    int totalVisible = 0;
    int clusters = 0;  // of the portal file
    int portals = 0;
    FlowRunStats flow;  // where the workers of the flow (after the passages) spent their time
};

// Compiles the generated level of `row` into `dir` and returns its base path.
std::string CompileLevel(const std::filesystem::path& dir, const LevelRow& row) {
    bench::LevelOptions options;
    options.targetBrushes = row.target;
    options.detailProps = true;
    options.staggeredDoors = row.staggered;
    bench::GeneratedLevel level = bench::GenerateLevel(options);
    level.text += bench::SealingHull(level.text);
    std::string base = (dir / ("vis_" + std::to_string(row.target) + (row.staggered ? "s" : ""))).string();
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
    ResetEntities();
    LoadBSPFile(base + ".bsp");
    PortalFile portals = LoadPortals(base + ".prt");
    ParseEntityText();
    threadCount = threads;
    auto start = std::chrono::steady_clock::now();
    ComputeVisibility(portals, VisOptions{}, FlowTuning{}, &run.flow);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.rows = lumpVisBytes;
    run.clusters = portals.portalClusters();
    run.portals = portals.numPortalsRead();
    const int leafBytes = portals.leafBytes();
    for (int c = 0; c < run.clusters; ++c) {
        for (int b = 0; b < leafBytes; ++b) {
            run.totalVisible += __builtin_popcount(lumpVisBytes[8 + static_cast<size_t>(c * leafBytes + b)]);
        }
    }
    return run;
}

// The heaviest item of a flow run: its place in sortedPortals.
size_t HeaviestItem(const FlowRunStats& stats) {
    size_t best = 0;
    for (size_t k = 0; k < stats.itemSeconds.size(); ++k) {
        if (stats.itemSeconds[k] > stats.itemSeconds[best]) {
            best = k;
        }
    }
    return best;
}

// Where the workers of the flow spent its time: shares of the workers' summed time busy,
// waiting for earlier portals, idle at the end and in the branch queue; the hand-outs, the tail
// after the last fresh item started, and the heaviest item (its time here and with one worker).
void PrintFlowStats(const VisRun& one, const VisRun& all) {
    const FlowRunStats& s = all.flow;
    double total = s.seconds * static_cast<double>(s.workers.size());
    if (total <= 0) {
        return;
    }
    FlowWorkerStats sum;
    for (const FlowWorkerStats& w : s.workers) {
        sum.waiting += w.waiting;
        sum.idle += w.idle;
        sum.queueing += w.queueing;
        sum.waits += w.waits;
        sum.handOuts += w.handOuts;
        sum.branches += w.branches;
        sum.replaySteps += w.replaySteps;
    }
    double busy = total - sum.waiting - sum.idle - sum.queueing;
    std::printf("         flow %.2fs of %.2fs: busy %.1f%%, waiting %.1f%% (%d waits), idle %.1f%%, queue %.2f%%; "
                "%d branches handed out, %d taken, %lld steps replayed\n",
                s.seconds, all.seconds, 100 * busy / total, 100 * sum.waiting / total, sum.waits,
                100 * sum.idle / total, 100 * sum.queueing / total, sum.handOuts, sum.branches, sum.replaySteps);
    size_t heavy = HeaviestItem(one.flow);
    std::printf("         last fresh item at %.2fs, tail %.2fs; heaviest item %zu: %lld chains, %.2fs of %.2fs with 1 "
                "worker, %.2fs here\n",
                s.lastItemStart, s.seconds - s.lastItemStart, heavy, one.flow.itemChains[heavy],
                one.flow.itemSeconds[heavy], one.flow.seconds, s.itemSeconds[heavy]);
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
    std::vector<LevelRow> rows(std::begin(kRows), std::end(kRows));
    if (argc > 1) {
        rows.clear();
        for (int i = 1; i < argc; ++i) {
            std::string arg = argv[i];
            rows.push_back({std::atoi(arg.c_str()), !arg.empty() && arg.back() == 's'});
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
    for (const LevelRow& row : rows) {
        std::string base = CompileLevel(dir, row);
        VisRun one = RunVis(base, 1);
        int portals = one.portals;
        int clusters = one.clusters;
        VisRun all = RunVis(base, cores);
        double speedup = one.seconds / all.seconds;
        std::printf("%7d%s %9d %9d %9d %9.2fs %9.2fs %7.2fx %8.2f %9s\n", row.target, row.staggered ? "s" : " ",
                    clusters, portals, one.totalVisible,
                    one.seconds, all.seconds, speedup, speedup / cores, one.rows == all.rows ? "yes" : "NO");
        PrintFlowStats(one, all);
        if (lastPortals > 0 && !row.staggered) {
            growth.push_back(FormatString("%d -> %d portals: time x %.2f for portals x %.2f, exponent %.2f", lastPortals,
                                          portals, one.seconds / lastSeconds, static_cast<double>(portals) / lastPortals,
                                          std::log(one.seconds / lastSeconds) /
                                              std::log(static_cast<double>(portals) / lastPortals)));
        }
        if (!row.staggered) {  // the growth is between sizes of one kind
            lastSeconds = one.seconds;
            lastPortals = portals;
        }
        std::fflush(stdout);
    }
    for (const std::string& line : growth) {
        std::printf("%s\n", line.c_str());
    }
    std::printf("load average at the end %s\n", LoadAverage().c_str());
    std::filesystem::remove_all(dir);
    return 0;
}
