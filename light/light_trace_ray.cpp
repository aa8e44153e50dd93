// The shadow ray: the walk through the compact tree and the tests against the trace surfaces
// of the leaves it crosses, with the compact index those tests read.
#include <cmath>
#include <cstring>

#include "common/messages.h"
#include "light/light_trace.h"
#include "light/light_trace_index.h"

namespace korvex {

namespace {

constexpr float ON_EPSILON = 0.1f;
constexpr float SELF_SKIP = 1.0f;  // a segment end this close to a plane is on the surface
constexpr float HIT_EPSILON = 0.1f;
constexpr float EDGE_EPSILON = 0.1f;
constexpr float BYTE_TO_UNIT = 0.003921569f;
// Deepest tree a trace walks; the compile stage's trees stay far below it.
constexpr int MAX_TRACE_DEPTH = 1024;

constexpr int HOT_PLANAR = 0x1;
constexpr int HOT_PATCH = 0x2;
constexpr int HOT_FILTER = 0x4;

// What a ray needs of a TraceSurf, 48 bytes.
struct HotSurf {
    Vec3 normal;
    float dist = 0;
    Vec3 origin;
    float radius = 0;
    int32_t firstTri = 0;  // into hotTris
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

// One surface of a leaf's list with what rejects most segments inline, so a leaf's list is
// read front to back without following an index first.
struct LeafSurf {
    float normal[3];
    float dist;
    float origin[3];
    float radius;
    int32_t hot;    // into surfs
    int32_t flags;  // HOT_* of the surface
};

struct TraceIndex {
    std::vector<HotSurf> surfs;
    std::vector<HotTri> tris;
    std::vector<int32_t> leafFirst;   // per leaf, its first entry in leafSurfs; one more at the end
    std::vector<LeafSurf> leafSurfs;  // the traceable surfaces each leaf lists, in its order
};

TraceIndex traceIndex;

}  // namespace

void ResetTraceIndex() { traceIndex = TraceIndex{}; }

void BuildTraceIndex() {
    TraceIndex index;
    // one hot record per trace surface, its polygons after each other
    std::vector<int32_t> hotOfSurface(traceSurfaces.size(), -1);
    for (size_t n = 0; n < traceSurfaces.size(); n++) {
        const TraceSurf* ts = traceSurfaces[n].get();
        if (ts == nullptr) {
            continue;
        }
        hotOfSurface[n] = static_cast<int32_t>(index.surfs.size());
        HotSurf& hs = index.surfs.emplace_back();
        hs.normal = ts->normal;
        hs.dist = ts->dist;
        hs.origin = ts->origin;
        hs.radius = ts->radius;
        hs.firstTri = static_cast<int32_t>(index.tris.size());
        hs.numTris = static_cast<int32_t>(ts->tris.size());
        hs.surfaceNum = static_cast<int32_t>(n);
        hs.flags = (ts->planar ? HOT_PLANAR : 0) | (ts->isPatch ? HOT_PATCH : 0) |
                   ((ts->shader->surfaceFlags & (TRACE_SURF_LIGHTFILTER | TRACE_SURF_ALPHASHADOW)) ? HOT_FILTER : 0);
        for (size_t t = 0; t < ts->tris.size(); t++) {
            const TraceTri& tri = ts->tris[t];
            HotTri& ht = index.tris.emplace_back();
            ht.plane = tri.plane;
            for (int e = 0; e < 4; e++) {
                ht.edges[e] = tri.edges[e];
            }
            ht.numEdges = tri.numEdges;
            ht.triIndex = static_cast<int32_t>(t);
        }
    }
    // per leaf, the listed surfaces that have a trace surface, in the leaf's order
    index.leafFirst.reserve(lumpLeafs.size() + 1);
    for (size_t l = 0; l < lumpLeafs.size(); l++) {
        const BSPLeaf& leaf = lumpLeafs[l];
        index.leafFirst.push_back(static_cast<int32_t>(index.leafSurfs.size()));
        if (leaf.numLeafSurfaces <= 0) {
            continue;
        }
        if (leaf.firstLeafSurface < 0 ||
            static_cast<size_t>(leaf.firstLeafSurface) + static_cast<size_t>(leaf.numLeafSurfaces) >
                lumpLeafSurfaces.size()) {
            FatalError("leaf %zu lists surfaces outside the leaf surface table", l);
        }
        for (int i = 0; i < leaf.numLeafSurfaces; i++) {
            int s = lumpLeafSurfaces[leaf.firstLeafSurface + i];
            if (s < 0 || static_cast<size_t>(s) >= lumpDrawSurfaces.size()) {
                FatalError("leaf %zu lists surface %i outside the surface table", l, s);
            }
            if (static_cast<size_t>(s) >= hotOfSurface.size() || hotOfSurface[s] < 0) {
                continue;
            }
            const HotSurf& hs = index.surfs[hotOfSurface[s]];
            index.leafSurfs.push_back(LeafSurf{{hs.normal.x, hs.normal.y, hs.normal.z}, hs.dist,
                                               {hs.origin.x, hs.origin.y, hs.origin.z}, hs.radius,
                                               hotOfSurface[s], hs.flags});
        }
    }
    index.leafFirst.push_back(static_cast<int32_t>(index.leafSurfs.size()));
    traceIndex = std::move(index);
}

namespace {

// Walks the segment through the compact tree, near side first, collecting the leaves it
// crosses; returns true when it reaches a solid leaf (then result holds the entry point).
bool TraceThroughTree(const Vec3& start, const Vec3& end, TraceWork& work) {
    // plain floats, not Vec3: the array must not be initialised on every call
    struct Pending {
        int32_t node;
        float start[3];
        float end[3];
    };
    Pending stack[MAX_TRACE_DEPTH];
    int depth = 0;
    const TraceNode* nodes = traceNodes.data();
    int32_t node = 0;
    Vec3 s = start;
    Vec3 e = end;
    for (;;) {
        while (node >= 0) {
            const TraceNode& tn = nodes[node];
            Vec3 n{tn.normal[0], tn.normal[1], tn.normal[2]};
            float d1 = DotProduct(s, n) - tn.dist;
            float d2 = DotProduct(e, n) - tn.dist;
            if (d1 >= -ON_EPSILON && d2 >= -ON_EPSILON) {
                node = tn.children[0];
            } else if (d1 < ON_EPSILON && d2 < ON_EPSILON) {
                node = tn.children[1];
            } else {
                int nearSide = d1 < 0 ? 1 : 0;
                float t = d1 / (d1 - d2);
                Vec3 mid = s + (e - s) * t;
                if (depth == MAX_TRACE_DEPTH) {
                    FatalError("TraceRay: the tree is deeper than %i nodes", MAX_TRACE_DEPTH);
                }
                stack[depth++] = Pending{tn.children[nearSide ^ 1], {mid.x, mid.y, mid.z}, {e.x, e.y, e.z}};
                node = tn.children[nearSide];
                e = mid;
            }
        }
        uint32_t bits = static_cast<uint32_t>(node);
        int leaf = static_cast<int>(bits & TRACE_LEAF_MASK);
        if (bits & TRACE_SOLID_BIT) {
            TraceResult& result = *work.result;
            result.hit = s;
            result.blocked = 1;
            result.leaf = leaf;
            return true;
        }
        if (work.leafs.size() < static_cast<size_t>(MAX_TRACE_LEAFS)) {
            work.leafs.push_back(leaf);
        }
        if (depth == 0) {
            return false;
        }
        --depth;
        node = stack[depth].node;
        const Pending& p = stack[depth];
        s = Vec3{p.start[0], p.start[1], p.start[2]};
        e = Vec3{p.end[0], p.end[1], p.end[2]};
    }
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
    if (si.surfaceFlags & TRACE_SURF_LIGHTFILTER) {
        result.color.x *= static_cast<float>(texel[0]) * BYTE_TO_UNIT;
        result.color.y *= static_cast<float>(texel[1]) * BYTE_TO_UNIT;
        result.color.z *= static_cast<float>(texel[2]) * BYTE_TO_UNIT;
    }
    if (si.surfaceFlags & TRACE_SURF_ALPHASHADOW) {
        float pass = static_cast<float>(255 - texel[3]) * BYTE_TO_UNIT;
        result.color.x *= pass;
        result.color.y *= pass;
        result.color.z *= pass;
    }
}

// Tests the polygons of a surface whose plane (when it has one) the segment crosses at planeT
// and whose bounding sphere it meets.
void TraceAgainstSurface(const HotSurf& hs, float planeT, TraceWork& work) {
    TraceResult& result = *work.result;
    Vec3 planeHit = work.start + (work.end - work.start) * planeT;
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
        FilterHit(hs, ht, hit, result);
    }
}

void TraceThroughSurfaces(TraceWork& work) {
    TraceResult& result = *work.result;
    size_t numHot = traceIndex.surfs.size();
    if (work.surfaceStamps.size() != numHot) {
        work.surfaceStamps.assign(numHot, 0);
        work.traceStamp = 0;
    }
    if (++work.traceStamp == 0) {
        std::fill(work.surfaceStamps.begin(), work.surfaceStamps.end(), 0);
        work.traceStamp = 1;
    }
    const uint32_t stamp = work.traceStamp;
    uint32_t* stamps = work.surfaceStamps.data();
    const int32_t* leafFirst = traceIndex.leafFirst.data();
    const LeafSurf* leafSurfs = traceIndex.leafSurfs.data();
    const HotSurf* surfs = traceIndex.surfs.data();
    const size_t numLeafs = traceIndex.leafFirst.empty() ? 0 : traceIndex.leafFirst.size() - 1;
    const int skipFlags = work.testPatches ? 0 : HOT_PATCH;
    for (int leaf : work.leafs) {
        if (static_cast<size_t>(leaf) >= numLeafs) {
            continue;
        }
        for (int32_t i = leafFirst[leaf], last = leafFirst[leaf + 1]; i < last; i++) {
            const LeafSurf& ls = leafSurfs[i];
            if (ls.flags & skipFlags) {
                continue;
            }
            // A surface that does not filter gives the same answer each time it is tested (no
            // hit, or a hit that ends the trace), so only filtering surfaces must be kept from a
            // second test through another leaf that lists them.
            if (ls.flags & HOT_FILTER) {
                if (stamps[ls.hot] == stamp) {
                    continue;
                }
                stamps[ls.hot] = stamp;
            }
            float planeT = 0;
            if (ls.flags & HOT_PLANAR) {
                planeT = PlaneHitFraction(Vec3{ls.normal[0], ls.normal[1], ls.normal[2]}, ls.dist, work,
                                          result.fraction);
                if (planeT < 0) {
                    continue;
                }
            }
            if (MissesSphere(Vec3{ls.origin[0], ls.origin[1], ls.origin[2]}, ls.radius, work)) {
                continue;
            }
            TraceAgainstSurface(surfs[ls.hot], planeT, work);
            if (result.opaque) {
                result.leaf = leaf;
                break;
            }
        }
        if (result.fraction < 1.0f || result.opaque) {
            result.blocked = 1;
            return;
        }
    }
}

}  // namespace

void TraceRay(const Vec3& start, const Vec3& end, TraceResult& result, TraceWork& work) {
    result.color = Vec3{1, 1, 1};
    result.opaque = 0;
    result.leaf = -1;
    result.blocked = 0;
    result.fraction = 1.0f;
    work.start = start;
    work.end = end;
    work.result = &result;
    work.leafs.clear();

    if (!traceNodes.empty() && TraceThroughTree(start, end, work)) {
        return;
    }
    if (noSurfaceTrace) {
        result.hit = end;
        return;
    }
    Vec3 delta = end - start;
    work.length = Vec3Normalize(delta, work.dir);
    TraceThroughSurfaces(work);
    result.hit = start + delta * result.fraction;
}

}  // namespace korvex
