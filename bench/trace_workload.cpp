#include "bench/trace_workload.h"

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

void TraceRange(const std::vector<Segment>& segments, size_t first, size_t last, int testPatches,
                std::vector<char>& blocked) {
    TraceWork work;
    work.testPatches = testPatches;
    TraceResult result;
    for (size_t i = first; i < last; i++) {
        TraceRay(segments[i].start, segments[i].end, result, work);
        blocked[i] = static_cast<char>(result.blocked != 0);
    }
}

}  // namespace

double TraceSegments(const std::vector<Segment>& segments, int threads, int testPatches, std::vector<char>& blocked) {
    auto begin = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    size_t n = segments.size();
    for (int t = 0; t < threads; t++) {
        size_t first = n * static_cast<size_t>(t) / static_cast<size_t>(threads);
        size_t last = n * static_cast<size_t>(t + 1) / static_cast<size_t>(threads);
        pool.emplace_back(TraceRange, std::cref(segments), first, last, testPatches, std::ref(blocked));
    }
    for (std::thread& th : pool) {
        th.join();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

}  // namespace korvex::bench
