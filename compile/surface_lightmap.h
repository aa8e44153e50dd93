// Compile-time lightmap blocks: every lightmapped surface of an entity gets a rectangle in a
// 128 x 128 lightmap page, a projection from world space onto that rectangle and lightmap
// coordinates on its vertexes.
//
// Road for one entity (after ClassifyEntitySurfaces and the meta surfaces, before the surfaces
// are filtered and written): AllocateLightmaps chains the surfaces per shader, then gives each
// one a block through AllocateSurfaceLightmap (faces, planar patches, lit meta surfaces) or
// AllocatePatchLightmap (curved patches). Pages are shared by every entity of the level: the
// skyline of the current page carries over from one entity to the next.
#pragma once

#include <cstdint>
#include <vector>

namespace korvex {

struct DrawSurf;

// Side of a lightmap page in luxels; also the largest side a block may have.
constexpr int LIGHTMAP_SIZE = 128;

// ---- owned here: the lightmap pages of the compile
// The current page is numLightmapPages - 1; allocatedColumns is its skyline.
extern std::vector<int> allocatedColumns;  // LIGHTMAP_SIZE entries: filled height of each column
extern int numLightmapPages;               // pages opened so far: starts at 1, no limit

// Running totals over the whole compile (never reset between entities), printed by
// AllocateLightmaps at the verbose level.
struct LightmapAllocationCounts {
    int64_t exactTexels = 0;         // w x h of every block
    int64_t nonPlanarTexels = 0;     // w x h of the blocks of non-planar surfaces
    int64_t planarPatchLightmaps = 0;  // patches given a block by projection
};
extern LightmapAllocationCounts lightmapAllocationCounts;  // one record

// Back to the start of a compile: one empty page, zero counters (tests and between runs).
void ResetLightmapAllocation();

// Gives a block, projection and vertex lightmap coordinates to every lightmapped surface from
// entity `entityNum`'s firstDrawSurf to the end of `drawSurfs`. Reads and writes drawSurfs and
// the page tables. Fatal "MAX_MAP_SHADERS" past 1024 lit shaders in the entity, and the
// messages of AllocateSurfaceLightmap.
void AllocateLightmaps(int entityNum);

// One surface: a block sized from its bounds at its sample size, projected along its lightmap
// axis (curved patches go to AllocatePatchLightmap). A sample size below 1 leaves the surface
// without a block. Fatal "Chose a 0 valued axis", "Entity %i, brush %i: Lightmap allocation failed".
void AllocateSurfaceLightmap(DrawSurf& ds);

// One patch: a block sized from its subdivided mesh; lightmap coordinates on the control points,
// no projection vectors. A patch whose size does not match its vertexes gets no block.
// Fatal "Entity %i, brush %i: Lightmap allocation failed".
void AllocatePatchLightmap(DrawSurf& ds);

// Finds the lowest (then leftmost) room for a w x h block in the current page and marks it
// used. Returns false, changing nothing, when it does not fit or w or h is outside 1..128.
bool ReserveLightmapBlock(int w, int h, int& x, int& y);

// Opens a new, empty current page.
void NewLightmapPage();

}  // namespace korvex
