// The trace's own index of the trace surfaces: compact copies of the surfaces and polygons a
// ray tests and, per leaf, the traceable surfaces it lists. Built from traceSurfaces and the
// leaf tables by SetupTraceSurfaces; read-only afterwards. Internal to the trace.
#pragma once

namespace korvex {

// Rebuilds the index from traceSurfaces, lumpLeafs and lumpLeafSurfaces. Fatal when a leaf
// lists surfaces outside the tables.
void BuildTraceIndex();

// Empties the index.
void ResetTraceIndex();

}  // namespace korvex
