// Whole light runs on tiny rooms whose light can be worked out by hand: every luxel of the floor
// is checked against a reference of the light's falloff and a direct geometric shadow test.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "common/entities.h"
#include "light/light_sources.h"
#include "light/light_sun.h"
#include "light/light_store.h"
#include "tests/light/light_scene.h"
#include "tests/support/bsp_validator.h"

namespace korvex {
namespace {

using test::OutputLuxel;
using test::RefLight;

const Vec3 UP{0, 0, 1};

// The same light is described twice: `entities` is the text that the compile reads, `light` is
// what the expected bytes are computed from. Change the two together, or the floor is compared
// with a different light.
struct DirectCase {
    const char* name;
    std::string entities;           // the light (and its target)
    RefLight light;
    std::vector<std::string> options;
    bool occluder = false;          // a box between the light and the floor
};

// The box hangs between the light at z 200 and the floor. Its top rim casts the wider shadow: 32
// units out at 80 below the light grows to 32 * 199 / 80 = 79.6 at the luxels' height of 1. So the
// shadow covers about 48 to 208 on x and y and leaves a lit border of the floor round it.
const Vec3 OCCLUDER_MINS{96, 96, 100};
const Vec3 OCCLUDER_MAXS{160, 160, 120};

std::vector<DirectCase> DirectCases() {
    RefLight point;
    point.origin = {128, 128, 200};
    // The reference counts 7500 photons for each unit of the "light" key. Straight under this
    // light a luxel at z 1 is 199 away and gets 2250000 / 199^2 = 56.8, stored as 56.
    point.photons = 7500 * 300;

    RefLight near;
    // Eight units up, the light is 7 from the luxel below it, inside the 16-unit minimum of the
    // falloff. That luxel gets 7500 / 16^2 = 29.3 and not 7500 / 7^2 = 153.
    near.origin = {128, 128, 8};
    near.photons = 7500 * 1;

    RefLight linear = point;
    linear.linear = true;
    linear.fade = 2;

    RefLight spot = point;
    spot.spot = true;
    spot.spotDir = {0, 0, -1};
    // The cone's radius per unit of distance: 64, as the entity text sets no radius, plus 16, over
    // the 200 units to the target on the floor. At the luxels' height the cone is 0.4 * 199 = 79.6
    // wide, and light fades from full at 47.6 off the axis to none at 79.6.
    spot.radiusByDist = (64.0f + 16) / 200;

    return {
        {"point light over the floor", test::LightEntity(point.origin, 300), point, {}},
        // so dim a floor would pass for the dark ceiling and share its lightmap
        {"point light within 16 units of the floor", test::LightEntity(near.origin, 1), near, {"-nocollapse"}},
        {"linear light", test::LightEntity(linear.origin, 300, "\"spawnflags\" \"1\"\n\"fade\" \"2\"\n"), linear, {}},
        {"spot light cone and its edge",
         test::LightEntity(spot.origin, 300, "\"target\" \"floor\"\n") +
             test::EntityText("info_null", "\"origin\" \"128 128 0\"\n\"targetname\" \"floor\"\n"),
         spot,
         {}},
        // a threshold of 0 would split luxel triangles without end
        {"point light mapped with threshold 0", test::LightEntity(point.origin, 300), point, {"-thresh", "0"}},
        {"box shadow", test::LightEntity(point.origin, 300), point, {}, true},
        {"box shadow supersampled", test::LightEntity(point.origin, 300), point, {"-super", "2"}, true},
    };
}

class DirectLight : public test::LightSceneTest, public ::testing::WithParamInterface<DirectCase> {};

// Each luxel's expected byte is the mean of the reference over its samples, with a sample behind
// the box counting as 0. Luxels with a sample too near the shadow's edge are left out, and the
// counters at the end make sure that enough luxels of each kind were really compared.
TEST_P(DirectLight, FloorLuxelsFollowTheFalloffAndTheShadow) {
    const DirectCase& c = GetParam();
    std::string brushes = c.occluder ? test::PlainBox(OCCLUDER_MINS, OCCLUDER_MAXS, "test/wall") : "";
    std::vector<std::string> options{"-threads", "2"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    CompileAndLight(test::RoomLevel(brushes, c.entities), options);
    // An ASSERT inside a helper only returns from that helper, so the test has to look for its
    // failure and stop here. Otherwise it would go on with tables that were never filled.
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(test::JoinProblems(test::ValidateBSPTables()), "");

    std::vector<OutputLuxel> floor = test::MappedLuxelsOnPlane(UP, 0);
    ASSERT_GT(floor.size(), 100u) << log;
    int checked = 0, shadowed = 0, partial = 0;
    for (const OutputLuxel& o : floor) {
        double sum = 0;
        int inShadow = 0;
        bool ambiguous = false;
        for (int i : o.samples) {
            const Vec3& p = o.lm->luxelOrigins[i];
            EXPECT_NEAR(p.z, 1.0f, 0.01f) << "luxels are lifted one unit off the floor";
            // The answer has three values: 1 for blocked, 0 for clear and -1 for a ray within a
            // unit of the box's surface, where rounding alone could tip the run's own trace either
            // way.
            int blocked = c.occluder ? test::SegmentBlockedByBox(p, c.light.origin, OCCLUDER_MINS, OCCLUDER_MAXS) : 0;
            ambiguous = ambiguous || blocked < 0;
            inShadow += blocked == 1;
            // A blocked sample adds nothing but still counts in the divisor below. With four
            // samples, one of them blocked and three at 40, the luxel is expected at 120 / 4 = 30.
            sum += blocked == 1 ? 0.0 : test::RefLightAt(c.light, p, o.lm->luxelNormals[i]);
        }
        // One doubtful sample is enough to drop the luxel, since the mean would be wrong by that
        // sample's whole share.
        if (ambiguous) {
            continue;
        }
        // The mean is taken in floating point and cut to a whole number only at the end. Cutting
        // each sample first could lose almost a whole step, which is all that the tolerance of 1
        // allows.
        int expected = test::GreyByte(sum / static_cast<double>(o.samples.size()));
        SCOPED_TRACE(testing::Message() << "luxel " << o.x << ", " << o.y << " at "
                                        << o.lm->luxelOrigins[o.samples[0]].x << " "
                                        << o.lm->luxelOrigins[o.samples[0]].y);
        // These lights have no "_color" key, so the three channels are expected to be equal.
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(o.bytes[k], expected, 1);
        }
        ++checked;
        shadowed += inShadow == static_cast<int>(o.samples.size());
        partial += inShadow > 0 && inShadow < static_cast<int>(o.samples.size());
    }
    EXPECT_GT(checked, 100);
    if (c.occluder) {
        EXPECT_GT(shadowed, 4) << "the box casts a shadow";
    }
    // A case with "-super" has to list it first, as only options[0] is looked at. The size alone
    // would not do, because "-thresh" "0" is two words as well.
    if (c.options.size() > 1 && c.options[0] == "-super") {
        EXPECT_GT(partial, 0) << "supersampled luxels on the shadow edge take values between light and shadow";
    } else {
        // With one sample to a luxel, it is either blocked or not, so no luxel can be partly in
        // shadow.
        EXPECT_EQ(partial, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, DirectLight, ::testing::ValuesIn(DirectCases()),
                         [](const ::testing::TestParamInfo<DirectCase>& param) {
                             std::string name = param.param.name;
                             for (char& ch : name) {
                                 // Test names may not hold spaces or punctuation, so "box shadow
                                 // supersampled" becomes "box_shadow_supersampled". Names must
                                 // still differ after this, so two cases may not differ in
                                 // punctuation alone. The cast is needed because isalnum is
                                 // undefined for negative char values.
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

using test::OutputLuxel;

// The unnamed namespaces of one source file are a single namespace, so this constant cannot be
// called UP again.
const Vec3 FLOOR_UP{0, 0, 1};
using LightSceneTest = test::LightSceneTest;

// The room with its ceiling made of `ceilingShader`.
std::string RoomWithCeiling(const std::string& ceilingShader, const std::string& brushes,
                            const std::string& entitiesText) {
    std::string world = test::BoxRoomBrushes({0, 0, 0}, {test::ROOM, test::ROOM, test::ROOM}, 16, "test/wall", 5);
    // The slab reaches 16 units past the room on x and y, over the tops of the walls. A slab of
    // just the room's size would meet the walls only along an edge.
    world += test::PlainBox({-16, -16, test::ROOM}, {test::ROOM + 16, test::ROOM + 16, test::ROOM + 16}, ceilingShader);
    return test::EntityText("worldspawn", world + brushes) + entitiesText;
}

// Each luxel's ray towards the sun is followed up to the ceiling's plane. The luxel is expected to
// be sunny when the ray gets there inside the room and misses the box, and black otherwise.
TEST_F(LightSceneTest, SkyShaderSunLightsTheFloorWhereTheSkyIsSeen) {
    Shaders("textures/test/sky\n{\n\tsurfaceparm sky\n\tsurfaceparm noimpact\n\tsurfaceparm nolightmap\n"
            "\tkorvex_sun 1 1 1 100 0 80\n}\n");
    const Vec3 boxMins{96, 96, 60}, boxMaxs{160, 160, 80};
    struct Case {
        const char* name;
        std::string entities;
        std::vector<std::string> options;
    };
    // with -sunonly a point light in the room adds nothing
    const Case cases[] = {
        {"the sun alone", test::EntityText("info_player_start", "\"origin\" \"32 32 32\"\n"), {}},
        {"-sunonly beside a point light", test::LightEntity({200, 200, 40}, 300), {"-sunonly"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> options{"-threads", "2", "-nocollapse"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        CompileAndLight(RoomWithCeiling("test/sky", test::PlainBox(boxMins, boxMaxs, "test/wall"), c.entities), options);
        ASSERT_FALSE(HasFatalFailure());
        // The expected light below is built from the direction and colour that the run left in its
        // globals. If the run found no sun, they mean nothing and the test has to stop here.
        ASSERT_GT(Vec3Length(sunLightDirection), 0.5f) << log;
        int lit = 0, dark = 0;
        for (const OutputLuxel& o : test::MappedLuxelsOnPlane(FLOOR_UP, 0)) {
            const Vec3& p = o.lm->luxelOrigins[o.samples[0]];
            // where the ray towards the sun leaves the room: through the sky, or a wall
            float t = (test::ROOM - p.z) / sunLightDirection.z;
            Vec3 exit = Vec3MulAdd(p, t, sunLightDirection);
            // Only the walls at the high ends of x and y are looked at, which is enough for a sun
            // on that side; one from the other side would need the walls at 0 too. At 80 degrees
            // up, a ray moves 255 / tan 80 = 45 units sideways before the ceiling, so luxels
            // closer than that to the sun's wall see the wall. Those within 2 units of the change
            // are skipped.
            if (std::fabs(exit.x - test::ROOM) < 2 || std::fabs(exit.y - test::ROOM) < 2) {
                continue;
            }
            int box = test::SegmentBlockedByBox(p, exit, boxMins, boxMaxs);
            if (box < 0) {
                continue;
            }
            bool sunny = box == 0 && exit.x < test::ROOM && exit.y < test::ROOM;
            // Sunlight has no falloff with distance, only the cosine of incidence. If sunLight.x
            // is 57.7 and the sun stands 80 degrees up, the luxel gets 57.7 * 0.985 = 56.8.
            double expected = sunny ? sunLight.x * DotProduct(sunLightDirection, o.lm->luxelNormals[o.samples[0]]) : 0;
            SCOPED_TRACE(testing::Message() << "luxel at " << p.x << " " << p.y);
            EXPECT_NEAR(o.bytes[0], test::GreyByte(expected), 1);
            (sunny ? lit : dark) += 1;
        }
        EXPECT_GT(lit, 50);
        EXPECT_GT(dark, 10) << "the box and the far wall shade the floor";
    }
}

// The form factor of the rectangle x0..x1 by y0..y1 at height c above a point facing it.
double RectangleFormFactor(double x0, double x1, double y0, double y1, double c) {
    // Gives the form factor of a rectangle with one corner straight above the point and the
    // opposite one at (x, y). The result changes sign with x and with y, which lets the sum below
    // work for a rectangle to one side of the point as well as for one overhead.
    auto corner = [c](double x, double y) {
        double X = x / c, Y = y / c;
        double a = std::sqrt(1 + X * X), b = std::sqrt(1 + Y * Y);
        return (X / a * std::atan(Y / a) + Y / b * std::atan(X / b)) / (2 * M_PI);
    };
    // The rectangle is put together from four that start above the point. For -16 .. 16 both ways
    // at height 239, the signs make all four terms add up, to 4 * 0.00142 = 0.0057.
    return corner(x1, y1) - corner(x0, y1) - corner(x1, y0) + corner(x0, y0);
}

TEST_F(LightSceneTest, EmittingShaderBecomesAreaLightsWithTheirFormFactor) {
    Shaders("textures/test/lamp\n{\n\tkorvex_surfacelight 10000\n}\n");
    const float lampZ = 240;
    CompileAndLight(test::RoomLevel(test::BoxWithBottom({112, 112, lampZ}, {144, 144, test::ROOM}, "test/lamp", "test/wall"),
                                    test::EntityText("info_player_start", "\"origin\" \"32 32 32\"\n")),
                    {"-threads", "2", "-nocollapse"});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(numAreaLights, 2) << "one area light per triangle of the lamp's face";

    // each triangle throws back a point light 23 units below the face with 5% of its photons
    test::RefLight splash;
    splash.origin = {128, 128, lampZ - 1 - 23};
    // This makes 64000 photons for each triangle. Straight below, 215 units away, that gives 64000
    // / 215^2 = 1.38, just above the limit of one unit under which a contribution is dropped.
    splash.photons = 10000 * 0.25f * 512 * 0.05f;  // each triangle is 512 square units
    const double emit = 10000 * 3 * 0.25;
    int checked = 0;
    for (const OutputLuxel& o : test::MappedLuxelsOnPlane(FLOOR_UP, 0)) {
        const Vec3& p = o.lm->luxelOrigins[o.samples[0]];
        double c = lampZ - p.z;
        // The lamp's edges are given relative to the luxel, because the form factor is worked out
        // for a point at the origin.
        double f = RectangleFormFactor(112 - p.x, 144 - p.x, 112 - p.y, 144 - p.y, c);
        // The splash is worked out for one triangle and then doubled. A single light with twice
        // the photons would pass the one-unit limit farther out and expect light where each of the
        // two is dropped. Under the lamp's middle the sum is 0.0057 * 7500 + 2 * 1.38 = 45.3,
        // stored as 45.
        double expected = f * emit + 2 * test::RefLightAt(splash, p, o.lm->luxelNormals[o.samples[0]]);
        SCOPED_TRACE(testing::Message() << "luxel at " << p.x << " " << p.y);
        EXPECT_NEAR(o.bytes[0], test::GreyByte(expected), 1);
        ++checked;
    }
    EXPECT_GT(checked, 100);
}

TEST_F(LightSceneTest, FilteringSurfacesColourAndCutTheLight) {
    Shaders("textures/test/glass\n{\n\tsurfaceparm trans\n\tsurfaceparm lightfilter\n}\n"
            "textures/test/hole\n{\n\tsurfaceparm trans\n\tsurfaceparm alphashadow\n}\n"
            "textures/test/mask\n{\n\tsurfaceparm trans\n\tsurfaceparm alphashadow\n}\n");
    Image("textures/test/glass.tga", "rgba(255,0,0,1)");
    Image("textures/test/hole.tga", "rgba(255,255,255,0)");
    Image("textures/test/mask.tga", "rgba(255,255,255,1)");
    // three panes side by side under the light: red glass, a see-through texture, an opaque one
    const Vec3 glassMins{32, 64, 120}, glassMaxs{96, 192, 124};
    const Vec3 holeMins{96, 64, 120}, holeMaxs{160, 192, 124};
    const Vec3 maskMins{160, 64, 120}, maskMaxs{224, 192, 124};
    std::string panes = test::PlainBox(glassMins, glassMaxs, "test/glass") + test::PlainBox(holeMins, holeMaxs, "test/hole") +
                        test::PlainBox(maskMins, maskMaxs, "test/mask");
    test::RefLight light;
    light.origin = {128, 128, 200};
    light.photons = 7500 * 300;
    CompileAndLight(test::RoomLevel(panes, test::LightEntity(light.origin, 300)), {"-threads", "2", "-nocollapse"});
    ASSERT_FALSE(HasFatalFailure());
    int red = 0, cut = 0, clear = 0;
    for (const OutputLuxel& o : test::MappedLuxelsOnPlane(FLOOR_UP, 0)) {
        const Vec3& p = o.lm->luxelOrigins[o.samples[0]];
        int glass = test::SegmentBlockedByBox(p, light.origin, glassMins, glassMaxs);
        int hole = test::SegmentBlockedByBox(p, light.origin, holeMins, holeMaxs);
        int mask = test::SegmentBlockedByBox(p, light.origin, maskMins, maskMaxs);
        // Panes that stand side by side share an edge, so a ray near a joint is doubtful for both
        // of them. It is skipped, like one near an outer edge.
        if (glass < 0 || hole < 0 || mask < 0) {
            continue;
        }
        int full = test::GreyByte(test::RefLightAt(light, p, o.lm->luxelNormals[o.samples[0]]));
        int expected[3] = {full, full, full};
        // A ray that enters through one pane's top cannot leave through its neighbour without
        // passing close to their joint, so at most one of these answers is 1 here.
        if (mask == 1) {
            expected[0] = expected[1] = expected[2] = 0;
            ++cut;
        } else if (glass == 1) {
            expected[1] = expected[2] = 0;
            ++red;
        } else {
            // This takes in the luxels behind the see-through pane and those with no pane in their
            // way: both get the full light. That is why `hole` is used only for skipping doubtful
            // rays.
            ++clear;
        }
        SCOPED_TRACE(testing::Message() << "luxel at " << p.x << " " << p.y);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(o.bytes[k], expected[k], 1);
        }
    }
    EXPECT_GT(red, 10);
    EXPECT_GT(cut, 10);
    EXPECT_GT(clear, 10);
}

TEST_F(LightSceneTest, DoorIsLitWhereItsOriginPutsIt) {
    test::RefLight light;
    light.origin = {128, 128, 200};
    light.photons = 7500 * 300;
    // the door's brush is written where it stands; the compile stores it around its origin
    std::string door = test::EntityText("func_door", "\"origin\" \"128 128 32\"\n" +
                                                         test::PlainBox({112, 112, 16}, {144, 144, 48}, "test/wall"));
    CompileAndLight(test::RoomLevel("", test::LightEntity(light.origin, 300) + door), {"-threads", "2", "-nocollapse"});
    ASSERT_FALSE(HasFatalFailure());
    // The top is looked up by its place in the world. Around the door's origin at z 32 the same
    // face lies at 48 - 32 = 16, so it is found at 48 only if the light stage adds the origin
    // back.
    std::vector<OutputLuxel> top = test::MappedLuxelsOnPlane(FLOOR_UP, 48);
    ASSERT_GE(top.size(), 4u) << "the door's top face at its place";
    for (const OutputLuxel& o : top) {
        const Vec3& p = o.lm->luxelOrigins[o.samples[0]];
        EXPECT_NEAR(p.z, 49, 0.01);
        EXPECT_GE(p.x, 111);
        EXPECT_LE(p.x, 145);
        EXPECT_NEAR(o.bytes[0], test::GreyByte(test::RefLightAt(light, p, o.lm->luxelNormals[o.samples[0]])), 1);
    }
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

using ApproxScene = test::LightSceneTest;

TEST_F(ApproxScene, ApproximationTradesSmallAndEvenLightmapsForVertexColours) {
    std::string level = test::RoomLevel(test::PlainBox({120, 120, 0}, {128, 128, 8}, "test/wall"),
                                        test::LightEntity({128, 128, 200}, 300));
    // One compile serves both runs, as Light() resets the global state and starts again from the
    // level on disk.
    Compile(level);
    ASSERT_FALSE(HasFatalFailure());
    // -approx 5: the small box's faces (8 units, within two luxels) are forced to vertex light;
    // -approx 255: every lightmap passes for its vertex colours
    for (const char* tolerance : {"5", "255"}) {
        SCOPED_TRACE(tolerance);
        bool all = std::string(tolerance) == "255";
        Light({"-threads", "2", "-approx", tolerance});
        int boxFaces = 0, others = 0;
        for (const BSPDrawSurface& ds : lumpDrawSurfaces) {
            // A surface belongs to the box only if all its vertices lie within the box's bounds.
            // The room's floor shares the height z 0 but has its corners far outside.
            bool onBox = true;
            for (int k = 0; k < ds.numVerts; ++k) {
                const float* p = lumpDrawVerts[ds.firstVert + k].xyz;
                onBox = onBox && p[0] >= 120 && p[0] <= 128 && p[1] >= 120 && p[1] <= 128 && p[2] <= 8;
            }
            if (onBox) {
                EXPECT_EQ(ds.lightmapNum, -3);
                ++boxFaces;
            } else {
                // A negative number means that the surface has no lightmap page. With 5, the
                // room's walls must keep theirs; with 255, they lose them too.
                EXPECT_EQ(ds.lightmapNum < 0, all);
                ++others;
            }
        }
        EXPECT_EQ(boxFaces, 5) << "the box's face on the floor is not drawn";
        EXPECT_EQ(others, 6) << "the six walls of the room";
        // The leading spaces are part of what is looked for. Without them, "1 BSP lightmaps
        // emitted" would also be found in a count such as 11.
        EXPECT_NE(log.find(all ? "        0 BSP lightmaps emitted\n" : "        1 BSP lightmaps emitted\n"),
                  std::string::npos);
        // the floor's corner vertex carries the light of the luxels round it
        for (const DrawVert& v : lumpDrawVerts) {
            // Two walls meet the floor in this corner and have vertices at the same place, so the
            // normal is needed to pick the floor's.
            if (v.xyz[2] == 0 && v.normal[2] == 1 && v.xyz[0] == 0 && v.xyz[1] == 0) {
                EXPECT_GT(v.color[0], 10);
                EXPECT_EQ(v.color[0], v.color[1]);
            }
        }
    }
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

using GroupScene = test::LightSceneTest;

TEST_F(GroupScene, CoplanarFacesThatTouchShareOneRawLightmap) {
    struct Case {
        const char* name;
        float gap;
        size_t rawLightmaps;
    };
    const Case cases[] = {{"touching", 0, 1}, {"a unit apart", 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string boxes = test::PlainBox({64, 64, 0}, {96, 96, 8}, "test/wall") +
                            test::PlainBox({96 + c.gap, 64, 0}, {128 + c.gap, 96, 8}, "test/wall");
        CompileAndLight(test::RoomLevel(boxes, test::LightEntity({128, 128, 200}, 300)), {"-threads", "1"});
        ASSERT_FALSE(HasFatalFailure());
        // The box tops are the faces at z 8 that look up. Counting their surfaces as well as their
        // lightmaps shows that a single lightmap holds both tops, and not that one top went
        // missing.
        size_t groups = 0, surfaces = 0;
        for (const RawLightmap& lm : rawLightmaps) {
            if (lm.hasPlane && Vec3Equal(lm.planeNormal, {0, 0, 1}) && lm.planeDist == 8) {
                ++groups;
                surfaces += static_cast<size_t>(lm.numLightSurfaces);
            }
        }
        EXPECT_EQ(groups, c.rawLightmaps);
        EXPECT_EQ(surfaces, 2u) << "the two box tops";
    }
}

// The group order decides where each face's luxels land first, so it must not depend on how the
// candidates are found: the first face in sort order (largest mins) opens the group; a face that
// touches only a later joiner comes in on the next pass over the candidates.
TEST_F(GroupScene, AFaceThatTouchesOnlyALaterJoinerJoinsOnTheNextPass) {
    // Sorted by mins, the box at (100, 164) comes before the one at (100, 100). It is therefore
    // tried while the group holds only the first box, which it meets nowhere, and is passed over.
    // The third box then joins along x 132, and only after that does the second have a neighbour
    // in the group, along y 164.
    std::string boxes = test::PlainBox({132, 100, 0}, {164, 132, 8}, "test/wall") +  // opens the group
                        test::PlainBox({100, 164, 0}, {132, 196, 8}, "test/wall") +  // touches only the third
                        test::PlainBox({100, 100, 0}, {132, 164, 8}, "test/wall");   // touches the first
    CompileAndLight(test::RoomLevel(boxes, test::LightEntity({128, 128, 200}, 300)), {"-threads", "2"});
    ASSERT_FALSE(HasFatalFailure());
    const RawLightmap* tops = nullptr;
    for (const RawLightmap& lm : rawLightmaps) {
        if (lm.hasPlane && Vec3Equal(lm.planeNormal, {0, 0, 1}) && lm.planeDist == 8) {
            ASSERT_EQ(tops, nullptr) << "the box tops touch: one group";
            tops = &lm;
        }
    }
    ASSERT_NE(tops, nullptr);
    ASSERT_EQ(tops->numLightSurfaces, 3);
    std::vector<Vec3> order;
    for (int s = 0; s < tops->numLightSurfaces; ++s) {
        // A lightmap owns a run of entries in lightSurfaces, and each entry is the number of a
        // surface in surfaceLightInfos. The run keeps the order of joining, which is what the test
        // is after.
        const SurfaceLightInfo& info = surfaceLightInfos[lightSurfaces[tops->firstLightSurface + s]];
        order.push_back({info.mins.x, info.mins.y, info.mins.z});
    }
    EXPECT_TRUE(Vec3Equal(order[0], {132, 100, 8}));
    EXPECT_TRUE(Vec3Equal(order[1], {100, 100, 8}));
    EXPECT_TRUE(Vec3Equal(order[2], {100, 164, 8}));
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

using GridPassScene = test::LightSceneTest;

TEST_F(GridPassScene, LightsThatSkipTheGridAreGoneUnlessTheGridIsOff) {
    Compile(test::RoomLevel("", test::LightEntity({128, 128, 200}, 300, "\"spawnflags\" \"16\"\n")));
    ASSERT_FALSE(HasFatalFailure());
    struct Case {
        const char* name;
        std::vector<std::string> options;
        // One flag covers three expectations: that the light is still in the list after the run,
        // that the floor is bright, and that no grid pass was logged.
        bool lit;
    };
    const Case cases[] = {{"grid pass", {}, false}, {"-nogrid", {"-nogrid"}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> options{"-threads", "2"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        Light(options);
        EXPECT_EQ(numLights, c.lit ? 1 : 0);
        int brightest = 0;
        for (const test::OutputLuxel& o : test::MappedLuxelsOnPlane({0, 0, 1}, 0)) {
            brightest = std::max<int>(brightest, o.bytes[0]);
        }
        // The luxel straight below would get 56.8, and the light stays above 50 to about 59 units
        // from the middle, so the limit is well within reach when the light counts.
        EXPECT_EQ(brightest > 50, c.lit) << brightest;
        EXPECT_EQ(log.find("--- TraceGrid ---\n") != std::string::npos, !c.lit);
    }
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

using PatchScene = test::LightSceneTest;

TEST_F(PatchScene, CurvedPatchGetsItsOwnLuxelGridAndIsLit) {
    // an arch over the floor, 3 x 3 control points, in its own func_group
    std::string arch = "{\npatchDef2\n{\ntest/wall\n( 3 3 0 0 0 )\n(\n"
                       "( ( 64 64 0 0 0 ) ( 64 128 128 0 0.5 ) ( 64 192 0 0 1 ) )\n"
                       "( ( 128 64 0 0.5 0 ) ( 128 128 128 0.5 0.5 ) ( 128 192 0 0.5 1 ) )\n"
                       "( ( 192 64 0 1 0 ) ( 192 128 128 1 0.5 ) ( 192 192 0 1 1 ) )\n)\n}\n}\n";
    CompileAndLight(test::RoomLevel(arch, test::LightEntity({128, 128, 200}, 300)), {"-threads", "2"});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(test::JoinProblems(test::ValidateBSPTables()), "");
    const RawLightmap* curved = nullptr;
    for (const RawLightmap& lm : rawLightmaps) {
        // The arch is the only patch in the level, so this picks out its lightmap from those of
        // the flat faces.
        if (lm.type == 1) {
            curved = &lm;
        }
    }
    ASSERT_NE(curved, nullptr) << log;
    EXPECT_EQ(curved->axisIndex, -1);
    EXPECT_GE(curved->w, 3);
    EXPECT_GE(curved->h, 3);
    int mapped = 0;
    float brightest = 0;
    for (size_t i = 0; i < curved->luxelClusters.size(); ++i) {
        if (curved->luxelClusters[i] >= 0) {
            ++mapped;
            // a luxel lies one unit off the curve, never far from the control hull
            const Vec3& p = curved->luxelOrigins[i];
            EXPECT_GE(p.x, 63);
            EXPECT_LE(p.x, 193);
            EXPECT_LE(p.z, 130);
            // The raw buffer has four floats to a luxel, the first of them red. These are the
            // values before they are stored as bytes. At the arch's top, about 135 units from the
            // light, one would be near 2250000 / 135^2 = 123, so the limit of 30 leaves wide room.
            brightest = std::max(brightest, curved->luxels[4 * i]);
        }
    }
    EXPECT_GT(mapped, curved->w * curved->h / 2);
    EXPECT_GT(brightest, 30) << "the top of the arch faces the light";
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

using NonsenseScene = test::LightSceneTest;

TEST_F(NonsenseScene, LightKeysOutOfAnyRangeLightWhatTheyCanAndNothingWrongly) {
    // The second light is its own target, so the direction from the light to the target has no
    // length. The run must get through that without spreading nonsense into the result.
    std::string weird = test::EntityText("light", "\"origin\" \"128 128 128\"\n\"light\" \"nan\"\n\"_color\" \"nan 1 1\"\n"
                                                  "\"fade\" \"nan\"\n\"spawnflags\" \"1\"\n") +
                        test::EntityText("light", "\"origin\" \"64 64 64\"\n\"light\" \"-1e30\"\n\"target\" \"me\"\n"
                                                  "\"targetname\" \"me\"\n\"radius\" \"nan\"\n") +
                        test::EntityText("light", "\"origin\" \"200 200 32\"\n\"light\" \"1e38\"\n\"_color\" \"1e38 -5 inf\"\n");
    CompileAndLight(test::RoomLevel("", weird, "\"_color\" \"nan 1 1\"\n\"ambient\" \"2\"\n\"gridsize\" \"nan 0 -5\"\n"),
                    {"-threads", "2", "-nocollapse"});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(test::JoinProblems(test::ValidateBSPTables()), "");
    // a key that is no finite number reads as 0: the first light has the default intensity
    // and colour (0, 1, 1), the negative one lights nothing, and the huge one has colour
    // (1, 0, 0) at the largest photon count, which outshines the rest everywhere
    EXPECT_EQ(numLights, 2);
    // The world's red is "nan" and reads as 0, so an ambient of 2 still gives no red.
    EXPECT_FLOAT_EQ(ambientColor.x, 0);
    std::vector<test::OutputLuxel> floor = test::MappedLuxelsOnPlane({0, 0, 1}, 0);
    ASSERT_GT(floor.size(), 100u);
    for (const test::OutputLuxel& o : floor) {
        EXPECT_GE(o.bytes[0], 254) << "scaled down to 255 in float";
    }
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

using RerunScene = test::LightSceneTest;

// The passes only read the settings the switches gave: lighting the same compiled file a second
// time in one process, from one scan of the switches and with the tables emptied, gives the same
// bytes, with the threshold that is squared, the bounces that are counted and the supersampling
// that is held to 8, and with world keys that the run takes (floors, dirt, floodlight, grid).
TEST_F(RerunScene, LightingTwiceFromOneScanOfTheSwitchesGivesTheSameBytes) {
    const std::string world = "\"_minlight\" \"10\"\n\"_dirt\" \"1\"\n\"_floodlight\" \"255 200 150 96 20\"\n"
                              "\"gridsize\" \"48 48 64\"\n\"_color\" \"1 0.5 0.5\"\n\"ambient\" \"3\"\n";
    Compile(test::RoomLevel(test::PlainBox({96, 96, 0}, {160, 160, 64}, "test/wall"),
                            test::LightEntity({128, 128, 200}, 300) + test::LightEntity({40, 200, 120}, 150), world));
    ASSERT_FALSE(HasFatalFailure());
    // The light stage writes its result over the file it read. The unlit bytes are kept so that
    // each run can start from them, and not from a level that is already lit.
    const std::string compiled = test::ReadFileBytes(BspPath());
    // The global state is reset before the paths are set up and the switches scanned, as in
    // Light(). Inside the loop only the tables are emptied, so that both runs see the settings of
    // this one scan.
    test::ResetGlobalState();
    std::vector<std::string> paths{"korvex", "-fs_basepath", dir.path().string()};
    InitPaths(paths);
    test::MessageCapture quiet;
    const std::string level = ScanLightOptions(
        {"-light", "-threads", "2", "-bounce", "1", "-thresh", "0.5", "-super", "12", "-fast", MapPath()});
    // This copy is what the options are compared with after each run. A threshold squared in place
    // would turn 0.5 into 0.25 and start the second run from there; a bounce counted down in place
    // would leave the second run with none.
    const LightOptions scanned = lightOptions;
    std::string lit[2];
    for (std::string& bytes : lit) {
        // The unlit file has to be back in place before LightLevel reads it, and the tables have
        // to be empty so that nothing from the first run is carried over.
        dir.Write("basez3/maps/scene.bsp", compiled);
        ResetLumpTables();
        ResetEntities();
        ResetShaderInfo();
        ResetLightTables();
        EXPECT_EQ(LightLevel(level), 0);
        bytes = test::ReadFileBytes(BspPath());
        EXPECT_EQ(lightOptions.subdivideThreshold, scanned.subdivideThreshold);
        EXPECT_EQ(lightOptions.bounce, scanned.bounce);
        EXPECT_EQ(lightOptions.superSample, scanned.superSample);
        // The world's "gridsize" and its dirt and floodlight keys take effect in the run, but must
        // not be written back into the options.
        EXPECT_TRUE(Vec3Equal(lightOptions.gridSize, scanned.gridSize));
        EXPECT_EQ(lightOptions.dirt.dirty, scanned.dirt.dirty);
        EXPECT_EQ(lightOptions.dirt.floodlight, scanned.dirt.floodlight);
    }
    // Without a bounce pass in the log, equal bytes would say nothing about bounced light.
    ASSERT_NE(quiet.text().find("Radiosity (bounce 1 of 1)"), std::string::npos) << quiet.text();
    EXPECT_NE(lit[0], compiled);
    EXPECT_EQ(lit[0].size(), lit[1].size());
    // The comparison is made inside EXPECT_TRUE so that a failure does not print two whole binary
    // files.
    EXPECT_TRUE(lit[0] == lit[1]) << "the second run lit the level otherwise";
    EXPECT_EQ(test::JoinProblems(test::ValidateBSPTables()), "");
}

}  // namespace
}  // namespace korvex
