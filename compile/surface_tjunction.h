// T-junction repair: where a corner of one surface lies inside the edge of a face, the face gets
// that corner as an extra vertex, so the renderer draws no crack between them.
//
// Passes for one entity: every edge of its face surfaces and the straight borders of its patch
// control meshes are gathered onto shared world lines (axial edges first, the others afterwards,
// shortest first); each line keeps the sorted list of surface corners on it; then every face
// polygon is rebuilt with the points of its edges' lines inserted, rotated so that its fan has no
// sliver triangles, and welded where an edge became shorter than 0.1. Patches are never changed.
//
// Reads and writes `drawSurfs` (the entity's run); keeps its edge lines for one call only. While
// it runs, the edge line number of the edge that starts at a face vertex is kept in that vertex's
// lightmap[0] (-1 for none); the numbers mean nothing afterwards.
#pragma once

#include <vector>

#include "common/vec_math.h"

namespace korvex {

struct DrawSurf;
struct DrawVert;

// Most vertexes one face surface of the compiled file holds: a face that gains more junction
// points is split into pieces of at most this many. The working list of a face being rebuilt,
// the edge lines and the edges put off to the second pass have no limit: they grow as needed.
constexpr int MAX_SURFACE_VERTS = 256;

// What one FixTJunctions call did (also printed at the verbose level).
struct TJunctionCounts {
    int axialEdgeLines = 0;     // lines made in the first pass
    int nonAxialEdgeLines = 0;  // lines made from the put-off edges
    int degenerateEdges = 0;    // edges shorter than 0.1 (or of no finite length), left without a line
    int vertsAdded = 0;         // junction points inserted into faces
    int totalVerts = 0;         // vertexes of the repaired faces
    int naturallyOrdered = 0;
    int rotatedOrders = 0;
    int cantOrder = 0;
    int brokenSurfacesRemoved = 0;
    int splitPieces = 0;        // surfaces appended as pieces of faces past MAX_SURFACE_VERTS
    friend bool operator==(const TJunctionCounts&, const TJunctionCounts&) = default;
};

// How an edge finds its line: through the hash of axial lines (the program's way), or by
// comparing it with every line in table order (the reference, for tests and benchmarks). Both
// give the same lines.
enum class EdgeLineSearch { Hashed, PlainScan };

// Repairs the T-junctions of entity `entityNum`'s surfaces (from its firstDrawSurf to the end of
// the table): faces and patches whose shader has neither autosprite nor noTJunc take part, only
// faces gain vertexes. Does nothing with "-notjunc". A face that passes MAX_SURFACE_VERTS is
// split into fan pieces, the first in its place, the others appended to the table.
TJunctionCounts FixTJunctions(int entityNum, EdgeLineSearch search = EdgeLineSearch::Hashed);

// The two unit normals of planes that both contain a line of unit direction `dir`, each
// perpendicular to it and to the other.
void PerpendicularPair(const Vec3& dir, Vec3& first, Vec3& second);

// True when `b` lies within 0.1 of the line through `a` and `c`; false when a and c coincide.
bool IsCollinearEdge(const Vec3& a, const Vec3& b, const Vec3& c);

// The positions in a face's vertex loop of its corners: the vertexes that do not lie on the
// straight edge between their neighbours (as the points T-junction repair inserts do).
std::vector<int> FaceCorners(const std::vector<DrawVert>& verts);

// Welds the face's edges shorter than 0.1 (never below three vertexes). Returns false for a
// surface that is not a face or has fewer than three vertexes left.
bool RepairBrokenSurface(DrawSurf& ds);

}  // namespace korvex
