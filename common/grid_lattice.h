// The light grid's lattice: where its points lie over the world and how many there are, shared
// by the light stage, which lights the points, and the pictures, which draw them.
#pragma once

#include "common/vec_math.h"

namespace korvex {

// Points of the lattice with spacing `size` inside mins..maxs on every axis: point 0 0 0 at
// `mins` (the first multiple of the spacing at or above the world's mins), `bounds` points
// along x, y, z (never negative, at most `limit` + 1 each, so that their product is safe to
// test against the limit); `points` their product, computed in doubles.
struct GridLattice {
    Vec3 mins;
    int bounds[3] = {0, 0, 0};
    double points = 0;
};

// The spacing a level gets when it sets none.
constexpr Vec3 DEFAULT_GRID_SIZE = {64, 64, 128};

// Replaces every spacing of `size` that is not a finite number above 0 by the default's; true
// when any was replaced.
bool RepairGridSize(Vec3& size);

// The lattice over the box mins..maxs; false (and an empty lattice) when a spacing is not a
// finite number above 0.
bool ComputeGridLattice(const Vec3& worldMins, const Vec3& worldMaxs, const Vec3& size, double limit,
                        GridLattice& out);

// The world position of point `index` of the lattice (x fastest, then y, then z).
Vec3 GridLatticePoint(const GridLattice& lattice, const Vec3& size, int index);

}  // namespace korvex
