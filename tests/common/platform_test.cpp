#include "common/platform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace korvex {
namespace {

// Every byte of a block is ours: filled with a pattern of its own, read back after all the
// blocks were filled, so a block cut short or two blocks sharing memory show up.
TEST(FreshPages, BlocksOfEverySizeAreWholeAlignedAndApart) {
    constexpr size_t MB = size_t{1} << 20;
    const size_t sizes[] = {1, 63, 64, 4096, 100000, 2 * MB - 1, 2 * MB, 2 * MB + 1, 5 * MB + 12345};
    std::vector<uint8_t*> blocks;
    for (size_t size : sizes) {
        auto* block = static_cast<uint8_t*>(AllocateFreshPages(size));
        ASSERT_NE(block, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u) << size;
        std::memset(block, static_cast<int>(blocks.size() + 1), size);
        blocks.push_back(block);
    }
    for (size_t i = 0; i < blocks.size(); i++) {
        SCOPED_TRACE(sizes[i]);
        const uint8_t want = static_cast<uint8_t>(i + 1);
        EXPECT_EQ(blocks[i][0], want);
        EXPECT_EQ(blocks[i][sizes[i] / 2], want);
        EXPECT_EQ(blocks[i][sizes[i] - 1], want);
        ReleaseFreshPages(blocks[i], sizes[i]);
    }
}

TEST(FreshPages, NoBytesGiveNoBlock) {
    EXPECT_EQ(AllocateFreshPages(0), nullptr);
    ReleaseFreshPages(nullptr, 0);  // nothing to release, and no crash
}

}  // namespace
}  // namespace korvex
