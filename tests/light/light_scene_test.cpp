// Whole light runs on tiny rooms whose light can be worked out by hand: every luxel of the floor
// is checked against a reference of the light's falloff and a direct geometric shadow test.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "light/light_sources.h"
#include "light/light_store.h"
#include "tests/light/light_scene.h"
#include "tests/support/bsp_validator.h"

namespace korvex {
namespace {

using test::OutputLuxel;
using test::RefLight;

const Vec3 UP{0, 0, 1};

struct DirectCase {
    const char* name;
    std::string entities;           // the light (and its target)
    RefLight light;
    std::vector<std::string> options;
    bool occluder = false;          // a box between the light and the floor
};

const Vec3 OCCLUDER_MINS{96, 96, 100};
const Vec3 OCCLUDER_MAXS{160, 160, 120};

std::vector<DirectCase> DirectCases() {
    RefLight point;
    point.origin = {128, 128, 200};
    point.photons = 7500 * 300;

    RefLight near;
    near.origin = {128, 128, 8};
    near.photons = 7500 * 1;

    RefLight linear = point;
    linear.linear = true;
    linear.fade = 2;

    RefLight spot = point;
    spot.spot = true;
    spot.spotDir = {0, 0, -1};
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
        {"box shadow", test::LightEntity(point.origin, 300), point, {}, true},
        {"box shadow supersampled", test::LightEntity(point.origin, 300), point, {"-super", "2"}, true},
    };
}

class DirectLight : public test::LightSceneTest, public ::testing::WithParamInterface<DirectCase> {};

TEST_P(DirectLight, FloorLuxelsFollowTheFalloffAndTheShadow) {
    const DirectCase& c = GetParam();
    std::string brushes = c.occluder ? test::PlainBox(OCCLUDER_MINS, OCCLUDER_MAXS, "test/wall") : "";
    std::vector<std::string> options{"-threads", "2"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    CompileAndLight(test::RoomLevel(brushes, c.entities), options);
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
            int blocked = c.occluder ? test::SegmentBlockedByBox(p, c.light.origin, OCCLUDER_MINS, OCCLUDER_MAXS) : 0;
            ambiguous = ambiguous || blocked < 0;
            inShadow += blocked == 1;
            sum += blocked == 1 ? 0.0 : test::RefLightAt(c.light, p, o.lm->luxelNormals[i]);
        }
        if (ambiguous) {
            continue;
        }
        int expected = test::GreyByte(sum / static_cast<double>(o.samples.size()));
        SCOPED_TRACE(testing::Message() << "luxel " << o.x << ", " << o.y << " at "
                                        << o.lm->luxelOrigins[o.samples[0]].x << " "
                                        << o.lm->luxelOrigins[o.samples[0]].y);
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
    if (c.options.size() > 1 && c.options[0] == "-super") {
        EXPECT_GT(partial, 0) << "supersampled luxels on the shadow edge take values between light and shadow";
    } else {
        EXPECT_EQ(partial, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, DirectLight, ::testing::ValuesIn(DirectCases()),
                         [](const ::testing::TestParamInfo<DirectCase>& param) {
                             std::string name = param.param.name;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

}  // namespace
}  // namespace korvex
