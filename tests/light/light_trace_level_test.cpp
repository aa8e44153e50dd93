// The trace on levels compiled by our own compile stage: three rooms in a row with pillars, a
// tinted pane, a grate, a clear glass pane and an arch patch. Random segments are traced and
// compared with a brute-force reference that tests each segment against every solid leaf of the
// tree and every trace polygon by the same rules, without the tree walk, the leaf lists or the
// early exits.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "common/bsp_file.h"
#include "common/entities.h"
#include "common/shaders.h"
#include "common/vfs.h"
#include "light/light_sample.h"
#include "light/light_sources.h"
#include "light/light_trace.h"
#include "tests/light/reference_trace.h"
#include "tests/support/bsp_validator.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"
#include "tests/support/map_text.h"
#include "tests/support/run_korvex.h"

namespace korvex {
namespace {

// A 1 x 1 uncompressed 32-bit TGA of one colour (red, green, blue, alpha).
std::string OneTexelTga(unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
    std::string tga(18, '\0');
    tga[2] = 2;   // uncompressed true colour
    tga[12] = 1;  // width
    tga[14] = 1;  // height
    tga[16] = 32;
    tga[17] = 8;  // eight alpha bits
    tga += std::string{static_cast<char>(b), static_cast<char>(g), static_cast<char>(r), static_cast<char>(a)};
    return tga;
}

const char* const kShaders =
    "textures/trace/tint\n{\nsurfaceparm trans\nsurfaceparm lightfilter\n}\n"
    "textures/trace/grate\n{\nsurfaceparm trans\nsurfaceparm alphashadow\n}\n"
    "textures/trace/glass\n{\nsurfaceparm trans\n}\n";

// The level: rooms A (x 0 .. 256), B (272 .. 528) and C (544 .. 800), y 0 .. 256, z 0 .. 192,
// joined by door gaps at y 96 .. 160 below z 128. The pillar of A is structural (its inside is a
// solid leaf), the one of C detail (its inside belongs to the room's leaf).
std::string RoomsBrushes() {
    std::string b;
    b += test::PlainBox({-16, -16, -16}, {816, 272, 0}, "trace/wall");
    b += test::PlainBox({-16, -16, 192}, {816, 272, 208}, "trace/wall");
    b += test::PlainBox({-16, -16, 0}, {816, 0, 192}, "trace/wall");
    b += test::PlainBox({-16, 256, 0}, {816, 272, 192}, "trace/wall");
    b += test::PlainBox({-16, 0, 0}, {0, 256, 192}, "trace/wall");
    b += test::PlainBox({800, 0, 0}, {816, 256, 192}, "trace/wall");
    for (float x : {256.0f, 528.0f}) {
        b += test::PlainBox({x, 0, 0}, {x + 16, 96, 192}, "trace/wall");
        b += test::PlainBox({x, 160, 0}, {x + 16, 256, 192}, "trace/wall");
        b += test::PlainBox({x, 96, 128}, {x + 16, 160, 192}, "trace/wall");
    }
    b += test::PlainBox({60, 60, 0}, {90, 90, 192}, "trace/wall");
    b += test::PlainBox({600, 170, 0}, {640, 210, 150}, "trace/wall", "0 0 0 0.5 0.5 134217728 0 0");  // detail
    b += test::PlainBox({128, 40, 0}, {132, 200, 160}, "trace/tint");
    b += test::PlainBox({400, 30, 0}, {404, 220, 130}, "trace/grate");
    b += test::PlainBox({660, 30, 20}, {664, 220, 130}, "trace/glass");
    // an arch over room B
    b += "{\npatchDef2\n{\ntrace/curve\n( 3 3 0 0 0 )\n(\n"
         "( ( 300 100 40 0 0 ) ( 300 150 40 0 0.5 ) ( 300 200 40 0 1 ) )\n"
         "( ( 360 100 120 0.5 0 ) ( 360 150 120 0.5 0.5 ) ( 360 200 120 0.5 1 ) )\n"
         "( ( 420 100 40 1 0 ) ( 420 150 40 1 0.5 ) ( 420 200 40 1 1 ) )\n)\n}\n}\n";
    return b;
}

std::string RoomsMap() {
    return test::EntityText("worldspawn", RoomsBrushes()) +
           test::EntityText("light", "\"origin\" \"128 128 100\"\n\"light\" \"300\"\n");
}

// A structural pillar turned 45 degrees about z: its sides face (+-1, +-1, 0), w from the centre.
std::string DiamondPillar(float cx, float cy, float w, float top) {
    std::string text = "{\n";
    text += test::PlainSide({1, 1, 0}, {cx + w, cy, 0}, "trace/wall");
    text += test::PlainSide({-1, -1, 0}, {cx - w, cy, 0}, "trace/wall");
    text += test::PlainSide({1, -1, 0}, {cx + w, cy, 0}, "trace/wall");
    text += test::PlainSide({-1, 1, 0}, {cx - w, cy, 0}, "trace/wall");
    text += test::PlainSide({0, 0, -1}, {cx, cy, 0}, "trace/wall");
    text += test::PlainSide({0, 0, 1}, {cx, cy, top}, "trace/wall");
    return text + "}\n";
}

// The same rooms with slanted structural brushes, so the tree has planes off the axes: diamond
// pillars in A and B and a ramp along C's far wall, its top facing (0, -1, 2).
std::string SlantedRoomsMap() {
    std::string b = RoomsBrushes();
    b += DiamondPillar(200, 190, 24, 192);
    b += DiamondPillar(470, 60, 20, 150);
    b += "{\n";
    b += test::PlainSide({0, -1, 2}, {700, 256, 100}, "trace/wall");
    b += test::PlainSide({0, 0, -1}, {700, 200, 0}, "trace/wall");
    b += test::PlainSide({0, 1, 0}, {700, 256, 0}, "trace/wall");
    b += test::PlainSide({-1, 0, 0}, {680, 200, 0}, "trace/wall");
    b += test::PlainSide({1, 0, 0}, {780, 200, 0}, "trace/wall");
    return test::EntityText("worldspawn", b + "}\n") +
           test::EntityText("light", "\"origin\" \"128 128 100\"\n\"light\" \"300\"\n");
}

// Compiles `map` as basez3/maps/rooms with the trace shaders and textures into a new scratch
// directory; compiled and output say how it went.
std::unique_ptr<test::ScratchDir> CompileRooms(const std::string& map, bool& compiled,
                                               std::string& output) {
    auto dir = std::make_unique<test::ScratchDir>();
    dir->Write("basez3/scripts/shaderlist.txt", "trace\n");
    dir->Write("basez3/scripts/trace.shader", kShaders);
    dir->Write("basez3/textures/trace/tint.tga", OneTexelTga(255, 128, 64, 255));
    dir->Write("basez3/textures/trace/grate.tga", OneTexelTga(200, 200, 200, 128));
    dir->Write("basez3/textures/trace/glass.tga", OneTexelTga(10, 10, 10, 0));
    dir->Write("basez3/maps/rooms.map", map);
    test::RunResult r = test::RunKorvex({"-fs_basepath", dir->path().string(), *dir / "basez3/maps/rooms"});
    compiled = r.status == 0;
    output = r.output;
    return dir;
}

// Loads the compiled rooms of `dir` and builds the trace structures as a light run does.
void LoadCompiledRooms(const test::ScratchDir& dir) {
    std::vector<std::string> args = {"korvex", "-fs_basepath", dir.path().string()};
    InitPaths(args);
    LoadBSPFile(dir / "basez3/maps/rooms.bsp");
    ASSERT_EQ(test::JoinProblems(test::ValidateBSPTables()), "");
    ReadShaderScripts();
    BuildTraceTree();
    SetupBrushes();
    SetupClusters();
}

// Compiles the level `Map` gives once for the whole suite.
template <std::string (*Map)()>
class CompiledLevel : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir_ = CompileRooms(Map(), compiled_, output_); }
    static void TearDownTestSuite() { dir_.reset(); }

    void SetUp() override {
        ASSERT_TRUE(compiled_) << output_;
        LoadCompiledRooms(*dir_);
    }

    test::CleanGlobalState clean_;
    static inline std::unique_ptr<test::ScratchDir> dir_;
    static inline bool compiled_ = false;
    static inline std::string output_;
};

using CompiledRooms = CompiledLevel<RoomsMap>;
using CompiledSlantedRooms = CompiledLevel<SlantedRoomsMap>;

// ---- the brute-force reference

struct HalfSpace {
    Vec3 normal;  // pointing into the leaf
    float dist;
};

// Every solid leaf of the tree with the half-spaces of the path from the root that bound it.
std::vector<std::vector<HalfSpace>> SolidLeafCells() {
    std::vector<std::vector<HalfSpace>> cells;
    struct Item {
        int child;
        std::vector<HalfSpace> path;
    };
    std::vector<Item> stack{{0, {}}};
    while (!stack.empty()) {
        Item item = std::move(stack.back());
        stack.pop_back();
        if (item.child < 0) {
            if (lumpLeafs[-(item.child + 1)].cluster == -1) {
                cells.push_back(item.path);
            }
            continue;
        }
        const BSPNode& node = lumpNodes[item.child];
        const BSPPlane& p = lumpPlanes[node.planeNum];
        Vec3 n{p.normal[0], p.normal[1], p.normal[2]};
        Item front{node.children[0], item.path};
        front.path.push_back({n, p.dist});
        Item back{node.children[1], item.path};
        back.path.push_back({-n, -p.dist});
        stack.push_back(std::move(front));
        stack.push_back(std::move(back));
    }
    return cells;
}

// Whether some point of the segment lies at least `depth` inside every half-space of the cell.
bool SegmentEntersCell(const Vec3& a, const Vec3& b, const std::vector<HalfSpace>& cell, float depth) {
    float lo = 0;
    float hi = 1;
    for (const HalfSpace& h : cell) {
        float da = DotProduct(a, h.normal) - h.dist - depth;
        float db = DotProduct(b, h.normal) - h.dist - depth;
        if (da < 0 && db < 0) {
            return false;
        }
        if (da < 0 || db < 0) {
            float t = da / (da - db);
            if (da < 0) {
                lo = std::max(lo, t);
            } else {
                hi = std::min(hi, t);
            }
        }
        if (lo > hi) {
            return false;
        }
    }
    return true;
}

enum class Answer { kClear, kBlocked, kUnsure };

// The tree's answer: blocked when the segment goes a quarter unit deep into a solid leaf, clear
// when it stays a quarter unit away from all of them, unsure in between (the walk's 0.1 slack).
Answer ReferenceTree(const Vec3& a, const Vec3& b, const std::vector<std::vector<HalfSpace>>& cells) {
    bool near = false;
    for (const auto& cell : cells) {
        if (SegmentEntersCell(a, b, cell, 0.25f)) {
            return Answer::kBlocked;
        }
        near = near || SegmentEntersCell(a, b, cell, -0.25f);
    }
    return near ? Answer::kUnsure : Answer::kClear;
}

struct Reference {
    Answer answer = Answer::kClear;
    Vec3 color{1, 1, 1};
};

// Every trace polygon against the segment: an opaque hit blocks, each filtering hit multiplies
// the colour by the shader's one texel. Hits within a quarter unit of the edge slack are unsure.
Reference ReferenceSurfaces(const Vec3& a, const Vec3& b, int testPatches) {
    Reference ref;
    Vec3 dir;
    float length = Vec3Normalize(b - a, dir);
    for (const auto& ts : traceSurfaces) {
        if (ts == nullptr || (ts->isPatch && !testPatches)) {
            continue;
        }
        // the bounding sphere
        float p = DotProduct(ts->origin - a, dir);
        if (p > ts->radius + length || p < -ts->radius || Vec3Length(ts->origin - (a + dir * p)) > ts->radius) {
            continue;
        }
        for (const TraceTri& tri : ts->tris) {
            Vec3 n = ts->planar ? ts->normal : tri.plane.normal;
            float dist = ts->planar ? ts->dist : tri.plane.dist;
            float d1 = DotProduct(a, n) - dist;
            float d2 = DotProduct(b, n) - dist;
            if (std::fabs(d1) < 1 || std::fabs(d2) < 1 || d1 == d2) {
                continue;
            }
            float t = (d1 - 0.1f) / (d1 - d2);
            if (!(t > 0 && t < 1)) {
                continue;
            }
            Vec3 hit = a + (b - a) * t;
            float outside = -1e30f;
            for (int e = 0; e < tri.numEdges; e++) {
                outside = std::max(outside, DotProduct(hit, tri.edges[e].normal) - tri.edges[e].dist);
            }
            if (outside > 0.35f) {
                continue;
            }
            if (outside > -0.15f) {
                ref.answer = Answer::kUnsure;
                return ref;
            }
            const ShaderInfo& si = *ts->shader;
            bool filter = (si.surfaceFlags & (0x8000 | 0x10000)) != 0;
            if (!filter || si.pixels.empty()) {
                ref.answer = Answer::kBlocked;
                ref.color = Vec3{0, 0, 0};
                return ref;
            }
            const unsigned char* texel = si.pixels.data();
            if (si.surfaceFlags & 0x8000) {
                for (int c = 0; c < 3; c++) {
                    ref.color[c] *= static_cast<float>(texel[c]) * 0.003921569f;
                }
            }
            if (si.surfaceFlags & 0x10000) {
                for (int c = 0; c < 3; c++) {
                    ref.color[c] *= static_cast<float>(255 - texel[3]) * 0.003921569f;
                }
            }
        }
    }
    return ref;
}

TEST_F(CompiledRooms, FiltersAndShadowsAreWhereTheGeometryPutsThem) {
    ASSERT_EQ(shaderInfo.size() > 0, true);
    struct Case {
        const char* name;
        Vec3 start;
        Vec3 end;
        int blocked;
        Vec3 color;
        int testPatches;
    };
    const float k = 0.003921569f;
    const Case cases[] = {
        {"open room A", {20, 20, 20}, {240, 20, 170}, 0, {1, 1, 1}, 0},
        {"through the structural pillar: the tree", {40, 75, 50}, {110, 75, 50}, 1, {1, 1, 1}, 0},
        {"through the detail pillar: its faces", {580, 190, 50}, {655, 190, 50}, 1, {0, 0, 0}, 0},
        // both faces of a pane filter
        {"through the tinted pane", {100, 120, 50}, {160, 120, 50}, 0,
         {255 * k * (255 * k), 128 * k * (128 * k), 64 * k * (64 * k)}, 0},
        {"through the grate", {380, 120, 50}, {420, 120, 50}, 0,
         {127 * k * (127 * k), 127 * k * (127 * k), 127 * k * (127 * k)}, 0},
        {"through the clear glass", {640, 120, 50}, {700, 120, 50}, 0, {1, 1, 1}, 0},
        {"through the door from A to B", {200, 128, 50}, {320, 128, 50}, 0, {1, 1, 1}, 0},
        {"through the wall beside the door", {200, 40, 50}, {320, 40, 50}, 1, {1, 1, 1}, 0},
        {"up through the arch, patches off", {360, 150, 20}, {360, 150, 180}, 0, {1, 1, 1}, 0},
        {"up through the arch, patches on", {360, 150, 20}, {360, 150, 180}, 1, {0, 0, 0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceWork work;
        work.testPatches = c.testPatches;
        TraceResult r;
        TraceRay(c.start, c.end, r, work);
        EXPECT_EQ(r.blocked, c.blocked);
        EXPECT_FLOAT_EQ(r.color.x, c.color.x);
        EXPECT_FLOAT_EQ(r.color.y, c.color.y);
        EXPECT_FLOAT_EQ(r.color.z, c.color.z);
    }
}

// Once the compact tree is built, point queries walk it instead of the compiled nodes; both walks
// must give the same leaf everywhere, on the nodes' planes (where both sides are searched) too.
TEST_F(CompiledRooms, PointQueriesWalkTheCompactTreeToTheSameLeaves) {
    ASSERT_FALSE(traceNodes.empty());
    std::vector<Vec3> points;
    for (float x = -24; x <= 700; x += 8) {
        for (float y = -24; y <= 420; y += 8) {
            for (float z : {-16.0f, -8.0f, 0.0f, 0.05f, 8.0f, 20.0f, 100.0f, 128.0f, 200.0f}) {
                points.push_back({x, y, z});
                points.push_back({x + 0.05f, y - 0.05f, z});
            }
        }
    }
    std::vector<int> compact;
    for (const Vec3& p : points) {
        compact.push_back(PointInLeaf(p));
    }
    std::vector<TraceNode> saved;
    saved.swap(traceNodes);
    std::vector<int> plain;
    for (const Vec3& p : points) {
        plain.push_back(PointInLeaf(p));
    }
    saved.swap(traceNodes);
    EXPECT_EQ(compact, plain);
}

TEST_F(CompiledRooms, PointClusterInsideThePillarIsNegative) {
    int room = PointCluster({560, 20, 20}, -0.125f);
    EXPECT_GE(room, 0);
    int inside = PointCluster({620, 190, 100}, -0.125f);
    ASSERT_LT(inside, -1) << "inside the detail pillar";
    EXPECT_TRUE(opaqueBrushes[-inside - 1]);
    EXPECT_EQ(PointCluster({639.8f, 190, 100}, -0.125f), inside) << "0.2 inside its face";
    EXPECT_EQ(PointCluster({639.9f, 190, 100}, -0.125f), room) << "0.1 inside its face is not deep enough";
    EXPECT_EQ(PointCluster({640.05f, 190, 100}, -0.125f), room);
    EXPECT_EQ(PointCluster({75, 75, 100}, -0.125f), -1) << "inside the structural pillar: a solid leaf";
    EXPECT_EQ(PointCluster({75, 75, -8}, -0.125f), -1) << "inside the floor";
    EXPECT_TRUE(ClustersSeeEachOther(room, PointCluster({20, 20, 20}, -0.125f))) << "no visibility computed";
}

// Traces random segments over the loaded rooms (a third of them short) and compares each decided
// one with the brute-force reference; most must be decided, and all three outcomes occur.
void CompareWithTheBruteForceReference(unsigned seed) {
    std::vector<std::vector<HalfSpace>> cells = SolidLeafCells();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> x(-30, 830);
    std::uniform_real_distribution<float> y(-30, 290);
    std::uniform_real_distribution<float> z(-30, 220);
    int compared = 0;
    int blocked = 0;
    int filtered = 0;
    TraceWork work;
    TraceResult r;
    std::uniform_real_distribution<float> shortStep(-60, 60);
    for (int i = 0; i < 3000; i++) {
        Vec3 a{x(rng), y(rng), z(rng)};
        Vec3 b{x(rng), y(rng), z(rng)};
        if (i % 3 == 2) {
            // a short one, like a ray to a nearby area light sample
            b = a + Vec3{shortStep(rng), shortStep(rng), shortStep(rng)};
        }
        int testPatches = i % 2;
        Answer tree = ReferenceTree(a, b, cells);
        Reference ref;
        if (tree == Answer::kClear) {
            ref = ReferenceSurfaces(a, b, testPatches);
        }
        if (tree == Answer::kUnsure || ref.answer == Answer::kUnsure) {
            continue;
        }
        work.testPatches = testPatches;
        TraceRay(a, b, r, work);
        SCOPED_TRACE(testing::Message() << "segment " << i << ": " << a.x << " " << a.y << " " << a.z << " -> "
                                        << b.x << " " << b.y << " " << b.z);
        bool refBlocked = tree == Answer::kBlocked || ref.answer == Answer::kBlocked;
        ASSERT_EQ(r.blocked != 0, refBlocked);
        if (tree == Answer::kBlocked) {
            ASSERT_EQ(r.opaque, 0);
            ASSERT_EQ(r.fraction, 1.0f);
        } else {
            // the same factors, though not always multiplied in the same order
            ASSERT_NEAR(r.color.x, ref.color.x, 3e-7f);
            ASSERT_NEAR(r.color.y, ref.color.y, 3e-7f);
            ASSERT_NEAR(r.color.z, ref.color.z, 3e-7f);
        }
        compared++;
        blocked += refBlocked;
        filtered += !refBlocked && ref.color.x != 1.0f;
    }
    // most segments are decided, and all three outcomes occur
    EXPECT_GT(compared, 2500);
    EXPECT_GT(blocked, 300);
    EXPECT_GT(filtered, 50);
    EXPECT_GT(compared - blocked, 300);
}

TEST_F(CompiledRooms, TraceMatchesTheBruteForceReference) { CompareWithTheBruteForceReference(7); }

// The road to a solid leaf taken plane by plane: it finds the leaf where the walk stopped, and
// it never claims a leaf for a segment the trace lets through. Segments come in runs of small
// steps, like the shadow rays of neighbouring luxels towards one light, and each is checked
// against the leaf that blocked the run's segment before (as the shadow rays use it).
void CompareSolidRoadsWithTheWalk(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> x(-30, 830);
    std::uniform_real_distribution<float> y(-30, 290);
    std::uniform_real_distribution<float> z(-30, 220);
    std::uniform_real_distribution<float> nudge(-6, 6);
    TraceWork work;
    TraceResult r;
    int treeBlocked = 0;
    int vouched = 0;
    int refused = 0;
    for (int run = 0; run < 300; run++) {
        Vec3 a{x(rng), y(rng), z(rng)};
        Vec3 b{x(rng), y(rng), z(rng)};
        int lastLeaf = -1;
        for (int step = 0; step < 12; step++) {
            a += Vec3{nudge(rng), nudge(rng), nudge(rng) * 0.25f};
            SCOPED_TRACE(testing::Message() << "run " << run << " step " << step << ": " << a.x << " " << a.y << " "
                                            << a.z << " -> " << b.x << " " << b.y << " " << b.z);
            bool claimed = lastLeaf >= 0 && SegmentReachesSolidLeaf(a, b, lastLeaf);
            TraceRay(a, b, r, work);
            if (claimed) {
                ASSERT_TRUE(r.blocked) << "leaf " << lastLeaf << " claimed, the trace got through";
                vouched++;
            } else if (lastLeaf >= 0) {
                refused++;
            }
            if (r.blocked && !r.opaque) {
                ASSERT_TRUE(SegmentReachesSolidLeaf(a, b, r.leaf)) << "the walk stopped at leaf " << r.leaf;
                treeBlocked++;
                lastLeaf = r.leaf;
            }
        }
    }
    EXPECT_GT(treeBlocked, 500);
    EXPECT_GT(vouched, 300);
    EXPECT_GT(refused, 20) << "a nudged segment that passes the last blocker is refused";
    // leaves that are not solid have no road
    for (int leaf = 0; leaf < static_cast<int>(lumpLeafs.size()); leaf++) {
        if (lumpLeafs[leaf].cluster >= 0) {
            EXPECT_FALSE(SegmentReachesSolidLeaf({20, 20, 20}, {240, 20, 170}, leaf)) << leaf;
        }
    }
    EXPECT_FALSE(SegmentReachesSolidLeaf({20, 20, 20}, {240, 20, 170}, -1));
    EXPECT_FALSE(SegmentReachesSolidLeaf({20, 20, 20}, {240, 20, 170}, static_cast<int>(lumpLeafs.size())));
}

TEST_F(CompiledRooms, SolidRoadsAgreeWithTheWalk) { CompareSolidRoadsWithTheWalk(17); }

// Lighting samples one after another with one worker's scratch (so each light's last blocker is
// tried first) gives every sample exactly the light it gets from a fresh scratch, which traces
// every ray in full: point lights and area lights in all three rooms, samples across the floor.
TEST_F(CompiledRooms, LastBlockersChangeNoSamplesLight) {
    std::vector<std::unique_ptr<Light>> owned;
    auto add = [&](const Vec3& origin, int type) {
        auto light = std::make_unique<Light>();
        light->type = type;
        light->flags = LIGHT_ANGLE | LIGHT_SURFACES;
        light->origin = origin;
        light->photons = 400000;
        light->fade = 1;
        light->color = {1, 0.5f, 0.25f};
        light->cluster = PointCluster(origin, -0.125f);
        if (type == LIGHT_TYPE_AREA) {
            // a 32-unit square facing down just under the ceiling
            light->normal = {0, 0, -1};
            light->dist = DotProduct(light->normal, origin);
            light->emitIntensity = 300;
            light->winding = std::make_unique<Winding>();
            light->winding->numpoints = 4;
            const float c[4][2] = {{-16, -16}, {-16, 16}, {16, 16}, {16, -16}};
            for (int k = 0; k < 4; k++) {
                light->winding->p[k] = origin + Vec3{c[k][0], c[k][1], 1};
            }
        }
        owned.push_back(std::move(light));
    };
    for (float x : {60.0f, 200.0f, 330.0f, 470.0f, 600.0f, 760.0f}) {
        add({x, 200, 150}, LIGHT_TYPE_POINT);
        add({x, 60, 180}, LIGHT_TYPE_AREA);
    }
    std::vector<const Light*> list;
    for (const auto& light : owned) {
        ASSERT_GE(light->cluster, 0);
        list.push_back(light.get());
    }
    TraceWork shared;
    shared.traceLights = list;
    const Vec3 up{0, 0, 1};
    int lit = 0;
    for (float y = 8; y < 256; y += 24) {
        for (float x = 4; x < 800; x += 6) {
            Vec3 p{x, y, 1};
            int cluster = PointCluster(p, -0.125f);
            if (cluster < 0) {
                continue;
            }
            TraceWork fresh;
            fresh.traceLights = list;
            Vec3 alone = LightAtSample(cluster, p, up, true, false, fresh);
            Vec3 inTurn = LightAtSample(cluster, p, up, true, false, shared);
            ASSERT_EQ(alone.x, inTurn.x) << x << " " << y;
            ASSERT_EQ(alone.y, inTurn.y) << x << " " << y;
            ASSERT_EQ(alone.z, inTurn.z) << x << " " << y;
            lit += alone.x > 0;
        }
    }
    EXPECT_GT(lit, 100);
    int remembered = 0;
    for (int32_t leaf : shared.lightBlockers) {
        remembered += leaf >= 0;
    }
    EXPECT_GT(remembered, 3) << "walls and pillars block many lights from the samples";
}

TEST_F(CompiledSlantedRooms, TreeHasPlanesOffTheAxes) {
    int slanted = 0;
    for (const TraceNode& node : traceNodes) {
        slanted += node.type == 3;
    }
    EXPECT_GE(slanted, 4);
}

TEST_F(CompiledSlantedRooms, TraceMatchesTheBruteForceReference) { CompareWithTheBruteForceReference(13); }

TEST_F(CompiledSlantedRooms, SolidRoadsAgreeWithTheWalk) { CompareSolidRoadsWithTheWalk(19); }

// The trace gives the answers of the reference trace it was rebuilt from, to the bit, through
// the filtering panes, the grate, the patch and the slanted planes: random segments over the
// rooms, a third of them short.
void CompareWithTheReferenceTrace(unsigned seed) {
    reference_trace::BuildTraceIndex();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> x(-30, 830);
    std::uniform_real_distribution<float> y(-30, 290);
    std::uniform_real_distribution<float> z(-30, 220);
    std::uniform_real_distribution<float> shortStep(-60, 60);
    std::vector<bench::Segment> segments;
    for (int i = 0; i < 20000; i++) {
        Vec3 a{x(rng), y(rng), z(rng)};
        Vec3 b{x(rng), y(rng), z(rng)};
        if (i % 3 == 2) {
            b = a + Vec3{shortStep(rng), shortStep(rng), shortStep(rng)};
        }
        segments.push_back({a, b});
    }
    reference_trace::Tally t = reference_trace::CompareTraces(segments);
    reference_trace::ResetTraceIndex();
    EXPECT_EQ(t.differing, 0) << "of " << t.segments;
    EXPECT_GT(t.treeBlocked, 2000);
    EXPECT_GT(t.surfaceBlocked, 100);
    EXPECT_GT(t.filtered, 300);
    EXPECT_GT(t.clear - t.filtered, 500);
}

TEST_F(CompiledRooms, TraceGetsTheReferenceTracesAnswers) { CompareWithTheReferenceTrace(23); }

TEST_F(CompiledSlantedRooms, TraceGetsTheReferenceTracesAnswers) { CompareWithTheReferenceTrace(29); }

TEST_F(CompiledRooms, ThreadsTracingAtOnceGetTheAnswersOfOne) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> x(-30, 830);
    std::uniform_real_distribution<float> y(-30, 290);
    std::uniform_real_distribution<float> z(-30, 220);
    constexpr int kSegments = 4000;
    constexpr int kThreads = 4;
    std::vector<Vec3> starts;
    std::vector<Vec3> ends;
    for (int i = 0; i < kSegments; i++) {
        starts.push_back({x(rng), y(rng), z(rng)});
        ends.push_back({x(rng), y(rng), z(rng)});
    }
    auto traceAll = [&](int first, int step, std::vector<TraceResult>& results) {
        TraceWork work;
        work.testPatches = 1;
        for (int i = first; i < kSegments; i += step) {
            TraceRay(starts[i], ends[i], results[i], work);
        }
    };
    std::vector<TraceResult> alone(kSegments);
    traceAll(0, 1, alone);
    std::vector<TraceResult> together(kSegments);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back(traceAll, t, kThreads, std::ref(together));
    }
    for (std::thread& th : threads) {
        th.join();
    }
    for (int i = 0; i < kSegments; i++) {
        SCOPED_TRACE(i);
        ASSERT_EQ(together[i].blocked, alone[i].blocked);
        ASSERT_EQ(together[i].opaque, alone[i].opaque);
        ASSERT_EQ(together[i].fraction, alone[i].fraction);
        ASSERT_EQ(together[i].leaf, alone[i].leaf);
        ASSERT_EQ(together[i].color.x, alone[i].color.x);
        ASSERT_EQ(together[i].hit.z, alone[i].hit.z);
    }
}

}  // namespace
}  // namespace korvex
