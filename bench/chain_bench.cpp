// The whole chain on the largest generated level: the compile, the vis and the light stage of
// the real binary one after the other on one level of about 17,000 brushes (closed in its hull,
// so that it is sealed and has a portal file), each stage's wall time and peak memory, and what
// the level held after each. A stage that fails stops the chain and names its log. Options after
// the work folder go to the vis stage ("-fast" gives the quick vis: the full flow of this level
// takes more than an hour of a few cores).
//   chain_bench [BRUSHES] [THREADS] [WORK_DIR] [VIS_OPTIONS...]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/child_run.h"
#include "bench/level_generator.h"
#include "common/bsp_file.h"
#include "common/util.h"

namespace korvex {
namespace {

struct Stage {
    const char* name;
    std::vector<std::string> args;  // before the level's path
};

// One line of what the compiled file holds now.
void PrintFileContents(const std::string& bsp) {
    LoadBSPFile(bsp);
    std::printf("    %zu surfaces, %zu leafs, %zu visibility bytes, %zu lightmap pages, %zu grid points\n",
                lumpDrawSurfaces.size(), lumpLeafs.size(), lumpVisBytes.size(), lumpLightBytes.size() / LIGHTMAP_BYTES,
                lumpGridPoints.size());
}

}  // namespace
}  // namespace korvex

int main(int argc, char** argv) {
    using namespace korvex;
    const int brushes = argc > 1 ? std::atoi(argv[1]) : 17000;
    const int threads = argc > 2 ? std::atoi(argv[2]) : static_cast<int>(std::thread::hardware_concurrency());
    const std::filesystem::path dir = argc > 3 ? argv[3] : "/tmp/korvex_chain_bench";
    std::filesystem::create_directories(dir);
    const std::string binary = bench::KorvexBinary();

    // small props as detail and doors off the rows, as designers make levels: the clusters and
    // sight lines of a real level, not of a grid of open boxes
    bench::LevelOptions options;
    options.targetBrushes = brushes;
    options.detailProps = true;
    options.staggeredDoors = true;
    bench::GeneratedLevel level = bench::GenerateLevel(options);
    level.text += bench::SealingHull(level.text);
    const std::string base = (dir / ("chain_" + std::to_string(brushes))).string();
    SaveWholeFile(base + ".map", level.text.data(), level.text.size());
    std::printf("level of %d brushes, %d patches, %d entities in %d rooms (%.1f MB of text), %d threads\n",
                level.brushes, level.patches, level.entities, level.rooms, static_cast<double>(level.text.size()) / 1e6,
                threads);
    std::fflush(stdout);

    const std::string count = std::to_string(threads);
    std::vector<std::string> vis{"-vis", "-threads", count};
    vis.insert(vis.end(), argv + std::min(argc, 4), argv + argc);
    const Stage stages[] = {
        {"compile", {"-threads", count}},
        {"vis", vis},
        {"light", {"-light", "-threads", count}},
    };
    double total = 0;
    long peak = 0;
    for (const Stage& stage : stages) {
        std::vector<std::string> args = stage.args;
        args.push_back(stage.name == std::string("compile") ? base + ".map" : base + ".bsp");
        const std::string log = base + "." + stage.name + ".log";
        bench::ChildRun run = bench::RunBinary(binary, args, log);
        if (run.status != 0) {
            std::printf("%-8s failed with status %d after %.2f s; see %s\n", stage.name, run.status, run.seconds,
                        log.c_str());
            return 1;
        }
        std::printf("%-8s %9.2f s %9.1f MB peak\n", stage.name, run.seconds, static_cast<double>(run.peakKilobytes) / 1024);
        PrintFileContents(base + ".bsp");
        std::fflush(stdout);
        total += run.seconds;
        peak = std::max(peak, run.peakKilobytes);
    }
    std::printf("%-8s %9.2f s %9.1f MB peak\n", "chain", total, static_cast<double>(peak) / 1024);
    return 0;
}
