/*
 * Keeps one global sun, zero until a sky side's shader record supplies a direction, and replaced
 * by later ones.
 */
#include "light/light_sun.h"

#include <cstring>
#include <string>

#include "common/shaders.h"

namespace korvex {

Vec3 sunLightDirection;
Vec3 sunLight;

namespace {
constexpr int SURF_SKY = 0x4;
}  // namespace

void SunFromSkySide(const BSPShader& sideShader) {
    if ((sideShader.surfaceFlags & SURF_SKY) == 0) {
        return;
    }
    // The name is bounded by its array size, as it may fill it without a terminating zero.
    const ShaderInfo* si =
        FindShaderInfo(std::string(sideShader.name, strnlen(sideShader.name, sizeof(sideShader.name))));
    if (Vec3Length(si->sunDirection) > 0) {
        sunLightDirection = si->sunDirection;
        sunLight = si->sunColor;
    }
}

void ResetSun() {
    sunLightDirection = Vec3{};
    sunLight = Vec3{};
}

}  // namespace korvex
