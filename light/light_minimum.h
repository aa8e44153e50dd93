// Minimum light: the world keys "_minlight", "_minvertexlight" and "_mingridlight" set a floor
// under the stored light so that no corner of a level is pitch black.
#pragma once

#include <cstdint>

#include "common/vec_math.h"

namespace korvex {

// The floors of a run, zero where the world sets none.
struct MinimumLight {
    Vec3 minLight;        // world "_minlight", tinted by "_color"
    Vec3 minVertexLight;  // world "_minvertexlight", else the "_minlight" floor
    Vec3 minGridLight;    // world "_mingridlight", else the "_minlight" floor
};

// Reads the three keys of the world entity (each floor tinted by the world's "_color" scaled to
// a largest channel of 1); a missing vertex or grid floor takes "_minlight". Prints each key that
// is set.
MinimumLight ReadMinimumLightKeys();

// Raises each of the three colour bytes to at least the bytes `floor` converts to; a zero floor
// changes nothing, and no byte ever goes down.
void RaiseToMinimumLight(const Vec3& floor, uint8_t bytes[3]);

// As RaiseToMinimumLight with the floor already converted to bytes, for loops over many luxels
// or vertexes that share one floor.
void RaiseToMinimumBytes(const uint8_t least[3], uint8_t bytes[3]);

// Raises the ambient bytes of every light grid point to the grid floor.
void ApplyMinimumGridLight(const MinimumLight& floors);

}  // namespace korvex
