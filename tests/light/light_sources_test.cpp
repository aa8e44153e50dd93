// Light records made from light entities, area light polygons and the colour bytes of a light
// value.
#include <gtest/gtest.h>

#include <string>

#include "common/bsp_file.h"
#include "common/entities.h"
#include "common/vfs.h"
#include "light/light_driver.h"
#include "light/light_sample.h"
#include "light/light_sources.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"

namespace korvex {
namespace {

void ParseEntities(const std::string& text) {
    lumpEntityText.assign(text.begin(), text.end());
    lumpEntityText.push_back('\0');
    ParseEntityText();
}

struct EntityLightCase {
    const char* name;
    const char* game;  // profile, "" for the default
    const char* pairs;
    int type;
    int flags;
    int photons;
    Vec3 color;
    float radiusByDist;
};

TEST(EntityLights, RecordsFollowTheKeys) {
    const EntityLightCase cases[] = {
        {"default intensity", "", "\"classname\" \"light\"\n\"light\" \"0\"\n\"_light\" \"0\"\n", LIGHT_TYPE_POINT, 0x11A,
         2250000, {1, 1, 1}, 0},
        {"linear", "", "\"classname\" \"light\"\n\"spawnflags\" \"1\"\n", LIGHT_TYPE_POINT, 0x119, 2250000, {1, 1, 1}, 0},
        {"linear default swapped", "grell", "\"classname\" \"light\"\n\"spawnflags\" \"1\"\n", LIGHT_TYPE_POINT, 0x11A,
         2250000, {1, 1, 1}, 0},
        {"no grid", "", "\"classname\" \"light\"\n\"spawnflags\" \"16\"\n", LIGHT_TYPE_POINT, 0x112, 2250000, {1, 1, 1},
         0},
        {"junior lights the grid only", "", "\"classname\" \"lightJunior\"\n", LIGHT_TYPE_POINT, 0x10A, 2250000,
         {1, 1, 1}, 0},
        {"lower-case junior is ordinary", "", "\"classname\" \"lightjunior\"\n", LIGHT_TYPE_POINT, 0x11A, 2250000,
         {1, 1, 1}, 0},
        {"colour scaled to its largest", "", "\"classname\" \"light_fluoro\"\n\"_color\" \"2 1\"\n\"light\" \"100\"\n",
         LIGHT_TYPE_POINT, 0x11A, 750000, {1, 0.5f, 0}, 0},
        {"intensity past the int range", "", "\"classname\" \"light\"\n\"light\" \"1e30\"\n", LIGHT_TYPE_POINT,
         0x11A, 2147483647, {1, 1, 1}, 0},
        {"black colour is white", "", "\"classname\" \"light\"\n\"_color\" \"0 0 0\"\n", LIGHT_TYPE_POINT, 0x11A,
         2250000, {1, 1, 1}, 0},
        {"spot aimed at its own origin", "",
         "\"classname\" \"light\"\n\"origin\" \"8 8 8\"\n\"target\" \"t\"\n\"spawnflags\" \"1\"\n", LIGHT_TYPE_SPOT,
         0x11A, 2250000, {1, 1, 1}, 1.25f},
    };
    for (const EntityLightCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::CleanGlobalState clean;
        if (*c.game) {
            SelectGame(c.game);
        }
        ParseEntities(std::string("{\n\"classname\" \"worldspawn\"\n}\n{\n") + c.pairs +
                      "}\n{\n\"classname\" \"info_null\"\n\"origin\" \"8 8 8\"\n\"targetname\" \"t\"\n}\n");
        LightsFromEntities();
        ASSERT_NE(lights, nullptr);
        EXPECT_EQ(lights->next, nullptr);
        EXPECT_EQ(lights->type, c.type);
        EXPECT_EQ(lights->flags, c.flags);
        EXPECT_EQ(lights->photons, c.photons);
        EXPECT_TRUE(Vec3Equal(lights->color, c.color));
        EXPECT_FLOAT_EQ(lights->radiusByDist, c.radiusByDist);
        EXPECT_EQ(numPointLights.load(), 1);
    }
}

TEST(EntityLights, MissingTargetWarnsAndStaysAPointLight) {
    test::CleanGlobalState clean;
    ParseEntities("{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"light\"\n\"origin\" \"1.5 -2.5 3\"\n"
                  "\"target\" \"nowhere\"\n}\n{\n\"classname\" \"info_null\"\n}\n");
    test::MessageCapture messages;
    LightsFromEntities();
    ASSERT_NE(lights, nullptr);
    EXPECT_EQ(lights->type, LIGHT_TYPE_POINT);
    EXPECT_EQ(messages.text(), "WARNING: light at (1 -2 3) has missing target\n");
}

TEST(EntityLights, NewestLightHeadsTheList) {
    test::CleanGlobalState clean;
    ParseEntities("{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"light\"\n\"light\" \"1\"\n}\n"
                  "{\n\"classname\" \"lighthouse\"\n\"light\" \"2\"\n}\n{\n\"classname\" \"info_null\"\n}\n");
    LightsFromEntities();
    ASSERT_NE(lights, nullptr);
    ASSERT_NE(lights->next, nullptr);
    EXPECT_EQ(lights->photons, 15000) << "the later entity comes first";
    EXPECT_EQ(lights->next->photons, 7500);
    EXPECT_EQ(lights->next->next, nullptr);
}

TEST(ColorBytes, ScaleTogetherThenTruncate) {
    struct Case {
        Vec3 color;
        uint8_t bytes[3];
    };
    const Case cases[] = {
        {{510, 255, 0}, {255, 127, 0}},
        {{-5, 10, 0.9f}, {0, 10, 0}},
        {{255, 255, 255}, {255, 255, 255}},
        {{100.99f, 0, 300}, {85, 0, 255}},
    };
    for (const Case& c : cases) {
        uint8_t out[3] = {1, 1, 1};
        ColorToRGBBytes(c.color, out);
        EXPECT_EQ(out[0], c.bytes[0]);
        EXPECT_EQ(out[1], c.bytes[1]);
        EXPECT_EQ(out[2], c.bytes[2]);
    }
}

TEST(AreaLightPolygons, FormFactorOfASquareSeenFromEitherSide) {
    // a unit square 1 unit above the point: the form factor of a square of side 2a at height c
    Winding w;
    w.numpoints = 4;
    w.p[0] = {-1, -1, 1};
    w.p[1] = {-1, 1, 1};
    w.p[2] = {1, 1, 1};
    w.p[3] = {1, -1, 1};
    float up = PolygonFormFactor({0, 0, 0}, {0, 0, 1}, w);
    // four corner rectangles of 1 x 1 at height 1
    double corner = (1 / std::sqrt(2.0) * std::atan(1 / std::sqrt(2.0))) * 2 / (2 * M_PI);
    EXPECT_NEAR(std::fabs(up), 4 * corner, 1e-4);
    EXPECT_NEAR(PolygonFormFactor({0, 0, 0}, {0, 0, -1}, w), -up, 1e-6) << "the sign tells the side";
    EXPECT_NEAR(PolygonFormFactor({0, 0, 0}, {1, 0, 0}, w), 0, 1e-6) << "edge on, it covers nothing";
}

TEST(AreaLightPolygons, ClippingKeepsEveryPointOnBothSides) {
    RadWinding w;
    w.numVerts = 3;
    w.verts[0].xyz = {0, 0, 0};
    w.verts[1].xyz = {10, 0, 0};
    w.verts[2].xyz = {0, 10, 0};
    w.verts[0].st[0] = 0;
    w.verts[1].st[0] = 1;
    RadWinding front, back;
    RadClipWindingEpsilon(w, {1, 0, 0}, 5, 0.1f, front, back);
    EXPECT_EQ(front.numVerts, 3);
    EXPECT_EQ(back.numVerts, 4);
    float st = -1;
    for (int k = 0; k < front.numVerts; ++k) {
        if (Vec3Equal(front.verts[k].xyz, {5, 0, 0})) {
            st = front.verts[k].st[0];
        }
    }
    EXPECT_FLOAT_EQ(st, 0.5f) << "a new point takes the blend of its edge's attributes";

    RadWinding onlyBack, none;
    RadClipWindingEpsilon(w, {1, 0, 0}, 20, 0.1f, none, onlyBack);
    EXPECT_EQ(none.numVerts, 0);
    EXPECT_EQ(onlyBack.numVerts, 3);
}

}  // namespace
}  // namespace korvex
