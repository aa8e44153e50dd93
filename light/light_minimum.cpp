/*
 * Turns the world entity's light keys into three colour floors and lifts stored bytes to them.
 * ReadMinimumLightKeys must run after the entities are loaded, since without them every floor
 * stays zero. The raising functions take the larger byte per channel, so applying a floor twice
 * changes nothing more.
 */
#include "light/light_minimum.h"

#include "common/bsp_file.h"
#include "common/entities.h"
#include "common/messages.h"
#include "light/light_sample.h"

namespace korvex {

MinimumLight ReadMinimumLightKeys() {
    MinimumLight floors;
    if (entities.empty()) {
        return floors;
    }
    const Entity& world = entities[0];
    Vec3 colour{1, 1, 1};
    EntityKeyVector(world, "_color", colour);
    Vec3 tint;
    ColorScaleToMax(colour, tint);

    auto read = [&world](const char* key, const char* label, float& value) {
        // Only an empty value counts as missing: "_mingridlight" "0" keeps the grid floor at zero
        // even under a "_minlight" of 20.
        if (EntityKeyValue(world, key).empty()) {
            return false;
        }
        value = EntityKeyFloat(world, key);
        PrintMessage("%s = %1.1f\n", label, static_cast<double>(value));
        return true;
    };
    float minLight = 0, minVertexLight = 0, minGridLight = 0;
    read("_minlight", "minimum light", minLight);
    if (!read("_minvertexlight", "minimum vertex light", minVertexLight)) {
        minVertexLight = minLight;
    }
    if (!read("_mingridlight", "minimum grid light", minGridLight)) {
        minGridLight = minLight;
    }
    floors.minLight = minLight * tint;
    floors.minVertexLight = minVertexLight * tint;
    floors.minGridLight = minGridLight * tint;
    return floors;
}

void RaiseToMinimumLight(const Vec3& floor, uint8_t bytes[3]) {
    uint8_t least[3];
    ColorToRGBBytes(floor, least);
    RaiseToMinimumBytes(least, bytes);
}

void RaiseToMinimumBytes(const uint8_t least[3], uint8_t bytes[3]) {
    for (int k = 0; k < 3; ++k) {
        // Channels are raised one by one: 5 30 20 under a floor of 20 20 20 becomes 20 30 20.
        if (bytes[k] < least[k]) {
            bytes[k] = least[k];
        }
    }
}

void ApplyMinimumGridLight(const MinimumLight& floors) {
    for (BSPGridPoint& gp : lumpGridPoints) {
        RaiseToMinimumLight(floors.minGridLight, gp.ambient);
    }
}

}  // namespace korvex
