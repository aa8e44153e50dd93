// Sharing index runs: the plain scan of the whole index table against the indexed lookup, on
// the index lists of generated levels.
//
// A level's surfaces are written one after the other: each looks for its index list in the
// table and appends it when it is not there. The lists are those a compile makes: most faces
// are quads and small polygons whose strips repeat, the rest are model and meta triangle soups
// that rarely repeat. Both methods run the same sequence from the same start, must give the
// same table, and the best of a few runs is kept.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "common/bsp_file.h"
#include "compile/surface_filter.h"
#include "compile/surface_write_tree.h"

namespace {

constexpr int REPEATS = 3;

std::vector<std::vector<int>> GenerateLists(int surfaces, unsigned seed) {
    std::mt19937 random(seed);
    // strips of quads, pentagons and hexagons from their first few rotations
    const std::vector<std::vector<int>> polygons = {
        {3, 0, 2, 2, 0, 1}, {0, 1, 3, 3, 1, 2}, {4, 0, 3, 3, 0, 1, 3, 1, 2},
        {0, 1, 4, 4, 1, 2, 4, 2, 3}, {5, 0, 4, 4, 0, 1, 4, 1, 3, 3, 1, 2}};
    std::vector<std::vector<int>> lists;
    for (int s = 0; s < surfaces; ++s) {
        if (random() % 10 < 7) {
            lists.push_back(polygons[random() % polygons.size()]);
            continue;
        }
        int verts = 8 + static_cast<int>(random() % 40);
        std::vector<int> soup(static_cast<size_t>(3 * (4 + random() % 20)));
        for (int& index : soup) {
            index = static_cast<int>(random() % static_cast<unsigned>(verts));
        }
        lists.push_back(soup);
    }
    return lists;
}

// Writes every list the way the emitter does; returns the seconds taken.
template <typename Find>
double WriteLists(const std::vector<std::vector<int>>& lists, Find find, std::vector<int>& starts) {
    korvex::StartCompiledTables();
    starts.clear();
    auto begin = std::chrono::steady_clock::now();
    for (const std::vector<int>& list : lists) {
        int count = static_cast<int>(list.size());
        int first = find(count, list.data());
        if (first == static_cast<int>(korvex::lumpDrawIndexes.size())) {
            korvex::lumpDrawIndexes.insert(korvex::lumpDrawIndexes.end(), list.begin(), list.end());
        }
        starts.push_back(first);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

}  // namespace

int main() {
    std::printf("%9s %9s %12s %12s %9s\n", "surfaces", "indexes", "scan (s)", "indexed (s)", "ratio");
    for (int surfaces : {2000, 8000, 16000}) {
        std::vector<std::vector<int>> lists = GenerateLists(surfaces, 11u + static_cast<unsigned>(surfaces));
        double scan = 1e30;
        double indexed = 1e30;
        std::vector<int> scanStarts;
        std::vector<int> indexedStarts;
        for (int r = 0; r < REPEATS; ++r) {
            scan = std::min(scan, WriteLists(lists, korvex::FindIndexRunByScan, scanStarts));
            indexed = std::min(indexed, WriteLists(lists, korvex::FindIndexRun, indexedStarts));
        }
        if (scanStarts != indexedStarts) {
            std::printf("the two methods disagree at %d surfaces\n", surfaces);
            return 1;
        }
        std::printf("%9d %9zu %12.4f %12.4f %8.1fx\n", surfaces, korvex::lumpDrawIndexes.size(), scan, indexed,
                    scan / std::max(indexed, 1e-9));
    }
    return 0;
}
