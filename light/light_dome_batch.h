// The light of a sky dome at a batch of samples, found ahead of the rest of their light: the
// rays of one dome direction from neighbouring samples of one raw lightmap are parallel and
// start close together, so they are walked through the tree in packets.
#pragma once

#include <cstddef>

#include "common/vec_math.h"
#include "light/light_trace.h"

namespace korvex {

// Whether some sun of the suns table belongs to a dome.
bool AnyDomeSun();

// Fills work.domeLightTable with the light of every dome sun at each of the `count` samples
// (origins, normals, clusters; a negative cluster is no sample): suns.size() places per sample in
// the suns' order, the place of a dome sun the sample faces holding exactly what
// SunRayLightAlong gives for it; other places are left as they are. Without normals (null) every
// sample faces every sun, as a grid point does. Traces as SunLighting would (call it only when
// the samples' light traces its suns, with work.testPatches set as for them).
void DomeLightsOfSamples(const Vec3* origins, const Vec3* normals, const int* clusters, size_t count,
                         TraceWork& work);

}  // namespace korvex
