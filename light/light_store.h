// Storing lit raw lightmaps into the lightmaps lump: subsampling, collapsing identical ones,
// vertex approximation, packing into 128 x 128 pages, and writing the page numbers, blocks,
// lightmap coordinates and vertex colours into the draw surfaces and vertexes.
#pragma once

#include <cstdint>
#include <vector>

#include "light/light_minimum.h"
#include "light/light_raw.h"
#include "light/lightmap_io.h"

namespace korvex {

// One page of the lightmaps lump being filled: which luxels are taken.
struct LightmapPage {
    int numLightmaps = 0;
    int freeLuxels = LIGHTMAP_PAGE_SIDE * LIGHTMAP_PAGE_SIDE;
    unsigned __int128 rows[LIGHTMAP_PAGE_SIDE] = {};  // bit x of row y: luxel (x, y) is taken
    // bit y of fullerRows[n]: row y has fewer than n free luxels, so a search passes over the
    // rows that a block row of n used luxels cannot land on
    unsigned __int128 fullerRows[LIGHTMAP_PAGE_SIDE + 1] = {};
};

// ---- owned here: the pages and the store counts
extern std::vector<LightmapPage> lightmapPages;  // numBSPLightmaps = lightmapPages.size()
// Per draw vertex: set once the vertex's light has been computed, so that storing writes its
// colour; vertexes no pass lit keep the colour the compiled file gave them.
extern std::vector<uint8_t> vertexLightComputed;

// Empties the pages, the counts and the vertex flags.
void ResetLightmapStore();

// All the steps, called on the main thread: subsampling and collapsing (each size of lightmap on
// its own) run on the worker pool, sorting and page allocation in order on the calling thread;
// prints the store report. Luxels and computed vertex colours are raised to the run's `floors`.
void StoreSurfaceLightmaps(const MinimumLight& floors);

// True when two stored lightmaps of one size differ by little enough to share one block.
bool LightmapsEqual(const RawLightmap& a, const RawLightmap& b);

// Makes both stored lightmaps their average where both are used; an unused luxel of one takes
// the other's value.
void AverageLightmaps(RawLightmap& a, RawLightmap& b);

// Finds a block for lm (or approximates it by vertex colours) and records its page and place.
void AllocateBSPLightmap(RawLightmap& lm);

// True when every surface of lm may be drawn with vertex colours instead (within
// approximateTolerance); counts the surfaces forced and approximated.
bool TryVertexApproximation(const RawLightmap& lm);

}  // namespace korvex
