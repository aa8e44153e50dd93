// Raw lightmap helpers on hand-made tables: smoothing of coincident normals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "common/bsp_file.h"
#include "light/light_driver.h"
#include "light/light_raw.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"

namespace korvex {
namespace {

// Two triangles meeting at a right angle along the edge (0 0 0)-(1 0 0): one facing up, one
// facing -Y; the second is a triangle soup when `soup`.
void TwoFacesAtARightAngle(bool soup) {
    BSPShader& shader = lumpShaders.emplace_back();
    std::strcpy(shader.name, "textures/test/smooth");
    const float positions[6][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    for (int k = 0; k < 6; ++k) {
        DrawVert& v = lumpDrawVerts.emplace_back();
        std::memcpy(v.xyz, positions[k], sizeof(v.xyz));
        v.normal[2] = k < 3 ? 1.0f : 0.0f;
        v.normal[1] = k < 3 ? 0.0f : -1.0f;
    }
    for (int s = 0; s < 2; ++s) {
        BSPDrawSurface& ds = lumpDrawSurfaces.emplace_back();
        ds.surfaceType = s == 1 && soup ? MST_TRIANGLE_SOUP : MST_PLANAR;
        ds.firstVert = 3 * s;
        ds.numVerts = 3;
    }
    lightVerts = lumpDrawVerts;
}

TEST(SmoothNormals, CoincidentVertexesWithinTheAngleShareTheirAverage) {
    struct Case {
        const char* name;
        int angle;
        bool soup;
        bool smoothed;
    };
    const Case cases[] = {
        {"within the breaking angle", 100, false, true},
        {"beyond it", 80, false, false},
        {"a triangle soup keeps its normals", 100, true, false},
    };
    const float half = std::sqrt(0.5f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CleanGlobalState clean;
        TwoFacesAtARightAngle(c.soup);
        lightOptions.shadeAngleDegrees = c.angle;
        test::MessageCapture quiet;
        SmoothNormals();
        for (int k : {0, 1, 3, 4}) {
            const float* n = lightVerts[k].normal;
            if (c.smoothed) {
                EXPECT_NEAR(n[1], -half, 1e-5);
                EXPECT_NEAR(n[2], half, 1e-5);
            } else {
                EXPECT_EQ(n[1], k < 3 ? 0.0f : -1.0f);
                EXPECT_EQ(n[2], k < 3 ? 1.0f : 0.0f);
            }
        }
        EXPECT_EQ(lightVerts[2].normal[2], 1.0f) << "a vertex without a twin keeps its normal";
        EXPECT_EQ(lumpDrawVerts[0].normal[2], 1.0f) << "the stored normals change only with -trisoup";
    }
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

// A 2 x 2 raw lightmap lit with -normalmap, so each mapped luxel's light is its normal.
RawLightmap& NormalLitLightmap(const int clusters[4], const Vec3 normals[4]) {
    RawLightmap& lm = rawLightmaps.emplace_back();
    lm.w = lm.h = lm.sw = lm.sh = 2;
    lm.luxels.assign(16, 0.0f);
    lm.luxelOrigins.assign(4, Vec3{});
    lm.luxelNormals.assign(normals, normals + 4);
    lm.luxelClusters.assign(clusters, clusters + 4);
    return lm;
}

TEST(IlluminateRawLightmap, UnmappedLuxelsAndWithFilteringAllTakeTheirNeighbours) {
    const Vec3 normals[4] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 1}};
    const Vec3 lit[4] = {{255, 1, 1}, {1, 255, 1}, {1, 1, 255}, {1, 1, 255}};
    auto average = [](std::initializer_list<Vec3> colours) {
        Vec3 sum;
        for (const Vec3& c : colours) {
            sum += c;
        }
        return sum * (1.0f / static_cast<float>(colours.size()));
    };
    struct Case {
        const char* name;
        bool filter;
        int clusters[4];
        Vec3 expected[4];
        int clustersAfter[4];
    };
    // in row order, a luxel averaged earlier in the pass counts with its new value
    Vec3 a = average({lit[0], lit[1], lit[2], lit[3]});
    Vec3 b = average({lit[1], a, lit[2], lit[3]});
    Vec3 c = average({lit[2], a, b, lit[3]});
    Vec3 d = average({lit[3], a, b, c});
    const Case cases[] = {
        {"unmapped luxel without filtering", false, {0, 0, 0, -1}, {lit[0], lit[1], lit[2], average({lit[0], lit[1], lit[2]})},
         {0, 0, 0, -3}},
        {"every luxel with filtering", true, {0, 0, 0, 0}, {a, b, c, d}, {0, 0, 0, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        test::CleanGlobalState clean;
        lightOptions.normalmapMode = true;
        lightOptions.lightmapFilter = k.filter;
        RawLightmap& lm = NormalLitLightmap(k.clusters, normals);
        TraceWork work;
        IlluminateRawLightmap(0, work);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(lm.luxels[4 * i + 0], k.expected[i].x, 1e-3) << i;
            EXPECT_NEAR(lm.luxels[4 * i + 1], k.expected[i].y, 1e-3) << i;
            EXPECT_NEAR(lm.luxels[4 * i + 2], k.expected[i].z, 1e-3) << i;
            EXPECT_EQ(lm.luxelClusters[i], k.clustersAfter[i]) << i;
        }
    }
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

TEST(SetupSurfaceLightmaps, InsaneSupersamplingIsCutToEight) {
    test::CleanGlobalState clean;
    lightOptions.superSample = 12;
    test::MessageCapture messages;
    SetupSurfaceLightmaps();
    EXPECT_EQ(lightOptions.superSample, 8);
    EXPECT_EQ(messages.text(), "WARNING: Insane supersampling amount (12) detected.\n");
}

// A shader name that fills its whole field has no NUL: the name ends with the field, and nothing
// past the shader table is read (the address sanitizer build sees any byte past it).
TEST(SetupSurfaceLightmaps, AShaderNameFillingItsFieldEndsWithIt) {
    test::CleanGlobalState clean;
    lumpShaders.assign(1, BSPShader{});
    std::memset(lumpShaders[0].name, 'a', sizeof(BSPShader::name));
    lumpShaders[0].surfaceFlags = lumpShaders[0].contentFlags = 0x41414141;  // no NUL after the name either
    lumpDrawVerts.resize(3);
    lumpDrawSurfaces.resize(1);
    lumpDrawSurfaces[0].surfaceType = MST_PLANAR;
    lumpDrawSurfaces[0].numVerts = 3;
    lumpModels.resize(1);
    lumpModels[0].numSurfaces = 1;
    lightVerts = lumpDrawVerts;
    test::MessageCapture messages;
    SetupSurfaceLightmaps();
    ASSERT_NE(surfaceLightInfos[0].shader, nullptr);
    EXPECT_EQ(surfaceLightInfos[0].shader->name, std::string(MAX_SHADER_NAME, 'a'));
}

}  // namespace
}  // namespace korvex
