#include "compile/surface_tjunction.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cmath>
#include <cstdint>
#include <unordered_map>

#include "common/entities.h"
#include "common/messages.h"
#include "common/shaders.h"
#include "compile/compile_options.h"
#include "compile/map_brush.h"
#include "compile/surface.h"
#include "compile/surface_filter.h"

namespace korvex {

namespace {

// Edges shorter than this get no line; face edges shorter than this are welded afterwards.
constexpr float DEGENERATE_EDGE_LENGTH = 0.1f;
// A point within this of both planes of a line lies on the line.
constexpr float LINE_PLANE_EPSILON = 0.25f;
// Two points of one line closer than this (along it) are one point.
constexpr float POINT_ON_LINE_EPSILON = 0.25f;
// Points closer than this to an edge's ends (along its line) are not inserted.
constexpr float INSERT_END_EPSILON = 0.1f;
// The middle control point of a patch border span within this of the straight line is on it.
constexpr float COLLINEAR_EPSILON = 0.1f;

// Origins of axial lines are hashed by whole-unit cells while they stay well inside the int range.
constexpr double CELL_COORD_LIMIT = 1073741824.0;  // 2^30

// A point on an edge line; `intercept` is its distance along the line from the line's origin.
struct EdgePoint {
    float intercept = 0;
    Vec3 xyz;
};

// A world line shared by collinear edges: two planes that both contain it, a point of it, its
// direction, and the surface corners on it sorted by intercept, smallest first.
struct EdgeLine {
    Vec3 normal[2];
    float dist[2] = {};
    Vec3 origin;
    Vec3 dir;
    std::vector<EdgePoint> points;
};

// An edge put off to the second pass; the line number goes into drawSurfs[surfaceNum].verts[vertNum]
// when surfaceNum >= 0 (patch borders store nothing: patches are never changed).
struct OriginalEdge {
    float length = 0;
    Vec3 first;
    Vec3 second;
    int surfaceNum = -1;
    int vertNum = -1;
};

// Hash cell of an axial line: its axis and the whole-unit cells of its two other coordinates.
struct AxialCell {
    int axis = 0;
    int32_t u = 0;
    int32_t v = 0;
    friend bool operator==(const AxialCell&, const AxialCell&) = default;
};

struct AxialCellHash {
    size_t operator()(const AxialCell& c) const {
        uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(c.u)) << 32) | static_cast<uint32_t>(c.v);
        key ^= static_cast<uint64_t>(c.axis) * 0x9E3779B97F4A7C15ull;
        key ^= key >> 29;
        key *= 0xBF58476D1CE4E5B9ull;
        return static_cast<size_t>(key ^ (key >> 32));
    }
};

Vec3 VertPosition(const DrawVert& v) { return Vec3{v.xyz[0], v.xyz[1], v.xyz[2]}; }

bool TakesPart(const DrawSurf& ds) {
    if (ds.verts.empty()) {
        return false;
    }
    return ds.shader == nullptr || (ds.shader->autosprite == 0 && ds.shader->noTJunc == 0);
}

// The whole-unit cell of a coordinate, or false when it is too large (or not a number) to hash.
bool CellOf(double coordinate, int32_t& cell) {
    if (!(std::fabs(coordinate) < CELL_COORD_LIMIT)) {
        return false;
    }
    cell = static_cast<int32_t>(std::floor(coordinate));
    return true;
}

// The state of one FixTJunctions call: the edge lines, the put-off edges and the counts.
//
// Finding the line of an edge must give the first line in table order whose planes pass near
// both ends. Lines along a world axis have exactly axial planes, so they can only match an edge
// whose ends lie within 0.25 of the line's two other coordinates: those lines are hashed by
// that pair of coordinates, every other line is searched in order. The smallest matching index
// of both searches is the answer a plain scan of the whole table would give.
class TJunctionRun {
public:
    explicit TJunctionRun(EdgeLineSearch search) : search_(search) {}

    TJunctionCounts counts;

    void RecordSurfaceEdges(int surfaceNum);
    void RecordPatchEdges(int surfaceNum);
    void RecordOriginalEdges();
    int LineCount() const { return static_cast<int>(lines_.size()); }
    void RepairSurfaceJunctions(DrawSurf& ds);

private:
    EdgeLineSearch search_;
    std::vector<EdgeLine> lines_;              // grows with the entity's edges
    std::vector<OriginalEdge> originalEdges_;  // the put-off edges; grows likewise
    std::unordered_map<AxialCell, std::vector<int>, AxialCellHash> axial_;  // ascending line numbers
    std::vector<int> otherLines_;                                          // ascending line numbers

    int RecordEdge(const Vec3& a, const Vec3& b, bool deferNonAxial, int surfaceNum, int vertNum);
    int FindEdgeLine(const Vec3& a, const Vec3& b) const;
    void IndexEdgeLine(int lineNum);
    static bool PointOnLine(const EdgeLine& line, const Vec3& p);
    static void InsertPointOnEdge(const Vec3& point, EdgeLine& line);
};

bool TJunctionRun::PointOnLine(const EdgeLine& line, const Vec3& p) {
    for (int k = 0; k < 2; ++k) {
        // written so that a point or line that is not a number lies on nothing
        float d = DotProduct(p, line.normal[k]) - line.dist[k];
        if (!(d >= -LINE_PLANE_EPSILON && d <= LINE_PLANE_EPSILON)) {
            return false;
        }
    }
    return true;
}

// Puts `point` into the line's sorted points unless a point within 0.25 along the line is
// there already. Only the neighbours on either side of the new intercept can be that close.
void TJunctionRun::InsertPointOnEdge(const Vec3& point, EdgeLine& line) {
    float intercept = DotProduct(point - line.origin, line.dir);
    auto larger = std::upper_bound(line.points.begin(), line.points.end(), intercept,
                                   [](float value, const EdgePoint& p) { return value < p.intercept; });
    if (larger != line.points.end() && std::fabs(larger->intercept - intercept) < POINT_ON_LINE_EPSILON) {
        return;
    }
    if (larger != line.points.begin() && std::fabs(std::prev(larger)->intercept - intercept) < POINT_ON_LINE_EPSILON) {
        return;
    }
    line.points.insert(larger, EdgePoint{intercept, point});
}

// Files a new line either under its axial cell or among the lines searched in order.
void TJunctionRun::IndexEdgeLine(int lineNum) {
    const EdgeLine& line = lines_[static_cast<size_t>(lineNum)];
    for (int axis = 0; axis < 3; ++axis) {
        if (std::fabs(line.dir[axis]) != 1.0f) {
            continue;
        }
        int iu = (axis + 1) % 3;
        int iv = (axis + 2) % 3;
        // the planes are exactly axial for an exactly axial direction; keep the hash honest anyway
        bool exact = true;
        for (const Vec3& n : line.normal) {
            exact = exact && n[axis] == 0 && (n[iu] == 0 || std::fabs(n[iu]) == 1.0f) &&
                    (n[iv] == 0 || std::fabs(n[iv]) == 1.0f);
        }
        AxialCell cell{axis, 0, 0};
        if (exact && CellOf(line.origin[iu], cell.u) && CellOf(line.origin[iv], cell.v)) {
            axial_[cell].push_back(lineNum);
            return;
        }
    }
    otherLines_.push_back(lineNum);
}

// The first line in table order whose planes pass within 0.25 of both a and b, or -1.
int TJunctionRun::FindEdgeLine(const Vec3& a, const Vec3& b) const {
    if (search_ == EdgeLineSearch::PlainScan) {
        for (size_t lineNum = 0; lineNum < lines_.size(); ++lineNum) {
            if (PointOnLine(lines_[lineNum], a) && PointOnLine(lines_[lineNum], b)) {
                return static_cast<int>(lineNum);
            }
        }
        return -1;
    }
    // A margin over 0.25 large enough for the rounding of the plane distances.
    constexpr double reach = 0.3;
    int best = INT_MAX;
    for (int axis = 0; axis < 3 && !axial_.empty(); ++axis) {
        int iu = (axis + 1) % 3;
        int iv = (axis + 2) % 3;
        // both ends must be near the line's two other coordinates, so near each other in them
        if (!(std::fabs(static_cast<double>(a[iu]) - b[iu]) <= 2 * reach) ||
            !(std::fabs(static_cast<double>(a[iv]) - b[iv]) <= 2 * reach)) {
            continue;
        }
        double lo[2] = {std::max(std::floor(a[iu] - reach), -CELL_COORD_LIMIT),
                        std::max(std::floor(a[iv] - reach), -CELL_COORD_LIMIT)};
        double hi[2] = {std::min(std::floor(a[iu] + reach), CELL_COORD_LIMIT),
                        std::min(std::floor(a[iv] + reach), CELL_COORD_LIMIT)};
        for (double u = lo[0]; u <= hi[0]; u += 1) {
            for (double v = lo[1]; v <= hi[1]; v += 1) {
                auto found = axial_.find(AxialCell{axis, static_cast<int32_t>(u), static_cast<int32_t>(v)});
                if (found == axial_.end()) {
                    continue;
                }
                for (int lineNum : found->second) {
                    if (lineNum >= best) {
                        break;
                    }
                    const EdgeLine& line = lines_[static_cast<size_t>(lineNum)];
                    if (PointOnLine(line, a) && PointOnLine(line, b)) {
                        best = lineNum;
                        break;
                    }
                }
            }
        }
    }
    for (int lineNum : otherLines_) {
        if (lineNum >= best) {
            break;
        }
        const EdgeLine& line = lines_[static_cast<size_t>(lineNum)];
        if (PointOnLine(line, a) && PointOnLine(line, b)) {
            best = lineNum;
            break;
        }
    }
    return best == INT_MAX ? -1 : best;
}

// The line of the edge a -> b (found or made, both ends put on it), or -1 for an edge shorter
// than 0.1 or one put off to the second pass.
int TJunctionRun::RecordEdge(const Vec3& a, const Vec3& b, bool deferNonAxial, int surfaceNum, int vertNum) {
    Vec3 dir;
    float length = Vec3Normalize(b - a, dir);
    // an edge whose length is not a finite number (a point that is not one, or one so far off
    // that the length overflows) has no direction either: it is counted with the short ones
    if (!(length >= DEGENERATE_EDGE_LENGTH) || std::isinf(length)) {
        counts.degenerateEdges++;
        return -1;
    }
    if (deferNonAxial && std::fabs(dir.x + dir.y + dir.z) != 1.0f) {
        originalEdges_.push_back(OriginalEdge{length, a, b, surfaceNum, vertNum});
        return -1;
    }

    int lineNum = FindEdgeLine(a, b);
    if (lineNum >= 0) {
        EdgeLine& line = lines_[static_cast<size_t>(lineNum)];
        InsertPointOnEdge(a, line);
        InsertPointOnEdge(b, line);
        return lineNum;
    }

    EdgeLine& line = lines_.emplace_back();
    line.origin = a;
    line.dir = dir;
    PerpendicularPair(dir, line.normal[0], line.normal[1]);
    for (int k = 0; k < 2; ++k) {
        line.dist[k] = DotProduct(line.origin, line.normal[k]);
    }
    InsertPointOnEdge(a, line);
    InsertPointOnEdge(b, line);
    lineNum = static_cast<int>(lines_.size()) - 1;
    IndexEdgeLine(lineNum);
    return lineNum;
}

// Every edge of a face: the line of the edge from vertex i to the next is kept in vertex i.
void TJunctionRun::RecordSurfaceEdges(int surfaceNum) {
    DrawSurf& ds = drawSurfs[static_cast<size_t>(surfaceNum)];
    int count = ds.vertCount();
    for (int i = 0; i < count; ++i) {
        Vec3 a = VertPosition(ds.verts[static_cast<size_t>(i)]);
        Vec3 b = VertPosition(ds.verts[static_cast<size_t>((i + 1) % count)]);
        int lineNum = RecordEdge(a, b, true, surfaceNum, i);
        ds.verts[static_cast<size_t>(i)].lightmap[0] = static_cast<float>(lineNum);
    }
}

// The straight three-point spans of the control mesh's four borders.
void TJunctionRun::RecordPatchEdges(int surfaceNum) {
    const DrawSurf& ds = drawSurfs[static_cast<size_t>(surfaceNum)];
    int width = ds.patchWidth;
    int height = ds.patchHeight;
    if (width < 1 || height < 1 || static_cast<int64_t>(width) * height > ds.vertCount()) {
        return;  // not a mesh these vertexes can hold
    }
    auto span = [&](int i0, int i1, int i2) {
        Vec3 a = VertPosition(ds.verts[static_cast<size_t>(i0)]);
        Vec3 b = VertPosition(ds.verts[static_cast<size_t>(i1)]);
        Vec3 c = VertPosition(ds.verts[static_cast<size_t>(i2)]);
        if (IsCollinearEdge(a, b, c)) {
            RecordEdge(a, c, true, -1, -1);
        }
    };
    int lastRow = (height - 1) * width;
    for (int x = 0; x < width - 2; x += 2) {
        span(x, x + 1, x + 2);
        span(lastRow + x, lastRow + x + 1, lastRow + x + 2);
    }
    for (int y = 0; y < height - 2; y += 2) {
        span(y * width, (y + 1) * width, (y + 2) * width);
        span(y * width + width - 1, (y + 1) * width + width - 1, (y + 2) * width + width - 1);
    }
}

// The put-off edges, shortest first; ties keep the order they were met in.
void TJunctionRun::RecordOriginalEdges() {
    std::stable_sort(originalEdges_.begin(), originalEdges_.end(),
                     [](const OriginalEdge& x, const OriginalEdge& y) { return x.length < y.length; });
    for (const OriginalEdge& edge : originalEdges_) {
        int lineNum = RecordEdge(edge.first, edge.second, false, edge.surfaceNum, edge.vertNum);
        if (edge.surfaceNum >= 0) {
            drawSurfs[static_cast<size_t>(edge.surfaceNum)].verts[static_cast<size_t>(edge.vertNum)].lightmap[0] =
                static_cast<float>(lineNum);
        }
    }
}

// A junction point between face vertexes j and next, a fraction f of the way along the edge.
DrawVert JunctionVertex(const EdgePoint& point, const DrawVert& vj, const DrawVert& vn, float f) {
    DrawVert v = vj;  // normal and lightmap coordinates of vertex j
    v.xyz[0] = point.xyz.x;
    v.xyz[1] = point.xyz.y;
    v.xyz[2] = point.xyz.z;
    for (int k = 0; k < 2; ++k) {
        v.st[k] = vj.st[k] + f * (vn.st[k] - vj.st[k]);
    }
    for (int k = 0; k < 4; ++k) {
        float from = static_cast<float>(vj.color[k]);
        float c = from + f * (static_cast<float>(vn.color[k]) - from);
        v.color[k] = c >= 255.0f ? uint8_t{255} : (c > 0.0f ? static_cast<uint8_t>(c) : uint8_t{0});
    }
    return v;
}

// A face being rebuilt: its vertexes and, for each, the face vertex it came from (a junction
// point counts as coming from the vertex that starts its edge).
struct RepairList {
    std::vector<DrawVert> verts;
    std::vector<int> source;

    void Append(const DrawVert& v, int from) {
        verts.push_back(v);
        source.push_back(from);
    }
};

// Appends the points of `line` that lie strictly inside the edge vj -> vn (more than 0.1 from
// either end along the line), in the edge's direction. Returns how many.
int AppendEdgePoints(const EdgeLine& line, const DrawVert& vj, const DrawVert& vn, int j, RepairList& list) {
    const std::vector<EdgePoint>& points = line.points;
    float start = DotProduct(VertPosition(vj) - line.origin, line.dir);
    float end = DotProduct(VertPosition(vn) - line.origin, line.dir);
    int appended = 0;
    if (start < end) {
        // a walk from the smallest passes over every point at or below both thresholds
        float first = std::min(start + INSERT_END_EPSILON, end - INSERT_END_EPSILON);
        auto it = std::upper_bound(points.begin(), points.end(), first,
                                   [](float value, const EdgePoint& p) { return value < p.intercept; });
        for (; it != points.end() && !(it->intercept > end - INSERT_END_EPSILON); ++it) {
            if (it->intercept > start + INSERT_END_EPSILON) {
                list.Append(JunctionVertex(*it, vj, vn, (it->intercept - start) / (end - start)), j);
                appended++;
            }
        }
        return appended;
    }
    // from the largest, passing over every point at or above both thresholds; an edge whose ends
    // meet along the line (start == end) takes no point
    float first = std::max(end + INSERT_END_EPSILON, start - INSERT_END_EPSILON);
    auto top = std::lower_bound(points.begin(), points.end(), first,
                                [](const EdgePoint& p, float value) { return p.intercept < value; });
    auto it = std::make_reverse_iterator(top);
    for (; it != points.rend() && !(it->intercept < end + INSERT_END_EPSILON); ++it) {
        if (start > end && it->intercept < start - INSERT_END_EPSILON) {
            list.Append(JunctionVertex(*it, vj, vn, (it->intercept - start) / (end - start)), j);
            appended++;
        }
    }
    return appended;
}

// The first position k where the fan from k makes no sliver: the vertex after k starts another
// original edge, and the vertex before k is an original corner. -1 when there is none.
int FanStart(const std::vector<int>& source) {
    int count = static_cast<int>(source.size());
    auto at = [&](int k) { return source[static_cast<size_t>(((k % count) + count) % count)]; };
    for (int k = 0; k < count; ++k) {
        if (at(k + 1) != at(k) && at(k - 2) != at(k - 1)) {
            return k;
        }
    }
    return -1;
}

// Rebuilds a face with the points of its edges' lines inserted, then rotates it so that the
// fan from vertex 0 makes no sliver triangle.
void TJunctionRun::RepairSurfaceJunctions(DrawSurf& ds) {
    // insert the junction points edge by edge
    RepairList list;
    int count = ds.vertCount();
    for (int j = 0; j < count; ++j) {
        const DrawVert& vj = ds.verts[static_cast<size_t>(j)];
        list.Append(vj, j);
        float stored = vj.lightmap[0];
        if (stored >= 0.0f && stored < static_cast<float>(lines_.size())) {
            const DrawVert& vn = ds.verts[static_cast<size_t>((j + 1) % count)];
            counts.vertsAdded += AppendEdgePoints(lines_[static_cast<size_t>(stored)], vj, vn, j, list);
        }
    }
    counts.totalVerts += static_cast<int>(list.verts.size());

    // rotate to a fan start without slivers
    int rotation = FanStart(list.source);
    if (rotation == 0) {
        counts.naturallyOrdered++;
    } else if (rotation < 0) {
        counts.cantOrder++;
    } else {
        counts.rotatedOrders++;
        std::rotate(list.verts.begin(), list.verts.begin() + rotation, list.verts.end());
    }
    ds.verts = std::move(list.verts);
}

// Splits a repaired face of more than MAX_SURFACE_VERTS vertexes into pieces that fit: a new
// vertex at the face's centre and runs of its vertexes in order, each run starting where the
// last one ended and the last ending at vertex 0. Neighbouring pieces share the whole edge from
// the centre to their common vertex, so no crack opens between them, and the centre lies off
// every edge line, so no piece is flat however many junction points one edge holds (a fan from
// a corner would give pieces lying on that corner's own edges). The first piece stays in the
// surface; the others are appended to the table. Returns how many were appended.
int SplitOversizedFace(size_t surfaceNum) {
    const size_t n = drawSurfs[surfaceNum].verts.size();
    if (n <= static_cast<size_t>(MAX_SURFACE_VERTS)) {
        return 0;
    }
    const std::vector<DrawVert> all = std::move(drawSurfs[surfaceNum].verts);
    // the mean of the corners, not of every vertex: an edge crowded with junction points would
    // pull the mean of all of them close to itself
    std::vector<DrawVert> corners;
    for (int k : FaceCorners(all)) {
        corners.push_back(all[static_cast<size_t>(k)]);
    }
    const DrawVert centre = FaceCentreVertex(corners.size() >= 3 ? corners : all);
    const size_t edges = static_cast<size_t>(MAX_SURFACE_VERTS) - 2;  // boundary edges of one piece
    int appended = 0;
    for (size_t start = 0; start < n; start += edges) {
        const size_t end = std::min(start + edges, n);  // the run is start .. end, vertex n being vertex 0
        std::vector<DrawVert> piece;
        piece.reserve(end - start + 2);
        piece.push_back(centre);
        for (size_t k = start; k <= end; ++k) {
            piece.push_back(all[k % n]);
        }
        if (start == 0) {
            drawSurfs[surfaceNum].verts = std::move(piece);
            continue;
        }
        // the table keeps its room for every surface, so the copy leaves the source in place
        DrawSurf* copy = AllocDrawSurf(DS_FACE);
        *copy = drawSurfs[surfaceNum];
        copy->verts = std::move(piece);
        ++appended;
    }
    return appended;
}

}  // namespace

void PerpendicularPair(const Vec3& dir, Vec3& first, Vec3& second) {
    Vec3 r{dir.z, -dir.x, dir.y};
    r = r - dir * DotProduct(r, dir);
    Vec3Normalize(r, first);
    second = CrossProduct(first, dir);
}

bool IsCollinearEdge(const Vec3& a, const Vec3& b, const Vec3& c) {
    Vec3 d;
    if (Vec3Normalize(c - a, d) == 0) {
        return false;
    }
    Vec3 e = b - a;
    Vec3 off = e - d * DotProduct(e, d);
    return Vec3Length(off) < COLLINEAR_EPSILON;
}

std::vector<int> FaceCorners(const std::vector<DrawVert>& verts) {
    // on a straight edge means each of the three points lies on the line through the other two,
    // the middle one between them: a corner next to a much longer edge can lie close to the line
    // through its neighbours, but its near neighbour never lies close to the line through it
    // and the far one
    const size_t n = verts.size();
    std::vector<int> corners;
    for (size_t i = 0; i < n; ++i) {
        Vec3 previous = VertPosition(verts[(i + n - 1) % n]);
        Vec3 point = VertPosition(verts[i]);
        Vec3 next = VertPosition(verts[(i + 1) % n]);
        Vec3 along;
        float length = Vec3Normalize(next - previous, along);
        float t = DotProduct(point - previous, along);
        bool straight = t > 0 && t < length && IsCollinearEdge(previous, point, next) &&
                        IsCollinearEdge(point, previous, next) && IsCollinearEdge(previous, next, point);
        if (!straight) {
            corners.push_back(static_cast<int>(i));
        }
    }
    return corners;
}

bool RepairBrokenSurface(DrawSurf& ds) {
    if (ds.surfaceType != DS_FACE) {
        return false;
    }
    std::vector<DrawVert>& verts = ds.verts;
    for (size_t k = 0; k < verts.size() && verts.size() > 3; ++k) {
        size_t next = (k + 1) % verts.size();
        DrawVert& a = verts[k];
        const DrawVert& b = verts[next];
        if (Vec3Length(VertPosition(a) - VertPosition(b)) >= DEGENERATE_EDGE_LENGTH) {
            continue;
        }
        PrintLevel(MSG_VERBOSE, "WARNING: Degenerate T-junction edge found, fixing...\n");
        Vec3 position = WeldNearPoints(VertPosition(a), VertPosition(b));
        Vec3 normal;
        Vec3Normalize(Vec3{a.normal[0] + b.normal[0], a.normal[1] + b.normal[1], a.normal[2] + b.normal[2]}, normal);
        for (int i = 0; i < 3; ++i) {
            a.xyz[i] = position[i];
            a.normal[i] = normal[i];
        }
        for (int i = 0; i < 2; ++i) {
            a.st[i] = (a.st[i] + b.st[i]) * 0.5f;
            a.lightmap[i] = (a.lightmap[i] + b.lightmap[i]) * 0.5f;
        }
        for (int i = 0; i < 4; ++i) {
            a.color[i] = static_cast<uint8_t>((a.color[i] + b.color[i]) / 2);
        }
        // the merged vertex stays at k; the one after it leaves (vertex 0 when k is the last)
        verts.erase(verts.begin() + static_cast<std::ptrdiff_t>(next));
    }
    // A face that only lost a too-short edge is still a good polygon: it stays.
    return verts.size() >= 3;
}

TJunctionCounts FixTJunctions(int entityNum, EdgeLineSearch search) {
    if (compileOptions.notjunc) {
        return {};
    }
    PrintLevel(MSG_VERBOSE, "----- FixTJunctions -----\n");
    assert(entityNum >= 0 && static_cast<size_t>(entityNum) < entities.size());
    if (entityNum < 0 || static_cast<size_t>(entityNum) >= entities.size()) {
        return {};
    }
    size_t first = static_cast<size_t>(std::max(entities[static_cast<size_t>(entityNum)].firstDrawSurf, 0));
    first = std::min(first, drawSurfs.size());
    TJunctionRun run(search);

    // axial edges of faces and straight patch borders; the others are put off
    for (size_t s = first; s < drawSurfs.size(); ++s) {
        const DrawSurf& ds = drawSurfs[s];
        if (!TakesPart(ds)) {
            continue;
        }
        if (ds.surfaceType == DS_FACE) {
            run.RecordSurfaceEdges(static_cast<int>(s));
        } else if (ds.surfaceType == DS_PATCH) {
            run.RecordPatchEdges(static_cast<int>(s));
        }
    }
    run.counts.axialEdgeLines = run.LineCount();

    // the put-off edges, shortest first, now onto any line
    run.RecordOriginalEdges();
    run.counts.nonAxialEdgeLines = run.LineCount() - run.counts.axialEdgeLines;
    PrintLevel(MSG_VERBOSE, "%9d axial edge lines\n", run.counts.axialEdgeLines);
    PrintLevel(MSG_VERBOSE, "%9d non-axial edge lines\n", run.counts.nonAxialEdgeLines);
    PrintLevel(MSG_VERBOSE, "%9d degenerate edges\n", run.counts.degenerateEdges);

    // every face rebuilt with the points of its lines, then welded where an edge became too
    // short, and split into pieces when it grew past what one surface holds; the pieces are
    // appended after the entity's surfaces and need no repair of their own
    const size_t end = drawSurfs.size();
    for (size_t s = first; s < end; ++s) {
        DrawSurf& ds = drawSurfs[s];
        if (ds.surfaceType != DS_FACE || !TakesPart(ds)) {
            continue;
        }
        run.RepairSurfaceJunctions(ds);
        if (!RepairBrokenSurface(ds)) {
            run.counts.brokenSurfacesRemoved++;
            ClearDrawSurf(ds);
            continue;
        }
        run.counts.splitPieces += SplitOversizedFace(s);
    }
    PrintLevel(MSG_VERBOSE, "%9d verts added for tjunctions\n", run.counts.vertsAdded);
    PrintLevel(MSG_VERBOSE, "%9d total verts\n", run.counts.totalVerts);
    PrintLevel(MSG_VERBOSE, "%9d naturally ordered\n", run.counts.naturallyOrdered);
    PrintLevel(MSG_VERBOSE, "%9d rotated orders\n", run.counts.rotatedOrders);
    PrintLevel(MSG_VERBOSE, "%9d can't order\n", run.counts.cantOrder);
    PrintLevel(MSG_VERBOSE, "%9d broken (degenerate) surfaces removed\n", run.counts.brokenSurfacesRemoved);
    if (run.counts.splitPieces > 0) {
        PrintLevel(MSG_VERBOSE, "%9d pieces split off faces past %d vertexes\n", run.counts.splitPieces,
                   MAX_SURFACE_VERTS);
    }
    return run.counts;
}

}  // namespace korvex
