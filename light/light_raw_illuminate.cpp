#include "light/light_raw.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>

#include "common/debug_colors.h"
#include "common/image_sample.h"
#include "common/mesh.h"
#include "common/messages.h"
#include "common/platform.h"
#include "common/work_items.h"
#include "light/light_dirt.h"
#include "light/light_dome_batch.h"
#include "light/light_driver.h"
#include "light/light_entity_shadows.h"
#include "light/light_sample.h"
#include "light/light_sources.h"
#include "light/light_store.h"
#include "light/light_sun.h"

namespace korvex {

// ---- illumination

namespace {

// Luxels whose dome light is found together, ahead of the rest of their light.
constexpr size_t DOME_BATCH = 128;

// The light of every mapped luxel; returns how many were lit. When the luxels trace a sky
// dome, its light is found for DOME_BATCH luxels at a time before their light is summed (in the
// same order, so every luxel gets the same light as when each traces its dome alone).
int LightMappedLuxels(RawLightmap& lm, int n, const DirtPass& dirt, TraceWork& work) {
    int illuminated = 0;
    // a raw lightmap never mixes surfaces lit with and without shadow rays: its first surface
    // speaks for all
    const bool unshadowed = lm.numLightSurfaces > 0 && SurfaceUnshadowed(lightSurfaces[static_cast<size_t>(lm.firstLightSurface)]);
    const bool occlusion = dirt.dirt || dirt.flood;
    // the dome is traced for every lit luxel here unless a cheap run stops a bright one early
    const bool domeAhead = !unshadowed && !lightOptions.normalmapMode && !lightOptions.debugSurfaces &&
                           !lightOptions.noTrace && !lightOptions.cheapMode && !bouncing && AnyDomeSun();
    const size_t numSuns = suns.size();
    for (size_t i = 0; i < lm.luxelClusters.size(); ++i) {
        if (domeAhead && i % DOME_BATCH == 0) {
            const size_t batch = std::min(DOME_BATCH, lm.luxelClusters.size() - i);
            DomeLightsOfSamples(&lm.luxelOrigins[i], &lm.luxelNormals[i], &lm.luxelClusters[i], batch, work);
        }
        int cluster = lm.luxelClusters[i];
        if (cluster < 0) {
            continue;
        }
        float* luxel = &lm.luxels[4 * i];
        Vec3 color;
        if (lightOptions.normalmapMode) {
            for (int k = 0; k < 3; ++k) {
                float v = lm.luxelNormals[i][k];
                color[k] = v > 0 ? 255 * v : 1;
            }
        } else if (lightOptions.debugSurfaces) {
            const uint8_t* debug = DEBUG_COLORS[n % NUM_DEBUG_COLORS];
            color = Vec3{static_cast<float>(debug[0]), static_cast<float>(debug[1]), static_cast<float>(debug[2])};
        } else {
            if (domeAhead) {
                work.domeLights = &work.domeLightTable[(i % DOME_BATCH) * numSuns];
            }
            color = unshadowed ? UnshadowedLightAtSample(cluster, lm.luxelOrigins[i], lm.luxelNormals[i], work)
                               : LightAtSample(cluster, lm.luxelOrigins[i], lm.luxelNormals[i], true, false, work);
            work.domeLights = nullptr;
            if (occlusion) {
                color = OccludeLuxelLight(dirt, lm, i, color, work);
            }
        }
        luxel[0] = color.x;
        luxel[1] = color.y;
        luxel[2] = color.z;
        luxel[3] = 1;
        ++illuminated;
    }
    return illuminated;
}

// Unmapped luxels (and with filtering every luxel) take the average of themselves and their
// mapped neighbours, in row order, so a luxel averaged earlier counts with its new value.
void AverageWithNeighbours(RawLightmap& lm) {
    for (int y = 0; y < lm.sh; ++y) {
        for (int x = 0; x < lm.sw; ++x) {
            int i = y * lm.sw + x;
            bool mapped = lm.luxelClusters[i] >= 0;
            if (mapped && !lightOptions.lightmapFilter) {
                continue;
            }
            float sum[4] = {0, 0, 0, 0};
            if (mapped) {
                for (int k = 0; k < 4; ++k) {
                    sum[k] = lm.luxels[4 * i + k];
                }
            }
            ForEachNeighbourLuxel(lm, x, y, [&lm, &sum](int j) {
                if (lm.luxelClusters[j] < 0 || lm.luxels[4 * j + 3] == 0) {
                    return;
                }
                for (int k = 0; k < 4; ++k) {
                    sum[k] += lm.luxels[4 * j + k];
                }
            });
            if (sum[3] == 0) {
                continue;
            }
            for (int k = 0; k < 3; ++k) {
                lm.luxels[4 * i + k] = sum[k] / sum[3];
            }
            lm.luxels[4 * i + 3] = 1;
            if (!mapped) {
                lm.luxelClusters[i] = LUXEL_FILLED;
            }
        }
    }
}

}  // namespace

void IlluminateRawLightmap(int n, const DirtPass& dirt, TraceWork& work, LightPassCounts& counts) {
    RawLightmap& lm = rawLightmaps[n];
    CollectLightsForBounds(lm.mins, lm.maxs, lm.hasPlane ? &lm.planeNormal : nullptr, -1, LIGHT_SURFACES, work);
    KeepLightsForSamples(lm.luxelOrigins.data(), lm.luxelNormals.data(), lm.luxelClusters.data(),
                         lm.luxelClusters.size(), work);
    work.testPatches = lightOptions.patchShadowCasting ? 1 : 0;
    std::fill(lm.luxels.begin(), lm.luxels.end(), 0.0f);
    counts.illuminated += LightMappedLuxels(lm, n, dirt, work);
    AverageWithNeighbours(lm);
    ReleaseLightList(work);
}

}  // namespace korvex
