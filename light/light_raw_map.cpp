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
#include "light/light_driver.h"
#include "light/light_entity_shadows.h"
#include "light/light_sample.h"
#include "light/light_sources.h"
#include "light/light_store.h"

namespace korvex {

// ---- mapping

namespace {

// The smallest squared edge, in luxels, that a luxel triangle is still split at; a threshold of
// zero would otherwise split without end.
constexpr float MIN_SPLIT_THRESHOLD = 0.0625f;

Vec3 Position(const DrawVert& v) { return Vec3{v.xyz[0], v.xyz[1], v.xyz[2]}; }
Vec3 Normal(const DrawVert& v) { return Vec3{v.normal[0], v.normal[1], v.normal[2]}; }

// The zeroed luxel buffers of a completed raw lightmap, every luxel unmapped.
void AllocateLuxelBuffers(RawLightmap& lm) {
    size_t n = static_cast<size_t>(lm.sw) * static_cast<size_t>(lm.sh);
    lm.luxels.assign(4 * n, 0.0f);
    lm.luxelOrigins.assign(n, Vec3{});
    lm.luxelNormals.assign(n, Vec3{});
    lm.luxelClusters.assign(n, LUXEL_UNMAPPED);
    lm.storedLuxels.assign(3 * static_cast<size_t>(lm.w) * static_cast<size_t>(lm.h), 0.0f);
    if (lightOptions.bounce > 0) {
        lm.bounceLuxels.assign(3 * static_cast<size_t>(lm.w) * static_cast<size_t>(lm.h), 0.0f);
    }
}

// The shader's sample offset ("korvex_lightmapsampleoffset"): the sample point pushed that far
// out along the normal, so that the small bumps of a terrain do not shadow its own luxels.
void OffsetSamplePoint(const ShaderInfo* si, const Vec3& normal, Vec3& p) {
    if (si != nullptr && si->lightmapSampleOffset != 0) {
        p = Vec3MulAdd(p, si->lightmapSampleOffset, normal);
    }
}

// The luxel that a vertex's lightmap coordinates fall in, held inside the lightmap; a coordinate
// that is no number reads as 0.
void LuxelAt(const RawLightmap& lm, const DrawVert& dv, int& x, int& y) {
    x = std::clamp(static_cast<int>(std::isfinite(dv.lightmap[0]) ? std::clamp(dv.lightmap[0], -1.0f, 1e6f) : 0.0f), 0,
                   lm.sw - 1);
    y = std::clamp(static_cast<int>(std::isfinite(dv.lightmap[1]) ? std::clamp(dv.lightmap[1], -1.0f, 1e6f) : 0.0f), 0,
                   lm.sh - 1);
}

// The normal a luxel is lit with: the vertex's, or bent by the shader's normal map.
Vec3 MappedLuxelNormal(const ShaderInfo* si, const DrawVert& dv) {
    Vec3 vertexNormal = Normal(dv);
    Vec3 mappedNormal = vertexNormal;
    if (si != nullptr && !si->normalPixels.empty()) {
        float rgba[4];
        SampleImage(si->normalPixels.data(), si->normalWidth, si->normalHeight, dv.st, rgba);
        Vec3 right, up;
        PerpendicularVectors(vertexNormal, right, up);
        Vec3 bent = right * ((rgba[0] - 127) * 0.007843138f) + up * ((rgba[1] - 127) * 0.007843138f) +
                    vertexNormal * ((rgba[2] - 127) * 0.007843138f);
        Vec3Normalize(bent, mappedNormal);
    }
    return mappedNormal;
}

// Where luxel (x, y) lies: on the lightmap's grid moved onto the plane along the lightmap's axis
// (a curved patch's luxel lies at its vertex), with the surface's normal and two axes across it.
struct LuxelSpot {
    Vec3 origin;
    Vec3 normal;
    Vec3 axis0;
    Vec3 axis1;
};

LuxelSpot LuxelOnSurface(const RawLightmap& lm, const DrawVert& dv, int x, int y, const Vec3& planeNormal,
                         float planeDist) {
    LuxelSpot spot;
    Vec3& p = spot.origin;
    if (lm.hasVecs) {
        p = lm.origin + static_cast<float>(x) * lm.vecs[0] + static_cast<float>(y) * lm.vecs[1];
        int a = lm.axisIndex;
        if (planeNormal[a] != 0) {
            p[a] -= (DotProduct(planeNormal, p) - planeDist) / planeNormal[a];
        }
    } else {
        p = Position(dv);
    }
    if (lm.hasPlane) {
        spot.normal = lm.planeNormal;
        spot.axis0 = lm.vecs[0];
        spot.axis1 = lm.vecs[1];
    } else {
        spot.normal = planeNormal;
        PerpendicularVectors(spot.normal, spot.axis0, spot.axis1);
    }
    return spot;
}

// Lifts the luxel off the surface and looks for a free spot near it: the lifted point, then
// eight half-luxel nudges across the surface, then the vertex lifted along its own normal. Moves
// spot.origin to the spot found and returns its cluster, or -1 when all lie in solid.
int FindFreeSpot(const RawLightmap& lm, const ShaderInfo* si, const DrawVert& dv, LuxelSpot& spot) {
    Vec3& p = spot.origin;
    const Vec3& n = spot.normal;
    if (lm.axisIndex == -1) {
        p += n;
    } else if (n[lm.axisIndex] >= 0) {
        p[lm.axisIndex] += 1;
    } else {
        p[lm.axisIndex] -= 1;
    }
    OffsetSamplePoint(si, n, p);
    int c = PointCluster(p, 0.125f);
    static constexpr float nudges[8][2] = {{-0.5f, 0},    {0.5f, 0},     {0, 0.5f},    {0, -0.5f},
                                           {-0.5f, 0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, -0.5f}};
    for (int k = 0; k < 8 && c < 0; ++k) {
        Vec3 q = p + nudges[k][0] * spot.axis0 + nudges[k][1] * spot.axis1;
        c = PointCluster(q, 0.125f);
        if (c >= 0) {
            p = q;
        }
    }
    if (c < 0) {
        Vec3 q = Position(dv) + Normal(dv);
        c = PointCluster(q, 0.125f);
        if (c >= 0) {
            p = q;
        }
    }
    return c;
}

// Maps one vertex's luxel: finds the luxel, the normal it is lit with, its place on the surface
// and a free spot near that, and records them (or marks it occluded); a luxel already mapped
// only adds the normal and the weight. Returns its cluster, or LUXEL_OCCLUDED.
int MapOneLuxel(RawLightmap& lm, const ShaderInfo* si, const DrawVert& dv, const Vec3& planeNormal,
                float planeDist, int pass, LightPassCounts& counts) {
    int x, y;
    LuxelAt(lm, dv, x, y);
    int i = y * lm.sw + x;
    int& cluster = lm.luxelClusters[i];
    if (cluster == LUXEL_OCCLUDED && lm.hasPlane) {
        return LUXEL_OCCLUDED;
    }
    const Vec3 mappedNormal = MappedLuxelNormal(si, dv);
    if (cluster >= 0) {
        lm.luxelNormals[i] += mappedNormal;
        lm.luxels[4 * i + 3] += 1;
        return cluster;
    }
    LuxelSpot spot = LuxelOnSurface(lm, dv, x, y, planeNormal, planeDist);
    int c = FindFreeSpot(lm, si, dv, spot);
    if (c < 0) {
        cluster = LUXEL_OCCLUDED;
        lm.luxelOrigins[i] = Vec3{};
        lm.luxelNormals[i] = Vec3{};
        for (int k = 0; k < 4; ++k) {
            lm.luxels[4 * i + k] = 0;
        }
        ++counts.occluded;
        return LUXEL_OCCLUDED;
    }
    cluster = c;
    lm.luxelOrigins[i] = spot.origin;
    lm.luxelNormals[i] = mappedNormal;
    lm.luxels[4 * i + 0] = static_cast<float>(pass);
    lm.luxels[4 * i + 3] = 1;
    ++counts.mapped;
    return c;
}

void MapLuxelTriangleSplit(RawLightmap& lm, const ShaderInfo* si, const DrawVert& a, const DrawVert& b,
                           const DrawVert& c, const Vec3& planeNormal, float planeDist, float threshold,
                           LightPassCounts& counts) {
    const DrawVert* v[3] = {&a, &b, &c};
    for (const DrawVert* dv : v) {
        MapOneLuxel(lm, si, *dv, planeNormal, planeDist, 1, counts);
    }
    int longest = -1;
    float longestLength = -1;
    for (int e = 0; e < 3; ++e) {
        const DrawVert& p = *v[e];
        const DrawVert& q = *v[(e + 1) % 3];
        float ds = q.lightmap[0] - p.lightmap[0];
        float dt = q.lightmap[1] - p.lightmap[1];
        float length = ds * ds + dt * dt;
        if (length > longestLength) {
            longestLength = length;
            longest = e;
        }
    }
    // also stops on a NaN length
    if (!(longestLength >= threshold)) {
        return;
    }
    const DrawVert& p = *v[longest];
    const DrawVert& q = *v[(longest + 1) % 3];
    const DrawVert& other = *v[(longest + 2) % 3];
    DrawVert mid;
    MidpointVert(p, q, mid);
    MapLuxelTriangleSplit(lm, si, p, mid, other, planeNormal, planeDist, threshold, counts);
    MapLuxelTriangleSplit(lm, si, mid, q, other, planeNormal, planeDist, threshold, counts);
}

void MapLuxelTriangle(RawLightmap& lm, const ShaderInfo* si, const DrawVert& a, const DrawVert& b,
                      const DrawVert& c, LightPassCounts& counts) {
    Vec3 normal = lm.planeNormal;
    float dist = lm.planeDist;
    if (!lm.hasPlane && !PlaneFromTriangle(normal, dist, Position(a), Position(b), Position(c))) {
        return;
    }
    float threshold = std::max(SquaredSubdivideThreshold(lightOptions), MIN_SPLIT_THRESHOLD);
    MapLuxelTriangleSplit(lm, si, a, b, c, normal, dist, threshold, counts);
}

void NormalizeHeavyLuxels(RawLightmap& lm) {
    for (size_t i = 0; i < lm.luxelClusters.size(); ++i) {
        if (lm.luxelClusters[i] >= 0 && lm.luxels[4 * i + 3] > 1) {
            Vec3Normalize(lm.luxelNormals[i], lm.luxelNormals[i]);
            lm.luxels[4 * i + 3] = 1;
        }
    }
}

void MapSurfaceLuxels(RawLightmap& lm, int num, LightPassCounts& counts) {
    const ShaderInfo* si = surfaceLightInfos[num].shader;
    ForEachLuxelTriangle(num, [&lm, si, &counts](const DrawVert& a, const DrawVert& b, const DrawVert& c) {
        MapLuxelTriangle(lm, si, a, b, c, counts);
        return true;
    });
}

// Luxels no triangle reached, next to ones that were, are mapped from their neighbours, one ring
// per pass.
void FillUnmappedLuxels(RawLightmap& lm, LightPassCounts& counts) {
    int passes = std::max(2, HeldSuperSample(lightOptions) / 2 + 1);
    for (int pass = 2; pass <= passes; ++pass) {
        for (int y = 0; y < lm.sh; ++y) {
            for (int x = 0; x < lm.sw; ++x) {
                int i = y * lm.sw + x;
                if (lm.luxelClusters[i] != LUXEL_UNMAPPED) {
                    continue;
                }
                Vec3 origin, normal;
                float weight = 0;
                ForEachNeighbourLuxel(lm, x, y, [&](int j) {
                    if (lm.luxelClusters[j] < 0 || !(lm.luxels[4 * j] < static_cast<float>(pass))) {
                        return;
                    }
                    origin += lm.luxelOrigins[j];
                    normal += lm.luxelNormals[j];
                    weight += lm.luxels[4 * j + 3];
                });
                if (weight == 0) {
                    continue;
                }
                DrawVert made;
                Vec3 average = origin * (1.0f / weight);
                Vec3 n;
                if (Vec3Normalize(normal, n) == 0) {
                    continue;
                }
                for (int k = 0; k < 3; ++k) {
                    made.xyz[k] = average[k];
                    made.normal[k] = n[k];
                }
                made.lightmap[0] = static_cast<float>(x);
                made.lightmap[1] = static_cast<float>(y);
                MapOneLuxel(lm, nullptr, made, lm.planeNormal, lm.planeDist, pass, counts);
            }
        }
    }
}

}  // namespace

void MapRawLightmap(int n, LightPassCounts& counts) {
    RawLightmap& lm = rawLightmaps[n];
    AllocateLuxelBuffers(lm);
    if (lm.sw < 1 || lm.sh < 1) {
        return;
    }
    for (int s = 0; s < lm.numLightSurfaces; ++s) {
        int num = lightSurfaces[lm.firstLightSurface + s];
        if (s > 0) {
            for (int& c : lm.luxelClusters) {
                if (c < 0) {
                    c = LUXEL_UNMAPPED;
                }
            }
        }
        if (surfaceLightInfos[num].rawLightmap != n) {
            PrintMessage("!");
            continue;
        }
        MapSurfaceLuxels(lm, num, counts);
    }
    NormalizeHeavyLuxels(lm);
    if (lm.hasPlane) {
        FillUnmappedLuxels(lm, counts);
        NormalizeHeavyLuxels(lm);
    }
}

}  // namespace korvex
