// The light grid, the vertex light of surfaces without a lightmap, radiosity bounces and the
// minimum light keys, on tiny rooms lit in this process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/bsp_file.h"
#include "light/light_grid.h"
#include "light/light_radiosity.h"
#include "light/light_sources.h"
#include "light/light_raw.h"
#include "tests/light/light_scene.h"
#include "tests/support/bsp_validator.h"

namespace korvex {
namespace {

using test::RefLight;

const std::string GRID_64 = "\"gridsize\" \"64 64 64\"\n";

// The unit direction two direction bytes encode (latitude, then longitude, 256 steps a turn).
Vec3 DecodeDirection(const uint8_t bytes[2]) {
    double lat = bytes[0] * 2 * M_PI / 256, lng = bytes[1] * 2 * M_PI / 256;
    return Vec3{static_cast<float>(std::cos(lng) * std::sin(lat)), static_cast<float>(std::sin(lng) * std::sin(lat)),
                static_cast<float>(std::cos(lat))};
}

Vec3 Unit(const Vec3& v) { return v * (1.0f / Vec3Length(v)); }

RefLight PointLight(const Vec3& origin, float intensity) {
    RefLight light;
    light.origin = origin;
    light.photons = 7500 * intensity;
    return light;
}

using GridScene = test::LightSceneTest;

// The lattice over the world model's bounds; a lattice past the point limit widens its spacing
// (x and y, then z, doubled in turn) until it fits, with a warning, before anything is allocated.
TEST(LightGridLattice, BoundsAndCountsFollowTheWorldAndTheLimit) {
    struct Case {
        const char* name;
        Vec3 mins, maxs, size;
        Vec3 used;  // the spacing the grid is made with
        Vec3 gridMins;
        int bounds[3];
        const char* warning;  // the widening's warning, or null
    };
    const Case cases[] = {
        {"x from -100 to 300 at 64", {-100, 0, 0}, {300, 64, 128}, {64, 64, 128}, {64, 64, 128}, {-64, 0, 0}, {6, 2, 2},
         nullptr},
        {"one spacing short of a point", {1, 1, 1}, {63, 63, 127}, {64, 64, 128}, {64, 64, 128}, {64, 64, 128},
         {0, 0, 0}, nullptr},
        // 1023 x 1025 x 1 = 1048575 points is the most a grid may have, one more is too many
        {"the largest grid", {0, 0, 0}, {1022, 1024, 0}, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}, {1023, 1025, 1}, nullptr},
        {"one point too many: x and y widen", {0, 0, 0}, {1023, 1023, 0}, {1, 1, 1}, {2, 2, 1}, {0, 0, 0},
         {512, 512, 1}, "WARNING: light grid too large at 1 1 1; using 2 2 1\n"},
        {"x and y, then z", {-8, -8, -8}, {1032, 1032, 520}, {8, 8, 8}, {16, 16, 8}, {0, 0, -8}, {65, 65, 67},
         "WARNING: light grid too large at 8 8 8; using 16 16 8\n"},
        // 65537 points an axis: ten doublings of x and y, nine of z
        {"a spacing so fine the product overflows an int", {0, 0, 0}, {65536, 65536, 65536}, {1, 1, 1},
         {1024, 1024, 512}, {0, 0, 0}, {65, 65, 129}, "WARNING: light grid too large at 1 1 1; using 1024 1024 512\n"},
        // spacings that are no number above 0 take the default's: 64 on x, 128 on z
        {"a spacing of 0", {0, 0, 0}, {64, 64, 256}, {0, 64, -5}, {64, 64, 128}, {0, 0, 0}, {2, 2, 3}, nullptr},
        {"a spacing that is no number", {0, 0, 0}, {64, 64, 256}, {NAN, 64, 128}, {64, 64, 128}, {0, 0, 0},
         {2, 2, 3}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CleanGlobalState clean;
        BSPModel world;
        for (int k = 0; k < 3; ++k) {
            world.mins[k] = c.mins[k];
            world.maxs[k] = c.maxs[k];
        }
        lumpModels.assign(1, world);
        test::MessageCapture capture;
        EXPECT_EQ(PrepareLightGrid(c.size), c.warning != nullptr);
        EXPECT_EQ(capture.text().find("WARNING: light grid too large") != std::string::npos, c.warning != nullptr);
        if (c.warning != nullptr) {
            EXPECT_NE(capture.text().find(c.warning), std::string::npos) << capture.text();
        }
        EXPECT_TRUE(Vec3Equal(gridSpacing, c.used));
        EXPECT_TRUE(Vec3Equal(gridMins, c.gridMins));
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(gridBounds[k], c.bounds[k]) << "axis " << k;
        }
        EXPECT_EQ(lumpGridPoints.size(), static_cast<size_t>(c.bounds[0]) * c.bounds[1] * c.bounds[2]);
        EXPECT_LE(lumpGridPoints.size(), MAX_MAP_LIGHTGRID);
    }
}

// One point light and no ambient light: at every open point the directed light is the light's
// falloff facing it, the ambient a quarter of that, the direction towards the light.
TEST_F(GridScene, OpenPointsTakeTheLightsFalloffAndPointAtIt) {
    RefLight light = PointLight({100, 140, 200}, 300);
    CompileAndLight(test::RoomLevel("", test::LightEntity(light.origin, 300), GRID_64), {"-threads", "3"});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(test::JoinProblems(test::ValidateBSPTables()), "");
    // the world spans -16 .. 272: points from 0 to 256, five on each axis
    ASSERT_EQ(lumpGridPoints.size(), 125u);
    EXPECT_NE(log.find("5 x 5 x 5 = 125 grid\n"), std::string::npos);
    int nearest = 0, farthest = 255, checked = 0;
    for (int i = 0; i < 125; ++i) {
        Vec3 p = GridPointPosition(i);
        if (p.x <= 0 || p.y <= 0 || p.z <= 0 || p.x >= test::ROOM || p.y >= test::ROOM || p.z >= test::ROOM) {
            continue;
        }
        SCOPED_TRACE(testing::Message() << "point " << p.x << " " << p.y << " " << p.z);
        const BSPGridPoint& gp = lumpGridPoints[i];
        Vec3 toLight = Unit(light.origin - p);
        double add = test::RefLightAt(light, p, toLight);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(gp.directed[k], test::GreyByte(add), 1);
            EXPECT_NEAR(gp.ambient[k], test::GreyByte(0.25 * add), 1);
        }
        EXPECT_GT(DotProduct(DecodeDirection(gp.direction), toLight), 0.995f);
        float d = Vec3Length(light.origin - p);
        if (d < 80) {
            nearest = std::max<int>(nearest, gp.directed[0]);
        } else if (d > 150) {
            farthest = std::min<int>(farthest, gp.directed[0]);
        }
        ++checked;
    }
    EXPECT_EQ(checked, 27);
    EXPECT_GT(nearest, farthest + 100);

    Light({"-threads", "3", "-nogrid"});
    ASSERT_EQ(lumpGridPoints.size(), 125u) << "the grid keeps its size";
    for (const BSPGridPoint& gp : lumpGridPoints) {
        EXPECT_EQ(gp, BSPGridPoint{});
    }
}

// Two lights that each saturate the point 128 128 128: the direction is between them, but with
// -cheapgrid the point stops at the first light of the list (the entity written last).
TEST_F(GridScene, CheapGridStopsAtTheFirstLightThatSaturatesThePoint) {
    const Vec3 left{64, 128, 128}, right{192, 128, 128};
    Compile(test::RoomLevel("", test::LightEntity(left, 100000) + test::LightEntity(right, 100000), GRID_64));
    ASSERT_FALSE(HasFatalFailure());
    const int centre = 2 + 2 * 5 + 2 * 25;
    const Vec3 p{128, 128, 128};
    struct Case {
        const char* name;
        bool cheap;
    };
    for (const Case& c : {Case{"every light", false}, Case{"-cheapgrid", true}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> options{"-threads", "2"};
        if (c.cheap) {
            options.push_back("-cheapgrid");
        }
        Light(options);
        ASSERT_EQ(lumpGridPoints.size(), 125u);
        float towardsRight = DotProduct(DecodeDirection(lumpGridPoints[centre].direction), Unit(right - p));
        if (c.cheap) {
            EXPECT_GT(towardsRight, 0.995f);
        } else {
            EXPECT_LT(towardsRight, 0.5f);
        }
    }
}

// A point in a pillar is lit from its first open corner 9 units out; one deep in a thick pillar
// has no open corner within 18 units and stays eight zero bytes.
TEST_F(GridScene, PointInSolidTakesItsOpenCornersLight) {
    struct Case {
        const char* name;
        float halfWidth;
        bool lit;
    };
    const Case cases[] = {{"thin pillar", 8, true}, {"thick pillar", 32, false}};
    RefLight light = PointLight({40, 40, 200}, 300);
    const int centre = 2 + 2 * 5 + 2 * 25;  // the point 128 128 128
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float h = c.halfWidth;
        CompileAndLight(test::RoomLevel(test::PlainBox({128 - h, 128 - h, 0}, {128 + h, 128 + h, test::ROOM}),
                                        test::LightEntity(light.origin, 300), GRID_64),
                        {"-threads", "2"});
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(lumpGridPoints.size(), 125u);
        const BSPGridPoint& gp = lumpGridPoints[centre];
        if (!c.lit) {
            EXPECT_EQ(gp, BSPGridPoint{});
            continue;
        }
        // corner 0 is the one at -9 on every axis, and it is open
        Vec3 corner{119, 119, 119};
        Vec3 toLight = Unit(light.origin - corner);
        EXPECT_NEAR(gp.directed[0], test::GreyByte(test::RefLightAt(light, corner, toLight)), 1);
        EXPECT_GT(DotProduct(DecodeDirection(gp.direction), toLight), 0.995f);
    }
}

// A slab under the ceiling hides it from the light: the ceiling gets nothing directly, light
// from one bounce, and more from two.
TEST_F(GridScene, CeilingHiddenFromTheLightGetsLightFromEachBounce) {
    std::string slab = test::PlainBox({48, 48, 120}, {208, 208, 136});
    Compile(test::RoomLevel(slab, test::LightEntity({128, 128, 100}, 1000)));
    ASSERT_FALSE(HasFatalFailure());
    long sums[3] = {};
    for (int bounces = 0; bounces < 3; ++bounces) {
        Light({"-threads", "4", "-bounce", std::to_string(bounces)});
        for (const test::OutputLuxel& o : test::MappedLuxelsOnPlane({0, 0, -1}, -test::ROOM)) {
            // the middle of the ceiling, which no ray from the light reaches
            Vec3 p = o.lm->luxelOrigins[o.samples[0]];
            if (p.x > 80 && p.x < 176 && p.y > 80 && p.y < 176) {
                sums[bounces] += o.bytes[0] + o.bytes[1] + o.bytes[2];
            }
        }
    }
    EXPECT_EQ(sums[0], 0);
    EXPECT_GT(sums[1], 0);
    EXPECT_GT(sums[2], sums[1]);
    EXPECT_NE(log.find("--- Radiosity (bounce 2 of 2) ---\n"), std::string::npos);
}

// Walls that reflect nothing leave the bounce without diffuse light: radiosity ends after its
// first store, and that store is not added a second time.
TEST_F(GridScene, BounceWithoutReflectingSurfacesEndsWithTheDirectLight) {
    Shaders("textures/test/wall\n{\n\tkorvex_bounce 0\n}\n");
    Compile(test::RoomLevel("", test::LightEntity({128, 128, 200}, 300)));
    ASSERT_FALSE(HasFatalFailure());
    std::string original = test::ReadFileBytes(BspPath());
    Light({"-threads", "2"});
    std::string direct = test::ReadFileBytes(BspPath());
    dir.Write("basez3/maps/scene.bsp", original);
    Light({"-threads", "2", "-bounce", "1"});
    EXPECT_NE(log.find("--- Radiosity (bounce 1 of 1) ---\n"), std::string::npos);
    EXPECT_NE(log.find("       0 diffuse surfaces\n"), std::string::npos);
    EXPECT_NE(log.find("No diffuse light to calculate, ending radiosity.\n"), std::string::npos);
    EXPECT_TRUE(test::ReadFileBytes(BspPath()) == direct) << "the file is the direct light's";
}

TEST_F(GridScene, BouncedRunsGiveTheSameFileForAnyThreadCount) {
    Compile(test::RoomLevel(test::PlainBox({96, 96, 0}, {160, 160, 64}), test::LightEntity({60, 60, 200}, 500),
                            GRID_64));
    ASSERT_FALSE(HasFatalFailure());
    std::string original = test::ReadFileBytes(BspPath());
    std::string files[2];
    const char* threads[2] = {"1", "7"};
    for (int k = 0; k < 2; ++k) {
        dir.Write("basez3/maps/scene.bsp", original);
        Light({"-threads", threads[k], "-bounce", "2", "-bouncegrid", "-super", "2"});
        files[k] = test::ReadFileBytes(BspPath());
    }
    EXPECT_TRUE(files[0] == files[1]) << "the lit files differ";
}

// A box top without a lightmap is lit at its vertexes directly, by the same falloff as a luxel;
// with -novertex it keeps the colours of the compiled file.
TEST_F(GridScene, VertexesOfASurfaceWithoutLightmapFollowTheFalloff) {
    Shaders("textures/test/vertex\n{\n\tsurfaceparm nolightmap\n}\n");
    RefLight light = PointLight({128, 128, 200}, 300);
    std::string box = test::BoxWithTop({64, 64, 0}, {192, 192, 16}, "test/vertex", "test/wall");
    Compile(test::RoomLevel(box, test::LightEntity(light.origin, 300)));
    ASSERT_FALSE(HasFatalFailure());
    std::string original = test::ReadFileBytes(BspPath());
    std::vector<DrawVert> compiled = (LoadBSPFile(BspPath()), lumpDrawVerts);
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool lit;
    };
    const Case cases[] = {{"lit", {}, true}, {"-novertex", {"-novertex"}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> options{"-threads", "2"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        dir.Write("basez3/maps/scene.bsp", original);
        Light(options);
        int checked = 0;
        for (const BSPDrawSurface& ds : lumpDrawSurfaces) {
            if (std::string(lumpShaders[ds.shaderNum].name) != "textures/test/vertex") {
                continue;
            }
            EXPECT_EQ(ds.lightmapNum, -3);
            for (int k = 0; k < ds.numVerts; ++k) {
                const DrawVert& v = lumpDrawVerts[ds.firstVert + k];
                Vec3 p{v.xyz[0], v.xyz[1], v.xyz[2]};
                int expected = c.lit ? test::GreyByte(test::RefLightAt(light, p, {0, 0, 1}))
                                     : compiled[ds.firstVert + k].color[0];
                EXPECT_NEAR(v.color[0], expected, 1) << p.x << " " << p.y << " " << p.z;
                ++checked;
            }
        }
        EXPECT_GE(checked, 4);
    }
}

// What one light run stored: the pages, the vertex colours, the grid.
struct StoredLight {
    std::vector<uint8_t> pages;
    std::vector<uint8_t> vertexColours;
    std::vector<BSPGridPoint> grid;
};

StoredLight Stored() {
    StoredLight out;
    out.pages = lumpLightBytes;
    for (const DrawVert& v : lumpDrawVerts) {
        out.vertexColours.insert(out.vertexColours.end(), v.color, v.color + 3);
    }
    out.grid = lumpGridPoints;
    return out;
}

// A closed room with one weak light: each floor key changes only what it names, raises what is
// below it to its bytes, keeps what is above, and without keys nothing changes.
TEST_F(GridScene, MinimumLightKeysRaiseOnlyWhatTheyName) {
    std::string entitiesText = test::LightEntity({128, 128, 200}, 40);
    Compile(test::RoomLevel("", entitiesText, GRID_64));
    ASSERT_FALSE(HasFatalFailure());
    Light({"-threads", "2"});
    StoredLight plain = Stored();

    struct Case {
        const char* name;
        std::string keys;
        int luxelFloor, vertexFloor, gridFloor;  // red channel floor in bytes, 0 for none
        int greenScale, blueScale;                // the tint: green and blue floors in % of red
    };
    const Case cases[] = {
        {"no keys", "", 0, 0, 0, 100, 100},
        {"_minlight", "\"_minlight\" \"40\"\n", 40, 40, 40, 100, 100},
        {"_minvertexlight alone", "\"_minvertexlight\" \"40\"\n", 0, 40, 0, 100, 100},
        {"_mingridlight alone", "\"_mingridlight\" \"40\"\n", 0, 0, 40, 100, 100},
        {"_minlight tinted", "\"_minlight\" \"40\"\n\"_color\" \"1 0.5 0\"\n", 40, 40, 40, 50, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Compile(test::RoomLevel("", entitiesText, GRID_64 + c.keys));
        ASSERT_FALSE(HasFatalFailure());
        Light({"-threads", "2"});
        StoredLight now = Stored();
        ASSERT_EQ(now.pages.size(), plain.pages.size());
        ASSERT_EQ(now.vertexColours.size(), plain.vertexColours.size());
        ASSERT_EQ(now.grid.size(), plain.grid.size());
        // every channel: max(what the plain run stored, the floor); a floor of 0 changes nothing
        auto check = [&c](const uint8_t* before, const uint8_t* after, int floor, const char* what) {
            int floors[3] = {floor, floor * c.greenScale / 100, floor * c.blueScale / 100};
            for (int k = 0; k < 3; ++k) {
                int expected = std::max<int>(before[k], floors[k]);
                ASSERT_EQ(after[k], expected) << what << " channel " << k;
            }
        };
        int luxelsChecked = 0;
        for (const test::OutputLuxel& o : test::MappedLuxelsOnPlane({0, 0, 1}, 0)) {
            size_t at = static_cast<size_t>(o.lm->bspLightmapNum) * LIGHTMAP_BYTES +
                        3 * static_cast<size_t>((o.lm->bspY + o.y) * 128 + o.lm->bspX + o.x);
            check(&plain.pages[at], &now.pages[at], c.luxelFloor, "luxel");
            ++luxelsChecked;
        }
        EXPECT_GT(luxelsChecked, 100);
        for (size_t v = 0; v < now.vertexColours.size(); v += 3) {
            check(&plain.vertexColours[v], &now.vertexColours[v], c.vertexFloor, "vertex");
        }
        for (size_t g = 0; g < now.grid.size(); ++g) {
            check(plain.grid[g].ambient, now.grid[g].ambient, c.gridFloor, "grid ambient");
            EXPECT_TRUE(std::equal(now.grid[g].directed, now.grid[g].directed + 3, plain.grid[g].directed));
        }
        if (c.keys.empty()) {
            EXPECT_TRUE(now.pages == plain.pages);
        }
    }
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

// The colour a bounce piece measures: its last pass's light times its texture, each over 255.
TEST(SampleBounceLight, PiecesMeasureTheirLightTimesTheirTexture) {
    test::CleanGlobalState clean;
    ShaderInfo imageless;  // no pixels: the average colour, here white
    for (int k = 0; k < 3; ++k) {
        imageless.averageColor[k] = 255;
    }
    ShaderInfo red;
    red.imageWidth = red.imageHeight = 1;
    red.pixels = {255, 0, 0, 255};

    RawLightmap lm;
    lm.w = lm.h = 4;
    auto fill = [&lm](float value) { lm.bounceLuxels.assign(3 * 16, value); };
    RadWinding triangle;
    triangle.numVerts = 3;
    const float corners[3][2] = {{0, 0}, {4, 0}, {0, 4}};
    for (int k = 0; k < 3; ++k) {
        triangle.verts[k].lightmap[0] = corners[k][0];
        triangle.verts[k].lightmap[1] = corners[k][1];
        triangle.verts[k].color = Vec3{51, 102, 255} * (static_cast<float>(k) + 1) * (1.0f / 3);
    }
    RadWinding two = triangle;
    two.numVerts = 2;

    struct Case {
        const char* name;
        const ShaderInfo* shader;
        float luxel;            // every bounce luxel, -1: unused
        bool lightmapped;
        const RadWinding* w;
        Vec3 colour;
    };
    // vertex light: the average of the points' light, (1 + 2 + 3) / 9 of 51 102 255, over 255
    const Vec3 vertexAverage = Vec3{51, 102, 255} * (6.0f / 9 / 255);
    const Case cases[] = {
        {"white light on an imageless shader", &imageless, 255, true, &triangle, {1, 1, 1}},
        {"half light on a red texture", &red, 127.5f, true, &triangle, {0.5f, 0, 0}},
        {"unused luxels only", &imageless, -1, true, &triangle, {0, 0, 0}},
        {"vertex light without a lightmap", &imageless, 0, false, &triangle, vertexAverage},
        {"a piece of two points", &imageless, 255, true, &two, {0, 0, 0}},
    };
    BSPDrawSurface ds;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fill(c.luxel);
        Vec3 colour, variation{9, 9, 9};
        SampleBounceLight(0, ds, c.lightmapped ? &lm : nullptr, c.shader, c.w, colour, variation);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(colour[k], c.colour[k], 1e-4f) << "channel " << k;
        }
        if (c.lightmapped) {
            EXPECT_TRUE(Vec3Equal(variation, Vec3{})) << "an even light does not vary";
        }
    }
}

}  // namespace
}  // namespace korvex
