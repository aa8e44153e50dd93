// Storing lightmaps: which stored lightmaps pass for identical, and where blocks land in pages.
#include <gtest/gtest.h>

#include <vector>

#include "light/light_driver.h"
#include "light/light_store.h"
#include "tests/support/global_state.h"

namespace korvex {
namespace {

// A w x h stored lightmap of one grey value, every luxel used.
RawLightmap Stored(int w, int h, float value) {
    RawLightmap lm;
    lm.w = w;
    lm.h = h;
    lm.storedLuxels.assign(3 * static_cast<size_t>(w * h), value);
    lm.usedLuxels = w * h;
    return lm;
}

TEST(StoredLightmaps, EqualWithinAQuarterPercentOfAverageDifference) {
    struct Case {
        const char* name;
        RawLightmap a, b;
        bool equal;
    };
    RawLightmap oneChannel = Stored(4, 4, 100);
    for (size_t i = 0; i < oneChannel.storedLuxels.size(); i += 3) {
        oneChannel.storedLuxels[i] = 101;
    }
    RawLightmap halfUnused = Stored(4, 4, 100);
    for (size_t i = 0; i < halfUnused.storedLuxels.size() / 2; i += 3) {
        halfUnused.storedLuxels[i] = -1;
    }
    Case cases[] = {
        {"one unit in one channel", Stored(4, 4, 100), oneChannel, true},
        {"two units in every channel", Stored(4, 4, 100), Stored(4, 4, 102), false},
        {"sizes differ", Stored(4, 4, 100), Stored(4, 5, 100), false},
        {"unused luxels do not count", Stored(4, 4, 100), halfUnused, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LightmapsEqual(c.a, c.b), c.equal);
    }
}

TEST(StoredLightmaps, AveragingFillsUnusedLuxelsFromTheOther) {
    RawLightmap a = Stored(2, 1, 10);
    RawLightmap b = Stored(2, 1, 30);
    b.storedLuxels[3] = b.storedLuxels[4] = b.storedLuxels[5] = -1;
    AverageLightmaps(a, b);
    EXPECT_FLOAT_EQ(a.storedLuxels[0], 20);
    EXPECT_FLOAT_EQ(b.storedLuxels[0], 20);
    EXPECT_FLOAT_EQ(a.storedLuxels[3], 10);
    EXPECT_FLOAT_EQ(b.storedLuxels[3], 10);
}

TEST(LightmapPages, BlocksShareAPageWhereTheirUsedLuxelsDoNotMeet) {
    test::CleanGlobalState clean;
    // a 10 x 10 block using all but its diagonal, then one using only its diagonal: the second
    // goes on top of the first, since unused luxels may lie over anything
    RawLightmap offDiagonal = Stored(10, 10, 50);
    RawLightmap diagonal = Stored(10, 10, 50);
    offDiagonal.usedLuxels = 90;
    diagonal.usedLuxels = 10;
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 10; ++x) {
            (x == y ? offDiagonal : diagonal).storedLuxels[3 * (y * 10 + x)] = -1;
        }
    }
    AllocateBSPLightmap(offDiagonal);
    AllocateBSPLightmap(diagonal);
    ASSERT_EQ(lightmapPages.size(), 1u);
    EXPECT_EQ(diagonal.bspLightmapNum, 0);
    EXPECT_EQ(diagonal.bspX, 0);
    EXPECT_EQ(diagonal.bspY, 0);
    EXPECT_EQ(lightmapPages[0].freeLuxels, 128 * 128 - 100);

    // a fully used block goes to the first place from the top left that is free
    RawLightmap block = Stored(10, 10, 50);
    AllocateBSPLightmap(block);
    EXPECT_EQ(block.bspLightmapNum, 0);
    EXPECT_EQ(block.bspX, 10);
    EXPECT_EQ(block.bspY, 0);

    RawLightmap page = Stored(128, 128, 1);
    AllocateBSPLightmap(page);
    EXPECT_EQ(page.bspLightmapNum, 1) << "a block that fits nowhere opens a page";
    EXPECT_EQ(page.bspX, 0);
}

TEST(LightmapPages, ApproximationOffAllocatesEveryBlock) {
    test::CleanGlobalState clean;
    lightOptions.approximateTolerance = 0;
    RawLightmap lm = Stored(4, 4, 1);
    EXPECT_FALSE(TryVertexApproximation(lm));
    AllocateBSPLightmap(lm);
    EXPECT_EQ(lm.bspLightmapNum, 0);
}

}  // namespace
}  // namespace korvex
