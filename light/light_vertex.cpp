#include "light/light_vertex.h"

#include <algorithm>

#include "common/bsp_file.h"
#include "common/debug_colors.h"
#include "common/shaders.h"
#include "common/work_items.h"
#include "light/light_dirt.h"
#include "light/light_driver.h"
#include "light/light_entity_shadows.h"
#include "light/light_raw.h"
#include "light/light_sample.h"
#include "light/light_store.h"

namespace korvex {

namespace {

// A surface without a lightmap: each vertex is a sample of its own, lit by the lights that may
// reach the surface. Returns how many it lit.
int IlluminateUnmappedVertexes(int n, const DirtPass& dirt, TraceWork& work) {
    const BSPDrawSurface& ds = lumpDrawSurfaces[n];
    const ShaderInfo* si = surfaceLightInfos[n].shader;
    bool shadows = si == nullptr || si->vertexShadows != 0;
    bool sun = si != nullptr && si->forceSunlight != 0;
    const bool unshadowed = SurfaceUnshadowed(n);
    const float brightness = si != nullptr ? si->lightmapBrightness : 1.0f;
    work.testPatches = lightOptions.patchShadowCasting;
    CollectLightsForSurface(n, work);
    int lit = 0;
    for (int k = 0; k < ds.numVerts; ++k) {
        int v = ds.firstVert + k;
        DrawVert& dv = lightVerts[v];
        Vec3 origin{dv.xyz[0], dv.xyz[1], dv.xyz[2]};
        int cluster = PointCluster(origin, -0.125f);
        if (cluster < 0) {
            continue;
        }
        Vec3 normal{dv.normal[0], dv.normal[1], dv.normal[2]};
        Vec3 light = unshadowed ? UnshadowedLightAtSample(cluster, origin, normal, work)
                                : LightAtSample(cluster, origin, normal, shadows, sun, work);
        vertexLightPass[v] = OccludeVertexLight(dirt, si, origin, normal, light, work);
        // the shader's brightness scales what is stored, as for a lightmap; radiosity reflects
        // the light itself
        vertexLightTotal[v] += brightness != 1.0f ? vertexLightPass[v] * brightness : vertexLightPass[v];
        ColorToRGBBytes(vertexLightTotal[v], dv.color);
        vertexLightComputed[v] = 1;
        ++lit;
    }
    ReleaseLightList(work);
    return lit;
}

}  // namespace

int IlluminateVertexes(int n, const DirtPass& dirt, TraceWork& work) {
    if (surfaceLightInfos[n].rawLightmap >= 0) {
        return IlluminateLightmappedVertexes(n);
    }
    if (!lightOptions.noVertexLighting) {
        return IlluminateUnmappedVertexes(n, dirt, work);
    }
    return 0;
}

LightPassCounts IlluminateAllVertexes(const DirtPass& dirt) {
    // Most surfaces take little time, so they are handed out in runs of neighbours, and a worker
    // does not queue on the work lock for each. A level has either few enough surfaces that a
    // run is one surface, or at least 160 runs, so the progress tenths are the same either way.
    const int surfaces = static_cast<int>(lumpDrawSurfaces.size());
    const int run = std::max(1, surfaces / 160);
    return RunWorkersCounted<LightPassCounts>((surfaces + run - 1) / run, true, [surfaces, run, &dirt](int) {
        TraceWork work;
        LightPassCounts counts;
        for (int item = NextWorkItem(); item != -1; item = NextWorkItem()) {
            for (int n = item * run; n < surfaces && n < item * run + run; ++n) {
                counts.vertexes += IlluminateVertexes(n, dirt, work);
            }
        }
        counts.listCulls = work.listCulls;
        return counts;
    });
}

// ---- vertex colours of lightmapped surfaces

namespace {

// A luxel counts as lit when any channel is above the ambient light.
bool LuxelIsLit(const float* luxel) {
    return luxel[0] > ambientColor.x || luxel[1] > ambientColor.y || luxel[2] > ambientColor.z;
}

// The average of the lit luxels in the smallest square around (x, y) that has any. The squares
// inside it held none, so only its ring is read, row by row and left to right.
Vec3 NearestLitLuxels(const RawLightmap& lm, int x, int y) {
    Vec3 color;
    float weight = 0;
    int reach = std::max(lm.sw, lm.sh);
    for (int r = 0; r < reach && weight <= 0; ++r) {
        for (int sy = std::max(0, y - r); sy <= std::min(lm.sh - 1, y + r); ++sy) {
            bool edgeRow = sy == y - r || sy == y + r;
            int step = edgeRow || r == 0 ? 1 : 2 * r;
            for (int sx = x - r; sx <= x + r; sx += step) {
                if (sx < 0 || sx >= lm.sw) {
                    continue;
                }
                int i = sy * lm.sw + sx;
                const float* luxel = &lm.luxels[4 * i];
                if (lm.luxelClusters[i] < 0 || !LuxelIsLit(luxel)) {
                    continue;
                }
                color += Vec3{luxel[0], luxel[1], luxel[2]};
                weight += luxel[3];
            }
        }
    }
    return weight > 0 ? color * (1.0f / weight) : ambientColor;
}

bool AnyLitLuxel(const RawLightmap& lm) {
    for (size_t i = 0; i < lm.luxelClusters.size(); ++i) {
        if (lm.luxelClusters[i] >= 0 && LuxelIsLit(&lm.luxels[4 * i])) {
            return true;
        }
    }
    return false;
}

}  // namespace

int IlluminateLightmappedVertexes(int n) {
    int index = surfaceLightInfos[n].rawLightmap;
    if (index < 0) {
        return 0;
    }
    const RawLightmap& lm = rawLightmaps[index];
    if (lm.sw < 1 || lm.sh < 1) {
        return 0;
    }
    const BSPDrawSurface& ds = lumpDrawSurfaces[n];
    // a lightmap with no lit luxel gives every vertex the ambient light without a search
    const bool search = !lightOptions.normalmapMode && !lightOptions.debugSurfaces && AnyLitLuxel(lm);
    for (int k = 0; k < ds.numVerts; ++k) {
        int v = ds.firstVert + k;
        DrawVert& dv = lightVerts[v];
        auto cell = [](float coord, int size) {
            int i = std::isfinite(coord) ? static_cast<int>(std::clamp(coord, -1.0f, 1e6f)) : 0;
            return std::clamp(i, 0, size - 1);
        };
        Vec3 col;
        if (lightOptions.normalmapMode) {
            for (int c = 0; c < 3; ++c) {
                col[c] = dv.normal[c] > 0 ? 255 * dv.normal[c] : 1;
            }
        } else if (lightOptions.debugSurfaces) {
            const uint8_t* debug = DEBUG_COLORS[n % NUM_DEBUG_COLORS];
            col = Vec3{static_cast<float>(debug[0]), static_cast<float>(debug[1]), static_cast<float>(debug[2])};
        } else if (search) {
            col = NearestLitLuxels(lm, cell(dv.lightmap[0], lm.sw), cell(dv.lightmap[1], lm.sh));
        } else {
            col = ambientColor;
        }
        vertexLightPass[v] = col;
        vertexLightTotal[v] += col;
        ColorToRGBBytes(vertexLightTotal[v], dv.color);
        vertexLightComputed[v] = 1;
    }
    return ds.numVerts;
}

}  // namespace korvex
