// The light grid: a lattice of points over the world, each storing the ambient colour, the
// directed colour and the direction light comes from, for lighting moving models.
#pragma once

#include <atomic>

#include "common/vec_math.h"
#include "light/light_trace.h"

namespace korvex {

struct DirtPass;
struct Light;

// Entries of one grid point's contribution list for its lights: they fill at most one less;
// the suns come after them, one entry each.
constexpr int MAX_GRID_CONTRIBUTIONS = 1024;

// ---- owned here: the lattice (set by PrepareLightGrid) and the grid culling counters
extern Vec3 gridMins;                   // position of grid point 0 0 0
extern int gridBounds[3];               // points along x, y, z
extern Vec3 gridSpacing;                // units between neighbouring points
extern std::atomic<int> gridEnvelopeCulled;  // one light skipped at one point: beyond its reach
extern std::atomic<int> gridBoundsCulled;    // ... outside its box

// The lattice over the world model's bounds at the spacing `gridSize` (a spacing that is no
// number above 0 takes the default's, with a warning), and a zero grid of that many points in
// lumpGridPoints. A lattice of more than MAX_MAP_LIGHTGRID points widens the spacing step by
// step until it fits, with a warning; returns true then (the world's "gridsize" key must tell
// the engine). The spacing used is left in gridSpacing.
bool PrepareLightGrid(const Vec3& gridSize);

// The world position of grid point `index` (x fastest, then y, then z).
Vec3 GridPointPosition(int index);

// The light `light` gives the grid point p, whose unit direction towards the light is dir;
// false (colour 0 0 0) when it gives nothing: no grid light, beyond its reach or box (counted),
// at or below the tolerance of a fast light, or shadowed. work is the caller's.
bool LightAtGridPoint(const Light& light, const Vec3& p, const Vec3& dir, Vec3& colour, TraceWork& work);

// Lights skipped at grid points, kept by one worker over all its points and added to the shared
// counters once, when it is done.
struct GridCulls {
    int envelope = 0;
    int bounds = 0;
};

// Lights grid point `index` from the light list and the sun and writes its eight bytes; while
// bouncing it adds this pass to what is stored. A point in solid, even nudged, gets eight zeros.
// `dirt` is the phase's occlusion, of which the grid takes the floodlight; the lights it skips
// are counted into `culls`.
void TraceGrid(int index, const DirtPass& dirt, TraceWork& work, GridCulls& culls);

// Runs TraceGrid over every grid point on the worker pool, one TraceWork and GridCulls per
// worker.
void TraceGridPoints(const DirtPass& dirt);

// Zeroes the lattice and the counters (tests, between runs).
void ResetLightGrid();

}  // namespace korvex
