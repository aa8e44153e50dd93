/*
 * Runs ApplyAlphaRules on one vertex per table row and compares the resulting alpha byte with a
 * number worked out by hand. The rule list, the vertex normal and the starting alpha are the
 * inputs. A fresh ShaderInfo and DrawVert are built for every row, so no result carries over to
 * the next.
 */
#include "compile/surface_alpha.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/shaders.h"

namespace korvex {
namespace {

// The direction matters only to the DotProduct2 rows; the others leave it at its default.
AlphaMod Rule(AlphaModType type, float value, const Vec3& direction = {}) {
    AlphaMod mod;
    mod.type = type;
    mod.value = value;
    mod.direction = direction;
    return mod;
}

TEST(AlphaRules, RulesApplyInOrderAndTheAlphaStaysInItsByte) {
    struct Case {
        const char* name;
        std::vector<AlphaMod> rules;
        Vec3 normal;
        int start;
        int expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Fractions round to the nearest byte: a set of 0.5 gives 127.5, stored as 128, and the normal
    // facing away gives (-0.8) x (-0.8) x 255 = 163.2, stored as 163.
    const Case cases[] = {
        {"no rules keep the alpha", {}, {0, 0, 1}, 77, 77},
        {"dotproduct2 on flat ground", {Rule(AlphaModType::DotProduct2, 0, {0, 0, 1})}, {0, 0, 1}, 0, 255},
        {"dotproduct2 on a wall", {Rule(AlphaModType::DotProduct2, 0, {0, 0, 1})}, {1, 0, 0}, 255, 0},
        {"dotproduct2 facing away squares the sign off", {Rule(AlphaModType::DotProduct2, 0, {0, 0, 1})},
         {0, 0.6f, -0.8f}, 0, 163},
        {"set", {Rule(AlphaModType::Set, 0.5f)}, {0, 0, 1}, 0, 128},
        {"scale after set", {Rule(AlphaModType::Set, 0.5f), Rule(AlphaModType::Scale, 0.5f)}, {0, 0, 1}, 0, 64},
        {"set after scale wins", {Rule(AlphaModType::Scale, 0.5f), Rule(AlphaModType::Set, 1)}, {0, 0, 1}, 10, 255},
        {"scale past the byte holds at 255", {Rule(AlphaModType::Scale, 4)}, {0, 0, 1}, 100, 255},
        {"a negative set holds at 0", {Rule(AlphaModType::Set, -2)}, {0, 0, 1}, 100, 0},
        {"NaN becomes 0", {Rule(AlphaModType::Scale, nan)}, {0, 0, 1}, 100, 0},
        {"volume alone changes nothing", {Rule(AlphaModType::Volume, 0)}, {0, 0, 1}, 42, 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShaderInfo shader;
        shader.alphaMods = c.rules;
        DrawVert v;
        v.normal[0] = c.normal.x;
        v.normal[1] = c.normal.y;
        v.normal[2] = c.normal.z;
        v.color[3] = static_cast<uint8_t>(c.start);
        ApplyAlphaRules(shader, v);
        EXPECT_EQ(v.color[3], c.expected);
    }
}

}  // namespace
}  // namespace korvex
