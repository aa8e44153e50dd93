// The vis stage of the real binary on levels compiled by our compile stage: rows that hide
// nothing a straight line can see, rooms that do not see each other round a bend, the order of
// the modes, the far plane, the command line and bad input that leaves the compiled file alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/bsp_file.h"
#include "common/messages.h"
#include "common/util.h"
#include "tests/support/bsp_validator.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"
#include "tests/support/run_korvex.h"
#include "tests/support/tree_levels.h"

namespace korvex {
namespace {

using test::EntityText;
using test::PlainBox;
using test::PointEntity;

constexpr float CELL = 128;    // side of a grid cell
constexpr float HEIGHT = 128;  // floor to ceiling

constexpr const char* kShaderScript =
    "textures/vis/hint\n{\n\tsurfaceparm nodraw\n\tsurfaceparm nonsolid\n\tsurfaceparm structural\n"
    "\tsurfaceparm trans\n\tsurfaceparm hint\n}\n";
constexpr const char* kDetailTail = "0 0 0 0.5 0.5 134217728 0 0";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A level drawn on a grid, row 0 at the smallest y: '#' solid, '.' empty, 'L' empty with a light,
// 'H' empty with a hint brush across its middle, 'P' empty with a detail pillar, 'D' empty with a
// door brush model filling it. The border must be solid; every empty cell lies between a floor
// and a ceiling.
struct GridLevel {
    explicit GridLevel(std::vector<std::string> grid) : rows(std::move(grid)) {}

    std::vector<std::string> rows;
    std::string worldKeys;

    bool Empty(size_t x, size_t y) const { return rows[y][x] != '#'; }

    std::string MapText() const {
        float width = static_cast<float>(rows[0].size()) * CELL;
        float depth = static_cast<float>(rows.size()) * CELL;
        std::string world = worldKeys + PlainBox({0, 0, -16}, {width, depth, 0}, "vis/wall") +
                            PlainBox({0, 0, HEIGHT}, {width, depth, HEIGHT + 16}, "vis/wall");
        std::string others;
        for (size_t y = 0; y < rows.size(); ++y) {
            for (size_t x = 0; x < rows[y].size(); ++x) {
                Vec3 lo{static_cast<float>(x) * CELL, static_cast<float>(y) * CELL, 0};
                Vec3 hi = lo + Vec3{CELL, CELL, HEIGHT};
                Vec3 mid = (lo + hi) * 0.5f;
                switch (rows[y][x]) {
                    case '#': world += PlainBox(lo, hi, "vis/wall"); break;
                    case 'L': others += PointEntity("light", mid); break;
                    case 'H': world += PlainBox({lo.x, mid.y - 4, 0}, {hi.x, mid.y + 4, HEIGHT}, "vis/hint"); break;
                    case 'P':
                        world += PlainBox({mid.x - 16, mid.y - 16, 0}, {mid.x + 16, mid.y + 16, HEIGHT}, "vis/wall",
                                          kDetailTail);
                        break;
                    case 'D': others += EntityText("func_door", PlainBox(lo + Vec3{0, 0, 0}, hi, "vis/door")); break;
                    default: break;
                }
            }
        }
        return EntityText("worldspawn", world) + others;
    }
};

// Two rooms joined by a corridor that leaves each room downwards and bends twice.
GridLevel BentCorridor() {
    return GridLevel{{"#########",
                      "##.....##",
                      "##.###.##",
                      "#...#...#",
                      "#.L.#.L.#",
                      "#...#...#",
                      "#########"}};
}

// Rooms behind rooms, with a hint brush, a door, a detail pillar and a corridor with two bends.
GridLevel RoomsBehindRooms() {
    return GridLevel{{"###########",
                      "#L..#...#.#",
                      "#.P.D.H.#.#",
                      "#...#...#.#",
                      "##.######.#",
                      "#..L......#",
                      "###########"}};
}

// A random maze of rooms: cells of a 5 x 4 grid of 2 x 2 rooms, joined by one-cell doors where
// the generator chooses, with a light in every room.
GridLevel RandomRooms(uint32_t seed) {
    std::mt19937 random(seed);
    const int roomsX = 5;
    const int roomsY = 4;
    std::vector<std::string> rows(static_cast<size_t>(roomsY * 3 + 1), std::string(static_cast<size_t>(roomsX * 3 + 1), '#'));
    for (int ry = 0; ry < roomsY; ++ry) {
        for (int rx = 0; rx < roomsX; ++rx) {
            size_t x = static_cast<size_t>(rx * 3 + 1);
            size_t y = static_cast<size_t>(ry * 3 + 1);
            rows[y][x] = 'L';
            rows[y][x + 1] = rows[y + 1][x] = rows[y + 1][x + 1] = '.';
            // doors east and north, at a random one of the two cells of the wall; the first row and
            // column always open so that every room is reached
            if (rx + 1 < roomsX && (ry == 0 || random() % 2 == 0)) {
                rows[y + random() % 2][x + 2] = '.';
            }
            if (ry + 1 < roomsY && (rx == 0 || random() % 3 != 0)) {
                rows[y + 2][x + random() % 2] = '.';
            }
        }
    }
    return GridLevel{rows};
}

// The compiled level's world tree read back after a run.
class CompiledTree {
public:
    // The cluster of the leaf holding p (-1 for solid).
    static int ClusterAt(const Vec3& p) {
        int node = 0;
        while (node >= 0) {
            const BSPNode& n = lumpNodes[static_cast<size_t>(node)];
            const BSPPlane& plane = lumpPlanes[static_cast<size_t>(n.planeNum)];
            node = n.children[PlaneDist(plane, p) >= 0 ? 0 : 1];
        }
        return lumpLeafs[static_cast<size_t>(-(node + 1))].cluster;
    }
    // Whether the segment a .. b crosses only leaves that have a cluster.
    static bool SegmentClear(const Vec3& a, const Vec3& b) { return Clear_r(0, a, b); }

    static bool Sees(int from, int to) {
        int32_t rowBytes = 0;
        std::memcpy(&rowBytes, lumpVisBytes.data() + 4, 4);
        uint8_t byte = lumpVisBytes[8 + static_cast<size_t>(from) * static_cast<size_t>(rowBytes) + static_cast<size_t>(to >> 3)];
        return (byte >> (to & 7)) & 1;
    }
    static int Clusters() {
        int32_t clusters = 0;
        std::memcpy(&clusters, lumpVisBytes.data(), 4);
        return clusters;
    }

private:
    static float PlaneDist(const BSPPlane& plane, const Vec3& p) {
        return plane.normal[0] * p.x + plane.normal[1] * p.y + plane.normal[2] * p.z - plane.dist;
    }
    static bool Clear_r(int node, const Vec3& a, const Vec3& b) {
        if (node < 0) {
            return lumpLeafs[static_cast<size_t>(-(node + 1))].cluster != -1;
        }
        const BSPNode& n = lumpNodes[static_cast<size_t>(node)];
        const BSPPlane& plane = lumpPlanes[static_cast<size_t>(n.planeNum)];
        float da = PlaneDist(plane, a);
        float db = PlaneDist(plane, b);
        if (da >= 0 && db >= 0) {
            return Clear_r(n.children[0], a, b);
        }
        if (da < 0 && db < 0) {
            return Clear_r(n.children[1], a, b);
        }
        Vec3 mid = a + (b - a) * (da / (da - db));
        int near = da >= 0 ? 0 : 1;
        return Clear_r(n.children[near], a, mid) && Clear_r(n.children[1 - near], mid, b);
    }
};

// A scratch game directory with the hint shader; levels go in its "maps".
class VisStage : public ::testing::Test {
protected:
    void SetUp() override {
        dir.Write("basez3/scripts/shaderlist.txt", "vis\n");
        dir.Write("basez3/scripts/vis.shader", kShaderScript);
    }
    std::string Maps(const std::string& file) const { return dir / ("basez3/maps/" + file); }
    test::RunResult Run(std::vector<std::string> args) {
        args.insert(args.begin() + (args.empty() || args[0] != "-vis" ? 0 : 1), {"-fs_basepath", dir.path().string()});
        return test::RunKorvex(args, dir.path().string());
    }
    // Writes and compiles the level `name`; fails the test when the compile does.
    void Compile(const std::string& name, const std::string& mapText) {
        dir.Write("basez3/maps/" + name + ".map", mapText);
        test::RunResult r = Run({Maps(name + ".map")});
        ASSERT_EQ(r.status, 0) << r.output;
        ASSERT_TRUE(FileExists(Maps(name + ".prt"))) << r.output;
    }
    // Vises the compiled level with `options` (keeping the portal file), loads the result and
    // runs the validator on it.
    void Vis(const std::string& name, std::vector<std::string> options) {
        options.insert(options.begin(), {"-vis", "-saveprt"});
        options.push_back(Maps(name));
        test::RunResult r = Run(options);
        ASSERT_EQ(r.status, 0) << r.output;
        test::ResetGlobalState();
        LoadBSPFile(Maps(name + ".bsp"));
        ASSERT_FALSE(lumpVisBytes.empty());
        EXPECT_EQ(test::JoinProblems(test::ValidateBSPTables()), "");
    }
    // Every row as the list of clusters it sees.
    static std::vector<std::vector<int>> Rows() {
        std::vector<std::vector<int>> rows(static_cast<size_t>(CompiledTree::Clusters()));
        for (int a = 0; a < CompiledTree::Clusters(); ++a) {
            for (int b = 0; b < CompiledTree::Clusters(); ++b) {
                if (CompiledTree::Sees(a, b)) {
                    rows[static_cast<size_t>(a)].push_back(b);
                }
            }
        }
        return rows;
    }
    test::CleanGlobalState clean;
    test::ScratchDir dir;
};

// Samples pairs of points in the empty cells of the level (or, without a grid, anywhere in the
// world's bounds) and checks that every pair a straight line joins sees each other. Returns the
// pairs checked.
int ExpectConservative(const GridLevel* grid, uint32_t seed, int samples) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.02f, 0.98f);
    auto point = [&]() -> Vec3 {
        if (grid != nullptr) {
            for (;;) {
                size_t y = random() % grid->rows.size();
                size_t x = random() % grid->rows[0].size();
                if (grid->Empty(x, y)) {
                    return Vec3{(static_cast<float>(x) + unit(random)) * CELL, (static_cast<float>(y) + unit(random)) * CELL,
                                unit(random) * HEIGHT};
                }
            }
        }
        const BSPModel& world = lumpModels[0];
        return Vec3{world.mins[0] + unit(random) * (world.maxs[0] - world.mins[0]),
                    world.mins[1] + unit(random) * (world.maxs[1] - world.mins[1]),
                    world.mins[2] + unit(random) * (world.maxs[2] - world.mins[2])};
    };
    int checked = 0;
    int failures = 0;
    for (int s = 0; s < samples; ++s) {
        Vec3 a = point();
        Vec3 b = point();
        int ca = CompiledTree::ClusterAt(a);
        int cb = CompiledTree::ClusterAt(b);
        if (ca < 0 || cb < 0 || !CompiledTree::SegmentClear(a, b)) {
            continue;
        }
        checked++;
        if ((!CompiledTree::Sees(ca, cb) || !CompiledTree::Sees(cb, ca)) && failures++ < 5) {
            ADD_FAILURE() << "clusters " << ca << " and " << cb << " hide each other, yet (" << a.x << " " << a.y << " "
                          << a.z << ") sees (" << b.x << " " << b.y << " " << b.z << ")";
        }
    }
    return checked;
}

TEST_F(VisStage, RowsHideNothingAStraightLineSees) {
    struct Case {
        const char* name;
        GridLevel level;
    };
    const Case cases[] = {
        {"bent corridor", BentCorridor()},
        {"rooms behind rooms", RoomsBehindRooms()},
        {"random rooms 1", RandomRooms(1)},
        {"random rooms 2", RandomRooms(2)},
    };
    for (const Case& c : cases) {
        for (const char* mode : {"", "-nopassage", "-passageOnly", "-merge", "-hint"}) {
            SCOPED_TRACE(std::string(c.name) + " " + mode);
            if (*mode == '\0' || std::string(mode) == "-nopassage") {
                Compile("level", c.level.MapText());
            }
            Vis("level", *mode ? std::vector<std::string>{mode} : std::vector<std::string>{});
            EXPECT_GT(ExpectConservative(&c.level, 7, 3000), 250);
        }
    }
}

TEST_F(VisStage, ExampleLevelHidesNothingAStraightLineSees) {
    std::filesystem::copy(std::string(KORVEX_SOURCE_DIR) + "/examples/basez3", dir / "basez3",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    test::RunResult r = Run({Maps("demo.map")});
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* mode : {"", "-merge"}) {
        SCOPED_TRACE(*mode ? mode : "passages");
        Vis("demo", *mode ? std::vector<std::string>{mode} : std::vector<std::string>{});
        EXPECT_GT(ExpectConservative(nullptr, 11, 8000), 200);
    }
}

TEST_F(VisStage, RoomsRoundABendDoNotSeeEachOther) {
    GridLevel level = BentCorridor();
    Compile("bend", level.MapText());
    Vis("bend", {});
    // the cells in the middle of the rooms, of the corridor under each door, and a closed box
    int roomA = CompiledTree::ClusterAt({2.5f * CELL, 4.5f * CELL, 64});
    int roomB = CompiledTree::ClusterAt({6.5f * CELL, 4.5f * CELL, 64});
    int underA = CompiledTree::ClusterAt({2.5f * CELL, 1.5f * CELL, 64});
    int underB = CompiledTree::ClusterAt({6.5f * CELL, 1.5f * CELL, 64});
    ASSERT_GE(roomA, 0);
    ASSERT_GE(roomB, 0);
    EXPECT_FALSE(CompiledTree::Sees(roomA, roomB));
    EXPECT_FALSE(CompiledTree::Sees(roomB, roomA));
    EXPECT_TRUE(CompiledTree::Sees(roomA, underA));
    EXPECT_TRUE(CompiledTree::Sees(roomB, underB));
    EXPECT_TRUE(CompiledTree::Sees(underA, underB));
}

TEST_F(VisStage, AClosedBoxSeesOnlyItself) {
    // two rooms with no way between them: nothing of one is seen from the other
    GridLevel level{{"#######",
                     "#L.#.L#",
                     "#..#..#",
                     "#######"}};
    Compile("boxes", level.MapText());
    Vis("boxes", {});
    for (float ax : {1.5f, 2.5f}) {
        for (float bx : {4.5f, 5.5f}) {
            for (float y : {1.5f, 2.5f}) {
                int a = CompiledTree::ClusterAt({ax * CELL, y * CELL, 64});
                int b = CompiledTree::ClusterAt({bx * CELL, y * CELL, 64});
                EXPECT_FALSE(CompiledTree::Sees(a, b)) << a << " " << b;
                EXPECT_FALSE(CompiledTree::Sees(b, a)) << a << " " << b;
            }
        }
    }
}

// A level of 9,000 clusters has rows of 1,128 bytes, 10 MB in all, more than the visibility
// lump once held. The portal file pairs the clusters off, each pair joined by one portal: each
// cluster sees itself and its partner.
TEST_F(VisStage, NineThousandClustersFitTheVisibilityLump) {
    GridLevel room{{"###", "#L#", "###"}};
    Compile("many", room.MapText());
    LoadBSPFile(Maps("many.bsp"));
    EXPECT_EQ(test::JoinProblems(test::ValidateBSPTables()), "");
    constexpr int CLUSTERS = 9000;
    std::string portals = FormatString("PRT1\n%d\n%d\n0\n", CLUSTERS, CLUSTERS / 2);
    for (int k = 0; k < CLUSTERS / 2; ++k) {
        const float x = static_cast<float>(16 * k);
        portals += FormatString("4 %d %d 0 (%g 0 0 ) (%g 0 8 ) (%g 8 8 ) (%g 8 0 )\n", 2 * k, 2 * k + 1,
                                static_cast<double>(x), static_cast<double>(x), static_cast<double>(x),
                                static_cast<double>(x));
    }
    dir.Write("basez3/maps/many.prt", portals);
    test::RunResult r = Run({"-vis", "-threads", "4", Maps("many")});
    ASSERT_EQ(r.status, 0) << r.output;
    // the rows are the portal file's, more than the level's leaves number: the validator, which
    // asks for one row per cluster of the leaves, checked the compiled file before
    test::ResetGlobalState();
    LoadBSPFile(Maps("many.bsp"));
    ASSERT_EQ(lumpVisBytes.size(), 8u + CLUSTERS * 1128u);
    for (int c : {0, 1, 4242, 4243, CLUSTERS - 1}) {
        SCOPED_TRACE(c);
        const uint8_t* row = &lumpVisBytes[8 + static_cast<size_t>(c) * 1128];
        int seen = 0;
        for (int b = 0; b < CLUSTERS; ++b) {
            seen += (row[b >> 3] >> (b & 7)) & 1;
        }
        EXPECT_EQ(seen, 2);
        EXPECT_TRUE((row[(c ^ 1) >> 3] >> ((c ^ 1) & 7)) & 1) << "its partner";
    }
}

TEST_F(VisStage, ModesAreOrderedAndThreadsChangeNoByte) {
    Compile("level", RoomsBehindRooms().MapText());
    Vis("level", {"-fast"});
    std::vector<std::vector<int>> fast = Rows();
    std::string firstBytes;
    for (const char* mode : {"-nopassage", "-passageOnly", "-threads 1", "-threads 5"}) {
        SCOPED_TRACE(mode);
        std::string m = mode;
        std::vector<std::string> options = m.rfind("-threads", 0) == 0
                                               ? std::vector<std::string>{"-threads", m.substr(9)}
                                               : std::vector<std::string>{m};
        Vis("level", options);
        std::vector<std::vector<int>> rows = Rows();
        ASSERT_EQ(rows.size(), fast.size());
        for (size_t c = 0; c < rows.size(); ++c) {
            EXPECT_TRUE(std::includes(fast[c].begin(), fast[c].end(), rows[c].begin(), rows[c].end())) << c;
        }
        if (m.rfind("-threads", 0) == 0) {
            std::string bytes = test::ReadFileBytes(Maps("level.bsp"));
            if (firstBytes.empty()) {
                firstBytes = bytes;
            }
            EXPECT_EQ(bytes, firstBytes) << "the compiled file differs between thread counts";
        }
    }
}

TEST_F(VisStage, FarPlaneRemovesOnlyDistantClusters) {
    // a straight corridor 14 cells long, cut into clusters by hint brushes
    GridLevel level{{"################",
                     "#LH.H.H.H.H.H.H#",
                     "################"}};
    Compile("long", level.MapText());
    Vis("long", {});
    std::vector<std::vector<int>> open = Rows();
    level.worldKeys = "\"_farplanedist\" \"512\"\n";
    Compile("long", level.MapText());
    Vis("long", {});
    std::vector<std::vector<int>> near = Rows();
    ASSERT_EQ(open.size(), near.size());
    size_t removed = 0;
    for (size_t c = 0; c < open.size(); ++c) {
        EXPECT_TRUE(std::includes(open[c].begin(), open[c].end(), near[c].begin(), near[c].end())) << c;
        removed += open[c].size() - near[c].size();
    }
    EXPECT_GT(removed, 0u);
    int start = CompiledTree::ClusterAt({1.5f * CELL, 1.5f * CELL, 64});
    int beside = CompiledTree::ClusterAt({2.5f * CELL, 1.5f * CELL, 64});
    int end = CompiledTree::ClusterAt({14.5f * CELL, 1.5f * CELL, 64});
    EXPECT_TRUE(CompiledTree::Sees(start, beside));
    EXPECT_FALSE(CompiledTree::Sees(start, end));
}

TEST_F(VisStage, CommandLine) {
    Compile("room", BentCorridor().MapText());
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string output;
    };
    const Case cases[] = {
        {"unknown option", {"-vis", "-bogus", Maps("room")}, 1, "Unknown option \"-bogus\""},
        {"double dash ignored", {"-vis", "--bogus", "-saveprt", Maps("room")}, 0, "saveprt = true\n"},
        {"a second file", {"-vis", Maps("room"), "other"}, 1, "usage: vis [-threads #] [-level 0-4] [-fast] [-v] bspfile"},
        {"no file", {"-vis", "-fast"}, 1, "usage: vis"},
        {"value missing", {"-vis", "-saveprt", "-level"}, 1, "No value specified after -level"},
        {"flags printed", {"-vis", "-fast", "-nosort", "-level", "3", "-saveprt", "-v", Maps("room")}, 0,
         "fastvis = true\nnosort = true\ntestlevel = 3\nsaveprt = true\nverbose = true\n"},
        {"counts", {"-vis", "-saveprt", "-merge", Maps("room")}, 0, "merge = true\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::RunResult r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_TRUE(Has(r.output, c.output)) << r.output;
    }
    test::RunResult r = Run({"-vis", "-v", "-saveprt", Maps("room")});
    for (const char* line : {"---- vis ----\n", "portalclusters\n", "numportals\n", "active portals\n",
                             "visdatasize:", "creating leaf vis...\n", "Total visible clusters: ", "visible\n",
                             "average number of passages per leaf\n", "seconds elapsed\n"}) {
        EXPECT_TRUE(Has(r.output, line)) << line << "\n" << r.output;
    }
    EXPECT_TRUE(Has(r.output, "reading " + Maps("room.bsp") + "\n")) << r.output;
    EXPECT_TRUE(Has(r.output, "writing " + Maps("room.bsp") + "\n")) << r.output;
}

TEST_F(VisStage, ThePortalFileGoesUnlessKept) {
    Compile("room", BentCorridor().MapText());
    test::RunResult kept = Run({"-vis", "-saveprt", Maps("room")});
    ASSERT_EQ(kept.status, 0) << kept.output;
    EXPECT_TRUE(FileExists(Maps("room.prt")));
    test::RunResult gone = Run({"-vis", Maps("room.bsp")});
    ASSERT_EQ(gone.status, 0) << gone.output;
    EXPECT_FALSE(FileExists(Maps("room.prt")));
}

TEST_F(VisStage, BadInputLeavesTheCompiledFileAlone) {
    Compile("room", BentCorridor().MapText());
    const std::string bsp = test::ReadFileBytes(Maps("room.bsp"));
    const std::string prt = test::ReadFileBytes(Maps("room.prt"));
    struct Case {
        const char* name;
        std::string portalText;  // replaces the portal file; empty: removes it
        std::string bspText;     // replaces the compiled file when not empty
        std::string message;
    };
    std::string lying = prt;
    lying.replace(lying.find('\n', lying.find('\n', lying.find('\n', lying.find('\n') + 1) + 1) + 1) + 1, 1, "9");
    const Case cases[] = {
        {"a portal with fewer points than it counts", lying, "", "LoadPortals: reading portal 0 (" + Maps("room.prt") + ", line 5)"},
        {"not a portal file", "PRT9\n1\n0\n0\n", "", "LoadPortals: not a portal file ("},
        {"truncated", prt.substr(0, prt.size() / 2), "", "LoadPortals: reading portal"},
        {"no portal file", "", "", "LoadPortals: couldn't read " + Maps("room.prt")},
        {"no compiled file either", prt, bsp.substr(0, 100), "room.bsp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string wantBsp = c.bspText.empty() ? bsp : c.bspText;
        SaveWholeFile(Maps("room.bsp"), wantBsp.data(), wantBsp.size());
        if (c.portalText.empty()) {
            std::remove(Maps("room.prt").c_str());
        } else {
            SaveWholeFile(Maps("room.prt"), c.portalText.data(), c.portalText.size());
        }
        test::RunResult r = Run({"-vis", Maps("room")});
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(Has(r.output, c.message)) << r.output;
        EXPECT_EQ(test::ReadFileBytes(Maps("room.bsp")), wantBsp) << "the compiled file was touched";
        EXPECT_EQ(FileExists(Maps("room.prt")), !c.portalText.empty()) << "the portal file must stay for a rerun";
    }
}

}  // namespace
}  // namespace korvex
