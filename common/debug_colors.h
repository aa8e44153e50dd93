// The colours of debug surfaces: the compile stage's "-debugsurfaces" and "-debugportals" paint
// surfaces with them in turn, so that neighbouring surfaces stand apart.
#pragma once

#include <cstdint>

namespace korvex {

constexpr int NUM_DEBUG_COLORS = 6;

// Red, green, blue of each colour; surface k takes DEBUG_COLORS[k % NUM_DEBUG_COLORS].
inline constexpr uint8_t DEBUG_COLORS[NUM_DEBUG_COLORS][3] = {
    {255, 0, 0}, {255, 255, 0}, {0, 255, 255}, {0, 0, 255}, {255, 0, 255}, {0, 255, 0}};

}  // namespace korvex
