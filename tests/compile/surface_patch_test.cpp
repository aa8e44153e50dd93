/*
 * Runs the code that turns curved map patches into draw surfaces on small grids of control points
 * whose results can be worked out by hand. The fixture makes one entity and one shader, and tests
 * add patches to that entity's geometry. The first tests hand a single patch to
 * DrawSurfaceForPatch and look at its plane, normals, texture coordinates and shader. The later
 * ones run PatchMapDrawSurfs over the whole entity and look at the bounds that touching patches
 * share. Both paths add to the global drawSurfs table, so it is emptied before and after each
 * test.
 */
#include "compile/surface_patch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/entities.h"
#include "common/planes.h"
#include "common/shaders.h"
#include "compile/compile_options.h"
#include "compile/map_parser.h"
#include "compile/surface.h"
#include "tests/support/guards.h"
#include "tests/support/map_text.h"

namespace korvex {
namespace {

// The tolerance is absolute, 1e-4 on each component, and a mismatch does not stop the calling
// test.
void ExpectVec(const Vec3& v, float x, float y, float z) {
    EXPECT_NEAR(v.x, x, 1e-4f);
    EXPECT_NEAR(v.y, y, 1e-4f);
    EXPECT_NEAR(v.z, z, 1e-4f);
}

Vec3 Normal(const DrawVert& v) { return Vec3{v.normal[0], v.normal[1], v.normal[2]}; }

// A width x height grid of control points from `at` (column, row) -> position.
Mesh Grid(int width, int height, const std::function<Vec3(int, int)>& at) {
    // Points are stored row by row, so column x of row y is at y * width + x and the centre of a 3
    // x 3 grid is verts[4]. The texture coordinates are just the column and row, which makes it
    // plain when a texture rule has replaced them. Normals are left to the code under test.
    Mesh mesh;
    mesh.width = width;
    mesh.height = height;
    mesh.verts.resize(static_cast<size_t>(width * height));
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            DrawVert& v = mesh.verts[static_cast<size_t>(y * width + x)];
            Vec3 p = at(x, y);
            v.xyz[0] = p.x;
            v.xyz[1] = p.y;
            v.xyz[2] = p.z;
            v.st[0] = static_cast<float>(x);
            v.st[1] = static_cast<float>(y);
            v.color[0] = v.color[1] = v.color[2] = v.color[3] = 255;
        }
    }
    return mesh;
}

// A flat 3 x 3 patch on z = 0 covering x0 .. x0 + 64 and 0 .. 64 in y.
Mesh FlatPatch(float x0) {
    // Columns 0, 1 and 2 land on x0, x0 + 32 and x0 + 64, so two patches whose x0 differ by 64
    // share an edge exactly.
    return Grid(3, 3, [x0](int x, int y) { return Vec3{x0 + 32.0f * x, 32.0f * y, 0}; });
}

// The guard is the first member, so it is built before the constructor body touches any global
// state and is destroyed after the destructor has emptied the surface table.
class PatchSurfaces : public ::testing::Test {
protected:
    test::MapLoadGuard guard;
    ShaderInfo* shader = nullptr;

    PatchSurfaces() {
        ResetDrawSurfaces();
        AddEntity();
        // AddPatch writes to entityGeometry[0], and the tests pass entity number 0, so one entry
        // has to exist before any patch is added.
        entityGeometry.resize(1);
        shader = NewShaderInfo("textures/test/curve");
        shader->imageWidth = shader->textureWidth = 64;
        shader->imageHeight = shader->textureHeight = 64;
    }
    ~PatchSurfaces() override { ResetDrawSurfaces(); }

    // The returned reference stays good while more patches are added, because the vector holds
    // pointers and only those move when it grows.
    MapPatch& AddPatch(Mesh mesh) {
        auto patch = std::make_unique<MapPatch>();
        patch->mesh = std::move(mesh);
        patch->shader = shader;
        entityGeometry[0].patches.push_back(std::move(patch));
        return *entityGeometry[0].patches.back();
    }
};

// ---- one patch

TEST_F(PatchSurfaces, PlanarPatchGetsAPlaneAndOneNormal) {
    MapPatch& patch = AddPatch(FlatPatch(0));
    DrawSurf* ds = DrawSurfaceForPatch(0, &patch, nullptr);
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->surfaceType, DS_PATCH);
    EXPECT_EQ(ds->patch, &patch);
    EXPECT_EQ(ds->patchWidth, 3);
    EXPECT_EQ(ds->patchHeight, 3);
    EXPECT_EQ(ds->fogIndex, -1);
    EXPECT_EQ(ds->lightmapIndex, -1);
    // The index is checked first because it is used to look up the plane on the next line. The
    // plane may face up or down, so only the size of its z is tested, and every normal is then
    // compared with the plane's own.
    ASSERT_GE(ds->planeIndex, 0);
    const Plane& plane = planes.at(static_cast<size_t>(ds->planeIndex));
    EXPECT_FLOAT_EQ(std::fabs(plane.normal.z), 1.0f);
    EXPECT_FLOAT_EQ(plane.dist, 0.0f);
    ExpectVec(ds->lightmapVecs[2], plane.normal.x, plane.normal.y, plane.normal.z);
    for (const DrawVert& v : ds->verts) {
        ExpectVec(Normal(v), plane.normal.x, plane.normal.y, plane.normal.z);
    }
    // the normals are written back into the patch's own control points
    ExpectVec(Normal(patch.mesh.verts[4]), plane.normal.x, plane.normal.y, plane.normal.z);
}

TEST_F(PatchSurfaces, NoPatchFixKeepsTheComputedNormalsAndNoPlane) {
    compileOptions.nopatchfix = true;
    // tilted: the normals are (0, -0.6, 0.8) or its opposite, which snapping would leave alone,
    // so the test is that no plane is made and nothing else is touched
    MapPatch& patch = AddPatch(Grid(3, 3, [](int x, int y) { return Vec3{32.0f * x, 32.0f * y, 24.0f * y}; }));
    // The copy is taken before the surface is made, since DrawSurfaceForPatch writes normals into
    // the patch's own mesh. The expected values therefore come from ComputeMeshNormals alone.
    Mesh expected = DuplicateMesh(patch.mesh);
    ComputeMeshNormals(expected);
    DrawSurf* ds = DrawSurfaceForPatch(0, &patch, nullptr);
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->planeIndex, -1);
    ExpectVec(ds->lightmapVecs[2], 0, 0, 0);
    for (size_t i = 0; i < ds->verts.size(); i++) {
        Vec3 n = Normal(expected.verts[i]);
        ExpectVec(Normal(ds->verts[i]), n.x, n.y, n.z);
    }
    // A row rises 24 over a run of 32, a slope of length 40, so the z part of the unit normal is
    // 32 / 40 = 0.8 in size.
    EXPECT_NEAR(std::fabs(ds->verts[0].normal[2]), 0.8f, 1e-5f);
    EXPECT_TRUE(planes.empty());
}

TEST_F(PatchSurfaces, CurvedPatchIsNotPlanar) {
    // Only the centre point is lifted, by 16, so no single plane holds all nine control points.
    MapPatch& patch =
        AddPatch(Grid(3, 3, [](int x, int y) { return Vec3{32.0f * x, 32.0f * y, (x == 1 && y == 1) ? 16.0f : 0}; }));
    DrawSurf* ds = DrawSurfaceForPatch(0, &patch, nullptr);
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->planeIndex, -1);
}

TEST_F(PatchSurfaces, CylinderSeamHasSmoothNormals) {
    // nine columns around a circle of radius 64, the last on the first, three rows up z
    const float pi = 3.14159265f;
    MapPatch& patch = AddPatch(Grid(9, 3, [pi](int x, int y) {
        // The remainder sends column 8 back to angle 0, so the last column has exactly the
        // position of the first instead of one that differs by the rounding of a full turn.
        float a = static_cast<float>(x % 8) * pi / 4;
        return Vec3{64 * std::cos(a), 64 * std::sin(a), 32.0f * y};
    }));
    DrawSurf* ds = DrawSurfaceForPatch(0, &patch, nullptr);
    ASSERT_NE(ds, nullptr);
    for (int y = 0; y < 3; y++) {
        SCOPED_TRACE(y);
        // A row holds nine points, so its seam points are y * 9 and y * 9 + 8. Both lie at (64,
        // 0), where the radial direction is the x axis; the sign is left open because the patch
        // may face in or out.
        const DrawVert& first = ds->verts[static_cast<size_t>(y * 9)];
        const DrawVert& last = ds->verts[static_cast<size_t>(y * 9 + 8)];
        // radial at the seam, the same on both sides of it
        EXPECT_NEAR(std::fabs(first.normal[0]), 1.0f, 1e-4f);
        EXPECT_NEAR(first.normal[1], 0.0f, 1e-4f);
        EXPECT_NEAR(first.normal[2], 0.0f, 1e-4f);
        ExpectVec(Normal(last), first.normal[0], first.normal[1], first.normal[2]);
    }
}

TEST_F(PatchSurfaces, TextureRulesFlatAndTcGen) {
    // The entity origin is added to the point before the shader's vectors are applied: at x = 64,
    // s is (64 + 10) * 0.5 = 37. The origin has no y part, so t is y * 0.25 alone.
    entities[0].origin = Vec3{10, 0, 0};
    shader->tcGen = 1;
    shader->tcGenVecs[0] = Vec3{0.5f, 0, 0};
    shader->tcGenVecs[1] = Vec3{0, 0.25f, 0};
    MapPatch& patch = AddPatch(FlatPatch(0));
    DrawSurf* ds = DrawSurfaceForPatch(0, &patch, nullptr);
    for (const DrawVert& v : ds->verts) {
        EXPECT_FLOAT_EQ(v.st[0], (v.xyz[0] + 10) * 0.5f);
        EXPECT_FLOAT_EQ(v.st[1], v.xyz[1] * 0.25f);
    }
    // tcGen is still set here, so this also shows that the flat option wins over it. Every vertex
    // then gets the same pair of coordinates.
    compileOptions.flat = true;
    shader->flatST[0] = 0.5f;
    shader->flatST[1] = 0.125f;
    ds = DrawSurfaceForPatch(0, &patch, nullptr);
    for (const DrawVert& v : ds->verts) {
        EXPECT_FLOAT_EQ(v.st[0], 0.5f);
        EXPECT_FLOAT_EQ(v.st[1], 0.125f);
    }
}

TEST_F(PatchSurfaces, IndexedPatchTakesItsLayerShaderButKeepsItsAlphas) {
    shader->indexed = 1;
    MapPatch& patch = AddPatch(FlatPatch(0));
    auto im = std::make_shared<IndexMap>();
    im->width = 1;
    im->height = 1;
    im->shaderName = "layers";
    // The map has a single pixel, so every control point reads layer 3 and the shader name ends in
    // that one number.
    im->layerPixels = {3};
    patch.indexmap = im;
    patch.entityMins = Vec3{0, 0, 0};
    patch.entityMaxs = Vec3{64, 64, 0};
    DrawSurf* ds = DrawSurfaceForPatch(0, &patch, nullptr);
    EXPECT_EQ(ds->shader->name, "textures/layers_3");
    for (const DrawVert& v : ds->verts) {
        EXPECT_EQ(v.color[3], 255);
    }
}

TEST_F(PatchSurfaces, MalformedInputMakesNoSurface) {
    MapPatch& patch = AddPatch(FlatPatch(0));
    // A mesh given as the third argument is used in place of the patch's own. The patch itself is
    // well formed here, so the refusal is due to the mesh alone.
    Mesh short_ = FlatPatch(0);
    short_.verts.pop_back();  // 3 x 3 claimed, 8 held
    EXPECT_EQ(DrawSurfaceForPatch(0, &patch, &short_), nullptr);
    Mesh negative = FlatPatch(0);
    // -3 times -3 is 9, the number of vertices held, so comparing the product with the vertex
    // count is not enough to refuse this mesh; the signs matter too.
    negative.width = -3;
    negative.height = -3;
    EXPECT_EQ(DrawSurfaceForPatch(0, &patch, &negative), nullptr);
    EXPECT_EQ(DrawSurfaceForPatch(0, nullptr, nullptr), nullptr);
    patch.shader = nullptr;
    EXPECT_EQ(DrawSurfaceForPatch(0, &patch, nullptr), nullptr);
    // None of the refused calls may leave a half-made entry behind in the table.
    EXPECT_TRUE(drawSurfs.empty());
}

// ---- LOD groups

TEST_F(PatchSurfaces, TouchingPatchesShareTheirGroupBounds) {
    // A and B share the edge x = 64, B and C the edge x = 128 (A and C do not touch, but are one
    // group through B); D lies far away and is a group of its own.
    AddPatch(FlatPatch(0));
    // C is added before B, so the first two patches have nothing in common until the third joins
    // them. The grouping must follow such chains in whatever order the patches come.
    AddPatch(FlatPatch(128));
    AddPatch(FlatPatch(64));
    AddPatch(FlatPatch(1000));
    test::MessageCapture capture;
    verbose = true;
    PatchMapDrawSurfs(0);
    verbose = false;
    EXPECT_NE(capture.text().find("        4 patches\n"), std::string::npos);
    EXPECT_NE(capture.text().find("        2 patch LOD groups\n"), std::string::npos);
    ASSERT_EQ(drawSurfs.size(), 4u);
    // Surfaces come out in the order of the patches. The first three carry the union of their
    // boxes, 0 .. 192 on x, although each covers only 64 of it.
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        ExpectVec(drawSurfs[static_cast<size_t>(i)].patchBounds[0], 0, 0, 0);
        ExpectVec(drawSurfs[static_cast<size_t>(i)].patchBounds[1], 192, 64, 0);
    }
    ExpectVec(drawSurfs[3].patchBounds[0], 1000, 0, 0);
    ExpectVec(drawSurfs[3].patchBounds[1], 1064, 64, 0);
    // The mark is set on a patch that is alone in its group as well.
    for (const auto& patch : entityGeometry[0].patches) {
        EXPECT_EQ(patch->grouped, 1);
    }
}

TEST_F(PatchSurfaces, PointsOneUnitApartDoNotTouch) {
    AddPatch(FlatPatch(0));
    AddPatch(FlatPatch(65));     // exactly 1.0 away: apart
    AddPatch(FlatPatch(129.5f)); // 0.5 from the second: touching
    PatchMapDrawSurfs(0);
    // The first patch keeps its own box, ending at 64. The second and third form one group from 65
    // to 129.5 + 64 = 193.5.
    ExpectVec(drawSurfs[0].patchBounds[1], 64, 64, 0);
    ExpectVec(drawSurfs[1].patchBounds[0], 65, 0, 0);
    ExpectVec(drawSurfs[2].patchBounds[1], 193.5f, 64, 0);
}

TEST_F(PatchSurfaces, CelCopiesCarryTheGroupBounds) {
    ShaderInfo* cel = NewShaderInfo("textures/test/cel");
    cel->imageWidth = cel->textureWidth = 64;
    cel->imageHeight = cel->textureHeight = 64;
    AddPatch(FlatPatch(0)).celshader = cel;
    AddPatch(FlatPatch(64));
    PatchMapDrawSurfs(0);
    // Two patches give three surfaces: the first patch, its cel copy straight after it, then the
    // second patch. The copy must end at 128, the far edge of the group, not at 64, the edge of
    // the patch it was made from.
    ASSERT_EQ(drawSurfs.size(), 3u);
    EXPECT_EQ(drawSurfs[1].shader, cel);
    ExpectVec(drawSurfs[1].patchBounds[1], 128, 64, 0);
}

TEST_F(PatchSurfaces, TooManyPatchesIsFatal) {
    PatchMapDrawSurfs(0);  // none: nothing to do
    EXPECT_TRUE(drawSurfs.empty());
    // The loop includes MAX_PATCHES itself, so it adds one patch more than the limit. The patches
    // have no shader or points set; only their number matters.
    for (int i = 0; i <= MAX_PATCHES; i++) {
        entityGeometry[0].patches.push_back(std::make_unique<MapPatch>());
    }
    EXPECT_EQ(test::ExpectFatal([] { PatchMapDrawSurfs(0); }), "MAX_PATCHES");
}

}  // namespace
}  // namespace korvex
