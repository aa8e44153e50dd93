// The light at one sample: ambient light, every light of the item's short list that reaches the
// sample through its falloff and the shadow ray, and the sun; and the conversion of a light
// value to the colour bytes of the compiled file.
#pragma once

#include <cstdint>

#include "common/vec_math.h"
#include "light/light_sun.h"
#include "light/light_trace.h"

namespace korvex {

// Fills work.traceLights with the lights whose flags meet `mask` and that may reach the box
// mins..maxs (facing `normal` when it is not null) from `cluster` (-1: any). Runs
// SetupEnvelopes when no light has an envelope yet. With sunOnly the list stays empty. The
// lights it leaves out are counted into work.listCulls.
void CollectLightsForBounds(const Vec3& mins, const Vec3& maxs, const Vec3* normal, int cluster, int mask,
                            TraceWork& work);

// The same for one draw surface: its lightVerts bounds, its common normal if all its vertexes
// share one, its cluster, the LIGHT_SURFACES lights.
void CollectLightsForSurface(int num, TraceWork& work);

// Drops from work.traceLights the lights that LightAtSample would skip at every one of the
// samples (origins, normals, clusters; a negative cluster is no sample): those no sample's
// cluster sees, fast lights whose falloff's reach ends well short of every sample, and, when
// every sample has the very same normal, those behind every sample's plane. The rest keep their
// order, so the light of each sample stays exactly the same.
void KeepLightsForSamples(const Vec3* origins, const Vec3* normals, const int* clusters, size_t count,
                          TraceWork& work);

// Empties work.traceLights (keeping its room).
void ReleaseLightList(TraceWork& work);

// The light arriving at `origin` facing `normal` in `cluster` from work's light list, plus the
// ambient light and, with traceShadows or doSun, the sun. Shadow rays only with traceShadows.
Vec3 LightAtSample(int cluster, const Vec3& origin, const Vec3& normal, bool traceShadows, bool doSun,
                   TraceWork& work);

// The light at a sample of a surface lit without shadow rays ("_receiveshadows" 0): every light
// as LightAtSample gives it untraced, and every sun the sample faces, unblocked, by its cosine.
Vec3 UnshadowedLightAtSample(int cluster, const Vec3& origin, const Vec3& normal, TraceWork& work);

// What one light adds at `origin` facing `normal` by its type's falloff (area form factor, point
// and spot distance falloff with the 16-unit floor, the spot cone), before shadows; false when
// it adds nothing.
bool LightContribution(const Light& light, const Vec3& origin, const Vec3& normal, float& add);

// Adds the light of every sun at `point` facing `normal` to color (each by its cosine, suns
// behind the sample's plane skipped before any trace). With work.domeLights set, the dome suns'
// light is taken from there (see DomeLightsOfSamples) instead of traced.
void SunLighting(const Vec3& point, const Vec3& normal, Vec3& color, TraceWork& work);

// The colour of `sun` reaching `point`: zero unless a ray towards it ends in a sky brush with
// nothing opaque before it; filtered by what it passes through. A dome sun's ray walks the tree
// once; any other sun's is traced again up to the sky it found.
Vec3 SunRayLightAlong(const Vec3& point, const Sun& sun, TraceWork& work);

// Where a ray from `point` towards `sun` ends: far beyond every level, so that the tree stops it.
Vec3 SunRayEnd(const Vec3& point, const Sun& sun);

// The rest of SunRayLightAlong once TraceRay (point, SunRayEnd (point, sun)) has given toSky
// with work as that trace left it (work.start the point, work.leafs the leaves its walk crossed).
Vec3 SunRayLightPastTree(const Vec3& point, const Sun& sun, const TraceResult& toSky, TraceWork& work);

// Whether a ray towards a sun that TraceRay's walk found stopped as toSky gives (the solid leaf
// and where it entered it) stopped in a sky brush: the first test of SunRayLightPastTree.
bool SunRayStopsInSky(const TraceResult& toSky);

// The same for the sky shader's own sun (sunLightDirection, sunLight).
Vec3 SunRayLight(const Vec3& point, TraceWork& work);

// Three floats to three bytes: scaled down together so the largest is 255 when any is above,
// then truncated, negatives as 0.
void ColorToRGBBytes(const Vec3& color, uint8_t bytes[3]);

}  // namespace korvex
