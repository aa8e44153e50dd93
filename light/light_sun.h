// The sun: one directional light defined by a sky shader ("korvex_sun"), found while the
// opaque brushes are set up.
#pragma once

#include "common/bsp_file.h"
#include "common/vec_math.h"

namespace korvex {

// ---- owned here: the sun (both zero unless a sky shader defines one)
extern Vec3 sunLightDirection;  // unit direction towards the sun
extern Vec3 sunLight;           // the sun's colour times its intensity

// Applies the sun rule to one brush side's shader: when it carries the sky surface bit and its
// shader record has a sun direction of non-zero length, that sun replaces the current one (so
// the last such side wins). Looks the shader up (which may load its images).
void SunFromSkySide(const BSPShader& sideShader);

// Clears the sun (for tests and between runs).
void ResetSun();

}  // namespace korvex
