#include "light/light_store.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "common/bsp_file.h"
#include "common/mesh.h"
#include "common/messages.h"
#include "common/work_items.h"
#include "light/light_driver.h"
#include "light/light_minimum.h"
#include "light/light_sample.h"

namespace korvex {

std::vector<LightmapPage> lightmapPages;
std::vector<uint8_t> vertexLightComputed;

namespace {

using PageRow = unsigned __int128;

struct StoreCounts {
    int luxelsUsed = 0;
    int identical = 0;
    int identicalLuxels = 0;
    int vertexForced = 0;
    int vertexApproximated = 0;
};
StoreCounts storeCounts;


bool Used(const float* stored) { return stored[0] >= 0; }

// One supersampled luxel's share of its output luxel.
void AddSubsample(const RawLightmap& lm, int sx, int sy, float preferred[4], float other[4], bool& nonEmpty) {
    int i = sy * lm.sw + sx;
    int cluster = lm.luxelClusters[i];
    const float* luxel = &lm.luxels[4 * i];
    if (cluster != LUXEL_UNMAPPED) {
        nonEmpty = true;
    }
    bool isPreferred = cluster >= 0 || cluster == LUXEL_FILLED;
    if (lightOptions.lightmapBorder && (sx == 0 || sy == 0) && luxel[3] > 0) {
        preferred[0] = 255;
        preferred[1] = 0;
        preferred[2] = 0;
        preferred[3] += 1;
        return;
    }
    if (lightOptions.debugLightmaps && cluster < 0) {
        static constexpr float debug[3][3] = {{255, 204, 0}, {255, 0, 255}, {0, 32, 255}};
        const float* c = debug[std::clamp(-cluster - 1, 0, 2)];
        for (int k = 0; k < 3; ++k) {
            other[k] += c[k];
        }
        other[3] += 1;
        return;
    }
    if (luxel[3] > 0) {
        float* sum = isPreferred ? preferred : other;
        for (int k = 0; k < 4; ++k) {
            sum[k] += luxel[k];
        }
    }
}

// Reduces the supersampled luxels to w x h values (weight 1, or -1 with colour 0 when empty) and
// writes them back into the luxel buffer, rows of stride sw. This runs in place in row order:
// output (x, y) lands on index y * sw + x, which no later output reads, since every later one
// reads from row y' * S and column x' * S onward.
void ReduceSupersamples(RawLightmap& lm) {
    int s = HeldSuperSample(lightOptions);
    for (int y = 0; y < lm.h; ++y) {
        for (int x = 0; x < lm.w; ++x) {
            float preferred[4] = {0, 0, 0, 0};
            float other[4] = {0, 0, 0, 0};
            bool nonEmpty = false;
            for (int sy = y * s; sy < y * s + s; ++sy) {
                for (int sx = x * s; sx < x * s + s; ++sx) {
                    AddSubsample(lm, sx, sy, preferred, other, nonEmpty);
                }
            }
            const float* sum = preferred[3] > 0 ? preferred : other;
            float* o = &lm.luxels[4 * (y * lm.sw + x)];
            if (sum[3] <= 0.01f) {
                if (!nonEmpty) {
                    o[0] = o[1] = o[2] = 0;
                    o[3] = -1;
                } else {
                    o[0] = ambientColor.x;
                    o[1] = ambientColor.y;
                    o[2] = ambientColor.z;
                    o[3] = 1;
                }
            } else {
                for (int k = 0; k < 3; ++k) {
                    o[k] = sum[k] / sum[3];
                }
                o[3] = 1;
            }
        }
    }
}

// An empty reduced luxel takes the average of its non-empty neighbours; false when it has none.
bool AverageNonEmptyNeighbours(const RawLightmap& lm, int x, int y, float value[3]) {
    float sum[4] = {0, 0, 0, 0};
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            int nx = x + dx, ny = y + dy;
            if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= lm.w || ny >= lm.h) {
                continue;
            }
            const float* n = &lm.luxels[4 * (ny * lm.sw + nx)];
            if (n[3] < 0) {
                continue;
            }
            for (int k = 0; k < 4; ++k) {
                sum[k] += n[k];
            }
        }
    }
    if (sum[3] == 0) {
        return false;
    }
    for (int k = 0; k < 3; ++k) {
        value[k] = sum[k] / sum[3];
    }
    return true;
}

// Reduces the supersampled luxels, fills empty ones from their neighbours and adds the result
// to the stored luxels; a luxel left without light is marked unused.
void SubsampleRawLightmap(RawLightmap& lm) {
    ReduceSupersamples(lm);
    lm.usedLuxels = 0;
    for (int y = 0; y < lm.h; ++y) {
        for (int x = 0; x < lm.w; ++x) {
            const float* o = &lm.luxels[4 * (y * lm.sw + x)];
            float value[3] = {o[0], o[1], o[2]};
            bool used = o[3] > 0 || AverageNonEmptyNeighbours(lm, x, y, value);
            float* stored = &lm.storedLuxels[3 * (y * lm.w + x)];
            if (used) {
                ++lm.usedLuxels;
                for (int k = 0; k < 3; ++k) {
                    stored[k] += lm.brightness != 1.0f ? value[k] * lm.brightness : value[k];
                }
            } else {
                stored[0] = stored[1] = stored[2] = -1;
            }
            if (!lm.bounceLuxels.empty()) {
                float* pass = &lm.bounceLuxels[3 * (y * lm.w + x)];
                for (int k = 0; k < 3; ++k) {
                    pass[k] = used ? value[k] : -1;
                }
            }
        }
    }
}

// The order of the pages: by the shader names of the groups' surfaces, so that lightmaps of one
// shader sit together; groups with equal names keep their number order. The names are ranked
// once (equal names share a rank), so the sort compares numbers. Only the lightmaps that get a
// block of their own are ordered: the order is total, so they come out as they would among all.
std::vector<int> RawLightmapsByShaderNames(std::vector<int> order) {
    std::vector<int> byName(lumpShaders.size());
    for (size_t i = 0; i < byName.size(); ++i) {
        byName[i] = static_cast<int>(i);
    }
    auto compareNames = [](int a, int b) {
        return std::strncmp(lumpShaders[a].name, lumpShaders[b].name, sizeof(BSPShader::name));
    };
    std::sort(byName.begin(), byName.end(), [&](int a, int b) { return compareNames(a, b) < 0; });
    std::vector<int> rank(lumpShaders.size(), 0);
    for (size_t i = 1; i < byName.size(); ++i) {
        rank[byName[i]] = rank[byName[i - 1]] + (compareNames(byName[i - 1], byName[i]) != 0 ? 1 : 0);
    }
    // each group's ranks in surface order, one array beside the groups
    struct Group {
        int first;
        int count;
    };
    std::vector<Group> groups(rawLightmaps.size());
    std::vector<int> surfaceRank;
    for (int i : order) {
        const RawLightmap& lm = rawLightmaps[i];
        groups[i] = {static_cast<int>(surfaceRank.size()), lm.numLightSurfaces};
        for (int k = 0; k < lm.numLightSurfaces; ++k) {
            surfaceRank.push_back(rank[lumpDrawSurfaces[lightSurfaces[lm.firstLightSurface + k]].shaderNum]);
        }
    }
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        const Group& x = groups[a];
        const Group& y = groups[b];
        int n = std::min(x.count, y.count);
        for (int k = 0; k < n; ++k) {
            int ra = surfaceRank[x.first + k];
            int rb = surfaceRank[y.first + k];
            if (ra != rb) {
                return ra < rb;
            }
        }
        if (x.count != y.count) {
            return x.count < y.count;
        }
        return a < b;
    });
    return order;
}

// The lightmap's used luxels of row ly as a bit row starting at bit 0.
PageRow UsedRowMask(const RawLightmap& lm, int ly) {
    PageRow mask = 0;
    for (int lx = 0; lx < lm.w; ++lx) {
        if (Used(&lm.storedLuxels[3 * (ly * lm.w + lx)])) {
            mask |= static_cast<PageRow>(1) << lx;
        }
    }
    return mask;
}

int BitCount(PageRow bits) {
    return __builtin_popcountll(static_cast<uint64_t>(bits)) + __builtin_popcountll(static_cast<uint64_t>(bits >> 64));
}

// The number of the lowest set bit; bits must not be 0.
int LowestBit(PageRow bits) {
    uint64_t low = static_cast<uint64_t>(bits);
    return low != 0 ? __builtin_ctzll(low) : 64 + __builtin_ctzll(static_cast<uint64_t>(bits >> 64));
}

// Bits 0 .. n - 1 set: none for n of 0 or less, all for 128 or more.
PageRow LowBits(int n) {
    if (n <= 0) {
        return 0;
    }
    return n >= LIGHTMAP_PAGE_SIDE ? ~static_cast<PageRow>(0) : (static_cast<PageRow>(1) << n) - 1;
}

// A row of a block's used luxels as runs of set bits.
struct MaskRun {
    int first = 0;
    int length = 0;
};

// A block's used luxels row by row: the bit rows, how many bits each has, and their runs.
struct BlockRows {
    std::vector<PageRow> masks;
    std::vector<int> counts;
    std::vector<MaskRun> runs;  // the runs of every row in turn
    std::vector<int> firstRun;  // row ly has runs firstRun[ly] .. firstRun[ly + 1] - 1
};

void AppendRunsOfMask(PageRow mask, std::vector<MaskRun>& runs) {
    while (mask != 0) {
        int first = LowestBit(mask);
        PageRow rest = ~(mask >> first);
        int length = rest == 0 ? LIGHTMAP_PAGE_SIDE - first : LowestBit(rest);
        runs.push_back(MaskRun{first, length});
        mask &= ~(LowBits(length) << first);
    }
}

BlockRows BlockRowsOf(const RawLightmap& lm) {
    BlockRows block;
    block.masks.resize(static_cast<size_t>(lm.h));
    block.counts.resize(static_cast<size_t>(lm.h));
    block.firstRun.resize(static_cast<size_t>(lm.h) + 1);
    for (int ly = 0; ly < lm.h; ++ly) {
        block.masks[ly] = UsedRowMask(lm, ly);
        block.counts[ly] = BitCount(block.masks[ly]);
        block.firstRun[ly] = static_cast<int>(block.runs.size());
        AppendRunsOfMask(block.masks[ly], block.runs);
    }
    block.firstRun[lm.h] = static_cast<int>(block.runs.size());
    return block;
}

// Bit x set: a run of the block's row placed at x would land on a taken luxel of `row`, that is
// the OR of row >> k over the run's bits k, by doubling.
PageRow RunConflicts(PageRow row, const MaskRun& run) {
    PageRow spread = row;
    int covered = 1;
    while (covered * 2 <= run.length) {
        spread |= spread >> covered;
        covered *= 2;
    }
    if (covered < run.length) {
        spread |= spread >> (run.length - covered);
    }
    return spread >> run.first;
}

// The leftmost x (at most `lastX`) where the block fits at row y of the page, or -1: every x
// at once, as bits.
int FirstFitInRow(const LightmapPage& page, const BlockRows& block, int y, int lastX) {
    PageRow valid = LowBits(lastX + 1);
    PageRow blocked = 0;
    for (size_t ly = 0; ly < block.masks.size(); ++ly) {
        for (int r = block.firstRun[ly]; r < block.firstRun[ly + 1]; ++r) {
            blocked |= RunConflicts(page.rows[y + ly], block.runs[r]);
        }
        if ((blocked & valid) == valid) {
            return -1;
        }
    }
    return LowestBit(~blocked & valid);
}

// Bit y set: the block cannot start at row y, since one of its rows needs more free luxels than
// the page row it would land on has left. Only a quick necessary test: the rows it leaves are
// searched in full.
PageRow RowsTooFull(const LightmapPage& page, const BlockRows& block) {
    PageRow tooFull = 0;
    for (size_t ly = 0; ly < block.counts.size(); ++ly) {
        if (block.counts[ly] > 0) {
            tooFull |= page.fullerRows[block.counts[ly]] >> ly;
        }
    }
    return tooFull;
}

void ClaimBlock(LightmapPage& page, const BlockRows& block, int x, int y) {
    for (size_t ly = 0; ly < block.masks.size(); ++ly) {
        PageRow bits = block.masks[ly] << x;
        int row = y + static_cast<int>(ly);
        int freeBefore = LIGHTMAP_PAGE_SIDE - BitCount(page.rows[row]);
        page.rows[row] |= bits;
        int freeAfter = LIGHTMAP_PAGE_SIDE - BitCount(page.rows[row]);
        page.freeLuxels -= freeBefore - freeAfter;
        for (int n = freeAfter + 1; n <= freeBefore; ++n) {
            page.fullerRows[n] |= static_cast<PageRow>(1) << row;
        }
    }
    ++page.numLightmaps;
}

// ---- vertex approximation

bool LuxelMatchesVertexColor(const RawLightmap& lm, const DrawVert& v) {
    float s = static_cast<float>(HeldSuperSample(lightOptions));
    auto cell = [s](float coord, int size) {
        float c = coord / s;
        int i = std::isfinite(c) ? static_cast<int>(std::clamp(c, -1.0f, 1e6f)) : 0;
        return std::clamp(i, 0, size - 1);
    };
    int x = cell(v.lightmap[0], lm.w);
    int y = cell(v.lightmap[1], lm.h);
    const float* stored = &lm.storedLuxels[3 * (y * lm.w + x)];
    if (!Used(stored)) {
        return true;
    }
    uint8_t bytes[3];
    ColorToRGBBytes(Vec3{stored[0], stored[1], stored[2]}, bytes);
    for (int k = 0; k < 3; ++k) {
        if (std::abs(static_cast<int>(bytes[k]) - static_cast<int>(v.color[k])) > lightOptions.approximateTolerance) {
            return false;
        }
    }
    return true;
}

bool ApproximateTriangleLuxels(const RawLightmap& lm, const DrawVert& a, const DrawVert& b, const DrawVert& c,
                               float threshold) {
    const DrawVert* v[3] = {&a, &b, &c};
    for (const DrawVert* dv : v) {
        if (!LuxelMatchesVertexColor(lm, *dv)) {
            return false;
        }
    }
    int longest = 0;
    float longestLength = -1;
    for (int e = 0; e < 3; ++e) {
        float ds = v[(e + 1) % 3]->lightmap[0] - v[e]->lightmap[0];
        float dt = v[(e + 1) % 3]->lightmap[1] - v[e]->lightmap[1];
        if (ds * ds + dt * dt > longestLength) {
            longestLength = ds * ds + dt * dt;
            longest = e;
        }
    }
    if (!(longestLength >= threshold)) {
        return true;
    }
    const DrawVert& p = *v[longest];
    const DrawVert& q = *v[(longest + 1) % 3];
    const DrawVert& other = *v[(longest + 2) % 3];
    DrawVert mid;
    MidpointVert(p, q, mid);
    return ApproximateTriangleLuxels(lm, p, mid, other, threshold) &&
           ApproximateTriangleLuxels(lm, mid, q, other, threshold);
}

bool SurfaceMatchesVertexColors(const RawLightmap& lm, int num) {
    // vertex colours are the ones of this run (or, where none were computed, as loaded)
    float threshold = std::max(SquaredSubdivideThreshold(lightOptions), 0.0625f);
    return ForEachLuxelTriangle(num, [&lm, threshold](const DrawVert& a, const DrawVert& b, const DrawVert& c) {
        return ApproximateTriangleLuxels(lm, a, b, c, threshold);
    });
}

// ---- collapsing

// LightmapsEqual on the stored luxels of two lightmaps of `count` luxels each.
bool StoredLuxelsEqual(const float* x, const float* y, int count) {
    // The running difference is summed luxel by luxel and checked after each luxel, but each
    // channel's share does not depend on the sum: those of a run of luxels are divided first,
    // side by side, then summed in order. Most unequal pairs part within the first run.
    constexpr int RUN = 16;
    constexpr float LIMIT = 0.0025f;
    float shares[3 * RUN];
    float d = 0;
    for (int start = 0; start < count; start += RUN) {
        const int end = std::min(count, start + RUN);
        const int channels = 3 * (end - start);
        for (int j = 0; j < channels; ++j) {
            shares[j] = std::fabs(x[3 * start + j] - y[3 * start + j]) / 768;
        }
        for (int i = start; i < end; ++i) {
            if (!Used(x + 3 * i) || !Used(y + 3 * i)) {
                continue;
            }
            const float* share = &shares[3 * (i - start)];
            d += share[0] + share[1] + share[2];
            // Every luxel counts towards the average, used or not. The float quotient can pass
            // the limit only where d >= LIMIT * n, which the doubles compare exactly (a float
            // times a count below 2^29 has no rounding), so most luxels skip the division.
            const int n = i + 1;
            if (static_cast<double>(d) >= static_cast<double>(LIMIT) * n && d / static_cast<float>(n) > LIMIT) {
                return false;
            }
        }
    }
    return true;
}

// AverageLightmaps on the stored luxels of two lightmaps of `count` luxels each.
void AverageStoredLuxels(float* a, float* b, int count) {
    for (int i = 0; i < count; ++i) {
        float* x = &a[3 * i];
        float* y = &b[3 * i];
        if (Used(x) && Used(y)) {
            for (int k = 0; k < 3; ++k) {
                x[k] = y[k] = (x[k] + y[k]) * 0.5f;
            }
        } else if (Used(x)) {
            std::memcpy(y, x, 3 * sizeof(float));
        } else if (Used(y)) {
            std::memcpy(x, y, 3 * sizeof(float));
        }
    }
}

// How many candidates ahead of the one compared the luxels are fetched.
constexpr size_t PREFETCH_AHEAD = 4;

// Asks for the stored luxels of a lightmap about to be compared, a few kilobytes at most.
void PrefetchStoredLuxels(const float* luxels, int count) {
    const char* bytes = reinterpret_cast<const char*>(luxels);
    const size_t size = std::min<size_t>(3 * sizeof(float) * static_cast<size_t>(count), 4096);
    for (size_t offset = 0; offset < size; offset += 64) {
        __builtin_prefetch(bytes + offset);
    }
}

// ---- the steps

// Only lightmaps of one size can be equal, and collapsing a pair touches only that pair, so each
// size is collapsed on its own, in number order, and the sizes side by side on the worker pool,
// those with the most luxels to compare first.
struct CollapseMember {
    int w, h, index;
};

struct SizeGroup {
    size_t first, end;  // into CollapsePlan::members
    int64_t luxels;
};

struct CollapsePlan {
    std::vector<CollapseMember> members;  // by size, then number
    std::vector<SizeGroup> groups;        // the most luxels first
};

// Clears every sameAs and groups the lightmaps that have luxels by size.
CollapsePlan PlanCollapse() {
    CollapsePlan plan;
    std::vector<CollapseMember>& members = plan.members;
    members.reserve(rawLightmaps.size());
    for (size_t i = 0; i < rawLightmaps.size(); ++i) {
        RawLightmap& lm = rawLightmaps[i];
        lm.sameAs = -1;
        if (lm.w >= 1 && lm.h >= 1) {
            members.push_back({lm.w, lm.h, static_cast<int>(i)});
        }
    }
    std::sort(members.begin(), members.end(), [](const CollapseMember& x, const CollapseMember& y) {
        return x.w != y.w ? x.w < y.w : (x.h != y.h ? x.h < y.h : x.index < y.index);
    });
    std::vector<SizeGroup>& groups = plan.groups;
    for (size_t k = 0; k < members.size(); ++k) {
        if (k == 0 || members[k].w != members[k - 1].w || members[k].h != members[k - 1].h) {
            groups.push_back({k, k, 0});
        }
        groups.back().end = k + 1;
        groups.back().luxels += static_cast<int64_t>(members[k].w) * members[k].h;
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const SizeGroup& x, const SizeGroup& y) { return x.luxels > y.luxels; });
    return plan;
}

// Collapses the lightmaps of one size group in number order; returns the lightmaps found
// identical to an earlier one.
int CollapseSizeGroup(const CollapsePlan& plan, const SizeGroup& group) {
    // The members' luxels and whether each is taken, kept beside the group rather than read
    // from the records; a candidate's luxels are fetched while those before it are compared.
    const std::vector<CollapseMember>& members = plan.members;
    const size_t size = group.end - group.first;
    const int count = members[group.first].w * members[group.first].h;
    std::vector<float*> luxels(size);
    for (size_t k = 0; k < size; ++k) {
        luxels[k] = rawLightmaps[members[group.first + k].index].storedLuxels.data();
    }
    std::vector<char> taken(size, 0);
    int identical = 0;
    for (size_t k = 0; k < size; ++k) {
        if (taken[k]) {
            continue;
        }
        for (size_t m = k + 1; m < size; ++m) {
            if (taken[m]) {
                continue;
            }
            if (m + PREFETCH_AHEAD < size && !taken[m + PREFETCH_AHEAD]) {
                PrefetchStoredLuxels(luxels[m + PREFETCH_AHEAD], count);
            }
            if (!StoredLuxelsEqual(luxels[k], luxels[m], count)) {
                continue;
            }
            AverageStoredLuxels(luxels[k], luxels[m], count);
            rawLightmaps[members[group.first + m].index].sameAs = members[group.first + k].index;
            taken[m] = 1;
            ++identical;
        }
    }
    return identical;
}

// Subsampling and collapsing as one run on the worker pool, so the two steps do not wait for
// each other at a barrier: first every raw lightmap is subsampled, those of the size groups in
// group order (the largest first), then every group is collapsed. A group's collapse may start
// as soon as its own members are subsampled, which they are, or are being, by then: they are
// claimed before any collapse, and a worker waits in a collapse only after finishing its
// subsamplings, so whoever holds a member is busy with it. Each group's result is that of
// collapsing it alone, whatever the thread count.
void SubsampleAndCollapse() {
    CollapsePlan plan;
    if (!lightOptions.noCollapse) {
        plan = PlanCollapse();
    }
    // the subsampling order, and per lightmap its group's count of members still to subsample
    std::vector<int> order;
    order.reserve(rawLightmaps.size());
    std::vector<int> groupOf(rawLightmaps.size(), -1);
    for (size_t g = 0; g < plan.groups.size(); ++g) {
        for (size_t k = plan.groups[g].first; k < plan.groups[g].end; ++k) {
            order.push_back(plan.members[k].index);
            groupOf[static_cast<size_t>(plan.members[k].index)] = static_cast<int>(g);
        }
    }
    for (size_t i = 0; i < rawLightmaps.size(); ++i) {
        if (groupOf[i] < 0) {
            order.push_back(static_cast<int>(i));
        }
    }
    std::vector<std::atomic<int>> toSubsample(plan.groups.size());
    for (size_t g = 0; g < plan.groups.size(); ++g) {
        toSubsample[g].store(static_cast<int>(plan.groups[g].end - plan.groups[g].first), std::memory_order_relaxed);
    }
    const int numSubsamples = static_cast<int>(order.size());
    // each group keeps what its collapse found, and the counts are summed once the run is done
    std::vector<int> foundInGroup(plan.groups.size(), 0);
    // the subsamplings in runs of neighbours (they are small), each collapse an item of its own
    const int run = std::max(1, numSubsamples / (std::max(threadCount, 1) * 16));
    const int numRuns = (numSubsamples + run - 1) / run;
    auto subsample = [&](int item) {
        RawLightmap& lm = rawLightmaps[static_cast<size_t>(order[item])];
        SubsampleRawLightmap(lm);
        if (int g = groupOf[static_cast<size_t>(order[item])]; g >= 0) {
            toSubsample[static_cast<size_t>(g)].fetch_sub(1, std::memory_order_release);
        }
    };
    auto collapse = [&](size_t g) {
        while (toSubsample[g].load(std::memory_order_acquire) > 0) {
            std::this_thread::yield();
        }
        const SizeGroup& group = plan.groups[g];
        foundInGroup[g] = CollapseSizeGroup(plan, group);
    };
    RunLightWorkItems(numRuns + static_cast<int>(plan.groups.size()), [&](int item) {
        if (item < numRuns) {
            for (int k = item * run; k < std::min(numSubsamples, (item + 1) * run); ++k) {
                subsample(k);
            }
        } else {
            collapse(static_cast<size_t>(item - numRuns));
        }
    });
    int luxelsUsed = 0;
    for (int index : order) {
        luxelsUsed += rawLightmaps[static_cast<size_t>(index)].usedLuxels;
    }
    storeCounts.luxelsUsed = luxelsUsed;
    for (size_t g = 0; g < plan.groups.size(); ++g) {
        const SizeGroup& group = plan.groups[g];
        storeCounts.identical += foundInGroup[g];
        storeCounts.identicalLuxels += foundInGroup[g] * plan.members[group.first].w * plan.members[group.first].h;
    }
}

void AllocateAllLightmaps() {
    std::vector<int> originals;
    for (size_t i = 0; i < rawLightmaps.size(); ++i) {
        if (rawLightmaps[i].sameAs < 0) {
            originals.push_back(static_cast<int>(i));
        }
    }
    std::vector<int> order = RawLightmapsByShaderNames(std::move(originals));
    PrintLevel(MSG_VERBOSE, "allocating...");
    lightmapPages.clear();
    for (int i : order) {
        AllocateBSPLightmap(rawLightmaps[i]);
    }
    for (RawLightmap& lm : rawLightmaps) {
        if (lm.sameAs >= 0) {
            const RawLightmap& original = rawLightmaps[lm.sameAs];
            lm.bspLightmapNum = original.bspLightmapNum;
            lm.bspX = original.bspX;
            lm.bspY = original.bspY;
        }
    }
}

// Writes the page, block and lightmap coordinates of draw surface n from its raw lightmap (or
// marks it vertex lit); touches only the surface and its own vertexes.
void ProjectSurfaceLightmap(size_t n) {
    BSPDrawSurface& ds = lumpDrawSurfaces[n];
    int index = n < surfaceLightInfos.size() ? surfaceLightInfos[n].rawLightmap : -1;
    if (index < 0) {
        ds.lightmapNum = -3;
        return;
    }
    float s = static_cast<float>(HeldSuperSample(lightOptions));
    const RawLightmap& lm = rawLightmaps[rawLightmaps[index].sameAs >= 0 ? rawLightmaps[index].sameAs : index];
    ds.lightmapNum = lm.bspLightmapNum;
    auto low = [](int32_t word, int value) {
        return static_cast<int32_t>((static_cast<uint32_t>(word) & 0xFFFF0000u) |
                                    (static_cast<uint32_t>(value) & 0xFFFFu));
    };
    ds.lightmapX = low(ds.lightmapX, lm.bspX);
    ds.lightmapY = low(ds.lightmapY, lm.bspY);
    ds.lightmapWidth = low(ds.lightmapWidth, lm.w);
    ds.lightmapHeight = low(ds.lightmapHeight, lm.h);
    for (int k = 0; k < ds.numVerts; ++k) {
        DrawVert& out = lumpDrawVerts[ds.firstVert + k];
        const DrawVert& in = lightVerts[ds.firstVert + k];
        out.lightmap[0] = in.lightmap[0] / (s * LIGHTMAP_PAGE_SIDE) + static_cast<float>(lm.bspX) / LIGHTMAP_PAGE_SIDE;
        out.lightmap[1] = in.lightmap[1] / (s * LIGHTMAP_PAGE_SIDE) + static_cast<float>(lm.bspY) / LIGHTMAP_PAGE_SIDE;
    }
}

// Vertexes are coloured in blocks of this many, one work item each.
constexpr int VERTEX_COLOR_BLOCK = 1024;

void ProjectSurfaceLightmaps(const Vec3& minVertexLight) {
    const int surfaces = static_cast<int>(lumpDrawSurfaces.size());
    if (SurfaceVertexRangesApart(lumpDrawSurfaces.size())) {
        RunLightWorkItems(surfaces, [](int n) { ProjectSurfaceLightmap(static_cast<size_t>(n)); });
    } else {
        for (int n = 0; n < surfaces; ++n) {
            ProjectSurfaceLightmap(static_cast<size_t>(n));
        }
    }
    // vertex colours: only those this run computed
    const size_t verts = std::min(lumpDrawVerts.size(), vertexLightComputed.size());
    uint8_t least[3];
    ColorToRGBBytes(minVertexLight, least);
    const int blocks = static_cast<int>((verts + VERTEX_COLOR_BLOCK - 1) / VERTEX_COLOR_BLOCK);
    RunLightWorkItems(blocks, [verts, &least](int block) {
        const size_t end = std::min(verts, static_cast<size_t>(block + 1) * VERTEX_COLOR_BLOCK);
        for (size_t v = static_cast<size_t>(block) * VERTEX_COLOR_BLOCK; v < end; ++v) {
            if (vertexLightComputed[v]) {
                ColorToRGBBytes(vertexLightTotal[v], lumpDrawVerts[v].color);
                RaiseToMinimumBytes(least, lumpDrawVerts[v].color);
            }
        }
    });
}

// Writes the used luxels of one raw lightmap into its block of its page.
void WriteLightmapBlock(const RawLightmap& lm, const uint8_t least[3]) {
    uint8_t* page = &lumpLightBytes[static_cast<size_t>(lm.bspLightmapNum) * LIGHTMAP_BYTES];
    for (int y = 0; y < lm.h; ++y) {
        for (int x = 0; x < lm.w; ++x) {
            const float* stored = &lm.storedLuxels[3 * (y * lm.w + x)];
            if (!Used(stored)) {
                continue;
            }
            uint8_t* out = page + 3 * ((lm.bspY + y) * LIGHTMAP_PAGE_SIDE + lm.bspX + x);
            ColorToRGBBytes(Vec3{stored[0], stored[1], stored[2]}, out);
            RaiseToMinimumBytes(least, out);
        }
    }
}

void WriteLightmapPages(const Vec3& minLight) {
    SetLightBytes(lightmapPages.size() * LIGHTMAP_BYTES);
    if (lightOptions.debugUnused) {
        for (size_t i = 0; i + 2 < lumpLightBytes.size(); i += 3) {
            lumpLightBytes[i] = 255;
            lumpLightBytes[i + 1] = 0;
            lumpLightBytes[i + 2] = 255;
        }
    }
    // the used luxels of two blocks never share a page luxel, so the blocks are written side by side
    std::vector<int> blocks;
    for (size_t i = 0; i < rawLightmaps.size(); ++i) {
        if (rawLightmaps[i].sameAs < 0 && rawLightmaps[i].bspLightmapNum >= 0) {
            blocks.push_back(static_cast<int>(i));
        }
    }
    uint8_t least[3];
    ColorToRGBBytes(minLight, least);
    RunLightWorkItems(static_cast<int>(blocks.size()),
                      [&blocks, &least](int k) { WriteLightmapBlock(rawLightmaps[blocks[k]], least); });
}

}  // namespace

void ResetLightmapStore() {
    lightmapPages.clear();
    vertexLightComputed.clear();
    storeCounts = StoreCounts{};
}

bool LightmapsEqual(const RawLightmap& a, const RawLightmap& b) {
    return a.w == b.w && a.h == b.h && StoredLuxelsEqual(a.storedLuxels.data(), b.storedLuxels.data(), a.w * a.h);
}

void AverageLightmaps(RawLightmap& a, RawLightmap& b) {
    AverageStoredLuxels(a.storedLuxels.data(), b.storedLuxels.data(), a.w * a.h);
}

bool TryVertexApproximation(const RawLightmap& lm) {
    if (lightOptions.approximateTolerance <= 0) {
        return false;
    }
    for (int s = 0; s < lm.numLightSurfaces; ++s) {
        int num = lightSurfaces[lm.firstLightSurface + s];
        const SurfaceLightInfo& info = surfaceLightInfos[num];
        float limit = 2.0f * static_cast<float>(lm.sampleSize);
        bool large = false;
        for (int k = 0; k < 3; ++k) {
            large = large || info.maxs[k] - info.mins[k] > limit;
        }
        if (!large) {
            ++storeCounts.vertexForced;
            continue;
        }
        if (!SurfaceMatchesVertexColors(lm, num)) {
            return false;
        }
        ++storeCounts.vertexApproximated;
    }
    return true;
}

void AllocateBSPLightmap(RawLightmap& lm) {
    if (TryVertexApproximation(lm)) {
        lm.bspLightmapNum = -3;
        return;
    }
    BlockRows block = BlockRowsOf(lm);
    // the first place in page order, then row, then column, where no used luxel meets a taken one
    for (size_t p = 0; p < lightmapPages.size(); ++p) {
        LightmapPage& page = lightmapPages[p];
        if (page.freeLuxels < lm.usedLuxels) {
            continue;
        }
        for (PageRow starts = LowBits(LIGHTMAP_PAGE_SIDE - lm.h + 1) & ~RowsTooFull(page, block); starts != 0;
             starts &= starts - 1) {
            int y = LowestBit(starts);
            int x = FirstFitInRow(page, block, y, LIGHTMAP_PAGE_SIDE - lm.w);
            if (x >= 0) {
                lm.bspLightmapNum = static_cast<int>(p);
                lm.bspX = x;
                lm.bspY = y;
                ClaimBlock(page, block, x, y);
                return;
            }
        }
    }
    if ((lightmapPages.size() + 1) * LIGHTMAP_BYTES > MAX_MAP_LIGHTING) {
        FatalError("MAX_MAP_LIGHTING exceeded");
    }
    LightmapPage& page = lightmapPages.emplace_back();
    lm.bspLightmapNum = static_cast<int>(lightmapPages.size() - 1);
    lm.bspX = 0;
    lm.bspY = 0;
    ClaimBlock(page, block, 0, 0);
}

void StoreSurfaceLightmaps(const MinimumLight& floors) {
    PrintMessage("--- StoreSurfaceLightmaps ---\n");
    storeCounts = StoreCounts{};
    PhaseClock clock;
    PrintLevel(MSG_VERBOSE, "Subsampling...");
    if (!lightOptions.noCollapse) {
        PrintLevel(MSG_VERBOSE, "collapsing...");
    }
    SubsampleAndCollapse();
    clock.Lap(lightOptions.noCollapse ? "subsampling" : "subsampling and collapsing");
    PrintLevel(MSG_VERBOSE, "sorting...");
    AllocateAllLightmaps();
    clock.Lap("sorting and allocating");
    PrintLevel(MSG_VERBOSE, "projecting...");
    ProjectSurfaceLightmaps(floors.minVertexLight);
    clock.Lap("projecting");
    PrintLevel(MSG_VERBOSE, "storing...");
    WriteLightmapPages(floors.minLight);
    clock.Lap("storing");
    PrintLevel(MSG_VERBOSE, "done.\n");
    clock.Print();

    int stored = static_cast<int>(lumpLightBytes.size() / 3);
    float efficiency = stored > 0 ? static_cast<float>(storeCounts.luxelsUsed) / static_cast<float>(stored) * 100 : 0;
    PrintMessage("%9d luxels used\n", storeCounts.luxelsUsed);
    PrintMessage("%9d luxels stored (%3.2f%% efficiency)\n", stored, efficiency);
    PrintMessage("%9d identical surface lightmaps, using %d luxels\n", storeCounts.identical,
                 storeCounts.identicalLuxels);
    PrintMessage("%9d vertex forced surfaces\n", storeCounts.vertexForced);
    PrintMessage("%9d vertex approximated surfaces\n", storeCounts.vertexApproximated);
    PrintMessage("%9d BSP lightmaps emitted\n", static_cast<int>(lightmapPages.size()));
}

}  // namespace korvex
