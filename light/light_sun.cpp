/*
 * Turns sky shaders into the directional lights that shadow rays are aimed at, and flags the
 * leaves where such a ray may end in sky. SunFromSkySide looks up the shader of a sky side and
 * replaces the shared direction, colour and sun list together, building the list through
 * SunsOfShader and the cone and dome generators. SetupSkyLeafs works from the lump tables alone,
 * so it does not matter whether the suns are found before or after it. LeafMayHoldSky then answers
 * from those flags.
 */
#include "light/light_sun.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "common/surface_parms.h"
#include "light/light_raw.h"

namespace korvex {

Vec3 sunLightDirection;
Vec3 sunLight;
std::vector<Sun> suns;
std::vector<bool> skyLeafs;

namespace {

// The number of directions grows with the square of the rings, about 8 / pi x rings x rings, so 16
// rings already make some 650 suns to trace.
constexpr int MAX_DOME_RINGS = 16;
constexpr float DEGREES_TO_RADIANS = 0.017453292f;
constexpr float GOLDEN_ANGLE = 2.3999632f;  // radians: pi x (3 - sqrt 5)

// A direction of zero length stands for no sun, so a shader with just a dome amount still counts.
bool DefinesSun(const ShaderInfo& si) {
    return Vec3Length(si.sunDirection) > 0 || si.skyLightAmount > 0;
}

// Whether brush b may be taken for a sky brush by the search of a leaf's brushes: it has a side
// whose shader carries the sky bit, or some record of it lies outside the tables (kept, so that
// the flag never claims less than the search could find).
bool BrushMayBeSky(int b) {
    if (b < 0 || static_cast<size_t>(b) >= lumpBrushes.size()) {
        return true;
    }
    const BSPBrush& brush = lumpBrushes[b];
    // Negative values are ruled out before the casts, and the sum is taken in size_t so that two
    // large ints cannot overflow.
    if (brush.firstSide < 0 || brush.numSides < 0 ||
        static_cast<size_t>(brush.firstSide) + static_cast<size_t>(brush.numSides) > lumpBrushSides.size()) {
        return true;
    }
    for (int i = 0; i < brush.numSides; ++i) {
        const int shader = lumpBrushSides[static_cast<size_t>(brush.firstSide + i)].shaderNum;
        if (shader < 0 || static_cast<size_t>(shader) >= lumpShaders.size() ||
            (lumpShaders[static_cast<size_t>(shader)].surfaceFlags & SURF_SKY) != 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<Vec3> SkyDomeDirections(int iterations) {
    const int rings = std::clamp(iterations, 1, MAX_DOME_RINGS);
    const float ringStep = 90.0f / static_cast<float>(rings);
    std::vector<Vec3> directions;
    for (int i = 0; i < rings; ++i) {
        // The half step keeps ring centres off both the horizon and the zenith.
        const float e = (static_cast<float>(i) + 0.5f) * ringStep * DEGREES_TO_RADIANS;
        // Two rings lie at 22.5 and 67.5 degrees: 8 x 0.924 rounds to 7 directions and 8 x 0.383
        // to 3, so the dome has 10.
        const int count = std::max(1, static_cast<int>(std::lround(4.0f * static_cast<float>(rings) * std::cos(e))));
        const float start = (i & 1) ? 0.5f : 0.0f;
        for (int j = 0; j < count; ++j) {
            const float a = (static_cast<float>(j) + start) * 360.0f / static_cast<float>(count) * DEGREES_TO_RADIANS;
            directions.push_back(Vec3{std::cos(a) * std::cos(e), std::sin(a) * std::cos(e), std::sin(e)});
        }
    }
    return directions;
}

std::vector<Vec3> SunConeDirections(const Vec3& axis, float devianceDegrees, int samples) {
    // Written as a negated test so that a NaN deviance also falls back to the axis, which is
    // returned as given, without normalizing.
    if (!(devianceDegrees > 0) || samples <= 1) {
        return {axis};
    }
    Vec3 right, up;
    PerpendicularVectors(axis, right, up);
    std::vector<Vec3> directions;
    directions.reserve(static_cast<size_t>(samples));
    for (int k = 0; k < samples; ++k) {
        // The square root gives each point an equal share of the disc; without it the points would
        // crowd round the axis. With 4 samples and 2 degrees, the first lies 0.71 degrees out and
        // the last 1.87.
        const float r = devianceDegrees * DEGREES_TO_RADIANS *
                        std::sqrt((static_cast<float>(k) + 0.5f) / static_cast<float>(samples));
        const float phi = static_cast<float>(k) * GOLDEN_ANGLE;
        Vec3 side = std::cos(phi) * right + std::sin(phi) * up;
        Vec3 dir;
        Vec3Normalize(std::cos(r) * axis + std::sin(r) * side, dir);
        directions.push_back(dir);
    }
    return directions;
}

std::vector<Sun> SunsOfShader(const ShaderInfo& si) {
    std::vector<Sun> out;
    if (Vec3Length(si.sunDirection) > 0) {
        std::vector<Vec3> cone = SunConeDirections(si.sunDirection, si.sunDeviance, si.sunSamples);
        if (cone.size() == 1) {
            out.push_back(Sun{si.sunDirection, si.sunColor, false});
        } else {
            // Dividing by the number of directions keeps the total at sunColor: four samples carry
            // a quarter each.
            const Vec3 share = si.sunColor * (1.0f / static_cast<float>(cone.size()));
            for (const Vec3& dir : cone) {
                out.push_back(Sun{dir, share, false});
            }
        }
    }
    if (si.skyLightAmount > 0) {
        Vec3 colour;
        // A black colour has no length to scale, so it adds no dome.
        if (Vec3Normalize(Vec3Length(si.sunColor) > 0 ? si.sunColor : si.color, colour) > 0) {
            std::vector<Vec3> dome = SkyDomeDirections(si.skyLightIterations);
            // The dome holds at least one direction for any iteration count (one ring gives
            // three), so this cannot divide by zero.
            const Vec3 share = colour * (si.skyLightAmount / static_cast<float>(dome.size()));
            for (const Vec3& dir : dome) {
                out.push_back(Sun{dir, share, true});
            }
        }
    }
    return out;
}

void SunFromSkySide(const BSPShader& sideShader) {
    if ((sideShader.surfaceFlags & SURF_SKY) == 0) {
        return;
    }
    // The name is a fixed array that may be filled to its end without a terminator, hence the
    // bounded length.
    const ShaderInfo* si =
        FindShaderInfo(std::string(sideShader.name, strnlen(sideShader.name, sizeof(sideShader.name))));
    if (DefinesSun(*si)) {
        sunLightDirection = si->sunDirection;
        sunLight = si->sunColor;
        // Replaced, not appended: a sky made of many sides with the same shader would otherwise
        // multiply its light.
        suns = SunsOfShader(*si);
    }
}

void SetupSkyLeafs() {
    // Once this is non-empty, LeafMayHoldSky stops answering true for everything, so the flags
    // must be complete before rays use them.
    skyLeafs.assign(lumpLeafs.size(), false);
    for (size_t l = 0; l < lumpLeafs.size(); ++l) {
        const BSPLeaf& leaf = lumpLeafs[l];
        if (leaf.numLeafBrushes <= 0) {
            continue;
        }
        if (leaf.firstLeafBrush < 0 || static_cast<size_t>(leaf.firstLeafBrush) >= lumpLeafBrushes.size()) {
            continue;  // the search reads no brush of such a leaf
        }
        // A range running past the table is cut: with 10 entries, a first of 8 and a count of 5
        // give entries 8 and 9.
        const size_t last = std::min(lumpLeafBrushes.size(), static_cast<size_t>(leaf.firstLeafBrush) +
                                                                 static_cast<size_t>(leaf.numLeafBrushes));
        bool sky = false;
        for (size_t i = static_cast<size_t>(leaf.firstLeafBrush); i < last && !sky; ++i) {
            sky = BrushMayBeSky(lumpLeafBrushes[i]);
        }
        skyLeafs[l] = sky;
    }
}

bool LeafMayHoldSky(int leaf) {
    // Without flags nothing can be ruled out, so the caller has to do its full search.
    if (skyLeafs.empty()) {
        return true;
    }
    return leaf >= 0 && static_cast<size_t>(leaf) < skyLeafs.size() && skyLeafs[static_cast<size_t>(leaf)];
}

void ResetSun() {
    sunLightDirection = Vec3{};
    sunLight = Vec3{};
    suns.clear();
    skyLeafs.clear();
}

}  // namespace korvex
