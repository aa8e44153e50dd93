// Radiosity and the light grid on a generated level, compiled and vised by the binary as users
// do and then lit in this process: the time of a light run with -bounce 0, 1 and 2, with and
// without -fastbounce, each bounce's cost against the direct light and the diffuse lights of
// each bounce, then the grid pass on one thread against every thread. Each lit file is kept as
// bounce.bounceN.bsp (bounce.fastN.bsp with -fastbounce) in the work folder. Then where a
// bounce's time goes: -bounce 0 and -bounce 1 again with the light stage's part clock on, and
// the bounce's share of shadow rays, of the samples' light beside them (form factors, falloff,
// culls) and of light lists.
//   light_bounce_bench [BRUSHES] [THREADS] [WORK_DIR] [LIGHTS_PER_ROOM]
// LIGHTS_PER_ROOM (default 5) gives about 300 lights per 10,000 surfaces, as real levels have;
// 1 gives the sparse level of one light per room.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/level_generator.h"
#include "bench/quiet_stdout.h"
#include "common/bsp_file.h"
#include "common/util.h"
#include "common/work_items.h"
#include "light/light_dirt.h"
#include "light/light_driver.h"
#include "light/light_grid.h"
#include "light/light_part_clock.h"
#include "light/light_radiosity.h"
#include "light/light_sources.h"

namespace korvex {
namespace {

double Seconds(const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The cluster count the visibility lump holds, 0 without one.
int VisClusterCount() {
    int32_t clusters = 0;
    if (lumpVisBytes.size() > 8) {
        std::memcpy(&clusters, lumpVisBytes.data(), 4);
    }
    return clusters;
}

struct PassCounts {
    int diffuseSurfaces = 0;
    int diffuseLights = 0;  // made by the last bounce
    int litLights = 0;      // of those, left after the envelopes
};

// One in-process light run of the compiled file, restored first.
double TimedLightRun(const std::string& bsp, const std::string& bytes, int threads, int bounces, bool fastBounce,
                PassCounts* counts = nullptr) {
    SaveWholeFile(bsp, bytes.data(), bytes.size());
    ResetLightState();
    threadCount = -1;
    std::vector<std::string> args{"-light", "-threads", std::to_string(threads), "-bounce", std::to_string(bounces)};
    if (fastBounce) {
        args.push_back("-fastbounce");
    }
    args.push_back(bsp);
    auto start = std::chrono::steady_clock::now();
    {
        bench::QuietStdout quiet;
        RunLightStage(args);
    }
    double seconds = Seconds(start);
    if (counts != nullptr) {
        counts->diffuseSurfaces = numDiffuseSurfaces;
        counts->diffuseLights = numAreaLights;
        counts->litLights = numLights;
    }
    return seconds;
}

double GridPass(int threads) {
    threadCount = threads;
    auto start = std::chrono::steady_clock::now();
    {
        bench::QuietStdout quiet;
        TraceGridPoints(DirtPass{});
    }
    return Seconds(start);
}

// Prints where the time a bounce adds goes: the parts of a -bounce 1 run less those of a
// -bounce 0 run, with the light stage's part clock on, as shares of the time the bounce adds
// on every thread (its wall time times the threads: the rest holds its other work and the
// time its workers wait).
void PrintBounceParts(const std::string& bsp, const std::string& original, int threads) {
    struct Parts {
        uint64_t run = 0;
        uint64_t ticks[LIGHT_PART_COUNT] = {};
    };
    Parts parts[2];
    lightPartClock = true;
    for (int bounces = 0; bounces < 2; ++bounces) {
        ResetLightPartTicks();
        uint64_t start = LightPartTicks();
        TimedLightRun(bsp, original, threads, bounces, false);
        parts[bounces].run = LightPartTicks() - start;
        SumLightPartTicks(parts[bounces].ticks);
    }
    lightPartClock = false;
    auto added = [&](int p) { return static_cast<double>(parts[1].ticks[p]) - static_cast<double>(parts[0].ticks[p]); };
    double bounce = (static_cast<double>(parts[1].run) - static_cast<double>(parts[0].run)) * threads;
    double trace = added(LIGHT_PART_TRACE);
    double beside = added(LIGHT_PART_SAMPLE) - trace;  // the samples' light less their shadow rays
    double lists = added(LIGHT_PART_LISTS);
    if (!(bounce > 0)) {
        std::printf("where a bounce's time goes: the bounce added no time\n");
        return;
    }
    std::printf("where a bounce's time goes (-bounce 1 against -bounce 0, %d threads): shadow rays %.1f%%, the "
                "samples' light beside them (form factors, falloff, culls) %.1f%%, light lists %.1f%%, the rest "
                "%.1f%%\n",
                threads, 100 * trace / bounce, 100 * beside / bounce, 100 * lists / bounce,
                100 * (bounce - trace - beside - lists) / bounce);
}

}  // namespace
}  // namespace korvex

int main(int argc, char** argv) {
    using namespace korvex;
    int brushes = argc > 1 ? std::atoi(argv[1]) : 700;
    int threads = argc > 2 ? std::atoi(argv[2]) : static_cast<int>(std::thread::hardware_concurrency());
    std::filesystem::path dir = argc > 3 ? argv[3] : "/tmp/korvex_light_bounce_bench";
    std::filesystem::create_directories(dir);
    std::string binary = (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "korvex").string();

    bench::LevelOptions options;
    options.targetBrushes = brushes;
    options.lightsPerRoom = argc > 4 ? std::atoi(argv[4]) : 5;
    bench::GeneratedLevel level = bench::GenerateLevel(options);
    level.text += bench::SealingHull(level.text);
    std::string base = (dir / "bounce").string();
    SaveWholeFile(base + ".map", level.text.data(), level.text.size());
    std::string compile = binary + " " + base + ".map > " + base + ".compile.log 2>&1";
    if (std::system(compile.c_str()) != 0) {
        std::printf("compile failed; see %s.compile.log\n", base.c_str());
        return 1;
    }
    std::string bsp = base + ".bsp";
    std::string vis = binary + " -vis -threads " + std::to_string(threads) + " " + bsp + " > " + base + ".vis.log 2>&1";
    if (std::system(vis.c_str()) != 0) {
        std::printf("vis failed; see %s.vis.log\n", base.c_str());
        return 1;
    }
    std::vector<char> bytes;
    LoadWholeFile(bsp, bytes);
    std::string original(bytes.data(), bytes.size() - 1);

    // the direct run, then one and two bounces without and with -fastbounce
    PassCounts direct;
    double t0 = TimedLightRun(bsp, original, threads, 0, false, &direct);
    std::vector<char> lit;
    LoadWholeFile(bsp, lit);
    SaveWholeFile(base + ".bounce0.bsp", lit.data(), lit.size() - 1);
    std::printf("level: %d brushes, %zu surfaces, %d clusters vised, %d direct lights (%.0f per 10,000 surfaces), "
                "%d threads\n",
                level.brushes, lumpDrawSurfaces.size(), VisClusterCount(), direct.litLights,
                1e4 * direct.litLights / static_cast<double>(std::max<size_t>(1, lumpDrawSurfaces.size())), threads);
    std::printf("-bounce 0: %8.2f s\n", t0);
    for (bool fast : {false, true}) {
        double t[3] = {t0, 0, 0};
        for (int b = 1; b < 3; ++b) {
            PassCounts counts;
            t[b] = TimedLightRun(bsp, original, threads, b, fast, &counts);
            LoadWholeFile(bsp, lit);
            SaveWholeFile(base + (fast ? ".fast" : ".bounce") + std::to_string(b) + ".bsp", lit.data(), lit.size() - 1);
            std::printf("-bounce %d%s: %8.2f s  (bounce %d: %d diffuse surfaces, %d diffuse lights, %d kept by their "
                        "envelopes)\n",
                        b, fast ? " -fastbounce" : "", t[b], b, counts.diffuseSurfaces, counts.diffuseLights,
                        counts.litLights);
        }
        std::printf("%s: share of the -bounce 2 run: direct %5.1f%%, bounce 1 %5.1f%%, bounce 2 %5.1f%%\n",
                    fast ? "-fastbounce" : "default", 100 * t[0] / t[2], 100 * (t[1] - t[0]) / t[2],
                    100 * (t[2] - t[1]) / t[2]);
        std::printf("%s: a bounce against the direct light: bounce 1 %.2f x, bounce 2 %.2f x\n",
                    fast ? "-fastbounce" : "default", (t[1] - t[0]) / t[0], (t[2] - t[1]) / t[0]);
    }

    PrintBounceParts(bsp, original, threads);

    // the grid again on the direct run's tables, with the grid's own envelopes, four times as
    // fine on each axis so that a pass is long enough to time; the best of three runs each
    TimedLightRun(bsp, original, threads, 0, false);
    const Vec3 fine = gridSpacing * 0.25f;
    {
        bench::QuietStdout quiet;
        PrepareLightGrid(fine);
        SetupEnvelopes(true, false);
    }
    double one = 1e30, all = 1e30;
    for (int k = 0; k < 3; ++k) {
        one = std::min(one, GridPass(1));
        all = std::min(all, GridPass(threads));
    }
    std::printf("grid (%zu points): 1 thread %.3f s, %d threads %.3f s, speedup %.2f = %.2f x cores\n",
                lumpGridPoints.size(), one, threads, all, one / all, one / all / threads);
    return 0;
}
