#include "light/light_sun.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "light/light_raw.h"

namespace korvex {

Vec3 sunLightDirection;
Vec3 sunLight;
std::vector<Sun> suns;

namespace {

constexpr int SURF_SKY = 0x4;
constexpr int MAX_DOME_RINGS = 16;
constexpr float DEGREES_TO_RADIANS = 0.017453292f;
constexpr float GOLDEN_ANGLE = 2.3999632f;  // radians: pi x (3 - sqrt 5)

bool DefinesSun(const ShaderInfo& si) {
    return Vec3Length(si.sunDirection) > 0 || si.skyLightAmount > 0;
}

}  // namespace

std::vector<Vec3> SkyDomeDirections(int iterations) {
    const int rings = std::clamp(iterations, 1, MAX_DOME_RINGS);
    const float ringStep = 90.0f / static_cast<float>(rings);
    std::vector<Vec3> directions;
    for (int i = 0; i < rings; ++i) {
        const float e = (static_cast<float>(i) + 0.5f) * ringStep * DEGREES_TO_RADIANS;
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
    if (!(devianceDegrees > 0) || samples <= 1) {
        return {axis};
    }
    Vec3 right, up;
    PerpendicularVectors(axis, right, up);
    std::vector<Vec3> directions;
    directions.reserve(static_cast<size_t>(samples));
    for (int k = 0; k < samples; ++k) {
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
            out.push_back(Sun{si.sunDirection, si.sunColor});
        } else {
            const Vec3 share = si.sunColor * (1.0f / static_cast<float>(cone.size()));
            for (const Vec3& dir : cone) {
                out.push_back(Sun{dir, share});
            }
        }
    }
    if (si.skyLightAmount > 0) {
        Vec3 colour;
        if (Vec3Normalize(Vec3Length(si.sunColor) > 0 ? si.sunColor : si.color, colour) > 0) {
            std::vector<Vec3> dome = SkyDomeDirections(si.skyLightIterations);
            const Vec3 share = colour * (si.skyLightAmount / static_cast<float>(dome.size()));
            for (const Vec3& dir : dome) {
                out.push_back(Sun{dir, share});
            }
        }
    }
    return out;
}

void SunFromSkySide(const BSPShader& sideShader) {
    if ((sideShader.surfaceFlags & SURF_SKY) == 0) {
        return;
    }
    const ShaderInfo* si =
        FindShaderInfo(std::string(sideShader.name, strnlen(sideShader.name, sizeof(sideShader.name))));
    if (DefinesSun(*si)) {
        sunLightDirection = si->sunDirection;
        sunLight = si->sunColor;
        suns = SunsOfShader(*si);
    }
}

void ResetSun() {
    sunLightDirection = Vec3{};
    sunLight = Vec3{};
    suns.clear();
}

}  // namespace korvex
