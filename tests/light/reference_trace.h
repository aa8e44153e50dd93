// The shadow ray as it was before its rebuild, kept as the reference of the differential tests.
#pragma once

#include <vector>

#include "bench/trace_workload.h"
#include "light/light_trace.h"

namespace korvex::reference_trace {

// Builds the reference's own index from traceSurfaces, traceNodes, lumpLeafs and
// lumpLeafSurfaces (after BuildTraceTree); ResetTraceIndex empties it.
void BuildTraceIndex();
void ResetTraceIndex();

// The reference answers of TraceRay and SegmentReachesSolidLeaf.
void TraceRay(const Vec3& start, const Vec3& end, TraceResult& result, TraceWork& work);
bool SegmentReachesSolidLeaf(const Vec3& start, const Vec3& end, int leaf);

// How the trace and the reference compared over a list of segments.
struct Tally {
    int segments = 0;
    int differing = 0;  // any field of the result, to the bit, or the solid road's claim
    int treeBlocked = 0;
    int surfaceBlocked = 0;
    int clear = 0;
    int filtered = 0;   // clear, with light taken by a filter
    int vouched = 0;    // segments the road to the solid leaf that blocked the one before claimed
};

// Traces every segment with both (patches casting shadows on every other one) and counts where
// they differ, adding a test failure for the first few; each segment is also checked against
// the solid leaf that blocked the segment before, as the shadow rays of one light use it.
Tally CompareTraces(const std::vector<bench::Segment>& segments);

}  // namespace korvex::reference_trace
