#include "light/light_vertex.h"

#include <algorithm>

#include "common/bsp_file.h"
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
// reach the surface.
void IlluminateUnmappedVertexes(int n, const DirtPass& dirt, TraceWork& work) {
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
    numVertexesIlluminated += lit;
    ReleaseLightList(work);
}

}  // namespace

void IlluminateVertexes(int n, const DirtPass& dirt, TraceWork& work) {
    if (surfaceLightInfos[n].rawLightmap >= 0) {
        IlluminateLightmappedVertexes(n);
    } else if (!lightOptions.noVertexLighting) {
        IlluminateUnmappedVertexes(n, dirt, work);
    }
}

void IlluminateAllVertexes(const DirtPass& dirt) {
    // Most surfaces take little time, so they are handed out in runs of neighbours, and a worker
    // does not queue on the work lock for each. A level has either few enough surfaces that a
    // run is one surface, or at least 160 runs, so the progress tenths are the same either way.
    const int surfaces = static_cast<int>(lumpDrawSurfaces.size());
    const int run = std::max(1, surfaces / 160);
    RunWorkers((surfaces + run - 1) / run, true, [surfaces, run, &dirt](int) {
        TraceWork work;
        for (int item = NextWorkItem(); item != -1; item = NextWorkItem()) {
            for (int n = item * run; n < surfaces && n < item * run + run; ++n) {
                IlluminateVertexes(n, dirt, work);
            }
        }
    });
}

}  // namespace korvex
