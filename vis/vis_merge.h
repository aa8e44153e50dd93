// Merging before the flow: neighbouring clusters whose portals are mutually convex become one
// cluster, and portals of a cluster into the same neighbour that share an edge become one
// portal. Fewer, larger portals make the flow faster; every cluster keeps its row, a merged one
// seeing what the cluster it joined sees. Hint portals never join clusters.
#pragma once

#include <optional>

#include "common/winding.h"
#include "vis/vis_portal_file.h"

namespace korvex {

constexpr float CONCAVE_EPSILON = 0.2f;
constexpr float EDGE_MATCH_EPSILON = 0.1f;
constexpr float CONTINUOUS_EPSILON = 0.005f;
// Two portals merge only into a union of fewer points than this.
constexpr int MAX_MERGED_PORTAL_POINTS = 64;

// Joins clusters across their non-hint portals until nothing more joins (with `hint`, clusters
// already merged try again through their root); prints "%6d leaves merged\n" and returns that.
// Reads and writes the file's visLeafs, visFaceLeafs and visPortals.
int MergeVisLeaves(PortalFile& portals, bool hint);

// Joins cluster a into b when no portal or face of one reaches more than CONCAVE_EPSILON in
// front of one of the other (those between the two excepted): b's lists then hold both
// clusters' outer entries, the entries between them are removed, a.merged = b.
bool TryMergeVisLeaves(PortalFile& portals, int a, int b);

// True when some point of w1 lies beyond CONCAVE_EPSILON in front of plane 2, or of w2 in front
// of plane 1.
bool WindingsConcave(const Winding& w1, const Winding& w2, const VisPlane& plane1, const VisPlane& plane2);

// Points every portal that leads into a merged cluster at the cluster's root.
void RetargetMergedPortals(PortalFile& portals);

// Joins portals of each unmerged cluster that lead into the same cluster, lie in one plane and
// share an edge; prints "%6d portals merged\n" and "%6d hint portals merged\n" and returns the
// first count.
int MergeCoplanarPortals(PortalFile& portals);

// The convex union of f1 and f2 when they share an edge and their union is convex, for windings
// whose points run clockwise seen from the side `normal` points to; collinear points at the ends
// of the edge are dropped. Nothing when there is no shared edge, the union is concave, or it
// could reach MAX_MERGED_PORTAL_POINTS points.
std::optional<Winding> TryMergePortalWindings(const Winding& f1, const Winding& f2, const Vec3& normal);

// Prints "%6d active portals\n" and "%6d hint portals\n" for the records not removed; returns
// the active count.
int ReportActivePortals(const PortalFile& portals);

}  // namespace korvex
