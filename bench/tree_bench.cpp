// Building the world tree of levels of growing size: FaceBSP, then its portals and the
// structural brushes filtered in, with the time of each and how it grows.
//
// Levels of about 2,500, 10,000 and 40,000 structural brushes come from the level generator
// (its brush target is scaled to the structural share), are written to a temporary directory
// and loaded; the console lines of the steps go to /dev/null while the clock runs. Each tree is
// built with the default block grid and again without it, which leaves the split-plane choice
// to do all the work. The growth exponent between two sizes is log(time ratio) /
// log(size ratio). Last, the smallest level's tree is grown once more with the choice counted
// face against face as the rule reads, for the ratio.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/level_generator.h"
#include "bench/quiet_stdout.h"
#include "common/messages.h"
#include "common/planes.h"
#include "common/util.h"
#include "compile/bsp_portals.h"
#include "compile/bsp_tree.h"
#include "compile/map_parser.h"

namespace {

using korvex::bench::QuietStdout;
using korvex::bench::GeneratedLevel;
using korvex::bench::LevelOptions;

struct Result {
    int structural = 0;
    size_t faces = 0;
    int leaves = 0;
    double faceBsp = 0;
    double portals = 0;
    double filter = 0;
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int CountLeaves(const korvex::Node* node) {
    if (node->planeIndex == -1) {
        return 1;
    }
    return CountLeaves(node->children[0]) + CountLeaves(node->children[1]);
}

int StructuralBrushes() {
    int n = 0;
    for (const std::unique_ptr<korvex::Brush>& b : korvex::entityGeometry.at(0).brushes) {
        n += b->isDetail ? 0 : 1;
    }
    return n;
}

// Loads a generated level of `target` brushes from `dir`; returns its structural brush count.
int LoadLevel(const std::filesystem::path& dir, int target) {
    LevelOptions options;
    options.targetBrushes = target;
    GeneratedLevel level = korvex::bench::GenerateLevel(options);
    std::string path = (dir / ("level_" + std::to_string(target) + ".map")).string();
    korvex::SaveWholeFile(path, level.text.data(), level.text.size());
    korvex::ResetPlanes();
    QuietStdout quiet;
    korvex::LoadMapFile(path);
    return StructuralBrushes();
}

Result BuildTree(int structural, int grid) {
    korvex::blockSize = grid;
    Result r;
    r.structural = structural;
    korvex::BrushList& world = korvex::entityGeometry.at(0).brushes;
    QuietStdout quiet;
    auto start = std::chrono::steady_clock::now();
    korvex::FaceList faces = korvex::StructuralFaceList(world);
    r.faces = faces.size();
    std::unique_ptr<korvex::Tree> tree = korvex::FaceBSP(std::move(faces));
    r.faceBsp = SecondsSince(start);
    r.leaves = CountLeaves(tree->headNode);
    start = std::chrono::steady_clock::now();
    korvex::MakeTreePortals(*tree);
    r.portals = SecondsSince(start);
    start = std::chrono::steady_clock::now();
    korvex::FilterStructuralBrushesIntoTree(world, *tree);
    r.filter = SecondsSince(start);
    return r;
}

double Exponent(double t0, double t1, double n0, double n1) { return std::log(t1 / t0) / std::log(n1 / n0); }

// The split-plane choice as the rule reads, every face against every face, for comparison.
class PlainFaceTree {
public:
    int nodes = 0;

    void Grow(korvex::Vec3 mins, korvex::Vec3 maxs, korvex::FaceList faces) {
        using namespace korvex;
        nodes++;
        int p = Choose(mins, maxs, faces);
        if (p == -1) {
            return;
        }
        const Plane plane = planes[p];
        FaceList sides[2];
        for (const SplitFace& f : faces) {
            int s = f.planeIndex == p ? SIDE_ON : SideOfWinding(f.polygon, plane.normal, plane.dist);
            if (s == SIDE_CROSS) {
                std::optional<Winding> pieces[2];
                ClipWinding(f.polygon, plane.normal, plane.dist, 0.2f, pieces[0], pieces[1]);
                for (int i = 0; i < 2; i++) {
                    if (pieces[i] && pieces[i]->numpoints > 0) {
                        SplitFace& piece = sides[i].emplace_back(f);
                        piece.polygon = *pieces[i];
                    }
                }
            } else if (s == SIDE_FRONT || s == SIDE_BACK) {
                sides[s].push_back(f);
            }
        }
        faces.clear();
        Vec3 childMins[2] = {mins, mins};
        Vec3 childMaxs[2] = {maxs, maxs};
        for (int axis = 0; axis < 3; axis++) {
            if (plane.normal[axis] == 1.0f) {
                childMins[0][axis] = plane.dist;
                childMaxs[1][axis] = plane.dist;
            }
        }
        for (int i = 0; i < 2; i++) {
            std::reverse(sides[i].begin(), sides[i].end());
            Grow(childMins[i], childMaxs[i], std::move(sides[i]));
        }
    }

private:
    int Choose(const korvex::Vec3& mins, const korvex::Vec3& maxs, const korvex::FaceList& faces) {
        using namespace korvex;
        for (int axis = 0; axis < 3 && blockSize > 0; axis++) {
            double dist = (std::floor(static_cast<double>(mins[axis] / static_cast<float>(blockSize))) + 1.0) * blockSize;
            if (maxs[axis] > dist) {
                Vec3 normal;
                normal[axis] = 1;
                return FindOrCreatePlane(normal, static_cast<float>(dist));
            }
        }
        std::vector<char> counted(faces.size(), 0);
        int best = -99999;
        int chosen = -1;
        for (size_t s = 0; s < faces.size(); s++) {
            if (counted[s]) {
                continue;
            }
            const Plane& plane = planes[faces[s].planeIndex];
            int value = plane.type < 3 ? 5 : 0;
            for (size_t c = 0; c < faces.size(); c++) {
                if (faces[c].planeIndex == faces[s].planeIndex) {
                    counted[c] = 1;
                    value += 5;
                } else if (SideOfWinding(faces[c].polygon, plane.normal, plane.dist) == SIDE_CROSS) {
                    value -= 5;
                }
            }
            if (value > best) {
                best = value;
                chosen = faces[s].planeIndex;
            }
        }
        return chosen;
    }
};

int CountNodes(const korvex::Node* node) {
    return node->planeIndex == -1 ? 1 : 1 + CountNodes(node->children[0]) + CountNodes(node->children[1]);
}

void PrintTable(const char* title, const std::vector<Result>& results) {
    std::printf("\n%s (seconds)\n", title);
    std::printf("%11s %8s %8s %9s %9s %9s\n", "structural", "faces", "leaves", "FaceBSP", "portals", "filter");
    for (const Result& r : results) {
        std::printf("%11d %8zu %8d %9.3f %9.3f %9.3f\n", r.structural, r.faces, r.leaves, r.faceBsp, r.portals, r.filter);
    }
    for (size_t i = 1; i < results.size(); ++i) {
        const Result& a = results[i - 1];
        const Result& b = results[i];
        double n0 = a.structural;
        double n1 = b.structural;
        std::printf("%d -> %d brushes (%.2fx): FaceBSP %.2fx (exponent %.2f), portals %.2fx (%.2f), filter %.2fx (%.2f)\n",
                    a.structural, b.structural, n1 / n0, b.faceBsp / a.faceBsp, Exponent(a.faceBsp, b.faceBsp, n0, n1),
                    b.portals / a.portals, Exponent(a.portals, b.portals, n0, n1), b.filter / a.filter,
                    Exponent(a.filter, b.filter, n0, n1));
    }
}

}  // namespace

int main() {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("korvex_tree_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);

    std::vector<Result> withGrid;
    std::vector<Result> withoutGrid;
    double plainSeconds = 0;
    double fastSeconds = 0;
    bool sameTree = false;
    for (int wanted : {2500, 10000, 40000}) {
        // the generator's target counts every brush; scale it to the structural share
        int target = wanted;
        int structural = LoadLevel(dir, target);
        target = static_cast<int>(static_cast<double>(target) * wanted / structural);
        structural = LoadLevel(dir, target);
        withGrid.push_back(BuildTree(structural, korvex::DEFAULT_BLOCK_SIZE));
        withoutGrid.push_back(BuildTree(structural, 0));
        if (wanted == 2500) {
            // the plain count beside the fast one, on the smallest level with the grid
            korvex::blockSize = korvex::DEFAULT_BLOCK_SIZE;
            korvex::FaceList faces = korvex::StructuralFaceList(korvex::entityGeometry.at(0).brushes);
            korvex::Vec3 mins;
            korvex::Vec3 maxs;
            korvex::ResetBounds(mins, maxs);
            for (const korvex::SplitFace& f : faces) {
                for (int i = 0; i < f.polygon.numpoints; i++) {
                    korvex::ExtendBounds(f.polygon.p[i], mins, maxs);
                }
            }
            PlainFaceTree plain;
            auto start = std::chrono::steady_clock::now();
            plain.Grow(mins, maxs, faces);
            plainSeconds = SecondsSince(start);
            QuietStdout quiet;
            start = std::chrono::steady_clock::now();
            std::unique_ptr<korvex::Tree> tree = korvex::FaceBSP(std::move(faces));
            fastSeconds = SecondsSince(start);
            sameTree = CountNodes(tree->headNode) == plain.nodes;
        }
    }
    std::filesystem::remove_all(dir);

    PrintTable("World tree of generated levels, block grid 1024", withGrid);
    PrintTable("The same levels without the block grid (\"_blocksize\" 0)", withoutGrid);
    std::printf("\nsplit-plane choice by the plain count, %d brushes with the grid: %.3f s, %.1fx the fast choice%s\n",
                withGrid[0].structural, plainSeconds, plainSeconds / fastSeconds,
                sameTree ? "" : " (the trees differ!)");
    return 0;
}
