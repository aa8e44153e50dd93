// Embree beside our trace on the trace benchmark's workload (only built when Embree is installed).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "bench/trace_workload.h"

namespace korvex::bench {

// One way of asking Embree and its rate on one thread.
struct EmbreeMode {
    std::string name;
    double segmentsPerSecond = 0;
};

// What Embree made of the segments: each mode's rate, the best of them, and the best mode's
// answers (1 blocked).
struct EmbreeFigures {
    bool available = false;
    size_t triangles = 0;
    std::vector<EmbreeMode> modes;
    EmbreeMode best;
    std::vector<char> blocked;
    double oursSeconds = 1e30;  // the fastest of the calls of ours made between Embree's runs
};

// Builds one static Embree scene of the triangles our trace tests (patches too when
// testPatches) and traces every segment with each of Embree's query modes on one thread: single
// rays, packets of 4, 8 and 16 where this Embree has them, and a stream of rays marked
// incoherent and coherent. Each of Embree's runs follows a run of ours (`ours` traces every
// segment with our trace and returns its seconds), so both meet the same load from elsewhere;
// the best of three runs each. Without Embree, returns figures that are not available.
EmbreeFigures TraceWithEmbree(const std::vector<Segment>& segments, int testPatches,
                              const std::function<double()>& ours);

}  // namespace korvex::bench
