// Storing lightmaps: which stored lightmaps pass for identical, and where blocks land in pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/work_items.h"
#include "light/light_driver.h"
#include "light/light_store.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"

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

// Pairs whose average difference hovers about the limit, over lengths that end inside and at
// the edge of the runs the comparison works in, with unused luxels here and there: the verdict
// is the one of the running average checked after every luxel.
TEST(StoredLightmaps, EqualityIsDecidedLuxelByLuxelNearTheLimit) {
    uint32_t seed = 777;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    auto plainVerdict = [](const RawLightmap& a, const RawLightmap& b) {
        float d = 0;
        for (int i = 0; i < a.w * a.h; ++i) {
            const float* x = &a.storedLuxels[3 * i];
            const float* y = &b.storedLuxels[3 * i];
            if (x[0] < 0 || y[0] < 0) {
                continue;
            }
            d += std::fabs(x[0] - y[0]) / 768 + std::fabs(x[1] - y[1]) / 768 + std::fabs(x[2] - y[2]) / 768;
            if (d / static_cast<float>(i + 1) > 0.0025f) {
                return false;
            }
        }
        return true;
    };
    int equal = 0, unequal = 0;
    for (int pair = 0; pair < 400; ++pair) {
        SCOPED_TRACE(pair);
        const int widths[] = {1, 3, 15, 16, 17, 33};
        int w = widths[next(6)];
        int h = 1 + static_cast<int>(next(4));
        RawLightmap a = Stored(w, h, 0);
        RawLightmap b = Stored(w, h, 0);
        for (int i = 0; i < w * h; ++i) {
            for (int k = 0; k < 3; ++k) {
                float base = static_cast<float>(next(20000)) / 100;
                a.storedLuxels[3 * i + k] = base;
                // about 0.64 apart per channel on average: 3 x 0.64 / 768 = 0.0025
                b.storedLuxels[3 * i + k] = base + static_cast<float>(next(129)) / 100;
            }
            if (next(10) == 0) {
                (next(2) == 0 ? a : b).storedLuxels[3 * i] = -1;
            }
        }
        bool want = plainVerdict(a, b);
        (want ? equal : unequal) += 1;
        EXPECT_EQ(LightmapsEqual(a, b), want);
    }
    EXPECT_GT(equal, 40) << "the cases must fall on both sides of the limit";
    EXPECT_GT(unequal, 40);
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

// Blocks of every size with holes of unused luxels land where a plain search of every page,
// row and column in turn puts them first; the pages track every luxel taken.
TEST(LightmapPages, BlocksLandAtTheFirstFreePlaceOfAPlainSearch) {
    test::CleanGlobalState clean;
    using Grid = std::vector<std::vector<bool>>;  // [y][x] taken
    std::vector<Grid> pages;
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    for (int block = 0; block < 150; ++block) {
        SCOPED_TRACE(block);
        int w = 1 + static_cast<int>(next(block % 10 == 0 ? 128 : 40));
        int h = 1 + static_cast<int>(next(block % 10 == 5 ? 128 : 24));
        RawLightmap lm = Stored(w, h, 50);
        int holes = static_cast<int>(next(3));  // none, a few, about half
        for (int i = 0; i < w * h; ++i) {
            if ((holes == 1 && next(8) == 0) || (holes == 2 && next(2) == 0)) {
                lm.storedLuxels[3 * i] = -1;
                --lm.usedLuxels;
            }
        }
        auto used = [&lm](int x, int y) { return lm.storedLuxels[3 * (y * lm.w + x)] >= 0; };
        int wantPage = -1, wantX = 0, wantY = 0;
        for (size_t p = 0; p < pages.size() && wantPage < 0; ++p) {
            int freeLuxels = 0;
            for (const auto& row : pages[p]) {
                freeLuxels += static_cast<int>(std::count(row.begin(), row.end(), false));
            }
            if (freeLuxels < lm.usedLuxels) {
                continue;
            }
            for (int y = 0; y <= 128 - h && wantPage < 0; ++y) {
                for (int x = 0; x <= 128 - w && wantPage < 0; ++x) {
                    bool fits = true;
                    for (int ly = 0; ly < h && fits; ++ly) {
                        for (int lx = 0; lx < w && fits; ++lx) {
                            fits = !(used(lx, ly) && pages[p][y + ly][x + lx]);
                        }
                    }
                    if (fits) {
                        wantPage = static_cast<int>(p);
                        wantX = x;
                        wantY = y;
                    }
                }
            }
        }
        if (wantPage < 0) {
            pages.emplace_back(128, std::vector<bool>(128, false));
            wantPage = static_cast<int>(pages.size()) - 1;
        }
        for (int ly = 0; ly < h; ++ly) {
            for (int lx = 0; lx < w; ++lx) {
                if (used(lx, ly)) {
                    pages[wantPage][wantY + ly][wantX + lx] = true;
                }
            }
        }
        AllocateBSPLightmap(lm);
        ASSERT_EQ(lm.bspLightmapNum, wantPage);
        ASSERT_EQ(lm.bspX, wantX);
        ASSERT_EQ(lm.bspY, wantY);
    }
    ASSERT_EQ(lightmapPages.size(), pages.size());
    for (size_t p = 0; p < pages.size(); ++p) {
        for (int y = 0; y < 128; ++y) {
            for (int x = 0; x < 128; ++x) {
                ASSERT_EQ(((lightmapPages[p].rows[y] >> x) & 1) != 0, pages[p][y][x]) << p << " " << x << " " << y;
            }
        }
    }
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

namespace korvex {
namespace {

// A raw lightmap of one output luxel from 2 x 2 supersampled luxels of the given clusters, each
// of colour `value` with weight 1 where its cluster is 0 or more and weight 0 elsewhere.
RawLightmap& SupersampledLuxel(const int clusters[4], float value) {
    RawLightmap& lm = rawLightmaps.emplace_back();
    lm.w = lm.h = 1;
    lm.sw = lm.sh = 2;
    lm.luxelClusters.assign(clusters, clusters + 4);
    lm.luxels.assign(16, 0.0f);
    for (int i = 0; i < 4; ++i) {
        if (clusters[i] >= 0) {
            lm.luxels[4 * i] = lm.luxels[4 * i + 1] = lm.luxels[4 * i + 2] = value;
            lm.luxels[4 * i + 3] = 1;
        }
    }
    lm.storedLuxels.assign(3, 0.0f);
    return lm;
}

TEST(StoreSurfaceLightmaps, SupersampledLuxelsReduceToTheirMappedAverageOrTheAmbientLight) {
    test::CleanGlobalState clean;
    lightOptions.superSample = 2;
    lightOptions.debugUnused = true;
    ambientColor = {7, 8, 9};
    const int threeMapped[4] = {5, 5, 5, LUXEL_UNMAPPED};
    const int occluded[4] = {LUXEL_OCCLUDED, LUXEL_OCCLUDED, LUXEL_OCCLUDED, LUXEL_OCCLUDED};
    SupersampledLuxel(threeMapped, 100);
    SupersampledLuxel(occluded, 100);
    test::MessageCapture quiet;
    StoreSurfaceLightmaps(MinimumLight{});
    ASSERT_EQ(lightmapPages.size(), 1u);
    ASSERT_EQ(lumpLightBytes.size(), LIGHTMAP_BYTES);
    auto bytesAt = [](int x, int y) {
        const uint8_t* p = &lumpLightBytes[3 * (y * 128 + x)];
        return std::vector<int>{p[0], p[1], p[2]};
    };
    const RawLightmap& lit = rawLightmaps[0];
    const RawLightmap& dark = rawLightmaps[1];
    EXPECT_EQ(bytesAt(lit.bspX, lit.bspY), (std::vector<int>{100, 100, 100}));
    EXPECT_EQ(bytesAt(dark.bspX, dark.bspY), (std::vector<int>{7, 8, 9})) << "all occluded: the ambient light";
    EXPECT_EQ(bytesAt(127, 127), (std::vector<int>{255, 0, 255})) << "luxels no lightmap uses";
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

TEST(StoreSurfaceLightmaps, DebugSwitchesPaintBordersAndUnmappedLuxels) {
    struct Case {
        const char* name;
        bool border;
        bool debug;
        int expected[4][3];  // luxels (0, 0), (1, 0), (0, 1), (1, 1)
    };
    const Case cases[] = {
        {"-border paints the first row and column", true, false,
         {{255, 0, 0}, {255, 0, 0}, {255, 0, 0}, {50, 50, 50}}},
        {"-debug paints luxels no triangle reached", false, true,
         {{50, 50, 50}, {50, 50, 50}, {50, 50, 50}, {255, 204, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CleanGlobalState clean;
        lightOptions.lightmapBorder = c.border;
        lightOptions.debugLightmaps = c.debug;
        RawLightmap& lm = rawLightmaps.emplace_back();
        lm.w = lm.h = lm.sw = lm.sh = 2;
        lm.luxelClusters = {0, 0, 0, c.debug ? LUXEL_UNMAPPED : 0};
        lm.luxels.assign(16, 0.0f);
        for (int i = 0; i < 4; ++i) {
            if (lm.luxelClusters[i] >= 0) {
                lm.luxels[4 * i] = lm.luxels[4 * i + 1] = lm.luxels[4 * i + 2] = 50;
                lm.luxels[4 * i + 3] = 1;
            }
        }
        lm.storedLuxels.assign(12, 0.0f);
        test::MessageCapture quiet;
        StoreSurfaceLightmaps(MinimumLight{});
        for (int i = 0; i < 4; ++i) {
            const uint8_t* p = &lumpLightBytes[3 * ((lm.bspY + i / 2) * 128 + lm.bspX + i % 2)];
            EXPECT_EQ((std::vector<int>{p[0], p[1], p[2]}),
                      (std::vector<int>{c.expected[i][0], c.expected[i][1], c.expected[i][2]}))
                << "luxel " << i;
        }
    }
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

// A raw lightmap of w x 1 luxels, unsupersampled and mapped, each of colour (red, 50, 50).
RawLightmap& MappedRow(int w, float red) {
    RawLightmap& lm = rawLightmaps.emplace_back();
    lm.w = lm.sw = w;
    lm.h = lm.sh = 1;
    lm.luxelClusters.assign(static_cast<size_t>(w), 0);
    lm.luxels.clear();
    for (int x = 0; x < w; ++x) {
        lm.luxels.insert(lm.luxels.end(), {red, 50, 50, 1});
    }
    lm.storedLuxels.assign(3 * static_cast<size_t>(w), 0.0f);
    return lm;
}

// Collapsing averages each pair it joins, so a later lightmap is compared with the average: the
// third one matches only the average of the first two (100 and 101), not the first alone. A
// lightmap of another size between them changes nothing.
TEST(StoreSurfaceLightmaps, CollapsingComparesWithTheAverageOfEarlierMatches) {
    test::CleanGlobalState clean;
    threadCount = 2;
    MappedRow(1, 100);
    MappedRow(2, 100);
    MappedRow(1, 101);
    MappedRow(1, 102.2f);  // 2.2 / 768 from the first is too far; 1.7 / 768 from the average is not
    test::MessageCapture messages;
    StoreSurfaceLightmaps(MinimumLight{});
    EXPECT_EQ(rawLightmaps[1].sameAs, -1);
    EXPECT_EQ(rawLightmaps[2].sameAs, 0);
    EXPECT_EQ(rawLightmaps[3].sameAs, 0);
    EXPECT_FLOAT_EQ(rawLightmaps[0].storedLuxels[0], (100.5f + 102.2f) * 0.5f);
    EXPECT_FLOAT_EQ(rawLightmaps[2].storedLuxels[0], 100.5f);
    EXPECT_NE(messages.text().find("        2 identical surface lightmaps, using 2 luxels\n"), std::string::npos)
        << messages.text();
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

// Blocks are placed in the order of their surfaces' shader names, compared name by name in group
// order: two shader records of one name count as equal, a shorter group with an equal start comes
// first, and equal groups keep their number order. Every block is one luxel, so each lands just
// right of the one before.
TEST(StoreSurfaceLightmaps, BlocksArePlacedInTheOrderOfTheirShaderNames) {
    test::CleanGlobalState clean;
    lightOptions.noCollapse = true;
    for (const char* name : {"textures/b", "textures/a", "textures/a", "textures/c"}) {
        std::snprintf(lumpShaders.emplace_back().name, sizeof(BSPShader::name), "%s", name);
    }
    const std::vector<std::vector<int>> groups = {{0}, {1, 3}, {2}, {1}};  // shader numbers
    for (const std::vector<int>& shaders : groups) {
        RawLightmap& lm = MappedRow(1, 100);
        lm.firstLightSurface = static_cast<int>(lightSurfaces.size());
        lm.numLightSurfaces = static_cast<int>(shaders.size());
        for (int shader : shaders) {
            lightSurfaces.push_back(static_cast<int>(lumpDrawSurfaces.size()));
            lumpDrawSurfaces.emplace_back().shaderNum = shader;
        }
    }
    test::MessageCapture quiet;
    StoreSurfaceLightmaps(MinimumLight{});
    std::vector<int> columns;
    for (const RawLightmap& lm : rawLightmaps) {
        EXPECT_EQ(lm.bspLightmapNum, 0);
        columns.push_back(lm.bspX);
    }
    EXPECT_EQ(columns, (std::vector<int>{3, 2, 0, 1}));
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

// Subsampling and collapsing share one run of the pool, each size's collapse starting once its
// own lightmaps are subsampled: whatever the thread count, every lightmap joins the first
// earlier one of its size and colour, with the subsampled luxels summed into the stored ones.
TEST(StoreSurfaceLightmaps, CollapsingSeesEveryLightmapSubsampledWhateverTheThreadCount) {
    constexpr int SIZES = 7;
    constexpr int PER_SIZE = 40;
    struct Outcome {
        std::vector<int> sameAs;
        std::vector<float> firstLuxels;
        std::string report;
    };
    auto run = [](int threads) {
        test::CleanGlobalState clean;
        threadCount = threads;
        // sizes interleaved, so a size's lightmaps lie apart in number order
        for (int i = 0; i < PER_SIZE; ++i) {
            for (int w = 1; w <= SIZES; ++w) {
                MappedRow(w, i % 2 == 0 ? 100.0f : 150.0f).storedLuxels.assign(3 * static_cast<size_t>(w), 1.0f);
            }
        }
        test::MessageCapture messages;
        StoreSurfaceLightmaps(MinimumLight{});
        Outcome outcome;
        for (const RawLightmap& lm : rawLightmaps) {
            outcome.sameAs.push_back(lm.sameAs);
            outcome.firstLuxels.push_back(lm.storedLuxels[0]);
        }
        outcome.report = messages.text();
        return outcome;
    };
    const Outcome one = run(1);
    for (int n = 0; n < SIZES * PER_SIZE; ++n) {
        SCOPED_TRACE(n);
        const int i = n / SIZES;
        const int original = n % SIZES + (i % 2) * SIZES;  // the first of its size and colour
        EXPECT_EQ(one.sameAs[n], n == original ? -1 : original);
        EXPECT_FLOAT_EQ(one.firstLuxels[n], i % 2 == 0 ? 101.0f : 151.0f) << "the stored 1 plus the pass";
    }
    const int identical = SIZES * (PER_SIZE - 2);
    EXPECT_NE(one.report.find(std::to_string(identical) + " identical surface lightmaps"), std::string::npos)
        << one.report;
    for (int threads : {2, 4, 8}) {
        SCOPED_TRACE(threads);
        const Outcome many = run(threads);
        EXPECT_EQ(many.sameAs, one.sameAs);
        EXPECT_EQ(many.firstLuxels, one.firstLuxels);
        EXPECT_EQ(many.report, one.report);
    }
}

}  // namespace
}  // namespace korvex
