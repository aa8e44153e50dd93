// Scenes at the edges of the light stage where levels went wrong: a translucent coloured wall
// between coloured lights (its own luxels, direct and bounced), a filter whose plane passes
// through the world origin, grid points on the faces of detail walls and far from their light,
// and the sun's shadow of a patch whose shader asks for patch shadows.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/bsp_file.h"
#include "light/light_grid.h"
#include "light/light_sun.h"
#include "tests/light/light_scene.h"

namespace korvex {
namespace {

using test::OutputLuxel;
using EdgeScene = test::LightSceneTest;

// The stored bytes of every luxel on the plane (normal, dist), in luxel order.
std::vector<int> PlaneBytes(const Vec3& normal, float dist) {
    std::vector<int> bytes;
    for (const OutputLuxel& o : test::MappedLuxelsOnPlane(normal, dist)) {
        bytes.insert(bytes.end(), {o.bytes[0], o.bytes[1], o.bytes[2]});
    }
    return bytes;
}

// A yellow glass wall across the room (cull none, so its light is two-sided) with a red light
// before it and, behind a green glass pane, a blue light behind it. By hand: its front face gets
// the red light's falloff in red and nothing else (the blue light is behind its plane), its
// back face nothing (blue through green is black). A bounce adds light from the room, but the
// wall's own bounced light cannot reach its own face: the wall reflecting nothing must leave
// both faces as they are.
TEST_F(EdgeScene, GlassWallBetweenColouredLightsTakesNoLightFromItself) {
    const std::string glass = "\tsurfaceparm trans\n\tsurfaceparm lightfilter\n\tcull none\n";
    const std::string brushes = test::PlainBox({124, 0, 0}, {132, 256, 256}, "test/yellow") +
                                test::PlainBox({60, 0, 0}, {64, 256, 256}, "test/green");
    test::RefLight red;
    red.origin = {220, 128, 128};
    red.photons = 7500 * 300;
    const std::string lights = test::LightEntity(red.origin, 300, "\"_color\" \"1 0 0\"\n") +
                               test::LightEntity({30, 128, 128}, 300, "\"_color\" \"0 0 1\"\n");
    auto lightWith = [&](const std::string& wallBounce, const std::vector<std::string>& extra) {
        Shaders("textures/test/yellow\n{\n" + glass + wallBounce + "}\ntextures/test/green\n{\n" + glass + "}\n");
        Image("textures/test/yellow.tga", "rgba(255,255,0,1)");
        Image("textures/test/green.tga", "rgba(0,255,0,1)");
        std::vector<std::string> options{"-threads", "2", "-nocollapse"};
        options.insert(options.end(), extra.begin(), extra.end());
        CompileAndLight(test::RoomLevel(brushes, lights), options);
    };

    lightWith("", {});
    ASSERT_FALSE(HasFatalFailure());
    std::vector<OutputLuxel> front = test::MappedLuxelsOnPlane({1, 0, 0}, 132);
    ASSERT_GT(front.size(), 50u) << log;
    for (const OutputLuxel& o : front) {
        const Vec3& p = o.lm->luxelOrigins[o.samples[0]];
        SCOPED_TRACE(testing::Message() << "front luxel at " << p.y << " " << p.z);
        EXPECT_NEAR(o.bytes[0], test::GreyByte(test::RefLightAt(red, p, o.lm->luxelNormals[o.samples[0]])), 1);
        EXPECT_EQ(o.bytes[1], 0);
        EXPECT_EQ(o.bytes[2], 0);
    }
    std::vector<int> back = PlaneBytes({-1, 0, 0}, -124);
    ASSERT_GT(back.size(), 150u);
    EXPECT_EQ(back, std::vector<int>(back.size(), 0)) << "blue through green glass is black";

    lightWith("\tkorvex_bounce 0\n", {"-bounce", "1"});
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<int> frontWithout = PlaneBytes({1, 0, 0}, 132);
    const std::vector<int> backWithout = PlaneBytes({-1, 0, 0}, -124);
    lightWith("", {"-bounce", "1"});
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<int> frontWith = PlaneBytes({1, 0, 0}, 132);
    const std::vector<int> backWith = PlaneBytes({-1, 0, 0}, -124);
    ASSERT_EQ(frontWith.size(), frontWithout.size());
    ASSERT_EQ(backWith.size(), backWithout.size());
    int differ = 0;
    for (size_t i = 0; i < frontWith.size(); ++i) {
        differ += std::abs(frontWith[i] - frontWithout[i]) > 1;
    }
    for (size_t i = 0; i < backWith.size(); ++i) {
        differ += std::abs(backWith[i] - backWithout[i]) > 1;
    }
    EXPECT_EQ(differ, 0) << "luxels of the wall lit by its own bounced light";
}

// A 64 x 64 image of four stripes across s: red, green, blue, black.
std::string StripesTga() {
    std::string tga(18, '\0');
    tga[2] = 2;
    tga[12] = 64;
    tga[14] = 64;
    tga[16] = 32;
    tga[17] = 8;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const int stripe = x / 16;
            const char bgra[4] = {static_cast<char>(stripe == 2 ? 255 : 0), static_cast<char>(stripe == 1 ? 255 : 0),
                                  static_cast<char>(stripe == 0 ? 255 : 0), static_cast<char>(255)};
            tga.append(bgra, 4);
        }
    }
    return tga;
}

// A striped filtering pane whose face lies on the plane x = 0 through the world origin, and the
// same room moved 1024 units along x: the pane's texture does not depend on x, so the light it
// lets through onto the floor is the same in both, stripe for stripe.
TEST_F(EdgeScene, FilterThroughTheWorldOriginColoursAsAnywhereElse) {
    std::vector<std::vector<int>> floors;
    for (float shift : {0.0f, 1024.0f}) {
        SCOPED_TRACE(shift);
        Shaders("textures/test/stripes\n{\n\tsurfaceparm trans\n\tsurfaceparm lightfilter\n}\n");
        dir.Write("basez3/textures/test/stripes.tga", StripesTga());
        const Vec3 s{shift, 0, 0};
        std::string world = test::BoxRoomBrushes(Vec3{-128, -128, 0} + s, Vec3{128, 128, 256} + s, 16, "test/wall");
        world += test::PlainBox(Vec3{-4, -128, 0} + s, Vec3{0, 128, 256} + s, "test/stripes", "5 3 0 2 2");
        CompileAndLight(test::EntityText("worldspawn", world) + test::LightEntity(Vec3{100, 0, 200} + s, 600),
                        {"-threads", "2", "-nocollapse"});
        ASSERT_FALSE(HasFatalFailure());
        std::vector<int> floor;
        int red = 0, green = 0, blue = 0;
        for (const OutputLuxel& o : test::MappedLuxelsOnPlane({0, 0, 1}, 0)) {
            if (o.lm->luxelOrigins[o.samples[0]].x - shift < -12) {
                floor.insert(floor.end(), {o.bytes[0], o.bytes[1], o.bytes[2]});
                red += o.bytes[0] > 8;
                green += o.bytes[1] > 8;
                blue += o.bytes[2] > 8;
            }
        }
        EXPECT_GT(red, 5);
        EXPECT_GT(green, 5);
        EXPECT_GT(blue, 5) << "every stripe's colour falls on the floor";
        floors.push_back(floor);
    }
    ASSERT_EQ(floors[0].size(), floors[1].size());
    int differ = 0;
    for (size_t i = 0; i < floors[0].size(); ++i) {
        differ += std::abs(floors[0][i] - floors[1][i]) > 2;
    }
    EXPECT_EQ(differ, 0);
}

// Detail walls (an 8-unit partition and a block on the floor) in a room lit by a bright light
// on the right and a dim one on the left, on a 64-unit grid. A grid point on the partition's
// right face is in the open on the right and lit by the bright light; one on the floor by the
// partition and one under the ceiling, far from the bright light but in its sight, are lit by it
// too: each by its falloff alone (photons / distance squared along the light's direction).
TEST_F(EdgeScene, GridPointsOnDetailFacesAndFarFromTheirLightAreLit) {
    const std::string detail = "0 0 0 0.5 0.5 134217728 0 0";
    const std::string brushes = test::PlainBox({120, 0, 0}, {128, 256, 256}, "test/wall", detail) +
                                test::PlainBox({192, 96, 0}, {256, 160, 128}, "test/wall", detail);
    const Vec3 bright{200, 128, 200};
    const Vec3 dim{40, 128, 128};
    CompileAndLight(test::RoomLevel(brushes, test::LightEntity(bright, 300) + test::LightEntity(dim, 20)),
                    {"-threads", "2"});
    ASSERT_FALSE(HasFatalFailure());
    struct Case {
        const char* name;
        Vec3 point;
        Vec3 light;
        float intensity;
    };
    const Case cases[] = {
        {"on the partition's right face", {128, 128, 128}, bright, 300},
        {"on the floor by the partition", {128, 128, 0}, bright, 300},
        {"under the ceiling by the partition", {128, 128, 256}, bright, 300},
        {"the left room, for comparison", {0, 128, 128}, dim, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int index = -1;
        for (size_t i = 0; i < lumpGridPoints.size(); ++i) {
            if (Vec3Length(GridPointPosition(static_cast<int>(i)) - c.point) < 0.01f) {
                index = static_cast<int>(i);
            }
        }
        ASSERT_GE(index, 0);
        Vec3 d = c.light - c.point;
        const double add = 7500.0 * c.intensity / DotProduct(d, d);
        const BSPGridPoint& gp = lumpGridPoints[static_cast<size_t>(index)];
        EXPECT_NEAR(gp.directed[0], test::GreyByte(add), 1);
        EXPECT_NEAR(gp.ambient[0], test::GreyByte(0.25 * add), 1);
    }
}

// A flat patch hanging under a sun straight overhead. Patches cast no shadow unless the run
// asks ("-patchshadows") or the patch's shader does ("korvex_patchshadows"); then the floor
// under the patch is dark and the rest lit by the sun, in the default and the fast mode.
TEST_F(EdgeScene, PatchShadowsWhereItsShaderAsks) {
    const Vec3 lo{96, 96, 100}, hi{160, 160, 100};
    std::string patch = "{\npatchDef2\n{\ntest/sheet\n( 3 3 0 0 0 )\n(\n";
    for (int i = 0; i < 3; ++i) {
        patch += "( ";
        for (int j = 0; j < 3; ++j) {
            patch += FormatString("( %g %g 100 %g %g ) ", 96 + 32.0 * i, 96 + 32.0 * j, 0.5 * i, 0.5 * j);
        }
        patch += ")\n";
    }
    patch += ")\n}\n}\n";
    std::string world = test::BoxRoomBrushes({0, 0, 0}, {test::ROOM, test::ROOM, test::ROOM}, 16, "test/wall", 5);
    world += test::PlainBox({-16, -16, test::ROOM}, {test::ROOM + 16, test::ROOM + 16, test::ROOM + 16}, "test/sky");
    const std::string map = test::EntityText("worldspawn", world + patch) +
                            test::EntityText("info_player_start", "\"origin\" \"32 32 32\"\n");
    struct Case {
        const char* name;
        std::string sheet;
        std::vector<std::string> options;
        bool shadow;
    };
    const Case cases[] = {
        {"plain patch", "", {}, false},
        {"-patchshadows", "", {"-patchshadows"}, true},
        {"korvex_patchshadows", "\tkorvex_patchshadows\n", {}, true},
        {"korvex_patchshadows, -fast", "\tkorvex_patchshadows\n", {"-fast"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shaders("textures/test/sky\n{\n\tsurfaceparm sky\n\tsurfaceparm noimpact\n\tsurfaceparm nolightmap\n"
                "\tkorvex_sun 1 1 1 300 0 90\n}\ntextures/test/sheet\n{\n" + c.sheet + "}\n");
        std::vector<std::string> options{"-threads", "2", "-nocollapse"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        CompileAndLight(map, options);
        ASSERT_FALSE(HasFatalFailure());
        const int full = test::GreyByte(300 / std::sqrt(3.0));
        int shaded = 0, lit = 0;
        for (const OutputLuxel& o : test::MappedLuxelsOnPlane({0, 0, 1}, 0)) {
            const Vec3& p = o.lm->luxelOrigins[o.samples[0]];
            const bool under = p.x > lo.x + 1 && p.x < hi.x - 1 && p.y > lo.y + 1 && p.y < hi.y - 1;
            const bool clear = p.x < lo.x - 1 || p.x > hi.x + 1 || p.y < lo.y - 1 || p.y > hi.y + 1;
            const bool byWall = p.x < 2 || p.y < 2 || p.x > test::ROOM - 2 || p.y > test::ROOM - 2;
            if ((!under && !clear) || byWall) {
                continue;
            }
            SCOPED_TRACE(testing::Message() << "luxel at " << p.x << " " << p.y);
            EXPECT_NEAR(o.bytes[0], under && c.shadow ? 0 : full, 1);
            (under ? shaded : lit) += 1;
        }
        EXPECT_GT(shaded, 4);
        EXPECT_GT(lit, 50);
    }
}

}  // namespace
}  // namespace korvex
