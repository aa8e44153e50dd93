/*
 * Builds the tables that shadow rays and point queries read, and answers the point queries.
 * BuildTraceTree checks the compiled nodes, flattens them and then runs SetupTraceSurfaces;
 * PointInLeaf walks the flat copy once it exists and the compiled nodes until then. PointCluster
 * adds the opaque flags to that walk, so it reports no brush before SetupBrushes has filled them.
 * SetupBrushes also hands the world's brush sides to the sun rule in table order, which settles
 * which sky shader wins. Bad references are fatal during setup, while the brush lookups of the
 * queries pass over them.
 */
#include "light/light_trace.h"

#include <cmath>
#include <cstring>
#include <string>

#include "common/messages.h"
#include "common/surface_parms.h"
#include "light/light_sun.h"
#include "light/light_trace_index.h"

namespace korvex {

std::vector<TraceNode> traceNodes;
std::vector<const TraceSurf*> traceSurfaces;
std::vector<bool> opaqueBrushes;
int numOpaqueBrushes = 0;
std::vector<int> surfaceClusters;

// The pointer table is emptied before the records it points into, so no entry outlives its record.
// No trace may be running meanwhile, since traces read these tables without locks.
void ResetTraceTables() {
    traceNodes = {};
    std::vector<const TraceSurf*>().swap(traceSurfaces);
    ResetTraceSurfaceRecords();
    opaqueBrushes = {};
    numOpaqueBrushes = 0;
    surfaceClusters = {};
    ResetTraceIndex();
}

namespace {

// Half the thickness of the band in which a point counts as lying on a node plane. Both leaf walks
// use it, so they agree on which side to take.
constexpr float ON_EPSILON = 0.1f;

// Checks the plane number only; nodeNum must already lie inside lumpNodes.
const BSPPlane& PlaneOfNode(int nodeNum) {
    int planeNum = lumpNodes[nodeNum].planeNum;
    if (planeNum < 0 || static_cast<size_t>(planeNum) >= lumpPlanes.size()) {
        FatalError("node %i has plane %i outside the plane table", nodeNum, planeNum);
    }
    return lumpPlanes[planeNum];
}

// The leaf number of a negative child, fatal when it names no leaf.
int LeafOfChild(int child) {
    // Child -1 is leaf 0 and child -6 is leaf 5. Adding one before negating keeps even the
    // smallest int in range.
    int leaf = -(child + 1);
    if (static_cast<size_t>(leaf) >= lumpLeafs.size()) {
        FatalError("a node names leaf %i outside the leaf table", leaf);
    }
    return leaf;
}

Vec3 ToVec3(const float v[3]) { return Vec3{v[0], v[1], v[2]}; }

}  // namespace

// ---- the compact tree

void BuildTraceTree() {
    // With no compiled nodes the table stays empty, which PointInLeaf takes as a sign to use its
    // fallback, but the surfaces are still set up.
    traceNodes.clear();
    if (!lumpNodes.empty()) {
        traceNodes.reserve(lumpNodes.size());
        // Depth first, front before back, with an explicit stack so a deep (or damaged) tree
        // cannot run the call stack out. Each entry is a compiled node and the slot of the
        // parent's child field that must receive its index.
        struct Pending {
            int nodeNum;
            int parent;
            int side;
            int depth;
        };
        std::vector<Pending> stack{{0, -1, 0, 1}};
        while (!stack.empty()) {
            Pending p = stack.back();
            stack.pop_back();
            // Children are checked here as they are popped, not when pushed, so one test covers
            // the root and all the others.
            if (p.nodeNum < 0 || static_cast<size_t>(p.nodeNum) >= lumpNodes.size()) {
                FatalError("a node names node %i outside the node table", p.nodeNum);
            }
            // More records than compiled nodes can only mean a repeat. This is also what ends a
            // cycle: with 3 nodes, a fourth visit is fatal.
            if (traceNodes.size() >= lumpNodes.size()) {
                FatalError("the node tree reaches node %i twice", p.nodeNum);
            }
            if (p.depth > MAX_TRACE_DEPTH) {
                FatalError("BuildTraceTree: the node tree is deeper than %i nodes", MAX_TRACE_DEPTH);
            }
            int slot = static_cast<int>(traceNodes.size());
            if (p.parent >= 0) {
                // The parent's record exists already, because a child is pushed only while its
                // parent is being written. The link is an index, so it does not depend on where
                // the vector's storage lies.
                traceNodes[p.parent].children[p.side] = slot;
            }
            const BSPNode& node = lumpNodes[p.nodeNum];
            const BSPPlane& plane = PlaneOfNode(p.nodeNum);
            // The reference stays good for the rest of this pass, as nothing else is added to
            // traceNodes before the next one.
            TraceNode& tn = traceNodes.emplace_back();
            Vec3 normal = ToVec3(plane.normal);
            tn.type = AxialTypeOfNormal(normal);
            tn.normal[0] = plane.normal[0];
            tn.normal[1] = plane.normal[1];
            tn.normal[2] = plane.normal[2];
            tn.dist = plane.dist;
            tn.planeNum = node.planeNum;
            // the back child is pushed first so the front subtree is numbered first
            for (int side = 1; side >= 0; side--) {
                int child = node.children[side];
                if (child < 0) {
                    int leaf = LeafOfChild(child);
                    // The top bit makes the stored value negative, so a walk tells a leaf from a
                    // node by sign alone. Leaf 5 becomes 0x80000005 in a cluster and 0xC0000005
                    // when its cluster is -1.
                    uint32_t bits = TRACE_LEAF_BIT | static_cast<uint32_t>(leaf);
                    if (lumpLeafs[leaf].cluster == -1) {
                        bits |= TRACE_SOLID_BIT;
                    }
                    tn.children[side] = static_cast<int32_t>(bits);
                } else {
                    stack.push_back({child, slot, side, p.depth + 1});
                }
            }
        }
    }
    // Has to come last, since the index of surfaces per leaf is built from traceNodes.
    SetupTraceSurfaces();
}

// ---- point queries

namespace {

// Finds the leaf by looping while the point is clearly on one side of a plane, and recurses only
// where it lies on one.
int PointInLeaf_r(const Vec3& point, int nodeNum) {
    while (nodeNum >= 0) {
        const BSPPlane& plane = PlaneOfNode(nodeNum);
        const BSPNode& node = lumpNodes[nodeNum];
        float d = DotProduct(point, ToVec3(plane.normal)) - plane.dist;
        if (d > ON_EPSILON) {
            nodeNum = node.children[0];
        } else if (d < -ON_EPSILON) {
            nodeNum = node.children[1];
        } else {
            // On the plane either side could hold the point. The front is tried first and kept if
            // its leaf is in a cluster; otherwise the back is followed, whatever it leads to. A
            // point 0.05 in front of a wall's plane with a solid front leaf thus ends up behind
            // it.
            int leaf = PointInLeaf_r(point, node.children[0]);
            if (lumpLeafs[leaf].cluster != -1) {
                return leaf;
            }
            nodeNum = node.children[1];
        }
        if (nodeNum >= 0 && static_cast<size_t>(nodeNum) >= lumpNodes.size()) {
            FatalError("a node names node %i outside the node table", nodeNum);
        }
    }
    return LeafOfChild(nodeNum);
}

// PointInLeaf_r over the compact tree, once it is built: the same planes and the same sums, but
// each node's plane lies in its own record, depth first, so a walk reads half the memory.
int TracePointInLeaf(const Vec3& point, int32_t ref) {
    // No table checks are needed on the way down, because BuildTraceTree has already refused
    // nodes, planes and leaves out of range.
    while (ref >= 0) {
        const TraceNode& node = traceNodes[static_cast<size_t>(ref)];
        float d = DotProduct(point, Vec3{node.normal[0], node.normal[1], node.normal[2]}) - node.dist;
        if (d > ON_EPSILON) {
            ref = node.children[0];
        } else if (d < -ON_EPSILON) {
            ref = node.children[1];
        } else {
            int leaf = TracePointInLeaf(point, node.children[0]);
            if (lumpLeafs[leaf].cluster != -1) {
                return leaf;
            }
            ref = node.children[1];
        }
    }
    // The mask strips the leaf and solid bits, so 0xC0000005 gives leaf 5 and the result can index
    // lumpLeafs directly.
    return static_cast<int>(static_cast<uint32_t>(ref) & TRACE_LEAF_MASK);
}

// Whether point lies within epsilon of the inside of every side of brush b.
bool PointInBrush(const Vec3& point, const BSPBrush& brush, float epsilon, int* contents, int* surfaceFlags) {
    // Indexes sides, planes and shaders unchecked, so the brush must have passed BrushInTables
    // first.
    for (int i = 0; i < brush.numSides; i++) {
        const BSPBrushSide& side = lumpBrushSides[brush.firstSide + i];
        const BSPPlane& plane = lumpPlanes[side.planeNum];
        // The bits are gathered before the side is tested and the loop stops at the first side
        // that fails, so they are complete only when the result is true. The two pointers go
        // together: surfaceFlags may be null only when contents is.
        if (contents != nullptr) {
            *contents |= lumpShaders[side.shaderNum].contentFlags;
            *surfaceFlags |= lumpShaders[side.shaderNum].surfaceFlags;
        }
        // A negative epsilon demands depth: with -0.125, a point 0.05 behind a side is refused and
        // one 0.2 behind passes. A positive one widens the brush.
        if (DotProduct(point, ToVec3(plane.normal)) - plane.dist > epsilon) {
            return false;
        }
    }
    return true;
}

// Whether every side of brush b names a plane and a shader inside the tables.
bool BrushInTables(int b) {
    if (b < 0 || static_cast<size_t>(b) >= lumpBrushes.size()) {
        return false;
    }
    const BSPBrush& brush = lumpBrushes[b];
    // The sum is taken in size_t after the sign tests, so large values cannot wrap round into
    // range.
    if (brush.firstSide < 0 || brush.numSides < 0 ||
        static_cast<size_t>(brush.firstSide) + static_cast<size_t>(brush.numSides) > lumpBrushSides.size()) {
        return false;
    }
    for (int i = 0; i < brush.numSides; i++) {
        const BSPBrushSide& side = lumpBrushSides[brush.firstSide + i];
        if (side.planeNum < 0 || static_cast<size_t>(side.planeNum) >= lumpPlanes.size() || side.shaderNum < 0 ||
            static_cast<size_t>(side.shaderNum) >= lumpShaders.size()) {
            return false;
        }
    }
    return true;
}

// The leaf's range of lumpLeafBrushes clipped to the table.
void LeafBrushRange(const BSPLeaf& leaf, int& first, int& count) {
    first = leaf.firstLeafBrush;
    count = leaf.numLeafBrushes;
    // Callers loop on count alone, so a zero count is enough to keep a bad first from being used.
    if (first < 0 || count < 0 || static_cast<size_t>(first) >= lumpLeafBrushes.size()) {
        count = 0;
        return;
    }
    // With 10 entries, a first of 8 and a count of 5 are cut to a count of 2.
    if (static_cast<size_t>(first) + static_cast<size_t>(count) > lumpLeafBrushes.size()) {
        count = static_cast<int>(lumpLeafBrushes.size()) - first;
    }
}

}  // namespace

int PointInLeaf(const Vec3& point) {
    // A level without nodes has no planes to test, so leaf 0 is named unchecked; PointCluster
    // looks for an empty leaf table before calling.
    if (lumpNodes.empty()) {
        return 0;
    }
    if (!traceNodes.empty()) {
        return TracePointInLeaf(point, 0);
    }
    return PointInLeaf_r(point, 0);
}

int PointCluster(const Vec3& point, float epsilon) {
    if (lumpLeafs.empty()) {
        return -1;
    }
    int leafNum = PointInLeaf(point);
    const BSPLeaf& leaf = lumpLeafs[leafNum];
    if (leaf.cluster == -1) {
        return -1;
    }
    int first = 0;
    int count = 0;
    LeafBrushRange(leaf, first, count);
    for (int i = 0; i < count; i++) {
        int b = lumpLeafBrushes[first + i];
        // The size test also covers a call before SetupBrushes, when the table is empty and no
        // brush counts. BrushInTables comes last because it goes through all the brush's sides.
        if (b < 0 || static_cast<size_t>(b) >= opaqueBrushes.size() || !opaqueBrushes[b] || !BrushInTables(b)) {
            continue;
        }
        if (PointInBrush(point, lumpBrushes[b], epsilon, nullptr, nullptr)) {
            // Brush 4 gives -5 and brush 0 gives -1, the same as no cluster, so the sign is what
            // tells a usable cluster, as ClustersSeeEachOther does.
            return -(b + 1);
        }
    }
    return leaf.cluster;
}

bool ClustersSeeEachOther(int a, int b) {
    if (a < 0 || b < 0) {
        return false;
    }
    if (a == b) {
        return true;
    }
    // Eight bytes are just the two header numbers; with no rows behind them nothing can be ruled
    // out.
    if (lumpVisBytes.size() <= 8) {
        return true;
    }
    // The lump starts with the cluster count and the row length; a cluster past the rows the
    // lump holds sees nothing rather than reading past it.
    int32_t numClusters = 0;
    int32_t rowBytes = 0;
    // Copied out byte by byte, as the lump's storage is bytes and is not read through an int
    // pointer.
    std::memcpy(&numClusters, lumpVisBytes.data(), 4);
    std::memcpy(&rowBytes, lumpVisBytes.data() + 4, 4);
    if (rowBytes <= 0 || a >= numClusters || (b >> 3) >= rowBytes) {
        return false;
    }
    // Each cluster has a row of rowBytes with one bit per cluster, lowest bit first. For a 2, b 10
    // and rows of 4 bytes this is byte 8 + 8 + 1 = 17, and bit 2 of it.
    size_t offset = 8 + static_cast<size_t>(a) * static_cast<size_t>(rowBytes) + static_cast<size_t>(b >> 3);
    if (offset >= lumpVisBytes.size()) {
        return false;
    }
    return (lumpVisBytes[offset] & (1 << (b & 7))) != 0;
}

int FindBrushAtPoint(const Vec3& point, int leafNum, float epsilon, int contentMask, int surfaceMask, int& contents,
                     int& surfaceFlags) {
    // Cleared first so that each failing return leaves zeros behind.
    contents = 0;
    surfaceFlags = 0;
    if (leafNum < 0 || static_cast<size_t>(leafNum) >= lumpLeafs.size()) {
        return -1;
    }
    int first = 0;
    int count = 0;
    LeafBrushRange(lumpLeafs[leafNum], first, count);
    for (int i = 0; i < count; i++) {
        int b = lumpLeafBrushes[first + i];
        if (!BrushInTables(b)) {
            continue;
        }
        // Fresh for each brush: PointInBrush ORs into them and leaves part of the bits behind when
        // it refuses a brush.
        int allContents = 0;
        int allSurface = 0;
        if (!PointInBrush(point, lumpBrushes[b], epsilon, &allContents, &allSurface)) {
            continue;
        }
        // One bit in common with a mask is enough; the bits may come from different sides of the
        // brush.
        if ((contentMask == 0 || (contentMask & allContents) != 0) &&
            (surfaceMask == 0 || (surfaceMask & allSurface) != 0)) {
            contents = allContents;
            surfaceFlags = allSurface;
            // The brush's own shader is returned, not that of the side whose bits matched. List
            // order decides between overlapping brushes.
            return lumpBrushes[b].shaderNum;
        }
    }
    return -1;
}

// ---- brushes and clusters

void SetupBrushes() {
    PrintLevel(MSG_VERBOSE, "--- SetupBrushes ---\n");
    // Sized to all brushes even when there is no world model, so that lookups by brush number work
    // and find nothing opaque.
    opaqueBrushes.assign(lumpBrushes.size(), false);
    numOpaqueBrushes = 0;
    if (lumpModels.empty()) {
        PrintLevel(MSG_VERBOSE, "%9d opaque brushes\n", numOpaqueBrushes);
        return;
    }
    // Only model 0 is read, so the brushes of other models keep a clear flag and do not count as
    // opaque in PointCluster.
    const BSPModel& world = lumpModels[0];
    for (int i = 0; i < world.numBrushes; i++) {
        int b = world.firstBrush + i;
        // Checked before the loop over the sides, which indexes them and their shaders directly.
        if (!BrushInTables(b)) {
            FatalError("SetupBrushes: brush %i lies outside the brush, side, plane or shader tables", b);
        }
        const BSPBrush& brush = lumpBrushes[b];
        uint32_t allContents = 0;
        for (int s = 0; s < brush.numSides; s++) {
            const BSPShader& shader = lumpShaders[lumpBrushSides[brush.firstSide + s].shaderNum];
            allContents |= static_cast<uint32_t>(shader.contentFlags);
            // Called for the sides of each world brush, opaque or not, because a later sky side
            // overrides an earlier one; changing the order of these loops could change the sun.
            SunFromSkySide(shader);
        }
        // The opaque bit on one side is enough by itself. Solid counts only if no side carries a
        // non-opaque bit, so a brush with one solid side and one such side lets light through.
        bool opaque = (allContents & CONTENTS_OPAQUE) != 0 ||
                      ((allContents & CONTENTS_SOLID) != 0 && (allContents & CONTENTS_NONOPAQUE) == 0);
        if (opaque) {
            opaqueBrushes[b] = true;
            numOpaqueBrushes++;
        }
    }
    PrintLevel(MSG_VERBOSE, "%9d opaque brushes\n", numOpaqueBrushes);
}

void SetupClusters() {
    PrintLevel(MSG_VERBOSE, "--- SetupClusters ---\n");
    // Kept apart from -1, which here already means settled as spanning several clusters.
    constexpr int UNASSIGNED = -2;
    size_t numSurfaces = lumpDrawSurfaces.size();
    surfaceClusters.assign(numSurfaces, UNASSIGNED);
    std::vector<char> spanning(numSurfaces, 0);
    int numSpanning = 0;
    for (const BSPLeaf& leaf : lumpLeafs) {
        if (leaf.cluster == -1) {
            continue;
        }
        for (int i = 0; i < leaf.numLeafSurfaces; i++) {
            size_t at = static_cast<size_t>(leaf.firstLeafSurface) + static_cast<size_t>(i);
            // A negative first has become a huge number in the cast above, so its sign is tested
            // on the original field.
            if (leaf.firstLeafSurface < 0 || at >= lumpLeafSurfaces.size()) {
                FatalError("SetupClusters: a leaf lists surfaces outside the leaf surface table");
            }
            int s = lumpLeafSurfaces[at];
            if (s < 0 || static_cast<size_t>(s) >= numSurfaces) {
                FatalError("SetupClusters: a leaf lists surface %i outside the surface table", s);
            }
            // A surface met in clusters 3, 3 and 7 goes from unassigned to 3, stays 3, then turns
            // -1. It keeps that value from then on, so it is counted as spanning only once.
            int& cluster = surfaceClusters[s];
            if (cluster == UNASSIGNED) {
                cluster = leaf.cluster;
            } else if (cluster != -1 && cluster != leaf.cluster) {
                cluster = -1;
                spanning[s] = 1;
                numSpanning++;
            }
        }
    }
    // What is still unassigned was listed by no leaf in a cluster, and ends as -1 like the
    // spanning surfaces.
    for (int& cluster : surfaceClusters) {
        if (cluster == UNASSIGNED) {
            cluster = -1;
        }
    }
    // Runs after the leaf pass so that its -1 overrides whatever cluster the leaves gave a brush
    // model's surfaces.
    for (size_t m = 1; m < lumpModels.size(); m++) {
        const BSPModel& model = lumpModels[m];
        for (int i = 0; i < model.numSurfaces; i++) {
            size_t s = static_cast<size_t>(model.firstSurface) + static_cast<size_t>(i);
            if (model.firstSurface < 0 || s >= numSurfaces) {
                // Unlike a bad leaf list this is not fatal: the rest of the model's range is left
                // out.
                break;
            }
            // Taken back out of the count, so the report covers world surfaces only; clearing the
            // mark keeps a surface shared by two models from being subtracted twice.
            if (spanning[s] != 0) {
                spanning[s] = 0;
                numSpanning--;
            }
            surfaceClusters[s] = -1;
        }
    }
    PrintLevel(MSG_VERBOSE, "%d of %zu surfaces spanning > 1 clusters\n", numSpanning, numSurfaces);
}

}  // namespace korvex
