// Radiosity and the light grid on a generated level, lit in this process: the time of a light
// run with -bounce 0, 1 and 2 and each pass's share of the two-bounce run, then the grid pass
// on one thread against every thread.
//   light_bounce_bench [BRUSHES] [THREADS] [WORK_DIR]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/level_generator.h"
#include "bench/quiet_stdout.h"
#include "common/bsp_file.h"
#include "common/util.h"
#include "common/work_items.h"
#include "light/light_driver.h"
#include "light/light_grid.h"
#include "light/light_sources.h"

namespace korvex {
namespace {

double Seconds(const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One in-process light run of the compiled file, restored first.
double LightRun(const std::string& bsp, const std::string& bytes, int threads, int bounces) {
    SaveWholeFile(bsp, bytes.data(), bytes.size());
    ResetLightState();
    threadCount = -1;
    std::vector<std::string> args{"-light", "-threads", std::to_string(threads), "-bounce", std::to_string(bounces),
                                  bsp};
    auto start = std::chrono::steady_clock::now();
    {
        bench::QuietStdout quiet;
        RunLightStage(args);
    }
    return Seconds(start);
}

double GridPass(int threads) {
    threadCount = threads;
    auto start = std::chrono::steady_clock::now();
    {
        bench::QuietStdout quiet;
        TraceGridPoints();
    }
    return Seconds(start);
}

}  // namespace
}  // namespace korvex

int main(int argc, char** argv) {
    using namespace korvex;
    int brushes = argc > 1 ? std::atoi(argv[1]) : 300;
    int threads = argc > 2 ? std::atoi(argv[2]) : static_cast<int>(std::thread::hardware_concurrency());
    std::filesystem::path dir = argc > 3 ? argv[3] : "/tmp/korvex_light_bounce_bench";
    std::filesystem::create_directories(dir);
    std::string binary = (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "korvex").string();

    bench::LevelOptions options;
    options.targetBrushes = brushes;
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
    std::vector<char> bytes;
    LoadWholeFile(bsp, bytes);
    std::string original(bytes.data(), bytes.size() - 1);

    std::printf("level: %d brushes, %d threads\n", level.brushes, threads);
    double t[3];
    for (int b = 0; b < 3; ++b) {
        t[b] = LightRun(bsp, original, threads, b);
        std::printf("-bounce %d: %8.2f s\n", b, t[b]);
    }
    std::printf("share of the -bounce 2 run: direct %5.1f%%, bounce 1 %5.1f%%, bounce 2 %5.1f%%\n",
                100 * t[0] / t[2], 100 * (t[1] - t[0]) / t[2], 100 * (t[2] - t[1]) / t[2]);
    std::printf("a bounce against the direct light: %.2f and %.2f\n", (t[1] - t[0]) / t[0], (t[2] - t[1]) / t[0]);

    // the grid again on the direct run's tables, with the grid's own envelopes, four times as
    // fine on each axis so that a pass is long enough to time; the best of three runs each
    LightRun(bsp, original, threads, 0);
    lightOptions.gridSize = lightOptions.gridSize * 0.25f;
    {
        bench::QuietStdout quiet;
        PrepareLightGrid();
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
