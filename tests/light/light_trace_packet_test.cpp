// The packet walk against the single walk of TraceRay on the bench's outdoor level, compiled by
// our compile stage: packets of parallel rays from neighbouring points as a sky dome traces
// them, and packets of unrelated segments whose pieces split every way; every lane must cross
// the same leaves and stop in the same solid leaf at the same point, to the bit. Then the packet
// surface scan against each lane's own scan of the surfaces of the leaves it crossed, on that
// level and on one whose props filter light.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/bsp_file.h"
#include "light/light_driver.h"
#include "light/light_sun.h"
#include "light/light_trace.h"
#include "light/light_trace_index.h"
#include "tests/light/generated_level.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"

namespace korvex {
namespace {

bool SameBits(const Vec3& a, const Vec3& b) { return std::memcmp(&a, &b, sizeof(Vec3)) == 0; }

// What was met over all packets.
struct PacketTally {
    int lanes = 0;
    int differing = 0;
    int stoppedApart = 0;  // packets whose lanes stopped in different solid leaves
    int unstopped = 0;     // lanes that met no solid leaf
    int fullPackets = 0;
    int partPackets = 0;
};

// The bench's outdoor level, smaller: rooms and courtyards open to a sky hull.
bench::LevelOptions SmallOutdoorLevel() {
    bench::LevelOptions options;
    options.targetBrushes = 500;
    options.detailProps = true;
    options.outdoor = true;
    return options;
}

class OutdoorLevelPackets : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<test::ScratchDir>();
        compiled_ = test::CompileGeneratedLevel(*dir_, SmallOutdoorLevel(), "bench/sky", output_);
    }
    static void TearDownTestSuite() { dir_.reset(); }

    void SetUp() override {
        ASSERT_TRUE(compiled_) << output_;
        test::LoadGeneratedLevel(*dir_);
        ASSERT_FALSE(HasFatalFailure());
        // the single walk alone: TraceRay then stops where its walk stops
        lightOptions.noSurfaceTrace = true;
    }

    // Walks the packet of `count` segments and each segment alone, and tallies the differences.
    void Compare(const std::vector<Vec3>& starts, const std::vector<Vec3>& ends, PacketTally& t) {
        const int count = static_cast<int>(starts.size());
        ASSERT_LE(count, TRACE_PACKET_WIDTH);
        for (int k = 0; k < count; k++) {
            work_.packet.lanes[k].start = starts[k];
            work_.packet.lanes[k].end = ends[k];
        }
        work_.packet.count = count;
        WalkTreePacket(work_.packet);
        std::set<int> stops;
        for (int k = 0; k < count; k++) {
            const TracePacketLane& lane = work_.packet.lanes[k];
            TraceResult single;
            TraceRay(starts[k], ends[k], single, work_);
            const int leaf = single.blocked ? single.leaf : -1;
            bool same = lane.leaf == leaf && lane.leafs == work_.leafs && (leaf < 0 || SameBits(lane.hit, single.hit));
            if (!same && t.differing++ < 5) {
                ADD_FAILURE() << "lane " << k << " of " << count << " from " << starts[k].x << " " << starts[k].y << " "
                              << starts[k].z << " to " << ends[k].x << " " << ends[k].y << " " << ends[k].z
                              << ": leaf " << lane.leaf << " against " << leaf << ", " << lane.leafs.size()
                              << " leaves crossed against " << work_.leafs.size();
            }
            t.unstopped += leaf < 0 ? 1 : 0;
            if (leaf >= 0) {
                stops.insert(leaf);
            }
        }
        t.lanes += count;
        t.stoppedApart += stops.size() > 1 ? 1 : 0;
        (count == TRACE_PACKET_WIDTH ? t.fullPackets : t.partPackets)++;
    }

    Vec3 RandomPoint(std::mt19937& rng) {
        const BSPModel& world = lumpModels[0];
        std::uniform_real_distribution<float> u(0, 1);
        Vec3 p;
        for (int k = 0; k < 3; k++) {
            p[k] = world.mins[k] + (world.maxs[k] - world.mins[k]) * u(rng);
        }
        return p;
    }

    test::CleanGlobalState clean_;
    TraceWork work_;
    static inline std::unique_ptr<test::ScratchDir> dir_;
    static inline bool compiled_ = false;
    static inline std::string output_;
};

// Rays of one dome direction from points a luxel or a few apart, as a lightmap's samples trace
// them, reaching far past the world; some packets are cut short, as a lightmap's last ones are.
TEST_F(OutdoorLevelPackets, DomeRaysGetTheSingleWalksAnswers) {
    const std::vector<Vec3> dome = SkyDomeDirections(4);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> spread(-40, 40);
    std::uniform_int_distribution<int> pick(0, static_cast<int>(dome.size()) - 1);
    std::uniform_int_distribution<int> size(1, TRACE_PACKET_WIDTH);
    PacketTally t;
    for (int packet = 0; packet < 4000; packet++) {
        const Vec3 centre = RandomPoint(rng);
        const Vec3& dir = dome[static_cast<size_t>(pick(rng))];
        const int count = packet % 4 == 0 ? size(rng) : TRACE_PACKET_WIDTH;
        std::vector<Vec3> starts, ends;
        for (int k = 0; k < count; k++) {
            starts.push_back(centre + Vec3{spread(rng), spread(rng), spread(rng) * 0.25f});
            ends.push_back(Vec3MulAdd(starts.back(), 131072, dir));
        }
        Compare(starts, ends, t);
        ASSERT_LT(t.differing, 5);
    }
    EXPECT_EQ(t.differing, 0) << "of " << t.lanes;
    EXPECT_GT(t.stoppedApart, 200) << "lanes of one packet stopping in different solid leaves";
    EXPECT_GT(t.partPackets, 500);
}

// Packets of segments between random points, going every way: at one plane some lanes go wholly
// to either side while others split, and split lanes start on both sides of it.
TEST_F(OutdoorLevelPackets, UnrelatedSegmentsGetTheSingleWalksAnswers) {
    std::mt19937 rng(12);
    PacketTally t;
    for (int packet = 0; packet < 3000; packet++) {
        std::vector<Vec3> starts, ends;
        for (int k = 0; k < TRACE_PACKET_WIDTH; k++) {
            starts.push_back(RandomPoint(rng));
            ends.push_back(RandomPoint(rng));
        }
        Compare(starts, ends, t);
        ASSERT_LT(t.differing, 5);
    }
    EXPECT_EQ(t.differing, 0) << "of " << t.lanes;
    EXPECT_GT(t.stoppedApart, 1000);
    EXPECT_GT(t.unstopped, 100) << "segments between open points that meet no solid leaf";
}

// Segments in and along the planes of the tree: lanes that start on a node's plane, lie in it,
// or have no length at all.
TEST_F(OutdoorLevelPackets, SegmentsOnTheTreesPlanesGetTheSingleWalksAnswers) {
    std::mt19937 rng(13);
    std::uniform_int_distribution<size_t> node(0, traceNodes.size() - 1);
    std::uniform_real_distribution<float> offset(-0.2f, 0.2f);
    PacketTally t;
    for (int packet = 0; packet < 2000; packet++) {
        std::vector<Vec3> starts, ends;
        for (int k = 0; k < TRACE_PACKET_WIDTH; k++) {
            const TraceNode& tn = traceNodes[node(rng)];
            const Vec3 n{tn.normal[0], tn.normal[1], tn.normal[2]};
            Vec3 p = RandomPoint(rng);
            p = Vec3MulAdd(p, tn.dist - DotProduct(p, n) + offset(rng), n);  // on the plane, or within 0.2
            Vec3 q = RandomPoint(rng);
            if (k % 3 == 0) {
                q = Vec3MulAdd(q, tn.dist - DotProduct(q, n), n);  // along it
            } else if (k % 3 == 1) {
                q = p;  // no length
            }
            starts.push_back(p);
            ends.push_back(q);
        }
        Compare(starts, ends, t);
        ASSERT_LT(t.differing, 5);
    }
    EXPECT_EQ(t.differing, 0) << "of " << t.lanes;
}

// What the packet surface scan met over all packets.
struct ScanTally {
    int lanes = 0;
    int differing = 0;
    int blocked = 0;
    int clear = 0;
    int alone = 0;          // lanes left to be traced alone
    int aloneShaded = 0;    // of those, lanes whose own scan filtered their colour
    int mixedPackets = 0;   // packets whose scanned lanes crossed different leaves
};

// Walks dome packets on the loaded level, scans the surfaces of the lanes the tree stopped
// (each up to where it entered the solid leaf, or for some packets half way there) together,
// and each lane alone: the lanes the packet answers must get the lane's own answer, blocked or
// let through with colour 1 1 1, and a lane whose own colour a filter changed must be left alone.
void CompareSurfaceScans(TraceWork& work, uint32_t seed, int packets, ScanTally& t) {
    lightOptions.noSurfaceTrace = false;
    const std::vector<Vec3> dome = SkyDomeDirections(4);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0, 1);
    std::uniform_real_distribution<float> spread(-40, 40);
    std::uniform_int_distribution<int> pick(0, static_cast<int>(dome.size()) - 1);
    const BSPModel& world = lumpModels[0];
    TracePacket& packet = work.packet;
    for (int n = 0; n < packets && t.differing < 5; n++) {
        Vec3 centre;
        for (int k = 0; k < 3; k++) {
            centre[k] = world.mins[k] + (world.maxs[k] - world.mins[k]) * u(rng);
        }
        const Vec3& dir = dome[static_cast<size_t>(pick(rng))];
        packet.count = TRACE_PACKET_WIDTH;
        for (int k = 0; k < TRACE_PACKET_WIDTH; k++) {
            packet.lanes[k].start = centre + Vec3{spread(rng), spread(rng), spread(rng) * 0.25f};
            packet.lanes[k].end = Vec3MulAdd(packet.lanes[k].start, 131072, dir);
        }
        WalkTreePacket(packet);
        work.testPatches = n % 3 == 0 ? 1 : 0;
        const bool halfWay = n % 4 == 1;
        Vec3 ends[TRACE_PACKET_WIDTH];
        uint32_t lanes = 0;
        std::set<std::vector<int>> lists;
        for (int k = 0; k < TRACE_PACKET_WIDTH; k++) {
            const TracePacketLane& lane = packet.lanes[k];
            if (lane.leaf >= 0) {
                ends[k] = halfWay ? lane.start + (lane.hit - lane.start) * 0.5f : lane.hit;
                lanes |= 1u << k;
                lists.insert(lane.leafs);
            }
        }
        uint32_t blocked = 0;
        const uint32_t alone = TraceSurfacesOfPacket(packet, lanes, ends, blocked, work);
        ASSERT_EQ(alone & ~lanes, 0u);
        ASSERT_EQ(blocked & ~lanes, 0u);
        ASSERT_EQ(alone & blocked, 0u);
        t.mixedPackets += lists.size() > 1 ? 1 : 0;
        for (int k = 0; k < TRACE_PACKET_WIDTH; k++) {
            if (!(lanes & (1u << k))) {
                continue;
            }
            const TracePacketLane& lane = packet.lanes[k];
            work.start = lane.start;
            work.leafs = lane.leafs;
            TraceResult single;
            TraceSurfacesOfWalk(ends[k], single, work);
            const bool stopped = single.blocked || single.opaque;
            const bool shaded = !stopped && !SameBits(single.color, Vec3{1, 1, 1});
            t.lanes++;
            if (alone & (1u << k)) {
                t.alone++;
                t.aloneShaded += shaded ? 1 : 0;
                continue;
            }
            const bool same = ((blocked >> k) & 1) == (stopped ? 1u : 0u) && !shaded;
            if (!same && t.differing++ < 5) {
                ADD_FAILURE() << "lane " << k << " from " << lane.start.x << " " << lane.start.y << " " << lane.start.z
                              << " to " << ends[k].x << " " << ends[k].y << " " << ends[k].z << ": packet "
                              << (((blocked >> k) & 1) ? "blocked" : "clear") << ", alone "
                              << (stopped ? "blocked" : "clear") << " colour " << single.color.x << " "
                              << single.color.y << " " << single.color.z;
            }
            (stopped ? t.blocked : t.clear)++;
        }
    }
}

// On the level without filters every lane the tree stopped is answered by the packet, as its
// own scan answers it: blocked by a surface on the way, or clear.
TEST_F(OutdoorLevelPackets, PacketSurfaceScanGivesEachLanesOwnAnswer) {
    ScanTally t;
    CompareSurfaceScans(work_, 21, 3000, t);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(t.differing, 0) << "of " << t.lanes;
    EXPECT_EQ(t.alone, 0) << "nothing filters light here, and every segment lies well inside the world";
    EXPECT_GT(t.blocked, 500) << "lanes a surface blocks";
    EXPECT_GT(t.clear, 5000) << "lanes nothing blocks";
    EXPECT_GT(t.mixedPackets, 1000) << "packets whose lanes crossed different leaves";
}

// A tiny 32-bit image, its texels as r g b a bytes, left to right from the top row down.
std::string TgaImage(int width, int height, const std::vector<uint8_t>& rgba) {
    std::string bytes(18, '\0');
    bytes[2] = 2;  // uncompressed true colour
    bytes[12] = static_cast<char>(width);
    bytes[14] = static_cast<char>(height);
    bytes[16] = 32;
    bytes[17] = 0x28;  // top row first, eight bits of alpha
    for (size_t at = 0; at + 3 < rgba.size(); at += 4) {
        bytes += static_cast<char>(rgba[at + 2]);
        bytes += static_cast<char>(rgba[at + 1]);
        bytes += static_cast<char>(rgba[at]);
        bytes += static_cast<char>(rgba[at + 3]);
    }
    return bytes;
}

class FilteringOutdoorLevel : public ::testing::Test {
protected:
    // The same outdoor level whose pillars filter light through a coloured image and whose
    // trims cast shadows by the alpha of theirs, with its patches.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<test::ScratchDir>();
        dir_->Write("basez3/scripts/shaderlist.txt", "props\n");
        dir_->Write("basez3/scripts/props.shader",
                    "textures/bench/pillar\n{\n\tsurfaceparm trans\n\tsurfaceparm lightfilter\n}\n"
                    "textures/bench/trim\n{\n\tsurfaceparm trans\n\tsurfaceparm alphashadow\n}\n");
        dir_->Write("basez3/textures/bench/pillar.tga",
                    TgaImage(2, 2, {255, 64, 32, 255, 128, 255, 16, 255, 40, 80, 255, 255, 200, 200, 100, 255}));
        dir_->Write("basez3/textures/bench/trim.tga",
                    TgaImage(2, 2, {255, 255, 255, 0, 255, 255, 255, 128, 255, 255, 255, 255, 255, 255, 255, 60}));
        compiled_ = test::CompileGeneratedLevel(*dir_, SmallOutdoorLevel(), "bench/sky", output_);
    }
    static void TearDownTestSuite() { dir_.reset(); }

    void SetUp() override {
        ASSERT_TRUE(compiled_) << output_;
        test::LoadGeneratedLevel(*dir_);
    }

    test::CleanGlobalState clean_;
    TraceWork work_;
    static inline std::unique_ptr<test::ScratchDir> dir_;
    static inline bool compiled_ = false;
    static inline std::string output_;
};

// Where props filter light, the lanes whose colour a filter may change are left to be traced
// alone and every other lane still gets its own answer; the filters do shade some of them.
TEST_F(FilteringOutdoorLevel, PacketSurfaceScanLeavesFilteredLanesAlone) {
    ScanTally t;
    CompareSurfaceScans(work_, 22, 3000, t);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(t.differing, 0) << "of " << t.lanes;
    EXPECT_GT(t.aloneShaded, 500) << "lanes a filter shades";
    EXPECT_GT(t.blocked, 20) << "lanes the steps block";
    EXPECT_GT(t.clear, 5000);
}

}  // namespace
}  // namespace korvex
