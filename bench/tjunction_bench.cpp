// T-junction repair on levels of two sizes: the time of each, how it grows, and the hashed line
// search against the scan of every line.
//
// Each generated level is loaded, every world brush side with a face becomes a face surface,
// and FixTJunctions runs on the world a few times on fresh copies of those surfaces, once per
// search; the best time is kept and both results are compared vertex for vertex. Comparing
// every edge with every line, four times the level takes about sixteen times as long; the
// hashed search should stay near four.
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
#include "compile/map_brush.h"
#include "compile/map_parser.h"
#include "compile/surface.h"
#include "compile/surface_tjunction.h"

namespace {

using korvex::bench::QuietStdout;
using korvex::bench::GeneratedLevel;
using korvex::bench::LevelOptions;

constexpr int REPEATS = 5;

struct Result {
    GeneratedLevel level;
    size_t faces = 0;
    size_t verts = 0;
    korvex::TJunctionCounts counts;
    double seconds = 0;       // hashed search
    double plainSeconds = 0;  // every line scanned
    bool same = false;        // both searches gave the same surfaces and counts
};

// Loads the level and makes the world's face surfaces.
void MakeWorldFaces(const std::string& path, Result& result) {
    korvex::ResetDrawSurfaces();
    korvex::ResetPlanes();
    {
        QuietStdout quiet;
        korvex::LoadMapFile(path);
    }
    korvex::entities.at(0).firstDrawSurf = 0;
    for (auto& brush : korvex::entityGeometry.at(0).brushes) {
        for (korvex::BrushSide& side : brush->sides) {
            if (side.faceWinding && side.shader) {
                korvex::DrawSurfaceForSide(0, *brush, side, *side.faceWinding);
            }
        }
    }
    result.faces = korvex::drawSurfs.size();
    result.verts = 0;
    for (const korvex::DrawSurf& ds : korvex::drawSurfs) {
        result.verts += ds.verts.size();
    }
}

// Best time of FixTJunctions with `search` on fresh copies of `original`; leaves the last
// result in drawSurfs.
double RepairSeconds(const std::vector<korvex::DrawSurf>& original, korvex::EdgeLineSearch search,
                     korvex::TJunctionCounts& counts) {
    double best = 1e30;
    for (int repeat = 0; repeat < REPEATS; ++repeat) {
        korvex::drawSurfs = original;
        auto start = std::chrono::steady_clock::now();
        counts = korvex::FixTJunctions(0, search);
        std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        best = std::min(best, spent.count());
    }
    return best;
}

void TimeBothSearches(Result& result) {
    const std::vector<korvex::DrawSurf> original = korvex::drawSurfs;
    korvex::TJunctionCounts plainCounts;
    result.plainSeconds = RepairSeconds(original, korvex::EdgeLineSearch::PlainScan, plainCounts);
    const std::vector<korvex::DrawSurf> plain = korvex::drawSurfs;
    result.seconds = RepairSeconds(original, korvex::EdgeLineSearch::Hashed, result.counts);
    result.same = result.counts == plainCounts && plain.size() == korvex::drawSurfs.size();
    for (size_t i = 0; result.same && i < plain.size(); ++i) {
        result.same = plain[i].verts == korvex::drawSurfs[i].verts;
    }
}

}  // namespace

int main() {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("korvex_tjunction_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);

    std::vector<Result> results;
    for (int target : {1000, 4000}) {
        Result& r = results.emplace_back();
        LevelOptions options;
        options.targetBrushes = target;
        r.level = korvex::bench::GenerateLevel(options);
        std::string path = (dir / ("level_" + std::to_string(target) + ".map")).string();
        korvex::SaveWholeFile(path, r.level.text.data(), r.level.text.size());
        MakeWorldFaces(path, r);
        TimeBothSearches(r);
    }
    std::filesystem::remove_all(dir);

    std::printf("\nFixTJunctions on the world's faces, best of %d runs\n", REPEATS);
    std::printf("%8s %8s %8s %8s %8s %8s %10s %10s %8s %5s\n", "brushes", "faces", "verts", "lines", "added",
                "diagonal", "hashed ms", "scan ms", "scan/hash", "same");
    bool allSame = true;
    for (const Result& r : results) {
        int lines = r.counts.axialEdgeLines + r.counts.nonAxialEdgeLines;
        std::printf("%8d %8zu %8zu %8d %8d %8d %10.2f %10.2f %8.2fx %5s\n", r.level.brushes, r.faces, r.verts, lines,
                    r.counts.vertsAdded, r.counts.nonAxialEdgeLines, r.seconds * 1000, r.plainSeconds * 1000,
                    r.plainSeconds / r.seconds, r.same ? "yes" : "NO");
        allSame = allSame && r.same;
    }
    const Result& a = results[0];
    const Result& b = results[1];
    std::printf("%zu -> %zu faces (%.2fx): the hashed search took %.2fx the time, the scan %.2fx\n", a.faces, b.faces,
                static_cast<double>(b.faces) / static_cast<double>(a.faces), b.seconds / a.seconds,
                b.plainSeconds / a.plainSeconds);
    return allSame ? 0 : 1;
}
