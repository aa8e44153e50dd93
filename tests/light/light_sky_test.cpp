// Outdoor light on a courtyard whose sides and top are sky: the dome of "korvex_skylight"
// against the sun straight overhead it should average to, the soft sun of "korvex_sunext" and
// the shadow of a post under it, and the per-shader scales of the stored and the bounced light.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/bsp_file.h"
#include "light/light_dome_batch.h"
#include "light/light_grid.h"
#include "light/light_raw.h"
#include "light/light_sample.h"
#include "light/light_sun.h"
#include "light/light_trace.h"
#include "tests/light/light_scene.h"

namespace korvex {
namespace {

using test::MeanRed;
using test::OutputLuxel;

const Vec3 UP{0, 0, 1};
constexpr float YARD = 1024;   // the courtyard's inside is 0 .. YARD on x and y
constexpr float HEIGHT = 512;  // and 0 .. HEIGHT on z

// The sky shader with `directives`, the plain floor shader with `floorDirectives`, and a
// plain wall shader.
std::string SkyShaders(const std::string& directives, const std::string& floorDirectives = "") {
    return "textures/test/sky\n{\n\tsurfaceparm sky\n\tsurfaceparm noimpact\n\tsurfaceparm nolightmap\n" + directives +
           "}\ntextures/test/floor\n{\n" + floorDirectives + "}\ntextures/test/wall\n{\n}\n";
}

// The courtyard: a floor of "test/floor" under four sides and a top of sky, with `brushes`
// in it and a player start.
std::string Courtyard(const std::string& brushes, const std::string& worldPairs = "") {
    std::string world = test::BoxRoomBrushes({0, 0, 0}, {YARD, YARD, HEIGHT}, 16, "test/sky", 4);
    world += test::PlainBox({-16, -16, -16}, {YARD + 16, YARD + 16, 0}, "test/floor");
    return test::EntityText("worldspawn", worldPairs + world + brushes) +
           test::EntityText("info_player_start", "\"origin\" \"32 32 32\"\n");
}

// The suns a sky shader gives: its sun (or the samples of its soft sun, sharing the sun's
// intensity), then its dome, sharing the dome's amount, in the sun's colour or else the shader's
// light colour, each scaled to unit length.
TEST(SunsOfShader, SunSoftSunAndDomeShareTheirIntensities) {
    const std::vector<Vec3> dome = SkyDomeDirections(3);
    ShaderInfo both;
    both.sunColor = {0, 0, 200};
    both.sunDirection = {0, 0, 1};
    both.skyLightAmount = 90;
    both.skyLightIterations = 3;
    std::vector<Sun> suns = SunsOfShader(both);
    ASSERT_EQ(suns.size(), 1 + dome.size()) << "a sun and a dome both";
    EXPECT_TRUE(Vec3Equal(suns[0].color, both.sunColor));
    EXPECT_FALSE(suns[0].dome);
    for (size_t i = 1; i < suns.size(); ++i) {
        EXPECT_TRUE(Vec3Equal(suns[i].direction, dome[i - 1]));
        EXPECT_TRUE(suns[i].dome) << "the dome's suns are marked";
        EXPECT_FLOAT_EQ(suns[i].color.z, 90.0f / static_cast<float>(dome.size())) << "the sun's colour, unit length";
        EXPECT_FLOAT_EQ(suns[i].color.x, 0.0f);
    }

    ShaderInfo domeOnly;
    domeOnly.color = {1, 1, 0};
    domeOnly.skyLightAmount = 10;
    domeOnly.skyLightIterations = 3;
    suns = SunsOfShader(domeOnly);
    ASSERT_EQ(suns.size(), dome.size());
    EXPECT_FLOAT_EQ(suns[0].color.x, 10 / std::sqrt(2.0f) / static_cast<float>(dome.size())) << "the light colour";

    ShaderInfo soft;
    soft.sunColor = {30, 0, 0};
    soft.sunDirection = {1, 0, 0};
    soft.sunDeviance = 5;
    soft.sunSamples = 12;
    suns = SunsOfShader(soft);
    ASSERT_EQ(suns.size(), 12u);
    double total = 0;
    for (const Sun& sun : suns) {
        total += sun.color.x;
        EXPECT_NEAR(Vec3Length(sun.direction), 1, 1e-5);
        EXPECT_GE(sun.direction.x, std::cos(5 * M_PI / 180) - 1e-5) << "inside the cone";
    }
    EXPECT_NEAR(total, 30, 1e-3);
    EXPECT_TRUE(SunsOfShader(ShaderInfo{}).empty());
}

using SkyScene = test::LightSceneTest;

// A sun of intensity 300 straight overhead gives a floor 300 / sqrt(3) in each channel of white;
// the dome of the same amount gives the dome's mean cosine of it, about a half, converging on a
// half as the dome is divided more finely; a wall facing the open horizon gets about a quarter.
TEST_F(SkyScene, DomeGivesTheFloorHalfAnOverheadSunAndAWallAQuarter) {
    const Vec3 wallMins{768, 128, 0}, wallMaxs{784, 896, 448};
    Shaders(SkyShaders("\tkorvex_sun 1 1 1 300 0 90\n"));
    CompileAndLight(Courtyard(test::PlainBox(wallMins, wallMaxs, "test/wall")), {"-threads", "2", "-nocollapse"});
    ASSERT_FALSE(HasFatalFailure());
    const double overhead = MeanRed(UP, 0, {64, 64, 0}, {256, 960, 2});
    EXPECT_NEAR(overhead, 300 / std::sqrt(3.0), 1.5) << log;

    for (int iterations : {2, 3, 4, 6, 8}) {
        SCOPED_TRACE(testing::Message() << "korvex_skylight 300 " << iterations);
        Shaders(SkyShaders(FormatString("\tkorvex_skylight 300 %d\n", iterations)));
        CompileAndLight(Courtyard(""), {"-threads", "2", "-nocollapse"});
        ASSERT_FALSE(HasFatalFailure());
        // the open floor far from the wall sees the whole dome: each direction's cosine, shared
        double meanCosine = 0;
        double facingWall = 0;  // the cosines of the directions a wall facing -x sees
        std::vector<Vec3> dome = SkyDomeDirections(iterations);
        for (const Vec3& d : dome) {
            meanCosine += d.z;
            facingWall += std::max(0.0f, -d.x);
        }
        meanCosine /= static_cast<double>(dome.size());
        facingWall /= static_cast<double>(dome.size());
        if (iterations >= 3) {
            EXPECT_NEAR(meanCosine, 0.5, 0.01) << "the dome's directions stand for equal parts of the sky";
            EXPECT_NEAR(facingWall, 0.25, 0.01);
        }
        const double floor = MeanRed(UP, 0, {480, 480, 0}, {544, 544, 2});
        EXPECT_NEAR(floor, meanCosine * overhead, 1.5);
        EXPECT_NEAR(floor / overhead, 0.5, iterations >= 3 ? 0.03 : 0.06);
        // the wall's face looking back over the courtyard: half the dome, each by its cosine
        CompileAndLight(Courtyard(test::PlainBox(wallMins, wallMaxs, "test/wall")), {"-threads", "2", "-nocollapse"});
        ASSERT_FALSE(HasFatalFailure());
        const double wall = MeanRed({-1, 0, 0}, -wallMins.x, {0, 448, 300}, {YARD, 576, 420});
        EXPECT_NEAR(wall, facingWall * overhead, 2);
    }
}

// Under a wide low roof every direction of the dome meets the roof: the floor there gets only
// light bounced off the roof's underside, and nothing when its shader reflects nothing.
TEST_F(SkyScene, FloorUnderARoofGetsOnlyWhatBounces) {
    const std::string roof = test::PlainBox({256, 256, 24}, {768, 768, 40}, "test/floor");
    struct Case {
        const char* name;
        std::string floorDirectives;
        std::vector<std::string> options;
        bool lit;
    };
    const Case cases[] = {
        {"no bounce", "", {}, false},
        // the first bounce lights the roof's underside from the open floor, the second the floor
        // under it from the underside
        {"two bounces", "", {"-bounce", "2"}, true},
        {"two bounces off surfaces that reflect nothing", "\tkorvex_bouncescale 0\n", {"-bounce", "2"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shaders(SkyShaders("\tkorvex_skylight 300 4\n", c.floorDirectives));
        std::vector<std::string> options{"-threads", "2", "-nocollapse"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        CompileAndLight(Courtyard(roof), options);
        ASSERT_FALSE(HasFatalFailure());
        const double open = MeanRed(UP, 0, {64, 64, 0}, {160, 960, 2});
        const double under = MeanRed(UP, 0, {480, 480, 0}, {544, 544, 2});
        EXPECT_GT(open, 60) << log;
        if (c.lit) {
            EXPECT_GT(under, 2);
            EXPECT_LT(under, open / 4);
        } else {
            EXPECT_EQ(under, 0);
        }
    }
}

TEST_F(SkyScene, LightmapBrightnessScalesTheStoredLightOfItsShaderOnly) {
    // a box on the floor whose top has the plain wall shader, beside the scaled floor, and two
    // vertex-lit boxes, one of a scaled shader and one of a plain one
    const std::string boxes = test::BoxWithTop({128, 128, 0}, {256, 256, 16}, "test/wall", "test/wall") +
                              test::PlainBox({640, 128, 0}, {704, 192, 32}, "test/dimvertex") +
                              test::PlainBox({768, 128, 0}, {832, 192, 32}, "test/vertex");
    Shaders(SkyShaders("\tkorvex_sun 1 1 1 300 0 90\n", "\tkorvex_lightmapbrightness 0.5\n") +
            "textures/test/dimvertex\n{\n\tsurfaceparm nolightmap\n\tkorvex_lightmapbrightness 0.5\n}\n"
            "textures/test/vertex\n{\n\tsurfaceparm nolightmap\n}\n");
    CompileAndLight(Courtyard(boxes), {"-threads", "2", "-nocollapse"});
    ASSERT_FALSE(HasFatalFailure());
    const double full = 300 / std::sqrt(3.0);
    EXPECT_NEAR(MeanRed(UP, 0, {480, 480, 0}, {544, 544, 2}), std::floor(full * 0.5), 1) << log;
    EXPECT_NEAR(MeanRed(UP, 16, {144, 144, 0}, {240, 240, 20}), std::floor(full), 1) << "another shader keeps its light";
    // the top vertexes of the two vertex-lit boxes face the sun
    int dim = 0, plain = 0;
    for (const DrawVert& v : lumpDrawVerts) {
        if (v.xyz[2] != 32 || v.normal[2] != 1) {
            continue;
        }
        if (v.xyz[0] >= 640 && v.xyz[0] <= 704) {
            EXPECT_NEAR(v.color[0], std::floor(full * 0.5), 1);
            ++dim;
        } else if (v.xyz[0] >= 768 && v.xyz[0] <= 832) {
            EXPECT_NEAR(v.color[0], std::floor(full), 1);
            ++plain;
        }
    }
    EXPECT_GE(dim, 4);
    EXPECT_GE(plain, 4);
}

// The courtyard's floor cells of the sun's shadow of a post, one row across the shadow at a
// given distance from the post: the luxels lit neither fully nor not at all.
int PenumbraLuxels(float x, double full) {
    int partial = 0;
    for (const OutputLuxel& o : test::MappedLuxelsOnPlane(UP, 8)) {
        const Vec3& p = o.lm->luxelOrigins[o.samples[0]];
        if (std::fabs(p.x - x) < 2 && o.bytes[0] > 0.1 * full && o.bytes[0] < 0.9 * full) {
            ++partial;
        }
    }
    return partial;
}

// A post on a finely lit platform under a low sun from +x: with a soft sun its shadow is sharp
// at the post's foot and soft at the tip, softer with a wider cone; one sample or no cone is the
// sharp sun to the byte.
TEST_F(SkyScene, SoftSunShadowSoftensWithDistanceFromThePost) {
    const std::string scene = test::PlainBox({256, 448, 0}, {528, 576, 8}, "test/fine") +
                              test::PlainBox({496, 504, 8}, {512, 520, 136}, "test/wall");
    const std::string fine = "textures/test/fine\n{\n\tkorvex_lightmapsamplesize 4\n}\n";
    auto lightWith = [&](const std::string& sun) {
        Shaders(SkyShaders(sun) + fine);
        CompileAndLight(Courtyard(scene), {"-threads", "2", "-nocollapse"});
    };
    lightWith("\tkorvex_sun 1 1 1 300 0 30\n");
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<uint8_t> sharp = lumpLightBytes;
    const std::vector<BSPGridPoint> sharpGrid = lumpGridPoints;
    const double full = MeanRed(UP, 8, {300, 460, 0}, {480, 480, 10});
    ASSERT_GT(full, 80) << log;  // 300 / sqrt 3 x sin 30
    // the shadow runs from the post's foot at x = 496 to its tip 128 / tan 30 = 222 units on
    const float foot = 486, tip = 300;
    EXPECT_LE(PenumbraLuxels(foot, full) + PenumbraLuxels(tip, full), 4) << "a sharp sun's shadow has hard edges";

    for (const char* same : {"\tkorvex_sunext 1 1 1 300 0 30 0 16\n", "\tkorvex_sunext 1 1 1 300 0 30 5 1\n"}) {
        SCOPED_TRACE(same);
        lightWith(same);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(lumpLightBytes == sharp);
        EXPECT_EQ(std::memcmp(lumpGridPoints.data(), sharpGrid.data(), sharpGrid.size() * sizeof(BSPGridPoint)), 0);
    }

    int lastTip = 0;
    for (int deviance : {3, 8}) {
        SCOPED_TRACE(testing::Message() << "deviance " << deviance);
        lightWith(FormatString("\tkorvex_sunext 1 1 1 300 0 30 %d 32\n", deviance));
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_NEAR(MeanRed(UP, 8, {300, 460, 0}, {480, 480, 10}), full, 3) << "the samples share the intensity";
        const int atFoot = PenumbraLuxels(foot, full);
        const int atTip = PenumbraLuxels(tip, full);
        // at the tip the cone spreads over 2 x 256 x tan(deviance) units, in 4-unit luxels
        const double spread = 2 * 256 * std::tan(deviance * M_PI / 180) / 4;
        EXPECT_LE(atFoot, 4);
        EXPECT_GT(atTip, atFoot + 2);
        EXPECT_NEAR(atTip, spread, spread / 2 + 2);
        EXPECT_GT(atTip, lastTip);
        lastTip = atTip;
    }
}

// A ray towards a sun that stops in a leaf listing no sky brush is dropped before the leaf's
// brushes are searched: over the courtyard with a roof and a wall, every dome direction from
// points in the open, under the roof and against the wall gives the very same light with the
// leaf flags as without them, and both kinds of leaf are met on the way.
TEST_F(SkyScene, RaysStoppedOutsideTheSkyGiveTheSameLightWithoutTheBrushSearch) {
    const std::string roof = test::PlainBox({256, 256, 24}, {768, 768, 40}, "test/floor");
    const std::string wall = test::PlainBox({832, 128, 0}, {848, 896, 448}, "test/wall");
    Shaders(SkyShaders("\tkorvex_skylight 300 4\n"));
    CompileAndLight(Courtyard(roof + wall), {"-threads", "2"});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(skyLeafs.size(), lumpLeafs.size()) << "set up by the run";
    EXPECT_FALSE(LeafMayHoldSky(-1));
    EXPECT_FALSE(LeafMayHoldSky(static_cast<int>(lumpLeafs.size())));
    const std::vector<bool> flags = skyLeafs;
    std::vector<Sun> dome = SunsOfShader([] {
        ShaderInfo si;
        si.color = {1, 1, 1};
        si.skyLightAmount = 300;
        si.skyLightIterations = 4;
        return si;
    }());
    TraceWork work;
    int stoppedOutside = 0, reachedSky = 0;
    for (float x = 32; x < YARD; x += 96) {
        for (float y = 32; y < YARD; y += 160) {
            for (float z : {1.0f, 20.0f, 200.0f}) {
                const Vec3 point{x, y, z};
                for (const Sun& sun : dome) {
                    skyLeafs = flags;
                    const Vec3 with = SunRayLightAlong(point, sun, work);
                    TraceResult toSky;
                    TraceRay(point, Vec3MulAdd(point, 131072, sun.direction), toSky, work);
                    stoppedOutside += toSky.leaf >= 0 && !LeafMayHoldSky(toSky.leaf);
                    reachedSky += with.x > 0;
                    skyLeafs.clear();
                    const Vec3 without = SunRayLightAlong(point, sun, work);
                    ASSERT_TRUE(with.x == without.x && with.y == without.y && with.z == without.z)
                        << x << " " << y << " " << z << " towards " << sun.direction.x << " " << sun.direction.y
                        << " " << sun.direction.z;
                }
            }
        }
    }
    skyLeafs = flags;
    EXPECT_GT(stoppedOutside, 100) << "rays into the roof, the wall and the floor";
    EXPECT_GT(reachedSky, 100);
}

// A grid point in the open under the dome: the dome's directions balance round the zenith, so
// the light comes from straight up; the directed part is the dome's cosine-weighted light and
// the ambient part a quarter of all of it.
TEST_F(SkyScene, GridPointInTheOpenTakesTheDome) {
    Shaders(SkyShaders("\tkorvex_skylight 300 4\n"));
    CompileAndLight(Courtyard("", "\"gridsize\" \"128 128 128\"\n"), {"-threads", "2"});
    ASSERT_FALSE(HasFatalFailure());
    const Vec3 point{512, 512, 256};
    int index = -1;
    for (size_t i = 0; i < lumpGridPoints.size(); ++i) {
        if (Vec3Length(GridPointPosition(static_cast<int>(i)) - point) < 0.01f) {
            index = static_cast<int>(i);
        }
    }
    ASSERT_GE(index, 0);
    double directed = 0;
    std::vector<Vec3> dome = SkyDomeDirections(4);
    for (const Vec3& d : dome) {
        directed += d.z;
    }
    const double share = 300 / std::sqrt(3.0) / static_cast<double>(dome.size());
    directed *= share;
    const double total = share * static_cast<double>(dome.size());
    const BSPGridPoint& gp = lumpGridPoints[static_cast<size_t>(index)];
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(gp.directed[k], directed, 1);
        EXPECT_NEAR(gp.ambient[k], 0.25 * total, 1);
    }
    EXPECT_EQ(gp.direction[0], 0) << "straight up";
}

// The world's ambient light as editors write it: a colour times an amount, the amount under
// either name, the later editors' "_ambient" winning.
TEST_F(SkyScene, AmbientAmountUnderEitherName) {
    struct Case {
        const char* name;
        std::string pairs;
        Vec3 ambient;
    };
    const Case cases[] = {
        {"an amount without a colour is no light", "\"ambient\" \"20\"\n", {0, 0, 0}},
        {"colour times amount", "\"_color\" \"1 0.5 0\"\n\"ambient\" \"10\"\n", {10, 5, 0}},
        {"the later editors' name", "\"_color\" \"1 0.5 0\"\n\"_ambient\" \"10\"\n", {10, 5, 0}},
        {"both names", "\"_color\" \"1 1 1\"\n\"ambient\" \"4\"\n\"_ambient\" \"10\"\n", {10, 10, 10}},
    };
    Shaders(SkyShaders(""));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompileAndLight(test::RoomLevel("", test::LightEntity({128, 128, 128}, 100), c.pairs), {"-threads", "1"});
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(Vec3Equal(ambientColor, c.ambient))
            << ambientColor.x << " " << ambientColor.y << " " << ambientColor.z;
    }
}

class PanedCourtyard : public SkyScene {
protected:
    // The courtyard under a dome with an opaque roof, a red glass pane, a see-through pane and a
    // wall, lit.
    void LightIt() {
        const std::string roof = test::PlainBox({256, 256, 24}, {512, 768, 40}, "test/floor");
        const std::string glass = test::PlainBox({576, 256, 60}, {768, 768, 64}, "test/glass");
        const std::string hole = test::PlainBox({96, 96, 60}, {224, 224, 64}, "test/hole");
        const std::string wall = test::PlainBox({832, 128, 0}, {848, 896, 448}, "test/wall");
        Shaders(SkyShaders("\tkorvex_skylight 300 4\n") +
                "textures/test/glass\n{\n\tsurfaceparm trans\n\tsurfaceparm lightfilter\n}\n"
                "textures/test/hole\n{\n\tsurfaceparm trans\n\tsurfaceparm alphashadow\n}\n");
        Image("textures/test/glass.tga", "rgba(255,0,0,1)");
        Image("textures/test/hole.tga", "rgba(255,255,255,0)");
        CompileAndLight(Courtyard(roof + glass + hole + wall), {"-threads", "2"});
    }
};

// A dome sun's ray walks the tree once, the sun's twice; by the blocking rules both answer alike:
// over the courtyard with an opaque roof, a red glass pane, a see-through pane and a wall, every
// dome direction from points in the open, under the panes and the roof gives the same light
// marked as a dome sun as traced as the sun, and each kind of answer is met.
TEST_F(PanedCourtyard, DomeRaysWalkedOnceGiveTheLightOfTheSunsPath) {
    LightIt();
    ASSERT_FALSE(HasFatalFailure());
    ShaderInfo si;
    si.color = {1, 1, 1};
    si.skyLightAmount = 300;
    si.skyLightIterations = 4;
    const std::vector<Sun> dome = SunsOfShader(si);
    TraceWork work;
    int white = 0, red = 0, dark = 0;
    for (float x = 32; x < YARD; x += 64) {
        for (float y = 32; y < YARD; y += 128) {
            for (float z : {1.0f, 20.0f, 48.0f, 200.0f}) {
                const Vec3 point{x, y, z};
                for (const Sun& sun : dome) {
                    ASSERT_TRUE(sun.dome);
                    const Vec3 once = SunRayLightAlong(point, sun, work);
                    const Vec3 twice = SunRayLightAlong(point, Sun{sun.direction, sun.color, false}, work);
                    SCOPED_TRACE(testing::Message() << x << " " << y << " " << z << " towards " << sun.direction.x
                                                    << " " << sun.direction.y << " " << sun.direction.z);
                    for (int k = 0; k < 3; ++k) {
                        ASSERT_NEAR(once[k], twice[k], 1e-4f * sun.color[k]);
                    }
                    if (once.x == 0) {
                        ++dark;
                    } else if (once.y == 0) {
                        ++red;
                    } else {
                        ++white;
                    }
                }
            }
        }
    }
    EXPECT_GT(white, 100) << "rays to the open sky and through the see-through pane";
    EXPECT_GT(red, 100) << "rays through the glass";
    EXPECT_GT(dark, 100) << "rays into the roof, the wall and the floor";
}

// The dome's light found ahead for a batch of samples, its rays walked in packets, is each
// sample's light as its own rays give it, to the bit: for every lightmap's luxels in the batches
// the light pass takes, and for points in the open, under the panes and under the roof facing
// up, sideways and at a slant, among them samples of no cluster, which are left alone; and for
// the same points without normals, as the grid's points take every sun.
TEST_F(PanedCourtyard, DomeLightOfABatchIsEachSamplesOwn) {
    LightIt();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(AnyDomeSun());
    TraceWork work;
    int compared = 0, white = 0, red = 0, dark = 0;
    const Vec3 untouched{-7, -7, -7};
    // the samples of one batch: their dome light ahead, then each sun's ray alone
    auto check = [&](const Vec3* origins, const Vec3* normals, const int* clusters, size_t count) {
        work.domeLightTable.assign(count * suns.size(), untouched);
        DomeLightsOfSamples(origins, normals, clusters, count, work);
        for (size_t i = 0; i < count; ++i) {
            for (size_t k = 0; k < suns.size(); ++k) {
                const Vec3& ahead = work.domeLightTable[i * suns.size() + k];
                if (clusters[i] < 0 || (normals != nullptr && !(DotProduct(suns[k].direction, normals[i]) > 0))) {
                    ASSERT_TRUE(Vec3Equal(ahead, untouched)) << "a sample the sun does not light is left alone";
                    continue;
                }
                const Vec3 own = SunRayLightAlong(origins[i], suns[k], work);
                ASSERT_EQ(std::memcmp(&ahead, &own, sizeof(Vec3)), 0)
                    << origins[i].x << " " << origins[i].y << " " << origins[i].z << " towards " << suns[k].direction.x
                    << " " << suns[k].direction.y << " " << suns[k].direction.z << ": " << ahead.x << " " << ahead.y
                    << " " << ahead.z << " against " << own.x << " " << own.y << " " << own.z;
                ++compared;
                (own.x == 0 ? dark : own.y == 0 ? red : white)++;
            }
        }
    };
    for (const RawLightmap& lm : rawLightmaps) {
        for (size_t at = 0; at < lm.luxelClusters.size(); at += 128) {
            const size_t count = std::min<size_t>(128, lm.luxelClusters.size() - at);
            check(&lm.luxelOrigins[at], &lm.luxelNormals[at], &lm.luxelClusters[at], count);
            ASSERT_FALSE(HasFatalFailure());
        }
    }
    std::vector<Vec3> origins, normals;
    std::vector<int> clusters;
    const Vec3 facings[] = {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}, {0.6f, 0, 0.8f}};
    for (float x = 40; x < YARD; x += 48) {
        for (float y = 40; y < YARD; y += 160) {
            for (float z : {2.0f, 50.0f, 300.0f}) {
                origins.push_back({x, y, z});
                normals.push_back(facings[origins.size() % 4]);
                clusters.push_back(origins.size() % 7 == 0 ? -1 : 0);
            }
        }
    }
    check(origins.data(), normals.data(), clusters.data(), origins.size());
    ASSERT_FALSE(HasFatalFailure());
    check(origins.data(), nullptr, clusters.data(), origins.size());  // as grid points, every sun
    EXPECT_GT(compared, 10000);
    EXPECT_GT(white, 1000) << "rays to the open sky and through the see-through pane";
    EXPECT_GT(red, 100) << "rays through the glass";
    EXPECT_GT(dark, 1000) << "rays into the roof, the wall and the floor";
}

}  // namespace
}  // namespace korvex
