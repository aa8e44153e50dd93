// The suns: directional lights defined by a sky shader, found while the opaque brushes are set
// up. A sky shader gives its sun ("korvex_sun"), or a soft sun sampled by several suns in a cone
// ("korvex_sunext"), and a dome of suns covering the whole sky ("korvex_skylight"); every one of
// them is traced as the sun is (the dome's with a single walk of the tree).
#pragma once

#include <vector>

#include "common/bsp_file.h"
#include "common/shaders.h"
#include "common/vec_math.h"

namespace korvex {

// One directional light: the unit direction towards it and its colour times its intensity; dome
// is set for the suns of a sky dome, whose rays are traced once (a sun's or soft sun's ray is
// traced again up to the sky it found).
struct Sun {
    Vec3 direction;
    Vec3 color;
    bool dome = false;
};

// ---- owned here: the suns (all empty or zero unless a sky shader defines a sun)
extern Vec3 sunLightDirection;  // unit direction towards the shader's own sun (the cone's axis)
extern Vec3 sunLight;           // that sun's colour times its intensity
extern std::vector<Sun> suns;   // every sun that lights the level: the sun's, then the dome's
// skyLeafs: one flag per leaf of lumpLeafs, set when the leaf lists a world brush with a sky side
// (or a brush whose records run outside the tables); empty until SetupSkyLeafs has run.
extern std::vector<bool> skyLeafs;

// The directions of a dome of suns over the whole sky, `iterations` (held to 1 .. 16) rings of
// elevation from the horizon up to the zenith, ring i at elevation (i + 0.5) x 90 / rings
// degrees; each ring's directions are spread evenly around it, as many as 4 x rings x the
// ring's cosine (at least one), so that each stands for about the same solid angle and their
// mean cosine with the zenith is about a half. Every odd ring starts half a step round. Unit
// vectors, z > 0, the same for the same count on every run.
std::vector<Vec3> SkyDomeDirections(int iterations);

// `samples` unit directions inside the cone of `devianceDegrees` round the unit direction
// `axis`, in a fixed pattern: a sunflower spiral whose k-th point lies at an angle of deviance
// x sqrt((k + 0.5) / samples) from the axis, a golden angle round from the one before, so that
// they cover the cone evenly. Just the axis for no cone or one sample.
std::vector<Vec3> SunConeDirections(const Vec3& axis, float devianceDegrees, int samples);

// The suns of one sky shader, in order: its sun (or the samples of its soft sun, sharing its
// intensity), then its dome (sharing the dome's amount, in the sun's colour when it has a
// sun, else in its light colour, each scaled to unit length; marked dome). Empty for a shader
// with neither.
std::vector<Sun> SunsOfShader(const ShaderInfo& si);

// Applies the sun rule to one brush side's shader: when it carries the sky surface bit and its
// shader record defines a sun or a dome, that shader's suns replace the current ones (so the
// last such side wins). Looks the shader up (which may load its images).
void SunFromSkySide(const BSPShader& sideShader);

// Fills skyLeafs from lumpLeafs, lumpLeafBrushes, lumpBrushes, lumpBrushSides and lumpShaders. A
// ray towards a sun that first stops in a leaf without the flag cannot end in the sky, so it
// needs no search of the leaf's brushes and no second trace.
void SetupSkyLeafs();

// Whether a ray towards a sun stopped in `leaf` may end in a sky brush: false for a leaf outside
// lumpLeafs and for one skyLeafs clears, true for every leaf while skyLeafs is empty.
bool LeafMayHoldSky(int leaf);

// Clears the suns and skyLeafs (for tests and between runs).
void ResetSun();

}  // namespace korvex
