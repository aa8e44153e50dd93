// The trace's own index of the trace surfaces: compact copies of the surfaces and polygons a
// ray tests and, per leaf, the traceable surfaces it lists. Built from traceSurfaces and the
// leaf tables by SetupTraceSurfaces; read-only afterwards. Internal to the trace.
#pragma once

namespace korvex {

// Deepest tree the trace walks (its stack of pending far sides has this many places); the
// compile stage's trees stay far below it, and BuildTraceTree refuses a deeper one.
constexpr int MAX_TRACE_DEPTH = 1024;

// Rebuilds the index from traceSurfaces, lumpLeafs and lumpLeafSurfaces. Fatal when a leaf
// lists surfaces outside the tables.
void BuildTraceIndex();

// Empties the index.
void ResetTraceIndex();

}  // namespace korvex
