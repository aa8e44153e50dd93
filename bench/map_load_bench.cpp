// Loading levels of growing size with LoadMapFile: the time of each and how it grows.
//
// Levels of about 1,250, 5,000 and 20,000 brushes come from the level generator and are written
// to a temporary directory; each is loaded a few times and the best time is kept. The loader's
// own console lines go to /dev/null while the clock runs.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/level_generator.h"
#include "bench/quiet_stdout.h"
#include "common/entities.h"
#include "common/messages.h"
#include "common/planes.h"
#include "common/util.h"
#include "compile/map_parser.h"

namespace {

using korvex::bench::QuietStdout;
using korvex::bench::GeneratedLevel;
using korvex::bench::LevelOptions;

constexpr int REPEATS = 5;

// One row of the printed table: `target` is the brush count asked for, `level.brushes` the
// generator's own count, and `loadedBrushes` what the geometry held after loading.
struct Result {
    int target = 0;
    GeneratedLevel level;
    size_t loadedBrushes = 0;
    size_t planes = 0;
    double seconds = 0;
};

// Returns the smallest time of the repeats, while the counts in `result` are overwritten by each
// load and so describe the last one.
double LoadSeconds(const std::string& path, Result& result) {
    double best = 1e30;
    for (int repeat = 0; repeat < REPEATS; ++repeat) {
        // The plane table is global, so it is reset for each load, before the clock starts to keep
        // that cost out of the time.
        korvex::ResetPlanes();
        auto start = std::chrono::steady_clock::now();
        {
            // The inner braces end the guard before the clock is read, so its final flush and the
            // restoring of stdout count towards the time.
            QuietStdout quiet;
            korvex::LoadMapFile(path);
        }
        std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        best = std::min(best, spent.count());
        // Zeroed per repeat, or the sum over entities would grow with every load.
        result.loadedBrushes = 0;
        for (const korvex::EntityGeometry& geometry : korvex::entityGeometry) {
            result.loadedBrushes += geometry.brushes.size();
        }
        result.planes = korvex::planes.size();
    }
    return best;
}

}  // namespace

int main() {
    // The process id keeps simultaneous runs out of each other's files.
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("korvex_map_load_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);

    std::vector<Result> results;
    for (int target : {1250, 5000, 20000}) {
        // This reference is valid only until the next emplace_back, which may move the elements.
        Result& r = results.emplace_back();
        r.target = target;
        LevelOptions options;
        options.targetBrushes = target;
        r.level = korvex::bench::GenerateLevel(options);
        std::string path = (dir / ("level_" + std::to_string(target) + ".map")).string();
        korvex::SaveWholeFile(path, r.level.text.data(), r.level.text.size());
        r.seconds = LoadSeconds(path, r);
    }
    std::filesystem::remove_all(dir);

    std::printf("\nLoadMapFile, best of %d loads\n", REPEATS);
    std::printf("%8s %8s %8s %9s %8s %10s %10s %12s\n", "target", "brushes", "patches", "entities", "kept", "planes",
                "ms", "us/brush");
    for (const Result& r : results) {
        // Time per brush divides by the generated count, not the kept one: 0.05 s for 5,000
        // brushes prints 50.00 ms and 10.00 us.
        std::printf("%8d %8d %8d %9d %8zu %10zu %10.2f %12.2f\n", r.target, r.level.brushes, r.level.patches,
                    r.level.entities, r.loadedBrushes, r.planes, r.seconds * 1000, r.seconds * 1e6 / r.level.brushes);
    }
    // Starts at 1 to pair each level with the one before; 4.00x the brushes at about 4x the time
    // means linear growth, about 16x quadratic.
    for (size_t i = 1; i < results.size(); ++i) {
        const Result& a = results[i - 1];
        const Result& b = results[i];
        std::printf("%d -> %d brushes: %.2fx the brushes took %.2fx the time\n", a.level.brushes, b.level.brushes,
                    static_cast<double>(b.level.brushes) / a.level.brushes, b.seconds / a.seconds);
    }
    return 0;
}
