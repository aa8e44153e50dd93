// The compile road kept in memory: a level through every step into lump tables the validator
// accepts, and a world without geometry refused.
#include "compile/compile_driver.h"

#include <gtest/gtest.h>

#include <string>

#include "common/bsp_file.h"
#include "common/entities.h"
#include "tests/support/bsp_validator.h"
#include "tests/support/guards.h"
#include "tests/support/map_text.h"
#include "tests/support/tree_levels.h"

namespace korvex {
namespace {

class CompileDriver : public ::testing::Test {
protected:
    test::CleanGlobalState clean;
    test::TreeTestGuard guard;

    void SetUp() override { test::AddTreeShaders(); }
};

const std::string kDoor = test::EntityText("func_door", test::PlainBox({64, 64, 16}, {80, 128, 96}, "tree/wall"));

TEST_F(CompileDriver, SealedRoomWithADoorCompilesIntoSoundTables) {
    test::LoadMapText(test::EntityText("worldspawn", test::BoxRoomBrushes({16, 16, 16}, {240, 240, 240}, 16)) +
                      test::PointEntity("light", {128, 128, 128}) + kDoor);
    CompileLoadedLevel();
    EXPECT_EQ(test::JoinProblems(test::ValidateBSPTables()), "");
    ASSERT_EQ(lumpModels.size(), 2u);
    EXPECT_EQ(EntityKeyValue(entities[2], "model"), "*1");
    EXPECT_EQ(lumpEntityText.back(), '\0');
}

// A world of entities alone would have had no model of its own: the door would have become
// model 0 under the key "*1" and the file would start without a world. It is refused instead.
TEST_F(CompileDriver, WorldWithoutGeometryIsRefusedRatherThanWrittenWithoutItsModel) {
    for (const std::string& world : {test::EntityText("worldspawn", ""), std::string()}) {
        SCOPED_TRACE(world);
        test::ResetGlobalState();
        test::AddTreeShaders();
        test::LoadMapText(world + test::PointEntity("light", {128, 128, 128}) + kDoor);
        EXPECT_EQ(test::ExpectFatal([] { CompileLoadedLevel(); }),
                  "The world entity has no brushes or patches: there is no level to compile");
    }
}

}  // namespace
}  // namespace korvex
