/*
 * Follows brush faces through the compiler's surface stage: map text is loaded into brushes, sides
 * are culled or clipped into a tree, and what is left becomes entries in the global drawSurfs
 * table, which are then subdivided, classified and tidied. Tests enter that path at different
 * points, some from map text and some with surfaces built by hand. Shader records are made before
 * the map text that names them is loaded, and changing a record afterwards affects surfaces drawn
 * later. The surface table, shaders, planes and options are shared state, so the fixture and the
 * table-driven loops reset what they reuse. The last part adds a small hand-made tree to test
 * clipping.
 */
#include "compile/surface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/entities.h"
#include "common/planes.h"
#include "common/shaders.h"
#include "common/surface_parms.h"
#include "compile/bsp_tree.h"
#include "compile/compile_options.h"
#include "compile/map_brush.h"
#include "compile/map_parser.h"
#include "tests/support/guards.h"
#include "tests/support/map_text.h"

namespace korvex {
namespace {

using test::BracketSide;
using test::EntityText;
using test::LoadMapText;
using test::PlainBox;

constexpr int32_t SURF_SKY = 0x4;
constexpr int32_t SURF_NODRAW = 0x80;
constexpr int32_t SURF_NOLIGHTMAP = 0x800;

void ExpectVec(const Vec3& v, float x, float y, float z) {
    EXPECT_NEAR(v.x, x, 1e-4f);
    EXPECT_NEAR(v.y, y, 1e-4f);
    EXPECT_NEAR(v.z, z, 1e-4f);
}

Vec3 Pos(const DrawVert& v) { return Vec3{v.xyz[0], v.xyz[1], v.xyz[2]}; }

// Each side is given by its outward normal and a point on its plane. The corner mins lies on all
// three negative faces and maxs on all three positive ones, so two corners describe the box.
std::string BracketBox(const Vec3& mins, const Vec3& maxs, const std::string& shader = "test/wall") {
    std::string text = "{\nbrushDef\n{\n";
    text += BracketSide({-1, 0, 0}, mins, shader);
    text += BracketSide({1, 0, 0}, maxs, shader);
    text += BracketSide({0, -1, 0}, mins, shader);
    text += BracketSide({0, 1, 0}, maxs, shader);
    text += BracketSide({0, 0, -1}, mins, shader);
    text += BracketSide({0, 0, 1}, maxs, shader);
    return text + "}\n}\n";
}

// The surface table is global and outlives a test, so it is emptied on both sides of each one; the
// counts checked below depend on starting from zero.
class Surfaces : public ::testing::Test {
protected:
    test::MapLoadGuard guard;

    Surfaces() { ResetDrawSurfaces(); }
    ~Surfaces() override { ResetDrawSurfaces(); }

    // A shader record with a texture of the given size, so that no image is looked for.
    static ShaderInfo* Shader(const std::string& name, int width = 64, int height = 64) {
        ShaderInfo* si = NewShaderInfo("textures/" + name);
        si->imageWidth = si->textureWidth = width;
        si->imageHeight = si->textureHeight = height;
        return si;
    }
    // Entity 0 is the world. The at() call throws if no geometry exists yet, so a map has to be
    // loaded first.
    static BrushList& World() { return entityGeometry.at(0).brushes; }

    // The side of `brush` whose plane faces `normal`.
    static BrushSide& SideFacing(Brush& brush, const Vec3& normal) {
        // Sides are matched by plane normal alone, which is enough for a box with one real face in
        // each direction. When none matches, the failure is recorded and the first side is
        // returned, so the caller still has a valid reference to go on with.
        for (BrushSide& side : brush.sides) {
            if (!side.isBevel && Vec3Equal(planes.at(static_cast<size_t>(side.planeIndex)).normal, normal)) {
                return side;
            }
        }
        ADD_FAILURE() << "no side facing that way";
        return brush.sides.at(0);
    }

    // The face surface of every non-bevel side of every world brush.
    static void DrawAllSides() {
        for (auto& brush : World()) {
            for (BrushSide& side : brush->sides) {
                // A side may have no winding, and it is dereferenced in the call, so such sides
                // have to be passed over.
                if (side.faceWinding) {
                    DrawSurfaceForSide(0, *brush, side, *side.faceWinding);
                }
            }
        }
    }

    // A face surface with the given vertex positions and one normal.
    static DrawSurf* FaceWith(const std::vector<Vec3>& points, const Vec3& normal, ShaderInfo* si) {
        // The surface is appended to the global table and has no brush, side or plane of its own.
        // Its points are stored as given, without the snapping that DrawSurfaceForSide does, so a
        // test can place a vertex at an exact distance from a plane.
        DrawSurf* ds = AllocDrawSurf(DS_FACE);
        ds->shader = si;
        for (const Vec3& p : points) {
            DrawVert& v = ds->verts.emplace_back();
            v.xyz[0] = p.x;
            v.xyz[1] = p.y;
            v.xyz[2] = p.z;
            v.normal[0] = normal.x;
            v.normal[1] = normal.y;
            v.normal[2] = normal.z;
        }
        return ds;
    }
};

// ---- face surfaces of a cube

struct CubeCase {
    std::string name;
    bool bracketed;
    float s[2], t[2];  // texture coordinates of the +Z corners (64 64 64) and (0 64 64), by hand
};

TEST_F(Surfaces, CubeFacesInBothBrushForms) {
    // Plain form, scale 0.5 on a 64 x 64 texture: the floor axes (1, 0, 0) and (0, -1, 0) over
    // 0.5 and 64 give s = x / 32, t = -y / 32. Bracketed form with the unit matrix: the +Z axes
    // are (0, 1, 0) and (1, 0, 0), so s = y and t = x.
    const CubeCase cases[] = {
        {"plain", false, {2.0f, 0.0f}, {-2.0f, -2.0f}},
        {"bracketed", true, {64.0f, 64.0f}, {64.0f, 0.0f}},
    };
    // The order matches the s and t arrays of the cases. For (64 64 64) the plain form gives 64 /
    // 32 = 2 and -64 / 32 = -2; for (0 64 64) the bracketed form gives s = y = 64 and t = x = 0.
    const Vec3 corners[2] = {{64, 64, 64}, {0, 64, 64}};
    for (const CubeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases use the same shader name and count the surfaces from zero, so what the
        // previous case left has to go first. The record is then made anew before the map text
        // refers to it.
        ResetDrawSurfaces();
        ResetShaderInfo();
        Shader("test/wall");
        std::string box = c.bracketed ? BracketBox({0, 0, 0}, {64, 64, 64}) : PlainBox({0, 0, 0}, {64, 64, 64});
        LoadMapText(EntityText("worldspawn", box));
        ASSERT_EQ(World().size(), 1u);
        DrawAllSides();
        ASSERT_EQ(drawSurfs.size(), 6u);

        Brush& brush = *World().front();
        // Surfaces keep a pointer to the side they came from, so the top face is recognised below
        // by address.
        BrushSide& top = SideFacing(brush, {0, 0, 1});
        const DrawSurf* topSurf = nullptr;
        for (const DrawSurf& ds : drawSurfs) {
            EXPECT_EQ(ds.surfaceType, DS_FACE);
            EXPECT_EQ(ds.vertCount(), 4);
            EXPECT_EQ(ds.isPlanar, 1);
            EXPECT_EQ(ds.fogIndex, -1);
            EXPECT_EQ(ds.brush, &brush);
            ASSERT_NE(ds.side, nullptr);
            EXPECT_EQ(ds.planeIndex, ds.side->planeIndex);
            const Vec3& n = planes.at(static_cast<size_t>(ds.planeIndex)).normal;
            ExpectVec(ds.lightmapVecs[2], n.x, n.y, n.z);
            for (const DrawVert& v : ds.verts) {
                ExpectVec(Vec3{v.normal[0], v.normal[1], v.normal[2]}, n.x, n.y, n.z);
                EXPECT_EQ(v.color[3], 255);
            }
            if (ds.side == &top) {
                topSurf = &ds;
            }
        }
        ASSERT_NE(topSurf, nullptr);
        // Counting the matches makes sure that the corner was really there: without it, a face
        // with a misplaced corner would skip the texture checks and pass.
        for (int k = 0; k < 2; k++) {
            int found = 0;
            for (const DrawVert& v : topSurf->verts) {
                if (Vec3Equal(Pos(v), corners[k])) {
                    found++;
                    EXPECT_NEAR(v.st[0], c.s[k], 1e-4f);
                    EXPECT_NEAR(v.st[1], c.t[k], 1e-4f);
                }
            }
            EXPECT_EQ(found, 1);
        }

        // Classifying can drop surfaces without vertices, but all six have four, so the count
        // holds. It also fills in the bounds and the lightmap axis; the top face is flat at z =
        // 64, so both of its bounds have that z. With no sample size asked for, 16 is used.
        ClassifyEntitySurfaces(0);
        ASSERT_EQ(drawSurfs.size(), 6u);
        for (const DrawSurf& ds : drawSurfs) {
            if (ds.side == &top) {
                ExpectVec(ds.minBounds, 0, 0, 64);
                ExpectVec(ds.maxBounds, 64, 64, 64);
                ExpectVec(ds.lightmapAxis, 0, 0, 1);
                EXPECT_EQ(ds.sampleSize, 16);
            }
        }
    }
}

TEST_F(Surfaces, TextureRulesFlatTcGenAndEntityOrigin) {
    ShaderInfo* si = Shader("test/wall");
    si->flatST[0] = 0.25f;
    si->flatST[1] = 0.75f;
    LoadMapText(EntityText("worldspawn", PlainBox({0, 0, 0}, {64, 64, 64})));
    Brush& brush = *World().front();
    BrushSide& top = SideFacing(brush, {0, 0, 1});

    // the entity's origin moves the texture point: s = (x + 16) / 32
    entities[0].origin = Vec3{16, 0, 0};
    // At x = 64 this gives (64 + 16) / 32 = 2.5, where the face without an origin has 2.
    DrawSurf* ds = DrawSurfaceForSide(0, brush, top, *top.faceWinding);
    for (const DrawVert& v : ds->verts) {
        EXPECT_NEAR(v.st[0], (v.xyz[0] + 16) / 32, 1e-4f);
    }
    // The origin is put back because it would shift the generated coordinates too: t below would
    // be x + y + 16.
    entities[0].origin = Vec3{};

    si->tcGen = 1;
    // The top face has z = 64 throughout, so s is 64 * 0.5 = 32 at each corner, while t is x + y
    // and varies.
    si->tcGenVecs[0] = Vec3{0, 0, 0.5f};
    si->tcGenVecs[1] = Vec3{1, 1, 0};
    ds = DrawSurfaceForSide(0, brush, top, *top.faceWinding);
    for (const DrawVert& v : ds->verts) {
        EXPECT_FLOAT_EQ(v.st[0], 32.0f);
        EXPECT_FLOAT_EQ(v.st[1], v.xyz[0] + v.xyz[1]);
    }

    // tcGen stays set, so the flat option is shown to take precedence over it.
    compileOptions.flat = true;
    ds = DrawSurfaceForSide(0, brush, top, *top.faceWinding);
    for (const DrawVert& v : ds->verts) {
        EXPECT_FLOAT_EQ(v.st[0], 0.25f);
        EXPECT_FLOAT_EQ(v.st[1], 0.75f);
    }
}

TEST_F(Surfaces, VertexesSnapToAnEighthAndCulledSidesGiveNone) {
    Shader("test/wall");
    LoadMapText(EntityText("worldspawn", PlainBox({0, 0, 0}, {64, 64, 64})));
    Brush& brush = *World().front();
    BrushSide& top = SideFacing(brush, {0, 0, 1});
    // The winding is copied, so moving a corner does not change the side's own face winding.
    Winding w = *top.faceWinding;
    w.p[0] = Vec3{1.06f, -1.07f, 64.01f};  // 8.48 -> 8, -8.56 -> -9, 512.08 -> 512
    DrawSurf* ds = DrawSurfaceForSide(0, brush, top, w);
    EXPECT_FLOAT_EQ(ds->verts[0].xyz[0], 1.0f);
    EXPECT_FLOAT_EQ(ds->verts[0].xyz[1], -1.125f);
    EXPECT_FLOAT_EQ(ds->verts[0].xyz[2], 64.0f);

    // A culled side is refused before anything is added: the result is null and the table keeps
    // its size.
    top.isCulled = 1;
    size_t before = drawSurfs.size();
    EXPECT_EQ(DrawSurfaceForSide(0, brush, top, w), nullptr);
    EXPECT_EQ(drawSurfs.size(), before);
}

TEST_F(Surfaces, CelAndCloneShadersAddCopies) {
    ShaderInfo* si = Shader("test/wall");
    // The clone is named by its full name, while the Shader helper puts "textures/" in front of
    // what it is given, so both lines refer to the same record.
    si->cloneShader = "textures/test/clone";
    Shader("test/clone");
    ShaderInfo* cel = Shader("test/cel");
    LoadMapText(EntityText("worldspawn", PlainBox({0, 0, 0}, {64, 64, 64})));
    Brush& brush = *World().front();
    brush.celshader = cel;
    BrushSide& top = SideFacing(brush, {0, 0, 1});
    DrawSurf* ds = DrawSurfaceForSide(0, brush, top, *top.faceWinding);
    // One side with both extras gives three entries in a fixed order: the face itself, which is
    // the one returned, then the cel copy, then the clone. The cel copy gives up its plane and is
    // no longer planar, while the clone keeps the plane of the side.
    ASSERT_EQ(drawSurfs.size(), 3u);
    EXPECT_EQ(ds, &drawSurfs[0]);
    EXPECT_EQ(drawSurfs[1].shader, cel);
    EXPECT_EQ(drawSurfs[1].isPlanar, 0);
    EXPECT_EQ(drawSurfs[1].planeIndex, -1);
    EXPECT_EQ(drawSurfs[2].shader->name, "textures/test/clone");
    EXPECT_EQ(drawSurfs[2].planeIndex, top.planeIndex);
    // the copies own their vertexes
    drawSurfs[2].verts[0].xyz[0] = 999;
    EXPECT_NE(drawSurfs[0].verts[0].xyz[0], 999);

    // no cel copy of a sky or "trans" surface
    DrawSurf sky;
    // This surface is a local object and not in the table, so the calls below can be tried on it
    // without a map.
    sky.surfaceType = DS_FACE;
    sky.shader = Shader("test/sky");
    sky.shader->surfaceFlags |= SURF_SKY;
    EXPECT_EQ(CelShadeSurface(&sky, cel), nullptr);
    // The sky flag is cleared first, so the second refusal can only come from the content flag.
    sky.shader->surfaceFlags = 0;
    sky.shader->contentFlags |= CONTENTS_TRANSLUCENT;
    EXPECT_EQ(CelShadeSurface(&sky, cel), nullptr);
    EXPECT_EQ(CopyDrawSurf(nullptr, cel), nullptr);
    EXPECT_EQ(CopyDrawSurf(&sky, nullptr), nullptr);
}

// ---- side culling

TEST_F(Surfaces, BuriedSidesAreCulled) {
    Shader("test/wall");
    LoadMapText(EntityText("worldspawn", PlainBox({0, 0, 0}, {64, 64, 64}) + PlainBox({16, 16, 16}, {48, 48, 48})));
    ASSERT_EQ(World().size(), 2u);
    // Adding up the flags gives a count because isCulled is 0 or 1.
    auto CountCulled = [](const Brush& b) {
        int n = 0;
        for (const BrushSide& s : b.sides) {
            n += s.isCulled;
        }
        return n;
    };
    Brush& inner = *World().front();  // read last, so at the head
    Brush& outer = *World().back();
    ASSERT_LT(inner.maxBounds.x, outer.maxBounds.x);

    {
        test::MessageCapture capture;
        verbose = true;
        CullSides(0);
        verbose = false;
        EXPECT_NE(capture.text().find("        6 hidden faces culled"), std::string::npos);
    }
    EXPECT_EQ(CountCulled(inner), 6);
    EXPECT_EQ(CountCulled(outer), 0);

    // a "trans" outer brush hides nothing, nor does one with a "nodraw" side
    for (BrushSide& s : inner.sides) {
        s.isCulled = 0;
    }
    outer.contentFlags |= CONTENTS_TRANSLUCENT;
    CullSides(0);
    EXPECT_EQ(CountCulled(inner), 0);
    // The translucent flag is taken off before a side is marked, so only one reason to spare the
    // inner brush is present at a time. One marked side out of the outer brush's sides is enough
    // to spare all six inner faces.
    outer.contentFlags &= ~CONTENTS_TRANSLUCENT;
    outer.sides[0].surfaceFlags |= SURF_NODRAW;
    CullSides(0);
    EXPECT_EQ(CountCulled(inner), 0);
    outer.sides[0].surfaceFlags = 0;

    // pieces of one brush never cull each other
    inner.sourceBrush = outer.sourceBrush = &outer;
    // The outer brush is plain again, just as in the first call that culled six faces, so the
    // shared sourceBrush is what keeps the count at zero. Only the equality of the two pointers
    // matters.
    CullSides(0);
    EXPECT_EQ(CountCulled(inner), 0);
}

TEST_F(Surfaces, CubesSharingAFaceLoseBothTouchingFaces) {
    Shader("test/wall");
    LoadMapText(EntityText("worldspawn", PlainBox({0, 0, 0}, {64, 64, 64}) + PlainBox({64, 0, 0}, {128, 64, 64})));
    CullSides(0);
    // The brush read last is at the head of the list, so the right-hand box is in front and the
    // left-hand one at the back.
    Brush& right = *World().front();
    Brush& left = *World().back();
    for (Brush* b : {&left, &right}) {
        for (BrushSide& s : b->sides) {
            const Vec3& n = planes.at(static_cast<size_t>(s.planeIndex)).normal;
            // Only the two faces on x = 64 touch, one facing +X and the other -X. Every other side
            // has to keep its zero, so culling too much is caught as well as culling too little.
            bool touching = (b == &left && n.x == 1) || (b == &right && n.x == -1);
            EXPECT_EQ(s.isCulled, touching ? 1 : 0);
        }
    }
    // and ClipSidesIntoTree would draw no surface for them
    EXPECT_EQ(DrawSurfaceForSide(0, left, SideFacing(left, {1, 0, 0}), *SideFacing(left, {1, 0, 0}).faceWinding),
              nullptr);
}

// First and second follow the order in the map text, which is the reverse of the brush list.
// culled1 and culled2 are the isCulled values expected on the two coincident faces.
struct CoincidentCase {
    std::string name;
    Vec3 secondMins, secondMaxs;  // the second box; the first is (0 0 0) (64 64 64)
    Vec3 normal1, normal2;        // the coincident faces of the first and second box
    int32_t secondSideContents;   // content bits of the second box's coincident side
    int culled1, culled2;
};

TEST_F(Surfaces, CoincidentFaces) {
    // Both brushes are made "trans" so that no side counts as buried and only the coincident
    // test decides.
    const CoincidentCase cases[] = {
        {"facing each other: both go", {64, 0, 0}, {128, 64, 64}, {1, 0, 0}, {-1, 0, 0}, 0, 1, 1},
        // the brush met first (the head of the list: the one read last) loses its face
        {"facing the same way: one survives", {0, 0, 0}, {64, 64, 32}, {0, 0, -1}, {0, 0, -1}, 0, 0, 1},
        {"a trans neighbour culls nothing", {64, 0, 0}, {128, 64, 64}, {1, 0, 0}, {-1, 0, 0}, CONTENTS_TRANSLUCENT, 0, 1},
    };
    for (const CoincidentCase& c : cases) {
        SCOPED_TRACE(c.name);
        ResetShaderInfo();
        Shader("test/wall");
        LoadMapText(EntityText("worldspawn", PlainBox({0, 0, 0}, {64, 64, 64}) + PlainBox(c.secondMins, c.secondMaxs)));
        Brush& second = *World().front();
        Brush& first = *World().back();
        first.contentFlags |= CONTENTS_TRANSLUCENT;
        second.contentFlags |= CONTENTS_TRANSLUCENT;
        // A side has content bits of its own, apart from those of its brush. In the last case only
        // the second box's side is "trans": it cannot hide the first box's face, which stays, but
        // it is itself hidden by that face and goes.
        SideFacing(second, c.normal2).contentFlags = c.secondSideContents;
        test::MessageCapture capture;
        verbose = true;
        CullSides(0);
        verbose = false;
        EXPECT_EQ(SideFacing(first, c.normal1).isCulled, c.culled1);
        EXPECT_EQ(SideFacing(second, c.normal2).isCulled, c.culled2);
        // The count is padded to nine columns, so the expected text has to be formatted in the
        // same way: a 2 comes after eight spaces.
        EXPECT_NE(capture.text().find(FormatString("%9d coincident faces culled", c.culled1 + c.culled2)),
                  std::string::npos);
    }
}

// ---- subdivision

// Checks that the entity's surfaces are `cells` pieces of the top face of the 1000 x 1000 box,
// each inside one cell of `size` on x and y, their areas summing to the face's.
void ExpectGrid(int cells, float size) {
    // Classifying first sets the bounds read below and removes entries without vertices, so the
    // face that was cut up must not be counted along with its pieces.
    ClassifyEntitySurfaces(0);
    ASSERT_EQ(static_cast<int>(drawSurfs.size()), cells);
    double area = 0;
    for (const DrawSurf& ds : drawSurfs) {
        for (int axis = 0; axis < 2; axis++) {
            // The cell is found from the low edge and the high edge must not pass its end. With
            // size 256 a piece starting at 768 is in cell 3 and may reach 1024; the last one ends
            // at 1000.
            float cell = std::floor(ds.minBounds[axis] / size);
            EXPECT_LE(ds.maxBounds[axis], (cell + 1) * size + 0.01f);
        }
        EXPECT_FLOAT_EQ(ds.minBounds.z, 16);
        area += AreaOfWinding(WindingFromDrawSurf(ds));
    }
    // The pieces must add up to the whole face: a gap would make the sum too small and an overlap
    // too large.
    EXPECT_NEAR(area, 1000.0 * 1000.0, 1.0);
}

TEST_F(Surfaces, TessSizeCutsAFaceIntoAGrid) {
    ShaderInfo* si = Shader("test/wall");
    si->tessSize = 256;
    LoadMapText(EntityText("worldspawn", PlainBox({0, 0, 0}, {1000, 1000, 16})));
    Brush& brush = *World().front();
    BrushSide& top = SideFacing(brush, {0, 0, 1});
    DrawSurfaceForSide(0, brush, top, *top.faceWinding);
    SubdivideFaceSurfaces(0);
    // 0 .. 1000 is cut at 256, 512 and 768 on each axis
    ExpectGrid(16, 256);
}

TEST_F(Surfaces, TextureRangeLimitChoosesTheCellSize) {
    // s = x / 32 on a 64-texel texture is 2 texels per unit: the face spans 2000 texels. With a
    // limit of 512: 2 * floor(1000 / 2000 * 512 / 2) = 256, which is 512 / 2.
    Shader("test/wall");
    compileOptions.texRange = 512;
    LoadMapText(EntityText("worldspawn", PlainBox({0, 0, 0}, {1000, 1000, 16})));
    Brush& brush = *World().front();
    BrushSide& top = SideFacing(brush, {0, 0, 1});
    DrawSurf* ds = DrawSurfaceForSide(0, brush, top, *top.faceWinding);
    // The call answers whether the surface is within the limit, and it also stores the range and
    // the bias read on the next lines.
    EXPECT_FALSE(MeasureTextureRange(*ds));
    // s runs from 0 to 31.25 and the texture is 64 texels wide, so the range is 31.25 * 64 = 2000.
    // The middle is 15.625, and the bias of -15 takes its whole part away.
    EXPECT_EQ(ds->texRange[0], 2000);
    EXPECT_FLOAT_EQ(ds->texBias[0], -15.0f);  // s runs 0 .. 31.25
    SubdivideFaceSurfaces(0);
    ExpectGrid(16, 256);
    // A full piece is 256 units wide, which is 256 * 2 = 512 texels. That is exactly the limit, so
    // a range equal to the limit has to count as fitting.
    for (DrawSurf& piece : drawSurfs) {
        EXPECT_TRUE(MeasureTextureRange(piece));
    }
}

TEST_F(Surfaces, SkyAndSmallFacesAreNotSubdivided) {
    ShaderInfo* si = Shader("test/wall");
    si->tessSize = 256;
    LoadMapText(EntityText("worldspawn", PlainBox({0, 0, 0}, {1000, 1000, 16})));
    Brush& brush = *World().front();
    BrushSide& top = SideFacing(brush, {0, 0, 1});
    // The face is larger than the tessellation size and would be cut into a grid, so the sky flag
    // alone keeps it whole.
    si->surfaceFlags |= SURF_SKY;
    DrawSurfaceForSide(0, brush, top, *top.faceWinding);
    SubdivideFaceSurfaces(0);
    EXPECT_EQ(drawSurfs.size(), 1u);
    // The same surface is tried again without the flag. Now there is no reason to cut it, and it
    // must keep its four corners.
    si->surfaceFlags = 0;
    si->tessSize = 0;  // no tessellation and no limit
    SubdivideFaceSurfaces(0);
    EXPECT_EQ(drawSurfs.size(), 1u);
    EXPECT_EQ(drawSurfs[0].vertCount(), 4);
}

TEST_F(Surfaces, HostileTextureExtentsStayDefined) {
    ShaderInfo* si = Shader("test/wall");
    DrawSurf* ds = FaceWith({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {0, 0, 1}, si);
    // The span of s is far beyond what an int can hold, and one t is not a number. Converting such
    // values to int directly is undefined in C++, so the stored range must be brought within
    // bounds first, and it must not come out negative.
    ds->verts[0].st[0] = -1e30f;
    ds->verts[1].st[0] = 1e30f;
    ds->verts[2].st[1] = std::nanf("");
    EXPECT_TRUE(MeasureTextureRange(*ds));  // no limit
    compileOptions.texRange = 1024;
    EXPECT_FALSE(MeasureTextureRange(*ds));
    EXPECT_GE(ds->texRange[0], 0);
}

TEST_F(Surfaces, SubdivisionThatCannotFitIsFatal) {
    ShaderInfo* si = Shader("test/wall");
    // One-unit cells on a face of 4096 by 4096 would need 16777216 surfaces. The run has to stop
    // with the table's own limit message and not write past its end.
    si->tessSize = 1;
    LoadMapText(EntityText("worldspawn", PlainBox({0, 0, 0}, {4096, 4096, 16})));
    Brush& brush = *World().front();
    BrushSide& top = SideFacing(brush, {0, 0, 1});
    DrawSurfaceForSide(0, brush, top, *top.faceWinding);
    // 4096 x 4096 cells of one unit are more than the table holds
    EXPECT_EQ(test::ExpectFatal([] { SubdivideFaceSurfaces(0); }), "MAX_MAP_DRAW_SURFS");
}

// ---- classification

struct ClassifyCase {
    std::string name;
    std::vector<Vec3> points;
    Vec3 normal;
    int32_t surfaceFlags;
    // Zero here, as in shaderAxis and sampleScale below, stands for nothing asked for: the size is
    // then 16, the axis comes from the normal and no scaling takes place.
    int shaderSampleSize;
    Vec3 shaderAxis;
    float sampleScale;
    // From here on the fields are the expected results; those above are the input.
    int planar;
    Vec3 axis;
    int sampleSize;
};

TEST_F(Surfaces, ClassificationOfSurfaces) {
    const std::vector<Vec3> flat = {{0, 0, 0}, {64, 0, 0}, {64, 64, 0}, {0, 64, 0}};
    // One corner is 0.3 off the plane of the other three, just past the tolerance. The next shape
    // has it at 0.25, which still counts as flat, so the limit itself is included.
    const std::vector<Vec3> bent = {{0, 0, 0}, {64, 0, 0}, {64, 64, 0.3f}, {0, 64, 0}};
    const std::vector<Vec3> justFlat = {{0, 0, 0}, {64, 0, 0}, {64, 64, 0.25f}, {0, 64, 0}};
    // All three points satisfy x + y = 0, so the normal has equal x and y parts and neither axis
    // is closer to it than the other.
    const std::vector<Vec3> diagonal = {{0, 0, 0}, {0, 0, 64}, {-64, 64, 64}};
    const float r = 0.70710677f;
    // The scale multiplies the default of 16: 0.5 gives 8, while 0.01 gives 0.16, which is raised
    // to 1. A size of 100000 is brought down to the maximum. A surface without a lightmap gets
    // neither an axis nor a sample size.
    const ClassifyCase cases[] = {
        {"flat", flat, {0, 0, 1}, 0, 0, {}, 0, 1, {0, 0, 1}, 16},
        {"0.3 off the plane", bent, {0, 0, 1}, 0, 0, {}, 0, 0, {0, 0, 1}, 16},
        {"0.25 off the plane", justFlat, {0, 0, 1}, 0, 0, {}, 0, 1, {0, 0, 1}, 16},
        {"x wins a tie over y", diagonal, {r, r, 0}, 0, 0, {}, 0, 1, {1, 0, 0}, 16},
        {"scale 0.5", flat, {0, 0, 1}, 0, 0, {}, 0.5f, 1, {0, 0, 1}, 8},
        {"scale 0.01", flat, {0, 0, 1}, 0, 0, {}, 0.01f, 1, {0, 0, 1}, 1},
        {"shader sample size", flat, {0, 0, 1}, 0, 4, {}, 0, 1, {0, 0, 1}, 4},
        {"huge sample size", flat, {0, 0, 1}, 0, 100000, {}, 0, 1, {0, 0, 1}, MAX_SURFACE_SAMPLE_SIZE},
        {"forced axis", flat, {0, 0, 1}, 0, 0, {0, 1, 0}, 0, 1, {0, 1, 0}, 16},
        {"nolightmap", flat, {0, 0, 1}, SURF_NOLIGHTMAP, 0, {}, 0, 1, {0, 0, 0}, 0},
    };
    for (const ClassifyCase& c : cases) {
        SCOPED_TRACE(c.name);
        ResetDrawSurfaces();
        // The case name is part of the shader name, so each case has a fresh record and no flag or
        // size carries over from the one before.
        ShaderInfo* si = Shader("test/" + c.name);
        si->surfaceFlags = c.surfaceFlags;
        si->lightmapSampleSize = c.shaderSampleSize;
        si->lightmapAxis = c.shaderAxis;
        DrawSurf* ds = FaceWith(c.points, c.normal, si);
        ds->sampleScale = c.sampleScale;
        AnalyzeSurfaces(1, 0);
        EXPECT_EQ(ds->isPlanar, c.planar);
        ExpectVec(ds->lightmapAxis, c.axis.x, c.axis.y, c.axis.z);
        EXPECT_EQ(ds->sampleSize, c.sampleSize);
        // All of the shapes pass through the origin, so the plane found for a flat one has
        // distance 0. A surface that is not flat has no plane and no normal in lightmapVecs,
        // though it still gets a lightmap axis, as the second case shows.
        if (c.planar) {
            ASSERT_GE(ds->planeIndex, 0);
            const Plane& plane = planes.at(static_cast<size_t>(ds->planeIndex));
            ExpectVec(plane.normal, c.normal.x, c.normal.y, c.normal.z);
            EXPECT_NEAR(plane.dist, 0, 1e-4f);
            ExpectVec(ds->lightmapVecs[2], c.normal.x, c.normal.y, c.normal.z);
        } else {
            EXPECT_EQ(ds->planeIndex, -1);
            ExpectVec(ds->lightmapVecs[2], 0, 0, 0);
        }
    }
}

TEST_F(Surfaces, TidyingDropsEmptySurfacesOfTheEntityOnly) {
    ShaderInfo* si = Shader("test/wall");
    entities.clear();
    AddEntity();
    AddEntity();
    DrawSurf* earlier = FaceWith({}, {0, 0, 1}, si);  // entity 0's: left alone
    (void)earlier;
    // Index 0 belongs to entity 0, so entity 1 begins at 1. Everything added from here on is in
    // its range and open to tidying.
    entities[1].firstDrawSurf = 1;
    FaceWith({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 0, 1}, si);
    ClearDrawSurf(*FaceWith({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 0, 1}, si));
    AllocDrawSurf(DS_FLARE);
    FaceWith({}, {0, 0, 1}, si);
    DrawSurf* last = FaceWith({{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {0, 0, 1}, si);
    (void)last;
    // Of the entries at 1 to 5, the cleared one and the empty face go. The triangle, the flare and
    // the last triangle stay; the flare has no vertices either, so it is its type that saves it.
    // The last triangle moves down from 5 to 3, and a pointer taken to it before this call no
    // longer refers to it.
    TidyEntitySurfaces(1);
    ASSERT_EQ(drawSurfs.size(), 4u);
    EXPECT_EQ(drawSurfs[0].vertCount(), 0);
    EXPECT_EQ(drawSurfs[1].vertCount(), 3);
    EXPECT_EQ(drawSurfs[2].surfaceType, DS_FLARE);
    EXPECT_FLOAT_EQ(drawSurfs[3].verts[1].xyz[0], 2.0f);

    // an entity whose surfaces all end empty leaves the table where it began
    entities[1].firstDrawSurf = 4;
    FaceWith({}, {0, 0, 1}, si);
    ClassifyEntitySurfaces(1);
    EXPECT_EQ(drawSurfs.size(), 4u);
}

// ---- the table and its limits

TEST_F(Surfaces, AllocationAndItsLimits) {
    EXPECT_EQ(test::ExpectFatal([] { AllocDrawSurf(0); }), "AllocDrawSurf: Invalid surface type 0 specified");
    EXPECT_EQ(test::ExpectFatal([] { AllocDrawSurf(8); }), "AllocDrawSurf: Invalid surface type 8 specified");
    DrawSurf* first = AllocDrawSurf(DS_FOGHULL);
    EXPECT_EQ(first->lightmapIndex, -1);
    EXPECT_EQ(first->planeIndex, -1);
    // A newly allocated surface starts with fog index 0; the -1 seen on the cube faces is set
    // later, when the face is drawn.
    EXPECT_EQ(first->fogIndex, 0);
    // One surface is in the table already, so the loop stops with the table exactly full and the
    // next request is the first to go over.
    while (drawSurfs.size() < MAX_MAP_DRAW_SURFS) {
        AllocDrawSurf(DS_FACE);
    }
    // the table never moved, so the first pointer is still good
    EXPECT_EQ(first, &drawSurfs[0]);
    EXPECT_EQ(test::ExpectFatal([] { AllocDrawSurf(DS_FACE); }), "MAX_MAP_DRAW_SURFS");
    EXPECT_STREQ(surfaceTypeLabels[DS_FACE], "planar face");
    EXPECT_STREQ(surfaceTypeLabels[DS_FOGHULL], "");
}

TEST_F(Surfaces, WindingsOfSurfaces) {
    ShaderInfo* si = Shader("test/wall");
    DrawSurf* tri = FaceWith({{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}, {0, 0, 1}, si);
    Winding w = WindingFromDrawSurf(*tri);
    ASSERT_EQ(w.numpoints, 3);
    ExpectVec(w.p[1], 4, 0, 0);

    // a face of 100 corners gives a winding of them all; 64 points on a line have no three
    // corners and are taken as they are
    std::vector<Vec3> ring;
    for (int i = 0; i < 100; i++) {
        // The negative angle makes the corners run clockwise when seen from above. Rounding to
        // whole units gives coordinates that a float holds exactly.
        double angle = -2 * M_PI * i / 100;
        ring.push_back(Vec3{std::round(static_cast<float>(1000 * std::cos(angle))),
                            std::round(static_cast<float>(1000 * std::sin(angle))), 0});
    }
    std::vector<Vec3> line;
    for (int i = 0; i < 64; i++) {
        line.push_back(Vec3{static_cast<float>(i), 0, 0});
    }
    for (const std::vector<Vec3>* points : {&ring, &line}) {
        SCOPED_TRACE(points->size());
        Winding many = WindingFromDrawSurf(*FaceWith(*points, {0, 0, 1}, si));
        // The count is asserted before the loop, since the loop indexes the source points by the
        // winding's own count.
        ASSERT_EQ(many.numpoints, static_cast<int>(points->size()));
        for (int i = 0; i < many.numpoints; i++) {
            EXPECT_TRUE(Vec3Equal(many.p[i], (*points)[static_cast<size_t>(i)])) << i;
        }
    }

    Brush brush;
    BrushSide side;
    // Two points cannot enclose an area, so this is the largest winding that has to be refused.
    // The brush and side are left blank, since the point count settles the matter.
    Winding two = AllocWinding(2);
    two.numpoints = 2;
    EXPECT_EQ(test::ExpectFatal([&] { SubdivideFaceSurface(0, brush, side, &two, 64); }),
              "SubdivideFaceSurface: Bad w->numpoints");
    SubdivideFaceSurface(0, brush, side, nullptr, 64);  // nothing
}

TEST_F(Surfaces, SideOfManyPointsGivesAFaceOfAsManyVertexes) {
    Shader("test/wall");
    // The top face reaches 2000 from the centre, so the circle of radius 1000 built below lies
    // well inside it.
    LoadMapText(EntityText("worldspawn", PlainBox({-2000, -2000, 0}, {2000, 2000, 64})));
    Brush& brush = *World().front();
    BrushSide& top = SideFacing(brush, {0, 0, 1});
    Winding w;
    // The room has to be made before the points are written, because the loop assigns to them by
    // index.
    w.Resize(100);
    for (int i = 0; i < 100; i++) {
        double angle = -2 * M_PI * i / 100;
        w.p[i] = Vec3{static_cast<float>(1000 * std::cos(angle)), static_cast<float>(1000 * std::sin(angle)), 64};
    }
    DrawSurf* ds = DrawSurfaceForSide(0, brush, top, w);
    ASSERT_NE(ds, nullptr);
    ASSERT_EQ(ds->verts.size(), 100u);
    // Rounding to the nearest eighth moves a coordinate by at most a sixteenth, which is the
    // tolerance used here. The height of 64 is already a multiple of an eighth and must come
    // through unchanged.
    for (int i = 0; i < 100; i++) {
        SCOPED_TRACE(i);
        // snapped to an eighth of a unit
        EXPECT_NEAR(ds->verts[static_cast<size_t>(i)].xyz[0], w.p[i].x, 1.0f / 16);
        EXPECT_NEAR(ds->verts[static_cast<size_t>(i)].xyz[1], w.p[i].y, 1.0f / 16);
        EXPECT_EQ(ds->verts[static_cast<size_t>(i)].xyz[2], 64.0f);
    }
}

// ---- index maps

TEST_F(Surfaces, IndexMapValueReadsInsideTheMap) {
    IndexMap im;
    im.width = 2;
    im.height = 2;
    im.layerPixels = {1, 2, 3, 4};  // row 0 is the top (largest y)
    const Vec3 mins{0, 0, 0};
    const Vec3 maxs{100, 100, 10};
    EXPECT_EQ(IndexMapValue(nullptr, mins, maxs, {0, 0, 0}), 0);
    // The largest y picks row 0 and the smallest x column 0, which is pixel 0. At x = 100 the far
    // edge would fall in column 2 of a map two wide, so it has to be held at column 1. At y = 0
    // the row is 1, so the last two corners read pixels 2 and 3.
    EXPECT_EQ(IndexMapValue(&im, mins, maxs, {0, 100, 0}), 1);
    EXPECT_EQ(IndexMapValue(&im, mins, maxs, {100, 100, 0}), 2);
    EXPECT_EQ(IndexMapValue(&im, mins, maxs, {0, 0, 0}), 3);
    EXPECT_EQ(IndexMapValue(&im, mins, maxs, {100, 0, 0}), 4);
    // points outside the entity clamp to the edge
    EXPECT_EQ(IndexMapValue(&im, mins, maxs, {1e9f, -1e9f, 0}), 4);
    EXPECT_EQ(IndexMapValue(&im, mins, maxs, {-1e9f, 1e9f, 0}), 1);
    // an entity without extent and a map whose pixels are short read nothing outside
    EXPECT_EQ(IndexMapValue(&im, mins, {0, 0, 0}, {50, 50, 0}), 1);
    // The map still claims 2 x 2, so this corner asks for pixel 3 when only 0 to 2 exist; the
    // answer is 0 instead of a read past the end.
    im.layerPixels.resize(3);
    EXPECT_EQ(IndexMapValue(&im, mins, maxs, {100, 0, 0}), 0);
}

TEST_F(Surfaces, ShaderForIndexesNamesTheLayers) {
    IndexMap im;
    im.shaderName = "terrain/base";
    ShaderInfo* base = Shader("test/base");
    // These settings are given to the base shader so that they can be seen to carry over to the
    // blended shader made from it below.
    base->forceMeta = 1;
    base->tcGen = 1;
    base->tcGenVecs[0] = Vec3{1, 0, 0};
    base->lightmapAxis = Vec3{0, 0, 1};
    base->shadeAngle = 45;

    // The array is both input and output: it goes in holding a layer number per point and comes
    // back holding an alpha per point. With one layer the name ends in that number and the first
    // point is opaque.
    uint8_t same[3] = {2, 2, 2};
    ShaderInfo* one = ShaderForIndexes(base, &im, 3, same);
    EXPECT_EQ(one->name, "textures/terrain/base_2");
    EXPECT_EQ(same[0], 255);

    // The lowest and highest layers name the shader, here 0 and 2. Points on the highest get alpha
    // 255 and the others 0, so the point on layer 1 between them counts as the low layer.
    uint8_t mixed[3] = {0, 2, 1};
    ShaderInfo* blend = ShaderForIndexes(base, &im, 3, mixed);
    EXPECT_EQ(blend->name, "textures/terrain/base_0to2");
    EXPECT_EQ(mixed[0], 0);
    EXPECT_EQ(mixed[1], 255);
    EXPECT_EQ(mixed[2], 0);
    EXPECT_EQ(blend->forceMeta, 1);
    EXPECT_EQ(blend->tcGen, 1);
    ExpectVec(blend->tcGenVecs[0], 1, 0, 0);
    ExpectVec(blend->lightmapAxis, 0, 0, 1);
    EXPECT_FLOAT_EQ(blend->shadeAngle, 45);

    // Without a map or without points there is no layer to name, and the default shader is
    // returned instead of null.
    EXPECT_EQ(ShaderForIndexes(base, nullptr, 3, mixed)->name, "default");
    EXPECT_EQ(ShaderForIndexes(base, &im, 0, mixed)->name, "default");
}

TEST_F(Surfaces, IndexedSideTakesItsLayerShaderAndAlphas) {
    ShaderInfo* si = Shader("test/wall");
    si->indexed = 1;
    LoadMapText(EntityText("worldspawn", PlainBox({0, 0, 0}, {64, 64, 64})));
    Brush& brush = *World().front();
    auto im = std::make_shared<IndexMap>();
    im->width = 2;
    im->height = 2;
    im->shaderName = "layers";
    // Both rows are the same, so only x decides. The entity bounds set below span 0 .. 64, which
    // puts the step between the columns at x = 32: the corners at 0 read layer 0 and get alpha 0,
    // those at 64 read layer 1 and get 255.
    im->layerPixels = {0, 1, 0, 1};  // x below the middle: layer 0, above: layer 1
    brush.indexmap = im;
    brush.entityMins = Vec3{0, 0, 0};
    brush.entityMaxs = Vec3{64, 64, 64};
    BrushSide& top = SideFacing(brush, {0, 0, 1});
    DrawSurf* ds = DrawSurfaceForSide(0, brush, top, *top.faceWinding);
    EXPECT_EQ(ds->shader->name, "textures/layers_0to1");
    for (const DrawVert& v : ds->verts) {
        EXPECT_EQ(v.color[3], v.xyz[0] > 32 ? 255 : 0);
    }
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

// ---- clipping sides into a tree

// A tree of one split on x = 32 with the space behind it (x < 32) solid, over a box 0 .. 64.
class ClipSides : public Surfaces {
protected:
    std::unique_ptr<Tree> tree = NewTree();

    // The shader record has to exist before this is called, since the map text names it. The brush
    // comes from the text, while the tree is put together by hand and is not derived from the
    // brush.
    void Build() {
        LoadMapText(EntityText("worldspawn", PlainBox({0, 0, 0}, {64, 64, 64})));
        Vec3 normal{1, 0, 0};
        Node* head = NewNode(*tree);
        head->planeIndex = FindOrCreatePlane(normal, 32);
        // The index must be even for the children to have the meaning given them here: child 0 is
        // the open space the normal points into, x > 32, and child 1 the space behind it.
        ASSERT_EQ(head->planeIndex % 2, 0);
        head->children[0] = NewNode(*tree);
        head->children[1] = NewNode(*tree);
        head->children[1]->isOpaque = 1;
        tree->headNode = head;
    }
};

TEST_F(ClipSides, OnlyTheVisiblePartIsDrawn) {
    Shader("test/wall");
    Build();
    ClipSidesIntoTree(0, *tree);
    Brush& brush = *World().front();
    // the -X face lies wholly in the solid half
    EXPECT_EQ(SideFacing(brush, {-1, 0, 0}).hullWinding, nullptr);
    // Six faces less the hidden one. The +X face lies at x = 64 in the open half and is kept
    // whole, while the other four cross the split and keep only the part from 32 to 64.
    ASSERT_EQ(drawSurfs.size(), 5u);
    ClassifyEntitySurfaces(0);
    for (const DrawSurf& ds : drawSurfs) {
        const Vec3& n = planes.at(static_cast<size_t>(ds.planeIndex)).normal;
        EXPECT_FLOAT_EQ(ds.minBounds.x, n.x == 1 ? 64.0f : 32.0f);
        EXPECT_FLOAT_EQ(ds.maxBounds.x, 64.0f);
        ASSERT_NE(ds.side->hullWinding, nullptr);
        // The surface is made from the clipped winding and not from the full face, so the two have
        // the same number of points.
        EXPECT_EQ(ds.vertCount(), ds.side->hullWinding->numpoints);
    }
}

TEST_F(ClipSides, ShaderRules) {
    struct Case {
        std::string name;
        int32_t surfaceFlags, contentFlags;
        int indexed, autosprite;
        size_t surfaces;
        float topMinX;  // where the +Z face's surface starts
    };
    // An indexed shader overrides nodraw, so its five visible faces are drawn. An autosprite face
    // starts at x = 0 again because it is not cut, but the face wholly in the solid half is still
    // left out. Fog doubles the five faces to ten. The nodraw case has no surfaces, so its topMinX
    // is not looked at.
    const Case cases[] = {
        {"nodraw", SURF_NODRAW, 0, 0, 0, 0, 0},
        {"indexed nodraw", SURF_NODRAW, 0, 1, 0, 5, 32},
        {"autosprite draws the whole face", 0, 0, 0, 1, 5, 0},
        {"fog faces are drawn from both sides", 0, 0x40, 0, 0, 10, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetDrawSurfaces();
        ResetShaderInfo();
        // The tree's nodes refer to planes by index, so when the plane table is emptied the tree
        // has to be replaced as well.
        ResetPlanes();
        tree = NewTree();
        ShaderInfo* si = Shader("test/wall");
        si->surfaceFlags = c.surfaceFlags;
        si->contentFlags = c.contentFlags | CONTENTS_SOLID;
        si->indexed = c.indexed;
        si->autosprite = c.autosprite;
        Build();
        ClipSidesIntoTree(0, *tree);
        ASSERT_EQ(drawSurfs.size(), c.surfaces);
        Brush& brush = *World().front();
        EXPECT_NE(SideFacing(brush, {0, 0, 1}).hullWinding, nullptr);  // made even when not drawn
        ClassifyEntitySurfaces(0);
        int inward = 0;
        for (const DrawSurf& ds : drawSurfs) {
            const Vec3& n = planes.at(static_cast<size_t>(ds.planeIndex)).normal;
            if (n.z == 1) {
                EXPECT_FLOAT_EQ(ds.minBounds.x, c.topMinX);
            }
            // an inward copy faces against the plane of the side it was made from
            if (ds.side != nullptr && ds.planeIndex != (ds.side->planeIndex)) {
                ADD_FAILURE() << "surface plane differs from its side's";
            }
            // The bottom face also points down, but it lies at z = 0. Asking for z = 64 as well
            // picks out the inward copy of the top face, which only the fog case may have.
            inward += (n.z == -1 && ds.minBounds.z == 64) ? 1 : 0;
        }
        EXPECT_EQ(inward, c.contentFlags != 0 ? 1 : 0);
    }
}

}  // namespace
}  // namespace korvex
