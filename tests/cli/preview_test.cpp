// The -preview mode of the real binary on levels compiled by our own compile stage: a sealed
// room lit by hand-made lightmaps, a room that leaks through a slit, and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "common/bsp_file.h"
#include "common/util.h"
#include "modes/preview.h"
#include "tests/support/bsp_validator.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"
#include "tests/support/png_reader.h"
#include "tests/support/run_korvex.h"
#include "tests/support/tree_levels.h"

namespace korvex {
namespace {


bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

constexpr uint8_t BRIGHT = 250;
constexpr uint8_t DARK = 20;

// The compiled level in a scratch directory, loaded back into the tables.
class PreviewLevel : public ::testing::Test {
protected:
    void Compile(const std::string& map) {
        dir.Write("room.map", map);
        test::RunResult r = test::RunKorvex({"room"}, dir.path().string());
        ASSERT_EQ(r.status, 0) << r.output;
        Reload();
        ASSERT_EQ(test::JoinProblems(test::ValidateBSPTables()), "");
    }
    void Reload() {
        test::ResetGlobalState();
        LoadBSPFile(dir / "room.bsp");
    }
    test::RunResult Preview(const std::vector<std::string>& options = {}) {
        std::vector<std::string> args{"-preview"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("room");
        return test::RunKorvex(args, dir.path().string());
    }
    // Where the mode draws world (x, y) in a picture of longer side `size`, from the file now
    // in the tables and its leak trace.
    PlanView ViewOfLevel(int size) {
        std::vector<Vec3> leak;
        if (FileExists(dir / "room.lin")) {
            leak = ReadLeakTrace(dir / "room.lin");
        }
        return FitPlanView(CollectPlanTriangles(), leak, size);
    }
    static uint32_t PixelAt(const test::DecodedPNG& png, const PlanView& view, float x, float y) {
        return png.Pixel(static_cast<int>(view.PixelX(x)), static_cast<int>(view.PixelY(y)));
    }
    test::CleanGlobalState clean;
    test::ScratchDir dir;
};

// Fills the lightmap lump with one page per page number the surfaces use: every luxel DARK,
// except those of the floor within 40 units of (128, 128), which are BRIGHT. A floor luxel's
// world position comes from the affine map between the floor vertexes' positions and their
// lightmap coordinates.
void LightTheFloorUnderTheLight() {
    int pages = 0;
    for (const BSPDrawSurface& s : lumpDrawSurfaces) {
        pages = std::max(pages, s.lightmapNum + 1);
    }
    ASSERT_GT(pages, 0) << "the compile gives lightmapped surfaces their pages";
    lumpLightBytes.assign(static_cast<size_t>(pages) * LIGHTMAP_BYTES, DARK);
    bool floorLit = false;
    for (const BSPDrawSurface& s : lumpDrawSurfaces) {
        if (s.lightmapNum < 0 || s.lightmapVecs[2][2] < 0.9f || s.numVerts < 3) {
            continue;
        }
        const DrawVert* v = &lumpDrawVerts[static_cast<size_t>(s.firstVert)];
        // (x, y) = v0 + a (s - s0) + b (t - t0), solved from two edges
        float ds1 = v[1].lightmap[0] - v[0].lightmap[0], dt1 = v[1].lightmap[1] - v[0].lightmap[1];
        float ds2 = v[2].lightmap[0] - v[0].lightmap[0], dt2 = v[2].lightmap[1] - v[0].lightmap[1];
        float det = ds1 * dt2 - ds2 * dt1;
        ASSERT_NE(det, 0.0f);
        for (int ly = 0; ly < 128; ++ly) {
            for (int lx = 0; lx < 128; ++lx) {
                float su = (static_cast<float>(lx) + 0.5f) / 128 - v[0].lightmap[0];
                float tu = (static_cast<float>(ly) + 0.5f) / 128 - v[0].lightmap[1];
                float f1 = (su * dt2 - tu * ds2) / det;
                float f2 = (ds1 * tu - dt1 * su) / det;
                float x = v[0].xyz[0] + f1 * (v[1].xyz[0] - v[0].xyz[0]) + f2 * (v[2].xyz[0] - v[0].xyz[0]);
                float y = v[0].xyz[1] + f1 * (v[1].xyz[1] - v[0].xyz[1]) + f2 * (v[2].xyz[1] - v[0].xyz[1]);
                bool inBlock = lx >= (s.lightmapX & 0xFFFF) && lx < (s.lightmapX & 0xFFFF) + (s.lightmapWidth & 0xFFFF) &&
                               ly >= (s.lightmapY & 0xFFFF) && ly < (s.lightmapY & 0xFFFF) + (s.lightmapHeight & 0xFFFF);
                if (inBlock && std::hypot(x - 128, y - 128) < 40) {
                    uint8_t* luxel = &lumpLightBytes[static_cast<size_t>(s.lightmapNum) * LIGHTMAP_BYTES +
                                                     (static_cast<size_t>(ly) * 128 + static_cast<size_t>(lx)) * 3];
                    luxel[0] = luxel[1] = luxel[2] = BRIGHT;
                    floorLit = true;
                }
            }
        }
    }
    ASSERT_TRUE(floorLit) << "the floor has a lightmap block";
}

uint8_t Red(uint32_t pixel) { return static_cast<uint8_t>(pixel >> 16); }

TEST_F(PreviewLevel, LitFloorIsBrightUnderTheLightAndDarkInTheCorner) {
    Compile(test::SealedLitRoom());

    // before the light stage: the plan only, the floor drawn in its shade
    test::RunResult r = Preview({"-size", "256"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "Writing " + dir / "room_plan.png")) << r.output;
    EXPECT_FALSE(FileExists(dir / "room_lightmaps.png"));
    test::DecodedPNG unlit = test::ReadPNG(dir / "room_plan.png");
    ASSERT_EQ(std::max(unlit.width, unlit.height), 256) << unlit.error;
    PlanView view = ViewOfLevel(256);
    ASSERT_EQ(unlit.width, view.width);
    ASSERT_EQ(unlit.height, view.height);
    uint32_t background = (PREVIEW_BACKGROUND.r << 16) | (PREVIEW_BACKGROUND.g << 8) | PREVIEW_BACKGROUND.b;
    EXPECT_NE(PixelAt(unlit, view, 128, 128), background) << "the floor is drawn";
    EXPECT_EQ(PixelAt(unlit, view, 128, 128), PixelAt(unlit, view, 28, 28)) << "one flat floor, one shade";

    // lightmaps filled by hand, as the light stage would store them
    LightTheFloorUnderTheLight();
    int pages = static_cast<int>(lumpLightBytes.size() / LIGHTMAP_BYTES);
    SaveBSPFile(dir / "room.bsp");
    r = Preview({"-size", "256"});
    ASSERT_EQ(r.status, 0) << r.output;
    test::DecodedPNG lit = test::ReadPNG(dir / "room_plan.png");
    ASSERT_EQ(lit.width, view.width) << lit.error;
    // the shader has no image: its white substitute times the luxel, drawn twice as bright as
    // stored (as the engine draws it) and at most full
    EXPECT_EQ(Red(PixelAt(lit, view, 128, 128)), 255);
    EXPECT_EQ(Red(PixelAt(lit, view, 28, 28)), 2 * DARK);
    EXPECT_EQ(Red(PixelAt(lit, view, 212, 212)), 2 * DARK);

    // the atlas: one cell per page, each showing its page's luxels
    EXPECT_TRUE(Has(r.output, "Writing " + dir / "room_lightmaps.png")) << r.output;
    test::DecodedPNG atlas = test::ReadPNG(dir / "room_lightmaps.png");
    int columns = AtlasColumns(pages);
    int rows = (pages + columns - 1) / columns;
    EXPECT_EQ(atlas.width, columns * 129 + 1) << atlas.error;
    EXPECT_EQ(atlas.height, rows * 129 + 1);
    int bright = 0;
    for (int page = 0; page < pages; ++page) {
        int left = 1 + (page % columns) * 129;
        int top = 1 + (page / columns) * 129;
        for (int y = 0; y < 128; ++y) {
            for (int x = 0; x < 128; ++x) {
                uint8_t expected = lumpLightBytes[static_cast<size_t>(page) * LIGHTMAP_BYTES + (y * 128 + x) * 3];
                ASSERT_EQ(Red(atlas.Pixel(left + x, top + y)), expected) << page << " " << x << " " << y;
                bright += expected == BRIGHT;
            }
        }
    }
    EXPECT_GT(bright, 0);

    // lit by vertex colours alone: no pages, so no atlas, the old one removed
    for (BSPDrawSurface& s : lumpDrawSurfaces) {
        s.lightmapNum = -3;
    }
    for (DrawVert& v : lumpDrawVerts) {
        v.color[0] = v.color[1] = v.color[2] = 77;
    }
    lumpLightBytes.clear();
    SaveBSPFile(dir / "room.bsp");
    r = Preview({"-size", "256"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(FileExists(dir / "room_lightmaps.png"));
    test::DecodedPNG vertexLit = test::ReadPNG(dir / "room_plan.png");
    ASSERT_EQ(vertexLit.width, view.width) << vertexLit.error;
    // 77 stored, 154 drawn
    EXPECT_EQ(PixelAt(vertexLit, view, 128, 128), 0x9A9A9Au);
    EXPECT_EQ(PixelAt(vertexLit, view, 28, 28), 0x9A9A9Au);
}

TEST_F(PreviewLevel, LeakLineCrossesTheSlitFromOutsideToTheLight) {
    Compile(test::LeakingLitRoom(64));
    ASSERT_TRUE(FileExists(dir / "room.lin"));

    // a leaking level keeps the outer faces of its roof; the plan shows the floor under them
    std::vector<PlanTriangle> all = CollectPlanTriangles();
    std::vector<PlanTriangle> floorOnly;
    for (const PlanTriangle& t : all) {
        if (t.xyz[0].z < 100) {
            floorOnly.push_back(t);
        }
    }
    ASSERT_LT(floorOnly.size(), all.size()) << "the roof faces up";
    PlanView plain = FitPlanView(all, {}, 512);
    PreviewImage withRoof = RenderPlan(all, plain, false);
    EXPECT_TRUE(withRoof.rgb == RenderPlan(floorOnly, plain, false).rgb);
    auto at = [&](float x, float y) {
        return withRoof.At(static_cast<int>(plain.PixelX(x)), static_cast<int>(plain.PixelY(y)));
    };
    EXPECT_NE(at(128, 128), PREVIEW_BACKGROUND);

    test::RunResult r = Preview({"-v", "-size", "512"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "), outside, to the light at (128 128 128)\n")) << r.output;
    EXPECT_TRUE(Has(r.output, " triangles facing up\n")) << "-v shows the counts: " << r.output;
    test::DecodedPNG png = test::ReadPNG(dir / "room_plan.png");
    PlanView view = ViewOfLevel(512);
    ASSERT_EQ(png.width, view.width) << png.error;
    uint32_t leak = (PREVIEW_LEAK.r << 16) | (PREVIEW_LEAK.g << 8) | PREVIEW_LEAK.b;
    EXPECT_EQ(PixelAt(png, view, 248, 64.5f), leak) << "the line runs through the slit";
    EXPECT_EQ(PixelAt(png, view, 128, 128), leak) << "the entity is marked";
    // and nowhere near the mirrored place of the slit
    EXPECT_NE(PixelAt(png, view, 248, 191.5f), leak);
}

// Every word the plan reads, set to values a damaged file could hold: the plan is drawn or the
// run ends in FatalError; nothing is read outside a table (the sanitizer builds check that).
TEST_F(PreviewLevel, DamagedTablesEndInAPictureOrAFatalError) {
    Compile(test::LeakingLitRoom(64));
    const std::vector<BSPDrawSurface> surfaces = lumpDrawSurfaces;
    const std::vector<DrawVert> verts = lumpDrawVerts;
    const std::vector<int32_t> indexes = lumpDrawIndexes;
    const std::vector<BSPNode> nodes = lumpNodes;
    const std::vector<BSPModel> models = lumpModels;
    const int32_t words[] = {-1, 0, 1, 3, 1000, 1 << 30, INT32_MAX, INT32_MIN, -7};
    const float reals[] = {std::nanf(""), INFINITY, -1e30f, 1e30f, -0.0f, 65535.5f};
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    int fatal = 0;
    int drawn = 0;
    for (int round = 0; round < 300; ++round) {
        lumpDrawSurfaces = surfaces;
        lumpDrawVerts = verts;
        lumpDrawIndexes = indexes;
        lumpNodes = nodes;
        lumpModels = models;
        int32_t word = words[next(std::size(words))];
        switch (next(5)) {
            case 0: {
                auto* fields = reinterpret_cast<int32_t*>(&lumpDrawSurfaces[next(static_cast<uint32_t>(surfaces.size()))]);
                int at = static_cast<int>(next(26));
                fields[at] = at >= 12 && at < 24 ? std::bit_cast<int32_t>(reals[next(std::size(reals))]) : word;
                break;
            }
            case 1: {
                auto* fields = reinterpret_cast<float*>(&lumpDrawVerts[next(static_cast<uint32_t>(verts.size()))]);
                fields[next(10)] = reals[next(std::size(reals))];
                break;
            }
            case 2:
                lumpDrawIndexes[next(static_cast<uint32_t>(indexes.size()))] = word;
                break;
            case 3: {
                auto* fields = reinterpret_cast<int32_t*>(&lumpNodes[next(static_cast<uint32_t>(nodes.size()))]);
                fields[next(3)] = word;  // the plane and the two children
                break;
            }
            default: {
                auto* fields = reinterpret_cast<int32_t*>(&lumpModels[0]);
                fields[6 + next(2)] = word;  // the surface range
                break;
            }
        }
        test::MessageCapture quiet;
        try {
            test::FatalErrorGuard guard;
            std::vector<PlanTriangle> triangles = CollectPlanTriangles();
            PlanView view = FitPlanView(triangles, {}, 64);
            PreviewImage image = RenderPlan(triangles, view, true);
            ASSERT_EQ(image.rgb.size(), static_cast<size_t>(view.width) * view.height * 3);
            ++drawn;
        } catch (const test::FatalErrorThrown&) {
            ++fatal;
        }
    }
    EXPECT_GT(fatal, 0);
    EXPECT_GT(drawn, 0);
}

TEST_F(PreviewLevel, BadInputEndsWithAMessageAndStatusOne) {
    dir.Write("garbage.bsp", std::string(200, 'x'));
    dir.Write("room.map", test::SealedLitRoom());
    ASSERT_EQ(test::RunKorvex({"room"}, dir.path().string()).status, 0);
    dir.Write("room.lin", "1 2 3\n4 five 6\n");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {"no file", {"-preview", "missing"}, "Error opening " + dir / "missing.bsp"},
        {"not a compiled file", {"-preview", "garbage"}, "is not a KBSP file"},
        {"size too small", {"-preview", "-size", "8", "room"}, "-size 8: the picture's longer side must be 64 to 4096"},
        {"damaged leak trace", {"-preview", "room"}, dir / "room.lin" + ":2: a leak trace line holds three numbers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::RunResult r = test::RunKorvex(c.args, dir.path().string());
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(Has(r.output, "************ ERROR ************")) << r.output;
        EXPECT_TRUE(Has(r.output, c.message)) << r.output;
    }
    EXPECT_FALSE(FileExists(dir / "room_plan.png")) << "no picture from a failed run";
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

// The grid picture: a square where a column of grid points holds light, in that light; none
// where the column is dark; no picture for a file without a grid.
TEST_F(PreviewLevel, GridPictureMarksTheColumnsThatHoldLight) {
    Compile(test::SealedLitRoom());
    for (BSPDrawSurface& s : lumpDrawSurfaces) {
        s.lightmapNum = -3;  // lit by vertex colours, so that the level counts as lit
    }
    SaveBSPFile(dir / "room.bsp");
    ASSERT_EQ(Preview({"-size", "256"}).status, 0);
    EXPECT_FALSE(FileExists(dir / "room_grid.png")) << "the file has no grid";

    // the world spans 0 .. 256: at 64 64 128, 5 x 5 x 3 points; light the column over 128 128
    SetGridPoints(75);
    for (int z = 0; z < 3; ++z) {
        BSPGridPoint& gp = lumpGridPoints[static_cast<size_t>(2 + 2 * 5 + z * 25)];
        gp.ambient[0] = 150;
        gp.directed[0] = 50;
        gp.ambient[1] = static_cast<uint8_t>(100 - 40 * z);  // the brightest of the column counts
        gp.ambient[2] = 30;
    }
    SaveBSPFile(dir / "room.bsp");
    test::RunResult r = Preview({"-size", "256"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "Writing " + dir / "room_grid.png")) << r.output;
    test::DecodedPNG grid = test::ReadPNG(dir / "room_grid.png");
    test::DecodedPNG plan = test::ReadPNG(dir / "room_plan.png");
    PlanView view = ViewOfLevel(256);
    ASSERT_EQ(grid.width, view.width) << grid.error;
    EXPECT_EQ(PixelAt(grid, view, 128, 128), 0xC8641Eu);
    EXPECT_EQ(PixelAt(grid, view, 64, 64), PixelAt(plan, view, 64, 64)) << "a dark column is not drawn";
}

}  // namespace
}  // namespace korvex
