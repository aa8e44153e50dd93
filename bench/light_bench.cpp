// The light stage on generated levels, run as the real binary: the speedup of every core
// against one thread with the default switches on a small level and on a level of real size (and
// whether both files are the same bytes), and the time and peak memory of "-fast" on the level
// of real size.
//   light_bench [SMALL_BRUSHES] [LARGE_BRUSHES] [THREADS] [WORK_DIR]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/level_generator.h"
#include "common/bsp_file.h"
#include "common/entities.h"
#include "common/util.h"

extern char** environ;

namespace korvex {
namespace {

struct ChildRun {
    int status = -1;
    double seconds = 0;
    long peakKilobytes = 0;
};

// Runs the binary with `args`, its output into `log`, and measures its time and peak memory.
ChildRun RunBinary(const std::string& binary, const std::vector<std::string>& args, const std::string& log) {
    std::vector<std::string> all{binary};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    ChildRun run;
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return run;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.peakKilobytes = usage.ru_maxrss;
    return run;
}

struct Level {
    std::string bsp;
    std::string bytes;  // the compiled file before any light run
    size_t surfaces = 0;
    int lights = 0;
};

bool MakeLevel(const std::string& binary, const std::filesystem::path& dir, int brushes, int lightsPerRoom,
               Level& level) {
    bench::LevelOptions options;
    options.targetBrushes = brushes;
    options.lightsPerRoom = lightsPerRoom;
    options.detailProps = true;
    bench::GeneratedLevel generated = bench::GenerateLevel(options);
    generated.text += bench::SealingHull(generated.text);
    std::string base = (dir / ("light_" + std::to_string(brushes) + "_" + std::to_string(lightsPerRoom))).string();
    SaveWholeFile(base + ".map", generated.text.data(), generated.text.size());
    ChildRun compile = RunBinary(binary, {base + ".map"}, base + ".compile.log");
    if (compile.status != 0) {
        std::printf("compile of %d brushes failed; see %s.compile.log\n", brushes, base.c_str());
        return false;
    }
    level.bsp = base + ".bsp";
    std::vector<char> bytes;
    LoadWholeFile(level.bsp, bytes);
    level.bytes.assign(bytes.data(), static_cast<size_t>(bytes.size() - 1));
    LoadBSPFile(level.bsp);
    ParseEntityText();
    level.surfaces = lumpDrawSurfaces.size();
    for (const Entity& e : entities) {
        level.lights += EntityKeyValue(e, "classname").compare(0, 5, "light") == 0;
    }
    return true;
}

ChildRun LightLevel(const std::string& binary, const Level& level, int threads, const std::vector<std::string>& extra,
                    std::string& result) {
    SaveWholeFile(level.bsp, level.bytes.data(), level.bytes.size());
    std::vector<std::string> args{"-light", "-threads", std::to_string(threads)};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(level.bsp);
    ChildRun run = RunBinary(binary, args, level.bsp + ".light.log");
    std::vector<char> bytes;
    LoadWholeFile(level.bsp, bytes);
    result.assign(bytes.data(), static_cast<size_t>(bytes.size() - 1));
    return run;
}

// The fastest of three light runs of the level with the default switches: other work on the
// machine only ever slows a run down.
ChildRun FasterLightRun(const std::string& binary, const Level& level, int threads, std::string& result) {
    ChildRun best;
    for (int attempt = 0; attempt < 3; ++attempt) {
        ChildRun run = LightLevel(binary, level, threads, {}, result);
        if (run.status != 0) {
            return run;
        }
        if (attempt == 0 || run.seconds < best.seconds) {
            best = run;
        }
    }
    return best;
}

// Lights the level with the default switches on 1 thread and on `threads`, and prints the
// times, the speedup and whether both runs wrote the same bytes. False when a run failed.
bool PrintSpeedup(const std::string& binary, const Level& level, int threads) {
    std::string one, many;
    ChildRun single = FasterLightRun(binary, level, 1, one);
    ChildRun all = FasterLightRun(binary, level, threads, many);
    if (single.status != 0 || all.status != 0) {
        std::printf("light run failed; see %s.light.log\n", level.bsp.c_str());
        return false;
    }
    double speedup = single.seconds / all.seconds;
    std::printf("light, 1 thread: %.3f s; %d threads: %.3f s; speedup %.2fx (goal %.1fx); same file: %s\n",
                single.seconds, threads, all.seconds, speedup, 0.8 * threads, one == many ? "yes" : "NO");
    return true;
}

}  // namespace
}  // namespace korvex

// The generator's brush target and lights per room that give a level of about 10,000 surfaces
// and 300 lights.
constexpr int kRealSizeBrushes = 2100;
constexpr int kRealSizeLightsPerRoom = 5;

int main(int argc, char** argv) {
    using namespace korvex;
    int small = argc > 1 ? std::atoi(argv[1]) : 1250;
    int large = argc > 2 ? std::atoi(argv[2]) : 8000;
    int threads = argc > 3 ? std::atoi(argv[3]) : static_cast<int>(std::thread::hardware_concurrency());
    std::filesystem::path dir = argc > 4 ? argv[4] : "/tmp/korvex_light_bench";
    std::filesystem::create_directories(dir);
    std::string binary = (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "korvex").string();

    Level level;
    if (!MakeLevel(binary, dir, small, 1, level)) {
        return 1;
    }
    std::printf("level of %d brushes: %zu surfaces, %d lights\n", small, level.surfaces, level.lights);
    if (!PrintSpeedup(binary, level, threads)) {
        return 1;
    }

    // the size and light density users have: about 10,000 surfaces and 300 lights
    Level dense;
    if (!MakeLevel(binary, dir, kRealSizeBrushes, kRealSizeLightsPerRoom, dense)) {
        return 1;
    }
    std::printf("level of %d brushes, %d lights a room: %zu surfaces, %d lights\n", kRealSizeBrushes,
                kRealSizeLightsPerRoom, dense.surfaces, dense.lights);
    if (!PrintSpeedup(binary, dense, threads)) {
        return 1;
    }

    Level big;
    if (!MakeLevel(binary, dir, large, 1, big)) {
        return 1;
    }
    std::printf("level of %d brushes: %zu surfaces, %d lights\n", large, big.surfaces, big.lights);
    if (!PrintSpeedup(binary, big, threads)) {
        return 1;
    }
    std::string fastResult;
    ChildRun fast = LightLevel(binary, big, threads, {"-fast"}, fastResult);
    if (fast.status != 0) {
        std::printf("light -fast failed; see %s.light.log\n", big.bsp.c_str());
        return 1;
    }
    std::printf("light -fast, %d threads: %.2f s, peak memory %.0f MB\n", threads, fast.seconds,
                static_cast<double>(fast.peakKilobytes) / 1024.0);
    return 0;
}
