// Level text for map-loading tests: side lines from an outward normal and a point, boxes, and a
// guard that gives each test clean loading state.
#pragma once

#include <string>

#include "tests/support/global_state.h"

#include "common/vec_math.h"

namespace korvex::test {

// A plain-form side line on the plane through `point` facing `normal` (integer components keep
// the three points integral): "( p0 ) ( p1 ) ( p2 ) shader tail".
std::string PlainSide(const Vec3& normal, const Vec3& point, const std::string& shader = "test/wall",
                      const std::string& tail = "0 0 0 0.5 0.5");

// The same side in the "brushDef" form, with the texture matrix ( ( 1 0 0 ) ( 0 1 0 ) ).
std::string BracketSide(const Vec3& normal, const Vec3& point, const std::string& shader = "test/wall",
                        const std::string& tail = "0 0 0");

// A plain-form axial box block "{ ... }" with the sides in the order -X, +X, -Y, +Y, -Z, +Z.
std::string PlainBox(const Vec3& mins, const Vec3& maxs, const std::string& shader = "test/wall",
                     const std::string& tail = "0 0 0 0.5 0.5");

// An entity block with `classname` and the given blocks and extra pair lines.
std::string EntityText(const std::string& classname, const std::string& body);

// Resets everything a level load touches when made and when it ends.
using MapLoadGuard = CleanGlobalState;

// Loads `text` as a level through LoadMapScript (the text is kept alive for the reading).
void LoadMapText(const std::string& text);

}  // namespace korvex::test
