// The shadow ray: the walk through the compact tree and the tests against the trace surfaces
// of the leaves it crosses, with the compact index those tests read.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/messages.h"
#include "common/surface_parms.h"
#include "light/light_driver.h"
#include "light/light_entity_shadows.h"
#include "light/light_part_clock.h"
#include "light/light_trace.h"
#include "light/light_trace_index.h"

namespace korvex {

namespace {

constexpr float ON_EPSILON = 0.1f;
constexpr float EDGE_EPSILON = 0.1f;
constexpr float BYTE_TO_UNIT = 0.003921569f;

// A trace surface as the index keeps it: what its leaf entries copy, and the surface number a
// filtering hit looks its texel up by.
struct HotSurf {
    Vec3 normal;
    float dist = 0;
    Vec3 origin;
    float radius = 0;
    int32_t firstTri = 0;  // into tris
    int32_t numTris = 0;
    int32_t flags = 0;     // HOT_*
    int32_t surfaceNum = 0;
};

// What a ray needs of a TraceTri to find whether it is hit.
struct HotTri {
    TracePlane plane;
    TracePlane edges[4];
    int32_t numEdges = 0;
    int32_t triIndex = 0;  // into the TraceSurf's tris, for the texel of a filtering hit
};

// Where a walk may start. For a box, the deepest node down to which the whole box lies on one
// side of every plane on the way, with margin: a segment inside the box takes the same road
// down to that node, splitting nowhere and meeting no leaf, so its walk may begin there.
// Loose grids of boxes 2 x size wide at every size step: a segment whose bounds span at most
// `size` on every axis lies inside one box of that grid.
struct StartGrid {
    float size = 0;
    float inverse = 0;  // 1 / size, exact: the size is a power of two
    int cells[3] = {};
    float cellLimits[3] = {};  // cells as numbers
    std::vector<int32_t> start;  // per box, x fastest
};

// The tree again for the walk, cut into 32-byte blocks of a node and its two children, so one
// cache line holds two blocks and a step reads one block to decide two levels: the walk is a
// chain of dependent loads, and this keeps it short and the whole tree small enough to stay
// near the core. Every node lives in exactly one block: the roots of blocks are node 0 and the
// nodes two levels below a block's root. A place in the tree (a walk reference) is either leaf
// bits as in traceNodes (negative) or (block << 2) | slot, slot 0 the block's root, 1 and 2 its
// front and back child. A plane whose normal is +x, +y or +z keeps only its axis (the dot
// product is then the coordinate exactly); any other is marked AXIS_OTHER and its normal is
// walkNormals[(block << 2) | slot].
constexpr uint8_t AXIS_OTHER = 3;

struct alignas(32) WalkBlock {
    // the root's plane, then its front and back child's; a leaf child has axis 0 and dist
    // -infinity, so every piece goes to its front, out[2 * child], which holds the leaf
    float dist[3];
    uint8_t axis[3];
    uint8_t leafChildren;  // bit c set: the root's child c is a leaf
    int32_t out[4];        // [2 * child + side]: the walk reference of that grandchild
};
static_assert(sizeof(WalkBlock) == 32);

// One step of the road from node 0 down to a solid leaf: the node's walk reference, its plane
// as the walk reads it (axis, dist, and the normal of a plane off the axes) and the side that
// leads on towards the leaf. A leaf's steps lie together, so checking a road reads one run of
// memory.
struct RoadStep {
    float normal[3];
    float dist;
    int32_t ref;
    uint8_t axis;
    uint8_t side;
};

// The distances of a segment's ends from a road step's plane, exactly as PlaneDistances reads
// them from the walk's blocks.
inline void StepDistances(const RoadStep& step, const float s[3], const float e[3], float& d1, float& d2) {
    if (step.axis != AXIS_OTHER) {
        d1 = s[step.axis] - step.dist;
        d2 = e[step.axis] - step.dist;
    } else {
        d1 = s[0] * step.normal[0] + s[1] * step.normal[1] + s[2] * step.normal[2] - step.dist;
        d2 = e[0] * step.normal[0] + e[1] * step.normal[1] + e[2] * step.normal[2] - step.dist;
    }
}

// Four steps of a road again as the whole-segment verdict reads them, one array per component:
// every plane as a whole normal (an axial one's unit normal), and 1 where the road takes the
// front, -1 the back. The places past a road's end hold a plane every point keeps clear of.
struct RoadQuad {
    float normalX[4];
    float normalY[4];
    float normalZ[4];
    float dist[4];
    float flip[4];
};

struct TraceIndex {
    int32_t numFilterSurfs = 0;  // surfaces whose shader filters light
    std::vector<WalkBlock> walkBlocks;  // the block of node 0 first
    std::vector<Vec3> walkNormals;      // per walk reference of a node
    std::vector<int32_t> walkRefs;      // per trace node, its walk reference
    Vec3 gridOrigin;
    std::vector<StartGrid> grids;  // growing sizes
    WorkerFilledArray<HotSurf> surfs;
    WorkerFilledArray<HotTri> tris;
    std::vector<int32_t> leafFirst;   // per leaf, its first entry in leafSurfs; one more at the end
    WorkerFilledArray<LeafSurf> leafSurfs;  // the traceable surfaces each leaf lists, in its order, padded
    // per SCAN_WIDTH entries of leafSurfs, each leaf's entries in an order that keeps a group's
    // entries near each other (so a group's box is small), each naming its place in the list
    WorkerFilledArray<ScanGroup> scanGroups;
    std::vector<int32_t> leafBoxFirst;  // per leaf, its first box quad; one more at the end
    WorkerFilledArray<BoxQuad> boxQuads;
    // per leaf, where its road from node 0 starts in solidRoads and how many steps it has; -1
    // steps for a leaf that is not solid
    std::vector<std::pair<int32_t, int32_t>> solidRoadSpans;
    WorkerFilledArray<RoadStep> solidRoads;
    std::vector<int32_t> roadQuadFirst;  // per leaf with a road, its first quad in roadQuads
    WorkerFilledArray<RoadQuad> roadQuads;
};

TraceIndex traceIndex;

}  // namespace

void ResetTraceIndex() { traceIndex = TraceIndex{}; }

namespace {

constexpr float START_GRID_SIZE = 128;  // the finest grid's step
constexpr float START_MARGIN = 0.1f;    // beyond the walk's own slack, for rounding
constexpr float START_PAD = 1;          // each box is this much larger than its grid says

// The node (of traceNodes) a walk of any segment inside the box may start from.
int32_t StartNodeForBox(const Vec3& mins, const Vec3& maxs) {
    Vec3 centre = (mins + maxs) * 0.5f;
    Vec3 half = (maxs - mins) * 0.5f;
    int32_t node = 0;
    for (;;) {
        const TraceNode& tn = traceNodes[node];
        float d = centre.x * tn.normal[0] + centre.y * tn.normal[1] + centre.z * tn.normal[2] - tn.dist;
        float r = half.x * std::fabs(tn.normal[0]) + half.y * std::fabs(tn.normal[1]) + half.z * std::fabs(tn.normal[2]);
        int32_t next;
        if (d - r >= -ON_EPSILON + START_MARGIN) {
            next = tn.children[0];
        } else if (d + r < -ON_EPSILON - START_MARGIN) {
            next = tn.children[1];
        } else {
            return node;
        }
        if (next < 0) {
            return node;
        }
        node = next;
    }
}

void BuildStartGrids(TraceIndex& index) {
    if (traceNodes.empty() || lumpModels.empty()) {
        return;
    }
    const BSPModel& world = lumpModels[0];
    Vec3 mins{world.mins[0], world.mins[1], world.mins[2]};
    Vec3 maxs{world.maxs[0], world.maxs[1], world.maxs[2]};
    Vec3 extent = maxs - mins;
    float largest = std::max(extent.x, std::max(extent.y, extent.z));
    if (!(largest > 0) || !(largest < 1e6f)) {
        return;
    }
    index.gridOrigin = mins;
    // the grids first, then their rows of boxes on the worker pool, each row an item
    std::vector<std::pair<size_t, int>> rows;  // grid, row (y + z x cells[1])
    for (float size = START_GRID_SIZE; ; size *= 2) {
        StartGrid& grid = index.grids.emplace_back();
        grid.size = size;
        grid.inverse = 1.0f / size;
        size_t total = 1;
        for (int axis = 0; axis < 3; axis++) {
            grid.cells[axis] = static_cast<int>(extent[axis] / size) + 1;
            grid.cellLimits[axis] = static_cast<float>(grid.cells[axis]);
            total *= static_cast<size_t>(grid.cells[axis]);
        }
        grid.start.resize(total);
        for (int row = 0; row < grid.cells[1] * grid.cells[2]; row++) {
            rows.emplace_back(index.grids.size() - 1, row);
        }
        if (size >= largest) {
            break;
        }
    }
    RunLightWorkItems(static_cast<int>(rows.size()), [&index, &rows, &mins](int r) {
        StartGrid& grid = index.grids[rows[r].first];
        const float size = grid.size;
        const int y = rows[r].second % grid.cells[1];
        const int z = rows[r].second / grid.cells[1];
        size_t at = static_cast<size_t>(rows[r].second) * static_cast<size_t>(grid.cells[0]);
        for (int x = 0; x < grid.cells[0]; x++) {
            Vec3 lo = mins + Vec3{x * size, y * size, z * size} - Vec3{START_PAD, START_PAD, START_PAD};
            Vec3 hi = lo + Vec3{2 * size + 2 * START_PAD, 2 * size + 2 * START_PAD, 2 * size + 2 * START_PAD};
            grid.start[at++] = index.walkRefs[StartNodeForBox(lo, hi)];
        }
    });
}

// The walk reference the walk of the segment may start from: node 0 unless a start grid holds
// it.
int32_t StartRef(const Vec3& start, const Vec3& end) {
    const TraceIndex& index = traceIndex;
    if (index.grids.empty()) {
        return 0;
    }
    Vec3 lo{std::min(start.x, end.x), std::min(start.y, end.y), std::min(start.z, end.z)};
    Vec3 hi{std::max(start.x, end.x), std::max(start.y, end.y), std::max(start.z, end.z)};
    Vec3 span = hi - lo;
    float largest = std::max(span.x, std::max(span.y, span.z));
    // the first grid whose step is at least `largest`: the grid steps are START_GRID_SIZE times
    // the powers of two, so the exponent of largest / START_GRID_SIZE names it (a mantissa
    // beyond 1 takes the next power up); a span past every grid takes node 0, and one that is
    // not a number the finest grid
    size_t g = 0;
    float steps = largest / START_GRID_SIZE;
    if (steps > 1.0f) {
        if (!(steps <= index.grids.back().size / START_GRID_SIZE)) {
            return 0;
        }
        uint32_t bits = std::bit_cast<uint32_t>(steps);
        g = static_cast<size_t>((bits >> 23) - 127) + ((bits & 0x7FFFFFu) != 0 ? 1 : 0);
    }
    const StartGrid& grid = index.grids[g];
    // the step is a power of two, so multiplying by its inverse divides exactly
    int cell[3];
    for (int axis = 0; axis < 3; axis++) {
        float f = (lo[axis] - index.gridOrigin[axis]) * grid.inverse;
        if (!(f >= 0) || f >= grid.cellLimits[axis]) {
            return 0;
        }
        cell[axis] = static_cast<int>(f);
    }
    return grid.start[(static_cast<size_t>(cell[2]) * grid.cells[1] + cell[1]) * grid.cells[0] + cell[0]];
}

}  // namespace

namespace {

// Bounds of every point of a planar surface's hits that can pass one of its polygons' edge
// tests: a hit lies 0.1 off the surface plane and inside a polygon's edges pushed out by 0.1,
// which moves each corner out by at most its miter. Its distance from the polygon's own plane
// follows from the polygon's tilt against the surface plane and its corners' distance from it.
// False when the surface has no such bound worth keeping (no unit plane, a steep polygon, a
// corner too sharp to bound).
bool HitBounds(const TraceSurf& ts, Vec3& lo, Vec3& hi) {
    if (!ts.planar || std::fabs(Vec3Length(ts.normal) - 1) > 0.001f) {
        return false;
    }
    lo = Vec3{INFINITY, INFINITY, INFINITY};
    hi = Vec3{-INFINITY, -INFINITY, -INFINITY};
    for (const TraceTri& tri : ts.tris) {
        float tilt = std::fabs(DotProduct(tri.plane.normal, ts.normal));
        if (tri.numEdges < 3 || tilt < 0.9f) {
            return false;
        }
        float miter = 0;
        float offPlane = 0;
        for (int v = 0; v < tri.numEdges; v++) {
            const Vec3& a = tri.edges[(v + tri.numEdges - 1) % tri.numEdges].normal;
            const Vec3& b = tri.edges[v].normal;
            // a sliver's sharp corner moves far (0.1 / sin(half its angle)), still a bound
            float c = DotProduct(a, b);
            if (1.0f + c < 1e-4f) {
                return false;
            }
            miter = std::max(miter, EDGE_EPSILON * std::sqrt(2.0f / (1.0f + c)));
            offPlane = std::max(offPlane, std::fabs(DotProduct(tri.verts[v], ts.normal) - ts.dist));
        }
        float reach = miter + (HIT_EPSILON + offPlane + miter) / tilt + 0.25f;
        for (int v = 0; v < tri.numEdges; v++) {
            ExtendBounds(tri.verts[v] - Vec3{reach, reach, reach}, lo, hi);
            ExtendBounds(tri.verts[v] + Vec3{reach, reach, reach}, lo, hi);
        }
    }
    return !ts.tris.empty();
}

}  // namespace

namespace {

// Whether the surface's shader filters the light that passes it instead of stopping it.
bool FiltersLight(const TraceSurf& ts) {
    return (ts.shader->surfaceFlags & (SURF_LIGHTFILTER | SURF_ALPHASHADOW)) != 0;
}

// One hot record per trace surface, its polygons after each other, and the leaf entry each
// leaf that lists the surface will copy; hotOfSurface maps each draw surface to its record or
// -1. The places are laid out in surface order (the filtering surfaces numbered in record order
// for their marks), then the records and entries filled on the worker pool.
WorkerFilledArray<LeafSurf> BuildHotRecords(TraceIndex& index, std::vector<int32_t>& hotOfSurface) {
    hotOfSurface.assign(traceSurfaces.size(), -1);
    std::vector<int32_t> surfaceOfHot;
    std::vector<int32_t> firstTris;
    std::vector<int32_t> marks;
    surfaceOfHot.reserve(traceSurfaces.size());
    firstTris.reserve(traceSurfaces.size());
    marks.reserve(traceSurfaces.size());
    int32_t numTris = 0;
    for (size_t n = 0; n < traceSurfaces.size(); n++) {
        const TraceSurf* ts = traceSurfaces[n];
        if (ts == nullptr) {
            continue;
        }
        hotOfSurface[n] = static_cast<int32_t>(surfaceOfHot.size());
        surfaceOfHot.push_back(static_cast<int32_t>(n));
        firstTris.push_back(numTris);
        marks.push_back(FiltersLight(*ts) ? index.numFilterSurfs++ : -1);
        numTris += static_cast<int32_t>(ts->tris.size());
    }
    index.surfs = WorkerFilledArray<HotSurf>(surfaceOfHot.size());
    index.tris = WorkerFilledArray<HotTri>(static_cast<size_t>(numTris));
    WorkerFilledArray<LeafSurf> entries(surfaceOfHot.size());
    RunLightWorkItems(static_cast<int>(surfaceOfHot.size()), [&](int h) {
        const TraceSurf* ts = traceSurfaces[surfaceOfHot[h]];
        HotSurf hs;
        hs.normal = ts->normal;
        hs.dist = ts->dist;
        hs.origin = ts->origin;
        hs.radius = ts->radius;
        hs.firstTri = firstTris[h];
        hs.numTris = static_cast<int32_t>(ts->tris.size());
        hs.surfaceNum = surfaceOfHot[h];
        // a patch whose shader asks for patch shadows casts them in every trace, as the rest do
        const bool skippablePatch = ts->isPatch && !ts->shader->patchShadows;
        hs.flags = (ts->planar ? HOT_PLANAR : 0) | (skippablePatch ? HOT_PATCH : 0) | (FiltersLight(*ts) ? HOT_FILTER : 0);
        index.surfs.Set(static_cast<size_t>(h), hs);
        for (size_t t = 0; t < ts->tris.size(); t++) {
            const TraceTri& tri = ts->tris[t];
            HotTri ht;
            ht.plane = tri.plane;
            for (int e = 0; e < 4; e++) {
                ht.edges[e] = tri.edges[e];
            }
            ht.numEdges = tri.numEdges;
            ht.triIndex = static_cast<int32_t>(t);
            index.tris.Set(static_cast<size_t>(hs.firstTri) + t, ht);
        }
        LeafSurf ls{{hs.normal.x, hs.normal.y, hs.normal.z}, hs.dist, {hs.origin.x, hs.origin.y, hs.origin.z},
                    hs.radius, {}, {}, h, marks[h], hs.flags, hs.firstTri, hs.numTris};
        Vec3 lo;
        Vec3 hi;
        if (!HitBounds(*ts, lo, hi)) {
            lo = Vec3{-INFINITY, -INFINITY, -INFINITY};
            hi = Vec3{INFINITY, INFINITY, INFINITY};
        }
        for (int axis = 0; axis < 3; axis++) {
            ls.hitMins[axis] = lo[axis];
            ls.hitMaxs[axis] = hi[axis];
        }
        entries.Set(static_cast<size_t>(h), ls);
    });
    return entries;
}

// Whether a leaf entry has finite hit bounds (so its group may have a box).
bool EntryBounded(const LeafSurf& ls) {
    if (!(ls.flags & HOT_PLANAR)) {
        return false;
    }
    for (int axis = 0; axis < 3; axis++) {
        if (!std::isfinite(ls.hitMins[axis]) || !std::isfinite(ls.hitMaxs[axis])) {
            return false;
        }
    }
    return true;
}

// A key that keeps entries whose hit bounds lie near each other near each other when sorted:
// the bounds' centre on a 16-unit lattice, bits interleaved; unbounded entries sort last.
uint64_t EntryOrderKey(const LeafSurf& ls, const Vec3& origin) {
    if (ls.hot < 0 || !EntryBounded(ls)) {
        return ~uint64_t{0};
    }
    uint64_t key = 0;
    for (int axis = 0; axis < 3; axis++) {
        float centre = (ls.hitMins[axis] + ls.hitMaxs[axis]) * 0.5f - origin[axis];
        uint64_t cell = static_cast<uint64_t>(std::clamp(centre / 16.0f, 0.0f, 1048575.0f));
        for (int bit = 0; bit < 20; bit++) {
            key |= ((cell >> bit) & 1) << (3 * bit + axis);
        }
    }
    return key;
}

// The scan groups and box quads of leaf l's list, in its places (leafFirst, leafSurfs and
// leafBoxFirst laid out, the list filled). order and keys are scratch with room for the list.
void BuildLeafScanGroups(TraceIndex& index, size_t l, const Vec3& origin, int32_t* order, uint64_t* keys) {
    int32_t first = index.leafFirst[l];
    int32_t count = index.leafFirst[l + 1] - first;
    for (int32_t i = 0; i < count; i++) {
        order[i] = i;
        keys[i] = EntryOrderKey(index.leafSurfs[first + i], origin);
    }
    // by key, equal keys in list order
    std::sort(order, order + count,
              [keys](int32_t a, int32_t b) { return keys[a] < keys[b] || (keys[a] == keys[b] && a < b); });
    int32_t numGroups = count / SCAN_WIDTH;
    for (int32_t q = 0; q * SCAN_WIDTH < numGroups; q++) {
        BoxQuad quad;
        for (int k = 0; k < SCAN_WIDTH; k++) {
            quad.halfX[k] = quad.halfY[k] = quad.halfZ[k] = -INFINITY;
            quad.centreX[k] = quad.centreY[k] = quad.centreZ[k] = 0;
            quad.open[k] = 0;
        }
        for (int lane = 0; lane < SCAN_WIDTH && q * SCAN_WIDTH + lane < numGroups; lane++) {
            int32_t g = q * SCAN_WIDTH + lane;
            ScanGroup group;
            Vec3 lo{INFINITY, INFINITY, INFINITY};
            Vec3 hi{-INFINITY, -INFINITY, -INFINITY};
            bool open = false;
            bool any = false;
            for (int k = 0; k < SCAN_WIDTH; k++) {
                int32_t pos = order[g * SCAN_WIDTH + k];
                const LeafSurf& ls = index.leafSurfs[first + pos];
                bool planar = (ls.flags & HOT_PLANAR) != 0;
                group.normalX[k] = planar ? ls.normal[0] : 0;
                group.normalY[k] = planar ? ls.normal[1] : 0;
                group.normalZ[k] = planar ? ls.normal[2] : 0;
                group.dist[k] = planar ? ls.dist : 0;
                group.loX[k] = ls.hitMins[0];
                group.loY[k] = ls.hitMins[1];
                group.loZ[k] = ls.hitMins[2];
                group.hiX[k] = ls.hitMaxs[0];
                group.hiY[k] = ls.hitMaxs[1];
                group.hiZ[k] = ls.hitMaxs[2];
                group.kind[k] = (ls.hot >= 0 && !planar ? SCAN_ALWAYS : 0) | ((ls.flags & HOT_PATCH) ? SCAN_PATCH : 0);
                group.pos[k] = pos;
                if (ls.hot < 0) {
                    continue;  // padding never passes
                }
                any = true;
                if (!EntryBounded(ls)) {
                    open = true;
                    continue;
                }
                ExtendBounds(Vec3{ls.hitMins[0], ls.hitMins[1], ls.hitMins[2]}, lo, hi);
                ExtendBounds(Vec3{ls.hitMaxs[0], ls.hitMaxs[1], ls.hitMaxs[2]}, lo, hi);
            }
            index.scanGroups.Set(static_cast<size_t>(first / SCAN_WIDTH + g), group);
            if (open) {
                quad.open[lane] = -1;
            } else if (any) {
                Vec3 centre = (lo + hi) * 0.5f;
                Vec3 half = (hi - lo) * 0.5f + Vec3{BOX_PAD, BOX_PAD, BOX_PAD};
                quad.centreX[lane] = centre.x;
                quad.centreY[lane] = centre.y;
                quad.centreZ[lane] = centre.z;
                quad.halfX[lane] = half.x;
                quad.halfY[lane] = half.y;
                quad.halfZ[lane] = half.z;
            }
        }
        index.boxQuads.Set(static_cast<size_t>(index.leafBoxFirst[l] + q), quad);
    }
}

// Per leaf, the listed surfaces that have a trace surface, in the leaf's order and padded to
// whole scan groups, then their planes and hit bounds again in the scan groups. The leaves'
// places are laid out in leaf order (a damaged list is fatal there), then every leaf's list is
// filled on the worker pool.
// Calls f(hot record) for each traceable brush-entity surface that casts shadows in leaf `l`
// ("_castshadows"): the leaf's own list never names them.
template <typename F>
void ForLeafEntityCasters(size_t l, const std::vector<int32_t>& hotOfSurface, F&& f) {
    if (l >= entityShadows.leafCasters.size()) {
        return;
    }
    for (int32_t s : entityShadows.leafCasters[l]) {
        if (static_cast<size_t>(s) < hotOfSurface.size() && hotOfSurface[static_cast<size_t>(s)] >= 0) {
            f(hotOfSurface[static_cast<size_t>(s)]);
        }
    }
}

void BuildLeafLists(TraceIndex& index, const std::vector<int32_t>& hotOfSurface,
                    const WorkerFilledArray<LeafSurf>& entries) {
    index.leafFirst.reserve(lumpLeafs.size() + 1);
    index.leafBoxFirst.reserve(lumpLeafs.size() + 1);
    size_t numEntries = 0;
    size_t numQuads = 0;
    for (size_t l = 0; l < lumpLeafs.size(); l++) {
        const BSPLeaf& leaf = lumpLeafs[l];
        index.leafFirst.push_back(static_cast<int32_t>(numEntries));
        index.leafBoxFirst.push_back(static_cast<int32_t>(numQuads));
        if (leaf.numLeafSurfaces <= 0) {
            continue;
        }
        if (leaf.firstLeafSurface < 0 ||
            static_cast<size_t>(leaf.firstLeafSurface) + static_cast<size_t>(leaf.numLeafSurfaces) >
                lumpLeafSurfaces.size()) {
            FatalError("leaf %zu lists surfaces outside the leaf surface table", l);
        }
        size_t listed = 0;
        for (int i = 0; i < leaf.numLeafSurfaces; i++) {
            int s = lumpLeafSurfaces[leaf.firstLeafSurface + i];
            if (s < 0 || static_cast<size_t>(s) >= lumpDrawSurfaces.size()) {
                FatalError("leaf %zu lists surface %i outside the surface table", l, s);
            }
            if (static_cast<size_t>(s) < hotOfSurface.size() && hotOfSurface[s] >= 0) {
                ++listed;
            }
        }
        ForLeafEntityCasters(l, hotOfSurface, [&](int32_t) { ++listed; });
        // padding: no plane, never always tested, so it never passes the scan
        listed = (listed + SCAN_WIDTH - 1) / SCAN_WIDTH * SCAN_WIDTH;
        numEntries += listed;
        size_t numGroups = listed / SCAN_WIDTH;
        numQuads += (numGroups + SCAN_WIDTH - 1) / SCAN_WIDTH;
    }
    index.leafFirst.push_back(static_cast<int32_t>(numEntries));
    index.leafBoxFirst.push_back(static_cast<int32_t>(numQuads));
    index.leafSurfs = WorkerFilledArray<LeafSurf>(numEntries);
    index.scanGroups = WorkerFilledArray<ScanGroup>(numEntries / SCAN_WIDTH);
    index.boxQuads = WorkerFilledArray<BoxQuad>(numQuads);
    // the sort scratch of every leaf, each in its own list's places
    auto order = std::make_unique_for_overwrite<int32_t[]>(numEntries);
    auto keys = std::make_unique_for_overwrite<uint64_t[]>(numEntries);
    Vec3 origin;
    if (!lumpModels.empty()) {
        origin = Vec3{lumpModels[0].mins[0], lumpModels[0].mins[1], lumpModels[0].mins[2]};
    }
    RunLightWorkItems(static_cast<int>(lumpLeafs.size()), [&](int l) {
        const BSPLeaf& leaf = lumpLeafs[l];
        size_t first = static_cast<size_t>(index.leafFirst[l]);
        size_t at = first;
        for (int i = 0; i < leaf.numLeafSurfaces; i++) {
            int s = lumpLeafSurfaces[leaf.firstLeafSurface + i];
            if (static_cast<size_t>(s) < hotOfSurface.size() && hotOfSurface[s] >= 0) {
                index.leafSurfs.Set(at++, entries[static_cast<size_t>(hotOfSurface[s])]);
            }
        }
        ForLeafEntityCasters(static_cast<size_t>(l), hotOfSurface,
                             [&](int32_t hot) { index.leafSurfs.Set(at++, entries[static_cast<size_t>(hot)]); });
        for (; at < static_cast<size_t>(index.leafFirst[l + 1]); at++) {
            index.leafSurfs.Set(at, LeafSurf{{0, 0, 0}, 0, {0, 0, 0}, 0, {0, 0, 0}, {0, 0, 0}, -1, -1, 0, 0, 0});
        }
        BuildLeafScanGroups(index, static_cast<size_t>(l), origin, order.get() + first, keys.get() + first);
    });
}

// The walk blocks, depth first with front before back so a block's front grandchildren tend to
// follow it in memory.
void BuildWalkBlocks(TraceIndex& index) {
    if (traceNodes.empty()) {
        return;
    }
    index.walkRefs.assign(traceNodes.size(), 0);
    // a block per node at most
    index.walkBlocks.reserve(traceNodes.size());
    index.walkNormals.reserve(4 * traceNodes.size());
    // a node that roots a block, and the out place of its parent's block that names it
    struct Pending {
        int32_t node;
        int32_t parentBlock;
        int32_t outSlot;
    };
    std::vector<Pending> stack{{0, -1, 0}};
    auto axisOf = [](const TraceNode& tn) {
        bool axial = tn.type < PLANETYPE_NONAXIAL && tn.normal[tn.type] == 1.0f;
        return axial ? static_cast<uint8_t>(tn.type) : AXIS_OTHER;
    };
    while (!stack.empty()) {
        Pending p = stack.back();
        stack.pop_back();
        int32_t block = static_cast<int32_t>(index.walkBlocks.size());
        int32_t base = block << 2;
        if (p.parentBlock >= 0) {
            index.walkBlocks[p.parentBlock].out[p.outSlot] = base;
        }
        WalkBlock& wb = index.walkBlocks.emplace_back();
        index.walkNormals.resize(index.walkNormals.size() + 4);
        const TraceNode& root = traceNodes[p.node];
        index.walkRefs[p.node] = base;
        wb.dist[0] = root.dist;
        wb.axis[0] = axisOf(root);
        wb.leafChildren = 0;
        index.walkNormals[base] = Vec3{root.normal[0], root.normal[1], root.normal[2]};
        for (int c = 0; c < 2; c++) {
            int32_t child = root.children[c];
            if (child < 0) {
                wb.leafChildren |= static_cast<uint8_t>(1 << c);
                wb.dist[1 + c] = -INFINITY;
                wb.axis[1 + c] = 0;
                wb.out[2 * c] = wb.out[2 * c + 1] = child;
                continue;
            }
            const TraceNode& tn = traceNodes[child];
            index.walkRefs[child] = base | (1 + c);
            wb.dist[1 + c] = tn.dist;
            wb.axis[1 + c] = axisOf(tn);
            index.walkNormals[base | (1 + c)] = Vec3{tn.normal[0], tn.normal[1], tn.normal[2]};
            for (int side = 0; side < 2; side++) {
                wb.out[2 * c + side] = tn.children[side];  // a leaf stays; a node is named when built
            }
        }
        // pushed last first, so the front grandchild of the front child is built next
        for (int o = 3; o >= 0; o--) {
            int32_t child = root.children[o >> 1];
            if (child >= 0 && traceNodes[child].children[o & 1] >= 0) {
                stack.push_back({traceNodes[child].children[o & 1], block, o});
            }
        }
    }
}

// The road from node 0 down to every solid leaf, as the node and side of each step (the first
// place a leaf number is met, should the tree name it twice). Needs the walk references. The
// tree is walked once on this thread to lay the roads out, each node keeping the step that led
// to it; the steps are then written on the worker pool, each road from its leaf up.
void BuildSolidRoads(TraceIndex& index) {
    if (traceNodes.empty()) {
        return;
    }
    // per node, the step that led to it (none for node 0) and its parent
    std::vector<int32_t> stepInto(traceNodes.size(), -1);
    std::vector<int32_t> parentOf(traceNodes.size(), -1);
    // per road, in layout order: its leaf, and the node and child of its last step
    struct RoadEnd {
        int32_t leaf;
        int32_t node;
        int32_t child;
    };
    std::vector<RoadEnd> ends;
    struct Pending {
        int32_t node;
        int32_t depth;  // steps above it
    };
    std::vector<Pending> stack{{0, 0}};
    size_t numSteps = 0;
    size_t numQuads = 0;
    while (!stack.empty()) {
        Pending p = stack.back();
        stack.pop_back();
        const TraceNode& tn = traceNodes[p.node];
        for (int c = 0; c < 2; c++) {
            int32_t child = tn.children[c];
            if (child >= 0) {
                stepInto[child] = (index.walkRefs[p.node] << 1) | c;
                parentOf[child] = p.node;
                stack.push_back({child, p.depth + 1});
                continue;
            }
            uint32_t bits = static_cast<uint32_t>(child);
            if (!(bits & TRACE_SOLID_BIT)) {
                continue;
            }
            size_t leaf = bits & TRACE_LEAF_MASK;
            if (leaf >= index.solidRoadSpans.size()) {
                index.solidRoadSpans.resize(leaf + 1, {0, -1});
            }
            if (index.solidRoadSpans[leaf].second >= 0) {
                continue;
            }
            index.solidRoadSpans[leaf] = {static_cast<int32_t>(numSteps), p.depth + 1};
            numSteps += static_cast<size_t>(p.depth) + 1;
            if (leaf >= index.roadQuadFirst.size()) {
                index.roadQuadFirst.resize(leaf + 1, 0);
            }
            index.roadQuadFirst[leaf] = static_cast<int32_t>(numQuads);
            numQuads += (static_cast<size_t>(p.depth) + 1 + 3) / 4;
            ends.push_back({static_cast<int32_t>(leaf), p.node, c});
        }
    }
    index.solidRoads = WorkerFilledArray<RoadStep>(numSteps);
    RunLightWorkItems(static_cast<int>(ends.size()), [&index, &ends, &stepInto, &parentOf](int r) {
        const RoadEnd& end = ends[r];
        auto [first, count] = index.solidRoadSpans[static_cast<size_t>(end.leaf)];
        int32_t node = end.node;
        int32_t taken = (index.walkRefs[node] << 1) | end.child;
        for (int32_t k = count - 1; k >= 0; k--) {
            int32_t ref = taken >> 1;
            const WalkBlock& wb = index.walkBlocks[static_cast<size_t>(ref >> 2)];
            const Vec3& n = index.walkNormals[static_cast<size_t>(ref)];
            RoadStep step{{n.x, n.y, n.z}, wb.dist[ref & 3], ref, wb.axis[ref & 3], static_cast<uint8_t>(taken & 1)};
            index.solidRoads.Set(static_cast<size_t>(first + k), step);
            taken = stepInto[node];
            node = parentOf[node];
        }
    });
    index.roadQuads = WorkerFilledArray<RoadQuad>(numQuads);
    RunLightWorkItems(static_cast<int>(ends.size()), [&index, &ends](int r) {
        const int32_t leaf = ends[r].leaf;
        auto [first, count] = index.solidRoadSpans[static_cast<size_t>(leaf)];
        const int32_t quadFirst = index.roadQuadFirst[static_cast<size_t>(leaf)];
        for (int32_t q = 0; q * 4 < count; q++) {
            RoadQuad quad;
            for (int lane = 0; lane < 4; lane++) {
                const int32_t k = q * 4 + lane;
                if (k >= count) {
                    // dist 0 at -1e30: far clear on the front, whatever the margin
                    quad.normalX[lane] = quad.normalY[lane] = quad.normalZ[lane] = 0;
                    quad.dist[lane] = -1e30f;
                    quad.flip[lane] = 1;
                    continue;
                }
                const RoadStep& step = index.solidRoads[static_cast<size_t>(first + k)];
                Vec3 n{step.normal[0], step.normal[1], step.normal[2]};
                if (step.axis != AXIS_OTHER) {
                    n = Vec3{0, 0, 0};
                    n[step.axis] = 1;
                }
                quad.normalX[lane] = n.x;
                quad.normalY[lane] = n.y;
                quad.normalZ[lane] = n.z;
                quad.dist[lane] = step.dist;
                quad.flip[lane] = step.side ? -1.0f : 1.0f;
            }
            index.roadQuads.Set(static_cast<size_t>(quadFirst + q), quad);
        }
    });
}

}  // namespace

void BuildTraceIndex() {
    TraceIndex index;
    std::vector<int32_t> hotOfSurface;
    WorkerFilledArray<LeafSurf> entries = BuildHotRecords(index, hotOfSurface);
    BuildLeafLists(index, hotOfSurface, entries);
    BuildWalkBlocks(index);
    BuildSolidRoads(index);
    BuildStartGrids(index);
    traceIndex = std::move(index);
}

namespace {

// The signed distances of the segment piece's ends s and e from plane j of a walk block whose
// first walk reference is `base`.
inline void PlaneDistances(const WalkBlock& wb, int j, int32_t base, const float s[3], const float e[3],
                           const Vec3* normals, float& d1, float& d2) {
    int axis = wb.axis[j];
    if (axis != AXIS_OTHER) {
        d1 = s[axis] - wb.dist[j];
        d2 = e[axis] - wb.dist[j];
    } else {
        const Vec3& n = normals[base + j];
        d1 = s[0] * n.x + s[1] * n.y + s[2] * n.z - wb.dist[j];
        d2 = e[0] * n.x + e[1] * n.y + e[2] * n.z - wb.dist[j];
    }
}

// The walk's rule at a plane: both ends at least -0.1 go to the front, else both below 0.1 go
// to the back, else the piece splits. Picked without a branch per side, since which way a
// segment goes is random.
inline int SideOf(float d1, float d2) {
    bool front = (d1 >= -ON_EPSILON) & (d2 >= -ON_EPSILON);
    bool back = (d1 < ON_EPSILON) & (d2 < ON_EPSILON);
    return front ? 0 : back ? 1 : 2;
}
constexpr int SIDE_SPLIT = 2;

// Walks the segment through the compact tree, near side first, collecting the leaves it
// crosses; returns true when it reaches a solid leaf (then result holds the entry point).
bool TraceThroughTree(const Vec3& start, const Vec3& end, TraceWork& work) {
    // plain floats, not Vec3: the array must not be initialised on every call
    struct Pending {
        int32_t ref;
        float start[3];
        float end[3];
    };
    Pending stack[MAX_TRACE_DEPTH];
    int depth = 0;
    const WalkBlock* blocks = traceIndex.walkBlocks.data();
    const Vec3* normals = traceIndex.walkNormals.data();
    const int32_t* leafFirst = traceIndex.leafFirst.data();
    const int32_t* leafBoxFirst = traceIndex.leafBoxFirst.data();
    const size_t numIndexedLeafs = traceIndex.leafBoxFirst.size();
    int32_t ref = StartRef(start, end);
    // the current piece of the segment, as arrays so an axial node reads its coordinate directly
    float s[3] = {start.x, start.y, start.z};
    float e[3] = {end.x, end.y, end.z};
    for (;;) {
        while (ref >= 0) {
            const WalkBlock& wb = blocks[ref >> 2];
            const int32_t base = ref & ~3;
            const int slot = ref & 3;
            float d1;
            float d2;
            int32_t front;  // where each side of the splitting plane leads
            int32_t back;
            PlaneDistances(wb, slot, base, s, e, normals, d1, d2);
            int side = SideOf(d1, d2);
            if (slot == 0) {
                // the children's planes too, before knowing which child is taken
                float f1;
                float f2;
                float b1;
                float b2;
                PlaneDistances(wb, 1, base, s, e, normals, f1, f2);
                PlaneDistances(wb, 2, base, s, e, normals, b1, b2);
                if (side == SIDE_SPLIT) {
                    front = (wb.leafChildren & 1) ? wb.out[0] : base | 1;
                    back = (wb.leafChildren & 2) ? wb.out[2] : base | 2;
                } else {
                    float c1 = side == 0 ? f1 : b1;
                    float c2 = side == 0 ? f2 : b2;
                    int childSide = SideOf(c1, c2);
                    if (childSide != SIDE_SPLIT) {
                        // the segment splits neither: straight on to the grandchild
                        ref = wb.out[2 * side + childSide];
                        continue;
                    }
                    front = wb.out[2 * side];
                    back = wb.out[2 * side + 1];
                    d1 = c1;
                    d2 = c2;
                }
            } else {
                if (side != SIDE_SPLIT) {
                    ref = wb.out[2 * (slot - 1) + side];
                    continue;
                }
                front = wb.out[2 * (slot - 1)];
                back = wb.out[2 * (slot - 1) + 1];
            }
            // split: the near side with the piece up to the plane first, the far side later
            bool nearBack = d1 < 0;
            float t = d1 / (d1 - d2);
            float mid[3];
            for (int k = 0; k < 3; k++) {
                mid[k] = s[k] + (e[k] - s[k]) * t;
            }
            // BuildTraceTree keeps the depth below the stack's size
            stack[depth++] = Pending{nearBack ? front : back, {mid[0], mid[1], mid[2]}, {e[0], e[1], e[2]}};
            ref = nearBack ? back : front;
            e[0] = mid[0];
            e[1] = mid[1];
            e[2] = mid[2];
        }
        uint32_t bits = static_cast<uint32_t>(ref);
        int leaf = static_cast<int>(bits & TRACE_LEAF_MASK);
        if (bits & TRACE_SOLID_BIT) {
            TraceResult& result = *work.result;
            result.hit = Vec3{s[0], s[1], s[2]};
            result.blocked = 1;
            result.leaf = leaf;
            return true;
        }
        if (work.leafs.size() < static_cast<size_t>(MAX_TRACE_LEAFS)) {
            work.leafs.push_back(leaf);
            // where its surfaces start, asked for now: the walk goes on long enough to hide the
            // miss, should the surfaces be tested
            if (static_cast<size_t>(leaf) < numIndexedLeafs) {
                __builtin_prefetch(leafFirst + leaf);
                __builtin_prefetch(leafBoxFirst + leaf);
            }
        }
        if (depth == 0) {
            return false;
        }
        --depth;
        ref = stack[depth].ref;
        const Pending& p = stack[depth];
        for (int k = 0; k < 3; k++) {
            s[k] = p.start[k];
            e[k] = p.end[k];
        }
    }
}

// What the road's plane-by-plane walk (the rest of WalkReachesSolidLeaf) surely answers,
// decided on the whole segment without following its splits, or ROAD_UNSURE.
//
// Reached, when some point of the segment lies on the road's side of every plane the segment
// does not keep clear of by more than the walk's 0.1 and a bound D on the rounding. The walk
// then never turns the piece away: at a plane the whole segment keeps clear of (both ends beyond
// -0.1 + D on the side wanted, or for the back beyond -0.1 - D) every piece goes the road's way
// and none splits, and at any other plane the piece still holds that point (within the rounding
// so far, less than D), so it cannot lie wholly on the other side: it goes the road's way or
// splits, and the road keeps the half with the point.
//
// Not reached, when at some plane the whole segment lies beyond D on the other side (for a
// front wanted, both ends below -0.1 - D; for a back, both at -0.1 + D or more): every piece
// there goes the other way, so the walk turns off there if not before. Nor when no point of the
// segment lies within 0.1 + D of the road's side of every plane: a piece that passes a plane
// lies within 0.1 of its side (both ends at -0.1 or more for the front, below 0.1 for the back,
// or the road's half of a split), so none passes them all.
//
// D covers the rounding of each split's new end (a few units in the last place of the largest
// coordinate, once per step at most) and of each distance.
enum RoadVerdict { ROAD_REACHED, ROAD_NOT_REACHED, ROAD_UNSURE };

#if !defined(__SSE2__)
RoadVerdict SureRoadVerdict(const RoadStep* steps, int count, const float s[3], const float e[3]) {
    float reach = 0;
    for (int k = 0; k < 3; k++) {
        reach = std::max(reach, std::max(std::fabs(s[k]), std::fabs(e[k])));
    }
    if (!(reach < 1e7f)) {
        return ROAD_UNSURE;  // not a number, or too far for the bound
    }
    const float drift = static_cast<float>(count + 2) * reach * (1.0f / 1048576.0f) + 1e-4f;
    float lo = 0;
    float hi = 1;
    bool reachable = true;
    for (int at = 0; at < count; at++) {
        const RoadStep& step = steps[at];
        float d1;
        float d2;
        StepDistances(step, s, e, d1, d2);
        const float margin = drift + std::fabs(step.dist) * (1.0f / 1048576.0f);
        // the wanted side as dist(t) >= need (front) or -dist(t) >= need (back), with
        // dist(t) = d1 + (d2 - d1) t along the segment
        float need;
        if (step.side == 0) {
            if (std::min(d1, d2) >= -ON_EPSILON + margin) {
                continue;
            }
            if (std::max(d1, d2) < -ON_EPSILON - margin) {
                return ROAD_NOT_REACHED;
            }
            need = ON_EPSILON + margin;
        } else {
            if (std::max(d1, d2) < -ON_EPSILON - margin) {
                continue;
            }
            if (std::min(d1, d2) >= -ON_EPSILON + margin) {
                return ROAD_NOT_REACHED;
            }
            need = ON_EPSILON + margin;
            d1 = -d1;
            d2 = -d2;
        }
        const bool in1 = d1 >= need;
        const bool in2 = d2 >= need;
        if (in1 && in2) {
            continue;
        }
        if (!in1 && !in2) {
            reachable = false;  // unsure, unless a later plane turns every piece away
            continue;
        }
        // the segment crosses the bound at t, rounded; keep a little short of it
        const float t = (need - d1) / (d2 - d1);
        if (in2) {
            lo = std::max(lo, t + 1e-4f);
        } else {
            hi = std::min(hi, t - 1e-4f);
        }
        reachable = reachable && lo < hi;
    }
    return reachable ? ROAD_REACHED : ROAD_UNSURE;
}
#endif

#if defined(__SSE2__)
// The largest and the smallest of the four lanes.
float LaneMax(__m128 v) {
    v = _mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtss_f32(_mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2))));
}
float LaneMin(__m128 v) {
    v = _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtss_f32(_mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2))));
}

// SureRoadVerdict four steps at a time from the road's quads, with the same bounds: the planes
// are taken as whole normals (an axial plane's dot product is its coordinate), which the bound D
// covers as it covers every distance's rounding. The verdict does not depend on the order in
// which the steps are read.
RoadVerdict SureRoadVerdictFour(const RoadQuad* quads, int count, const float s[3], const float e[3]) {
    float reach = 0;
    for (int k = 0; k < 3; k++) {
        reach = std::max(reach, std::max(std::fabs(s[k]), std::fabs(e[k])));
    }
    if (!(reach < 1e7f)) {
        return ROAD_UNSURE;
    }
    const float drift = static_cast<float>(count + 2) * reach * (1.0f / 1048576.0f) + 1e-4f;
    const __m128 sx = _mm_set1_ps(s[0]), sy = _mm_set1_ps(s[1]), sz = _mm_set1_ps(s[2]);
    const __m128 ex = _mm_set1_ps(e[0]), ey = _mm_set1_ps(e[1]), ez = _mm_set1_ps(e[2]);
    const __m128 vdrift = _mm_set1_ps(drift);
    const __m128 distScale = _mm_set1_ps(1.0f / 1048576.0f);
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 allOnes = _mm_castsi128_ps(_mm_set1_epi32(-1));
    const __m128 epsilon = _mm_set1_ps(ON_EPSILON);
    const __m128 nudge = _mm_set1_ps(1e-4f);
    __m128 lo = _mm_setzero_ps();
    __m128 hi = _mm_set1_ps(1.0f);
    __m128 blocked = _mm_setzero_ps();  // lanes where the segment lies wholly short of the bound
    __m128 turned = _mm_setzero_ps();   // lanes where every piece goes the other way
    __m128 reachLo = _mm_setzero_ps();  // where a piece that passes every plane can lie
    __m128 reachHi = _mm_set1_ps(1.0f);
    for (int q = 0; q * 4 < count; q++) {
        const RoadQuad& quad = quads[q];
        const __m128 nx = _mm_loadu_ps(quad.normalX), ny = _mm_loadu_ps(quad.normalY);
        const __m128 nz = _mm_loadu_ps(quad.normalZ), dist = _mm_loadu_ps(quad.dist);
        const __m128 flip = _mm_loadu_ps(quad.flip);
        __m128 d1 = _mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(sx, nx), _mm_mul_ps(sy, ny)), _mm_mul_ps(sz, nz)), dist);
        __m128 d2 = _mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(ex, nx), _mm_mul_ps(ey, ny)), _mm_mul_ps(ez, nz)), dist);
        d1 = _mm_mul_ps(d1, flip);
        d2 = _mm_mul_ps(d2, flip);
        const __m128 margin = _mm_add_ps(vdrift, _mm_mul_ps(_mm_and_ps(dist, absMask), distScale));
        // turned round, the road's side is dist >= 0: kept clear of at margin - 0.1 x flip,
        // turned away below -(0.1 x flip) - margin, and a point must be 0.1 + margin inside
        const __m128 flipped = _mm_mul_ps(epsilon, flip);
        const __m128 clear = _mm_sub_ps(margin, flipped);
        const __m128 away = _mm_sub_ps(_mm_setzero_ps(), _mm_add_ps(flipped, margin));
        const __m128 need = _mm_add_ps(epsilon, margin);
        const __m128 keepsClear = _mm_cmpge_ps(_mm_min_ps(d1, d2), clear);
        turned = _mm_or_ps(turned, _mm_cmplt_ps(_mm_max_ps(d1, d2), away));
        const __m128 in1 = _mm_cmpge_ps(d1, need);
        const __m128 in2 = _mm_cmpge_ps(d2, need);
        blocked = _mm_or_ps(blocked, _mm_andnot_ps(_mm_or_ps(keepsClear, _mm_or_ps(in1, in2)), allOnes));
        // the segment crosses the bound at t, rounded; keep a little short of it
        const __m128 inverse = _mm_div_ps(_mm_set1_ps(1.0f), _mm_sub_ps(d2, d1));
        const __m128 t = _mm_mul_ps(_mm_sub_ps(need, d1), inverse);
        const __m128 rises = _mm_andnot_ps(_mm_or_ps(keepsClear, in1), in2);
        const __m128 falls = _mm_andnot_ps(_mm_or_ps(keepsClear, in2), in1);
        lo = _mm_max_ps(lo, _mm_and_ps(rises, _mm_add_ps(t, nudge)));
        hi = _mm_min_ps(hi, _mm_or_ps(_mm_and_ps(falls, _mm_sub_ps(t, nudge)), _mm_andnot_ps(falls, _mm_set1_ps(1.0f))));
        // where every piece that passes this plane must lie: dist >= -(0.1 + margin) turned
        // round (a piece that goes the road's way keeps both ends at -0.1 or more on the front,
        // or below 0.1 on the back; one that splits keeps the half on the road's side), a
        // little wider than the bound for its rounding
        const __m128 farNeed = _mm_sub_ps(_mm_setzero_ps(), need);
        const __m128 out1 = _mm_cmplt_ps(d1, farNeed);
        const __m128 out2 = _mm_cmplt_ps(d2, farNeed);
        const __m128 te = _mm_mul_ps(_mm_sub_ps(farNeed, d1), inverse);
        const __m128 enters = _mm_andnot_ps(out2, out1);  // the start lies beyond, the end within
        const __m128 leaves = _mm_andnot_ps(out1, out2);
        reachLo = _mm_max_ps(reachLo, _mm_and_ps(enters, _mm_sub_ps(te, nudge)));
        reachHi = _mm_min_ps(reachHi, _mm_or_ps(_mm_and_ps(leaves, _mm_add_ps(te, nudge)),
                                                _mm_andnot_ps(leaves, _mm_set1_ps(1.0f))));
    }
    if (_mm_movemask_ps(turned) != 0) {
        return ROAD_NOT_REACHED;
    }
    // every piece that passes every plane lies within [reachLo, reachHi] of the segment: none
    // can when that is empty
    if (LaneMax(reachLo) > LaneMin(reachHi)) {
        return ROAD_NOT_REACHED;
    }
    if (_mm_movemask_ps(blocked) != 0) {
        return ROAD_UNSURE;
    }
    return LaneMax(lo) < LaneMin(hi) ? ROAD_REACHED : ROAD_UNSURE;
}
#endif

// Follows the road to one solid leaf with the walk's own rule and arithmetic at every plane:
// reaching the leaf means the walk reaches it too (with the very same piece of the segment),
// unless it stops at another solid leaf before.
bool WalkReachesSolidLeaf(const Vec3& start, const Vec3& end, int leaf) {
    const TraceIndex& index = traceIndex;
    if (leaf < 0 || static_cast<size_t>(leaf) >= index.solidRoadSpans.size() || index.walkBlocks.empty()) {
        return false;
    }
    auto [first, count] = index.solidRoadSpans[static_cast<size_t>(leaf)];
    if (count < 0) {
        return false;
    }
    const RoadStep* steps = index.solidRoads.data() + first;
    // From node 0, not from the node the walk starts at: above that node the start grid put the
    // whole segment on one side of every plane with room to spare, so those steps split nothing
    // and go the walk's way, and a road that leaves that way fails there as it would have by
    // not passing the start node. The answer is the same, and the grid's lookup is saved: the
    // segments checked here are mostly too long for it to start below the first steps anyway.
    int at = 0;
    float s[3] = {start.x, start.y, start.z};
    float e[3] = {end.x, end.y, end.z};
    // most segments checked cross the leaf well inside, or turn off the road well clear of a
    // plane: those answers need no split followed
#if defined(__SSE2__)
    const RoadVerdict sure =
        SureRoadVerdictFour(index.roadQuads.data() + index.roadQuadFirst[static_cast<size_t>(leaf)], count, s, e);
#else
    const RoadVerdict sure = SureRoadVerdict(steps, count, s, e);
#endif
    if (sure != ROAD_UNSURE) {
        return sure == ROAD_REACHED;
    }
    for (; at < count; at++) {
        const RoadStep& step = steps[at];
        const int want = step.side;
        float d1;
        float d2;
        StepDistances(step, s, e, d1, d2);
        const int side = SideOf(d1, d2);
        if (side == want) {
            continue;
        }
        if (side != SIDE_SPLIT) {
            return false;
        }
        // the walk's split: the near side takes start .. mid, the far side mid .. end
        const bool nearBack = d1 < 0;
        const float t = d1 / (d1 - d2);
        float mid[3];
        for (int k = 0; k < 3; k++) {
            mid[k] = s[k] + (e[k] - s[k]) * t;
        }
        float* piece = (want == 1) == nearBack ? e : s;
        for (int k = 0; k < 3; k++) {
            piece[k] = mid[k];
        }
    }
    return true;
}

// The fraction along the segment where it comes within 0.1 of the plane, or a negative value
// when the plane is not crossed before `limit` or a segment end lies within 1 unit of it.
float PlaneHitFraction(const Vec3& normal, float dist, const TraceWork& work, float limit) {
    float d1 = DotProduct(work.start, normal) - dist;
    float d2 = DotProduct(work.end, normal) - dist;
    if ((d1 > -SELF_SKIP && d1 < SELF_SKIP) || (d2 > -SELF_SKIP && d2 < SELF_SKIP) || d1 == d2) {
        return -1;
    }
    float t = (d1 - HIT_EPSILON) / (d1 - d2);
    if (!(t > 0 && t < limit)) {
        return -1;
    }
    return t;
}

bool MissesSphere(const Vec3& origin, float radius, const TraceWork& work) {
    float p = DotProduct(origin - work.start, work.dir);
    if (p > radius + work.length || p < -radius) {
        return true;
    }
    Vec3 closest = work.start + work.dir * p;
    return Vec3Length(origin - closest) > radius;
}

bool InsideEdges(const HotTri& ht, const Vec3& point) {
    for (int e = 0; e < ht.numEdges; e++) {
        if (DotProduct(point, ht.edges[e].normal) > ht.edges[e].dist + EDGE_EPSILON) {
            return false;
        }
    }
    return true;
}

// The texel column (row) of the coordinate c in an image `size` texels wide (high).
int TexelIndex(float c, int size) {
    float f = c - std::floor(c);
    float x = static_cast<float>(size) * f;
    if (!(x >= 0)) {
        return 0;
    }
    int i = x < static_cast<float>(size) ? static_cast<int>(x) : size - 1;
    return i < size ? i : size - 1;
}

// A hit on a polygon of a light-filtering shader: multiplies the texel into the colour, or
// blocks the light when the shader has no image.
void FilterHit(const HotSurf& hs, const HotTri& ht, const Vec3& hit, TraceResult& result) {
    const TraceSurf& ts = *traceSurfaces[hs.surfaceNum];
    const ShaderInfo& si = *ts.shader;
    size_t w = static_cast<size_t>(si.imageWidth);
    size_t h = static_cast<size_t>(si.imageHeight);
    if (si.pixels.empty() || w == 0 || h == 0 || si.pixels.size() < w * h * 4) {
        result.color = Vec3{0, 0, 0};
        result.opaque = 1;
        return;
    }
    const TraceTri& tri = ts.tris[ht.triIndex];
    float s = hit.x * tri.sVec[0] + hit.y * tri.sVec[1] + hit.z * tri.sVec[2] + tri.sVec[3];
    float t = hit.x * tri.tVec[0] + hit.y * tri.tVec[1] + hit.z * tri.tVec[2] + tri.tVec[3];
    size_t x = static_cast<size_t>(TexelIndex(s, si.imageWidth));
    size_t y = static_cast<size_t>(TexelIndex(t, si.imageHeight));
    const unsigned char* texel = si.pixels.data() + (y * w + x) * 4;
    if (si.surfaceFlags & SURF_LIGHTFILTER) {
        result.color.x *= static_cast<float>(texel[0]) * BYTE_TO_UNIT;
        result.color.y *= static_cast<float>(texel[1]) * BYTE_TO_UNIT;
        result.color.z *= static_cast<float>(texel[2]) * BYTE_TO_UNIT;
    }
    if (si.surfaceFlags & SURF_ALPHASHADOW) {
        float pass = static_cast<float>(255 - texel[3]) * BYTE_TO_UNIT;
        result.color.x *= pass;
        result.color.y *= pass;
        result.color.z *= pass;
    }
}

// Tests the polygons of a surface whose plane (when it has one) the segment crosses at planeT,
// planeHit, and whose bounding sphere it meets.
void TraceAgainstSurface(const LeafSurf& hs, float planeT, const Vec3& planeHit, TraceWork& work) {
    TraceResult& result = *work.result;
    const HotTri* tris = traceIndex.tris.data() + hs.firstTri;
    for (int i = 0; i < hs.numTris && !result.opaque; i++) {
        const HotTri& ht = tris[i];
        if (ht.numEdges < 3) {
            continue;
        }
        float t = planeT;
        Vec3 hit = planeHit;
        if (!(hs.flags & HOT_PLANAR)) {
            t = PlaneHitFraction(ht.plane.normal, ht.plane.dist, work, result.fraction);
            if (t < 0) {
                continue;
            }
            hit = work.start + (work.end - work.start) * t;
        }
        if (!InsideEdges(ht, hit)) {
            continue;
        }
        if (!(hs.flags & HOT_FILTER)) {
            result.color = Vec3{0, 0, 0};
            result.fraction = t;
            result.opaque = 1;
            return;
        }
        FilterHit(traceIndex.surfs[hs.hot], ht, hit, result);
    }
}

// The entries of a scan group the segment may hit, as bits: the plane and hit-bound tests of
// the group at once, in the same float operations as the one-by-one test of TestLeafSurface (so
// they pass exactly the same surfaces while nothing is opaque yet). Entries of a kind in `skip`
// never pass.
inline unsigned ScanGroupCrossings(const TraceWork& work, const ScanGroup& g, int32_t skip) {
    const float sx = work.start.x, sy = work.start.y, sz = work.start.z;
    const float ex = work.end.x, ey = work.end.y, ez = work.end.z;
#if defined(__SSE2__)
    static_assert(SCAN_WIDTH == 4);
    const __m128 vsx = _mm_set1_ps(sx), vsy = _mm_set1_ps(sy), vsz = _mm_set1_ps(sz);
    const __m128 vex = _mm_set1_ps(ex), vey = _mm_set1_ps(ey), vez = _mm_set1_ps(ez);
    const __m128 nx = _mm_loadu_ps(g.normalX), ny = _mm_loadu_ps(g.normalY), nz = _mm_loadu_ps(g.normalZ);
    const __m128 dist = _mm_loadu_ps(g.dist);
    __m128 d1 = _mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(vsx, nx), _mm_mul_ps(vsy, ny)), _mm_mul_ps(vsz, nz)), dist);
    __m128 d2 = _mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(vex, nx), _mm_mul_ps(vey, ny)), _mm_mul_ps(vez, nz)), dist);
    __m128 t = _mm_div_ps(_mm_sub_ps(d1, _mm_set1_ps(HIT_EPSILON)), _mm_sub_ps(d1, d2));
    __m128 x = _mm_add_ps(vsx, _mm_mul_ps(_mm_set1_ps(ex - sx), t));
    __m128 y = _mm_add_ps(vsy, _mm_mul_ps(_mm_set1_ps(ey - sy), t));
    __m128 z = _mm_add_ps(vsz, _mm_mul_ps(_mm_set1_ps(ez - sz), t));
    const __m128 low = _mm_set1_ps(-SELF_SKIP);
    const __m128 high = _mm_set1_ps(SELF_SKIP);
    __m128 off1 = _mm_or_ps(_mm_cmple_ps(d1, low), _mm_cmpge_ps(d1, high));
    __m128 off2 = _mm_or_ps(_mm_cmple_ps(d2, low), _mm_cmpge_ps(d2, high));
    __m128 inT = _mm_and_ps(_mm_cmpgt_ps(t, _mm_setzero_ps()), _mm_cmplt_ps(t, _mm_set1_ps(1.0f)));
    __m128 inX = _mm_and_ps(_mm_cmpge_ps(x, _mm_loadu_ps(g.loX)), _mm_cmple_ps(x, _mm_loadu_ps(g.hiX)));
    __m128 inY = _mm_and_ps(_mm_cmpge_ps(y, _mm_loadu_ps(g.loY)), _mm_cmple_ps(y, _mm_loadu_ps(g.hiY)));
    __m128 inZ = _mm_and_ps(_mm_cmpge_ps(z, _mm_loadu_ps(g.loZ)), _mm_cmple_ps(z, _mm_loadu_ps(g.hiZ)));
    __m128 plane = _mm_and_ps(_mm_and_ps(_mm_and_ps(off1, off2), inT), _mm_and_ps(_mm_and_ps(inX, inY), inZ));
    __m128i kind = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g.kind));
    __m128i always = _mm_cmpeq_epi32(_mm_and_si128(kind, _mm_set1_epi32(SCAN_ALWAYS)), _mm_set1_epi32(SCAN_ALWAYS));
    __m128i skipped = _mm_cmpeq_epi32(_mm_and_si128(kind, _mm_set1_epi32(skip)), _mm_setzero_si128());
    __m128 pass = _mm_and_ps(_mm_or_ps(plane, _mm_castsi128_ps(always)), _mm_castsi128_ps(skipped));
    return static_cast<unsigned>(_mm_movemask_ps(pass));
#else
    unsigned bits = 0;
    for (int k = 0; k < SCAN_WIDTH; k++) {
        float d1 = sx * g.normalX[k] + sy * g.normalY[k] + sz * g.normalZ[k] - g.dist[k];
        float d2 = ex * g.normalX[k] + ey * g.normalY[k] + ez * g.normalZ[k] - g.dist[k];
        float t = (d1 - HIT_EPSILON) / (d1 - d2);
        float x = sx + (ex - sx) * t;
        float y = sy + (ey - sy) * t;
        float z = sz + (ez - sz) * t;
        bool plane = (d1 <= -SELF_SKIP || d1 >= SELF_SKIP) && (d2 <= -SELF_SKIP || d2 >= SELF_SKIP) && t > 0.0f &&
                     t < 1.0f && x >= g.loX[k] && x <= g.hiX[k] && y >= g.loY[k] && y <= g.hiY[k] && z >= g.loZ[k] &&
                     z <= g.hiZ[k];
        if ((plane || (g.kind[k] & SCAN_ALWAYS)) && (g.kind[k] & skip) == 0) {
            bits |= 1u << k;
        }
    }
    return bits;
#endif
}

// The groups of a box quad whose box the segment may meet, as bits: the separating axis test
// of a segment against a box (the box's three axes and their cross products with the
// segment), or the group is open. Rounding moves its answer by far less than BOX_PAD.
inline unsigned BoxQuadCrossings(const TraceWork& work, const BoxQuad& q) {
    const float mx = (work.start.x + work.end.x) * 0.5f, my = (work.start.y + work.end.y) * 0.5f,
                mz = (work.start.z + work.end.z) * 0.5f;
    const float dx = (work.end.x - work.start.x) * 0.5f, dy = (work.end.y - work.start.y) * 0.5f,
                dz = (work.end.z - work.start.z) * 0.5f;
#if defined(__SSE2__)
    static_assert(SCAN_WIDTH == 4);
    const __m128 sign = _mm_set1_ps(-0.0f);
    auto abs = [&](__m128 v) { return _mm_andnot_ps(sign, v); };
    const __m128 vdx = _mm_set1_ps(dx), vdy = _mm_set1_ps(dy), vdz = _mm_set1_ps(dz);
    const __m128 adx = abs(vdx), ady = abs(vdy), adz = abs(vdz);
    const __m128 tx = _mm_sub_ps(_mm_set1_ps(mx), _mm_loadu_ps(q.centreX));
    const __m128 ty = _mm_sub_ps(_mm_set1_ps(my), _mm_loadu_ps(q.centreY));
    const __m128 tz = _mm_sub_ps(_mm_set1_ps(mz), _mm_loadu_ps(q.centreZ));
    const __m128 hx = _mm_loadu_ps(q.halfX), hy = _mm_loadu_ps(q.halfY), hz = _mm_loadu_ps(q.halfZ);
    __m128 pass = _mm_cmple_ps(abs(tx), _mm_add_ps(hx, adx));
    pass = _mm_and_ps(pass, _mm_cmple_ps(abs(ty), _mm_add_ps(hy, ady)));
    pass = _mm_and_ps(pass, _mm_cmple_ps(abs(tz), _mm_add_ps(hz, adz)));
    pass = _mm_and_ps(pass, _mm_cmple_ps(abs(_mm_sub_ps(_mm_mul_ps(ty, vdz), _mm_mul_ps(tz, vdy))),
                                         _mm_add_ps(_mm_mul_ps(hy, adz), _mm_mul_ps(hz, ady))));
    pass = _mm_and_ps(pass, _mm_cmple_ps(abs(_mm_sub_ps(_mm_mul_ps(tz, vdx), _mm_mul_ps(tx, vdz))),
                                         _mm_add_ps(_mm_mul_ps(hx, adz), _mm_mul_ps(hz, adx))));
    pass = _mm_and_ps(pass, _mm_cmple_ps(abs(_mm_sub_ps(_mm_mul_ps(tx, vdy), _mm_mul_ps(ty, vdx))),
                                         _mm_add_ps(_mm_mul_ps(hx, ady), _mm_mul_ps(hy, adx))));
    pass = _mm_or_ps(pass, _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q.open))));
    return static_cast<unsigned>(_mm_movemask_ps(pass));
#else
    unsigned bits = 0;
    for (int k = 0; k < SCAN_WIDTH; k++) {
        float tx = mx - q.centreX[k], ty = my - q.centreY[k], tz = mz - q.centreZ[k];
        float hx = q.halfX[k], hy = q.halfY[k], hz = q.halfZ[k];
        bool pass = std::fabs(tx) <= hx + std::fabs(dx) && std::fabs(ty) <= hy + std::fabs(dy) &&
                    std::fabs(tz) <= hz + std::fabs(dz) &&
                    std::fabs(ty * dz - tz * dy) <= hy * std::fabs(dz) + hz * std::fabs(dy) &&
                    std::fabs(tz * dx - tx * dz) <= hx * std::fabs(dz) + hz * std::fabs(dx) &&
                    std::fabs(tx * dy - ty * dx) <= hx * std::fabs(dy) + hy * std::fabs(dx);
        if (pass || q.open[k] != 0) {
            bits |= 1u << k;
        }
    }
    return bits;
#endif
}

// The full test of one leaf entry the block scan let through.
void TestLeafSurface(const LeafSurf& ls, TraceWork& work) {
    TraceResult& result = *work.result;
    // A surface that does not filter gives the same answer each time it is tested (no hit, or
    // a hit that ends the trace), so only filtering surfaces must be kept from a second test
    // through another leaf that lists them.
    if (ls.flags & HOT_FILTER) {
        uint32_t& mark = work.surfaceStamps[ls.mark];
        if (mark == work.traceStamp) {
            return;
        }
        mark = work.traceStamp;
    }
    float planeT = 0;
    Vec3 planeHit;
    if (ls.flags & HOT_PLANAR) {
        planeT = PlaneHitFraction(Vec3{ls.normal[0], ls.normal[1], ls.normal[2]}, ls.dist, work, result.fraction);
        if (planeT < 0) {
            return;
        }
        planeHit = work.start + (work.end - work.start) * planeT;
        if (!(planeHit.x >= ls.hitMins[0] && planeHit.x <= ls.hitMaxs[0] && planeHit.y >= ls.hitMins[1] &&
              planeHit.y <= ls.hitMaxs[1] && planeHit.z >= ls.hitMins[2] && planeHit.z <= ls.hitMaxs[2])) {
            return;
        }
    }
    if (MissesSphere(Vec3{ls.origin[0], ls.origin[1], ls.origin[2]}, ls.radius, work)) {
        return;
    }
    TraceAgainstSurface(ls, planeT, planeHit, work);
}

// Starts a new trace in the work's marks of the filtering surfaces.
void NextTraceStamp(TraceWork& work) {
    size_t numMarks = static_cast<size_t>(traceIndex.numFilterSurfs);
    if (work.surfaceStamps.size() != numMarks) {
        work.surfaceStamps.assign(numMarks, 0);
        work.traceStamp = 0;
    }
    if (++work.traceStamp == 0) {
        std::fill(work.surfaceStamps.begin(), work.surfaceStamps.end(), 0);
        work.traceStamp = 1;
    }
}

// Most groups and entries of one leaf the scan may pass before the leaf is tested entry by entry
// instead.
constexpr int MAX_PASSING = 256;

// Tests the surfaces of the crossed leaves in order until a leaf ends with the segment blocked.
// A leaf's groups are scanned in their own order, the groups whose box the segment misses
// skipped whole; the entries that pass are then tested in the leaf's order. When too many pass,
// or the segment reaches too far for the boxes, every entry of the leaf is tested in order.
void TraceThroughSurfaces(TraceWork& work) {
    TraceResult& result = *work.result;
    NextTraceStamp(work);
    const int32_t* leafFirst = traceIndex.leafFirst.data();
    const int32_t* leafBoxFirst = traceIndex.leafBoxFirst.data();
    const LeafSurf* leafSurfs = traceIndex.leafSurfs.data();
    const ScanGroup* groups = traceIndex.scanGroups.data();
    const BoxQuad* quads = traceIndex.boxQuads.data();
    const size_t numLeafs = traceIndex.leafFirst.empty() ? 0 : traceIndex.leafFirst.size() - 1;
    const int32_t skip = work.testPatches ? 0 : SCAN_PATCH;
    int32_t passing[MAX_PASSING];
    float reach = 0;
    for (float c : {work.start.x, work.start.y, work.start.z, work.end.x, work.end.y, work.end.z}) {
        reach = std::max(reach, std::fabs(c));
    }
    const bool boxesHold = reach < BOX_SAFE_REACH;  // false for a NaN too
    for (int leaf : work.leafs) {
        if (static_cast<size_t>(leaf) >= numLeafs) {
            continue;
        }
        const int32_t first = leafFirst[leaf];
        const ScanGroup* leafGroups = groups + first / SCAN_WIDTH;
        // the groups whose box the segment meets first, their loads started at once so they
        // overlap, then their entries
        int numPassing = boxesHold ? 0 : MAX_PASSING + 1;
        int numGroups = 0;
        int32_t hitGroups[MAX_PASSING];
        for (int32_t q = leafBoxFirst[leaf], lastQuad = leafBoxFirst[leaf + 1]; boxesHold && q < lastQuad; q++) {
            unsigned boxes = BoxQuadCrossings(work, quads[q]);
            while (boxes != 0) {
                int g = (q - leafBoxFirst[leaf]) * SCAN_WIDTH + std::countr_zero(boxes);
                boxes &= boxes - 1;
                if (numGroups == MAX_PASSING) {
                    numPassing = MAX_PASSING + 1;  // too many: test the leaf entry by entry
                    break;
                }
                hitGroups[numGroups++] = g;
                const char* at = reinterpret_cast<const char*>(leafGroups + g);
                __builtin_prefetch(at);
                __builtin_prefetch(at + 64);
                __builtin_prefetch(at + 128);
            }
        }
        for (int i = 0; i < numGroups && numPassing <= MAX_PASSING; i++) {
            const ScanGroup& group = leafGroups[hitGroups[i]];
            unsigned bits = ScanGroupCrossings(work, group, skip);
            while (bits != 0) {
                int k = std::countr_zero(bits);
                bits &= bits - 1;
                if (numPassing < MAX_PASSING) {
                    passing[numPassing] = group.pos[k];
                }
                numPassing++;
            }
        }
        if (numPassing <= MAX_PASSING) {
            // the leaf's order: usually a handful, so insertion sort
            for (int i = 1; i < numPassing; i++) {
                int32_t v = passing[i];
                int j = i;
                for (; j > 0 && passing[j - 1] > v; j--) {
                    passing[j] = passing[j - 1];
                }
                passing[j] = v;
            }
            for (int i = 0; i < numPassing && !result.opaque; i++) {
                TestLeafSurface(leafSurfs[first + passing[i]], work);
            }
        } else {
            for (int32_t at = first, last = leafFirst[leaf + 1]; at < last && !result.opaque; at++) {
                if (leafSurfs[at].hot >= 0 && !(leafSurfs[at].flags & (work.testPatches ? 0 : HOT_PATCH))) {
                    TestLeafSurface(leafSurfs[at], work);
                }
            }
        }
        if (result.opaque) {
            result.leaf = leaf;
        }
        if (result.fraction < 1.0f || result.opaque) {
            result.blocked = 1;
            return;
        }
    }
}

}  // namespace

TraceLeafLists TraceIndexLeafLists() {
    const TraceIndex& index = traceIndex;
    TraceLeafLists lists;
    lists.leafFirst = index.leafFirst.data();
    lists.leafBoxFirst = index.leafBoxFirst.data();
    lists.leafSurfs = index.leafSurfs.data();
    lists.scanGroups = index.scanGroups.data();
    lists.boxQuads = index.boxQuads.data();
    lists.numLeafs = index.leafFirst.empty() ? 0 : index.leafFirst.size() - 1;
    lists.numSurfs = index.surfs.size();
    return lists;
}

bool LeafEntryBlocksSegment(const LeafSurf& ls, TraceWork& work) {
    TraceResult result;
    TraceResult* const was = work.result;
    work.result = &result;
    TestLeafSurface(ls, work);
    work.result = was;
    return result.opaque != 0;
}

bool SegmentReachesSolidLeaf(const Vec3& start, const Vec3& end, int leaf) {
    LightPartTimer timer(LIGHT_PART_TRACE);
    return WalkReachesSolidLeaf(start, end, leaf);
}

void TraceRay(const Vec3& start, const Vec3& end, TraceResult& result, TraceWork& work) {
    LightPartTimer timer(LIGHT_PART_TRACE);
    result = TraceResult{};  // hit is set on every way out
    work.start = start;
    work.end = end;
    work.result = &result;
    work.leafs.clear();

    if (!traceIndex.walkBlocks.empty() && TraceThroughTree(start, end, work)) {
        return;
    }
    if (lightOptions.noSurfaceTrace) {
        result.hit = end;
        return;
    }
    Vec3 delta = end - start;
    work.length = Vec3Normalize(delta, work.dir);
    TraceThroughSurfaces(work);
    result.hit = start + delta * result.fraction;
}

void TraceSurfacesOfWalk(const Vec3& end, TraceResult& result, TraceWork& work) {
    LightPartTimer timer(LIGHT_PART_TRACE);
    result = TraceResult{};  // hit is set on every way out
    work.end = end;
    work.result = &result;
    if (lightOptions.noSurfaceTrace) {
        result.hit = end;
        return;
    }
    Vec3 delta = end - work.start;
    work.length = Vec3Normalize(delta, work.dir);
    TraceThroughSurfaces(work);
    result.hit = work.start + delta * result.fraction;
}

}  // namespace korvex
