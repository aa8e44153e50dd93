// The flow on hand-made portal sets: what each mode lets a cluster see, the far plane, and the
// stack winding chop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/bsp_file.h"
#include "common/entities.h"
#include "common/work_items.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"
#include "tests/support/portal_text.h"
#include "vis/vis_driver.h"
#include "vis/vis_flow.h"

namespace korvex {
namespace {

using test::RectPortal;

// Portal number n between cluster n and n + 1 on the plane x = xs[n], spanning y lo .. hi and z
// 0 .. 64, facing cluster n (on the smaller x).
std::vector<test::HandPortal> Chain(const std::vector<float>& xs, const std::vector<std::pair<float, float>>& ys) {
    std::vector<test::HandPortal> portals;
    for (size_t n = 0; n < xs.size(); ++n) {
        portals.push_back(RectPortal(static_cast<int>(n), static_cast<int>(n) + 1, 0, xs[n], {0, ys[n].first, 0},
                                     {0, ys[n].second, 64}, {xs[n] - 1, 0, 0}));
    }
    return portals;
}

enum class Mode { Fast, Full, PassageOnly, Passages };

const char* ModeName(Mode m) {
    switch (m) {
        case Mode::Fast: return "-fast";
        case Mode::Full: return "-nopassage";
        case Mode::PassageOnly: return "-passageOnly";
        case Mode::Passages: return "passages";
    }
    return "";
}

// Loads the portal set and computes visibility in `mode` with `threads` workers, the flow tuned
// by `tuning` and its statistics into `stats` when given.
void Compute(int clusters, const std::vector<test::HandPortal>& portals, Mode mode, int threads = 1,
             const FlowTuning& tuning = {}, FlowRunStats* stats = nullptr) {
    PortalFile file = test::LoadPortalText(test::PortalFileText(clusters, portals));
    VisOptions options;
    options.fastvis = mode == Mode::Fast;
    options.nopassage = mode == Mode::Full;
    options.passageOnly = mode == Mode::PassageOnly;
    threadCount = threads;
    test::MessageCapture quiet;
    ComputeVisibility(file, options, tuning, stats);
}

const Mode kModes[] = {Mode::Fast, Mode::Full, Mode::PassageOnly, Mode::Passages};

TEST(Flow, WhatClusterZeroSeesInEachMode) {
    struct Case {
        const char* name;
        int clusters;
        std::vector<test::HandPortal> portals;
        std::vector<int> fast;   // what cluster 0 sees with -fast
        std::vector<int> exact;  // with each of the flows
    };
    const Case cases[] = {
        // a straight corridor: the portals line up and everything is seen
        {"straight corridor", 4, Chain({0, 128, 256}, {{0, 64}, {0, 64}, {0, 64}}), {0, 1, 2, 3}, {0, 1, 2, 3}},
        // the middle portal is offset far to the side: the third portal is out of every line through the first two
        {"zigzag", 4, Chain({0, 128, 256}, {{0, 64}, {192, 256}, {0, 64}}), {0, 1, 2, 3}, {0, 1, 2}},
        // a portal that faces back towards the base portal is behind it
        {"turned back", 3,
         {RectPortal(0, 1, 0, 0, {0, 0, 0}, {0, 64, 64}, {-1, 0, 0}),
          RectPortal(1, 2, 0, -64, {0, 128, 0}, {0, 192, 64}, {0, 0, 0})},
         {0, 1}, {0, 1}},
    };
    for (const Case& c : cases) {
        for (Mode mode : kModes) {
            SCOPED_TRACE(std::string(c.name) + " " + ModeName(mode));
            test::CleanGlobalState clean;
            Compute(c.clusters, c.portals, mode);
            EXPECT_EQ(test::RowClusters(0), mode == Mode::Fast ? c.fast : c.exact);
        }
    }
}

TEST(Flow, ModesAreOrderedAndRowsSymmetricOnTheZigzag) {
    // a longer zigzag, so that portals see through several clusters
    std::vector<test::HandPortal> portals =
        Chain({0, 128, 256, 384, 512}, {{0, 64}, {64, 128}, {128, 192}, {64, 128}, {0, 64}});
    std::vector<std::vector<int>> rows[4];
    for (int m = 0; m < 4; ++m) {
        test::CleanGlobalState clean;
        Compute(6, portals, kModes[m]);
        for (int c = 0; c < 6; ++c) {
            rows[m].push_back(test::RowClusters(c));
        }
    }
    auto subset = [](const std::vector<int>& a, const std::vector<int>& b) {
        return std::includes(b.begin(), b.end(), a.begin(), a.end());
    };
    for (int c = 0; c < 6; ++c) {
        SCOPED_TRACE(c);
        for (int m = 1; m < 4; ++m) {
            EXPECT_TRUE(subset(rows[m][static_cast<size_t>(c)], rows[0][static_cast<size_t>(c)])) << ModeName(kModes[m]);
            EXPECT_TRUE(std::count(rows[m][static_cast<size_t>(c)].begin(), rows[m][static_cast<size_t>(c)].end(), c));
        }
        // the passage flow never sees more than the full flow's passages bound
        EXPECT_TRUE(subset(rows[3][static_cast<size_t>(c)], rows[2][static_cast<size_t>(c)]));
    }
    // the turn at clusters 2 and 3 hides the two ends from each other
    EXPECT_FALSE(std::count(rows[1][0].begin(), rows[1][0].end(), 5));
    EXPECT_TRUE(std::count(rows[0][0].begin(), rows[0][0].end(), 5));
}

TEST(Flow, PassagesSeeAllOfAPortalOfManyPoints) {
    // Two small squares line up along x; beyond them a disc on x = 256 reaches into their line
    // of sight only with an arc of its points after the first 24. A passage that clipped a copy
    // of the disc cut to its first 24 points would hide cluster 3. The disc of 128 points is
    // more than a winding holds inline.
    for (int corners : {32, 128}) {
        const Vec3 centre{256, 8 - 200 * std::cos(5.4f), 8 - 200 * std::sin(5.4f)};
        std::vector<Vec3> disc;
        for (int k = 0; k < corners; ++k) {
            float a = static_cast<float>(k) * 2 * static_cast<float>(M_PI) / static_cast<float>(corners);
            disc.push_back(centre + Vec3{0, 200 * std::cos(a), 200 * std::sin(a)});
        }
        disc = test::Facing(disc, {0, 0, 0});
        // the point nearest the line of sight goes to the middle of the points after the first 24
        size_t nearest = 0;
        for (size_t k = 0; k < disc.size(); ++k) {
            if (Vec3Length(disc[k] - Vec3{256, 8, 8}) < Vec3Length(disc[nearest] - Vec3{256, 8, 8})) {
                nearest = k;
            }
        }
        std::rotate(disc.begin(), disc.begin() + static_cast<long>((nearest + (disc.size() - 24) / 2) % disc.size()),
                    disc.end());
        std::vector<test::HandPortal> portals = {RectPortal(0, 1, 0, 0, {0, 0, 0}, {0, 16, 16}, {-1, 8, 8}),
                                                 RectPortal(1, 2, 0, 128, {0, 0, 0}, {0, 16, 16}, {0, 8, 8}),
                                                 test::HandPortal{2, 3, disc}};
        for (Mode mode : {Mode::Full, Mode::Passages, Mode::PassageOnly}) {
            SCOPED_TRACE(std::to_string(corners) + " " + ModeName(mode));
            test::CleanGlobalState clean;
            Compute(4, portals, mode);
            EXPECT_EQ(test::RowClusters(0), (std::vector<int>{0, 1, 2, 3}));
        }
    }
}

TEST(Flow, SameRowsForAnyThreadCount) {
    // a long winding corridor: enough portals that walks use the results of earlier ones
    std::vector<float> xs;
    std::vector<std::pair<float, float>> ys;
    for (int n = 0; n < 90; ++n) {
        xs.push_back(static_cast<float>(n) * 128);
        float y = static_cast<float>((n * 7) % 5) * 24;
        ys.push_back({y, y + 64});
    }
    std::vector<test::HandPortal> portals = Chain(xs, ys);
    ASSERT_GT(portals.size() * 2, static_cast<size_t>(MIN_FLOW_SHARE_WINDOW) * 2);
    std::vector<uint8_t> first;
    for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        test::CleanGlobalState clean;
        Compute(91, portals, Mode::Passages, threads);
        if (first.empty()) {
            first = lumpVisBytes;
        }
        EXPECT_EQ(lumpVisBytes, first);
    }
}

// A grid of n x n rooms of 128 units, each with a door to the room on +x and on +y; the doors
// sit at different places along their walls, so that walks branch and turn.
std::vector<test::HandPortal> DoorGrid(int n) {
    std::vector<test::HandPortal> portals;
    auto cluster = [n](int i, int j) { return j * n + i; };
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            float x = static_cast<float>(i) * 128;
            float y = static_cast<float>(j) * 128;
            float shift = static_cast<float>((i * 3 + j * 5) % 4) * 24;
            Vec3 inside{x + 64, y + 64, 32};
            if (i + 1 < n) {
                portals.push_back(RectPortal(cluster(i, j), cluster(i + 1, j), 0, x + 128, {0, y + shift, 0},
                                             {0, y + shift + 32, 64}, inside));
            }
            if (j + 1 < n) {
                portals.push_back(RectPortal(cluster(i, j), cluster(i, j + 1), 1, y + 128, {x + 96 - shift, 0, 0},
                                             {x + 128 - shift, 0, 64}, inside));
            }
        }
    }
    return portals;
}

TEST(Flow, SplitWalksGiveTheRowsOfOneWorker) {
    // every walk hands branches to any idle worker, so parts of one portal's walk run on
    // several workers in an order that changes from run to run; with a share window of 1 every
    // walk also waits for the portals just before it, so waiting workers take branches too
    std::vector<test::HandPortal> portals = DoorGrid(6);
    const std::pair<Mode, int> runs[] = {{Mode::Full, MIN_FLOW_SHARE_WINDOW},
                                         {Mode::Passages, MIN_FLOW_SHARE_WINDOW},
                                         {Mode::Full, 1},
                                         {Mode::Passages, 1}};
    for (auto [mode, window] : runs) {
        SCOPED_TRACE(std::string(ModeName(mode)) + " window " + std::to_string(window));
        FlowTuning tuning;
        tuning.shareWindowMin = window;
        std::vector<uint8_t> alone;
        {
            test::CleanGlobalState clean;
            Compute(36, portals, mode, 1, tuning);
            alone = lumpVisBytes;
            // the doors hide some rooms from the corner room, and it sees past its neighbours
            size_t seen = test::RowClusters(0).size();
            EXPECT_LT(seen, 36u);
            EXPECT_GT(seen, 3u);
        }
        tuning.handOutChains = 0;
        FlowRunStats stats;
        int handOuts = 0;
        // at least three rounds; on a busy machine the workers may not overlap at all in a round,
        // so more rounds are run (a bounded number) until one of them splits a walk
        for (int round = 0; round < 3 || (handOuts == 0 && round < 40); ++round) {
            for (int threads : {2, 8}) {
                SCOPED_TRACE(threads);
                test::CleanGlobalState clean;
                Compute(36, portals, mode, threads, tuning, &stats);
                EXPECT_EQ(lumpVisBytes, alone);
                // every branch queued was taken
                int queued = 0;
                int taken = 0;
                for (const FlowWorkerStats& worker : stats.workers) {
                    queued += worker.handOuts;
                    taken += worker.branches;
                }
                EXPECT_EQ(taken, queued);
                handOuts += queued;
            }
        }
        EXPECT_GT(handOuts, 0);  // the walks really were split
    }
}

TEST(Flow, PassagesSeeNoMoreThanTheFullFlowOnADoorGrid) {
    // the passages only narrow what each step of the same walk may look at, here with bit
    // vectors of several words, so a cluster never sees more than the full flow lets it
    std::vector<test::HandPortal> portals = DoorGrid(8);
    std::vector<std::vector<int>> full;
    {
        test::CleanGlobalState clean;
        Compute(64, portals, Mode::Full);
        for (int c = 0; c < 64; ++c) {
            full.push_back(test::RowClusters(c));
        }
    }
    test::CleanGlobalState clean;
    Compute(64, portals, Mode::Passages);
    for (int c = 0; c < 64; ++c) {
        SCOPED_TRACE(c);
        std::vector<int> row = test::RowClusters(c);
        EXPECT_TRUE(std::includes(full[static_cast<size_t>(c)].begin(), full[static_cast<size_t>(c)].end(),
                                  row.begin(), row.end()));
    }
}

TEST(Flow, FarPlaneRemovesOnlyDistantClusters) {
    struct Case {
        const char* name;
        const char* key;
        const char* value;
        std::vector<int> seen;
    };
    const Case cases[] = {
        {"none", "", "", {0, 1, 2, 3}},
        {"_farplanedist", "_farplanedist", "1024", {0, 1}},
        {"fogclip", "fogclip", "1024", {0, 1}},
        {"far enough", "_farplanedist", "8192", {0, 1, 2, 3}},
        {"zero", "_farplanedist", "0", {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CleanGlobalState clean;
        Entity& world = AddEntity();
        if (c.key[0] != '\0') {
            SetEntityKey(world, c.key, c.value);
        }
        Compute(4, Chain({0, 2048, 4096}, {{0, 64}, {0, 64}, {0, 64}}), Mode::Passages);
        EXPECT_EQ(test::RowClusters(0), c.seen);
    }
}

TEST(StackWinding, ChopKeepsTheFrontOrTheWholeWinding) {
    constexpr float R = 100;
    Vec3 gon[24];
    for (int k = 0; k < 24; ++k) {
        double a = k * M_PI / 12;
        gon[k] = Vec3{static_cast<float>(R * std::cos(a)), static_cast<float>(R * std::sin(a)), 0};
    }
    Vec3 square[4] = {{0, 0, 0}, {0, 64, 0}, {64, 64, 0}, {64, 0, 0}};
    struct Case {
        const char* name;
        const Vec3* points;
        int count;
        VisPlane split;
        int expectPoints;  // -1: the input itself
        float maxX;
    };
    const Case cases[] = {
        {"nothing behind", square, 4, {{1, 0, 0}, -10}, -1, 64},
        {"nothing in front", square, 4, {{1, 0, 0}, 100}, 0, 0},
        {"half a square", square, 4, {{-1, 0, 0}, -32}, 4, 32},
        {"a 25th point would be needed", gon, 24, {{-1, 0, 0}, -0.98f * R}, -1, R},
        {"two on points and the eleven behind them", gon, 24, {{-1, 0, 0}, 0}, 13, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlowStackFrame frame;
        WindingRef in{c.points, c.count};
        WindingRef out = ChopStackWinding(in, frame, c.split);
        if (c.expectPoints < 0) {
            EXPECT_EQ(out.p, in.p);
            EXPECT_EQ(out.numpoints, in.numpoints);
            EXPECT_TRUE(frame.freewindings[0] && frame.freewindings[1] && frame.freewindings[2]);
            continue;
        }
        EXPECT_EQ(out.numpoints, c.expectPoints);
        for (int k = 0; k < out.numpoints; ++k) {
            EXPECT_LE(out.p[k].x, c.maxX + 1e-3f);
        }
    }
}

}  // namespace
}  // namespace korvex
