// The compile road kept in memory: a level through every step into lump tables the validator
// accepts, and a world without geometry refused.
#include "compile/compile_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/bsp_file.h"
#include "common/entities.h"
#include "compile/surface_filter.h"
#include "compile/surface_tjunction.h"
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

// A slab with small blocks against one of its sides: the side's top and bottom edges gain two
// junction points per block, past what a winding holds at 15 blocks and past what one surface
// holds at 63. The side is split into pieces, and every surface of the file fits its limits.
TEST_F(CompileDriver, SlabWithManyBlocksAgainstOneSideCompilesWithEveryFaceWithinItsLimits) {
    for (int blocks : {15, 16, 100, 400}) {
        SCOPED_TRACE(blocks);
        test::ResetGlobalState();
        test::AddTreeShaders();
        const float length = static_cast<float>(blocks * 24 + 64);
        std::string body = test::PlainBox({0, 0, 0}, {length, 256, 16}, "tree/wall");
        for (int k = 0; k < blocks; ++k) {
            const float x = static_cast<float>(32 + 24 * k);
            body += test::PlainBox({x, -8, 0}, {x + 8, 0, 16}, "tree/wall");
        }
        test::LoadMapText(test::EntityText("worldspawn", body) + test::PointEntity("light", {100, 100, 100}));
        CompileLoadedLevel();
        EXPECT_EQ(test::JoinProblems(test::ValidateBSPTables()), "");
        size_t most = 0;
        for (const BSPDrawSurface& s : lumpDrawSurfaces) {
            most = std::max(most, static_cast<size_t>(s.numVerts));
            EXPECT_LE(s.numIndexes, MAX_FACE_INDEXES);
        }
        EXPECT_LE(most, static_cast<size_t>(MAX_SURFACE_VERTS) + 1) << "a piece, and the centre of a fanned one";
        EXPECT_GE(most, static_cast<size_t>(blocks >= 63 ? 200 : 4 * blocks)) << "the side kept its junction points";
    }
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
