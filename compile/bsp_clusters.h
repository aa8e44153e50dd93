// Vis clusters and the portal file of the world tree.
//
// Every leaf that is not opaque is one cluster. NumberClusters numbers them and counts the
// portals the vis stage will see: a vis portal joins two clusters (Portal_EntityFlood holds),
// any other portal of a cluster is a solid face, seen from its empty leaf. WritePortalFile
// writes them as the ".prt" text file:
//   PRT1
//   <clusters>
//   <vis portals>
//   <solid faces>
//   <points> <cluster> <cluster> <hint 1/0> (x y z ) ...     one line per vis portal
//   <points> <cluster> (x y z ) ...                          one line per solid face
// A vis portal's first cluster is the one its written polygon faces; a solid face is written
// facing into its cluster. Both walks visit leaves depth first, front child first.
//
// Writes the leaves' cluster (-1 for an opaque leaf, -99 for a split node) and area (-1).
#pragma once

#include <string>

#include "compile/bsp_tree.h"

namespace korvex {

// ---- owned here: the cluster counters, reset by every NumberClusters
struct ClusterCounters {
    int numVisClusters = 0;
    int numVisPortals = 0;
    int numSolidFaces = 0;
};
extern ClusterCounters clusterCounters;

// Sets every counter to 0.
void ResetClusterCounters();

// Numbers the clusters and counts the vis portals and solid faces of the tree; sets every
// leaf's area to -1 for FloodAreas. Prints the counts at the verbose level.
void NumberClusters(Tree& tree);

// Writes `basePath` + ".prt" from the numbering of the last NumberClusters of this tree. Fatal
// "Error opening %s" when the file cannot be made.
void WritePortalFile(const Tree& tree, const std::string& basePath);

// Appends one coordinate as the portal file writes it: "%i " when it lies within 0.001 of an
// integer, else "%f ".
void WritePortalCoord(std::string& out, float v);

}  // namespace korvex
