#include "common/mesh.h"

#include <algorithm>
#include <cassert>
#include <cstddef>

#include "common/messages.h"

namespace korvex {

namespace {

Vec3 Position(const DrawVert& v) { return Vec3{v.xyz[0], v.xyz[1], v.xyz[2]}; }

void SetPosition(DrawVert& v, const Vec3& p) {
    v.xyz[0] = p.x;
    v.xyz[1] = p.y;
    v.xyz[2] = p.z;
}

Vec3 Normal(const DrawVert& v) { return Vec3{v.normal[0], v.normal[1], v.normal[2]}; }

void SetNormal(DrawVert& v, const Vec3& n) {
    v.normal[0] = n.x;
    v.normal[1] = n.y;
    v.normal[2] = n.z;
}

// Every mesh operation indexes verts[y * width + x]; a record whose vector disagrees with its
// size is a bug in whoever built it.
void AssertMeshShape(const Mesh& mesh) {
    assert(mesh.width >= 0 && mesh.height >= 0 &&
           mesh.verts.size() == static_cast<size_t>(mesh.width) * static_cast<size_t>(mesh.height));
    (void)mesh;
}

// f * (b - a) + a truncated to a colour byte. For f in 0..1 the value lies between a and b; the
// clamp only gives a defined byte for a blend outside the two (a NaN blend gives 0).
uint8_t BlendColorChannel(uint8_t a, uint8_t b, float f) {
    float value = f * static_cast<float>(b - a) + static_cast<float>(a);
    if (!(value >= 0.0f)) {
        return 0;
    }
    if (value >= 255.0f) {
        return 255;
    }
    return static_cast<uint8_t>(static_cast<int>(value));
}

// ---- the working grid of the subdividing operations
//
// Rows of `stride` cells of which the first `width` are in use. The stride is MAX_EXPANDED_AXIS,
// or the input's own width when that is longer (such an axis never grows), so no insertion the
// passes allow can run past a row. The passes below all work on columns; the row passes run the
// same code on the transposed grid, which visits the same vertexes in the same order.
struct WorkGrid {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<DrawVert> cells;

    DrawVert& At(int row, int column) {
        assert(row >= 0 && row < height && column >= 0 && column < width);
        return cells[static_cast<size_t>(row) * static_cast<size_t>(stride) + static_cast<size_t>(column)];
    }
    const DrawVert& At(int row, int column) const {
        assert(row >= 0 && row < height && column >= 0 && column < width);
        return cells[static_cast<size_t>(row) * static_cast<size_t>(stride) + static_cast<size_t>(column)];
    }
};

WorkGrid EmptyGrid(int width, int height) {
    WorkGrid grid;
    grid.width = width;
    grid.height = height;
    grid.stride = std::max(MAX_EXPANDED_AXIS, width);
    grid.cells.resize(static_cast<size_t>(grid.stride) * static_cast<size_t>(height));
    return grid;
}

WorkGrid GridFromMesh(const Mesh& mesh) {
    AssertMeshShape(mesh);
    WorkGrid grid = EmptyGrid(mesh.width, mesh.height);
    for (int y = 0; y < mesh.height; y++) {
        for (int x = 0; x < mesh.width; x++) {
            grid.At(y, x) = mesh.verts[static_cast<size_t>(y) * mesh.width + x];
        }
    }
    return grid;
}

// The grid with rows and columns exchanged, with room to grow the new columns.
WorkGrid TransposedGrid(const WorkGrid& grid) {
    WorkGrid out = EmptyGrid(grid.height, grid.width);
    for (int y = 0; y < out.height; y++) {
        for (int x = 0; x < out.width; x++) {
            out.At(y, x) = grid.At(x, y);
        }
    }
    return out;
}

// The mesh of a transposed grid, turned back: grid row r becomes mesh column r.
Mesh MeshFromTransposedGrid(const WorkGrid& grid) {
    Mesh mesh;
    mesh.width = grid.height;
    mesh.height = grid.width;
    mesh.verts.resize(static_cast<size_t>(mesh.width) * static_cast<size_t>(mesh.height));
    for (int y = 0; y < mesh.height; y++) {
        for (int x = 0; x < mesh.width; x++) {
            mesh.verts[static_cast<size_t>(y) * mesh.width + x] = grid.At(x, y);
        }
    }
    return mesh;
}

// Makes room for `count` new columns after column `after`: in every row the columns past it move
// `count` places right. The new columns hold stale copies until the caller fills them.
void OpenColumns(WorkGrid& grid, int after, int count) {
    assert(count >= 0 && grid.width + count <= grid.stride && after >= 0 && after < grid.width);
    int oldWidth = grid.width;
    grid.width += count;
    for (int row = 0; row < grid.height; row++) {
        for (int x = oldWidth - 1; x > after; x--) {
            grid.At(row, x + count) = grid.At(row, x);
        }
    }
}

// Removes column `column` from every row; the later columns move left.
void RemoveColumn(WorkGrid& grid, int column) {
    for (int row = 0; row < grid.height; row++) {
        for (int x = column; x + 1 < grid.width; x++) {
            grid.At(row, x) = grid.At(row, x + 1);
        }
    }
    grid.width--;
}

// ---- the column passes

// True when some row's curve over columns j .. j + 2 has a span longer than minLength or its
// middle control point strays more than maxError from the curve; the scan stops at the first.
bool ColumnsNeedSplit(const WorkGrid& grid, int j, float maxError, float minLength) {
    for (int row = 0; row < grid.height; row++) {
        Vec3 p0 = Position(grid.At(row, j));
        Vec3 p1 = Position(grid.At(row, j + 1));
        Vec3 p2 = Position(grid.At(row, j + 2));
        Vec3 prev = p1 - p0;
        Vec3 next = p2 - p1;
        Vec3 mid = (p0 + p1 * 2.0f + p2) * 0.25f;
        if (Vec3Length(prev) > minLength || Vec3Length(next) > minLength || Vec3Length(p1 - mid) > maxError) {
            return true;
        }
    }
    return false;
}

// Splits the curves over columns j .. j + 2 at their middle: the columns after j + 1 move two
// places right and j + 1, j + 2, j + 3 become the two new control columns around the new
// on-curve column.
void SplitColumns(WorkGrid& grid, int j) {
    OpenColumns(grid, j + 1, 2);
    for (int row = 0; row < grid.height; row++) {
        // the old j + 2 now sits at j + 4
        DrawVert a;
        DrawVert b;
        DrawVert c;
        MidpointVert(grid.At(row, j), grid.At(row, j + 1), a);
        MidpointVert(grid.At(row, j + 1), grid.At(row, j + 4), b);
        MidpointVert(a, b, c);
        grid.At(row, j + 1) = a;
        grid.At(row, j + 2) = c;
        grid.At(row, j + 3) = b;
    }
}

void SubdivideColumnsToError(WorkGrid& grid, float maxError, float minLength) {
    for (int j = 0; j + 2 < grid.width;) {
        // one more split would reach the grid's side: stop this axis altogether
        if (grid.width + 2 >= MAX_EXPANDED_AXIS) {
            return;
        }
        if (!ColumnsNeedSplit(grid, j, maxError, minLength)) {
            j += 2;
            continue;
        }
        // the same j is examined again, on the first half of the split curve
        SplitColumns(grid, j);
    }
}

// The largest distance, over all rows, of column j from the line through columns j - 1 and j + 1.
float ColumnDeviation(const WorkGrid& grid, int j) {
    float maxLength = 0;
    for (int row = 0; row < grid.height; row++) {
        Vec3 p = Position(grid.At(row, j));
        Vec3 onLine = ClosestPointOnLine(p, Position(grid.At(row, j - 1)), Position(grid.At(row, j + 1)));
        float length = Vec3Length(p - onLine);
        if (length > maxLength) {
            maxLength = length;
        }
    }
    return maxLength;
}

constexpr float FLAT_LINE_EPSILON = 0.1f;

void RemoveFlatColumns(WorkGrid& grid) {
    for (int j = 1; j < grid.width - 1;) {
        if (ColumnDeviation(grid, j) < FLAT_LINE_EPSILON) {
            // the column after it moves into j and is examined next
            RemoveColumn(grid, j);
        } else {
            j++;
        }
    }
}

// The number of columns to insert into a span of length `length`: truncate(length / minLength),
// at most `allowed`. A ratio that is no number (0 / 0) or negative inserts none; an infinite one
// inserts `allowed`.
int SpanSubdivisions(float length, float minLength, int allowed) {
    float ratio = length / minLength;
    if (!(ratio >= 0.0f)) {
        return 0;
    }
    if (ratio >= static_cast<float>(allowed)) {
        return allowed;
    }
    return static_cast<int>(ratio);
}

// Cuts every column span of the input into pieces about minLength long, keeping the total width
// within maxSize; pieces[s] receives the piece count of span s.
void SubdivideColumnQuads(WorkGrid& grid, float minLength, int maxSize, std::vector<int>& pieces) {
    int spans = std::max(grid.width - 1, 0);
    pieces.assign(static_cast<size_t>(spans), 1);
    if (spans == 0) {
        return;
    }
    // each span may take this many new columns and the whole row stays within maxSize; a mesh
    // already at or past maxSize gets none
    int allowed = std::max((maxSize - grid.width) / spans, 0);
    int j = 0;  // the span's first column in the growing grid
    for (int s = 0; s < spans; s++) {
        float maxLength = 0;
        for (int row = 0; row < grid.height; row++) {
            float length = Vec3Length(Position(grid.At(row, j + 1)) - Position(grid.At(row, j)));
            if (length > maxLength) {
                maxLength = length;
            }
        }
        int k = SpanSubdivisions(maxLength, minLength, allowed);
        pieces[static_cast<size_t>(s)] = k + 1;
        if (k > 0) {
            OpenColumns(grid, j, k);
            for (int row = 0; row < grid.height; row++) {
                for (int m = 1; m <= k; m++) {
                    float f = static_cast<float>(m) / static_cast<float>(k + 1);
                    BlendVerts(grid.At(row, j), grid.At(row, j + k + 1), f, grid.At(row, j + m));
                }
            }
        }
        j += k + 1;
    }
}

// ---- normals

// The mesh closes on itself across its columns: in every row the first and last vertex lie
// within 1.0 of each other.
bool WrapsInWidth(const Mesh& mesh) {
    for (int y = 0; y < mesh.height; y++) {
        const DrawVert& first = mesh.verts[static_cast<size_t>(y) * mesh.width];
        const DrawVert& last = mesh.verts[static_cast<size_t>(y) * mesh.width + mesh.width - 1];
        if (Vec3Length(Position(first) - Position(last)) > 1.0f) {
            return false;
        }
    }
    return true;
}

bool WrapsInHeight(const Mesh& mesh) {
    for (int x = 0; x < mesh.width; x++) {
        const DrawVert& first = mesh.verts[static_cast<size_t>(x)];
        const DrawVert& last = mesh.verts[static_cast<size_t>(mesh.height - 1) * mesh.width + x];
        if (Vec3Length(Position(first) - Position(last)) > 1.0f) {
            return false;
        }
    }
    return true;
}

// Steps a coordinate across the seam of a wrapping axis. The last line coincides with the first,
// so one step past either end lands one line in from the other end; a coordinate still outside
// afterwards (a very short axis) is left outside for the caller to reject.
int WrapCoordinate(int c, int size, bool wraps) {
    if (!wraps) {
        return c;
    }
    if (c < 0) {
        return c + (size - 1);
    }
    if (c >= size) {
        return c - (size - 1);
    }
    return c;
}

struct Wraps {
    bool width = false;
    bool height = false;
};

// The normal of vertex (x, y): for each neighbour direction the unit vector to the nearest
// distinct vertex within three steps, then the normalised sum of the unit cross products of
// every two consecutive directions that both found one.
Vec3 VertexNormal(const Mesh& mesh, int x, int y, Wraps wraps) {
    Vec3 base = Position(mesh.verts[static_cast<size_t>(y) * mesh.width + x]);
    Vec3 around[8];
    bool good[8] = {};
    for (int k = 0; k < 8; k++) {
        for (int dist = 1; dist <= 3; dist++) {
            int nx = WrapCoordinate(x + NEIGHBOR_OFFSETS[k][0] * dist, mesh.width, wraps.width);
            int ny = WrapCoordinate(y + NEIGHBOR_OFFSETS[k][1] * dist, mesh.height, wraps.height);
            if (nx < 0 || nx >= mesh.width || ny < 0 || ny >= mesh.height) {
                break;  // the edge of the patch
            }
            Vec3 delta = Position(mesh.verts[static_cast<size_t>(ny) * mesh.width + nx]) - base;
            if (Vec3Normalize(delta, around[k]) != 0) {
                good[k] = true;
                break;
            }
            // a coincident neighbour: look one step further
        }
    }
    Vec3 sum;
    for (int k = 0; k < 8; k++) {
        int next = (k + 1) & 7;
        if (!good[k] || !good[next]) {
            continue;
        }
        Vec3 normal;
        if (Vec3Normalize(CrossProduct(around[next], around[k]), normal) == 0) {
            continue;
        }
        sum += normal;
    }
    Vec3 result;
    Vec3Normalize(sum, result);
    return result;
}

}  // namespace

// ---- vertexes

void MidpointVert(const DrawVert& a, const DrawVert& b, DrawVert& out) {
    DrawVert mid;
    for (int i = 0; i < 3; i++) {
        mid.xyz[i] = (a.xyz[i] + b.xyz[i]) * 0.5f;
    }
    for (int i = 0; i < 2; i++) {
        mid.st[i] = (a.st[i] + b.st[i]) * 0.5f;
        mid.lightmap[i] = (a.lightmap[i] + b.lightmap[i]) * 0.5f;
    }
    for (int i = 0; i < 4; i++) {
        mid.color[i] = static_cast<uint8_t>((a.color[i] + b.color[i]) >> 1);
    }
    Vec3 normal;
    if (Vec3Normalize((Normal(a) + Normal(b)) * 0.5f, normal) == 0) {
        normal = Normal(a);  // opposite normals cancel: keep a's
    }
    SetNormal(mid, normal);
    out = mid;
}

void BlendVerts(const DrawVert& a, const DrawVert& b, float f, DrawVert& out) {
    DrawVert blend;
    for (int i = 0; i < 3; i++) {
        blend.xyz[i] = a.xyz[i] + (b.xyz[i] - a.xyz[i]) * f;
    }
    for (int i = 0; i < 2; i++) {
        blend.st[i] = a.st[i] + (b.st[i] - a.st[i]) * f;
        blend.lightmap[i] = a.lightmap[i] + (b.lightmap[i] - a.lightmap[i]) * f;
    }
    for (int i = 0; i < 4; i++) {
        blend.color[i] = BlendColorChannel(a.color[i], b.color[i], f);
    }
    Vec3 normal;
    Vec3Normalize(Normal(a) + (Normal(b) - Normal(a)) * f, normal);
    SetNormal(blend, normal);
    out = blend;
}

Vec3 ClosestPointOnLine(const Vec3& point, const Vec3& a, const Vec3& b) {
    // a zero-length line normalises to (0, 0, 0), which leaves a
    Vec3 dir;
    Vec3Normalize(b - a, dir);
    return Vec3MulAdd(a, DotProduct(point - a, dir), dir);
}

// ---- whole meshes

Mesh DuplicateMesh(const Mesh& mesh) {
    AssertMeshShape(mesh);
    return mesh;
}

void ReleaseMesh(Mesh& mesh) {
    std::vector<DrawVert>().swap(mesh.verts);
    mesh.width = 0;
    mesh.height = 0;
}

Mesh SwapMeshAxes(const Mesh& mesh) {
    AssertMeshShape(mesh);
    Mesh out;
    out.width = mesh.height;
    out.height = mesh.width;
    out.verts.resize(mesh.verts.size());
    for (int y = 0; y < out.height; y++) {
        for (int x = 0; x < out.width; x++) {
            out.verts[static_cast<size_t>(y) * out.width + x] = mesh.verts[static_cast<size_t>(x) * mesh.width + y];
        }
    }
    return out;
}

void MirrorMeshRows(Mesh& mesh) {
    AssertMeshShape(mesh);
    for (int y = 0; y < mesh.height; y++) {
        DrawVert* row = mesh.verts.data() + static_cast<size_t>(y) * mesh.width;
        for (int x = 0; x < mesh.width / 2; x++) {
            std::swap(row[x], row[mesh.width - 1 - x]);
        }
    }
}

void ComputeMeshNormals(Mesh& mesh) {
    AssertMeshShape(mesh);
    if (mesh.width == 0 || mesh.height == 0) {
        return;
    }
    Wraps wraps{WrapsInWidth(mesh), WrapsInHeight(mesh)};
    // every normal is found from the positions alone, so they may be written as they come
    for (int y = 0; y < mesh.height; y++) {
        for (int x = 0; x < mesh.width; x++) {
            SetNormal(mesh.verts[static_cast<size_t>(y) * mesh.width + x], VertexNormal(mesh, x, y, wraps));
        }
    }
}

void ProjectMeshOntoCurve(Mesh& mesh) {
    AssertMeshShape(mesh);
    auto curveMidpoint = [](const DrawVert& before, const DrawVert& at, const DrawVert& after) {
        Vec3 p0 = Position(before);
        Vec3 p1 = Position(at);
        Vec3 p2 = Position(after);
        return ((p0 + p1) * 0.5f + (p1 + p2) * 0.5f) * 0.5f;
    };
    auto vert = [&mesh](int x, int y) -> DrawVert& { return mesh.verts[static_cast<size_t>(y) * mesh.width + x]; };
    // odd rows first, down every column; an odd row needs the row after it
    for (int x = 0; x < mesh.width; x++) {
        for (int r = 1; r + 1 < mesh.height; r += 2) {
            SetPosition(vert(x, r), curveMidpoint(vert(x, r - 1), vert(x, r), vert(x, r + 1)));
        }
    }
    // then odd columns along every row, on the moved rows
    for (int y = 0; y < mesh.height; y++) {
        for (int c = 1; c + 1 < mesh.width; c += 2) {
            SetPosition(vert(c, y), curveMidpoint(vert(c - 1, y), vert(c, y), vert(c + 1, y)));
        }
    }
}

Mesh SubdivideMeshToError(const Mesh& mesh, float maxError, float minLength) {
    WorkGrid grid = GridFromMesh(mesh);
    SubdivideColumnsToError(grid, maxError, minLength);
    // rows: the same pass on the transposed grid
    WorkGrid rows = TransposedGrid(grid);
    SubdivideColumnsToError(rows, maxError, minLength);
    return MeshFromTransposedGrid(rows);
}

Mesh RemoveFlatMeshLines(const Mesh& mesh) {
    WorkGrid grid = GridFromMesh(mesh);
    RemoveFlatColumns(grid);
    WorkGrid rows = TransposedGrid(grid);
    RemoveFlatColumns(rows);
    return MeshFromTransposedGrid(rows);
}

Mesh SubdivideMeshQuads(const Mesh& mesh, float minLength, int maxSize, std::vector<int>& widths,
                        std::vector<int>& heights) {
    if (maxSize > MAX_EXPANDED_AXIS) {
        FatalError("SubdivideMeshQuads: maxsize > MAX_EXPANDED_AXIS");
    }
    WorkGrid grid = GridFromMesh(mesh);
    SubdivideColumnQuads(grid, minLength, maxSize, widths);
    WorkGrid rows = TransposedGrid(grid);
    SubdivideColumnQuads(rows, minLength, maxSize, heights);
    return MeshFromTransposedGrid(rows);
}

}  // namespace korvex
