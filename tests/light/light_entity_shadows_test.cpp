// Shadows that entities and shaders ask for: a brush entity's plate over the floor casts a
// shadow only with "_castshadows", a brush entity's slab under a world plate is lit without
// shadow rays with "_receiveshadows" 0, and a floor whose shader pushes its samples up with
// "korvex_lightmapsampleoffset" is not shadowed by a thin bump lying on it.
#include "light/light_entity_shadows.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "common/entities.h"
#include "tests/light/light_scene.h"
#include "tests/support/model_writer.h"

namespace korvex {
namespace {

using test::MeanRed;

const Vec3 UP{0, 0, 1};

constexpr const char* kShaders =
    "textures/test/wall\n{\n}\n"
    "textures/test/plate\n{\n}\n";

// A light over the middle of the room, bright enough that the lit floor is far from black.
std::string Lamp() { return test::LightEntity({128, 128, 224}, 40000); }

// The floor's luxels under the middle of the plates below, away from their edges' penumbra.
double FloorUnderMiddle(float floorZ) { return MeanRed(UP, floorZ, {112, 112, floorZ}, {144, 144, floorZ + 16}); }

using EntityShadows = test::LightSceneTest;

TEST_F(EntityShadows, ABrushEntityCastsOnlyWhenAsked) {
    struct Case {
        const char* name;
        std::string keys;
        bool shadow;
    };
    const Case cases[] = {
        {"no key", "", false},
        {"_castshadows 1", "\"_castshadows\" \"1\"\n", true},
        {"_cs 2 counts as 1", "\"_cs\" \"2\"\n", true},
        {"_castshadows 0", "\"_castshadows\" \"0\"\n", false},
    };
    Shaders(kShaders);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string plate = test::EntityText(
            "func_static", c.keys + test::PlainBox({64, 64, 120}, {192, 192, 128}, "test/plate"));
        CompileAndLight(test::RoomLevel("", plate + Lamp()), {"-threads", "2", "-nocollapse"});
        ASSERT_FALSE(HasFatalFailure());
        const double floor = FloorUnderMiddle(0);
        ASSERT_GE(floor, 0) << log;
        if (c.shadow) {
            EXPECT_LT(floor, 5) << log;
        } else {
            EXPECT_GT(floor, 100) << log;
        }
    }
}

// A placed model is baked into the world's surfaces, which cast as the world does: its shadow
// needs no key, and the key changes nothing.
TEST_F(EntityShadows, APlacedModelCastsAsTheWorldDoes) {
    Shaders(kShaders);
    test::Md3WriterModel square;
    test::Md3WriterSurface surface;
    surface.shaders = {"textures/test/plate"};
    for (const auto& c : {std::array<int16_t, 2>{0, 0}, {64 * 64, 0}, {64 * 64, 64 * 64}, {0, 64 * 64}}) {
        test::Md3WriterVertex v;
        v.xyz[0] = c[0];
        v.xyz[1] = c[1];
        surface.vertexes.push_back(v);
    }
    surface.triangles = {{0, 1, 2}, {0, 2, 3}};
    square.surfaces.push_back(surface);
    dir.Write("basez3/models/test/square.md3", test::WriteMD3(square));
    for (const char* keys : {"", "\"_castshadows\" \"1\"\n"}) {
        SCOPED_TRACE(keys);
        const std::string model =
            test::EntityText("misc_model", std::string("\"model\" \"models/test/square.md3\"\n\"origin\" \"96 96 120\"\n") + keys);
        CompileAndLight(test::RoomLevel("", model + Lamp()), {"-threads", "2", "-nocollapse"});
        ASSERT_FALSE(HasFatalFailure());
        const double floor = FloorUnderMiddle(0);
        ASSERT_GE(floor, 0) << log;
        EXPECT_LT(floor, 5) << log;
    }
}

TEST_F(EntityShadows, ABrushEntityThatReceivesNoShadowsIsLitUnderAPlate) {
    struct Case {
        const char* name;
        std::string keys;
        bool lit;
    };
    const Case cases[] = {
        {"no key", "", false},
        {"_receiveshadows 0", "\"_receiveshadows\" \"0\"\n", true},
        {"_rs 0", "\"_rs\" \"0\"\n", true},
        {"_receiveshadows 3 counts as 1", "\"_receiveshadows\" \"3\"\n", false},
    };
    Shaders(kShaders);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string worldPlate = test::PlainBox({64, 64, 120}, {192, 192, 128}, "test/plate");
        const std::string slab =
            test::EntityText("func_static", c.keys + test::PlainBox({16, 16, 0}, {240, 240, 8}, "test/plate"));
        CompileAndLight(test::RoomLevel(worldPlate, slab + Lamp()), {"-threads", "2", "-nocollapse"});
        ASSERT_FALSE(HasFatalFailure());
        const double top = FloorUnderMiddle(8);
        ASSERT_GE(top, 0) << log;
        if (c.lit) {
            EXPECT_GT(top, 100) << log;
        } else {
            EXPECT_LT(top, 5) << log;
        }
    }
}

TEST_F(EntityShadows, SampleOffsetLiftsTheFloorsSamplesOverABump) {
    // a thin plate lying 2 units over the floor: samples 1 unit up lie under it, 9 units up over it
    const std::string bump = test::PlainBox({96, 96, 2}, {160, 160, 4}, "test/plate");
    for (bool offset : {false, true}) {
        SCOPED_TRACE(offset ? "the room's shader pushes its samples 8 up" : "no offset");
        Shaders(std::string(offset ? "textures/test/wall\n{\n\tkorvex_lightmapsampleoffset 8\n}\n"
                                   : "textures/test/wall\n{\n}\n") +
                "textures/test/plate\n{\n}\n");
        CompileAndLight(test::RoomLevel(bump, Lamp()), {"-threads", "2", "-nocollapse"});
        ASSERT_FALSE(HasFatalFailure());
        const double under = FloorUnderMiddle(0);
        ASSERT_GE(under, 0) << log;
        if (offset) {
            EXPECT_GT(under, 100) << log;
        } else {
            EXPECT_LT(under, 5) << log;
        }
    }
}

TEST(EntityShadowKeys, ValuesAboveOneCountAsOne) {
    struct Case {
        const char* name;
        std::string longValue;
        std::string shortValue;
        int expected;
    };
    const Case cases[] = {
        {"neither: the fallback", "", "", 7},  {"long 1", "1", "", 1},  {"long 2", "2", "", 1},
        {"long 0", "0", "", 0},                {"short 5", "", "5", 1}, {"long wins", "0", "1", 0},
        {"no number", "yes", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Entity e;
        if (!c.longValue.empty()) {
            SetEntityKey(e, "_castshadows", c.longValue);
        }
        if (!c.shortValue.empty()) {
            SetEntityKey(e, "_cs", c.shortValue);
        }
        EXPECT_EQ(EntityShadowKey(e, "_castshadows", "_cs", 7), c.expected);
    }
}

}  // namespace
}  // namespace korvex
