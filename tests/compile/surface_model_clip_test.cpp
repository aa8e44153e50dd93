/*
 * Turns single model triangles into clip brushes with AddTriangleClipBrush and checks where the
 * solid lies by probing points just behind and just in front. A brush side holds only an index, so
 * Holds has to look its plane up in the global planes array. That shared state is why the state is
 * reset before a case makes its shader and brush.
 */
#include "compile/surface_model_clip.h"

#include <gtest/gtest.h>

#include "common/planes.h"
#include "common/shaders.h"
#include "tests/support/global_state.h"

namespace korvex {
namespace {

// True when p lies inside or on every side of the brush.
bool Holds(const Brush& brush, const Vec3& p) {
    for (const BrushSide& side : brush.sides) {
        const Plane& plane = planes[static_cast<size_t>(side.planeIndex)];
        // A positive distance is in front of the plane, so the sides face outward. The 0.01 slack
        // keeps a point lying on a face inside.
        if (DotProduct(p, plane.normal) - plane.dist > 0.01f) {
            return false;
        }
    }
    return true;
}

TEST(ModelClipBrushes, ATriangleMakesABrushBehindItUnlessItIsDegenerate) {
    test::CleanGlobalState clean;
    struct Case {
        const char* name;
        Vec3 a, b, c;
        Vec3 facing;
        bool made;
        Vec3 inside;   // when made: a point just behind the triangle
        Vec3 outside;  // when made: the same point just in front
    };
    // The first two rows share their corners and differ in facing, so the facing picks the side
    // that becomes solid. The slope is the plane z = x: at x 8 its height is 8, and 7 and 9 fall
    // on either side.
    const Case cases[] = {
        {"flat, facing up", {0, 0, 0}, {32, 0, 0}, {0, 32, 0}, {0, 0, 1}, true, {4, 4, -1}, {4, 4, 1}},
        {"flat, facing down", {0, 0, 0}, {32, 0, 0}, {0, 32, 0}, {0, 0, -1}, true, {4, 4, 1}, {4, 4, -1}},
        {"a slope of 45 degrees", {0, 0, 0}, {0, 32, 0}, {32, 0, 32}, {-1, 0, 1}, true, {8, 4, 7}, {8, 4, 9}},
        {"collinear", {0, 0, 0}, {16, 0, 0}, {32, 0, 0}, {0, 0, 1}, false, {}, {}},
        {"a sliver below the area threshold", {0, 0, 0}, {64, 0, 0}, {0, 0.01f, 0}, {0, 0, 1}, false, {}, {}},
        {"beyond depth is outside", {0, 0, 0}, {32, 0, 0}, {0, 32, 0}, {0, 0, 1}, true,
         {4, 4, -MODEL_CLIP_DEPTH + 0.5f}, {4, 4, -MODEL_CLIP_DEPTH - 0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ResetGlobalState();
        ShaderInfo* shader = NewShaderInfo("models/test/solid");
        BrushList brushes;
        Brush* brush = AddTriangleClipBrush(brushes, 3, 0, shader, c.a, c.b, c.c, c.facing);
        // An ASSERT, because the brush is dereferenced below.
        ASSERT_EQ(brush != nullptr, c.made);
        EXPECT_EQ(brushes.size(), c.made ? 1u : 0u);
        if (!c.made) {
            continue;
        }
        EXPECT_EQ(brush->isDetail, 1);
        EXPECT_EQ(brush->entityIndex, 3);
        EXPECT_EQ(brush->sourceBrush, brush);
        EXPECT_NE(brush->contentFlags & CONTENTS_DETAIL, 0);
        EXPECT_TRUE(Holds(*brush, c.inside));
        EXPECT_FALSE(Holds(*brush, c.outside));
    }
}

TEST(ModelClipBrushes, ANonsolidShaderMakesNoBrush) {
    test::CleanGlobalState clean;
    ShaderInfo* shader = NewShaderInfo("models/test/nonsolid");
    shader->contentFlags = 0;
    BrushList brushes;
    EXPECT_EQ(AddTriangleClipBrush(brushes, 1, 0, shader, {0, 0, 0}, {32, 0, 0}, {0, 32, 0}, {0, 0, 1}), nullptr);
    EXPECT_TRUE(brushes.empty());
}

}  // namespace
}  // namespace korvex
