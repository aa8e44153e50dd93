// Raw lightmap helpers on hand-made tables: smoothing of coincident normals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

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
