// The trace benchmarks' shared workload: a compiled level loaded with its shaders and trace
// structures as a light run builds them, and a file of segments traced through it.
#pragma once

#include <string>
#include <vector>

#include "common/vec_math.h"

namespace korvex::bench {

struct Segment {
    Vec3 start;
    Vec3 end;
};

// The segments of a text file, one "x0 y0 z0 x1 y1 z1" per line. Fatal when it cannot be read.
std::vector<Segment> ReadSegments(const std::string& path);

// Loads the level at `path`, its entities and shaders, and builds the trace tree, surfaces,
// opaque brushes and surface clusters in the light run's order.
void LoadTraceLevel(const std::string& path);

// `count` segments like a light run's shadow rays through the loaded level (its lump tables and
// entities): from points just off its planar world surfaces (luxels) to its light entities within
// reach in front of them or to points of the room around them (area light samples), drawn from a
// generator seeded with `seed`. numPlanar and numLights receive the counts drawn from; no
// segments when there is no planar world surface.
std::vector<Segment> MakeLightSegments(long count, unsigned seed, size_t& numPlanar, size_t& numLights);

// Seconds to trace every segment with the light stage's trace on `threads` threads, each taking
// chunks of consecutive segments in turn with one reused work buffer; blocked[i] receives
// segment i's answer.
double TraceSegments(const std::vector<Segment>& segments, int threads, int testPatches, std::vector<char>& blocked);

}  // namespace korvex::bench
