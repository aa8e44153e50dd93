// Radiosity runs of the real binary on the bundled example level: -dump prefabs that our own
// map reader loads back, and the compiled file written before every bounce.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/entities.h"
#include "compile/map_parser.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"
#include "tests/support/run_korvex.h"

namespace korvex {
namespace {

TEST(RadiosityDump, EachBounceWritesAPrefabOurMapReaderLoads) {
    test::CleanGlobalState clean;
    test::ScratchDir dir;
    std::filesystem::copy(std::string(KORVEX_SOURCE_DIR) + "/examples/basez3", dir / "basez3",
                          std::filesystem::copy_options::recursive);
    std::string map = dir / "basez3/maps/demo.map";
    test::RunResult r = test::RunKorvex({"-fs_basepath", dir.path().string(), map}, dir.path().string());
    ASSERT_EQ(r.status, 0) << r.output;
    r = test::RunKorvex({"-fs_basepath", dir.path().string(), "-light", "-threads", "3", "-fast", "-bounce", "2",
                         "-dump", map},
                        dir.path().string());
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* name : {"demo_bounce_000.pfb", "demo_bounce_001.pfb"}) {
        SCOPED_TRACE(name);
        std::string prefab = dir / (std::string("basez3/maps/") + name);
        EXPECT_NE(r.output.find("Writing " + prefab + "...\n"), std::string::npos);
        ASSERT_TRUE(std::filesystem::exists(prefab));
        LoadMapFile(prefab);
        ASSERT_GT(entities.size(), 10u);
        for (const Entity& e : entities) {
            ASSERT_EQ(EntityKeyValue(e, "classname"), "light");
            // the example's shaders reflect at the default scale: 500 x 3 x 0.25
            EXPECT_EQ(EntityKeyValue(e, "light"), "375");
            EXPECT_FALSE(EntityKeyValue(e, "origin").empty());
            EXPECT_FALSE(EntityKeyValue(e, "_color").empty());
        }
    }
    EXPECT_NE(r.output.find("--- Radiosity (bounce 2 of 2) ---\n"), std::string::npos);
}

}  // namespace
}  // namespace korvex
