// Shadow rays per second: traces a file of segments through a compiled level with the light
// stage's trace, on one or more threads.
//
//   trace_bench [general options] LEVEL.bsp SEGMENTS.txt [THREADS] [RESULTS.txt]
//       loads the level and its shaders (the general options "-fs_basepath", "-fs_game",
//       "-game" as the light stage reads them), builds the trace structures as a light run does
//       and traces every segment (one per line: x0 y0 z0 x1 y1 z1) on one thread and, with
//       THREADS above 1, on THREADS threads, the best of three runs each. It prints the number
//       blocked, the thread scaling, "segments_per_second_per_thread: X" for THREADS threads,
//       and beside the one-thread figure the share of the tree walk alone. Built with Embree, it
//       then traces the same segments through Embree's every query mode on one thread, its runs
//       between runs of ours, and prints last our one-thread figure, Embree's best, their ratio
//       and the share of answers on which the two agree. RESULTS.txt gets one line per segment,
//       1 blocked and 0 clear, in input order, so other tracers can replay the same workload.
//       "-patchshadows" makes patches cast shadows, in both tracers.
//   trace_bench [general options] -makelevel BRUSHES OUT.map
//       writes a generated level of about BRUSHES brushes, sealed in a hull, for the compile stage.
//   trace_bench [general options] -makesegments LEVEL.bsp COUNT OUT.txt [SEED]
//       writes COUNT segments like a light run's shadow rays: from points just off the level's
//       planar surfaces (luxels) to its light entities within reach or to points of the room
//       around them (area light samples).
//
// bench/trace_bench.sh makes a level, compiles it with korvex, makes the segments and runs this.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/level_generator.h"
#if defined(KORVEX_BENCH_EMBREE)
#include "bench/trace_embree.h"
#endif
#include "bench/trace_workload.h"
#include "common/bsp_file.h"
#include "common/entities.h"
#include "common/messages.h"
#include "common/shaders.h"
#include "common/util.h"
#include "common/vfs.h"
#include "light/light_driver.h"
#include "light/light_trace.h"

namespace {

using namespace korvex;

using bench::Segment;

[[noreturn]] void Usage() {
    std::fprintf(stderr,
                 "usage: trace_bench [general options] [-patchshadows] LEVEL.bsp SEGMENTS.txt [THREADS] "
                 "[RESULTS.txt]\n"
                 "       trace_bench [general options] -makelevel BRUSHES OUT.map\n"
                 "       trace_bench [general options] -makesegments LEVEL.bsp COUNT OUT.txt [SEED]\n");
    std::exit(1);
}

int RunTrace(const std::vector<std::string>& args, int testPatches) {
    if (args.size() < 2 || args.size() > 4) {
        Usage();
    }
    int threads = args.size() >= 3 ? std::atoi(args[2].c_str()) : 1;
    if (threads < 1) {
        Usage();
    }
    bench::LoadTraceLevel(args[0]);
    std::vector<Segment> segments = bench::ReadSegments(args[1]);
    std::printf("%zu segments, %zu draw surfaces, %zu trace nodes, %d opaque brushes\n", segments.size(),
                lumpDrawSurfaces.size(), traceNodes.size(), numOpaqueBrushes);
    if (segments.empty()) {
        FatalError("%s holds no segments", args[1].c_str());
    }
    // the best of three runs each, so that a moment of load from elsewhere on the machine does
    // not decide the figure; the first one-thread run also warms the caches
    std::vector<char> blocked(segments.size(), 0);
    std::vector<char> blockedMany(segments.size(), 0);
    double one = 1e30;
    double many = 1e30;
    for (int run = 0; run < 3; run++) {
        one = std::min(one, bench::TraceSegments(segments, 1, testPatches, blocked));
        if (threads > 1) {
            many = std::min(many, bench::TraceSegments(segments, threads, testPatches, blockedMany));
            if (blockedMany != blocked) {
                FatalError("the results on %d threads differ from those on one", threads);
            }
        }
    }
    if (threads == 1) {
        many = one;
    }
    // the share of the tree walk: the same traces stopped before the surfaces ("-nosurf")
    std::vector<char> treeBlocked(segments.size(), 0);
    lightOptions.noSurfaceTrace = true;
    double treeOnly = 1e30;
    for (int run = 0; run < 3; run++) {
        treeOnly = std::min(treeOnly, bench::TraceSegments(segments, 1, testPatches, treeBlocked));
    }
    lightOptions.noSurfaceTrace = false;
    long numBlocked = std::count(blocked.begin(), blocked.end(), 1);
    std::printf("%ld of %zu segments blocked\n", numBlocked, segments.size());
    double perThreadOne = static_cast<double>(segments.size()) / one;
    double perThreadMany = static_cast<double>(segments.size()) / many / threads;
    std::printf("1 thread: %.0f segments per second\n", perThreadOne);
    std::printf("1 thread, the tree walk alone: %.0f segments per second (%.0f%% of the time)\n",
                static_cast<double>(segments.size()) / treeOnly, 100.0 * treeOnly / one);
    if (threads > 1) {
        std::printf("%d threads: %.0f segments per second, speedup %.2f (%.2f of the thread count)\n", threads,
                    perThreadMany * threads, one / many, one / many / threads);
    }
    if (args.size() == 4) {
        std::string text;
        text.reserve(blocked.size() * 2);
        for (char b : blocked) {
            text += b ? "1\n" : "0\n";
        }
        SaveWholeFile(args[3], text.data(), text.size());
    }
    std::printf("segments_per_second_per_thread: %.0f\n", perThreadMany);
#if defined(KORVEX_BENCH_EMBREE)
    std::vector<char> again(segments.size(), 0);
    bench::EmbreeFigures embree = bench::TraceWithEmbree(
        segments, testPatches, [&] { return bench::TraceSegments(segments, 1, testPatches, again); });
    if (embree.available) {
        std::printf("Embree, %zu triangles%s, 1 thread:\n", embree.triangles, testPatches ? " (patches included)" : "");
        for (const bench::EmbreeMode& mode : embree.modes) {
            std::printf("  %s: %.0f segments per second\n", mode.name.c_str(), mode.segmentsPerSecond);
        }
        double oursRate = static_cast<double>(segments.size()) / embree.oursSeconds;
        size_t same = 0;
        for (size_t i = 0; i < segments.size(); i++) {
            same += (blocked[i] != 0) == (embree.blocked[i] != 0);
        }
        std::printf("ours, 1 thread: %.0f segments per second\n", oursRate);
        std::printf("Embree at its best (%s): %.0f segments per second\n", embree.best.name.c_str(),
                    embree.best.segmentsPerSecond);
        std::printf("ours / Embree's best: %.2f\n", oursRate / embree.best.segmentsPerSecond);
        std::printf("answers agreeing: %.4f\n", static_cast<double>(same) / static_cast<double>(segments.size()));
    }
#endif
    return 0;
}

int MakeLevel(const std::vector<std::string>& args) {
    if (args.size() != 2) {
        Usage();
    }
    bench::LevelOptions options;
    options.targetBrushes = std::atoi(args[0].c_str());
    options.detailProps = true;
    bench::GeneratedLevel level = bench::GenerateLevel(options);
    level.text += bench::SealingHull(level.text);
    SaveWholeFile(args[1], level.text.data(), level.text.size());
    std::printf("%d brushes, %d patches, %d entities, %d rooms\n", level.brushes + 6, level.patches, level.entities,
                level.rooms);
    return 0;
}

int MakeSegments(const std::vector<std::string>& args) {
    if (args.size() < 3 || args.size() > 4) {
        Usage();
    }
    LoadBSPFile(args[0]);
    ParseEntityText();
    long count = std::atol(args[1].c_str());
    unsigned seed = args.size() == 4 ? static_cast<unsigned>(std::atol(args[3].c_str())) : 1u;
    size_t numPlanar = 0;
    size_t numLights = 0;
    std::vector<Segment> segments = bench::MakeLightSegments(count, seed, numPlanar, numLights);
    if (numPlanar == 0) {
        FatalError("%s has no planar world surface", args[0].c_str());
    }
    std::string text;
    for (const Segment& segment : segments) {
        char line[160];
        std::snprintf(line, sizeof(line), "%.3f %.3f %.3f %.3f %.3f %.3f\n", segment.start.x, segment.start.y,
                      segment.start.z, segment.end.x, segment.end.y, segment.end.z);
        text += line;
    }
    SaveWholeFile(args[2], text.data(), text.size());
    std::printf("%ld segments from %zu planar surfaces, %zu lights\n", count, numPlanar, numLights);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    InitPaths(args);  // finds the base path from the program's own path when none is given
    args.erase(args.begin());
    int testPatches = 0;
    auto patchFlag = std::find(args.begin(), args.end(), "-patchshadows");
    if (patchFlag != args.end()) {
        testPatches = 1;
        args.erase(patchFlag);
    }
    if (args.empty()) {
        Usage();
    }
    if (args[0] == "-makelevel") {
        return MakeLevel(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    if (args[0] == "-makesegments") {
        return MakeSegments(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    return RunTrace(args, testPatches);
}
