// Levels with as many entities as real community levels have: thousands of lights compile,
// update with -onlyents and report their count; one past the table's room is refused.
#include <gtest/gtest.h>

#include <string>

#include "common/bsp_file.h"
#include "common/entities.h"
#include "common/messages.h"
#include "tests/support/bsp_validator.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"
#include "tests/support/run_korvex.h"
#include "tests/support/tree_levels.h"

namespace korvex {
namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A sealed room (inside 16 .. 1008) holding `lights` light entities on a grid, each with the
// keys a level editor writes for a coloured light.
std::string RoomWithLights(int lights) {
    std::string text = test::EntityText("worldspawn", test::BoxRoomBrushes({16, 16, 16}, {1008, 1008, 1008}, 16));
    for (int i = 0; i < lights; ++i) {
        Vec3 origin{32.0f + static_cast<float>(i % 60) * 16, 32.0f + static_cast<float>((i / 60) % 60) * 16,
                    32.0f + static_cast<float>(i / 3600) * 16};
        text += FormatString("{\n\"classname\" \"light\"\n\"origin\" \"%g %g %g\"\n\"light\" \"300\"\n"
                             "\"_color\" \"1 0.85 0.7\"\n}\n",
                             static_cast<double>(origin.x), static_cast<double>(origin.y),
                             static_cast<double>(origin.z));
    }
    return text;
}

TEST(EntityLimits, FiveThousandLightsCompileUpdateAndReport) {
    test::ScratchDir dir;
    test::CleanGlobalState clean;
    dir.Write("lights.map", RoomWithLights(5000));
    test::RunResult r = test::RunKorvex({"lights"}, dir.path().string());
    ASSERT_EQ(r.status, 0) << r.output.substr(r.output.size() > 2000 ? r.output.size() - 2000 : 0);

    dir.Write("lights.map", RoomWithLights(5200));
    r = test::RunKorvex({"-onlyents", "lights"}, dir.path().string());
    ASSERT_EQ(r.status, 0) << r.output.substr(r.output.size() > 2000 ? r.output.size() - 2000 : 0);

    r = test::RunKorvex({"-info", "lights.bsp"}, dir.path().string());
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Has(r.output, "  5201 entdata ")) << r.output;

    LoadBSPFile(dir / "lights.bsp");
    EXPECT_EQ(test::JoinProblems(test::ValidateBSPTables()), "");
    EXPECT_GT(lumpEntityText.size(), size_t{262144}) << "past the old entity text limit";
}

TEST(EntityLimits, OnePastTheTableIsRefusedWithItsMessage) {
    test::ScratchDir dir;
    dir.Write("crowd.map", RoomWithLights(8192));
    test::RunResult r = test::RunKorvex({"crowd"}, dir.path().string());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.output, "************ ERROR ************\nnum_entities == MAX_MAP_ENTITIES\n")) << r.output.substr(0, 500);
}

}  // namespace
}  // namespace korvex
