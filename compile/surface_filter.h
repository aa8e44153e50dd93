// Filtering draw surfaces into the tree and emitting them into the compiled tables.
//
// Road for one entity, after lightmap allocation: FilterDrawsurfsIntoTree takes the entity's
// surfaces in table order; each grows its fur layers and flare, has its texture coordinates
// re-centred, and is pushed down the tree by type (faces as windings, patches and triangle
// sets as triangles and points, flares as a point, the fog hull into every leaf). A surface that
// reaches a leaf that is not opaque is written at once: one BSPDrawSurface record, its vertexes
// and its indexes (faces stripped or fanned into triangles first, index runs shared with earlier
// surfaces), and every leaf reached keeps a SurfaceRef with the record's number for the tree
// writer (compile/surface_write_tree.h). Surfaces reaching no such leaf are not written.
//
// MakeDebugPortalSurfs ("-debugportals") and MakeFogHullSurfs (the world's "_foghull") add
// surfaces of their own before the filtering; both are for the world only.
//
// Reads drawSurfs, the plane table, the shader table and compileOptions; appends to
// lumpDrawSurfaces, lumpDrawVerts, lumpDrawIndexes and lumpShaders; adds the leaves'
// surfaceRefs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/bsp_file.h"
#include "common/vec_math.h"
#include "common/winding.h"
#include "compile/bsp_tree.h"
#include "compile/surface.h"

namespace korvex {

// The most indexes StripFace makes for one face.
constexpr int MAX_FACE_INDEXES = 1024;
// A triangle whose doubled area (the length of its edge cross product) is below this is a sliver
// that a strip must avoid.
constexpr float TOO_SMALL_AREA = 10.0f;
// Label of DS_FOGHULL in the counts (the surface type table has none).
constexpr const char* FOG_HULL_LABEL = "fog hull";

// ---- owned here: the emission counters, totals for the whole run
struct FilterCounters {
    int strippedFaces = 0;
    int fannedFaces = 0;
    int redundantIndexes = 0;        // indexes saved by sharing an earlier run
    int typeCounts[NUM_SURFACE_TYPES] = {};  // surfaces written, by DrawSurf type
};
extern FilterCounters filterCounters;

// Sets every counter to 0 and forgets the index of the index table FindIndexRun keeps.
void ResetSurfaceFilter();

// ---- the main step

// Filters the surfaces of entity `entityNum` (from its firstDrawSurf to the end of the table,
// including those added on the way) into `tree` and writes every one that reaches a leaf that
// is not opaque. Prints the counts at the verbose level. Fatal "MAX_MAP_DRAW_SURFS",
// "MAX_MAP_DRAW_VERTS", "MAX_MAP_DRAW_INDEXES", "MAX_indexes exceeded for surface".
void FilterDrawsurfsIntoTree(int entityNum, Tree& tree);

// ---- generated surfaces

// Adds one face surface with the "debugportals" shader for each portal a leaf that is not opaque
// owns (as its first node) and the flood may cross, coloured per portal in the leaf's list.
void MakeDebugPortalSurfs(Tree& tree);

// Adds the fog hull: an 8-vertex, 36-index DS_FOGHULL box 128 units outside the world's bounds
// with `shaderName`'s shader. Nothing when the name is empty.
void MakeFogHullSurfs(int entityNum, Tree& tree, const std::string& shaderName);

// With "-flares", adds a DS_FLARE surface 2 units in front of the average of the surface's
// vertexes with the shader's flareShader (or "flareshader"). Nothing for a surface without vertexes.
void MakeSurfaceFlare(const DrawSurf& ds);

// Moves the surface's vertexes furOffset out along their normals and adds furLayers - 1 copies,
// each furOffset further out and furFade x 255 less opaque. Nothing for a fur layer itself.
void MakeFurLayers(DrawSurf& ds);

// ---- faces into triangles

// True when the doubled area of triangle a, b, c of `verts` is below TOO_SMALL_AREA.
bool TriangleTooSmall(const std::vector<DrawVert>& verts, int a, int b, int c);

// Gives a face surface the indexes of a triangle strip from the first vertex rotation without
// slivers, else fans it (FanFace); the surface is re-analysed. Only for DS_FACE with vertexes.
// Fatal "MAX_indexes exceeded for surface" when the face needs more than MAX_FACE_INDEXES.
void StripFace(DrawSurf& ds);

// Puts a new centre vertex (the average of the others) first and fans triangles from it round
// the face; the surface is re-analysed. Only for DS_FACE with vertexes.
void FanFace(DrawSurf& ds);

// The mean of the vertexes (position, texture and lightmap coordinates, colour) with their
// normalised normal sum (the first vertex's normal when the sum is 0): inside a convex face
// that does not lie on a line. Needs at least one vertex.
DrawVert FaceCentreVertex(const std::vector<DrawVert>& verts);

// ---- filtering helpers (exposed for tests)

// Walks `point` down from `node` (to both children within 0.1 of a plane) and references the
// surface about to be written in every leaf reached. Returns the number of new references.
int FilterSurfacePoint_r(const Vec3& point, const DrawSurf& ds, Node* node);

// Splits `w` down from `node` (a winding on the surface's own plane, or its opposite, goes down
// whole to the front, or back, child) and references the surface in every leaf a piece reaches.
// Returns the number of new references.
int FilterSurfaceWinding_r(const Winding& w, const DrawSurf& ds, Node* node);

// ---- index runs

// The start of the first run in lumpDrawIndexes equal to indexes[0 .. count - 1], or the table
// size when there is none (and for fewer than 3 indexes or a table shorter than the list). A
// found run counts `count` redundant indexes. Uses an index of the table's triples, kept in step
// with the table as it grows; the answer is always FindIndexRunByScan's.
int FindIndexRun(int count, const int* indexes);

// The same answer by trying every start in increasing order; no counting. The reference for
// tests and the benchmark.
int FindIndexRunByScan(int count, const int* indexes);

}  // namespace korvex
