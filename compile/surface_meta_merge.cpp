// Smoothing the meta vertexes and merging the meta triangles into DS_META surfaces.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <unordered_map>

#include "common/messages.h"
#include "common/planes.h"
#include "common/shaders.h"
#include "compile/surface.h"
#include "compile/surface_meta.h"

namespace korvex {

namespace {

// At most this many coincident vertexes are averaged together.
constexpr size_t MAX_SMOOTH_GROUP = 128;
// Shade angles are given in degrees.
constexpr float DEGREES_TO_RADIANS = 0.017453292f;
// While a surface has at most this many vertexes, a triangle that shares no corner with it
// cannot exhaust its vertexes (it would need three more), so it can only be refused.
constexpr int MAX_VERTS_FOR_NEIGHBOUR_SCAN = MAX_META_SURFACE_VERTS - 3;

Vec3 Pos(const DrawVert& v) { return Vec3{v.xyz[0], v.xyz[1], v.xyz[2]}; }
Vec3 Normal(const DrawVert& v) { return Vec3{v.normal[0], v.normal[1], v.normal[2]}; }

// ---- positions in unit cells
//
// Points that Vec3Equal calls equal differ by at most 0.001 per axis, so the cells of p +- 0.01
// always hold every point equal to p. Callers still test Vec3Equal: the cells only narrow the
// search, they never decide it.

constexpr int64_t CELL_LIMIT = int64_t{1} << 20;

int64_t CellOf(double coordinate) {
    double cell = std::floor(coordinate);
    if (!std::isfinite(cell)) {
        return 0;  // such a point equals nothing
    }
    constexpr double lowest = static_cast<double>(-CELL_LIMIT);
    constexpr double highest = static_cast<double>(CELL_LIMIT - 1);
    return static_cast<int64_t>(std::clamp(cell, lowest, highest));
}

uint64_t CellKey(int64_t x, int64_t y, int64_t z) {
    return (static_cast<uint64_t>(x + CELL_LIMIT) << 42) | (static_cast<uint64_t>(y + CELL_LIMIT) << 21) |
           static_cast<uint64_t>(z + CELL_LIMIT);
}

class PositionGrid {
public:
    void Add(const Vec3& p, int id) {
        cells_[CellKey(CellOf(p.x), CellOf(p.y), CellOf(p.z))].push_back(id);
    }
    // Calls f(id) for every id added in a cell near p (an id may come more than once).
    template <typename F>
    void ForNear(const Vec3& p, F&& f) const {
        constexpr double margin = 0.01;
        for (int64_t x = CellOf(p.x - margin); x <= CellOf(p.x + margin); x++) {
            for (int64_t y = CellOf(p.y - margin); y <= CellOf(p.y + margin); y++) {
                for (int64_t z = CellOf(p.z - margin); z <= CellOf(p.z + margin); z++) {
                    auto found = cells_.find(CellKey(x, y, z));
                    if (found != cells_.end()) {
                        for (int id : found->second) {
                            f(id);
                        }
                    }
                }
            }
        }
    }

private:
    std::unordered_map<uint64_t, std::vector<int>> cells_;
};

// ---- smoothing

// The vertexes after i (in order) that lie where i lies.
std::vector<int> CoincidentAfter(const PositionGrid& grid, int i) {
    Vec3 p = Pos(metaVerts[static_cast<size_t>(i)]);
    std::vector<int> found;
    grid.ForNear(p, [&](int j) {
        if (j > i && Vec3Equal(p, Pos(metaVerts[static_cast<size_t>(j)]))) {
            found.push_back(j);
        }
    });
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

}  // namespace

int SmoothMetaTriangles() {
    PrintLevel(MSG_VERBOSE, "----- SmoothMetaTriangles -----\n");
    double start = ElapsedSeconds();
    const size_t numVerts = metaVerts.size();

    // each vertex takes the shade angle of the last triangle that uses it
    std::vector<float> angles(numVerts, 0.0f);
    std::vector<char> done(numVerts, 0);
    float maxAngle = 0;
    for (const MetaTriangle& tri : metaTriangles) {
        float shadeAngle = tri.shader != nullptr ? tri.shader->shadeAngle : 0;
        float angle = shadeAngle != 0 ? shadeAngle * DEGREES_TO_RADIANS : 0.0f;
        maxAngle = std::max(maxAngle, angle);
        for (int k : tri.indexes) {
            angles[static_cast<size_t>(k)] = angle;
            if (angle <= 0) {
                done[static_cast<size_t>(k)] = 1;
            }
        }
    }
    if (maxAngle <= 0) {
        return 0;
    }

    PositionGrid grid;
    for (size_t i = 0; i < numVerts; i++) {
        grid.Add(Pos(metaVerts[i]), static_cast<int>(i));
    }

    // groups: coincident vertexes whose normals are close enough for both
    int smoothed = 0;
    MetaProgress progress(numVerts);
    std::vector<int> group;
    for (size_t i = 0; i < numVerts; i++) {
        progress.Step(i);
        if (done[i]) {
            continue;
        }
        Vec3 normal = Normal(metaVerts[i]);
        group.assign(1, static_cast<int>(i));
        done[i] = 1;
        Vec3 sum = normal;
        for (int j : CoincidentAfter(grid, static_cast<int>(i))) {
            if (group.size() >= MAX_SMOOTH_GROUP) {
                break;
            }
            size_t uj = static_cast<size_t>(j);
            if (done[uj]) {
                continue;
            }
            Vec3 other = Normal(metaVerts[uj]);
            float dot = std::clamp(DotProduct(normal, other), -1.0f, 1.0f);
            if (std::acos(dot) + 1e-6f < std::min(angles[i], angles[uj])) {
                group.push_back(j);
                done[uj] = 1;
                sum += other;
            }
        }
        Vec3 average;
        if (group.size() >= 2 && Vec3Normalize(sum, average) != 0) {
            for (int member : group) {
                DrawVert& v = metaVerts[static_cast<size_t>(member)];
                v.normal[0] = average.x;
                v.normal[1] = average.y;
                v.normal[2] = average.z;
            }
            smoothed++;
        }
    }
    PrintLevel(MSG_VERBOSE, " (%d)\n", static_cast<int>(ElapsedSeconds() - start));
    PrintLevel(MSG_VERBOSE, "%9d smoothed vertexes\n", smoothed);
    return smoothed;
}

namespace {

// ---- merging one triangle into a growing surface

// Results of MergeTriangleIntoSurface besides an index offset.
constexpr int MERGE_REFUSED = -1;
constexpr int MERGE_NO_VERTS = -2;
constexpr int MERGE_NO_INDEXES = -3;

// The number of `v` in the surface: an existing vertex with the same position, normal, texture
// coordinates and alpha, else a new one; MERGE_NO_VERTS when full. Every existing vertex at the
// same position counts in `coincident`.
int MergeVertIntoSurface(DrawSurf& ds, const DrawVert& v, int& coincident, int& reused) {
    if (ds.vertCount() >= MAX_META_SURFACE_VERTS) {
        return MERGE_NO_VERTS;
    }
    Vec3 p = Pos(v);
    for (int i = 0; i < ds.vertCount(); i++) {
        const DrawVert& existing = ds.verts[static_cast<size_t>(i)];
        if (!Vec3Equal(p, Pos(existing))) {
            continue;
        }
        coincident++;
        if (Vec3Equal(Normal(v), Normal(existing)) && v.st[0] == existing.st[0] && v.st[1] == existing.st[1] &&
            v.color[3] == existing.color[3]) {
            reused++;
            return i;
        }
    }
    ds.verts.push_back(v);
    return ds.vertCount() - 1;
}

// Does the surface's index list hold the triangle (a, b, c) in this winding, in any rotation?
// Returns its offset or -1.
int FindSurfaceTriangle(const DrawSurf& ds, int a, int b, int c) {
    for (size_t t = 0; t + 2 < ds.indexes.size(); t += 3) {
        const int* x = &ds.indexes[t];
        if ((x[0] == a && x[1] == b && x[2] == c) || (x[0] == b && x[1] == c && x[2] == a) ||
            (x[0] == c && x[1] == a && x[2] == b)) {
            return static_cast<int>(t);
        }
    }
    return -1;
}

// Whether the triangle belongs with the surface: shader, fog, sample size, lightmap axis, the
// placed model with shadow keys of its own and, for a planar shader on a surface with a plane,
// the plane.
bool SameMergeKey(const DrawSurf& ds, const MetaTriangle& tri) {
    if (tri.shader != ds.shader || tri.fogIndex != ds.fogIndex || tri.sampleSize != ds.sampleSize ||
        !Vec3Equal(tri.lightmapAxis, ds.lightmapAxis) || tri.shadowEntity != ds.shadowEntity) {
        return false;
    }
    if (ds.shader->nonPlanar == 0 && ds.planeIndex >= 0) {
        const Plane& plane = planes.at(static_cast<size_t>(ds.planeIndex));
        if (!Vec3Equal(tri.planeNormal, plane.normal) || tri.planeDist != plane.dist) {
            return false;
        }
    }
    return true;
}

// Adds the triangle to the surface and marks it placed. Returns the offset of its first index,
// or MERGE_REFUSED (it does not belong here), MERGE_NO_VERTS or MERGE_NO_INDEXES (full); on a
// refusal the surface is as it was. `reused` counts the vertexes shared by added triangles.
int MergeTriangleIntoSurface(DrawSurf& ds, MetaTriangle& tri, int adjacency, bool allowTextureGrowth,
                             int& reused) {
    if (ds.vertCount() >= MAX_META_SURFACE_VERTS) {
        return MERGE_NO_VERTS;
    }
    if (ds.indexCount() > MAX_META_SURFACE_INDEXES - 1) {
        return MERGE_NO_INDEXES;
    }
    if (tri.shader == nullptr || !SameMergeKey(ds, tri)) {
        return MERGE_REFUSED;
    }

    // corners: shared with the surface where they match, counting coincident positions
    const size_t oldVerts = ds.verts.size();
    const size_t oldIndexes = ds.indexes.size();
    int oldRange[2] = {ds.texRange[0], ds.texRange[1]};
    if (oldVerts > 0) {
        MeasureTextureRange(ds);
        oldRange[0] = ds.texRange[0];
        oldRange[1] = ds.texRange[1];
    }
    int coincident = 0;
    int shared = 0;
    int corner[3];
    for (int k = 0; k < 3; k++) {
        corner[k] = MergeVertIntoSurface(ds, metaVerts[static_cast<size_t>(tri.indexes[k])], coincident, shared);
        if (corner[k] < 0) {
            ds.verts.resize(oldVerts);
            return MERGE_NO_VERTS;
        }
    }

    // texture extent and adjacency
    bool withinRange = MeasureTextureRange(ds);
    bool grew = ds.texRange[0] > oldRange[0] || ds.texRange[1] > oldRange[1];
    if ((!withinRange && oldIndexes > 0) || (!allowTextureGrowth && grew) ||
        (oldVerts > 0 && coincident < adjacency)) {
        ds.verts.resize(oldVerts);
        return MERGE_REFUSED;
    }

    // the same triangle, or the same one turned over, is already there
    int existing = FindSurfaceTriangle(ds, corner[0], corner[1], corner[2]);
    if (existing < 0) {
        existing = FindSurfaceTriangle(ds, corner[2], corner[1], corner[0]);
        if (existing >= 0) {
            Vec3 a = Pos(metaVerts[static_cast<size_t>(tri.indexes[0])]);
            Vec3 b = Pos(metaVerts[static_cast<size_t>(tri.indexes[1])]);
            Vec3 c = Pos(metaVerts[static_cast<size_t>(tri.indexes[2])]);
            PrintLevel(MSG_STANDARD,
                       "WARNING: Flipped triangle: (%6.0f %6.0f %6.0f) (%6.0f %6.0f %6.0f) (%6.0f %6.0f %6.0f)\n",
                       a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z);
        }
    }
    if (existing >= 0) {
        ds.verts.resize(oldVerts);
        tri.shader = nullptr;
        return existing;
    }

    ds.indexes.insert(ds.indexes.end(), {corner[0], corner[1], corner[2]});
    if (ds.indexCount() >= MAX_META_SURFACE_INDEXES) {
        ds.verts.resize(oldVerts);
        ds.indexes.resize(oldIndexes);
        return MERGE_NO_INDEXES;
    }
    if (corner[0] == corner[1] || corner[1] == corner[2] || corner[2] == corner[0]) {
        PrintLevel(MSG_STANDARD, "DEG:%d! ", ds.vertCount());
    }
    tri.shader = nullptr;
    reused += shared;
    return ds.indexCount() - 3;
}

// ---- growing surfaces from one run of triangles with the same shader and fog

struct RunMerge {
    int begin = 0;  // the run is metaTriangles[begin, end)
    int end = 0;
    MetaMergeScan scan = MetaMergeScan::Neighbours;
    PositionGrid corners;   // every corner of the run's triangles, by triangle number
    std::set<int> touching; // later unplaced triangles with a corner on the current surface
    int seed = 0;
    MetaMergeCounts* counts = nullptr;
};

// Remembers the triangles after the seed that have a corner at one of the surface's vertexes
// from `firstVert` on.
void NoteTouchingTriangles(RunMerge& run, const DrawSurf& ds, size_t firstVert) {
    for (size_t v = firstVert; v < ds.verts.size(); v++) {
        Vec3 p = Pos(ds.verts[v]);
        run.corners.ForNear(p, [&](int t) {
            const MetaTriangle& tri = metaTriangles[static_cast<size_t>(t)];
            if (t <= run.seed || tri.shader == nullptr || run.touching.count(t) != 0) {
                return;
            }
            for (int k : tri.indexes) {
                if (Vec3Equal(p, Pos(metaVerts[static_cast<size_t>(k)]))) {
                    run.touching.insert(t);
                    return;
                }
            }
        });
    }
}

// One pass over the later triangles: true when a triangle was added (offset above 0). A refusal
// goes on to the next triangle, any other result ends the pass. Triangles that share no corner
// with the surface can only be refused while it has room for three more vertexes, so then
// only the touching ones are tried.
bool MergePass(RunMerge& run, DrawSurf& ds, int adjacency, bool allowTextureGrowth) {
    int& reused = run.counts->mergedVerts;
    if (run.scan == MetaMergeScan::Neighbours && ds.vertCount() <= MAX_VERTS_FOR_NEIGHBOUR_SCAN) {
        for (auto it = run.touching.begin(); it != run.touching.end();) {
            MetaTriangle& tri = metaTriangles[static_cast<size_t>(*it)];
            if (tri.shader == nullptr) {
                it = run.touching.erase(it);
                continue;
            }
            int result = MergeTriangleIntoSurface(ds, tri, adjacency, allowTextureGrowth, reused);
            if (result > 0) {
                return true;
            }
            if (result != MERGE_REFUSED) {
                return false;
            }
            ++it;
        }
        return false;
    }
    for (int j = run.seed + 1; j < run.end; j++) {
        int result = MergeTriangleIntoSurface(ds, metaTriangles[static_cast<size_t>(j)], adjacency,
                                              allowTextureGrowth, reused);
        if (result > 0) {
            return true;
        }
        if (result != MERGE_REFUSED) {
            return false;
        }
    }
    return false;
}

// Grows one DS_META surface from the seed triangle and appends it to drawSurfs.
void BuildSurfaceFromSeed(RunMerge& run) {
    MetaTriangle& seed = metaTriangles[static_cast<size_t>(run.seed)];
    DrawSurf work;
    work.surfaceType = DS_META;
    work.shader = seed.shader;
    work.planeIndex = seed.planeIndex;
    work.fogIndex = seed.fogIndex;
    work.sampleSize = seed.sampleSize;
    work.lightmapAxis = seed.lightmapAxis;
    work.shadowEntity = seed.shadowEntity;
    work.verts.reserve(MAX_META_SURFACE_VERTS);
    work.indexes.reserve(MAX_META_SURFACE_INDEXES);
    MergeTriangleIntoSurface(work, seed, 0, true, run.counts->mergedVerts);

    // sweeps: the strictest pass that adds a triangle starts the next sweep
    run.touching.clear();
    NoteTouchingTriangles(run, work, 0);
    for (bool added = true; added;) {
        added = false;
        size_t vertsBefore = work.verts.size();
        for (int growth = 0; growth < 2 && !added; growth++) {
            for (int adjacency = 3; adjacency >= 2 && !added; adjacency--) {
                added = MergePass(run, work, adjacency, growth == 1);
            }
        }
        if (added) {
            NoteTouchingTriangles(run, work, vertsBefore);
        }
    }

    DrawSurf* ds = AllocDrawSurf(DS_META);
    ds->shader = work.shader;
    ds->planeIndex = work.planeIndex;
    ds->fogIndex = work.fogIndex;
    ds->sampleSize = work.sampleSize;
    ds->lightmapAxis = work.lightmapAxis;
    ds->shadowEntity = work.shadowEntity;
    ds->verts = std::move(work.verts);
    ds->indexes = std::move(work.indexes);
    AnalyzeSurfaces(1, static_cast<int>(ds - drawSurfs.data()));
    run.counts->mergedSurfaces++;
}

void BuildSurfacesFromMetaTriangles(RunMerge& run) {
    if (run.scan == MetaMergeScan::Neighbours) {
        for (int t = run.begin; t < run.end; t++) {
            for (int k : metaTriangles[static_cast<size_t>(t)].indexes) {
                run.corners.Add(Pos(metaVerts[static_cast<size_t>(k)]), t);
            }
        }
    }
    for (int i = run.begin; i < run.end; i++) {
        if (metaTriangles[static_cast<size_t>(i)].shader != nullptr) {
            run.seed = i;
            BuildSurfaceFromSeed(run);
        }
    }
}

// ---- the order of the merge

// A sort key per triangle: the placed model with shadow keys of its own, in increasing order
// (so the triangles of none come first, in the order they have without such models, and each
// model's surfaces follow each other), then shader table position and fog, then the lowest
// corner, taken in decreasing order.
struct MergeOrder {
    int shadowEntity = 0;
    int shaderPosition = 0;
    int fogIndex = 0;
    float lowest[3] = {};
    int triangle = 0;
};

float SortableCoordinate(float c) { return std::isnan(c) ? -INFINITY : c; }

void SortMetaTriangles() {
    std::unordered_map<const ShaderInfo*, int> positions;
    int position = 0;
    for (const ShaderInfo& si : shaderInfo) {
        positions.emplace(&si, position++);
    }
    std::vector<MergeOrder> order(metaTriangles.size());
    for (size_t t = 0; t < metaTriangles.size(); t++) {
        const MetaTriangle& tri = metaTriangles[t];
        MergeOrder& key = order[t];
        auto found = positions.find(tri.shader);
        key.shaderPosition = found != positions.end() ? found->second : -1;
        key.fogIndex = tri.fogIndex;
        key.shadowEntity = tri.shadowEntity;
        for (int axis = 0; axis < 3; axis++) {
            key.lowest[axis] = INFINITY;
            for (int k : tri.indexes) {
                float c = SortableCoordinate(metaVerts[static_cast<size_t>(k)].xyz[axis]);
                key.lowest[axis] = std::min(key.lowest[axis], c);
            }
        }
        key.triangle = static_cast<int>(t);
    }
    // stable: triangles equal in every key keep the order they were made in
    std::stable_sort(order.begin(), order.end(), [](const MergeOrder& a, const MergeOrder& b) {
        if (a.shadowEntity != b.shadowEntity) {
            return a.shadowEntity < b.shadowEntity;
        }
        if (a.shaderPosition != b.shaderPosition) {
            return a.shaderPosition > b.shaderPosition;
        }
        if (a.fogIndex != b.fogIndex) {
            return a.fogIndex > b.fogIndex;
        }
        for (int axis = 0; axis < 3; axis++) {
            if (a.lowest[axis] != b.lowest[axis]) {
                return a.lowest[axis] > b.lowest[axis];
            }
        }
        return false;
    });
    std::vector<MetaTriangle> sorted;
    sorted.reserve(metaTriangles.size());
    for (const MergeOrder& key : order) {
        sorted.push_back(metaTriangles[static_cast<size_t>(key.triangle)]);
    }
    metaTriangles = std::move(sorted);
}

}  // namespace

MetaMergeCounts MergeEntityMetaTriangles(MetaMergeScan scan) {
    MetaMergeCounts counts;
    if (metaTriangles.empty()) {
        return counts;
    }
    PrintLevel(MSG_VERBOSE, "----- MergeEntityMetaTriangles -----\n");
    double start = ElapsedSeconds();
    SortMetaTriangles();

    // runs of one shader, fog and placed model with shadow keys of its own: triangles of
    // different fogs or models never share a surface
    const int count = static_cast<int>(metaTriangles.size());
    MetaProgress progress(static_cast<size_t>(count));
    for (int begin = 0; begin < count;) {
        const MetaTriangle& first = metaTriangles[static_cast<size_t>(begin)];
        int end = begin + 1;
        while (end < count && metaTriangles[static_cast<size_t>(end)].shader == first.shader &&
               metaTriangles[static_cast<size_t>(end)].fogIndex == first.fogIndex &&
               metaTriangles[static_cast<size_t>(end)].shadowEntity == first.shadowEntity) {
            end++;
        }
        progress.Step(static_cast<size_t>(begin));
        RunMerge run;
        run.begin = begin;
        run.end = end;
        run.scan = scan;
        run.counts = &counts;
        BuildSurfacesFromMetaTriangles(run);
        begin = end;
    }

    ClearMetaTriangles();
    PrintLevel(MSG_VERBOSE, " (%d)\n", static_cast<int>(ElapsedSeconds() - start));
    PrintLevel(MSG_VERBOSE, "%9d surfaces merged\n", counts.mergedSurfaces);
    PrintLevel(MSG_VERBOSE, "%9d vertexes merged\n", counts.mergedVerts);
    return counts;
}

}  // namespace korvex
