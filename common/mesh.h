// Patch meshes: rectangular grids of vertexes, the control points of a curved patch as read
// from a level and the grids made from them. The compile stage and the light stage both work on
// them, so the record lives here.
#pragma once

#include <vector>

#include "common/bsp_file.h"
#include "common/vec_math.h"

namespace korvex {

// The side of a patch grid as written in a level: at most this many control points per row
// and per column.
constexpr int MAX_PATCH_SIZE = 32;

// A grid of `width` vertexes per row and `height` rows, row by row: the vertex at column x of
// row y is verts[y * width + x]. verts.size() is width * height.
struct Mesh {
    int width = 0;
    int height = 0;
    std::vector<DrawVert> verts;
};

// ---- limits and tables of the mesh operations

// Side of the working grid of the subdividing operations: a grid never grows past this many
// vertexes per row or per column (an axis that starts longer is never grown).
constexpr int MAX_EXPANDED_AXIS = 128;

// The eight neighbour directions of a grid vertex as (column step, row step), in the order
// ComputeMeshNormals walks them: up the rows first, then clockwise seen from the normal's side.
inline constexpr int NEIGHBOR_OFFSETS[8][2] = {{0, 1},   {1, 1},   {1, 0},  {1, -1},
                                               {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}};

// ---- vertexes

// The vertex halfway between a and b: positions and texture and lightmap coordinates averaged,
// colour channels (a + b) >> 1, normal the normalised average or a's normal when that is zero.
// `out` may be a or b.
void MidpointVert(const DrawVert& a, const DrawVert& b, DrawVert& out);

// The vertex a + (b - a) * f: colour channels truncated (clamped to 0..255 for f outside 0..1),
// normal normalised ((0, 0, 0) when the blend is zero). `out` may be a or b.
void BlendVerts(const DrawVert& a, const DrawVert& b, float f, DrawVert& out);

// The point of the line through a and b nearest to `point` (the line, not the segment). When a
// and b coincide the line has no direction and the result is a.
Vec3 ClosestPointOnLine(const Vec3& point, const Vec3& a, const Vec3& b);

// ---- whole meshes
//
// Every operation expects verts.size() == width * height (a debug assert); width or height 0,
// 1 or 2 and coincident vertexes are all valid input and give a defined result.

// A copy of the mesh with its own vertexes.
Mesh DuplicateMesh(const Mesh& mesh);

// Frees the mesh's vertexes and leaves it 0 x 0. A Mesh owns its vector, so going out of scope
// releases it just as well; this is for a mesh that is dropped early but stays in scope.
void ReleaseMesh(Mesh& mesh);

// A new mesh with rows and columns exchanged: vertex (column x, row y) of the result is vertex
// (column y, row x) of the input.
Mesh SwapMeshAxes(const Mesh& mesh);

// Reverses every row in place (column x trades places with column width - 1 - x).
void MirrorMeshRows(Mesh& mesh);

// Sets every vertex normal in place from the directions to its nearest distinct neighbours,
// wrapping across a seam where the first and last column (or row) coincide within 1.0. A vertex
// whose neighbours give no direction (a line, coincident points) gets (0, 0, 0).
void ComputeMeshNormals(Mesh& mesh);

// Moves the odd rows, then the odd columns, onto the quadratic curve through their neighbours
// (the curve's midpoint), in place; only positions change. An odd line with no line after it
// (the last line of an even count) stays where it is.
void ProjectMeshOntoCurve(Mesh& mesh);

// A new mesh with columns, then rows, split in two wherever a span is longer than minLength or
// the curve strays more than maxError from the control point; each axis stops growing when one
// more split would reach MAX_EXPANDED_AXIS.
Mesh SubdivideMeshToError(const Mesh& mesh, float maxError, float minLength);

// A new mesh without the interior columns, then rows, that lie within 0.1 of the straight line
// through their two neighbours in every row (column).
Mesh RemoveFlatMeshLines(const Mesh& mesh);

// A new mesh with every span cut into pieces about minLength long, in total at most maxSize
// vertexes per axis; widths[s] (heights[s]) receives the pieces of column (row) span s, one
// entry per span. Fatal "SubdivideMeshQuads: maxsize > MAX_EXPANDED_AXIS" past 128.
Mesh SubdivideMeshQuads(const Mesh& mesh, float minLength, int maxSize, std::vector<int>& widths,
                        std::vector<int>& heights);

}  // namespace korvex
