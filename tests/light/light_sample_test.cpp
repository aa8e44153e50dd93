// The light one sample receives from hand-made lights, without shadow rays: falloffs, the spot
// cone's edge, area lights seen from either side, cheap mode and the ambient light.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "light/light_driver.h"
#include "light/light_raw.h"
#include "light/light_sample.h"
#include "light/light_sources.h"
#include "light/light_trace.h"
#include "tests/support/global_state.h"

namespace korvex {
namespace {

Light PointLight(const Vec3& origin, int photons, int flags = LIGHT_ANGLE | LIGHT_SURFACES | LIGHT_FAST) {
    Light light;
    light.type = LIGHT_TYPE_POINT;
    light.origin = origin;
    light.photons = photons;
    light.flags = flags;
    light.fade = 1;
    light.color = {1, 1, 1};
    light.cluster = 0;
    return light;
}

// A square area light of side 2 at height 1 over the origin, facing down.
Light SquareAreaLight(bool twoSided) {
    Light light;
    light.type = LIGHT_TYPE_AREA;
    light.flags = LIGHT_ANGLE | LIGHT_SURFACES | (twoSided ? LIGHT_TWOSIDED : 0);
    light.normal = {0, 0, -1};
    light.origin = {0, 0, 1};
    light.dist = DotProduct(light.normal, light.origin);
    light.emitIntensity = 1000;
    light.color = {1, 1, 1};
    light.winding = std::make_unique<Winding>();
    light.winding->numpoints = 4;
    light.winding->p[0] = {-1, -1, 1};
    light.winding->p[1] = {1, -1, 1};
    light.winding->p[2] = {1, 1, 1};
    light.winding->p[3] = {-1, 1, 1};
    return light;
}

float Sample(const std::vector<const Light*>& list, const Vec3& origin, const Vec3& normal) {
    TraceWork work;
    work.traceLights = list;
    return LightAtSample(0, origin, normal, false, false, work).x;
}

TEST(LightAtSample, FalloffsFollowTheirRules) {
    test::CleanGlobalState clean;
    const Vec3 up{0, 0, 1};

    Light near = PointLight({0, 0, 4}, 2560);
    EXPECT_FLOAT_EQ(Sample({&near}, {}, up), 10) << "4 units away counts as 16";
    Light far = PointLight({0, 30, 40}, 250000);
    EXPECT_FLOAT_EQ(Sample({&far}, {}, up), 0.8f * 250000 / 2500) << "cosine over the square of 50";

    Light linear = PointLight({0, 0, 100}, 8000 * 150, LIGHT_LINEAR | LIGHT_SURFACES | LIGHT_FAST);
    EXPECT_FLOAT_EQ(Sample({&linear}, {}, up), 150 - 100);
    linear.fade = 2;
    EXPECT_FLOAT_EQ(Sample({&linear}, {}, up), 0) << "the fade term past the intensity adds nothing";

    Light behind = PointLight({0, 0, -10}, 250000);
    EXPECT_FLOAT_EQ(Sample({&behind}, {}, up), 0) << "a light behind the sample's plane";
}

TEST(LightAtSample, SpotLightsFadeOverTheLast32UnitsOfTheirCone) {
    test::CleanGlobalState clean;
    Light spot = PointLight({0, 0, 100}, 1000000);
    spot.type = LIGHT_TYPE_SPOT;
    spot.normal = {0, 0, -1};
    spot.radiusByDist = 0.5f;  // a cone 50 units wide at the floor
    const Vec3 up{0, 0, 1};
    auto full = [&](const Vec3& p) {
        Vec3 d = spot.origin - p;
        float dist = Vec3Length(d);
        return DotProduct(d, up) / dist * 1000000 / (dist * dist);
    };
    EXPECT_NEAR(Sample({&spot}, {0, 0, 0}, up), full({0, 0, 0}), 1e-3);
    EXPECT_NEAR(Sample({&spot}, {40, 0, 0}, up), full({40, 0, 0}) * 10 / 32, 1e-3) << "10 units inside the edge";
    EXPECT_FLOAT_EQ(Sample({&spot}, {60, 0, 0}, up), 0) << "outside the cone";
    EXPECT_FLOAT_EQ(Sample({&spot}, {0, 0, 150}, up), 0) << "behind the light";
}

TEST(LightAtSample, AreaLightsLightTheirBackOnlyWhenTwoSided) {
    test::CleanGlobalState clean;
    Light oneSided = SquareAreaLight(false);
    Light twoSided = SquareAreaLight(true);
    // a sample 1 unit off the light's plane is moved to 8 units off it first: there the 2 x 2
    // square covers four corner rectangles of 1 x 1 at height 8
    float front = Sample({&oneSided}, {0, 0, 0}, {0, 0, 1});
    double x = 1.0 / 8, a = std::sqrt(1 + x * x);
    double corner = 2 * (x / a * std::atan(x / a)) / (2 * M_PI);
    EXPECT_NEAR(front, 1000 * 4 * corner, 1e-3);
    EXPECT_FLOAT_EQ(Sample({&oneSided}, {0, 0, 2}, {0, 0, -1}), 0) << "behind a one-sided light";
    EXPECT_FLOAT_EQ(Sample({&twoSided}, {0, 0, 2}, {0, 0, -1}), Sample({&twoSided}, {0, 0, 0}, {0, 0, 1}))
        << "a two-sided light gives its back as much as its front";
}

TEST(LightAtSample, CheapModeStopsOnceEveryChannelIsFull) {
    test::CleanGlobalState clean;
    ambientColor = {5, 6, 7};
    Light bright = PointLight({0, 0, 10}, 256 * 300);
    Light more = PointLight({0, 0, 20}, 400 * 100);
    const Vec3 up{0, 0, 1};
    EXPECT_FLOAT_EQ(Sample({&bright, &more}, {}, up), 5 + 300 + 100);
    lightOptions.cheapMode = true;
    EXPECT_FLOAT_EQ(Sample({&bright, &more}, {}, up), 5 + 300) << "the second light is never looked at";
    bouncing = true;
    EXPECT_FLOAT_EQ(Sample({}, {}, up), 0) << "no ambient light in a bounce";
}

// A group's light list loses just the lights that every one of its samples skips (behind every
// sample's plane when they share one normal, in a cluster none of them sees, or a fast light
// whose reach ends short of them all), keeps the others in order, and so lights every sample
// exactly as the whole list does.
TEST(KeepLightsForSamples, DropsOnlyWhatEverySampleSkips) {
    test::CleanGlobalState clean;
    // three clusters: 0 and 1 see each other, 2 sees only itself
    lumpVisBytes = {3, 0, 0, 0, 1, 0, 0, 0, 0x3, 0x3, 0x4};
    Light above = PointLight({0, 0, 50}, 250000);
    Light inThePlane = PointLight({40, 0, 2}, 250000);  // in the plane of one sample
    Light below = PointLight({0, 0, -10}, 250000);
    Light unseen = PointLight({10, 0, 60}, 250000);
    unseen.cluster = 2;
    Light seenByOne = PointLight({-20, 0, 60}, 250000);
    seenByOne.cluster = 1;
    // fast lights whose falloff reaches 10 units: one 5 units over the first sample, one far off
    Light reachesOne = PointLight({0, 0, 5}, 250000);
    reachesOne.falloffReach2 = 100;
    Light reachesNone = PointLight({100, 0, 50}, 250000);
    reachesNone.falloffReach2 = 100;
    const std::vector<const Light*> all{&above, &inThePlane, &below, &unseen, &seenByOne, &reachesOne, &reachesNone};
    const Vec3 up{0, 0, 1};
    const Vec3 tilted{0, 0.6f, 0.8f};
    struct Case {
        const char* name;
        std::vector<Vec3> normals;
        std::vector<int> clusters;
        std::vector<const Light*> kept;
    };
    const Case cases[] = {
        {"one normal", {up, up, up, up}, {0, 0, 0, -1}, {&above, &inThePlane, &seenByOne, &reachesOne}},
        {"one normal, cluster 2 among them", {up, up, up, up}, {0, 2, 0, -1},
         {&above, &inThePlane, &unseen, &seenByOne, &reachesOne}},
        {"normals differ", {up, tilted, up, up}, {0, 0, 0, 0}, {&above, &inThePlane, &below, &seenByOne, &reachesOne}},
        {"an unmapped sample's normal does not count", {up, up, up, tilted}, {0, 0, 0, LUXEL_UNMAPPED},
         {&above, &inThePlane, &seenByOne, &reachesOne}},
        {"no sample at all", {up, up, up, up}, {-1, -2, -1, -3}, {}},
    };
    const std::vector<Vec3> origins{{0, 0, 0}, {8, 0, 1}, {16, 0, 2}, {24, 0, -30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceWork work;
        work.traceLights = all;
        KeepLightsForSamples(origins.data(), c.normals.data(), c.clusters.data(), origins.size(), work);
        EXPECT_EQ(work.traceLights, c.kept);
        for (size_t i = 0; i < origins.size(); i++) {
            if (c.clusters[i] < 0) {
                continue;
            }
            TraceWork whole;
            whole.traceLights = all;
            Vec3 full = LightAtSample(c.clusters[i], origins[i], c.normals[i], false, false, whole);
            Vec3 kept = LightAtSample(c.clusters[i], origins[i], c.normals[i], false, false, work);
            EXPECT_EQ(full.x, kept.x) << "sample " << i;
            EXPECT_EQ(full.y, kept.y) << "sample " << i;
            EXPECT_EQ(full.z, kept.z) << "sample " << i;
        }
    }
}

}  // namespace
}  // namespace korvex
