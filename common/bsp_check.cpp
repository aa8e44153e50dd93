/*
 * Checks the numbers in the compiled map's global lumps, so that code which later follows an index
 * or a range stays inside the tables. The lumps must be loaded before either public function runs,
 * and nothing here changes them. The first number that fails ends the process through FatalError,
 * so each check may rely on those before it. The lightmap page check is a separate call, not part
 * of the general one.
 */
#include "common/bsp_check.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/bsp_file.h"
#include "common/mesh.h"
#include "common/messages.h"

namespace korvex {

namespace {

// The caller computes `ok` before the call, so an expression that indexes a lump needs that index
// checked by an earlier call.
void CheckRange(const std::string& path, bool ok, const char* what, size_t record) {
    if (!ok) {
        FatalError("%s: damaged compiled file (%s %zu out of range)", path.c_str(), what, record);
    }
}

// The 64-bit sum keeps two large 32-bit values from wrapping to a negative end. An empty range may
// start right at the end: with size 10, first 10 and count 0 pass, while count 1 fails.
bool InRange(int64_t first, int64_t count, size_t size) {
    return first >= 0 && count >= 0 && first + count <= static_cast<int64_t>(size);
}

void CheckSurfaceNumbers(const std::string& path) {
    for (size_t n = 0; n < lumpDrawSurfaces.size(); ++n) {
        const BSPDrawSurface& ds = lumpDrawSurfaces[n];
        CheckRange(path, ds.shaderNum >= 0 && static_cast<size_t>(ds.shaderNum) < lumpShaders.size(),
                   "draw surface shader", n);
        CheckRange(path, InRange(ds.firstVert, ds.numVerts, lumpDrawVerts.size()), "draw surface vertexes", n);
        CheckRange(path, InRange(ds.firstIndex, ds.numIndexes, lumpDrawIndexes.size()), "draw surface indexes", n);
        // The lump size is cast to signed because -1 is accepted here and would turn into a huge
        // number in an unsigned comparison.
        CheckRange(path, ds.fogNum >= -1 && ds.fogNum < static_cast<int64_t>(lumpFogs.size()), "draw surface fog", n);
        // a planar patch keeps its lightmap steps where a triangle list would be
        for (int k = 0; ds.surfaceType != MST_PATCH && k < ds.numIndexes; ++k) {
            int32_t index = lumpDrawIndexes[ds.firstIndex + k];
            // Indexes are held to the surface's own vertex count, not the lump's: with numVerts 4,
            // index 3 passes and 4 fails.
            CheckRange(path, index >= 0 && index < ds.numVerts, "draw surface index", n);
        }
        // The control grid must fit in the surface's vertexes, so a 3 by 3 patch needs at least 9;
        // spare vertexes are allowed.
        if (ds.surfaceType == MST_PATCH) {
            CheckRange(path,
                       ds.patchWidth >= 1 && ds.patchHeight >= 1 && ds.patchWidth <= MAX_EXPANDED_AXIS &&
                           ds.patchHeight <= MAX_EXPANDED_AXIS &&
                           static_cast<int64_t>(ds.patchWidth) * ds.patchHeight <= ds.numVerts,
                       "patch size of draw surface", n);
        }
    }
    // the world's bounds size the trace's search grids: they must be a real box
    if (!lumpModels.empty()) {
        const BSPModel& world = lumpModels[0];
        bool box = true;
        for (int k = 0; k < 3; ++k) {
            // The order test alone would let infinite bounds through, hence isfinite; a box that
            // is flat on an axis passes.
            box = box && std::isfinite(world.mins[k]) && std::isfinite(world.maxs[k]) && world.mins[k] <= world.maxs[k];
        }
        CheckRange(path, box, "world bounds of model", 0);
    }
    for (size_t m = 0; m < lumpModels.size(); ++m) {
        CheckRange(path, InRange(lumpModels[m].firstSurface, lumpModels[m].numSurfaces, lumpDrawSurfaces.size()),
                   "model surfaces", m);
        CheckRange(path, InRange(lumpModels[m].firstBrush, lumpModels[m].numBrushes, lumpBrushes.size()),
                   "model brushes", m);
    }
}

void CheckBrushNumbers(const std::string& path) {
    for (size_t b = 0; b < lumpBrushes.size(); ++b) {
        CheckRange(path, InRange(lumpBrushes[b].firstSide, lumpBrushes[b].numSides, lumpBrushSides.size()),
                   "brush sides", b);
    }
    for (size_t s = 0; s < lumpBrushSides.size(); ++s) {
        const BSPBrushSide& side = lumpBrushSides[s];
        CheckRange(path, side.planeNum >= 0 && static_cast<size_t>(side.planeNum) < lumpPlanes.size(),
                   "brush side plane", s);
        CheckRange(path, side.shaderNum >= 0 && static_cast<size_t>(side.shaderNum) < lumpShaders.size(),
                   "brush side shader", s);
    }
    for (size_t f = 0; f < lumpFogs.size(); ++f) {
        const BSPFog& fog = lumpFogs[f];
        CheckRange(path, fog.brushNum >= 0 && static_cast<size_t>(fog.brushNum) < lumpBrushes.size(), "fog brush", f);
        // This reads the fog's brush, so it must stay after the brushNum check. The side counts
        // within that brush: with 6 sides, -1 to 5 pass.
        CheckRange(path,
                   fog.visibleSide >= -1 && fog.visibleSide < lumpBrushes[static_cast<size_t>(fog.brushNum)].numSides,
                   "fog visible side", f);
        // Without a zero byte inside the fixed array, reading the name as a string would run past
        // the field.
        CheckRange(path, std::memchr(fog.shader, 0, sizeof(fog.shader)) != nullptr, "fog shader name", f);
    }
}

// The cluster count of the visibility header, 0 without visibility.
int CheckVisibilityHeader(const std::string& path) {
    if (lumpVisBytes.size() <= 8) {
        return 0;
    }
    int32_t header[2];
    std::memcpy(header, lumpVisBytes.data(), sizeof(header));
    // The header holds the cluster count and the bytes per row, one bit per cluster. For 100
    // clusters a row of 12 bytes gives 96 bits and fails; 13 gives 104, and the lump then needs at
    // least 8 + 100 * 13 = 1308 bytes.
    CheckRange(path,
               header[0] >= 0 && header[1] >= 0 &&
                   8 + static_cast<int64_t>(header[0]) * header[1] <= static_cast<int64_t>(lumpVisBytes.size()) &&
                   static_cast<int64_t>(header[1]) * 8 >= header[0],
               "visibility header", 0);
    return header[0];
}

void CheckTreeNumbers(const std::string& path) {
    // children point forward in the node table, so a walk from node 0 always ends
    for (size_t n = 0; n < lumpNodes.size(); ++n) {
        const BSPNode& node = lumpNodes[n];
        CheckRange(path, node.planeNum >= 0 && static_cast<size_t>(node.planeNum) < lumpPlanes.size(), "node plane",
                   n);
        for (int32_t child : node.children) {
            // A negative child names leaf -(child + 1), so -1 is leaf 0 and -5 is leaf 4. A node
            // child must be strictly greater than n, which also refuses a node that links to
            // itself.
            bool ok = child >= 0 ? static_cast<size_t>(child) > n && static_cast<size_t>(child) < lumpNodes.size()
                                 : static_cast<size_t>(-(static_cast<int64_t>(child) + 1)) < lumpLeafs.size();
            CheckRange(path, ok, "node child", n);
        }
    }
    // a world without nodes is its one leaf 0, which must be there
    CheckRange(path, !lumpLeafs.empty(), "leaf count", lumpLeafs.size());
    int numClusters = CheckVisibilityHeader(path);
    for (size_t l = 0; l < lumpLeafs.size(); ++l) {
        const BSPLeaf& leaf = lumpLeafs[l];
        CheckRange(path, InRange(leaf.firstLeafSurface, leaf.numLeafSurfaces, lumpLeafSurfaces.size()),
                   "leaf surfaces", l);
        CheckRange(path, InRange(leaf.firstLeafBrush, leaf.numLeafBrushes, lumpLeafBrushes.size()), "leaf brushes",
                   l);
        // Without visibility data there are no rows to bound a cluster number, so only values
        // below -1 are refused.
        CheckRange(path, leaf.cluster >= -1 && (lumpVisBytes.size() <= 8 || leaf.cluster < numClusters),
                   "leaf cluster", l);
    }
    // The leaf loop bounds only each leaf's slice of this list; the surface numbers stored in it
    // are checked here, whether or not a leaf uses them.
    for (size_t k = 0; k < lumpLeafSurfaces.size(); ++k) {
        CheckRange(path, lumpLeafSurfaces[k] >= 0 && static_cast<size_t>(lumpLeafSurfaces[k]) < lumpDrawSurfaces.size(),
                   "leaf surface", k);
    }
    for (size_t k = 0; k < lumpLeafBrushes.size(); ++k) {
        CheckRange(path, lumpLeafBrushes[k] >= 0 && static_cast<size_t>(lumpLeafBrushes[k]) < lumpBrushes.size(),
                   "leaf brush", k);
    }
}

}  // namespace

// Each of the three checks tests what it indexes itself, so their order decides only which damage
// is reported first.
void CheckCompiledFileNumbers(const std::string& path) {
    CheckSurfaceNumbers(path);
    CheckBrushNumbers(path);
    CheckTreeNumbers(path);
}

void CheckSurfaceLightmapPages(const std::string& path) {
    // Only the page number is followed: an engine reads the page it names. The block's position
    // and size and the vertexes' lightmap coordinates index nothing, in korvex or in an engine
    // (other tools leave a block at 0 with real coordinates), so they may hold anything.
    if (lumpLightBytes.empty()) {
        return;
    }
    // The division drops an incomplete last page: data for two and a half pages counts as 2, so
    // page 1 passes and page 2 fails.
    const size_t pages = lumpLightBytes.size() / LIGHTMAP_BYTES;
    for (size_t n = 0; n < lumpDrawSurfaces.size(); ++n) {
        const BSPDrawSurface& ds = lumpDrawSurfaces[n];
        // Negative page numbers pass, and are tested first because the cast would make them huge.
        CheckRange(path, ds.lightmapNum < 0 || static_cast<size_t>(ds.lightmapNum) < pages, "draw surface lightmap",
                   n);
    }
}

}  // namespace korvex
