// Radiosity: after the direct light, each bounce turns the light the last pass left on the
// surfaces into area lights (diffuse lights) and lights the level with them alone, adding the
// result to what earlier passes stored.
#pragma once

#include <string>
#include <vector>

#include "common/bsp_file.h"
#include "common/shaders.h"
#include "common/vec_math.h"

namespace korvex {

struct Light;
struct LightPassCounts;
struct LightRun;
struct RawLightmap;
struct RadWinding;

// ---- owned here: the counts of the last RadCreateDiffuseLights and the dump counter
extern int numDiffuseSurfaces;
extern int radiosityDumpCount;  // prefab files named so far in this run

// Runs the bounces lightOptions.bounce asks for, with the run's floors and occlusion; before each
// it stores the lightmaps and writes the compiled file `bspPath`, so the file on disk holds every
// finished pass. True when it ended early for want of diffuse light: the last store is then
// final and must not be repeated. What the bounces' passes count is added to `totals`.
bool RunRadiosity(const std::string& bspPath, const LightRun& run, LightPassCounts& totals);

// Replaces the (empty) light list with the diffuse lights of every reflecting surface, in
// surface order whatever the thread timing; with -dump also writes them as a prefab file
// "<bsp without extension>_bounce_%03d.pfb" (skipped silently when it cannot be written).
void RadCreateDiffuseLights(const std::string& bspPath);

// The diffuse lights of draw surface n (none for sky, autosprite or non-reflecting shaders),
// appended to `added`; returns whether the surface reflects light at all.
bool RadCreateDiffuseLightsForSurface(int n, std::vector<Light*>& added);

// The mean colour of the last pass's light on piece w times its texture (each over 255), and the
// spread of the samples per channel: from the surface's bounce luxels when lm is given, else
// from the pass light of the piece's points. Both 0 0 0 when nothing was sampled.
void SampleBounceLight(int num, const BSPDrawSurface& ds, const RawLightmap* lm, const ShaderInfo* si,
                       const RadWinding* w, Vec3& colour, Vec3& variation);

// Zeroes the counts and the dump counter (tests, between runs).
void ResetRadiosity();

}  // namespace korvex
