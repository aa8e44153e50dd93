// The light stage's part clock: off, it takes nothing; on, each thread's shadow rays add to the
// trace part and the sums gather every thread.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "light/light_part_clock.h"
#include "light/light_trace.h"
#include "tests/support/global_state.h"

namespace korvex {
namespace {

uint64_t Part(LightPart part) {
    uint64_t ticks[LIGHT_PART_COUNT];
    SumLightPartTicks(ticks);
    return ticks[part];
}

void TraceSome() {
    TraceWork work;
    TraceResult r;
    for (int i = 0; i < 200; i++) {
        TraceRay({0, 0, 0}, {static_cast<float>(i), 10, 10}, r, work);
    }
}

TEST(LightPartClock, CountsOnlyWhileOnAndGathersEveryThread) {
    test::CleanGlobalState clean;
    ResetLightPartTicks();
    TraceSome();
    EXPECT_EQ(Part(LIGHT_PART_TRACE), 0u) << "off by default";

    lightPartClock = true;
    TraceSome();
    uint64_t one = Part(LIGHT_PART_TRACE);
    EXPECT_GT(one, 0u);
    std::thread other(TraceSome);
    other.join();
    EXPECT_GT(Part(LIGHT_PART_TRACE), one) << "another thread's rays are summed in";
    EXPECT_EQ(Part(LIGHT_PART_LISTS), 0u);
    {
        LightPartTimer timer(LIGHT_PART_LISTS);
        TraceSome();
    }
    EXPECT_GT(Part(LIGHT_PART_LISTS), 0u);
    lightPartClock = false;

    ResetLightPartTicks();
    EXPECT_EQ(Part(LIGHT_PART_TRACE), 0u);
    EXPECT_EQ(Part(LIGHT_PART_LISTS), 0u);
}

}  // namespace
}  // namespace korvex
