#include "common/mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "tests/support/guards.h"

namespace korvex {
namespace {

DrawVert VertAt(const Vec3& p) {
    DrawVert v;
    v.xyz[0] = p.x;
    v.xyz[1] = p.y;
    v.xyz[2] = p.z;
    return v;
}

Vec3 PositionOf(const DrawVert& v) { return Vec3{v.xyz[0], v.xyz[1], v.xyz[2]}; }
Vec3 NormalOf(const DrawVert& v) { return Vec3{v.normal[0], v.normal[1], v.normal[2]}; }

// A width x height mesh whose vertex (column x, row y) sits at position(x, y).
Mesh MakeMesh(int width, int height, const std::function<Vec3(int, int)>& position) {
    Mesh mesh;
    mesh.width = width;
    mesh.height = height;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            mesh.verts.push_back(VertAt(position(x, y)));
        }
    }
    return mesh;
}

// A grid with its columns at xs and its rows at ys in the plane z = 0.
Mesh GridMesh(const std::vector<float>& xs, const std::vector<float>& ys) {
    return MakeMesh(static_cast<int>(xs.size()), static_cast<int>(ys.size()),
                    [&](int x, int y) { return Vec3{xs[x], ys[y], 0}; });
}

const DrawVert& At(const Mesh& mesh, int x, int y) { return mesh.verts[y * mesh.width + x]; }

void ExpectNear(const Vec3& actual, const Vec3& expected, float tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

void ExpectFinite(const Mesh& mesh) {
    for (const DrawVert& v : mesh.verts) {
        for (float c : v.xyz) {
            ASSERT_TRUE(std::isfinite(c));
        }
        for (float c : v.normal) {
            ASSERT_TRUE(std::isfinite(c));
        }
    }
}

// ---- vertexes

struct VertPairCase {
    const char* name;
    DrawVert a;
    DrawVert b;
    float f;        // BlendVerts only
    DrawVert want;  // normal compared within 1e-6, everything else exactly
};

DrawVert FullVert(Vec3 p, float s, float t, float lu, float lv, Vec3 n, uint8_t r, uint8_t g, uint8_t bl,
                  uint8_t al) {
    DrawVert v = VertAt(p);
    v.st[0] = s;
    v.st[1] = t;
    v.lightmap[0] = lu;
    v.lightmap[1] = lv;
    v.normal[0] = n.x;
    v.normal[1] = n.y;
    v.normal[2] = n.z;
    v.color[0] = r;
    v.color[1] = g;
    v.color[2] = bl;
    v.color[3] = al;
    return v;
}

void ExpectVert(const DrawVert& actual, const DrawVert& want) {
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(actual.xyz[i], want.xyz[i]) << "xyz " << i;
        EXPECT_NEAR(actual.normal[i], want.normal[i], 1e-6f) << "normal " << i;
    }
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(actual.st[i], want.st[i]) << "st " << i;
        EXPECT_EQ(actual.lightmap[i], want.lightmap[i]) << "lightmap " << i;
    }
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(actual.color[i], want.color[i]) << "color " << i;
    }
}

constexpr float HALF_SQRT2 = 0.70710678f;

TEST(MeshVerts, MidpointVert) {
    const VertPairCase cases[] = {
        {"everything averages",
         FullVert({0, 0, 0}, 0, 1, 0.25f, 0, {0, 0, 1}, 0, 0, 0, 0),
         FullVert({2, 4, -6}, 1, 3, 0.75f, 1, {0, 0, 1}, 0, 0, 0, 0), 0,
         FullVert({1, 2, -3}, 0.5f, 2, 0.5f, 0.5f, {0, 0, 1}, 0, 0, 0, 0)},
        {"colour channels shift down",
         FullVert({}, 0, 0, 0, 0, {0, 0, 1}, 255, 0, 10, 1),
         FullVert({}, 0, 0, 0, 0, {0, 0, 1}, 0, 0, 21, 2), 0,
         FullVert({}, 0, 0, 0, 0, {0, 0, 1}, 127, 0, 15, 1)},
        {"normals average and renormalise",
         FullVert({}, 0, 0, 0, 0, {0, 0, 1}, 0, 0, 0, 0),
         FullVert({}, 0, 0, 0, 0, {1, 0, 0}, 0, 0, 0, 0), 0,
         FullVert({}, 0, 0, 0, 0, {HALF_SQRT2, 0, HALF_SQRT2}, 0, 0, 0, 0)},
        {"opposite normals fall back to the first",
         FullVert({}, 0, 0, 0, 0, {0, 1, 0}, 0, 0, 0, 0),
         FullVert({}, 0, 0, 0, 0, {0, -1, 0}, 0, 0, 0, 0), 0,
         FullVert({}, 0, 0, 0, 0, {0, 1, 0}, 0, 0, 0, 0)},
    };
    for (const VertPairCase& c : cases) {
        SCOPED_TRACE(c.name);
        DrawVert out;
        MidpointVert(c.a, c.b, out);
        ExpectVert(out, c.want);
        DrawVert inPlace = c.a;
        MidpointVert(inPlace, c.b, inPlace);
        ExpectVert(inPlace, c.want);
    }
}

TEST(MeshVerts, BlendVerts) {
    const VertPairCase cases[] = {
        {"a quarter of the way",
         FullVert({0, 0, 0}, 0, 0, 1, 0, {0, 0, 1}, 0, 0, 0, 0),
         FullVert({4, 8, -12}, 4, -4, 5, 2, {0, 0, 1}, 0, 0, 0, 0), 0.25f,
         FullVert({1, 2, -3}, 1, -1, 2, 0.5f, {0, 0, 1}, 0, 0, 0, 0)},
        {"colours truncate toward the first",
         FullVert({}, 0, 0, 0, 0, {0, 0, 1}, 0, 255, 10, 200),
         FullVert({}, 0, 0, 0, 0, {0, 0, 1}, 255, 0, 20, 200), 0.5f,
         FullVert({}, 0, 0, 0, 0, {0, 0, 1}, 127, 127, 15, 200)},
        {"the far end exactly",
         FullVert({1, 1, 1}, 0, 0, 0, 0, {0, 0, 1}, 3, 0, 0, 0),
         FullVert({5, -7, 9}, 0, 0, 0, 0, {0, 0, 1}, 250, 0, 0, 0), 1.0f,
         FullVert({5, -7, 9}, 0, 0, 0, 0, {0, 0, 1}, 250, 0, 0, 0)},
        {"normals blend and renormalise",
         FullVert({}, 0, 0, 0, 0, {0, 0, 1}, 0, 0, 0, 0),
         FullVert({}, 0, 0, 0, 0, {1, 0, 0}, 0, 0, 0, 0), 0.5f,
         FullVert({}, 0, 0, 0, 0, {HALF_SQRT2, 0, HALF_SQRT2}, 0, 0, 0, 0)},
        // unlike MidpointVert there is no fallback: the cancelled normal stays zero
        {"opposite normals cancel",
         FullVert({}, 0, 0, 0, 0, {0, 1, 0}, 0, 0, 0, 0),
         FullVert({}, 0, 0, 0, 0, {0, -1, 0}, 0, 0, 0, 0), 0.5f,
         FullVert({}, 0, 0, 0, 0, {0, 0, 0}, 0, 0, 0, 0)},
        {"colours of a blend past the ends stay bytes",
         FullVert({}, 0, 0, 0, 0, {0, 0, 1}, 0, 200, 0, 0),
         FullVert({}, 0, 0, 0, 0, {0, 0, 1}, 200, 0, 0, 0), 2.0f,
         FullVert({}, 0, 0, 0, 0, {0, 0, 1}, 255, 0, 0, 0)},
    };
    for (const VertPairCase& c : cases) {
        SCOPED_TRACE(c.name);
        DrawVert out;
        BlendVerts(c.a, c.b, c.f, out);
        ExpectVert(out, c.want);
        DrawVert inPlace = c.b;
        BlendVerts(c.a, inPlace, c.f, inPlace);
        ExpectVert(inPlace, c.want);
    }
}

struct LineCase {
    const char* name;
    Vec3 point;
    Vec3 a;
    Vec3 b;
    Vec3 want;
};

TEST(MeshVerts, ClosestPointOnLine) {
    const LineCase cases[] = {
        {"foot of the perpendicular", {5, 5, 0}, {0, 0, 0}, {10, 0, 0}, {5, 0, 0}},
        {"the line runs past its ends", {15, 3, -2}, {0, 0, 0}, {10, 0, 0}, {15, 0, 0}},
        {"a point on the line", {0, 0, 7}, {0, 0, 1}, {0, 0, 3}, {0, 0, 7}},
        {"a zero-length line gives its point", {4, 5, 6}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectNear(ClosestPointOnLine(c.point, c.a, c.b), c.want, 1e-6f);
    }
}

// ---- whole meshes

TEST(MeshShape, DuplicateIsIndependentAndReleaseEmpties) {
    Mesh mesh = GridMesh({0, 1, 2}, {0, 1});
    Mesh copy = DuplicateMesh(mesh);
    copy.verts[0].xyz[0] = 99;
    EXPECT_EQ(mesh.verts[0].xyz[0], 0);
    ReleaseMesh(copy);
    EXPECT_EQ(copy.width, 0);
    EXPECT_EQ(copy.height, 0);
    EXPECT_TRUE(copy.verts.empty());
    EXPECT_EQ(copy.verts.capacity(), 0u);
}

TEST(MeshShape, SwapAndMirrorA3By2Mesh) {
    // vertex (x, y) at (x, y, 10 x + y): every vertex tells where it came from
    Mesh mesh = MakeMesh(3, 2, [](int x, int y) { return Vec3{float(x), float(y), float(10 * x + y)}; });

    Mesh swapped = SwapMeshAxes(mesh);
    ASSERT_EQ(swapped.width, 2);
    ASSERT_EQ(swapped.height, 3);
    ASSERT_EQ(swapped.verts.size(), 6u);
    for (int y = 0; y < 3; y++) {
        for (int x = 0; x < 2; x++) {
            SCOPED_TRACE(testing::Message() << "column " << x << " row " << y);
            EXPECT_EQ(PositionOf(At(swapped, x, y)).z, float(10 * y + x));
        }
    }

    MirrorMeshRows(mesh);
    ASSERT_EQ(mesh.width, 3);
    const float wantZ[2][3] = {{20, 10, 0}, {21, 11, 1}};
    for (int y = 0; y < 2; y++) {
        for (int x = 0; x < 3; x++) {
            EXPECT_EQ(PositionOf(At(mesh, x, y)).z, wantZ[y][x]);
        }
    }
}

// ---- normals

struct NormalCase {
    const char* name;
    Mesh mesh;
    Vec3 want;  // every vertex
};

TEST(MeshNormals, FlatPatchesGetThePlaneNormal) {
    // The normal is column direction x row direction: columns along +x and rows along +y face +z.
    const Vec3 tilted{0, 0.8f, 0.6f};  // rows climb this way; the plane's normal is (0, -0.6, 0.8)
    const NormalCase cases[] = {
        {"3 x 3 in z = 0", GridMesh({0, 10, 20}, {0, 10, 20}), {0, 0, 1}},
        {"columns reversed face down", GridMesh({20, 10, 0}, {0, 10, 20}), {0, 0, -1}},
        {"2 x 2", GridMesh({0, 10}, {0, 10}), {0, 0, 1}},
        {"tilted plane", MakeMesh(3, 3, [&](int x, int y) { return Vec3{10.0f * x, 0, 0} + tilted * (10.0f * y); }),
         {0, -0.6f, 0.8f}},
        // columns 0 and 1 coincide: the search steps on to column 2
        {"coincident neighbours", GridMesh({0, 0, 10}, {0, 10, 20}), {0, 0, 1}},
    };
    for (const NormalCase& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh mesh = c.mesh;
        ComputeMeshNormals(mesh);
        for (const DrawVert& v : mesh.verts) {
            ExpectNear(NormalOf(v), c.want, 1e-6f);
        }
    }
}

TEST(MeshNormals, NoDirectionGivesZero) {
    const NormalCase cases[] = {
        {"all points coincide", MakeMesh(3, 3, [](int, int) { return Vec3{5, 5, 5}; }), {0, 0, 0}},
        {"a single column", GridMesh({0}, {0, 10, 20}), {0, 0, 0}},
        {"a single row", GridMesh({0, 10, 20}, {0}), {0, 0, 0}},
        {"a single vertex", GridMesh({3}, {4}), {0, 0, 0}},
    };
    for (const NormalCase& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh mesh = c.mesh;
        for (DrawVert& v : mesh.verts) {
            v.normal[0] = 9;  // must be overwritten
        }
        ComputeMeshNormals(mesh);
        for (const DrawVert& v : mesh.verts) {
            EXPECT_EQ(NormalOf(v).x, 0);
            EXPECT_EQ(NormalOf(v).y, 0);
            EXPECT_EQ(NormalOf(v).z, 0);
        }
    }
    Mesh empty;
    ComputeMeshNormals(empty);
    Mesh noRows;
    noRows.width = 4;
    ComputeMeshNormals(noRows);
}

// Columns around a circle of radius 64 every 45 degrees, three rows up z, counter-clockwise seen
// from above, so every normal points out: (cos a, sin a, 0).
Mesh Cylinder(int columns) {
    return MakeMesh(columns, 3, [](int x, int y) {
        double a = x * std::numbers::pi / 4;
        return Vec3{float(64 * std::cos(a)), float(64 * std::sin(a)), 16.0f * y};
    });
}

Vec3 Radial(int column) {
    double a = column * std::numbers::pi / 4;
    return Vec3{float(std::cos(a)), float(std::sin(a)), 0};
}

TEST(MeshNormals, ClosedCylinderIsSmoothAcrossTheSeam) {
    // nine columns: the last one is the first again
    Mesh mesh = Cylinder(9);
    ComputeMeshNormals(mesh);
    for (int y = 0; y < 3; y++) {
        for (int x = 0; x < 9; x++) {
            SCOPED_TRACE(testing::Message() << "column " << x << " row " << y);
            ExpectNear(NormalOf(At(mesh, x, y)), Radial(x), 1e-5f);
        }
    }

    // The same surface with its axes exchanged wraps in height; column x row is now z x tangent,
    // so the normals point in.
    Mesh swapped = SwapMeshAxes(Cylinder(9));
    ComputeMeshNormals(swapped);
    for (int y = 0; y < 9; y++) {
        for (int x = 0; x < 3; x++) {
            SCOPED_TRACE(testing::Message() << "column " << x << " row " << y);
            ExpectNear(NormalOf(At(swapped, x, y)), -Radial(y), 1e-5f);
        }
    }
}

TEST(MeshNormals, OpenCylinderEdgeFollowsItsOnlyChord) {
    // Three quarters of the circle: the ends are far apart, so the first column sees only the
    // chord to column 1 and its normal is perpendicular to that chord, 22.5 degrees round.
    Mesh mesh = Cylinder(7);
    ComputeMeshNormals(mesh);
    const Vec3 want{float(std::cos(std::numbers::pi / 8)), float(std::sin(std::numbers::pi / 8)), 0};
    for (int y = 0; y < 3; y++) {
        ExpectNear(NormalOf(At(mesh, 0, y)), want, 1e-5f);
    }
    ExpectNear(NormalOf(At(mesh, 3, 1)), Radial(3), 1e-5f);
}

// ---- curves

// A row of three control points of the quadratic from (0, 0, 0) over (32, 0, 32) to (64, 0, 0);
// its midpoint is (32, 0, 16). Rows repeat it at y = 0, 10, 20.
Mesh ArchMesh(int rows) {
    const Vec3 controls[3] = {{0, 0, 0}, {32, 0, 32}, {64, 0, 0}};
    return MakeMesh(3, rows, [&](int x, int y) { return controls[x] + Vec3{0, 10.0f * y, 0}; });
}

TEST(MeshCurves, ProjectOntoAQuadratic) {
    Mesh row = ArchMesh(1);
    for (DrawVert& v : row.verts) {
        v.st[0] = 0.5f;
        v.normal[1] = 1;
    }
    ProjectMeshOntoCurve(row);
    ExpectNear(PositionOf(At(row, 1, 0)), Vec3{32, 0, 16}, 0);
    ExpectNear(PositionOf(At(row, 0, 0)), Vec3{0, 0, 0}, 0);
    ExpectNear(PositionOf(At(row, 2, 0)), Vec3{64, 0, 0}, 0);
    EXPECT_EQ(At(row, 1, 0).st[0], 0.5f);  // only positions move
    EXPECT_EQ(At(row, 1, 0).normal[1], 1);

    // A bowl: corners at height 0, edge middles 8, the centre 16. Columns first: the middle row
    // becomes 4, 12, 4; then rows: the edge middles become 4 and the centre 8, the surface's
    // value at its middle (1/4 of the edges' 32 plus 1/4 of 16).
    const float heights[3][3] = {{0, 8, 0}, {8, 16, 8}, {0, 8, 0}};
    Mesh bowl = MakeMesh(3, 3, [&](int x, int y) { return Vec3{10.0f * x, 10.0f * y, heights[y][x]}; });
    ProjectMeshOntoCurve(bowl);
    const float want[3][3] = {{0, 4, 0}, {4, 8, 4}, {0, 4, 0}};
    for (int y = 0; y < 3; y++) {
        for (int x = 0; x < 3; x++) {
            ExpectNear(PositionOf(At(bowl, x, y)), Vec3{10.0f * x, 10.0f * y, want[y][x]}, 0);
        }
    }
}

TEST(MeshCurves, ProjectLeavesAnOddLastLineWithoutSuccessor) {
    // 4 x 2: column 3 and row 1 have no line after them and stay; column 1 moves.
    Mesh mesh = MakeMesh(4, 2, [](int x, int y) { return Vec3{10.0f * x, 10.0f * y, x == 1 || x == 3 ? 8.0f : 0}; });
    ProjectMeshOntoCurve(mesh);
    for (int y = 0; y < 2; y++) {
        EXPECT_EQ(PositionOf(At(mesh, 1, y)).z, 4);
        EXPECT_EQ(PositionOf(At(mesh, 3, y)).z, 8);
        EXPECT_EQ(PositionOf(At(mesh, 1, y)).y, 10.0f * y);
    }
}

// ---- subdivision to an error

struct ErrorCase {
    const char* name;
    Mesh mesh;
    float maxError;
    float minLength;
    int width;
    int height;
};

TEST(MeshSubdivide, ToErrorSizes) {
    // Each split of the arch quarters its control point's distance from the curve: 16, 4, 1, 1/4.
    // A split happens only while that distance is above maxError (4 itself is not).
    const ErrorCase cases[] = {
        {"arch within the error", ArchMesh(3), 20, 1000, 3, 3},
        {"arch split once", ArchMesh(3), 4, 1000, 5, 3},
        {"arch split twice", ArchMesh(3), 2, 1000, 9, 3},
        {"arch split three times", ArchMesh(3), 0.5f, 1000, 17, 3},
        {"straight spans below the minimum length", GridMesh({0, 10, 20}, {0, 10, 20}), 1, 16, 3, 3},
        {"straight spans cut to below 8", GridMesh({0, 10, 20}, {0, 10, 20}), 1, 8, 5, 5},
        {"straight spans cut to below 4", GridMesh({0, 10, 20}, {0, 10, 20}), 1, 4, 9, 9},
        {"too short to split", GridMesh({0, 100}, {0, 100}), 0, 1, 2, 2},
        {"one vertex", GridMesh({0}, {0}), 0, 1, 1, 1},
        {"coincident points", MakeMesh(3, 3, [](int, int) { return Vec3{1, 2, 3}; }), 0, 0, 3, 3},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh out = SubdivideMeshToError(c.mesh, c.maxError, c.minLength);
        EXPECT_EQ(out.width, c.width);
        EXPECT_EQ(out.height, c.height);
        EXPECT_EQ(out.verts.size(), static_cast<size_t>(c.width) * c.height);
        ExpectFinite(out);
        if (c.width == c.mesh.width && c.height == c.mesh.height) {
            EXPECT_EQ(out.verts, c.mesh.verts);
        }
    }
}

TEST(MeshSubdivide, ToErrorSplitsOnTheCurve) {
    Mesh out = SubdivideMeshToError(ArchMesh(1), 4, 1000);
    ASSERT_EQ(out.width, 5);
    const Vec3 want[5] = {{0, 0, 0}, {16, 0, 16}, {32, 0, 16}, {48, 0, 16}, {64, 0, 0}};
    for (int x = 0; x < 5; x++) {
        ExpectNear(PositionOf(At(out, x, 0)), want[x], 0);
    }
}

TEST(MeshSubdivide, ToErrorStopsAtTheGrid) {
    // Spans of 10 against a minimum length of 0.001 would split far past the grid; each axis
    // stops when one more split would reach 128.
    Mesh out = SubdivideMeshToError(GridMesh({0, 10, 20}, {0, 10, 20}), 1, 0.001f);
    EXPECT_EQ(out.width, 127);
    EXPECT_EQ(out.height, 127);
    ExpectFinite(out);
    EXPECT_EQ(PositionOf(At(out, 126, 126)).x, 20);

    // An even count stops at 126, and an axis already longer than the grid never grows.
    std::vector<float> wide(130);
    for (int i = 0; i < 130; i++) {
        wide[i] = 10.0f * i;
    }
    out = SubdivideMeshToError(GridMesh(wide, {0, 10, 20, 30}), 1, 0.001f);
    EXPECT_EQ(out.width, 130);
    EXPECT_EQ(out.height, 126);

    // Infinite coordinates make no-number distances; growth is still bounded by the grid.
    out = SubdivideMeshToError(GridMesh({0, INFINITY, 20}, {0, 10, 20}), 1, 1);
    EXPECT_LE(out.width, 127);
    EXPECT_LE(out.height, 127);
}

// ---- flat lines

struct FlatCase {
    const char* name;
    Mesh mesh;
    std::vector<float> wantXs;  // row 0's x coordinates after removal
    int height;
};

TEST(MeshFlatLines, RemoveFlatMeshLines) {
    // heights of a row of five: columns 1 and 3 bend, column 2 lies on the line from 1 to 3
    const float ridge[5] = {0, 8, 8, 8, 0};
    const FlatCase cases[] = {
        {"flat 3 x 3 keeps its corners", GridMesh({0, 10, 20}, {0, 10, 20}), {0, 20}, 2},
        {"the straight middle column goes",
         MakeMesh(5, 2, [&](int x, int y) { return Vec3{10.0f * x, 10.0f * y, ridge[x]}; }), {0, 10, 30, 40}, 2},
        {"a curved column stays", ArchMesh(3), {0, 32, 64}, 2},
        {"0.05 off the line goes",
         MakeMesh(3, 2, [](int x, int y) { return Vec3{10.0f * x, 10.0f * y, x == 1 ? 0.05f : 0}; }), {0, 20}, 2},
        {"0.09 off the line goes",
         MakeMesh(3, 2, [](int x, int y) { return Vec3{10.0f * x, 10.0f * y, x == 1 ? 0.09f : 0}; }), {0, 20}, 2},
        {"0.2 off the line stays",
         MakeMesh(3, 2, [](int x, int y) { return Vec3{10.0f * x, 10.0f * y, x == 1 ? 0.2f : 0}; }), {0, 10, 20}, 2},
        // neighbours that coincide span no line: the distance is to their common point
        {"off a zero-length line stays",
         MakeMesh(3, 2, [](int x, int y) { return Vec3{0, 10.0f * y, x == 1 ? 5.0f : 0}; }), {0, 0, 0}, 2},
        {"coincident with a zero-length line goes", MakeMesh(3, 2, [](int, int y) { return Vec3{0, 10.0f * y, 0}; }),
         {0, 0}, 2},
        {"two columns have no interior", GridMesh({0, 10}, {0, 10, 20}), {0, 10}, 2},
    };
    for (const FlatCase& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh out = RemoveFlatMeshLines(c.mesh);
        ASSERT_EQ(out.width, static_cast<int>(c.wantXs.size()));
        EXPECT_EQ(out.height, c.height);
        ASSERT_EQ(out.verts.size(), static_cast<size_t>(out.width) * out.height);
        for (int x = 0; x < out.width; x++) {
            EXPECT_EQ(PositionOf(At(out, x, 0)).x, c.wantXs[x]) << "column " << x;
        }
    }
}

// ---- fixed subdivision

struct QuadsCase {
    const char* name;
    Mesh mesh;
    float minLength;
    int maxSize;
    std::vector<int> widths;
    std::vector<int> heights;
};

int Total(const std::vector<int>& pieces, int single) {
    int n = 1;
    for (int p : pieces) {
        n += p;
    }
    return pieces.empty() ? single : n;
}

TEST(MeshQuads, SpanTables) {
    const QuadsCase cases[] = {
        // spans 10 and 30 against 4: 2 and 7 new columns; rows of 8: 2 new rows each
        {"spans cut by the minimum length", GridMesh({0, 10, 40}, {0, 8, 16}), 4, 128, {3, 8}, {3, 3}},
        {"spans shorter than the minimum stay whole", GridMesh({0, 3}, {0, 3}), 4, 128, {1}, {1}},
        // (9 - 3) / 2 = 3 new lines per span at most
        {"maxSize caps every span", GridMesh({0, 10, 40}, {0, 1, 2}), 1, 9, {4, 4}, {2, 2}},
        // five columns are already past 3; two rows may take (3 - 2) / 1 = 1 more
        {"a mesh past maxSize gets nothing", GridMesh({0, 10, 20, 30, 40}, {0, 10}), 1, 3, {1, 1, 1, 1}, {2}},
        {"a negative maxSize gets nothing", GridMesh({0, 10, 20}, {0, 10}), 1, -50, {1, 1}, {1}},
        // 0 / 0 cuts nothing, 10 / 0 cuts all that is allowed: (128 - 3) / 2 = 62
        {"zero minimum length", GridMesh({0, 0, 10}, {0, 0}), 0, 128, {1, 63}, {1}},
        {"a negative minimum length cuts nothing", GridMesh({0, 10}, {0, 10}), -1, 128, {1}, {1}},
        // no column spans: no width table and no division by the span count
        {"a single column", GridMesh({0}, {0, 20}), 4, 128, {}, {6}},
        {"a single vertex", GridMesh({0}, {0}), 4, 128, {}, {}},
        {"two columns fill the grid", GridMesh({0, 1000}, {0}), 1, 128, {127}, {}},
    };
    for (const QuadsCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> widths{-7};  // replaced, not appended to
        std::vector<int> heights;
        Mesh out = SubdivideMeshQuads(c.mesh, c.minLength, c.maxSize, widths, heights);
        EXPECT_EQ(widths, c.widths);
        EXPECT_EQ(heights, c.heights);
        EXPECT_EQ(out.width, Total(c.widths, c.mesh.width));
        EXPECT_EQ(out.height, Total(c.heights, c.mesh.height));
        EXPECT_EQ(out.verts.size(), static_cast<size_t>(out.width) * out.height);
        EXPECT_LE(out.width, MAX_EXPANDED_AXIS);
        ExpectFinite(out);
    }
}

TEST(MeshQuads, LongestSpanOfAnyRowDecides) {
    // column span 10 in row 0 and 14 in row 1: 14 / 4 gives 3 new columns in both rows
    Mesh mesh = MakeMesh(2, 2, [](int x, int y) { return Vec3{x * (y == 0 ? 10.0f : 14.0f), 5.0f * y, 0}; });
    std::vector<int> widths;
    std::vector<int> heights;
    Mesh out = SubdivideMeshQuads(mesh, 4, 128, widths, heights);
    EXPECT_EQ(widths, std::vector<int>{4});
    ASSERT_EQ(out.width, 5);
    for (int m = 0; m <= 4; m++) {
        EXPECT_FLOAT_EQ(PositionOf(At(out, m, 0)).x, 10.0f * m / 4);
        EXPECT_FLOAT_EQ(PositionOf(At(out, m, out.height - 1)).x, 14.0f * m / 4);
    }
}

TEST(MeshQuads, InsertedVertexesBlendTheSpanEnds) {
    Mesh mesh = GridMesh({0, 10, 40}, {0, 8});
    mesh.verts[1].color[0] = 90;  // column 1 of row 0
    std::vector<int> widths;
    std::vector<int> heights;
    Mesh out = SubdivideMeshQuads(mesh, 4, 128, widths, heights);
    ASSERT_EQ(widths, (std::vector<int>{3, 8}));
    ASSERT_EQ(out.width, 12);
    const float wantX[12] = {0, 10.0f / 3, 20.0f / 3, 10, 13.75f, 17.5f, 21.25f, 25, 28.75f, 32.5f, 36.25f, 40};
    for (int x = 0; x < 12; x++) {
        EXPECT_FLOAT_EQ(PositionOf(At(out, x, 0)).x, wantX[x]) << "column " << x;
    }
    EXPECT_EQ(At(out, 1, 0).color[0], 30);
    EXPECT_EQ(At(out, 2, 0).color[0], 60);
    EXPECT_EQ(At(out, 3, 0).color[0], 90);
    EXPECT_EQ(At(out, 4, 0).color[0], 78);  // 90 - 90 / 8, truncated
}

TEST(MeshQuads, MaxSizePastTheGridIsFatal) {
    Mesh mesh = GridMesh({0, 10}, {0, 10});
    std::vector<int> widths;
    std::vector<int> heights;
    EXPECT_EQ(test::ExpectFatal([&] { SubdivideMeshQuads(mesh, 4, 129, widths, heights); }),
              "SubdivideMeshQuads: maxsize > MAX_EXPANDED_AXIS");
    Mesh out = SubdivideMeshQuads(mesh, 0.001f, MAX_EXPANDED_AXIS, widths, heights);
    EXPECT_EQ(out.width, 128);
    EXPECT_EQ(out.height, 128);
}

}  // namespace
}  // namespace korvex
