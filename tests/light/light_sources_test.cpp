// Light records made from light entities, area light polygons and the colour bytes of a light
// value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/bsp_file.h"
#include "common/entities.h"
#include "common/vfs.h"
#include "light/light_driver.h"
#include "light/light_raw.h"
#include "light/light_sample.h"
#include "light/light_sources.h"
#include "light/light_trace.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"

namespace korvex {
namespace {

// A new light put straight into the list, as a step that made one would leave it.
Light* ListLight() {
    std::vector<Light*> added;
    Light* light = AddLight(added);
    PrependLights(added);
    return light;
}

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
        EXPECT_EQ(numPointLights, 1);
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
        {{254.999f, 0, -0.0f}, {254, 0, 0}},
        // a NaN channel counts for nothing in the largest channel and comes out 0
        {{NAN, 10, 0.5f}, {0, 10, 0}},
        {{10, NAN, 300}, {8, 0, 255}},
        // an infinite channel scales every channel by 0
        {{INFINITY, 1, 0}, {0, 0, 0}},
        {{-INFINITY, 300, 0}, {0, 255, 0}},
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

// However the form factor is computed, it must be the one-by-one rule's to the bit: polygons of 1 to
// 64 corners seen from near, far, their own corners, their own plane and through them (a full
// turn, 0), from points and at sizes far apart.
TEST(AreaLightPolygons, FormFactorIsThePlainRulesToTheBit) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> unit(-1, 1);
    int nonZero = 0;
    int cases = 0;
    for (int corners = 1; corners <= 64; corners++) {
        for (int view = 0; view < 40; view++) {
            Winding w;
            w.Resize(corners);
            float size = view % 4 == 0 ? 0.5f : (view % 4 == 1 ? 16.0f : 300.0f);
            Vec3 centre{unit(rng) * 4000, unit(rng) * 4000, unit(rng) * 1000};
            for (int k = 0; k < corners; k++) {
                float a = 6.2831853f * static_cast<float>(k) / static_cast<float>(corners);
                w.p[k] = centre + Vec3{size * std::cos(a), size * std::sin(a), unit(rng) * size * 0.01f};
            }
            Vec3 point = centre + Vec3{unit(rng), unit(rng), unit(rng)} * (size * 4);
            if (view % 5 == 1) {
                point = w.p[view % corners];  // on a corner: a zero direction
            } else if (view % 5 == 2) {
                point = centre + Vec3{0, 0, unit(rng) * 0.001f};  // through the middle
            } else if (view % 5 == 3) {
                point = centre + Vec3{size * 3, 0, 0};  // in the plane, beside it
            }
            Vec3 normal{unit(rng), unit(rng), unit(rng)};
            Vec3Normalize(normal, normal);
            SCOPED_TRACE(testing::Message() << corners << " corners, view " << view);
            float plain = PolygonFormFactorOneByOne(point, normal, w);
            float f = PolygonFormFactor(point, normal, w);
            ASSERT_EQ(std::memcmp(&f, &plain, sizeof f), 0) << f << " against " << plain;
            nonZero += plain != 0;
            cases++;
        }
    }
    EXPECT_GT(nonZero, cases / 2);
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

namespace korvex {
namespace {

// A world of one open leaf of cluster 0 reaching `extent` units each way, and no node.
void OneLeafWorld(int extent) {
    BSPLeaf& leaf = lumpLeafs.emplace_back();
    leaf.cluster = 0;
    for (int k = 0; k < 3; ++k) {
        leaf.mins[k] = -extent;
        leaf.maxs[k] = extent;
    }
}

TEST(SetupEnvelopes, ReachFollowsTheFalloffAndTheWorld) {
    test::CleanGlobalState clean;
    OneLeafWorld(100000);
    Light* point = ListLight();
    point->photons = 2250000;
    point->flags = LIGHT_ANGLE | LIGHT_SURFACES | LIGHT_FAST;
    point->fade = 1;
    Light* linear = ListLight();
    linear->photons = 8000 * 101;
    linear->flags = LIGHT_LINEAR | LIGHT_SURFACES;
    linear->fade = 4;
    Light* gridOnly = ListLight();
    gridOnly->photons = 2250000;
    gridOnly->flags = LIGHT_GRID;
    test::MessageCapture messages;
    SetupEnvelopes(false, true);
    EXPECT_EQ(numLights, 2);
    EXPECT_FLOAT_EQ(point->envelope, 1500) << "where the inverse square falls to one unit";
    EXPECT_FLOAT_EQ(point->envelope2, 1500 * 1500);
    EXPECT_FLOAT_EQ(linear->envelope, (101 - 1) / 4.0f);
    EXPECT_TRUE(point->flags & LIGHT_FAST_TEMP) << "fast mode marks every light";
    EXPECT_NE(messages.text().find("        1 culled lights\n"), std::string::npos) << "the grid-only light";
}

TEST(SetupEnvelopes, TheWorldsFarCornerClipsTheReach) {
    test::CleanGlobalState clean;
    OneLeafWorld(100);
    Light* point = ListLight();
    point->origin = {50, 0, 0};
    point->photons = 2250000;
    point->flags = LIGHT_SURFACES;
    test::MessageCapture quiet;
    SetupEnvelopes(false, false);
    // the box of what the light sees (-100 .. 100) has its far corner 150 away on x, on the side
    // away from the light, and 100 away on y and z
    EXPECT_FLOAT_EQ(point->envelope, Vec3Length({150, 100, 100}));
    EXPECT_FLOAT_EQ(point->maxs.x, 100) << "the stored bounds are the seen box itself";
    EXPECT_FALSE(point->flags & LIGHT_FAST_TEMP);
}

TEST(SetupEnvelopes, AnAreaLightReachesPastItsOwnEnds) {
    test::CleanGlobalState clean;
    OneLeafWorld(100000);
    // a strip 256 long and 16 wide on the floor, facing up, too weak to add the tolerance 100
    // units straight ahead of its centre; a sample just over one end is 124 units from the
    // centre and still gets more than the tolerance
    Light* strip = ListLight();
    strip->type = LIGHT_TYPE_AREA;
    strip->flags = LIGHT_ANGLE | LIGHT_SURFACES | LIGHT_FAST;
    strip->normal = {0, 0, 1};
    strip->origin = {0, 0, 1};
    strip->dist = 1;
    strip->emitIntensity = 5;
    strip->color = {1, 1, 1};
    strip->winding = std::make_unique<Winding>();
    strip->winding->numpoints = 4;
    strip->winding->p[0] = {-128, 8, 0};
    strip->winding->p[1] = {128, 8, 0};
    strip->winding->p[2] = {128, -8, 0};
    strip->winding->p[3] = {-128, -8, 0};
    const Vec3 overTheEnd{124, 0, 16};
    const Vec3 down{0, 0, -1};
    float ahead = PolygonFormFactor({0, 0, 101}, down, *strip->winding) * strip->emitIntensity;
    float add = 0;
    ASSERT_TRUE(LightContribution(*strip, overTheEnd, down, add));
    ASSERT_LE(ahead, LIGHT_FALLOFF_TOLERANCE);
    ASSERT_GT(add, LIGHT_FALLOFF_TOLERANCE);
    test::MessageCapture quiet;
    SetupEnvelopes(false, false);
    ASSERT_EQ(numLights, 1);
    EXPECT_GE(strip->envelope, Vec3Length(overTheEnd - strip->origin));
    TraceWork work;
    work.traceLights = {strip};
    EXPECT_FLOAT_EQ(LightAtSample(0, overTheEnd, down, false, false, work).x, add);
}

// The quick search for the distance where an area light falls to the tolerance gives the plain
// step-by-step answer, for pieces of every size and tilt, leaning normals (as a patch's average
// normal leans off its cell's plane), slivers, far positions and emissions past the range the
// quick search takes on.
TEST(SetupEnvelopes, QuickToleranceSearchFindsThePlainStepsAnswer) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> unit(-1, 1);
    std::uniform_real_distribution<float> where(-8000, 8000);
    const float sizes[] = {2, 12, 32, 64, 181, 256, 600};
    const float emissions[] = {5, 40, 93.75f, 375, 1000, 3000};
    int past = 0;  // answers beyond the steps the quick search takes one by one
    int cases = 0;
    for (float size : sizes) {
        for (float emit : emissions) {
            for (int shape = 0; shape < 12; shape++) {
                Vec3 n{unit(rng), unit(rng), unit(rng)};
                if (shape % 4 == 0) {
                    n = Vec3{0, 0, shape % 8 == 0 ? 1.0f : -1.0f};
                }
                if (Vec3Normalize(n, n) == 0) {
                    continue;
                }
                Vec3 u, v;
                PerpendicularVectors(n, u, v);
                Vec3 centre{where(rng), where(rng), where(rng) * 0.25f};
                Light light;
                light.type = LIGHT_TYPE_AREA;
                light.emitIntensity = emit;
                light.winding = std::make_unique<Winding>();
                Winding& w = *light.winding;
                // a triangle, a quad, or a sliver a tenth of a unit wide
                float across = shape % 3 == 2 ? 0.1f : size * (0.3f + 0.7f * std::fabs(unit(rng)));
                w.numpoints = shape % 3 == 1 ? 4 : 3;
                w.p[0] = centre + u * (-size * 0.5f) + v * (-across * 0.5f);
                w.p[1] = centre + u * (size * 0.5f) + v * (-across * 0.5f);
                w.p[2] = centre + u * (size * 0.5f * unit(rng)) + v * (across * 0.5f);
                if (w.numpoints == 4) {
                    w.p[2] = centre + u * (size * 0.5f) + v * (across * 0.5f);
                    w.p[3] = centre + u * (-size * 0.5f) + v * (across * 0.5f);
                }
                // the light's normal leans off the plane in half of the cases
                light.normal = n;
                if (shape % 2 == 1) {
                    Vec3 lean = n + u * (0.6f * unit(rng)) + v * (0.6f * unit(rng));
                    Vec3Normalize(lean, light.normal);
                }
                Vec3 mins, maxs;
                ResetBounds(mins, maxs);
                for (int k = 0; k < w.numpoints; k++) {
                    ExtendBounds(w.p[k], mins, maxs);
                }
                light.origin = (mins + maxs) * 0.5f + light.normal;
                float extent = 0;
                for (int k = 0; k < w.numpoints; k++) {
                    extent = std::max(extent, Vec3Length(w.p[k] - light.origin));
                }
                float plain = AreaLightToleranceDistance(light, false);
                SCOPED_TRACE(testing::Message() << "size " << size << " emission " << emit << " shape " << shape);
                ASSERT_EQ(AreaLightToleranceDistance(light, true), plain);
                past += plain > 8 * extent + 16 + 100;
                cases++;
            }
        }
    }
    EXPECT_GT(past, cases / 5) << "the quick search must have skipped steps in many cases";
}

// Three clusters along x, split by planes x = 0 and x = 1000: cluster 0 below 0, cluster 1 up to
// 1000 (and a second leaf of it off to -y that no point reaches), cluster 2 up to 3000. Cluster
// 0 sees 1, 1 sees both, 2 sees 1, so each cluster's lights see a different set of leaves.
void ThreeClusterWorld() {
    const int boxes[4][2][3] = {{{-1000, -100, -100}, {0, 100, 100}},
                                {{0, -100, -100}, {1000, 100, 100}},
                                {{1000, -100, -100}, {3000, 100, 100}},
                                {{0, -5000, -100}, {1000, -4000, 100}}};
    const int clusters[4] = {0, 1, 2, 1};
    for (int l = 0; l < 4; ++l) {
        BSPLeaf& leaf = lumpLeafs.emplace_back();
        leaf.cluster = clusters[l];
        for (int k = 0; k < 3; ++k) {
            leaf.mins[k] = boxes[l][0][k];
            leaf.maxs[k] = boxes[l][1][k];
        }
    }
    for (float dist : {0.0f, 1000.0f}) {
        BSPPlane& plane = lumpPlanes.emplace_back();
        plane.normal[0] = 1;
        plane.dist = dist;
    }
    BSPNode& low = lumpNodes.emplace_back();
    low.planeNum = 0;
    low.children[0] = 1;   // the node at x = 1000
    low.children[1] = -1;  // leaf 0
    BSPNode& high = lumpNodes.emplace_back();
    high.planeNum = 1;
    high.children[0] = -3;  // leaf 2
    high.children[1] = -2;  // leaf 1
    const uint8_t header[8] = {3, 0, 0, 0, 1, 0, 0, 0};
    lumpVisBytes.assign(header, header + 8);
    for (uint8_t row : {0x3, 0x7, 0x6}) {
        lumpVisBytes.push_back(row);
    }
}

TEST(SetupEnvelopes, EachLightIsBoundedByTheLeavesItsClusterSees) {
    test::CleanGlobalState clean;
    ThreeClusterWorld();
    struct Case {
        const char* name;
        Vec3 origin;
        Vec3 mins;
        Vec3 maxs;
    };
    const Case cases[] = {
        {"cluster 0 sees 0 and 1", {-500, 0, 0}, {-1000, -5000, -100}, {1000, 100, 100}},
        {"a second light of cluster 0", {-200, 50, 0}, {-1000, -5000, -100}, {1000, 100, 100}},
        {"cluster 1 sees every cluster", {500, 0, 0}, {-1000, -5000, -100}, {3000, 100, 100}},
        {"cluster 2 sees 1 and 2", {2000, 0, 0}, {0, -5000, -100}, {3000, 100, 100}},
    };
    std::vector<Light*> made;
    for (const Case& c : cases) {
        Light* light = ListLight();
        light->origin = c.origin;
        light->photons = 2250000;
        light->flags = LIGHT_SURFACES;
        made.push_back(light);
    }
    test::MessageCapture quiet;
    SetupEnvelopes(false, false);
    ASSERT_EQ(numLights, 4);
    for (size_t i = 0; i < made.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_TRUE(Vec3Equal(made[i]->mins, cases[i].mins));
        EXPECT_TRUE(Vec3Equal(made[i]->maxs, cases[i].maxs));
        EXPECT_FLOAT_EQ(made[i]->envelope, 1500) << "the seen box is wider than the falloff";
    }
}

TEST(SetupEnvelopes, LightsOutsideEveryClusterAreRemoved) {
    test::CleanGlobalState clean;
    lumpLeafs.emplace_back().cluster = -1;
    ListLight()->photons = 100;
    test::MessageCapture quiet;
    SetupEnvelopes(false, false);
    EXPECT_EQ(lights, nullptr);
    EXPECT_EQ(numLights, 0);
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

// Subdivides the emitting triangle `corners` (facing +z, a shader of surface light 100) into
// area lights of at most `size`, as a planar surface's light.
void SubdivideTriangleLight(const Vec3 (&corners)[3], float size) {
    ShaderInfo si;
    si.surfaceLight = 100;
    si.color = {1, 1, 1};
    BSPDrawSurface ds;
    ds.surfaceType = MST_PLANAR;
    RadWinding w;
    w.numVerts = 3;
    for (int k = 0; k < 3; ++k) {
        w.verts[k].xyz = corners[k];
        w.verts[k].normal = {0, 0, 1};
    }
    std::vector<Light*> added;
    SubdivideAreaLight(0, ds, &si, size, true, w, added);
    CountAreaLights(added, 0, ds.surfaceType);
    PrependLights(added);
}

TEST(AreaLights, SubdivisionCutsTheTriangleAndOnlyTheWholeThrowsBackLight) {
    struct Case {
        const char* name;
        float size;
        int areaLights;
        int splashLights;
    };
    // cut at x = 32: the piece beyond fits, the square-and-corner before it is cut again at y = 32
    const Case cases[] = {{"whole", 999, 1, 1}, {"cut by x, then the taller piece by y", 33, 3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CleanGlobalState clean;
        const Vec3 corners[3] = {{0, 0, 0}, {0, 64, 0}, {64, 0, 0}};
        SubdivideTriangleLight(corners, c.size);
        int area = 0, splash = 0;
        float photons = 0;
        for (const Light* l = lights; l != nullptr; l = l->next) {
            if (l->type == LIGHT_TYPE_AREA) {
                ++area;
                photons += static_cast<float>(l->photons);
                EXPECT_FLOAT_EQ(l->emitIntensity, 100 * 3 * 0.25f);
                EXPECT_FLOAT_EQ(l->origin.z, 1) << "one unit off the face";
            } else {
                ++splash;
                EXPECT_FLOAT_EQ(l->origin.z, 1 + 23);
            }
        }
        EXPECT_EQ(area, c.areaLights);
        EXPECT_EQ(splash, c.splashLights);
        EXPECT_NEAR(photons, 100 * 0.25f * 2048, 4) << "the pieces share the triangle's area";
        EXPECT_EQ(numAreaLights, c.areaLights);
        EXPECT_EQ(numPlanarAreaLights, c.areaLights);
    }
}

// Polygons that a cut through the middle cannot split once sent the subdivision into itself
// until the stack ran out: a sliver thinner than the clip's epsilon, and a corner that is no
// number. Each now ends, the sliver lit by pieces that share its area.
TEST(AreaLights, SubdivisionEndsOnPolygonsItCannotCut) {
    struct Case {
        const char* name;
        Vec3 corners[3];
        float size;
        float photons;  // 100 x 0.25 x the area, each piece's rounded down
    };
    const float nan = std::nanf("");
    const Case cases[] = {
        {"sliver thinner than the epsilon", {{0, 0, 0}, {0.15f, 0, 0}, {0, 64, 0}}, 16, 100 * 0.25f * 4.8f},
        {"corner that is no number", {{0, 0, 0}, {nan, 0, 0}, {0, 64, 0}}, 16, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CleanGlobalState clean;
        SubdivideTriangleLight(c.corners, c.size);
        float photons = 0;
        for (const Light* l = lights; l != nullptr; l = l->next) {
            if (l->type == LIGHT_TYPE_AREA) {
                photons += static_cast<float>(l->photons);
            }
        }
        EXPECT_NEAR(photons, c.photons, 4);
    }
}

}  // namespace
}  // namespace korvex
