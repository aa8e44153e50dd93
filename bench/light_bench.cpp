// The light stage on generated levels, run as the real binary: the speedup of every core
// against one thread with the default switches on a small level, a level of real size and a big
// one (and whether both files are the same bytes), with the speedup of the light passes alone
// and the time the rest of the run takes; beside the level of real size, the speedup this
// machine gives its shadow rays traced alone (trace_bench) and the share of its run that
// ambient occlusion ("-dirty") takes; an outdoor level of real size lit by a dome of sky light and
// its point lights, with the shares of the light passes each takes; the time and peak memory of
// "-fast" on the big level; and last a level shaped like an area-light-heavy one (a level of
// community size roofed with a sky that emits light and has a sun, vised, lit without "-fast")
// with where its time goes.
//   light_bench [SMALL_BRUSHES] [LARGE_BRUSHES] [THREADS] [WORK_DIR]
//   light_bench outdoor [THREADS] [WORK_DIR]   the outdoor level's row alone
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/child_run.h"
#include "bench/level_generator.h"
#include "common/bsp_file.h"
#include "common/entities.h"
#include "common/util.h"

// The generator's brush target and lights per room that give a level of about 10,000 surfaces
// and 300 lights.
constexpr int kRealSizeBrushes = 2100;
constexpr int kRealSizeLightsPerRoom = 5;
// Its outdoor kind, whose rooms have no ceilings: about 10,000 surfaces too.
constexpr int kRealSizeBrushesOutdoor = 2300;
// The brushes of the area-light-heavy level, as many as a community level of its kind has.
constexpr int kSkyBrushes = 2000;

namespace korvex {
namespace {

using bench::ChildRun;
using bench::RunBinary;

struct Level {
    std::string bsp;
    std::string bytes;  // the compiled file before any light run
    size_t surfaces = 0;
    int lights = 0;
};

// Keeps the compiled file at `bsp` as it is before any light run and counts its surfaces and
// light entities.
void ReadCompiledLevel(const std::string& bsp, Level& level) {
    level.bsp = bsp;
    std::vector<char> bytes;
    LoadWholeFile(level.bsp, bytes);
    level.bytes.assign(bytes.data(), static_cast<size_t>(bytes.size() - 1));
    LoadBSPFile(level.bsp);
    ParseEntityText();
    level.surfaces = lumpDrawSurfaces.size();
    level.lights = 0;
    for (const Entity& e : entities) {
        level.lights += EntityKeyValue(e, "classname").compare(0, 5, "light") == 0;
    }
}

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
    ReadCompiledLevel(base + ".bsp", level);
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

// The seconds a verbose light run's log gives for one phase, or -1.
double PhaseSeconds(const std::string& log, const char* phase) {
    std::vector<char> bytes;
    if (!LoadWholeFile(log, bytes)) {
        return -1;
    }
    std::string text(bytes.data(), bytes.size() - 1);
    std::string label = std::string(" seconds ") + phase + "\n";
    size_t at = text.find(label);
    if (at == std::string::npos) {
        return -1;
    }
    size_t start = text.rfind('\n', at);
    return std::atof(text.c_str() + (start == std::string::npos ? 0 : start + 1));
}

struct TimedRun {
    ChildRun run;
    double passes = 0;  // the seconds of the light passes, the part of the run on the workers
};

// Lights the level with the default switches on 1 thread and on `threads`, and prints the
// times, the speedup, the speedup of the passes alone and whether both runs wrote the same
// bytes. Each is the fastest of three runs, taken in turns (1, many, 1, many, ...) so that a
// change of load elsewhere on the machine falls on both. False when a run failed.
bool PrintSpeedup(const std::string& binary, const Level& level, int threads) {
    std::string one, many;
    TimedRun single, all;
    for (int attempt = 0; attempt < 3; ++attempt) {
        for (int count : {1, threads}) {
            std::string result;
            ChildRun run = LightLevel(binary, level, count, {"-v"}, result);
            if (run.status != 0) {
                std::printf("light run failed; see %s.light.log\n", level.bsp.c_str());
                return false;
            }
            TimedRun& best = count == 1 ? single : all;
            if (attempt == 0 || run.seconds < best.run.seconds) {
                best.run = run;
                best.passes = PhaseSeconds(level.bsp + ".light.log", "RunLightPasses");
            }
            (count == 1 ? one : many) = std::move(result);
        }
    }
    double speedup = single.run.seconds / all.run.seconds;
    std::printf("light, 1 thread: %.3f s; %d threads: %.3f s; speedup %.2fx (goal %.1fx); same file: %s\n",
                single.run.seconds, threads, all.run.seconds, speedup, 0.8 * threads, one == many ? "yes" : "NO");
    if (single.passes > 0 && all.passes > 0) {
        std::printf("  the light passes alone: %.3f s and %.3f s, speedup %.2fx; the rest of the run on %d threads: "
                    "%.3f s\n",
                    single.passes, all.passes, single.passes / all.passes, threads,
                    all.run.seconds - all.passes);
    }
    return true;
}

// Lights the level on `threads` with the default switches and with "-dirty", in turns, three
// times each, and prints the fastest of each, the ambient occlusion's share of the run with it
// and the factor it costs against the goal of 2 (at most the run's cost without it). False when
// a run failed.
bool PrintDirtShare(const std::string& binary, const Level& level, int threads) {
    TimedRun plain, dirty;
    for (int attempt = 0; attempt < 3; ++attempt) {
        for (bool dirt : {false, true}) {
            std::string result;
            std::vector<std::string> extra{"-v"};
            if (dirt) {
                extra.push_back("-dirty");
            }
            ChildRun run = LightLevel(binary, level, threads, extra, result);
            if (run.status != 0) {
                std::printf("light run%s failed; see %s.light.log\n", dirt ? " -dirty" : "", level.bsp.c_str());
                return false;
            }
            TimedRun& best = dirt ? dirty : plain;
            if (attempt == 0 || run.seconds < best.run.seconds) {
                best.run = run;
                best.passes = PhaseSeconds(level.bsp + ".light.log", "IlluminateRawLightmap");
            }
        }
    }
    double share = (dirty.run.seconds - plain.run.seconds) / dirty.run.seconds;
    std::printf("light -dirty, %d threads: %.3f s against %.3f s without; the occlusion's share of the run %.0f%%, "
                "a factor of %.2fx (goal: at most 2x)\n",
                threads, dirty.run.seconds, plain.run.seconds, 100 * share, dirty.run.seconds / plain.run.seconds);
    if (plain.passes > 0 && dirty.passes > 0) {
        std::printf("  lighting the lightmaps alone: %.3f s with it and %.3f s without\n", dirty.passes, plain.passes);
    }
    return true;
}

// A game directory under `dir` whose sky shader carries `skyDirectives`.
std::string OutdoorGame(const std::filesystem::path& dir, const char* name, const std::string& skyDirectives) {
    std::filesystem::path base = dir / name;
    std::filesystem::create_directories(base / "basez3" / "scripts");
    std::string list = "bench\n";
    std::string script = "textures/bench/sky\n{\n\tsurfaceparm sky\n\tsurfaceparm noimpact\n\tsurfaceparm nolightmap\n" +
                         skyDirectives + "}\n";
    SaveWholeFile((base / "basez3" / "scripts" / "shaderlist.txt").string(), list.data(), list.size());
    SaveWholeFile((base / "basez3" / "scripts" / "bench.shader").string(), script.data(), script.size());
    return base.string();
}

// An outdoor level of real size under `game`'s sky, with or without its lights, compiled.
bool MakeOutdoorLevel(const std::string& binary, const std::string& game, const std::filesystem::path& dir,
                      int brushes, bool withLights, Level& level) {
    bench::LevelOptions options;
    options.targetBrushes = brushes;
    options.lightsPerRoom = 5;
    options.lights = withLights;
    options.detailProps = true;
    options.outdoor = true;
    bench::GeneratedLevel generated = bench::GenerateLevel(options);
    generated.text += bench::SealingHull(generated.text, "bench/sky");
    std::string base = (dir / (withLights ? "outdoor_lit" : "outdoor_dark")).string();
    SaveWholeFile(base + ".map", generated.text.data(), generated.text.size());
    if (RunBinary(binary, {"-fs_basepath", game, base + ".map"}, base + ".compile.log").status != 0) {
        std::printf("compile of the outdoor level failed; see %s.compile.log\n", base.c_str());
        return false;
    }
    ReadCompiledLevel(base + ".bsp", level);
    return true;
}

// The light passes' seconds of one verbose run of `level` under `game`'s shaders; -1 when the run
// fails.
double OutdoorPasses(const std::string& binary, const Level& level, const std::string& game, int threads) {
    std::string result;
    ChildRun run = LightLevel(binary, level, threads, {"-v", "-fs_basepath", game}, result);
    if (run.status != 0) {
        std::printf("light run failed; see %s.light.log\n", level.bsp.c_str());
        return -1;
    }
    return PhaseSeconds(level.bsp + ".light.log", "RunLightPasses");
}

// An outdoor level of real size (half its rooms open courtyards under a sky) lit by "korvex_skylight
// 150 4" and by its point lights: the light passes with both, without the dome (a sky without
// the directive) and without the lights (the same level without its light entities), each the
// fastest of three taken in turns; the dome's share of the passes against the lights' share.
bool PrintOutdoorDomeShare(const std::string& binary, const std::filesystem::path& dir, int threads) {
    std::string dome = OutdoorGame(dir, "outdoor_dome", "\tkorvex_skylight 150 4\n");
    std::string plain = OutdoorGame(dir, "outdoor_plain", "");
    Level lit, dark;
    if (!MakeOutdoorLevel(binary, dome, dir, kRealSizeBrushesOutdoor, true, lit) ||
        !MakeOutdoorLevel(binary, dome, dir, kRealSizeBrushesOutdoor, false, dark)) {
        return false;
    }
    double both = 0, lightsOnly = 0, domeOnly = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        double a = OutdoorPasses(binary, lit, dome, threads);
        double b = OutdoorPasses(binary, lit, plain, threads);
        double c = OutdoorPasses(binary, dark, dome, threads);
        if (a < 0 || b < 0 || c < 0) {
            return false;
        }
        both = attempt == 0 ? a : std::min(both, a);
        lightsOnly = attempt == 0 ? b : std::min(lightsOnly, b);
        domeOnly = attempt == 0 ? c : std::min(domeOnly, c);
    }
    const double domeShare = (both - lightsOnly) / both;
    const double lightsShare = (both - domeOnly) / both;
    std::printf("outdoor level of %d brushes under korvex_skylight 150 4: %zu surfaces, %d lights; light passes on %d "
                "threads %.3f s (%.3f s without the dome, %.3f s without the lights)\n",
                kRealSizeBrushesOutdoor, lit.surfaces, lit.lights, threads, both, lightsOnly, domeOnly);
    std::printf("  the dome's share of the passes %.0f%%, the point lights' %.0f%% (goal: the dome's below the "
                "lights')\n",
                100 * domeShare, 100 * lightsShare);
    return true;
}

// The generated level of `brushes` brushes with every room's and corridor's ceiling made sky,
// compiled under `game`'s shaders and vised on `threads` threads.
bool MakeSkyLevel(const std::string& binary, const std::string& game, const std::filesystem::path& dir, int brushes,
                  int threads, Level& level) {
    bench::LevelOptions options;
    options.targetBrushes = brushes;
    options.detailProps = true;
    bench::GeneratedLevel generated = bench::GenerateLevel(options);
    generated.text += bench::SealingHull(generated.text);
    for (size_t at = generated.text.find("bench/ceiling"); at != std::string::npos;
         at = generated.text.find("bench/ceiling", at)) {
        generated.text.replace(at, 13, "bench/sky");
    }
    std::string base = (dir / "sky_roofed").string();
    SaveWholeFile(base + ".map", generated.text.data(), generated.text.size());
    if (RunBinary(binary, {"-fs_basepath", game, base + ".map"}, base + ".compile.log").status != 0) {
        std::printf("compile of the sky level failed; see %s.compile.log\n", base.c_str());
        return false;
    }
    level.bsp = base + ".bsp";
    if (RunBinary(binary, {"-vis", "-threads", std::to_string(threads), level.bsp}, base + ".vis.log").status != 0) {
        std::printf("vis of the sky level failed; see %s.vis.log\n", base.c_str());
        return false;
    }
    std::vector<char> bytes;
    LoadWholeFile(level.bsp, bytes);
    level.bytes.assign(bytes.data(), static_cast<size_t>(bytes.size() - 1));
    LoadBSPFile(level.bsp);
    level.surfaces = lumpDrawSurfaces.size();
    return true;
}

// The number a light run's log prints before `label` (as "   2934 diffuse (area) lights"), or
// -1.
long LoggedCount(const std::string& text, const char* label) {
    size_t at = text.find(std::string(" ") + label + "\n");
    if (at == std::string::npos) {
        return -1;
    }
    size_t start = text.rfind('\n', at);
    return std::atol(text.c_str() + (start == std::string::npos ? 0 : start + 1));
}

// Lights the sky level with its luxels filtered ("-filter"; no supersampling and no bounce, so
// that a run takes seconds and the lightmaps' own cost shows: light_bounce_bench measures the
// bounce) on `threads` threads, the faster of two runs, and prints its time and where it goes.
bool PrintSkyLevel(const std::string& binary, const Level& level, const std::string& game, int threads) {
    ChildRun best;
    std::string log;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string result;
        ChildRun run = LightLevel(binary, level, threads,
                                  {"-v", "-fs_basepath", game, "-filter"},
                                  result);
        if (run.status != 0) {
            std::printf("light run of the sky level failed; see %s.light.log\n", level.bsp.c_str());
            return false;
        }
        if (attempt == 0 || run.seconds < best.seconds) {
            best = run;
            std::vector<char> bytes;
            LoadWholeFile(level.bsp + ".light.log", bytes);
            log.assign(bytes.data(), bytes.size() - 1);
        }
    }
    std::printf("  %ld area lights, %ld point lights, %ld luxels mapped, %ld light-luxel pairs culled by plane and "
                "envelope, %ld by clusters\n",
                LoggedCount(log, "diffuse (area) lights"), LoggedCount(log, "point lights"),
                LoggedCount(log, "luxels mapped"),
                LoggedCount(log, "lights plane culled") + LoggedCount(log, "lights envelope culled"),
                LoggedCount(log, "lights cluster culled"));
    std::printf("  light -filter, %d threads: %.2f s, of which\n", threads,
                best.seconds);
    const std::string logPath = level.bsp + ".light.log";
    SaveWholeFile(logPath, log.data(), log.size());
    for (const char* phase : {"IlluminateRawLightmap", "TraceGrid", "MapRawLightmap", "IlluminateVertexes",
                              "radiosity and StoreSurfaceLightmaps", "BuildTraceTree"}) {
        double seconds = PhaseSeconds(logPath, phase);
        if (seconds >= 0) {
            std::printf("    %-36s %8.3f s (%4.1f%%)\n", phase, seconds, 100 * seconds / best.seconds);
        }
    }
    return true;
}

}  // namespace
}  // namespace korvex

int main(int argc, char** argv) {
    using namespace korvex;
    if (argc > 1 && std::strcmp(argv[1], "outdoor") == 0) {
        int threads = argc > 2 ? std::atoi(argv[2]) : static_cast<int>(std::thread::hardware_concurrency());
        std::filesystem::path dir = argc > 3 ? argv[3] : "/tmp/korvex_light_bench";
        std::filesystem::create_directories(dir);
        return PrintOutdoorDomeShare(bench::KorvexBinary(), dir, threads) ? 0 : 1;
    }
    int small = argc > 1 ? std::atoi(argv[1]) : 1250;
    int large = argc > 2 ? std::atoi(argv[2]) : 8000;
    int threads = argc > 3 ? std::atoi(argv[3]) : static_cast<int>(std::thread::hardware_concurrency());
    std::filesystem::path dir = argc > 4 ? argv[4] : "/tmp/korvex_light_bench";
    std::filesystem::create_directories(dir);
    std::string binary = bench::KorvexBinary();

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
    if (!PrintSpeedup(binary, dense, threads) || !PrintDirtShare(binary, dense, threads)) {
        return 1;
    }

    // what this machine gives the same kind of work with no serial part at all: the shadow rays
    // of the level of real size, traced on one thread and on all of them
    std::string traceBench = (std::filesystem::path(binary).parent_path() / "bench" / "trace_bench").string();
    std::string segments = (dir / "light_segments.txt").string();
    std::string traceLog = (dir / "light_trace.log").string();
    if (RunBinary(traceBench, {"-makesegments", dense.bsp, "1000000", segments}, traceLog).status == 0 &&
        RunBinary(traceBench, {dense.bsp, segments, std::to_string(threads)}, traceLog).status == 0) {
        std::vector<char> bytes;
        LoadWholeFile(traceLog, bytes);
        std::string text(bytes.data(), bytes.size() - 1);
        std::string label = std::to_string(threads) + " threads: ";
        size_t at = text.find(label);
        size_t speedup = text.find("speedup", at);
        if (at != std::string::npos && speedup != std::string::npos) {
            std::printf("  its shadow rays alone (trace_bench, %d threads against 1): %s", threads,
                        text.substr(speedup, text.find('\n', speedup) + 1 - speedup).c_str());
        }
    }

    if (!PrintOutdoorDomeShare(binary, dir, threads)) {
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

    // an area-light-heavy level: the size of a community level under a sky that emits light
    // (made into area lights across every roof) and has a sun, as such levels' skies have
    std::string skyGame = OutdoorGame(dir, "sky_emitting", "\tkorvex_surfacelight 200\n\tkorvex_sun 1 0.95 0.9 150 30 60\n");
    Level sky;
    if (!MakeSkyLevel(binary, skyGame, dir, kSkyBrushes, threads, sky)) {
        return 1;
    }
    std::printf("level of %d brushes under a sky that emits light, vised: %zu surfaces\n", kSkyBrushes,
                sky.surfaces);
    if (!PrintSkyLevel(binary, sky, skyGame, threads)) {
        return 1;
    }
    return 0;
}
