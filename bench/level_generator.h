// A generator of test levels for the benchmarks: a grid of rooms joined by corridors, with
// pillars (some in func_group entities), stairs, detail trim, curved patches and lights, in
// the plain brush form. The same options always give the same text.
#pragma once

#include <cstdint>
#include <string>

namespace korvex::bench {

// What to generate. Rooms are added until the world holds at least `targetBrushes` brushes.
struct LevelOptions {
    int targetBrushes = 1250;
    uint32_t seed = 1;
    bool patches = true;     // one arch patch per room
    bool lights = true;      // light entities in every room
    int lightsPerRoom = 1;   // 1: one over the room's centre; up to 9, the rest round it, dimmer
    bool funcGroups = true;  // each room's pillars in a func_group
    bool detailProps = false;  // stairs and pillars as detail brushes, as designers mark small props
    bool staggeredDoors = false;  // doors at varying places along their walls, not all centred, so
                                  // that no sight line runs straight down a row of rooms
    bool outdoor = false;  // every other room (a checkerboard) and its corridor without a ceiling,
                           // open to the sealing hull's top
};

// The level text and what it holds.
struct GeneratedLevel {
    std::string text;
    int brushes = 0;   // brush blocks written, in every entity
    int patches = 0;   // patch blocks written
    int entities = 0;  // entity blocks written, the world included
    int rooms = 0;
};

// Generates a level for `options`. Every brush lies within -32768 .. 32768, so levels up to a
// few tens of thousands of brushes fit the world.
GeneratedLevel GenerateLevel(const LevelOptions& options);

// Six walls round everything the level text places, 64 units clear of it, in a func_group (which
// joins the world): the generated rooms open onto the void through their door gaps, and a level
// that leaks takes the shorter road with one tree and no outside fill. Append it to the text.
// With `topShader` the hull's top (every face of its upper wall) has that shader, such as a sky
// over an outdoor level.
std::string SealingHull(const std::string& text, const char* topShader = nullptr);

}  // namespace korvex::bench
