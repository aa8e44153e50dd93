/*
 * Loads a level and its segment file, then times how long a pool of threads takes to trace the
 * segments. The level must be loaded first, since tracing reads the global structures that loading
 * builds. Threads share one atomic counter and write their answers into one result array.
 */
#include "bench/trace_workload.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "common/bsp_file.h"
#include "common/entities.h"
#include "common/messages.h"
#include "common/shaders.h"
#include "light/light_trace.h"

namespace korvex::bench {

std::vector<Segment> ReadSegments(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) {
        FatalError("Error opening %s", path.c_str());
    }
    std::vector<Segment> segments;
    Segment s;
    // Line breaks count as plain white space here; reading ends at the first group without six
    // numbers, and that group is dropped.
    while (std::fscanf(f, "%f %f %f %f %f %f", &s.start.x, &s.start.y, &s.start.z, &s.end.x, &s.end.y, &s.end.z) ==
           6) {
        segments.push_back(s);
    }
    std::fclose(f);
    return segments;
}

void LoadTraceLevel(const std::string& path) {
    LoadBSPFile(path);
    ParseEntityText();
    ReadShaderScripts();
    BuildTraceTree();
    SetupBrushes();
    SetupClusters();
}

namespace {

// Segments are claimed in chunks from a shared counter, so a thread whose segments happen to be
// dearer does not leave the others idle at the end: the figure is the tracer's, not the split's.
constexpr size_t SEGMENT_CHUNK = 2048;

void TraceChunks(const std::vector<Segment>& segments, std::atomic<size_t>& next, int testPatches,
                 std::vector<char>& blocked) {
    TraceWork work;
    work.testPatches = testPatches;
    TraceResult result;
    // fetch_add returns the old value, so no two threads get the same chunk: 5000 segments give
    // starts 0, 2048 and 4096, the last cut at 5000, and a claim of 6144 ends the loop.
    for (size_t first = next.fetch_add(SEGMENT_CHUNK); first < segments.size();
         first = next.fetch_add(SEGMENT_CHUNK)) {
        size_t last = std::min(segments.size(), first + SEGMENT_CHUNK);
        for (size_t i = first; i < last; i++) {
            TraceRay(segments[i].start, segments[i].end, result, work);
            // Needs no lock, as each index has one writer and chars are separate objects, unlike
            // the packed bits of vector<bool>. The caller must have sized the array to the
            // segments.
            blocked[i] = static_cast<char>(result.blocked != 0);
        }
    }
}

}  // namespace

double TraceSegments(const std::vector<Segment>& segments, int threads, int testPatches, std::vector<char>& blocked) {
    auto begin = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    std::atomic<size_t> next{0};
    for (int t = 0; t < threads; t++) {
        pool.emplace_back(TraceChunks, std::cref(segments), std::ref(next), testPatches, std::ref(blocked));
    }
    // The threads hold references to the local counter, so they must end before it does; their
    // start-up and joining count in the time.
    for (std::thread& th : pool) {
        th.join();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

}  // namespace korvex::bench
