// The light stage's vertex copy: brush models with an "origin" are lit where they stand.
#include <gtest/gtest.h>

#include <string>

#include "common/bsp_file.h"
#include "common/entities.h"
#include "common/work_items.h"
#include "light/light_driver.h"
#include "tests/support/global_state.h"

namespace korvex {
namespace {

// Four draw surfaces of three vertexes each: 0 and 1 belong to the world (model 0), 2 and 3 to
// model 1. With `shared`, surface 3 uses surface 2's vertexes again. Every vertex starts at
// x = its number, y = z = 0.
void FourSurfacesTwoModels(bool shared) {
    for (int v = 0; v < 12; ++v) {
        lumpDrawVerts.emplace_back().xyz[0] = static_cast<float>(v);
    }
    for (int s = 0; s < 4; ++s) {
        BSPDrawSurface& ds = lumpDrawSurfaces.emplace_back();
        ds.surfaceType = MST_PLANAR;
        ds.firstVert = shared && s == 3 ? 6 : 3 * s;
        ds.numVerts = 3;
    }
    BSPModel& world = lumpModels.emplace_back();
    world.firstSurface = 0;
    world.numSurfaces = 2;
    BSPModel& door = lumpModels.emplace_back();
    door.firstSurface = 2;
    door.numSurfaces = 2;
    AddEntity();
}

void AddModelEntity(const char* model, const char* origin) {
    Entity& e = AddEntity();
    SetEntityKey(e, "model", model);
    if (origin != nullptr) {
        SetEntityKey(e, "origin", origin);
    }
}

TEST(SetupLightVerts, BrushModelsWithAnOriginMoveTheirVertexes) {
    struct Case {
        const char* name;
        const char* model;
        const char* origin;
        bool shared;
        float moved[12];  // the z each vertex ends at (x stays its number)
        int flags[4];
    };
    const Case cases[] = {
        {"a door with an origin moves its two surfaces", "*1", "0 0 8", false,
         {0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 8}, {0, 0, 1, 1}},
        {"a model outside the models lump is ignored", "*5", "0 0 8", false, {}, {0, 0, 0, 0}},
        {"a model without an origin stays", "*1", nullptr, false, {}, {0, 0, 0, 0}},
        {"vertexes two surfaces share take the origin of each", "*1", "0 0 8", true,
         {0, 0, 0, 0, 0, 0, 16, 16, 16, 0, 0, 0}, {0, 0, 1, 1}},
    };
    for (int workers : {1, 4}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(workers) + " workers");
            test::CleanGlobalState clean;
            threadCount = workers;
            FourSurfacesTwoModels(c.shared);
            AddModelEntity(c.model, c.origin);
            SetupLightVerts();
            ASSERT_EQ(lightVerts.size(), 12u);
            for (int v = 0; v < 12; ++v) {
                EXPECT_EQ(lightVerts[v].xyz[0], static_cast<float>(v)) << "vertex " << v;
                EXPECT_EQ(lightVerts[v].xyz[2], c.moved[v]) << "vertex " << v;
                EXPECT_EQ(lumpDrawVerts[v].xyz[2], 0.0f) << "the stored vertexes stay where they were";
            }
            ASSERT_EQ(surfaceOriginFlags.size(), 4u);
            for (int s = 0; s < 4; ++s) {
                EXPECT_EQ(surfaceOriginFlags[s], c.flags[s]) << "surface " << s;
                EXPECT_EQ(surfaceOrigins[s].z, c.flags[s] ? 8.0f : 0.0f) << "surface " << s;
            }
        }
    }
}

}  // namespace
}  // namespace korvex
