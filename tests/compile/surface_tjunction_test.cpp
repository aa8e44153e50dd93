#include "compile/surface_tjunction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/entities.h"
#include "common/shaders.h"
#include "compile/compile_options.h"
#include "compile/map_brush.h"
#include "compile/map_parser.h"
#include "compile/surface.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"
#include "tests/support/map_text.h"

namespace korvex {
namespace {

using test::EntityText;
using test::LoadMapText;
using test::PlainBox;

Vec3 Pos(const DrawVert& v) { return Vec3{v.xyz[0], v.xyz[1], v.xyz[2]}; }

bool Same(const Vec3& a, const Vec3& b) { return Vec3Length(a - b) < 1e-4f; }

std::vector<Vec3> Positions(const DrawSurf& ds) {
    std::vector<Vec3> out;
    for (const DrawVert& v : ds.verts) {
        out.push_back(Pos(v));
    }
    return out;
}

void ExpectPolygon(const DrawSurf& ds, const std::vector<Vec3>& expected) {
    std::vector<Vec3> got = Positions(ds);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_TRUE(Same(got[i], expected[i]))
            << "vertex " << i << ": (" << got[i].x << " " << got[i].y << " " << got[i].z << ")";
    }
}

// Vertexes of any surface that sit inside an edge of a face (on the segment, away from its
// ends): the cracks a renderer would show.
int CountTJunctions() {
    int found = 0;
    for (const DrawSurf& face : drawSurfs) {
        if (face.surfaceType != DS_FACE) {
            continue;
        }
        for (int i = 0; i < face.vertCount(); ++i) {
            Vec3 a = Pos(face.verts[static_cast<size_t>(i)]);
            Vec3 b = Pos(face.verts[static_cast<size_t>((i + 1) % face.vertCount())]);
            Vec3 dir;
            float length = Vec3Normalize(b - a, dir);
            for (const DrawSurf& other : drawSurfs) {
                for (const DrawVert& v : other.verts) {
                    Vec3 p = Pos(v);
                    float along = DotProduct(p - a, dir);
                    Vec3 off = (p - a) - dir * along;
                    found += (along > 0.1f && along < length - 0.1f && Vec3Length(off) < 0.01f) ? 1 : 0;
                }
            }
        }
    }
    return found;
}

class TJunctions : public ::testing::Test {
protected:
    test::CleanGlobalState state;
    test::MapLoadGuard guard;

    void SetUp() override {
        compileOptions = CompileOptions{};
        entities.emplace_back();  // the world, whose surfaces start at 0
    }
    void TearDown() override { compileOptions = CompileOptions{}; }

    static ShaderInfo* Shader(const std::string& name) {
        ShaderInfo* si = NewShaderInfo("textures/" + name);
        si->imageWidth = si->textureWidth = 64;
        si->imageHeight = si->textureHeight = 64;
        return si;
    }

    // Loads the world's brushes and makes a face surface from every side with a face.
    static void MakeFaces(const std::string& body) {
        LoadMapText(EntityText("worldspawn", body));
        entities.at(0).firstDrawSurf = static_cast<int>(drawSurfs.size());
        for (auto& brush : entityGeometry.at(0).brushes) {
            for (BrushSide& side : brush->sides) {
                if (side.faceWinding && side.shader) {
                    DrawSurfaceForSide(0, *brush, side, *side.faceWinding);
                }
            }
        }
    }

    // The face surface on the plane facing `normal` through `point`, whose bounds hold `inside`.
    static DrawSurf* FaceAt(const Vec3& normal, float dist, const Vec3& inside) {
        for (DrawSurf& ds : drawSurfs) {
            if (ds.surfaceType != DS_FACE || ds.verts.empty()) {
                continue;
            }
            const DrawVert& v = ds.verts[0];
            Vec3 n{v.normal[0], v.normal[1], v.normal[2]};
            if (!Same(n, normal) || std::fabs(DotProduct(Pos(v), n) - dist) > 1e-3f) {
                continue;
            }
            Vec3 mins, maxs;
            ResetBounds(mins, maxs);
            for (const DrawVert& w : ds.verts) {
                ExtendBounds(Pos(w), mins, maxs);
            }
            bool holds = true;
            for (int k = 0; k < 3; ++k) {
                holds = holds && inside[k] >= mins[k] - 1e-3f && inside[k] <= maxs[k] + 1e-3f;
            }
            if (holds) {
                return &ds;
            }
        }
        return nullptr;
    }

    // A face record of the given corners, normal +z, white.
    static DrawSurf* Face(const std::vector<Vec3>& points, ShaderInfo* shader = nullptr) {
        DrawSurf* ds = AllocDrawSurf(DS_FACE);
        ds->shader = shader;
        for (const Vec3& p : points) {
            DrawVert v;
            for (int k = 0; k < 3; ++k) {
                v.xyz[k] = p[k];
            }
            v.normal[2] = 1;
            v.st[0] = p.x / 8;
            v.st[1] = p.y / 8;
            for (uint8_t& c : v.color) {
                c = 255;
            }
            ds->verts.push_back(v);
        }
        return ds;
    }

    // A patch of one row of control points; each straight three-point span gives an edge.
    static DrawSurf* PatchRow(const std::vector<Vec3>& points) {
        DrawSurf* ds = AllocDrawSurf(DS_PATCH);
        ds->patchWidth = static_cast<int>(points.size());
        ds->patchHeight = 1;
        for (const Vec3& p : points) {
            DrawVert v;
            for (int k = 0; k < 3; ++k) {
                v.xyz[k] = p[k];
            }
            ds->verts.push_back(v);
        }
        return ds;
    }
};

// A floor 64 x 64 x 16 and a small box on it whose +X side lies on the floor's +X plane, from
// y = -16 to 16: its corner (64, 16, 16) lies inside the floor top's edge x = 64, and the
// floor's corner (64, 0, 16) inside the small box's bottom edge.
constexpr float FLOOR_TOP = 16;

TEST_F(TJunctions, BoxOnFloorEdgeGivesTheFloorExactlyTheCornerOnItsEdge) {
    Shader("test/wall");
    MakeFaces(PlainBox({0, 0, 0}, {64, 64, 16}) + PlainBox({48, -16, 16}, {64, 16, 32}));
    DrawSurf* top = FaceAt({0, 0, 1}, FLOOR_TOP, {32, 32, 16});
    ASSERT_NE(top, nullptr);
    std::vector<Vec3> before = Positions(*top);
    ASSERT_EQ(before.size(), 4u);
    ASSERT_GT(CountTJunctions(), 0);

    TJunctionCounts counts = FixTJunctions(0);

    top = FaceAt({0, 0, 1}, FLOOR_TOP, {32, 32, 16});
    ASSERT_NE(top, nullptr);
    ASSERT_EQ(top->vertCount(), 5);
    // the new vertex sits between the corners (64, 0) and (64, 64), in polygon order
    int added = -1;
    for (int i = 0; i < 5; ++i) {
        if (Same(Pos(top->verts[static_cast<size_t>(i)]), {64, 16, 16})) {
            added = i;
        }
    }
    ASSERT_GE(added, 0);
    Vec3 prev = Pos(top->verts[static_cast<size_t>((added + 4) % 5)]);
    Vec3 next = Pos(top->verts[static_cast<size_t>((added + 1) % 5)]);
    EXPECT_TRUE((Same(prev, {64, 0, 16}) && Same(next, {64, 64, 16})) ||
                (Same(prev, {64, 64, 16}) && Same(next, {64, 0, 16})));
    const DrawVert& v = top->verts[static_cast<size_t>(added)];
    EXPECT_EQ(v.normal[2], 1.0f);
    EXPECT_EQ(v.color[0], 255);
    EXPECT_EQ(v.color[3], 255);
    // the floor's +X side, the small box's +X side and its bottom gain one vertex each as well
    EXPECT_EQ(counts.vertsAdded, 4);
    EXPECT_EQ(CountTJunctions(), 0);
    EXPECT_EQ(counts.degenerateEdges, 0);
    EXPECT_EQ(counts.nonAxialEdgeLines, 0);
    EXPECT_EQ(counts.brokenSurfacesRemoved, 0);
}

TEST_F(TJunctions, NoTJuncOptionLeavesEverySurfaceAlone) {
    Shader("test/wall");
    MakeFaces(PlainBox({0, 0, 0}, {64, 64, 16}) + PlainBox({48, -16, 16}, {64, 16, 32}));
    std::vector<std::vector<DrawVert>> before;
    for (const DrawSurf& ds : drawSurfs) {
        before.push_back(ds.verts);
    }
    compileOptions.notjunc = true;
    test::MessageCapture capture;
    verbose = true;
    FixTJunctions(0);
    ASSERT_EQ(drawSurfs.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_TRUE(drawSurfs[i].verts == before[i]) << "surface " << i;
    }
    EXPECT_EQ(capture.text().find("FixTJunctions"), std::string::npos);
}

// A shader with noTJunc or autosprite takes no part: its corners are not offered to others and
// it gains none.
TEST_F(TJunctions, ShadersWithNoTJuncOrAutospriteAreSkipped) {
    struct Case {
        const char* name;
        bool floorSkipped;
        bool boxSkipped;
        bool byAutosprite;
        int floorTopVerts;
        int boxSideVerts;
    };
    const Case cases[] = {
        {"both take part", false, false, false, 5, 5},
        {"box noTJunc", false, true, false, 4, 4},
        {"floor noTJunc", true, false, false, 4, 4},
        {"box autosprite", false, true, true, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetDrawSurfaces();
        ResetShaderInfo();
        Shader("test/floor")->noTJunc = c.floorSkipped ? 1 : 0;
        ShaderInfo* box = Shader("test/box");
        (c.byAutosprite ? box->autosprite : box->noTJunc) = c.boxSkipped ? 1 : 0;
        MakeFaces(PlainBox({0, 0, 0}, {64, 64, 16}, "test/floor") + PlainBox({48, -16, 16}, {64, 16, 32}, "test/box"));
        FixTJunctions(0);
        DrawSurf* top = FaceAt({0, 0, 1}, FLOOR_TOP, {32, 32, 16});
        DrawSurf* side = FaceAt({1, 0, 0}, 64, {64, 0, 24});
        ASSERT_NE(top, nullptr);
        ASSERT_NE(side, nullptr);
        EXPECT_EQ(top->vertCount(), c.floorTopVerts);
        EXPECT_EQ(side->vertCount(), c.boxSideVerts);
    }
}

// Boxes along the floor's y = 0 edge: the floor top and the floor's -Y side share that edge and
// run it in opposite directions; both gain every corner on it, in order along the edge.
TEST_F(TJunctions, CollinearCornersAreInsertedInOrderAlongTheEdge) {
    Shader("test/wall");
    MakeFaces(PlainBox({0, 0, 0}, {128, 64, 16}) + PlainBox({16, 0, 16}, {32, 16, 32}) +
              PlainBox({48, 0, 16}, {64, 16, 32}) + PlainBox({96, 0, 16}, {112, 16, 32}));
    FixTJunctions(0);
    const float expected[] = {0, 16, 32, 48, 64, 96, 112, 128};
    for (Vec3 normal : {Vec3{0, 0, 1}, Vec3{0, -1, 0}}) {
        SCOPED_TRACE(normal.z == 1 ? "top" : "side");
        DrawSurf* face = FaceAt(normal, normal.z == 1 ? FLOOR_TOP : 0, {64, 0, normal.z == 1 ? 16.0f : 8.0f});
        ASSERT_NE(face, nullptr);
        ASSERT_EQ(face->vertCount(), 4 + 6);
        // walk the polygon from the corner (0, 0, 16) over the vertexes on the edge
        int start = -1;
        for (int i = 0; i < face->vertCount(); ++i) {
            start = Same(Pos(face->verts[static_cast<size_t>(i)]), {0, 0, 16}) ? i : start;
        }
        ASSERT_GE(start, 0);
        int n = face->vertCount();
        int step = Pos(face->verts[static_cast<size_t>((start + 1) % n)]).y == 0 &&
                           Pos(face->verts[static_cast<size_t>((start + 1) % n)]).z == 16
                       ? 1
                       : n - 1;
        for (int k = 0; k < 8; ++k) {
            Vec3 p = Pos(face->verts[static_cast<size_t>((start + k * step) % n)]);
            EXPECT_TRUE(Same(p, {expected[k], 0, 16})) << k << ": " << p.x << " " << p.y << " " << p.z;
        }
    }
    EXPECT_EQ(CountTJunctions(), 0);
}

// A 10 x 10 square (0,0) (10,0) (10,10) (0,10) or a triangle, with points put on its edges by
// straight one-row patches (whose own middle points are not offered): where the fan starts.
TEST_F(TJunctions, FanStartsWhereNoSliverTriangleIsMade) {
    struct Case {
        const char* name;
        std::vector<Vec3> face;
        std::vector<std::vector<Vec3>> carriers;
        std::vector<Vec3> result;
        int natural, rotated, cantOrder;
    };
    const std::vector<Vec3> square = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
    const std::vector<Vec3> triangle = {{0, 0, 0}, {9, 0, 0}, {0, 9, 0}};
    const Case cases[] = {
        {"point on the second edge", square, {{{10, 5, 0}, {10, 12, 0}, {10, 19, 0}}},
         {{0, 0, 0}, {10, 0, 0}, {10, 5, 0}, {10, 10, 0}, {0, 10, 0}}, 1, 0, 0},
        {"point on the first edge", square, {{{5, 0, 0}, {12, 0, 0}, {19, 0, 0}}},
         {{5, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}}, 0, 1, 0},
        {"point on the closing edge", square, {{{0, 5, 0}, {0, 12, 0}, {0, 19, 0}}},
         {{10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 5, 0}, {0, 0, 0}}, 0, 1, 0},
        {"two points on every edge", triangle,
         {{{3, 0, 0}, {4.5f, 0, 0}, {6, 0, 0}},
          {{6, 3, 0}, {4.5f, 4.5f, 0}, {3, 6, 0}},
          {{0, 6, 0}, {0, 4.5f, 0}, {0, 3, 0}}},
         {{0, 0, 0}, {3, 0, 0}, {6, 0, 0}, {9, 0, 0}, {6, 3, 0}, {3, 6, 0}, {0, 9, 0}, {0, 6, 0}, {0, 3, 0}}, 0, 0, 1},
        {"bent patch span offers nothing", square, {{{5, 0, 0}, {12, 0.2f, 0}, {19, 0, 0}}},
         {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}}, 1, 0, 0},
        {"nearly straight patch span offers its ends", square, {{{10, 5, 0}, {10.05f, 12, 0}, {10, 19, 0}}},
         {{0, 0, 0}, {10, 0, 0}, {10, 5, 0}, {10, 10, 0}, {0, 10, 0}}, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetDrawSurfaces();
        size_t faceNum = drawSurfs.size();
        Face(c.face);
        std::vector<std::vector<Vec3>> carriers = c.carriers;
        for (const auto& carrier : carriers) {
            PatchRow(carrier);
        }
        std::vector<std::vector<DrawVert>> patchesBefore;
        for (size_t i = faceNum + 1; i < drawSurfs.size(); ++i) {
            patchesBefore.push_back(drawSurfs[i].verts);
        }
        TJunctionCounts counts = FixTJunctions(0);
        ExpectPolygon(drawSurfs[faceNum], c.result);
        EXPECT_EQ(counts.naturallyOrdered, c.natural);
        EXPECT_EQ(counts.rotatedOrders, c.rotated);
        EXPECT_EQ(counts.cantOrder, c.cantOrder);
        EXPECT_EQ(counts.vertsAdded, static_cast<int>(c.result.size() - c.face.size()));
        for (size_t i = 0; i < patchesBefore.size(); ++i) {
            EXPECT_TRUE(drawSurfs[faceNum + 1 + i].verts == patchesBefore[i]) << "patch " << i << " changed";
        }
    }
}

TEST_F(TJunctions, InsertedVertexInterpolatesTextureAndColour) {
    DrawSurf* face = Face({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}});
    face->verts[1].color[0] = 0;    // red 0 at (10, 0), 255 at (10, 10)
    face->verts[1].color[3] = 100;
    PatchRow({{10, 2.5f, 0}, {10, 12, 0}, {10, 21.5f, 0}});
    FixTJunctions(0);
    ASSERT_EQ(face->vertCount(), 5);
    const DrawVert& v = face->verts[2];
    ASSERT_TRUE(Same(Pos(v), {10, 2.5f, 0}));
    EXPECT_FLOAT_EQ(v.st[0], 10.0f / 8);
    EXPECT_FLOAT_EQ(v.st[1], 2.5f / 8);
    EXPECT_EQ(v.color[0], 63);   // 0 + 0.25 x 255, truncated
    EXPECT_EQ(v.color[3], 138);  // 100 + 0.25 x 155, truncated
    EXPECT_EQ(v.color[1], 255);
}

// Two corners 0.2 apart along a line are one point: only the first met is kept.
TEST_F(TJunctions, PointWithinAQuarterOfAnotherIsNotAddedTwice) {
    struct Case {
        const char* name;
        std::vector<Vec3> other;
        float kept;
    };
    const Case cases[] = {
        {"4.2 first", {{4, 0, 0}, {4, -5, 0}, {4.2f, -5, 0}, {4.2f, 0, 0}}, 4.2f},
        {"4 first", {{4, 0, 0}, {4.2f, 0, 0}, {4.2f, -5, 0}, {4, -5, 0}}, 4.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetDrawSurfaces();
        DrawSurf* square = Face({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}});
        Face(c.other);
        FixTJunctions(0);
        square = &drawSurfs[0];
        ExpectPolygon(*square, {{c.kept, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}});
    }
}

// A line is found from its planes alone: an edge across it whose ends both lie within 0.25 of
// it (here a 0.2 long edge along x and two long near-vertical ones) joins it and offers its ends.
TEST_F(TJunctions, ShortEdgeAcrossALineJoinsIt) {
    DrawSurf* square = Face({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}});
    Face({{0, 5, 0}, {0.2f, 5, 0}, {0.1f, -20, 0}});
    TJunctionCounts counts = FixTJunctions(0);
    EXPECT_EQ(counts.axialEdgeLines, 4);
    EXPECT_EQ(counts.nonAxialEdgeLines, 0);
    ExpectPolygon(*square, {{10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 5, 0}, {0, 0, 0}});
}

// Diagonal edges are put off and lined up afterwards: the short diagonal makes the line, the
// long one joins it and gains the short one's far corner.
TEST_F(TJunctions, DiagonalEdgesMeetOnOneLineInTheSecondPass) {
    DrawSurf* big = Face({{0, 0, 0}, {10, 10, 0}, {10, 0, 0}});
    Face({{5, 5, 0}, {10, 10, 0}, {5, 10, 0}});
    TJunctionCounts counts = FixTJunctions(0);
    EXPECT_EQ(counts.nonAxialEdgeLines, 1);
    EXPECT_EQ(counts.axialEdgeLines, 4);
    ASSERT_EQ(big->vertCount(), 4);
    std::vector<Vec3> got = Positions(*big);
    int found = 0;
    for (const Vec3& p : got) {
        found += Same(p, {5, 5, 0}) ? 1 : 0;
    }
    EXPECT_EQ(found, 1);
}

// Edges shorter than 0.1 get no line; afterwards such an edge of a face is welded, the face
// keeps its other vertexes, and a triangle is never reduced.
TEST_F(TJunctions, ShortEdgesAreCountedAndWelded) {
    DrawSurf* quad = Face({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {9.95f, 10, 0}});
    quad->verts[2].st[0] = 1;
    quad->verts[3].st[0] = 2;
    quad->verts[2].color[1] = 100;
    DrawSurf* triangle = Face({{20, 0, 0}, {20.05f, 0, 0}, {25, 5, 0}});
    DrawSurf* pair = Face({{30, 0, 0}, {31, 0, 0}});
    test::MessageCapture capture;
    verbose = true;
    TJunctionCounts counts = FixTJunctions(0);
    EXPECT_EQ(counts.degenerateEdges, 2);
    // the welded face is still a polygon and stays
    ExpectPolygon(*quad, {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}});
    EXPECT_EQ(quad->surfaceType, DS_FACE);
    EXPECT_FLOAT_EQ(quad->verts[2].st[0], 1.5f);
    EXPECT_EQ(quad->verts[2].color[1], 177);  // (100 + 255) / 2
    EXPECT_EQ(triangle->vertCount(), 3);
    // a face of two vertexes is no polygon: removed
    EXPECT_EQ(pair->surfaceType, DS_NONE);
    EXPECT_EQ(pair->vertCount(), 0);
    EXPECT_EQ(counts.brokenSurfacesRemoved, 1);
    EXPECT_NE(capture.text().find("WARNING: Degenerate T-junction edge found, fixing...\n"), std::string::npos);
    EXPECT_NE(capture.text().find("        2 degenerate edges\n"), std::string::npos);
    EXPECT_NE(capture.text().find("        1 broken (degenerate) surfaces removed\n"), std::string::npos);
}

TEST_F(TJunctions, OnlyTheEntitysOwnSurfacesTakePart) {
    DrawSurf* earlier = Face({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}});
    entities.emplace_back();
    entities[1].firstDrawSurf = static_cast<int>(drawSurfs.size());
    PatchRow({{5, 0, 0}, {12, 0, 0}, {19, 0, 0}});
    FixTJunctions(1);
    EXPECT_EQ(earlier->vertCount(), 4);
}

// The hashed line search must find exactly the line a scan of the whole table finds: a crowded
// scene of small rectangles, triangles and patch rows on a fine grid, where many edges end
// within 0.25 of lines of other directions, repaired both ways.
TEST_F(TJunctions, HashedSearchGivesThePlainScansResult) {
    std::mt19937 rng(7);
    auto coord = [&] { return static_cast<float>(rng() % 160) / 8.0f; };
    auto small = [&] { return static_cast<float>(rng() % 5) / 8.0f; };
    for (int i = 0; i < 300; ++i) {
        float x = coord(), y = coord(), z = static_cast<float>(rng() % 3) / 8.0f;
        switch (rng() % 4) {
        case 0:
            Face({{x, y, z}, {x + 1 + coord() / 4, y, z}, {x + 1 + coord() / 4, y + 1 + coord() / 4, z},
                  {x, y + 1, z}});
            break;
        case 1:
            Face({{x, y, z}, {x + small() + 0.125f, y + small(), z},
                  {x + coord() / 2, y + 3 + coord() / 2, z + small()}});
            break;
        case 2:
            Face({{x, y, z}, {coord(), coord(), z}, {coord(), coord(), z + small()}});
            break;
        default:
            PatchRow({{x, y, z}, {x + 1, y + small() / 4, z}, {x + 2, y, z}, {x + 2, y + 1, z}, {x + 2, y + 2, z}});
            break;
        }
    }
    const std::vector<DrawSurf> scene = drawSurfs;
    TJunctionCounts plain = FixTJunctions(0, EdgeLineSearch::PlainScan);
    std::vector<DrawSurf> plainResult = drawSurfs;
    drawSurfs = scene;
    TJunctionCounts hashed = FixTJunctions(0, EdgeLineSearch::Hashed);
    EXPECT_TRUE(hashed == plain);
    EXPECT_GT(plain.vertsAdded, 100);
    EXPECT_GT(plain.nonAxialEdgeLines, 50);
    ASSERT_EQ(drawSurfs.size(), plainResult.size());
    for (size_t i = 0; i < drawSurfs.size(); ++i) {
        EXPECT_TRUE(drawSurfs[i].verts == plainResult[i].verts) << "surface " << i;
    }
}

// Edges with an end that is not a number, or so long that the length overflows, have no
// direction: they are counted as degenerate and make no line that others could join.
TEST_F(TJunctions, EdgesWithoutAFiniteLengthJoinNoLine) {
    const float nan = std::nanf("");
    DrawSurf* square = Face({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}});
    Face({{5, 0, 0}, {1e30f, 1e30f, 0}, {7, -3, 0}});
    Face({{nan, 0, 0}, {3, 7, 0}, {3, 4, 0}});
    Face({{0, 5, 0}, {0, -3, 0}, {-1, -3, 0}});
    TJunctionCounts counts = FixTJunctions(0);
    EXPECT_EQ(counts.degenerateEdges, 4);
    // the square gains the corners of the ordinary edges on its lines only
    ExpectPolygon(*square, {{10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 5, 0}, {0, 0, 0}});
}

TEST(TJunctionGeometry, PerpendicularPairIsOrthonormal) {
    const Vec3 dirs[] = {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {0.6f, 0.8f, 0}, {0.48f, 0.6f, 0.64f}};
    for (const Vec3& d : dirs) {
        Vec3 a, b;
        PerpendicularPair(d, a, b);
        EXPECT_NEAR(Vec3Length(a), 1, 1e-6);
        EXPECT_NEAR(Vec3Length(b), 1, 1e-6);
        EXPECT_NEAR(DotProduct(a, d), 0, 1e-6);
        EXPECT_NEAR(DotProduct(b, d), 0, 1e-6);
        EXPECT_NEAR(DotProduct(a, b), 0, 1e-6);
    }
    Vec3 a, b;
    PerpendicularPair({1, 0, 0}, a, b);
    EXPECT_TRUE(Same(a, {0, -1, 0}));
    EXPECT_TRUE(Same(b, {0, 0, 1}));
}

TEST(TJunctionGeometry, CollinearEdgeWithinATenth) {
    EXPECT_TRUE(IsCollinearEdge({0, 0, 0}, {5, 0.09f, 0}, {10, 0, 0}));
    EXPECT_FALSE(IsCollinearEdge({0, 0, 0}, {5, 0.11f, 0}, {10, 0, 0}));
    EXPECT_TRUE(IsCollinearEdge({0, 0, 0}, {20, 0, 0}, {10, 0, 0}));  // beyond the end is on the line
    EXPECT_FALSE(IsCollinearEdge({1, 1, 1}, {1, 1, 1}, {1, 1, 1}));
}

// The working tables grow past the sizes they once stopped at; the per-face limit is reached
// and then passed.
class TJunctionLimits : public TJunctions {};

// The size both working tables were once fixed at.
constexpr int OLD_TABLE_SIZE = 65536;

TEST_F(TJunctionLimits, EdgeLinesGrowWithTheLevel) {
    // unit squares at (2k, 2k): four lines of their own each
    const int count = OLD_TABLE_SIZE / 4 + 1;
    for (int k = 0; k < count; ++k) {
        float o = static_cast<float>(2 * k);
        Face({{o, o, 0}, {o + 1, o, 0}, {o + 1, o + 1, 0}, {o, o + 1, 0}});
    }
    EXPECT_EQ(FixTJunctions(0).axialEdgeLines, 4 * count);
}

TEST_F(TJunctionLimits, PutOffEdgesGrowWithTheLevel) {
    // copies of one triangle: each puts off its diagonal, which all share one line
    for (int k = 0; k < OLD_TABLE_SIZE + 1; ++k) {
        Face({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    }
    EXPECT_EQ(FixTJunctions(0).nonAxialEdgeLines, 1);
}

// A face that gains more points than one surface holds is split into pieces round a centre
// vertex: every piece fits, together they cover the square once, and every point of the row
// stays a vertex of the pieces, so no crack opens.
TEST_F(TJunctionLimits, FacesPastTheSurfaceLimitAreSplitIntoPiecesThatFit) {
    struct Case {
        const char* name;
        int points;  // span ends of the patch row inside the square's edge
        size_t pieces;
    };
    const Case cases[] = {
        {"exactly the limit", MAX_SURFACE_VERTS - 4, 1},
        {"one past the limit", MAX_SURFACE_VERTS - 3, 2},
        // every point on one edge: a fan from a corner would give pieces lying on that edge
        {"one edge of four pieces' worth", 4 * MAX_SURFACE_VERTS, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetDrawSurfaces();
        const float side = static_cast<float>(4 * c.points);
        Face({{0, 0, 0}, {side, 0, 0}, {side, side, 0}, {0, side, 0}});
        std::vector<Vec3> row;
        for (int i = 0; i <= 2 * (c.points - 1); ++i) {
            row.push_back({static_cast<float>(1 + 2 * i), 0, 0});
        }
        PatchRow(row);
        TJunctionCounts counts = FixTJunctions(0);
        EXPECT_EQ(counts.totalVerts, c.points + 4);
        EXPECT_EQ(static_cast<size_t>(counts.splitPieces), c.pieces - 1);
        float area = 0;
        size_t pieces = 0;
        std::set<float> onEdge;  // the pieces' vertexes along y = 0
        for (const DrawSurf& ds : drawSurfs) {
            if (ds.surfaceType != DS_FACE) {
                continue;
            }
            ++pieces;
            EXPECT_LE(ds.verts.size(), static_cast<size_t>(MAX_SURFACE_VERTS));
            for (const DrawVert& v : ds.verts) {
                if (v.xyz[1] == 0) {
                    onEdge.insert(v.xyz[0]);
                }
            }
            for (size_t k = 1; k + 1 < ds.verts.size(); ++k) {
                Vec3 e1 = Pos(ds.verts[k]) - Pos(ds.verts[0]);
                Vec3 e2 = Pos(ds.verts[k + 1]) - Pos(ds.verts[0]);
                area += 0.5f * Vec3Length(CrossProduct(e1, e2));
            }
        }
        EXPECT_EQ(pieces, c.pieces);
        EXPECT_NEAR(area, side * side, side * side * 1e-5f);
        EXPECT_EQ(onEdge.size(), static_cast<size_t>(c.points) + 2) << "the square's two corners and every span end";
    }
}

}  // namespace
}  // namespace korvex
