#include "light/light_sample.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/surface_parms.h"
#include "light/light_driver.h"
#include "light/light_part_clock.h"
#include "light/light_sources.h"
#include "light/light_sun.h"

namespace korvex {

void CollectLightsForBounds(const Vec3& mins, const Vec3& maxs, const Vec3* normal, int cluster, int mask,
                            TraceWork& work) {
    LightPartTimer timer(LIGHT_PART_LISTS);
    work.traceLights.clear();
    if (lightOptions.sunOnly) {
        return;
    }
    Vec3 centre = (mins + maxs) * 0.5f;
    float radius = Vec3Length(maxs - centre);
    float n = normal != nullptr ? Vec3Length(*normal) : 0.0f;
    // counted here and added to the worker's tally once per list
    int envelopeCulled = 0, clusterCulled = 0, planeCulled = 0, boundsCulled = 0;
    for (const Light* light = lights; light != nullptr; light = light->next) {
        if (light->envelope <= 0) {
            ++envelopeCulled;
            continue;
        }
        if (!(light->flags & mask)) {
            continue;
        }
        if (cluster != -1 && !ClustersSeeEachOther(cluster, light->cluster)) {
            ++clusterCulled;
            continue;
        }
        if (n > 0 && DotProduct(light->origin, *normal) - DotProduct(centre, *normal) < -1) {
            ++planeCulled;
            continue;
        }
        if (Vec3Length(light->origin - centre) - light->envelope - radius > 0) {
            ++envelopeCulled;
            continue;
        }
        bool outside = false;
        for (int k = 0; k < 3; ++k) {
            outside = outside || mins[k] > light->maxs[k] || maxs[k] < light->mins[k];
        }
        if (outside) {
            ++boundsCulled;
            continue;
        }
        work.traceLights.push_back(light);
    }
    work.lightBlockers.assign(work.traceLights.size(), -1);
    work.listCulls.envelope += envelopeCulled;
    work.listCulls.cluster += clusterCulled;
    work.listCulls.plane += planeCulled;
    work.listCulls.bounds += boundsCulled;
}

void CollectLightsForSurface(int num, TraceWork& work) {
    work.traceLights.clear();
    if (num < 0 || static_cast<size_t>(num) >= lumpDrawSurfaces.size()) {
        return;
    }
    const BSPDrawSurface& ds = lumpDrawSurfaces[num];
    Vec3 mins, maxs;
    ResetBounds(mins, maxs);
    const DrawVert& first = lumpDrawVerts[ds.firstVert];
    Vec3 normal{first.normal[0], first.normal[1], first.normal[2]};
    bool common = true;
    for (int k = 0; k < ds.numVerts; ++k) {
        const DrawVert& v = lightVerts[ds.firstVert + k];
        ExtendBounds(Vec3{v.xyz[0], v.xyz[1], v.xyz[2]}, mins, maxs);
        common = common && Vec3Equal(normal, Vec3{v.normal[0], v.normal[1], v.normal[2]});
    }
    int cluster = static_cast<size_t>(num) < surfaceClusters.size() ? surfaceClusters[num] : -1;
    CollectLightsForBounds(mins, maxs, common ? &normal : nullptr, cluster, LIGHT_SURFACES, work);
}

void KeepLightsForSamples(const Vec3* origins, const Vec3* normals, const int* clusters, size_t count,
                          TraceWork& work) {
    LightPartTimer timer(LIGHT_PART_LISTS);
    std::vector<int> seen;  // the samples' clusters, usually one or two
    const Vec3* common = nullptr;
    bool sameNormal = true;
    float lowest = 0;  // the smallest dot(normal, origin) of the samples, with a common normal
    Vec3 mins, maxs;   // the box of the samples' origins
    ResetBounds(mins, maxs);
    bool finiteBox = true;
    for (size_t i = 0; i < count; ++i) {
        if (clusters[i] < 0) {
            continue;
        }
        ExtendBounds(origins[i], mins, maxs);
        finiteBox = finiteBox && std::isfinite(origins[i].x) && std::isfinite(origins[i].y) &&
                    std::isfinite(origins[i].z);
        if (std::find(seen.begin(), seen.end(), clusters[i]) == seen.end()) {
            seen.push_back(clusters[i]);
        }
        if (!sameNormal) {
            continue;
        }
        if (common == nullptr) {
            common = &normals[i];
        }
        sameNormal = normals[i].x == common->x && normals[i].y == common->y && normals[i].z == common->z;
        // a value that is not finite makes that sample compare otherwise: keep every light then
        float d = DotProduct(*common, origins[i]);
        sameNormal = sameNormal && std::isfinite(d);
        lowest = common == &normals[i] ? d : std::min(lowest, d);
    }
    size_t kept = 0;
    for (size_t k = 0; k < work.traceLights.size(); ++k) {
        const Light* light = work.traceLights[k];
        bool anySees = false;
        for (int c : seen) {
            anySees = anySees || ClustersSeeEachOther(c, light->cluster);
        }
        if (!anySees) {
            continue;
        }
        // each sample skips the light when dot(n, light) - dot(n, origin) < 0, which for finite
        // values is dot(n, light) < dot(n, origin): behind the lowest plane means behind all
        if (common != nullptr && sameNormal) {
            float d = DotProduct(*common, light->origin);
            if (std::isfinite(d) && d < lowest) {
                continue;
            }
        }
        // a fast light is skipped where its falloff's reach ends; the squared distance to the
        // box bounds each sample's from below, and with room to spare for the rounding of each
        // sample's own distance every sample lies beyond the reach
        if (finiteBox && (light->flags & (LIGHT_FAST | LIGHT_FAST_TEMP)) && light->falloffReach2 > 0) {
            double gap2 = 0;
            for (int axis = 0; axis < 3; ++axis) {
                double o = light->origin[axis];
                double gap = o < mins[axis] ? mins[axis] - o : (o > maxs[axis] ? o - maxs[axis] : 0.0);
                gap2 += gap * gap;
            }
            if (gap2 > 1.001 * static_cast<double>(light->falloffReach2) + 1) {
                continue;
            }
        }
        work.traceLights[kept++] = light;
    }
    work.traceLights.resize(kept);
    work.lightBlockers.assign(kept, -1);
}

void ReleaseLightList(TraceWork& work) {
    work.traceLights.clear();
    work.lightBlockers.clear();
}

namespace {
// Samples lie a unit off their surface: one within this distance of an area light's polygon
// plane, facing along it, lies on that plane's surface.
constexpr float COPLANAR_DISTANCE = 2.0f;
constexpr float COPLANAR_NORMAL_DOT = 0.99f;
}  // namespace

bool LightContribution(const Light& light, const Vec3& origin, const Vec3& normal, float& add) {
    if (light.type == LIGHT_TYPE_AREA) {
        float d = DotProduct(light.normal, origin) - light.dist;
        if (!(light.flags & LIGHT_TWOSIDED) && d < -1) {
            return false;
        }
        // A two-sided light lights both sides of its plane but nothing in the plane itself. A
        // sample on the light's own surface (or coplanar with it) facing along the plane would
        // otherwise be lifted in front of the polygon below and, seeing it from behind its
        // normal, count it as the other side: a glowing or bouncing two-sided surface, such as
        // coloured glass, would light its own lightmap in blocks of its pieces' colours.
        if ((light.flags & LIGHT_TWOSIDED) && light.winding->numpoints > 0 &&
            std::fabs(DotProduct(light.normal, origin - light.winding->p[0])) <= COPLANAR_DISTANCE &&
            std::fabs(DotProduct(normal, light.normal)) >= COPLANAR_NORMAL_DOT) {
            return false;
        }
        Vec3 p = origin;
        if (d > -8 && d < 8) {
            p = Vec3MulAdd(origin, 8 - d, light.normal);
        }
        float f = PolygonFormFactor(p, normal, *light.winding);
        if (f == 0) {
            return false;
        }
        if (f < 0) {
            if (!(light.flags & LIGHT_TWOSIDED)) {
                return false;
            }
            f = -f;
        }
        add = f * light.emitIntensity;
        return true;
    }

    Vec3 dir;
    float dist = Vec3Normalize(light.origin - origin, dir);
    if (dist < 16) {
        dist = 16;
    }
    float angle = (light.flags & LIGHT_ANGLE) ? DotProduct(dir, normal) : 1.0f;
    if (light.flags & LIGHT_LINEAR) {
        add = angle * static_cast<float>(light.photons) * LINEAR_SCALE - dist * light.fade;
        if (add < 0) {
            add = 0;
        }
    } else {
        add = angle * static_cast<float>(light.photons) / (dist * dist);
    }
    if (light.type == LIGHT_TYPE_SPOT) {
        Vec3 v = light.origin - origin;
        float along = -DotProduct(v, light.normal);
        if (along < 0) {
            return false;
        }
        float coneRadius = along * light.radiusByDist;
        float r = Vec3Length(origin - Vec3MulAdd(light.origin, along, light.normal));
        if (!(r < coneRadius)) {
            return false;
        }
        if (r > coneRadius - 32) {
            add *= (coneRadius - r) * 0.03125f;
        }
    }
    return true;
}

Vec3 LightAtSample(int cluster, const Vec3& origin, const Vec3& normal, bool traceShadows, bool doSun,
                   TraceWork& work) {
    LightPartTimer timer(LIGHT_PART_SAMPLE);
    Vec3 color = bouncing ? Vec3{} : ambientColor;
    bool cheapStop = false;
    if (work.lightBlockers.size() != work.traceLights.size()) {
        work.lightBlockers.assign(work.traceLights.size(), -1);
    }
    const size_t count = work.traceLights.size();
    for (size_t i = 0; i < count; ++i) {
        const Light* light = work.traceLights[i];
        // the records lie all over the heap and most are dropped by the first two tests: ask
        // for the ones a few places on while this one is read
        constexpr size_t AHEAD = 8;
        if (i + AHEAD < count) {
            __builtin_prefetch(&work.traceLights[i + AHEAD]->origin);
        }
        if (DotProduct(normal, light->origin) - DotProduct(normal, origin) < 0) {
            continue;
        }
        if (!ClustersSeeEachOther(cluster, light->cluster)) {
            continue;
        }
        // past its falloff's reach a fast light adds no more than the tolerance, which it drops
        // anyway: skip it before the falloff maths
        Vec3 toLight = light->origin - origin;
        if ((light->flags & (LIGHT_FAST | LIGHT_FAST_TEMP)) && light->falloffReach2 > 0 &&
            DotProduct(toLight, toLight) > light->falloffReach2) {
            continue;
        }
        // neighbouring samples mostly lose a light behind the same wall: a ray that reaches the
        // solid leaf which blocked the last one is blocked, whatever the full trace finds, and a
        // blocked light adds nothing whatever its falloff, so this goes before the falloff maths
        const bool traced = !lightOptions.noTrace && traceShadows;
        int32_t& blocker = work.lightBlockers[i];
        if (traced && blocker >= 0 && SegmentReachesSolidLeaf(origin, light->origin, blocker)) {
            continue;
        }
        float add = 0;
        if (!LightContribution(*light, origin, normal, add)) {
            continue;
        }
        if (add <= LIGHT_FALLOFF_TOLERANCE && (light->flags & (LIGHT_FAST | LIGHT_FAST_TEMP))) {
            continue;
        }
        Vec3 filter{1, 1, 1};
        if (traced) {
            TraceResult trace;
            TraceRay(origin, light->origin, trace, work);
            if (trace.blocked) {
                if (!trace.opaque) {
                    blocker = trace.leaf;
                }
                continue;
            }
            filter = trace.color;
        }
        color.x += filter.x * light->color.x * add;
        color.y += filter.y * light->color.y * add;
        color.z += filter.z * light->color.z * add;
        if (lightOptions.cheapMode && color.x >= 255 && color.y >= 255 && color.z >= 255) {
            cheapStop = true;
            break;
        }
    }
    if ((traceShadows || doSun) && !bouncing && !cheapStop) {
        SunLighting(origin, normal, color, work);
    }
    return color;
}

Vec3 UnshadowedLightAtSample(int cluster, const Vec3& origin, const Vec3& normal, TraceWork& work) {
    Vec3 color = LightAtSample(cluster, origin, normal, false, false, work);
    if (bouncing) {
        return color;
    }
    for (const Sun& sun : suns) {
        const float d = DotProduct(sun.direction, normal);
        if (d > 0) {
            color += d * sun.color;
        }
    }
    return color;
}

void SunLighting(const Vec3& point, const Vec3& normal, Vec3& color, TraceWork& work) {
    // each sun the sample faces, in order; one that lies behind its plane is not traced, and a
    // dome sun's light found ahead for a batch of samples is taken as found
    const Vec3* ahead = work.domeLights;
    for (size_t k = 0; k < suns.size(); ++k) {
        const Sun& sun = suns[k];
        float d = DotProduct(sun.direction, normal);
        if (d > 0) {
            Vec3 light = ahead != nullptr && sun.dome ? ahead[k] : SunRayLightAlong(point, sun, work);
            color += d * light;
        }
    }
}

Vec3 SunRayLight(const Vec3& point, TraceWork& work) {
    return SunRayLightAlong(point, Sun{sunLightDirection, sunLight, false}, work);
}

Vec3 SunRayEnd(const Vec3& point, const Sun& sun) { return Vec3MulAdd(point, 131072, sun.direction); }

Vec3 SunRayLightAlong(const Vec3& point, const Sun& sun, TraceWork& work) {
    if (lightOptions.noTrace) {
        return sun.color;
    }
    // the tree stops a ray towards the sun at the first solid leaf, which must be sky
    TraceResult toSky;
    TraceRay(point, SunRayEnd(point, sun), toSky, work);
    return SunRayLightPastTree(point, sun, toSky, work);
}

bool SunRayStopsInSky(const TraceResult& toSky) {
    int contents = 0;
    int surfaceFlags = 0;
    return LeafMayHoldSky(toSky.leaf) &&
           FindBrushAtPoint(toSky.hit, toSky.leaf, 0.125f, 0, SURF_SKY, contents, surfaceFlags) >= 0;
}

Vec3 SunRayLightPastTree(const Vec3& point, const Sun& sun, const TraceResult& toSky, TraceWork& work) {
    if (!SunRayStopsInSky(toSky)) {
        return Vec3{};
    }
    Vec3 skyPoint = toSky.hit;
    TraceResult clear;
    if (sun.dome) {
        // the walk that found the sky is not taken again: the surfaces of the leaves it crossed
        // are tested up to the sky point
        TraceSurfacesOfWalk(skyPoint, clear, work);
    } else {
        TraceRay(point, skyPoint, clear, work);
    }
    if (clear.blocked || clear.opaque) {
        return Vec3{};
    }
    return Vec3{sun.color.x * clear.color.x, sun.color.y * clear.color.y, sun.color.z * clear.color.z};
}

void ColorToRGBBytes(const Vec3& color, uint8_t bytes[3]) {
#if defined(__SSE__)
    // Without branches: this runs for every stored luxel and vertex, and whether a channel is
    // dark, lit or saturated is a coin toss the branch predictor keeps losing. Each step is the
    // plain version's to the bit: maxss(a, b) is a > b ? a : b (b where either is NaN), so the
    // clamp sends NaN and negatives to 0, and a scale of 1 leaves every float as it is.
    const __m128 x = _mm_set_ss(color.x);
    const __m128 y = _mm_set_ss(color.y);
    const __m128 z = _mm_set_ss(color.z);
    const __m128 top = _mm_set_ss(255.0f);
    const __m128 m = _mm_max_ss(z, _mm_max_ss(y, x));
    const __m128 over = _mm_cmpgt_ss(m, top);
    const __m128 scale = _mm_or_ps(_mm_and_ps(over, _mm_div_ss(top, m)), _mm_andnot_ps(over, _mm_set_ss(1.0f)));
    const __m128 channels[3] = {x, y, z};
    for (int k = 0; k < 3; ++k) {
        const __m128 v = _mm_min_ss(_mm_max_ss(_mm_mul_ss(channels[k], scale), _mm_setzero_ps()), top);
        bytes[k] = static_cast<uint8_t>(_mm_cvttss_si32(v));
    }
#else
    Vec3 c = color;
    float m = c.x;
    if (c.y > m) {
        m = c.y;
    }
    if (c.z > m) {
        m = c.z;
    }
    if (m > 255) {
        c *= 255 / m;
    }
    for (int k = 0; k < 3; ++k) {
        // NaN and negatives both give 0
        bytes[k] = c[k] > 0 ? static_cast<uint8_t>(c[k] < 255 ? static_cast<int>(c[k]) : 255) : 0;
    }
#endif
}

}  // namespace korvex
