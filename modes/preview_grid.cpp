#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/bsp_file.h"
#include "common/entities.h"
#include "common/grid_lattice.h"
#include "modes/preview.h"

namespace korvex {

namespace {

// The grid spacing the light stage used: the world's "_gridsize", else "gridsize", else the
// default; numbers missing from the text keep the default's.
Vec3 WorldGridSize() {
    Vec3 size = DEFAULT_GRID_SIZE;
    if (entities.empty()) {
        ParseEntityText();
    }
    if (entities.empty()) {
        return size;
    }
    std::string value = EntityKeyValue(entities[0], "_gridsize");
    if (value.empty()) {
        value = EntityKeyValue(entities[0], "gridsize");
    }
    std::sscanf(value.c_str(), "%f %f %f", &size.x, &size.y, &size.z);
    RepairGridSize(size);  // as the light stage does
    return size;
}

}  // namespace

bool DrawLightGrid(PreviewImage& image, const PlanView& view) {
    if (lumpGridPoints.empty() || lumpModels.empty()) {
        return false;
    }
    const BSPModel& world = lumpModels[0];
    Vec3 size = WorldGridSize();
    GridLattice lattice;
    if (!ComputeGridLattice(Vec3{world.mins[0], world.mins[1], world.mins[2]},
                            Vec3{world.maxs[0], world.maxs[1], world.maxs[2]}, size,
                            static_cast<double>(MAX_MAP_LIGHTGRID), lattice) ||
        lattice.points != static_cast<double>(lumpGridPoints.size())) {
        return false;  // a grid of another lattice than this file's world: nothing to place it by
    }
    // one square per column of points, of the brightest light any point of the column holds
    const int half = std::max(1, static_cast<int>(std::min(size.x, size.y) * view.pixelsPerUnit / 6));
    const int drawnHeight = image.height - view.legendHeight;
    const int columns = lattice.bounds[0] * lattice.bounds[1];
    for (int column = 0; column < columns; ++column) {
        int light[3] = {0, 0, 0};
        for (int z = 0; z < lattice.bounds[2]; ++z) {
            const BSPGridPoint& gp = lumpGridPoints[static_cast<size_t>(z) * columns + column];
            for (int k = 0; k < 3; ++k) {
                light[k] = std::max(light[k], std::min(255, gp.ambient[k] + gp.directed[k]));
            }
        }
        if (light[0] + light[1] + light[2] == 0) {
            continue;
        }
        Vec3 p = GridLatticePoint(lattice, size, column);
        int cx = static_cast<int>(std::floor(view.PixelX(p.x)));
        int cy = static_cast<int>(std::floor(view.PixelY(p.y)));
        PreviewColor colour{static_cast<uint8_t>(light[0]), static_cast<uint8_t>(light[1]),
                            static_cast<uint8_t>(light[2])};
        for (int y = cy - half; y <= cy + half; ++y) {
            for (int x = cx - half; x <= cx + half; ++x) {
                bool edge = y == cy - half || y == cy + half || x == cx - half || x == cx + half;
                if (y < drawnHeight) {
                    image.Set(x, y, edge ? PREVIEW_LEAK_EDGE : colour);
                }
            }
        }
    }
    return true;
}

}  // namespace korvex
