#include "light/light_grid.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/bsp_file.h"
#include "common/grid_lattice.h"
#include "common/messages.h"
#include "common/work_items.h"
#include "light/light_dirt.h"
#include "light/light_dome_batch.h"
#include "light/light_driver.h"
#include "light/light_sample.h"
#include "light/light_sources.h"
#include "light/light_sun.h"

namespace korvex {

Vec3 gridMins;
int gridBounds[3] = {0, 0, 0};
Vec3 gridSpacing;

void ResetLightGrid() {
    gridMins = Vec3{};
    gridBounds[0] = gridBounds[1] = gridBounds[2] = 0;
    gridSpacing = Vec3{};
}

namespace {

// The spacing doubled step by step until the lattice over mins..maxs has at most
// MAX_MAP_LIGHTGRID points: x and y together first, then z, in turn, as a designer widens a grid
// (the floor plan of a level spreads wider than it stands high). The lattice that fits is left
// in `lattice`.
Vec3 WidenGridSpacing(const Vec3& mins, const Vec3& maxs, Vec3 size, GridLattice& lattice) {
    for (int step = 0; lattice.points > static_cast<double>(MAX_MAP_LIGHTGRID); ++step) {
        if (step % 2 == 0) {
            size.x *= 2;
            size.y *= 2;
        } else {
            size.z *= 2;
        }
        ComputeGridLattice(mins, maxs, size, static_cast<double>(MAX_MAP_LIGHTGRID), lattice);
    }
    return size;
}

}  // namespace

bool PrepareLightGrid(const Vec3& gridSize) {
    Vec3 size = gridSize;
    if (RepairGridSize(size)) {
        PrintMessage("WARNING: grid spacing is not a number above 0 on every axis, using {%1.1f, %1.1f, %1.1f}\n",
                     static_cast<double>(size.x), static_cast<double>(size.y), static_cast<double>(size.z));
    }
    Vec3 mins, maxs;
    if (!lumpModels.empty()) {
        mins = Vec3{lumpModels[0].mins[0], lumpModels[0].mins[1], lumpModels[0].mins[2]};
        maxs = Vec3{lumpModels[0].maxs[0], lumpModels[0].maxs[1], lumpModels[0].maxs[2]};
    }
    // the count is known before anything is allocated, so a tiny spacing over a large world is
    // widened instead of allocating the size of the product
    GridLattice lattice;
    ComputeGridLattice(mins, maxs, size, static_cast<double>(MAX_MAP_LIGHTGRID), lattice);
    const bool widened = lattice.points > static_cast<double>(MAX_MAP_LIGHTGRID);
    if (widened) {
        Vec3 wide = WidenGridSpacing(mins, maxs, size, lattice);
        PrintMessage("WARNING: light grid too large at %g %g %g; using %g %g %g\n", static_cast<double>(size.x),
                     static_cast<double>(size.y), static_cast<double>(size.z), static_cast<double>(wide.x),
                     static_cast<double>(wide.y), static_cast<double>(wide.z));
        size = wide;
    }
    gridMins = lattice.mins;
    gridSpacing = size;
    for (int i = 0; i < 3; ++i) {
        gridBounds[i] = lattice.bounds[i];
    }
    SetGridPoints(static_cast<size_t>(lattice.points));
    PrintMessage("%9d gridPoints\n", static_cast<int>(lattice.points));
    return widened;
}

Vec3 GridPointPosition(int index) {
    GridLattice lattice;
    lattice.mins = gridMins;
    for (int i = 0; i < 3; ++i) {
        lattice.bounds[i] = gridBounds[i];
    }
    return GridLatticePoint(lattice, gridSpacing, index);
}

bool LightAtGridPoint(const Light& light, const Vec3& p, const Vec3& dir, Vec3& colour, TraceWork& work,
                      LightCulls& culls) {
    colour = Vec3{};
    if (!(light.flags & LIGHT_GRID) || !(light.envelope > 0)) {
        return false;
    }
    Vec3 delta = p - light.origin;
    if (DotProduct(delta, delta) > light.envelope2) {
        ++culls.envelope;
        return false;
    }
    for (int k = 0; k < 3; ++k) {
        if (p[k] > light.maxs[k] || p[k] < light.mins[k]) {
            ++culls.bounds;
            return false;
        }
    }
    if (light.type != LIGHT_TYPE_AREA && light.type != LIGHT_TYPE_POINT && light.type != LIGHT_TYPE_SPOT) {
        return false;
    }
    float add = 0;
    if (!LightContribution(light, p, dir, add)) {
        return false;
    }
    if (add <= LIGHT_FALLOFF_TOLERANCE && (light.flags & (LIGHT_FAST | LIGHT_FAST_TEMP))) {
        return false;
    }
    Vec3 filter{1, 1, 1};
    if (!lightOptions.noTrace) {
        TraceResult trace;
        TraceRay(p, light.origin, trace, work);
        if (trace.blocked) {
            return false;
        }
        filter = trace.color;
    }
    colour = Vec3{filter.x * light.color.x * add, filter.y * light.color.y * add, filter.z * light.color.z * add};
    return true;
}

namespace {

// The cluster of grid point p, or of the first of its nudged corners (9 units out, then 18)
// that is open; p moves there. -1 when all of them are in solid. The point itself is taken as
// its corners are, in solid only when it lies 0.125 deep: the lattice falls on brush faces all
// the time (both usually lie on multiples of 8), and a point on the face of a detail wall taken
// as inside it would be moved 9 units diagonally, through a thin wall into the room behind or
// into an alcove's side, and lit from there: next to walls and ceilings, grid points went dark.
int GridPointCluster(Vec3& p) {
    int c = PointCluster(p, -0.125f);
    if (c >= 0) {
        return c;
    }
    for (float step : {9.0f, 18.0f}) {
        for (int k = 0; k < 8; ++k) {
            Vec3 q{p.x + ((k & 1) ? step : -step), p.y + ((k & 2) ? step : -step), p.z + ((k & 4) ? step : -step)};
            c = PointCluster(q, -0.125f);
            if (c >= 0) {
                p = q;
                return c;
            }
        }
    }
    return -1;
}

// The unit direction of two encoded direction bytes.
Vec3 DecodeNormalLatLong(const uint8_t bytes[2]) {
    constexpr float toRadians = 6.2831853f / 256;
    float lat = static_cast<float>(bytes[0]) * toRadians;
    float lng = static_cast<float>(bytes[1]) * toRadians;
    return Vec3{std::cos(lng) * std::sin(lat), std::sin(lng) * std::sin(lat), std::cos(lat)};
}

Vec3 BytesToColour(const uint8_t bytes[3]) {
    return Vec3{static_cast<float>(bytes[0]), static_cast<float>(bytes[1]), static_cast<float>(bytes[2])};
}

// A bounce adds its light to what the earlier passes stored; the direction becomes the sum of
// both directions weighted by their directed light, or stays when neither has any.
void AddBouncePass(BSPGridPoint& gp, Vec3 ambient, Vec3 directed, const Vec3& s) {
    Vec3 storedDirected = BytesToColour(gp.directed);
    ambient += BytesToColour(gp.ambient);
    Vec3 sum = Vec3MulAdd(Vec3MulAdd(Vec3{}, Vec3Length(storedDirected), DecodeNormalLatLong(gp.direction)),
                          Vec3Length(directed), s);
    directed += storedDirected;
    ColorToRGBBytes(ambient, gp.ambient);
    ColorToRGBBytes(directed, gp.directed);
    Vec3 n;
    if (Vec3Normalize(sum, n) > 0) {
        EncodeNormalLatLong(n, gp.direction);
    }
}

// TraceGrid at the point's place p (nudged out of solid) in `cluster`, the dome suns' light
// taken from work.trace.domeLights when it is set.
void LightGridPoint(int index, const Vec3& p, int cluster, const DirtPass& dirt, GridWork& gridWork) {
    TraceWork& work = gridWork.trace;
    BSPGridPoint& gp = lumpGridPoints[index];
    if (cluster < 0) {
        gp = BSPGridPoint{};
        return;
    }
    work.testPatches = lightOptions.patchShadowCasting;

    // gather: every light that sees the point and reaches it, then the sun
    // each worker keeps one list for all its points
    std::vector<GridContribution>& list = gridWork.contributions;
    if (list.size() < MAX_GRID_CONTRIBUTIONS) {
        list.resize(MAX_GRID_CONTRIBUTIONS);
    }
    int count = 0;
    Vec3 s, total;
    for (const Light* light = lights; light != nullptr; light = light->next) {
        if (!ClustersSeeEachOther(cluster, light->cluster)) {
            continue;
        }
        Vec3 dir;
        if (Vec3Normalize(light->origin - p, dir) == 0) {
            continue;
        }
        Vec3 colour;
        if (!LightAtGridPoint(*light, p, dir, colour, work, gridWork.culls)) {
            continue;
        }
        list[count++] = {dir, colour};
        s = Vec3MulAdd(s, Vec3Length(colour), dir);
        if (count == MAX_GRID_CONTRIBUTIONS - 1) {
            break;
        }
        total += colour;
        if (lightOptions.cheapGrid && total.x >= 255 && total.y >= 255 && total.z >= 255) {
            break;
        }
    }
    if (!bouncing) {
        // each sun (the sky shader's sun or soft sun, then its dome) after the lights
        if (list.size() < MAX_GRID_CONTRIBUTIONS + suns.size()) {
            list.resize(MAX_GRID_CONTRIBUTIONS + suns.size());
        }
        const Vec3* ahead = work.domeLights;
        for (size_t k = 0; k < suns.size(); ++k) {
            const Sun& one = suns[k];
            Vec3 sun = ahead != nullptr && one.dome ? ahead[k] : SunRayLightAlong(p, one, work);
            if (Vec3Length(sun) > 0) {
                list[count++] = {one.direction, sun};
                s = Vec3MulAdd(s, Vec3Length(sun), one.direction);
            }
        }
    }
    Vec3 n;
    Vec3Normalize(s, n);

    // split: light along the mean direction is directed, the rest a quarter ambient
    Vec3 ambient = bouncing ? Vec3{} : ambientColor + FloodlightAtGridPoint(dirt, p, work);
    Vec3 directed;
    for (int k = 0; k < count; ++k) {
        float d = DotProduct(n, list[k].dir);
        if (d < 0) {
            d = 0;
        }
        directed = Vec3MulAdd(directed, d, list[k].colour);
        ambient = Vec3MulAdd(ambient, (1 - d) * 0.25f, list[k].colour);
    }
    ambient = Vec3MulAdd(ambient, 0.25f, directed);

    if (bouncing) {
        AddBouncePass(gp, ambient, directed, n);
        return;
    }
    ColorToRGBBytes(ambient, gp.ambient);
    ColorToRGBBytes(directed, gp.directed);
    EncodeNormalLatLong(n, gp.direction);
}

}  // namespace

void TraceGrid(int index, const DirtPass& dirt, GridWork& gridWork) {
    Vec3 p = GridPointPosition(index);
    const int cluster = GridPointCluster(p);
    LightGridPoint(index, p, cluster, dirt, gridWork);
}

LightCulls TraceGridPoints(const DirtPass& dirt) {
    // points are handed out in runs of a row, so that taking an item costs little beside
    // lighting it; a run's places come first, so that the dome's light is found for all of
    // them together (its rays of one direction walked in packets), then each point is lit
    static constexpr int run = 32;
    const int points = static_cast<int>(lumpGridPoints.size());
    const bool domeAhead = !bouncing && !lightOptions.noTrace && AnyDomeSun();
    const size_t numSuns = suns.size();
    return RunWorkersCounted<LightCulls>((points + run - 1) / run, true, [points, &dirt, domeAhead, numSuns](int) {
        GridWork work;
        Vec3 places[run];
        int clusters[run];
        for (int item = NextWorkItem(); item != -1; item = NextWorkItem()) {
            const int first = item * run;
            const int count = std::min(run, points - first);
            for (int j = 0; j < count; ++j) {
                places[j] = GridPointPosition(first + j);
                clusters[j] = GridPointCluster(places[j]);
            }
            if (domeAhead) {
                work.trace.testPatches = lightOptions.patchShadowCasting;
                DomeLightsOfSamples(places, nullptr, clusters, static_cast<size_t>(count), work.trace);
            }
            for (int j = 0; j < count; ++j) {
                work.trace.domeLights = domeAhead ? &work.trace.domeLightTable[static_cast<size_t>(j) * numSuns] : nullptr;
                LightGridPoint(first + j, places[j], clusters[j], dirt, work);
            }
            work.trace.domeLights = nullptr;
        }
        return work.culls;
    });
}

}  // namespace korvex
