// FindShaderInfo against the size of the shader table: the time of one lookup in a full table
// (4096 records) over that in a small one (64 records). A ratio near 1 means lookups do not
// scan the table.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/shaders.h"

namespace {

// Nanoseconds per lookup over `rounds` passes through names of a table of `records` records.
double NanosecondsPerLookup(int records, int rounds) {
    korvex::ResetShaderInfo();
    std::vector<std::string> names;
    for (int i = 0; i < records; ++i) {
        names.push_back("textures/bench/Surface_" + std::to_string(i) + ".tga");
        korvex::ShaderInfo* si = korvex::NewShaderInfo("textures/bench/surface_" + std::to_string(i));
        si->imageWidth = si->imageHeight = 1;  // as if loaded, so lookups measure the search only
    }
    const auto start = std::chrono::steady_clock::now();
    size_t checksum = 0;
    for (int round = 0; round < rounds; ++round) {
        // the last names are the worst case for a search in creation order
        for (int i = records - 64; i < records; ++i) {
            checksum += korvex::FindShaderInfo(names[static_cast<size_t>(i)])->name.size();
        }
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (checksum == 0) {
        std::printf("no lookups\n");
    }
    return std::chrono::duration<double, std::nano>(elapsed).count() / (rounds * 64.0);
}

}  // namespace

int main() {
    const int rounds = 2000;
    const double small = NanosecondsPerLookup(64, rounds);
    // a large game's script collection
    const int large = 4096;
    const double full = NanosecondsPerLookup(large, rounds);
    std::printf("FindShaderInfo: %.0f ns per lookup with 64 records, %.0f ns with %d\n", small, full, large);
    std::printf("ratio full / small: %.2f\n", full / small);
    korvex::ResetShaderInfo();
    return 0;
}
