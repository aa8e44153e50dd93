// The light grid: a lattice of points over the world, each storing the ambient colour, the
// directed colour and the direction light comes from, for lighting moving models.
#pragma once

#include <vector>

#include "common/vec_math.h"
#include "light/light_trace.h"

namespace korvex {

struct DirtPass;
struct Light;

// Entries of one grid point's contribution list for its lights: they fill at most one less;
// the suns come after them, one entry each.
constexpr int MAX_GRID_CONTRIBUTIONS = 1024;

// ---- owned here: the lattice (set by PrepareLightGrid)
extern Vec3 gridMins;                   // position of grid point 0 0 0
extern int gridBounds[3];               // points along x, y, z
extern Vec3 gridSpacing;                // units between neighbouring points

// The lattice over the world model's bounds at the spacing `gridSize` (a spacing that is no
// number above 0 takes the default's, with a warning), and a zero grid of that many points in
// lumpGridPoints. A lattice of more than MAX_MAP_LIGHTGRID points widens the spacing step by
// step until it fits, with a warning; returns true then (the world's "gridsize" key must tell
// the engine). The spacing used is left in gridSpacing.
bool PrepareLightGrid(const Vec3& gridSize);

// The world position of grid point `index` (x fastest, then y, then z).
Vec3 GridPointPosition(int index);

// What one light or sun gives a grid point: the unit direction it comes from and its colour.
struct GridContribution {
    Vec3 dir;
    Vec3 colour;
};

// The scratch of one worker of the grid pass, made when it starts and kept for all its points:
// its trace buffers, the contribution list of the point it lights, and the lights it skipped.
struct GridWork {
    TraceWork trace;
    std::vector<GridContribution> contributions;  // grown on first use
    LightCulls culls;  // lights skipped at its points: beyond their reach or outside their box
};

// The light `light` gives the grid point p, whose unit direction towards the light is dir;
// false (colour 0 0 0) when it gives nothing: no grid light, beyond its reach or box (counted
// into `culls`), at or below the tolerance of a fast light, or shadowed. work is the caller's.
bool LightAtGridPoint(const Light& light, const Vec3& p, const Vec3& dir, Vec3& colour, TraceWork& work,
                      LightCulls& culls);

// Lights grid point `index` from the light list and the sun and writes its eight bytes; while
// bouncing it adds this pass to what is stored. A point in solid, even nudged, gets eight zeros.
// `dirt` is the phase's occlusion, of which the grid takes the floodlight; the lights it skips
// are counted into work.culls.
void TraceGrid(int index, const DirtPass& dirt, GridWork& work);

// Runs TraceGrid over every grid point on the worker pool, one GridWork per worker (the dome's
// light of each run of points found together first), and returns the lights the workers
// skipped.
LightCulls TraceGridPoints(const DirtPass& dirt);

// Zeroes the lattice (tests, between runs).
void ResetLightGrid();

}  // namespace korvex
