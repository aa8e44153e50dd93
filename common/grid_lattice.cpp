/*
 * Fits a grid of evenly spaced points, aligned to multiples of the spacing, inside a box, and
 * turns a flat index back into a position.
 */
#include "common/grid_lattice.h"

#include <cmath>

namespace korvex {

bool RepairGridSize(Vec3& size) {
    bool repaired = false;
    for (int i = 0; i < 3; ++i) {
        // The negated comparison also catches NaN.
        if (!(size[i] > 0) || !std::isfinite(size[i])) {
            size[i] = DEFAULT_GRID_SIZE[i];
            repaired = true;
        }
    }
    return repaired;
}

bool ComputeGridLattice(const Vec3& worldMins, const Vec3& worldMaxs, const Vec3& size, double limit,
                        GridLattice& out) {
    out = GridLattice{};
    out.points = 1;
    for (int i = 0; i < 3; ++i) {
        if (!(size[i] > 0) || !std::isfinite(size[i])) {
            out = GridLattice{};
            return false;
        }
        // Both ends round inward: spacing 64 over -100..100 gives -64 and 64, so 3 points.
        out.mins[i] = size[i] * std::ceil(worldMins[i] / size[i]);
        float top = size[i] * std::floor(worldMaxs[i] / size[i]);
        double count = std::trunc(static_cast<double>((top - out.mins[i]) / size[i] + 1));
        // A box between two multiples, such as 10..50 at 64, yields 0.
        if (!(count > 0)) {
            count = 0;
        }
        // Capping before the cast keeps a huge count from overflowing int.
        if (count > limit + 1) {
            count = limit + 1;
        }
        out.bounds[i] = static_cast<int>(count);
        out.points *= count;
    }
    return true;
}

// Needs nonzero x and y bounds, as it divides by them; with bounds 3, 3, index 10 is point 1 0 1.
Vec3 GridLatticePoint(const GridLattice& lattice, const Vec3& size, int index) {
    int x = index % lattice.bounds[0];
    int y = (index / lattice.bounds[0]) % lattice.bounds[1];
    int z = index / (lattice.bounds[0] * lattice.bounds[1]);
    return Vec3{static_cast<float>(x) * size.x + lattice.mins.x, static_cast<float>(y) * size.y + lattice.mins.y,
                static_cast<float>(z) * size.z + lattice.mins.z};
}

}  // namespace korvex
