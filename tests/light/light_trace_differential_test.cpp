// The trace against the reference trace it was rebuilt from (tests/light/reference_trace.cpp)
// on the bench's generated level, compiled by our compile stage: random segments and segments
// like a light run's shadow rays, every one traced by both with the same tables.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/level_generator.h"
#include "bench/trace_workload.h"
#include "common/bsp_file.h"
#include "common/entities.h"
#include "common/shaders.h"
#include "common/vfs.h"
#include "light/light_trace.h"
#include "tests/light/generated_level.h"
#include "tests/light/reference_trace.h"
#include "tests/support/bsp_validator.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"
#include "tests/support/run_korvex.h"

namespace korvex {
namespace {

// Segments between random points of the world's bounds.
std::vector<bench::Segment> RandomSegments(int count, unsigned seed) {
    const BSPModel& world = lumpModels[0];
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> x(world.mins[0], world.maxs[0]);
    std::uniform_real_distribution<float> y(world.mins[1], world.maxs[1]);
    std::uniform_real_distribution<float> z(world.mins[2], world.maxs[2]);
    std::vector<bench::Segment> segments;
    for (int i = 0; i < count; i++) {
        segments.push_back({{x(rng), y(rng), z(rng)}, {x(rng), y(rng), z(rng)}});
    }
    return segments;
}

class GeneratedLevelTrace : public ::testing::Test {
protected:
    // The bench's level, smaller: rooms of pillars, stairs, arches and lights, sealed in a hull.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<test::ScratchDir>();
        bench::LevelOptions options;
        options.targetBrushes = 700;
        options.detailProps = true;
        compiled_ = test::CompileGeneratedLevel(*dir_, options, nullptr, output_);
    }
    static void TearDownTestSuite() { dir_.reset(); }

    void SetUp() override {
        ASSERT_TRUE(compiled_) << output_;
        test::LoadGeneratedLevel(*dir_);
        ASSERT_FALSE(HasFatalFailure());
        reference_trace::BuildTraceIndex();
    }
    void TearDown() override { reference_trace::ResetTraceIndex(); }

    test::CleanGlobalState clean_;
    static inline std::unique_ptr<test::ScratchDir> dir_;
    static inline bool compiled_ = false;
    static inline std::string output_;
};

TEST_F(GeneratedLevelTrace, RandomSegmentsGetTheReferenceAnswers) {
    reference_trace::Tally t = reference_trace::CompareTraces(RandomSegments(100000, 3));
    EXPECT_EQ(t.differing, 0) << "of " << t.segments;
    // long segments through a level of walls: mostly the tree's, some clear, some by surfaces
    EXPECT_GT(t.treeBlocked, 50000);
    EXPECT_GT(t.surfaceBlocked, 50);
    EXPECT_GT(t.clear, 1000);
    EXPECT_GT(t.vouched, 500);
}

TEST_F(GeneratedLevelTrace, LightLikeSegmentsGetTheReferenceAnswers) {
    size_t numPlanar = 0;
    size_t numLights = 0;
    std::vector<bench::Segment> segments = bench::MakeLightSegments(100000, 5, numPlanar, numLights);
    ASSERT_GT(numLights, 10u);
    reference_trace::Tally t = reference_trace::CompareTraces(segments);
    EXPECT_EQ(t.differing, 0) << "of " << t.segments;
    EXPECT_GT(t.treeBlocked, 10000);
    EXPECT_GT(t.surfaceBlocked, 100);
    EXPECT_GT(t.clear, 10000);
}

// Runs of segments from neighbouring luxels to one light, as a lightmap's samples trace them:
// each segment is also checked against the solid leaf that blocked the one before, so the road
// to a remembered leaf answers thousands of times, both ways, and must answer as the
// reference's does.
TEST_F(GeneratedLevelTrace, NeighbouringLuxelsToOneLightGetTheReferenceAnswers) {
    size_t numPlanar = 0;
    size_t numLights = 0;
    std::vector<bench::Segment> seeds = bench::MakeLightSegments(5000, 9, numPlanar, numLights);
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> nudge(-6, 6);
    std::vector<bench::Segment> segments;
    for (const bench::Segment& seed : seeds) {
        Vec3 start = seed.start;
        for (int step = 0; step < 20; step++) {
            start += Vec3{nudge(rng), nudge(rng), nudge(rng) * 0.25f};
            segments.push_back({start, seed.end});
        }
    }
    reference_trace::Tally t = reference_trace::CompareTraces(segments);
    EXPECT_EQ(t.differing, 0) << "of " << t.segments;
    EXPECT_GT(t.vouched, 20000) << "the remembered leaf answers for most blocked neighbours";
    EXPECT_GT(t.treeBlocked - t.vouched, 1000) << "and refuses some";
}

}  // namespace
}  // namespace korvex
