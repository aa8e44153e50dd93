#include "compile/surface_lightmap.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "common/bsp_file.h"
#include "common/entities.h"
#include "common/mesh.h"
#include "common/messages.h"
#include "common/shaders.h"
#include "common/vec_math.h"
#include "compile/compile_options.h"
#include "compile/map_brush.h"
#include "compile/surface.h"

namespace korvex {

std::vector<int> allocatedColumns(LIGHTMAP_SIZE, 0);
int numLightmapPages = 1;
LightmapAllocationCounts lightmapAllocationCounts;

namespace {

// Surface bits of "pointlight" and "nolightmap": such surfaces are lit per vertex.
constexpr int32_t VERTEX_LIT_SURFACE_BITS = 0xC00;

// Curved patches are flattened with this error and span length before their lightmap is sized.
constexpr float PATCH_LIGHTMAP_ERROR = 8.0f;
constexpr float PATCH_LIGHTMAP_LENGTH = 999.0f;

// One lit shader of the entity and the head of its chain of surfaces.
struct ShaderChain {
    const ShaderInfo* shader = nullptr;
    DrawSurf* head = nullptr;
};

Vec3 Position(const DrawVert& dv) { return Vec3{dv.xyz[0], dv.xyz[1], dv.xyz[2]}; }

// Counts go out through "%9d": past the int range they print as the largest int.
int PrintableCount(int64_t count) { return static_cast<int>(std::min<int64_t>(count, INT_MAX)); }

bool WantsLightmap(const DrawSurf& ds) {
    return ds.shader != nullptr && (ds.shader->surfaceFlags & VERTEX_LIT_SURFACE_BITS) == 0 &&
           ds.vertCount() > 0;
}

// Puts `ds` at the head of its shader's chain, adding the shader when it is new.
void ChainSurface(std::vector<ShaderChain>& chains, DrawSurf& ds) {
    for (ShaderChain& chain : chains) {
        if (chain.shader == ds.shader) {
            ds.nextLightmapSurf = chain.head;
            chain.head = &ds;
            return;
        }
    }
    if (chains.size() >= MAX_MAP_SHADERS) {
        FatalError("MAX_MAP_SHADERS");
    }
    ds.nextLightmapSurf = nullptr;
    chains.push_back(ShaderChain{ds.shader, &ds});
}

// Gives `ds` a w x h block in the current page (its page and position), opening one new page
// when the current one is full.
void ReserveSurfaceBlock(DrawSurf& ds, int w, int h) {
    int x = 0;
    int y = 0;
    if (!ReserveLightmapBlock(w, h, x, y)) {
        NewLightmapPage();
        if (!ReserveLightmapBlock(w, h, x, y)) {
            FatalError("Entity %i, brush %i: Lightmap allocation failed", ds.brush ? ds.brush->entityIndex : -1,
                       ds.brush ? ds.brush->brushIndex : -1);
        }
    }
    ds.lightmapIndex = numLightmapPages - 1;
    ds.lightmapX = x;
    ds.lightmapY = y;
    ds.lightmapWidth = w;
    ds.lightmapHeight = h;
}

// The block side for a size in luxels along one axis: at most LIGHTMAP_SIZE, the step vector
// shrunk to match when the size is cut. A size that is not a number counts as 1 luxel.
int ClipBlockSide(double size, Vec3& step) {
    double side = std::trunc(size);
    if (!(side >= 1.0)) {
        return 1;
    }
    if (side > LIGHTMAP_SIZE) {
        step *= static_cast<float>(LIGHTMAP_SIZE) / static_cast<float>(side);
        return LIGHTMAP_SIZE;
    }
    return static_cast<int>(side);
}

// One lightmap coordinate: the luxel offset along the block plus the block's position, at the
// luxel's centre. Very large faces scaled down to 128 luxels would reach past the block's far
// edge, so the offset is held inside the block.
float LightmapCoordinate(float offset, int side, int blockStart) {
    float held = offset >= 0 ? std::min(offset, static_cast<float>(side) - 0.5f) : 0.0f;  // NaN: 0
    return (held + static_cast<float>(blockStart) + 0.5f) / static_cast<float>(LIGHTMAP_SIZE);
}

// Turns a luxel-space step into a world step of one luxel along its axis, moved into the plane
// with normal `n` along `axis`. A plane parallel to the axis (or no plane) leaves it unmoved.
Vec3 WorldLuxelStep(Vec3 v, const Vec3& n, int axis) {
    float lengthSquared = DotProduct(v, v);
    if (lengthSquared > 0) {
        v *= 1.0f / lengthSquared;
    }
    if (n[axis] != 0) {
        v[axis] -= DotProduct(n, v) / n[axis];
    }
    return v;
}

// For each expanded line of a subdivided mesh, the line of the mesh it was cut from: the
// pieces[s] lines of span s come from line s, the last line from the last line.
std::vector<int> ExpandedLineSources(const std::vector<int>& pieces, int lines) {
    std::vector<int> sources;
    for (size_t s = 0; s < pieces.size(); s++) {
        sources.insert(sources.end(), static_cast<size_t>(std::max(pieces[s], 1)), static_cast<int>(s));
    }
    sources.push_back(std::max(lines - 1, 0));
    return sources;
}

// The first expanded line that comes from line `line` or a later one, the last line if none.
int FirstExpandedLine(const std::vector<int>& sources, int line) {
    for (size_t i = 0; i < sources.size(); i++) {
        if (sources[i] >= line) {
            return static_cast<int>(i);
        }
    }
    return static_cast<int>(sources.size()) - 1;
}

// How a surface's bounds map onto its block: the snapped minimum corner, the projection axis,
// the block size and the luxel-space steps (one per luxel, shrunk when the block was cut).
struct LuxelGrid {
    Vec3 mins;
    int axis = 2;
    int w = 1;
    int h = 1;
    Vec3 vec0;
    Vec3 vec1;
};

// Snaps the surface's bounds outwards to whole luxels of its sample size (in double precision)
// and picks the axis: the largest signed component of the lightmap axis, z before x before y.
// Fatal "Chose a 0 valued axis" when that component is 0.
LuxelGrid MeasureLuxelGrid(const DrawSurf& ds) {
    Vec3 lo;
    Vec3 hi;
    ResetBounds(lo, hi);
    for (const DrawVert& dv : ds.verts) {
        ExtendBounds(Position(dv), lo, hi);
    }
    LuxelGrid grid;
    const double ss = ds.sampleSize;
    double size[3];
    for (int axis = 0; axis < 3; axis++) {
        double low = std::floor(lo[axis] / ss) * ss;
        double high = std::ceil(hi[axis] / ss) * ss;
        grid.mins[axis] = static_cast<float>(low);
        size[axis] = (high - low) / ss + 1;
    }

    const Vec3& la = ds.lightmapAxis;
    const float luxel = 1.0f / static_cast<float>(ds.sampleSize);
    int across = 0;  // the axes of the block's width and height
    int down = 1;
    if (la.z >= la.x && la.z >= la.y) {
        grid.axis = 2;
    } else if (la.x >= la.y && la.x >= la.z) {
        grid.axis = 0, across = 1, down = 2;
    } else {
        grid.axis = 1, down = 2;
    }
    if (la[grid.axis] == 0) {
        FatalError("Chose a 0 valued axis");
    }
    grid.vec0[across] = luxel;
    grid.vec1[down] = luxel;
    grid.w = ClipBlockSide(size[across], grid.vec0);
    grid.h = ClipBlockSide(size[down], grid.vec1);
    return grid;
}

}  // namespace

void ResetLightmapAllocation() {
    allocatedColumns.assign(LIGHTMAP_SIZE, 0);
    numLightmapPages = 1;
    lightmapAllocationCounts = LightmapAllocationCounts{};
}

void NewLightmapPage() {
    allocatedColumns.assign(LIGHTMAP_SIZE, 0);
    numLightmapPages++;
}

bool ReserveLightmapBlock(int w, int h, int& x, int& y) {
    if (w < 1 || h < 1 || w > LIGHTMAP_SIZE || h > LIGHTMAP_SIZE) {
        return false;
    }
    if (allocatedColumns.size() != static_cast<size_t>(LIGHTMAP_SIZE)) {
        allocatedColumns.resize(LIGHTMAP_SIZE, 0);
    }
    // the lowest start wins: a later start must sit strictly lower than the best so far
    int best = LIGHTMAP_SIZE;
    int bestX = 0;
    for (int i = 0; i <= LIGHTMAP_SIZE - w; i++) {
        int top = 0;
        int j = 0;
        for (; j < w; j++) {
            int height = allocatedColumns[static_cast<size_t>(i + j)];
            if (height >= best) {
                break;
            }
            top = std::max(top, height);
        }
        if (j == w) {
            bestX = i;
            best = top;
        }
    }
    if (best + h > LIGHTMAP_SIZE) {
        return false;
    }
    for (int i = 0; i < w; i++) {
        allocatedColumns[static_cast<size_t>(bestX + i)] = best + h;
    }
    x = bestX;
    y = best;
    return true;
}

void AllocateSurfaceLightmap(DrawSurf& ds) {
    if (ds.sampleSize < 1 || ds.verts.empty()) {
        return;
    }
    if (ds.surfaceType == DS_PATCH && (ds.planeIndex < 0 || compileOptions.nopatchfix)) {
        AllocatePatchLightmap(ds);
        return;
    }

    LuxelGrid grid = MeasureLuxelGrid(ds);
    int w = grid.w;
    int h = grid.h;
    if (!ds.isPlanar) {
        lightmapAllocationCounts.nonPlanarTexels += static_cast<int64_t>(w) * h;
    }
    lightmapAllocationCounts.exactTexels += static_cast<int64_t>(w) * h;

    ReserveSurfaceBlock(ds, w, h);
    const int x = ds.lightmapX;
    const int y = ds.lightmapY;

    // vertex coordinates in the page, from the luxel-space steps
    for (DrawVert& dv : ds.verts) {
        Vec3 d = Position(dv) - grid.mins;
        dv.lightmap[0] = LightmapCoordinate(DotProduct(d, grid.vec0), w, x);
        dv.lightmap[1] = LightmapCoordinate(DotProduct(d, grid.vec1), h, y);
    }

    // world projection: the origin and both steps moved onto the surface's plane along the axis
    const Vec3 n = ds.lightmapVecs[2];
    const int axis = grid.axis;
    float planeDist = DotProduct(n, Position(ds.verts[0]));
    Vec3 origin = grid.mins;
    if (n[axis] != 0) {
        origin[axis] -= (DotProduct(n, grid.mins) - planeDist) / n[axis];
    }
    ds.lightmapOrigin = origin;
    ds.lightmapVecs[0] = WorldLuxelStep(grid.vec0, n, axis);
    ds.lightmapVecs[1] = WorldLuxelStep(grid.vec1, n, axis);
    if (ds.surfaceType == DS_PATCH) {
        lightmapAllocationCounts.planarPatchLightmaps++;
    }
}

void AllocatePatchLightmap(DrawSurf& ds) {
    if (ds.sampleSize < 1 || ds.patchWidth < 1 || ds.patchHeight < 1 ||
        static_cast<size_t>(ds.patchWidth) * static_cast<size_t>(ds.patchHeight) != ds.verts.size()) {
        return;
    }

    // the patch as drawn: flattened onto its curve without straight lines
    std::vector<int> widths;
    std::vector<int> heights;
    int reducedWidth = 0;
    int reducedHeight = 0;
    {
        Mesh control{ds.patchWidth, ds.patchHeight, ds.verts};
        Mesh subdivided = SubdivideMeshToError(control, PATCH_LIGHTMAP_ERROR, PATCH_LIGHTMAP_LENGTH);
        ProjectMeshOntoCurve(subdivided);
        Mesh reduced = RemoveFlatMeshLines(subdivided);
        ReleaseMesh(subdivided);
        reducedWidth = reduced.width;
        reducedHeight = reduced.height;
        // only the size of the quad mesh matters, and the piece tables give it
        SubdivideMeshQuads(reduced, static_cast<float>(ds.sampleSize), LIGHTMAP_SIZE, widths, heights);
    }
    std::vector<int> columnSources = ExpandedLineSources(widths, reducedWidth);
    std::vector<int> rowSources = ExpandedLineSources(heights, reducedHeight);
    int w = static_cast<int>(columnSources.size());
    int h = static_cast<int>(rowSources.size());
    lightmapAllocationCounts.exactTexels += static_cast<int64_t>(w) * h;

    ReserveSurfaceBlock(ds, w, h);
    const int x = ds.lightmapX;
    const int y = ds.lightmapY;

    for (int j = 0; j < ds.patchHeight; j++) {
        int r = FirstExpandedLine(rowSources, j);
        for (int i = 0; i < ds.patchWidth; i++) {
            int c = FirstExpandedLine(columnSources, i);
            DrawVert& dv = ds.verts[static_cast<size_t>(j) * static_cast<size_t>(ds.patchWidth) + static_cast<size_t>(i)];
            dv.lightmap[0] = (static_cast<float>(c + x) + 0.5f) / static_cast<float>(LIGHTMAP_SIZE);
            dv.lightmap[1] = (static_cast<float>(r + y) + 0.5f) / static_cast<float>(LIGHTMAP_SIZE);
        }
    }
}

void AllocateLightmaps(int entityNum) {
    PrintLevel(MSG_VERBOSE, "--- AllocateLightmaps ---\n");
    size_t first = 0;
    if (entityNum >= 0 && static_cast<size_t>(entityNum) < entities.size()) {
        first = static_cast<size_t>(std::max(entities[static_cast<size_t>(entityNum)].firstDrawSurf, 0));
    }

    // chain the lit surfaces per shader: faces and patches first, then lit terrain and meta
    std::vector<ShaderChain> chains;
    for (size_t i = first; i < drawSurfs.size(); i++) {
        DrawSurf& ds = drawSurfs[i];
        if ((ds.surfaceType == DS_FACE || ds.surfaceType == DS_PATCH) && WantsLightmap(ds)) {
            ChainSurface(chains, ds);
        }
    }
    for (size_t i = first; i < drawSurfs.size(); i++) {
        DrawSurf& ds = drawSurfs[i];
        if ((ds.surfaceType == DS_TERRAIN || ds.surfaceType == DS_META) && WantsLightmap(ds) &&
            Vec3Length(ds.lightmapAxis) > 0) {
            ChainSurface(chains, ds);
        }
    }
    PrintLevel(MSG_VERBOSE, "%9d unique shaders\n", static_cast<int>(chains.size()));

    // within a shader the chain runs from the last surface found to the first
    for (const ShaderChain& chain : chains) {
        for (DrawSurf* ds = chain.head; ds != nullptr; ds = ds->nextLightmapSurf) {
            AllocateSurfaceLightmap(*ds);
        }
    }

    const LightmapAllocationCounts& counts = lightmapAllocationCounts;
    int64_t pages = numLightmapPages;
    PrintLevel(MSG_VERBOSE, "%9d exact lightmap texels\n", PrintableCount(counts.exactTexels));
    PrintLevel(MSG_VERBOSE, "%9d block lightmap texels\n",
               PrintableCount(pages * LIGHTMAP_SIZE * LIGHTMAP_SIZE));
    PrintLevel(MSG_VERBOSE, "%9d non-planar or terrain lightmap texels\n", PrintableCount(counts.nonPlanarTexels));
    PrintLevel(MSG_VERBOSE, "%9d planar patch lightmaps\n", PrintableCount(counts.planarPatchLightmaps));
    PrintLevel(MSG_VERBOSE, "%9d lightmap textures, size: %d Kbytes\n", numLightmapPages,
               PrintableCount(pages * static_cast<int64_t>(LIGHTMAP_BYTES) / 1024));
}

}  // namespace korvex
