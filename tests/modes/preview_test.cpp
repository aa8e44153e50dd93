// The preview pictures drawn from lump tables built by hand: which surfaces the plan shows and in
// what colour, how it is placed, the leak trace reader, the lightmap atlas and the PNG writer.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "common/bsp_file.h"
#include "common/shaders.h"
#include "common/util.h"
#include "modes/preview.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"
#include "tests/support/png_reader.h"

namespace korvex {
namespace {

// Grey and white have equal channels, so Hue() answers '=' for them, while red and blue each have
// one clear winner.
constexpr PreviewColor GREY = {128, 128, 128};
constexpr PreviewColor RED = {255, 0, 0};
constexpr PreviewColor BLUE = {0, 0, 255};
constexpr PreviewColor WHITE = {255, 255, 255};

// A shader whose image is one colour, in the shader table and the file's shader lump.
int AddShader(const std::string& name, PreviewColor color) {
    ShaderInfo* si = NewShaderInfo(name);
    // 4 x 4 pixels, matching the 16 RGBA entries added below. The size and the pixel count have to
    // change together.
    si->imageWidth = si->imageHeight = 4;
    for (int i = 0; i < 16; ++i) {
        si->pixels.insert(si->pixels.end(), {color.r, color.g, color.b, 255});
    }
    BSPShader& record = lumpShaders.emplace_back();
    std::snprintf(record.name, sizeof(record.name), "%s", name.c_str());
    // The index of the record just added, ready for use as a surface's `shaderNum`.
    return static_cast<int>(lumpShaders.size()) - 1;
}

// The defaults describe a lit floor of 256 x 256 facing up, so a test names only what differs.
// Designated initializers must follow the order of these members, so moving one breaks the
// callers.
struct Quad {
    float x0 = 0, y0 = 0, x1 = 256, y1 = 256, z = 0;
    int shader = 0;
    float normalZ = 1;        // the vertex normals' z: 1 faces up, -1 down
    bool reversed = false;    // corners wound the other way
    int lightmapNum = -1;
    uint8_t vertexLight = 255;
};

// A planar surface over the rectangle at height z; lightmap coordinates run 0 .. 1 across it.
void AddQuad(const Quad& q) {
    BSPDrawSurface& s = lumpDrawSurfaces.emplace_back();
    s.shaderNum = q.shader;
    s.surfaceType = MST_PLANAR;
    // Taken before the corners are appended, so it points at the first of them. `firstIndex` below
    // depends on the same order.
    s.firstVert = static_cast<int32_t>(lumpDrawVerts.size());
    s.numVerts = 4;
    s.firstIndex = static_cast<int32_t>(lumpDrawIndexes.size());
    s.numIndexes = 6;
    s.lightmapNum = q.lightmapNum;
    // The normal is given twice, here for the surface and below in each vertex, and the two always
    // agree.
    s.lightmapVecs[2][2] = q.normalZ;
    // Each row is x, y and then the two lightmap coordinates, going round the rectangle from its
    // lower corner.
    const float corners[4][4] = {{q.x0, q.y0, 0, 0}, {q.x1, q.y0, 1, 0}, {q.x1, q.y1, 1, 1}, {q.x0, q.y1, 0, 1}};
    for (const auto& c : corners) {
        DrawVert& v = lumpDrawVerts.emplace_back();
        v.xyz[0] = c[0];
        v.xyz[1] = c[1];
        v.xyz[2] = q.z;
        v.lightmap[0] = c[2];
        v.lightmap[1] = c[3];
        v.normal[2] = q.normalZ;
        v.color[0] = v.color[1] = v.color[2] = q.vertexLight;
        v.color[3] = 255;
    }
    // Both orders split the rectangle along the diagonal from corner 0 to corner 2; the reversed
    // one swaps the last two corners of each triangle. The values count from the surface's own
    // first vertex.
    const std::vector<int32_t> order = q.reversed ? std::vector<int32_t>{0, 2, 1, 0, 3, 2}
                                                  : std::vector<int32_t>{0, 1, 2, 0, 2, 3};
    lumpDrawIndexes.insert(lumpDrawIndexes.end(), order.begin(), order.end());
}

// A vertical wall along x = 128 from y 0 to 256, 0 to 128 high.
void AddWall(int shader) {
    BSPDrawSurface& s = lumpDrawSurfaces.emplace_back();
    s.shaderNum = shader;
    s.surfaceType = MST_PLANAR;
    s.firstVert = static_cast<int32_t>(lumpDrawVerts.size());
    s.numVerts = 4;
    s.firstIndex = static_cast<int32_t>(lumpDrawIndexes.size());
    s.numIndexes = 6;
    s.lightmapNum = -1;
    // Pairs of y and z, as x is the same for the whole wall.
    const float corners[4][2] = {{0, 0}, {256, 0}, {256, 128}, {0, 128}};
    for (const auto& c : corners) {
        DrawVert& v = lumpDrawVerts.emplace_back();
        v.xyz[0] = 128;
        v.xyz[1] = c[0];
        v.xyz[2] = c[1];
        // The normal points along x and has no upward part, which is what makes this a wall and
        // not a floor.
        v.normal[0] = 1;
    }
    lumpDrawIndexes.insert(lumpDrawIndexes.end(), {0, 1, 2, 0, 2, 3});
}

// The world model holding every surface added so far.
void FinishWorld() {
    // The surface count is taken at this moment, so surfaces added later would not belong to the
    // world. Each call adds a further model, and only the first is the world.
    BSPModel& world = lumpModels.emplace_back();
    world.numSurfaces = static_cast<int32_t>(lumpDrawSurfaces.size());
    world.maxs[0] = world.maxs[1] = world.maxs[2] = 256;
}

struct Plan {
    PlanView view;
    PreviewImage image;
    // Takes world units and cuts the picture position down to a whole pixel. Tests sample well
    // inside an area, so that rounding at an edge cannot change the answer.
    PreviewColor At(float x, float y) const {
        return image.At(static_cast<int>(view.PixelX(x)), static_cast<int>(view.PixelY(y)));
    }
};

// Runs the drawing in its order: collect the triangles, fit a view round them, then render them
// through that view. It adds the world model itself, so the surfaces must be in place before the
// call and it is made once per set of tables.
Plan DrawPlan(bool lit, int size = 256) {
    FinishWorld();
    std::vector<PlanTriangle> triangles = CollectPlanTriangles();
    Plan plan;
    plan.view = FitPlanView(triangles, {}, size);
    plan.image = RenderPlan(triangles, plan.view, lit);
    return plan;
}

// The strongest channel of a drawn pixel: 'r', 'g', 'b', or '=' when none stands out.
char Hue(PreviewColor c) {
    // A channel must lead both others by more than 40, so the shading of the plan does not change
    // the answer. Grey, and any colour with two strong channels, gives '='.
    if (c.r > c.g + 40 && c.r > c.b + 40) return 'r';
    if (c.g > c.r + 40 && c.g > c.b + 40) return 'g';
    if (c.b > c.r + 40 && c.b > c.g + 40) return 'b';
    return '=';
}

class PreviewPlan : public ::testing::Test {
protected:
    test::CleanGlobalState clean;
};

TEST_F(PreviewPlan, PlusXIsRightAndPlusYIsUp) {
    struct Case {
        const char* name;
        float x0, y0;       // the red marker's lower corner; it is 64 units square
        bool right, top;    // where its pixels must lie in the picture
    };
    const Case cases[] = {
        {"low x, low y", 16, 16, false, false},
        {"high x, low y", 176, 16, true, false},
        {"low x, high y", 16, 176, false, true},
        {"high x, high y", 176, 176, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture cleans up once per test, not per case, so without this the surfaces of the
        // earlier cases would be drawn too.
        test::ResetGlobalState();
        // The floor spans the full 256 units in each case, so the view stays the same wherever the
        // marker lies.
        AddQuad({.shader = AddShader("preview/grey", GREY)});
        AddQuad({.x0 = c.x0, .y0 = c.y0, .x1 = c.x0 + 64, .y1 = c.y0 + 64, .z = 8,
                 .shader = AddShader("preview/red", RED)});
        Plan plan = DrawPlan(false);
        // The mean position of the red pixels stands for the marker, so the test needs no exact
        // pixel edges. A marker from 16 to 80 has its middle at 48, well to one side of 128.
        double sumX = 0, sumY = 0;
        int count = 0;
        for (int y = 0; y < plan.image.height; ++y) {
            for (int x = 0; x < plan.image.width; ++x) {
                if (Hue(plan.image.At(x, y)) == 'r') {
                    sumX += x;
                    sumY += y;
                    ++count;
                }
            }
        }
        ASSERT_GT(count, 0);
        // The legend takes the bottom of the picture, so the middle of the drawn part lies above
        // the middle of the image.
        int drawnHeight = plan.image.height - plan.view.legendHeight;
        EXPECT_EQ(sumX / count > plan.image.width / 2.0, c.right);
        // Picture rows count downwards, so the upper half has the smaller y.
        EXPECT_EQ(sumY / count < drawnHeight / 2.0, c.top);
    }
}

TEST_F(PreviewPlan, TheHighestSurfaceFacingUpWins) {
    struct Case {
        const char* name;
        std::function<void(int grey, int red, int blue)> build;
        char centre;  // the hue at (128, 128)
    };
    const Case cases[] = {
        {"a higher floor covers a lower one",
         [](int grey, int red, int) {
             AddQuad({.shader = grey});
             AddQuad({.x0 = 64, .y0 = 64, .x1 = 192, .y1 = 192, .z = 64, .shader = red});
         },
         'r'},
        {"drawn in any order",
         [](int grey, int red, int) {
             // The higher red floor comes first in the table, so a renderer that simply painted in
             // order would end with grey.
             AddQuad({.x0 = 64, .y0 = 64, .x1 = 192, .y1 = 192, .z = 64, .shader = red});
             AddQuad({.shader = grey});
         },
         'r'},
        {"a ceiling above does not hide the floor",
         [](int grey, int, int blue) {
             AddQuad({.shader = grey});
             // The ceiling covers the whole floor from above, so its blue would show if height
             // alone decided.
             AddQuad({.z = 128, .shader = blue, .normalZ = -1});
         },
         '='},
        {"a ceiling wound the other way is still a ceiling",
         [](int grey, int, int blue) {
             AddQuad({.shader = grey});
             // The same ceiling with its corners in the other order. The normals still point down,
             // so the result must not change.
             AddQuad({.z = 128, .shader = blue, .normalZ = -1, .reversed = true});
         },
         '='},
        {"the winding does not decide, the vertex normals do",
         [](int grey, int red, int) {
             AddQuad({.shader = grey});
             // The counterpart for a floor: the corners run the other way but the normals point
             // up, so it has to be drawn.
             AddQuad({.x0 = 64, .y0 = 64, .x1 = 192, .y1 = 192, .z = 8, .shader = red, .reversed = true});
         },
         'r'},
        {"a wall is not drawn",
         [](int grey, int, int blue) {
             AddQuad({.shader = grey});
             // The wall rises to 128 above the floor, so it would win by height if walls were
             // drawn at all.
             AddWall(blue);
         },
         '='},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ResetGlobalState();
        int grey = AddShader("preview/grey", GREY);
        int red = AddShader("preview/red", RED);
        int blue = AddShader("preview/blue", BLUE);
        c.build(grey, red, blue);
        Plan plan = DrawPlan(false);
        PreviewColor centre = plan.At(130, 130);
        // Hue() also gives '=' for a colour in which no channel stands out, so the cases that
        // expect '=' need this separate proof that a surface was drawn.
        EXPECT_NE(centre, PREVIEW_BACKGROUND);
        EXPECT_EQ(Hue(centre), c.centre);
    }
}

TEST_F(PreviewPlan, APixelOnASharedEdgeIsDrawn) {
    // two floor triangles of the example level sharing the edge (600, 200) - (400, 272), and the
    // view its 768-pixel plan has: the centre of pixel (713, 331) lies on that edge, and rounding
    // puts it a hair outside both triangles
    int grey = AddShader("preview/grey", GREY);
    BSPDrawSurface& s = lumpDrawSurfaces.emplace_back();
    s.shaderNum = grey;
    s.surfaceType = MST_TRIANGLE_SOUP;
    s.numVerts = 4;
    s.numIndexes = 6;
    s.lightmapNum = -1;
    for (auto [x, y] : {std::pair{400.0f, 200.0f}, {400.0f, 272.0f}, {600.0f, 200.0f}, {448.0f, 272.0f}}) {
        DrawVert& v = lumpDrawVerts.emplace_back();
        v.xyz[0] = x;
        v.xyz[1] = y;
        v.normal[2] = 1;
    }
    // Vertexes 1 and 2 form the shared edge, which the second triangle runs through in the
    // opposite direction to the first.
    lumpDrawIndexes = {0, 1, 2, 2, 1, 3};
    FinishWorld();
    PlanView view;
    // About -530.58, with `maxY` about 722.58 and 0.6458 pixels to a unit. Hexadecimal floats fix
    // every bit, as the case depends on the last ones. The pixel centre (713.5, 331.5) comes to
    // about (574.19, 209.29), and the edge at that x has y = 200 + 25.81 * 72 / 200 = 209.29.
    view.minX = -0x1.094a52p+9f;
    view.maxY = 0x1.694a52p+9f;
    view.pixelsPerUnit = 0x1.4aaaaap-1f;
    view.width = 768;
    view.height = 700;
    view.legendHeight = 56;
    PreviewImage image = RenderPlan(CollectPlanTriangles(), view, false);
    EXPECT_NE(image.At(713, 331), PREVIEW_BACKGROUND);
    EXPECT_EQ(image.At(713, 331), image.At(700, 331)) << "the same floor as beside it";
}

TEST_F(PreviewPlan, LitPlanMultipliesTheTextureByItsLight) {
    // page 0: the left half of the luxels bright, the right half dark
    lumpLightBytes.assign(LIGHTMAP_BYTES, 0);
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 128; ++x) {
            for (int k = 0; k < 3; ++k) {
                // 240 passes the full value when doubled and 30 does not, so the two halves show
                // the limit and the plain doubling.
                lumpLightBytes[(static_cast<size_t>(y) * 128 + x) * 3 + k] = x < 64 ? 240 : 30;
            }
        }
    }
    int white = AddShader("preview/white", WHITE);
    int red = AddShader("preview/red", RED);
    // The page stretches over 256 units in x, two units to a luxel, so its bright half ends at x =
    // 128.
    AddQuad({.x1 = 256, .y1 = 128, .shader = white, .lightmapNum = 0});
    // a vertex-lit surface: no page, its vertex colours instead
    AddQuad({.y0 = 128, .x1 = 128, .y1 = 256, .shader = red, .lightmapNum = -3, .vertexLight = 100});
    // a page number past the lump's pages falls back to the vertex colours too
    AddQuad({.x0 = 128, .y0 = 128, .y1 = 256, .shader = white, .lightmapNum = 7, .vertexLight = 60});
    Plan plan = DrawPlan(true);
    // light is drawn twice as bright as stored, as the engine draws it, at most full
    EXPECT_EQ(plan.At(60, 60), (PreviewColor{255, 255, 255}));
    // x = 196 falls on luxel 98, in the dark half: 30 doubled is 60, and white passes it on
    // unchanged.
    EXPECT_EQ(plan.At(196, 60), (PreviewColor{60, 60, 60}));
    // The vertex light of 100 doubles to 200 in red; the shader has no green or blue for the light
    // to bring out.
    EXPECT_EQ(plan.At(60, 196), (PreviewColor{200, 0, 0}));
    // The lump has a single page, so page 7 cannot be read and the vertex light of 60 gives 120.
    EXPECT_EQ(plan.At(196, 196), (PreviewColor{120, 120, 120}));
}

TEST(PreviewEngineLight, DoublesAndKeepsTheHueOfWhatPassesFull) {
    struct Case {
        const char* name;
        Vec3 stored;
        Vec3 drawn;
    };
    // The third case shows the rule: 0.8, 0.4, 0.2 doubles to 1.6, 0.8, 0.4, and dividing all
    // three by 1.6 gives 1, 0.5, 0.25. Cutting each channel off at 1 would give 1, 0.8, 0.4,
    // another hue. Black must come through without a division by its zero maximum.
    const Case cases[] = {
        {"dark doubled", {0.1f, 0.2f, 0.3f}, {0.2f, 0.4f, 0.6f}},
        {"exactly full", {0.5f, 0.25f, 0}, {1, 0.5f, 0}},
        {"past full: scaled back as a whole", {0.8f, 0.4f, 0.2f}, {1, 0.5f, 0.25f}},
        {"white stays white", {1, 1, 1}, {1, 1, 1}},
        {"black stays black", {0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vec3 drawn = EngineLight(c.stored);
        EXPECT_FLOAT_EQ(drawn.x, c.drawn.x);
        EXPECT_FLOAT_EQ(drawn.y, c.drawn.y);
        EXPECT_FLOAT_EQ(drawn.z, c.drawn.z);
    }
}

TEST_F(PreviewPlan, UnlitPlanShowsHigherFloorsLighter) {
    int grey = AddShader("preview/grey", GREY);
    // Two halves of the same floor texture, at heights 0 and 64, so a difference in brightness can
    // come only from the height.
    AddQuad({.x1 = 128, .shader = grey});
    AddQuad({.x0 = 128, .z = 64, .shader = grey});
    Plan plan = DrawPlan(false);
    PreviewColor low = plan.At(60, 128);
    PreviewColor high = plan.At(196, 128);
    EXPECT_GT(high.r, low.r);
    // Even the lowest floor has to stand out from the empty part of the picture.
    EXPECT_GT(low.r, PREVIEW_BACKGROUND.r);
    // the step between them is outlined on its upper side
    int stepX = static_cast<int>(plan.view.PixelX(128));
    int row = static_cast<int>(plan.view.PixelY(128));
    // The pixel column at x = 128 already belongs to the higher half, so without the outline it
    // would be as bright as `high`.
    EXPECT_LT(plan.image.At(stepX, row).r, high.r);
}

TEST_F(PreviewPlan, DamagedTablesAreFatalAndNameTheSurface) {
    struct Case {
        const char* name;
        std::function<void()> damage;
        std::string message;
    };
    // The numbers in the messages follow from the tables built for each case: one shader, one
    // surface, 4 vertexes and 6 indexes. Moving `firstVert` to 2, for example, makes the range 2
    // .. 6 in a table of 4.
    const Case cases[] = {
        {"no world model", [] { lumpModels.clear(); }, "The compiled file has no world model"},
        {"world surfaces past the table", [] { lumpModels[0].numSurfaces = 5; },
         "The world model's surfaces 0 .. 5 lie outside the 1 draw surfaces"},
        {"shader out of range", [] { lumpDrawSurfaces[0].shaderNum = 5; },
         "Draw surface 0: shader 5 out of range (1 shaders)"},
        {"vertexes past the table", [] { lumpDrawSurfaces[0].firstVert = 2; },
         "Draw surface 0: vertexes 2 .. 6 outside the table of 4"},
        {"negative vertex count", [] { lumpDrawSurfaces[0].numVerts = -1; }, "Draw surface 0: vertexes 0 .. -1"},
        {"indexes past the table", [] { lumpDrawSurfaces[0].numIndexes = 9; },
         "Draw surface 0: indexes 0 .. 9 outside the table of 6"},
        {"an index past the surface's vertexes", [] { lumpDrawIndexes[4] = 7; },
         "Draw surface 0: index 7 outside its 4 vertexes"},
        {"a patch whose grid is not its vertexes",
         [] {
             lumpDrawSurfaces[0].surfaceType = MST_PATCH;
             // Sets both sides to 3, so the grid asks for 9 control points where the surface has 4
             // vertexes.
             lumpDrawSurfaces[0].patchWidth = lumpDrawSurfaces[0].patchHeight = 3;
         },
         "Draw surface 0: a patch of 3 x 3 control points with 4 vertexes"},
        {"a vertex that is no number", [] { lumpDrawVerts[2].xyz[1] = std::nanf(""); },
         "Draw surface 0: vertex 2 lies outside any level"},
        {"a vertex far outside", [] { lumpDrawVerts[3].xyz[0] = 1e30f; },
         "Draw surface 0: vertex 3 lies outside any level"},
        {"a node tree that loops",
         [] {
             lumpPlanes.push_back(BSPPlane{{1, 0, 0}, -1000});
             // Both children are node 0 itself, so whichever side of the plane a point lies on,
             // the walk down the tree never reaches a leaf.
             lumpNodes.push_back(BSPNode{0, {0, 0}, {}, {}});
         },
         "in a loop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ResetGlobalState();
        AddQuad({.shader = AddShader("preview/grey", GREY)});
        // Comes before the damage, because some cases change or remove the world model.
        FinishWorld();
        c.damage();
        // The whole path from collecting to rendering runs inside the guard, so a case need not
        // say which step finds its fault.
        std::string message = test::ExpectFatal([] {
            std::vector<PlanTriangle> triangles = CollectPlanTriangles();
            RenderPlan(triangles, FitPlanView(triangles, {}, 64), false);
        });
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

// A file with no surface facing up is placed by its world bounds; damaged bounds (no number,
// beyond any level, inside out) once made the scale bar's length no number.
TEST(PreviewView, DamagedWorldBoundsWithoutTrianglesStillGiveAPicture) {
    const float nan = std::nanf("");
    const float inf = INFINITY;
    struct Case {
        const char* name;
        float mins[2];
        float maxs[2];
    };
    const Case cases[] = {
        {"no number", {nan, 0}, {64, 64}},
        {"infinite", {-inf, 0}, {inf, 64}},
        {"beyond any level", {-1e30f, 0}, {1e30f, 64}},
        {"inside out", {64, 64}, {0, 0}},
    };
    test::CleanGlobalState clean;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the model of the case before, so no bound is carried over.
        lumpModels.assign(1, BSPModel{});
        lumpModels[0].mins[0] = c.mins[0];
        lumpModels[0].mins[1] = c.mins[1];
        lumpModels[0].maxs[0] = c.maxs[0];
        lumpModels[0].maxs[1] = c.maxs[1];
        // With neither triangles nor points, the world bounds are all that is left to place the
        // view.
        PlanView view = FitPlanView({}, {}, 64);
        EXPECT_TRUE(std::isfinite(view.pixelsPerUnit) && view.pixelsPerUnit > 0) << view.pixelsPerUnit;
        EXPECT_TRUE(std::isfinite(view.minX) && std::isfinite(view.maxY));
        PreviewImage image(view.width, view.height, PREVIEW_BACKGROUND);
        // The grid and the scale bar both compute with the view, so they have to finish on it as
        // well.
        DrawWorldGrid(image, view);
        DrawScaleBar(image, view);
        // The four kinds of damage must all end in the same bar, so none of the bad values leaks
        // into the scale.
        EXPECT_EQ(ScaleBarUnits(view), 16);
    }
}

TEST(PreviewView, FitsTheLevelIntoTheSizeAboveTheLegend) {
    struct Case {
        const char* name;
        std::vector<Vec3> points;
        int size;
    };
    // The shapes try each side as the longer one. The single point has no extent, so its scale
    // cannot come from dividing the size by the extent. The corridor would be only about 13 pixels
    // high at its scale: 64 * 4096 / 20000.
    const Case cases[] = {
        {"wide", {{-1000, 0, 0}, {3000, 500, 0}}, 1024},
        {"tall", {{0, -2000, 0}, {300, 6000, 0}}, 1024},
        {"square", {{0, 0, 0}, {256, 256, 0}}, 64},
        {"one point", {{5, 5, 5}}, 512},
        {"long corridor", {{0, 0, 0}, {20000, 64, 0}}, 4096},
    };
    test::CleanGlobalState clean;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlanView view = FitPlanView({}, c.points, c.size);
        EXPECT_EQ(std::max(view.width, view.height), c.size);
        // The shorter side must still hold the legend strip, however thin the level is.
        EXPECT_GE(std::min(view.width, view.height), view.legendHeight);
        for (const Vec3& p : c.points) {
            EXPECT_GE(view.PixelX(p.x), 0);
            EXPECT_LE(view.PixelX(p.x), view.width);
            EXPECT_GE(view.PixelY(p.y), 0);
            // Measured against the height without the legend, so no point may fall behind the
            // strip.
            EXPECT_LE(view.PixelY(p.y), view.height - view.legendHeight);
        }
    }
}

TEST(PreviewLegend, ScaleBarAndGridAreWholePowersOfTwoUnits) {
    struct Case {
        const char* name;
        int width;
        float pixelsPerUnit;
        int units;  // the longest power of two within a quarter of the width
    };
    // A quarter of 1024 pixels at scale 1 is 256 units, an exact hit. 1020 gives 255, so the bar
    // drops to 128. 256 pixels at 0.01 cover 25600 units, which leaves 16384. The last case covers
    // 0.16 units, and there the bar stays at 1, the least it can be.
    const Case cases[] = {
        {"a quarter is exactly 256 units", 1024, 1.0f, 256},
        {"just short of 256", 1020, 1.0f, 128},
        {"a large level", 1024, 0.01f, 16384},
        {"less than a unit per quarter", 64, 100.0f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlanView view;
        view.width = c.width;
        view.pixelsPerUnit = c.pixelsPerUnit;
        EXPECT_EQ(ScaleBarUnits(view), c.units);
    }

    // the grid: on the background at every 256 units of x and y, never over a surface
    PlanView view;
    // At one pixel to a unit the positions can be read off directly: x = 0 falls on column 100, x
    // = 256 on column 356, and y = 512 on row 900 - 512 = 388.
    view.width = view.height = 1024;
    view.legendHeight = 48;
    view.minX = -100;
    view.maxY = 900;
    view.pixelsPerUnit = 1;
    PreviewImage image(view.width, view.height, PREVIEW_BACKGROUND);
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 1024; ++x) {
            image.Set(x, y, GREY);  // a surface along the top
        }
    }
    DrawWorldGrid(image, view);
    EXPECT_EQ(image.At(100, 500), PREVIEW_GRID_LINE) << "x = 0";
    EXPECT_EQ(image.At(356, 500), PREVIEW_GRID_LINE) << "x = 256";
    // The column beside the line is still background, so a line is one pixel wide on this side.
    EXPECT_EQ(image.At(101, 500), PREVIEW_BACKGROUND);
    EXPECT_EQ(image.At(500, 900 - 512), PREVIEW_GRID_LINE) << "y = 512";
    // Column 100 carries the line for x = 0, but row 50 lies in the grey band, which must hide it.
    EXPECT_EQ(image.At(100, 50), GREY) << "not over the surface";
    // The legend begins at row 1024 - 48 = 976, so the same line has to stop before row 1000.
    EXPECT_EQ(image.At(100, 1000), PREVIEW_BACKGROUND) << "not in the legend strip";
}

TEST(PreviewLeakTrace, ReadsPointsAndNamesTheBadLine) {
    test::ScratchDir dir;
    // The text mixes what the reader has to accept: a blank line, a carriage return before the
    // line end, an exponent, a negative number, and spaces round the numbers.
    std::vector<Vec3> points = ReadLeakTrace(dir.Write("good.lin", "1 2 3\n\n4.5 -6 7e1\r\n  8 9 10  \n"));
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[1].x, 4.5f);
    EXPECT_EQ(points[1].y, -6.0f);
    EXPECT_EQ(points[1].z, 70.0f);
    EXPECT_EQ(points[2].z, 10.0f);
    // An empty file is no fault; it gives an empty list.
    EXPECT_TRUE(ReadLeakTrace(dir.Write("empty.lin", "")).empty());

    struct Case {
        const char* name;
        const char* text;
        int line;
    };
    const Case cases[] = {
        {"two numbers", "1 2\n", 1},
        {"four numbers", "1 2 3\n1 2 3 4\n", 2},
        {"a word", "1 2 3\n\n1 two 3\n", 3},
        {"not a number", "nan 1 2\n", 1},
        {"too large for a float", "1e99 0 0\n", 1},
        {"far outside any level", "0 0 0\n0 3e6 0\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.Write("bad.lin", c.text);
        std::string message = test::ExpectFatal([&] { ReadLeakTrace(path); });
        // Searching backwards from position 0 can match only at the start, so the message must
        // begin with the path and the line number.
        EXPECT_EQ(message.rfind(path + ":" + std::to_string(c.line) + ": a leak trace line holds three numbers", 0), 0u)
            << message;
    }
}

TEST(PreviewAtlas, EveryPageInItsCellAndTheRestEmpty) {
    // The number of columns is the square root of the page count, rounded up: 4 pages still fit 2
    // columns, 5 need 3, and 10 need 4.
    const std::pair<int, int> columns[] = {{1, 1}, {2, 2}, {4, 2}, {5, 3}, {9, 3}, {10, 4}};
    for (auto [pages, expected] : columns) {
        EXPECT_EQ(AtlasColumns(pages), expected) << pages << " pages";
    }

    test::CleanGlobalState clean;
    EXPECT_EQ(RenderLightmapAtlas().width, 0) << "no pages, no atlas";
    // three pages and a part: the part is no page
    lumpLightBytes.assign(3 * LIGHTMAP_BYTES + 100, 0);
    for (size_t page = 0; page < 3; ++page) {
        for (size_t i = 0; i < LIGHTMAP_BYTES; ++i) {
            lumpLightBytes[page * LIGHTMAP_BYTES + i] = static_cast<uint8_t>(10 * (page + 1));
        }
        // one marked luxel per page, at (page, 127 - page)
        size_t at = page * LIGHTMAP_BYTES + ((127 - page) * 128 + page) * 3;
        // Only the first channel is raised, so the mark also shows whether the channels keep their
        // order.
        lumpLightBytes[at] = 200;
    }
    PreviewImage atlas = RenderLightmapAtlas();
    // Three pages take 2 columns and 2 rows. Each cell is 128 pixels and one grid line, and one
    // more line closes the far side: 2 * 129 + 1 = 259.
    ASSERT_EQ(atlas.width, 2 * 129 + 1);
    ASSERT_EQ(atlas.height, 2 * 129 + 1);
    for (int page = 0; page < 3; ++page) {
        SCOPED_TRACE(page);
        // Page 2 goes to column 0 of the second row, so its first pixel is at (1, 130).
        int left = 1 + (page % 2) * 129;
        int top = 1 + (page / 2) * 129;
        uint8_t fill = static_cast<uint8_t>(10 * (page + 1));
        EXPECT_EQ(atlas.At(left + 5, top + 5), (PreviewColor{fill, fill, fill}));
        // The stored row is counted from the top of the cell, so the atlas does not turn pages
        // upside down. For page 1 the mark at column 1, row 126 lands on (131, 127).
        EXPECT_EQ(atlas.At(left + page, top + 127 - page), (PreviewColor{200, fill, fill}));
        EXPECT_EQ(atlas.At(left - 1, top + 5), PREVIEW_GRID);
        EXPECT_EQ(atlas.At(left + 128, top + 5), PREVIEW_GRID);
        EXPECT_EQ(atlas.At(left + 5, top + 128), PREVIEW_GRID);
    }
    // The middle of the fourth cell, for which there is no page; the 100 bytes left over must not
    // be drawn there.
    EXPECT_EQ(atlas.At(1 + 129 + 64, 1 + 129 + 64), PREVIEW_EMPTY_CELL);
}

TEST(PreviewPNG, DecodesToTheSamePixels) {
    test::ScratchDir dir;
    // A single pixel, and two sizes whose rows are not a multiple of four bytes, so padding added
    // to a row would show.
    for (auto [w, h] : {std::pair{1, 1}, std::pair{3, 2}, std::pair{17, 5}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        PreviewImage image(w, h, PreviewColor{});
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // The largest values are 16 * 15 = 240 and 4 * 50 = 200, so nothing wraps, and
                // each pixel of a picture has a colour of its own.
                image.Set(x, y, PreviewColor{static_cast<uint8_t>(x * 15), static_cast<uint8_t>(y * 50), 7});
            }
        }
        WritePNGFile(dir / "picture.png", image);
        test::DecodedPNG png = test::ReadPNG(dir / "picture.png");
        ASSERT_EQ(png.width, w) << png.error;
        ASSERT_EQ(png.height, h);
        EXPECT_TRUE(png.rgb == image.rgb);
    }
}

TEST(PreviewPNG, AFailedWriteKeepsTheEarlierPicture) {
    test::ScratchDir dir;
    std::string path = dir / "picture.png";
    WritePNGFile(path, PreviewImage(4, 4, RED));
    std::string before = test::ReadFileBytes(path);
    // An image without pixels makes the write fail for a path that can be written, so the failure
    // comes after a good picture is already there.
    std::string message = test::ExpectFatal([&] { WritePNGFile(path, PreviewImage()); });
    EXPECT_NE(message.find("Error writing " + path), std::string::npos) << message;
    // The earlier file has to be the same to the byte, neither emptied nor cut short by the
    // attempt.
    EXPECT_EQ(test::ReadFileBytes(path), before);
    // With the directory missing, the failure comes at opening and has a message of its own.
    message = test::ExpectFatal([&] { WritePNGFile(dir / "no/such/dir/picture.png", PreviewImage(4, 4, RED)); });
    EXPECT_NE(message.find("Error opening"), std::string::npos) << message;
}

TEST(PreviewOptions, BadCommandLinesAreFatal) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    };
    // In the second and third cases the last word is a switch where the level should be, which
    // counts as no level. 63 and 4097 lie just outside the accepted 64 to 4096.
    const Case cases[] = {
        {"no level", {"-preview"}, "Usage: korvex -preview [-v] [-size N] level"},
        {"size as the level", {"-preview", "-size"}, "Usage: korvex -preview [-v] [-size N] level"},
        {"verbose as the level", {"-preview", "-size", "100", "-v"}, "Usage: korvex -preview [-v] [-size N] level"},
        {"size below the least", {"-preview", "-size", "63", "a"}, "-size 63: the picture's longer side must be 64 to 4096 pixels"},
        {"size above the most", {"-preview", "-size", "4097", "a"}, "-size 4097: the picture's longer side"},
        {"size not a number", {"-preview", "-size", "big", "a"}, "-size needs a whole number, not \"big\""},
        {"unknown option", {"-preview", "-sise", "256", "a"}, "Unknown option \"-sise\""},
    };
    test::CleanGlobalState clean;
    // Catches what the mode prints on its way to the fatal error, so the test log stays short.
    test::MessageCapture quiet;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string message = test::ExpectFatal([&] { RunPreviewMode(c.args); });
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

}  // namespace
}  // namespace korvex
