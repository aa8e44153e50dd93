// Meta surfaces on generated levels: how many world surfaces there are with and without
// "-meta", and the merge's time with the neighbour scan against the full walk of every run.
//
// The world's face surfaces are made from every side that is not hidden or coincident
// (CullSides), without a tree, and classified; then the three meta steps run on a copy of the
// table once per scan. Both scans must give the same surfaces; the benchmark says so if not.
// Without a tree and without T-junction repair the faces of neighbouring brushes seldom share
// two corners, so fewer faces merge here than in a whole compile.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/level_generator.h"
#include "bench/quiet_stdout.h"
#include "common/entities.h"
#include "common/planes.h"
#include "common/util.h"
#include "compile/compile_options.h"
#include "compile/map_brush.h"
#include "compile/map_parser.h"
#include "compile/surface.h"
#include "compile/surface_meta.h"

namespace {

using korvex::bench::QuietStdout;

using korvex::DrawSurf;
using korvex::MetaMergeScan;

// The world's classified face surfaces of the level at `path`.
std::vector<DrawSurf> WorldFaces(const std::string& path) {
    QuietStdout quiet;
    korvex::ResetDrawSurfaces();
    korvex::LoadMapFile(path);
    korvex::CullSides(0);
    for (auto& brush : korvex::entityGeometry.at(0).brushes) {
        for (korvex::BrushSide& side : brush->sides) {
            if (side.faceWinding) {
                korvex::DrawSurfaceForSide(0, *brush, side, *side.faceWinding);
            }
        }
    }
    korvex::ClassifyEntitySurfaces(0);
    return korvex::drawSurfs;
}

struct MetaRun {
    size_t surfaces = 0;
    double seconds = 0;
    std::vector<DrawSurf> result;
};

MetaRun RunMeta(const std::vector<DrawSurf>& faces, MetaMergeScan scan) {
    MetaRun run;
    korvex::drawSurfs = faces;
    korvex::compileOptions.meta = true;
    auto start = std::chrono::steady_clock::now();
    {
        QuietStdout quiet;
        korvex::ClearMetaTriangles();
        korvex::MakeEntityMetaTriangles(0);
        korvex::SmoothMetaTriangles();
        korvex::MergeEntityMetaTriangles(scan);
    }
    std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    run.seconds = spent.count();
    run.surfaces = korvex::drawSurfs.size();
    run.result = korvex::drawSurfs;
    return run;
}

bool SameSurfaces(const std::vector<DrawSurf>& a, const std::vector<DrawSurf>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); i++) {
        if (a[i].verts != b[i].verts || a[i].indexes != b[i].indexes || a[i].shader != b[i].shader) {
            return false;
        }
    }
    return true;
}

}  // namespace

int main() {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("korvex_meta_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);

    std::printf("\nWorld surfaces with and without -meta (faces only, no tree)\n");
    std::printf("%8s %10s %10s %12s %12s %10s %6s\n", "brushes", "faces", "meta", "neighbour ms", "full ms",
                "full/nbr", "same");
    for (int target : {300, 1250}) {
        korvex::bench::LevelOptions options;
        options.targetBrushes = target;
        options.patches = false;
        korvex::bench::GeneratedLevel level = korvex::bench::GenerateLevel(options);
        std::string path = (dir / ("level_" + std::to_string(target) + ".map")).string();
        korvex::SaveWholeFile(path, level.text.data(), level.text.size());

        std::vector<DrawSurf> faces = WorldFaces(path);
        MetaRun neighbours = RunMeta(faces, MetaMergeScan::Neighbours);
        MetaRun full = RunMeta(faces, MetaMergeScan::Full);
        std::printf("%8d %10zu %10zu %12.1f %12.1f %10.2f %6s\n", level.brushes, faces.size(), neighbours.surfaces,
                    neighbours.seconds * 1000, full.seconds * 1000, full.seconds / neighbours.seconds,
                    SameSurfaces(neighbours.result, full.result) ? "yes" : "NO");
    }
    std::filesystem::remove_all(dir);
    return 0;
}
