// The light stage's shadow rays and point queries.
//
// Road: BuildTraceTree copies the compiled tree into compact 32-byte nodes and runs
// SetupTraceSurfaces, which turns every draw surface that can cast a shadow into a TraceSurf of
// plane-bounded triangles and quads; SetupBrushes marks the opaque brushes (and finds the sun on
// the way); SetupClusters gives every draw surface its cluster. After that the tables are
// read-only and TraceRay may run on any number of threads at once: everything a trace writes
// lives in the caller's TraceWork and TraceResult.
//
// A trace first walks the tree: reaching a solid leaf blocks the segment outright. Otherwise the
// surfaces of the leaves it crosses are tested in leaf order; an opaque hit blocks it, and
// surfaces whose shader filters light ("lightfilter", "alphashadow") multiply the colour that
// gets through by their texel.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/bsp_file.h"
#include "common/mesh.h"
#include "common/shaders.h"
#include "common/vec_math.h"

namespace korvex {

struct Light;  // a light source of the light list; defined with the light sources

// Most leaves one segment collects; the leaves past it are dropped with their surfaces.
constexpr int MAX_TRACE_LEAFS = 131072;
// Room of the node array; the compiled tree never has more nodes than this.
constexpr int MAX_TRACE_NODES = 524288;

// TraceNode::children: a value of 0 or more is a node index; otherwise TRACE_LEAF_BIT is set,
// the low 30 bits hold the leaf number and TRACE_SOLID_BIT marks a leaf of cluster -1.
constexpr uint32_t TRACE_LEAF_BIT = 0x80000000u;
constexpr uint32_t TRACE_SOLID_BIT = 0x40000000u;
constexpr uint32_t TRACE_LEAF_MASK = 0x3FFFFFFFu;

// One node of the compact tree, in depth-first order (a node, its front subtree, its back
// subtree). type is the AxialTypeOfNormal of the plane.
struct alignas(32) TraceNode {
    int32_t type = 0;
    float normal[3] = {};
    float dist = 0;
    int32_t children[2] = {};  // front, back; see TRACE_LEAF_BIT
    int32_t planeNum = 0;      // into lumpPlanes
};
static_assert(sizeof(TraceNode) == 32);

// A plane as a normal and a distance; points x with dot(x, normal) - dist > 0 are in front.
struct TracePlane {
    Vec3 normal;
    float dist = 0;
};

// One triangle (numEdges 3) or convex quad (numEdges 4) of a TraceSurf; numEdges 0 marks a
// degenerate record that is never tested. Each edge plane faces out of the polygon; the texture
// coordinate s at p is dot(p, sVec[0..2]) + sVec[3], t likewise, the same off the plane.
struct TraceTri {
    TracePlane plane;
    int32_t numEdges = 0;
    TracePlane edges[4];
    Vec3 verts[4];
    float sVec[4] = {};
    float tVec[4] = {};
};
static_assert(sizeof(TraceTri) == 164);

// A draw surface that can cast shadows. tris holds the usable records only (numTris is
// tris.size()); they live in one table of every trace surface's polygons. planar is 1 when the
// draw surface has a plane normal; then dist is that plane's distance through the surface's
// first vertex.
struct TraceSurf {
    Vec3 mins;
    Vec3 maxs;
    Vec3 origin;  // centre of the bounds
    float radius = 0;
    Vec3 normal;
    float dist = 0;
    int planar = 0;
    int isPatch = 0;
    std::span<const TraceTri> tris;
    const ShaderInfo* shader = nullptr;
};

// What a trace found. color is the light that gets through (1 1 1 when nothing filters it; a
// filter's solid texel takes it to 0 without setting blocked); blocked is set by a solid leaf or
// an opaque hit, opaque only by a surface; fraction is the part of the segment before an opaque
// triangle (1 when the tree or a filter without an image blocked it); hit is start + fraction x
// (end - start), or where the segment enters the solid leaf; leaf the leaf that stopped it, or
// -1.
struct TraceResult {
    Vec3 color{1, 1, 1};
    Vec3 hit;
    float fraction = 1.0f;
    int blocked = 0;
    int opaque = 0;
    int leaf = -1;
};

// Most segments one packet walk (WalkTreePacket) takes at once.
constexpr int TRACE_PACKET_WIDTH = 16;

// One segment of a packet walk: its ends (set by the caller), and what the walk of the tree
// found for it, as TraceRay's walk of that segment alone finds it: the leaves it crossed in
// order (leafs), and the solid leaf that stopped it with the point where it entered that leaf
// (leaf, hit), or leaf -1 when it reached no solid leaf.
struct TracePacketLane {
    Vec3 start;
    Vec3 end;
    std::vector<int> leafs;
    Vec3 hit;
    int leaf = -1;
};

// Every lane's piece of its segment in a packet walk, one array per coordinate.
struct TracePacketPieces {
    float start[3][TRACE_PACKET_WIDTH];
    float end[3][TRACE_PACKET_WIDTH];
};

// A place of a packet walk's stack: a far side it has still to take (the node, the lanes that
// take it and their pieces there), or at the top the pieces of the side it walks.
struct TracePacketPending {
    int32_t node = 0;
    uint32_t lanes = 0;
    TracePacketPieces pieces;
};

// A mark of the packet surface scan on a leaf or a trace surface: the scan that last met it,
// and what that scan keeps for it.
struct TracePacketMark {
    uint32_t stamp = 0;
    uint32_t value = 0;
};

// A surface the packet surface scan tests: its entry (in the leaf lists) and the lanes that
// crossed a leaf listing it.
struct TracePacketCandidate {
    int32_t entry = 0;
    uint32_t lanes = 0;
};

// The segments of a packet walk and its stack, kept in a worker's TraceWork and reused; and the
// scratch of the packet surface scan.
struct TracePacket {
    TracePacketLane lanes[TRACE_PACKET_WIDTH];
    int count = 0;  // lanes in use
    std::vector<TracePacketPending> stack;
    std::vector<TracePacketMark> leafMarks;     // per leaf: the lanes that crossed it
    std::vector<TracePacketMark> surfaceMarks;  // per trace surface: its place in candidates
    uint32_t scanStamp = 0;                     // counts this packet's scans
    std::vector<int32_t> scanLeafs;             // the leaves the scan's lanes crossed, each once
    std::vector<TracePacketCandidate> candidates;
};

// The lights one worker left out of its items, by why: counted as CollectLightsForBounds makes
// the light lists, and by the grid pass at each point. A pass adds up its workers' once they are
// done.
struct LightCulls {
    int plane = 0;     // behind the plane of an item whose samples share one normal
    int envelope = 0;  // without an envelope, or the item beyond its reach
    int bounds = 0;    // the item outside its box
    int cluster = 0;   // in a cluster the item's cluster does not see
    LightCulls& operator+=(const LightCulls& o) {
        plane += o.plane;
        envelope += o.envelope;
        bounds += o.bounds;
        cluster += o.cluster;
        return *this;
    }
};

// The scratch of one worker's traces: make one per worker and reuse it for every trace and
// work item. Nothing in it is cleared per trace except what the trace itself overwrites.
struct TraceWork {
    Vec3 start;
    Vec3 end;
    Vec3 dir;  // unit direction from start to end
    float length = 0;
    std::vector<int> leafs;  // leaves crossed, in order along the segment; numLeafs = leafs.size()
    TraceResult* result = nullptr;
    int testPatches = 0;     // set: patches cast shadows too
    // The light list of the item being lit, filled by the light-at-a-sample code.
    std::vector<const Light*> traceLights;
    // Per light of that list, the solid leaf that last blocked a shadow ray from it, or -1: the
    // next ray from it tries that leaf first.
    std::vector<int32_t> lightBlockers;
    // What the light lists this worker made left out, over all of them.
    LightCulls listCulls;
    // The directions of the occlusion rays of the sample being measured.
    std::vector<Vec3> dirtDirections;
    // Per light-filtering surface, the trace that last tested it (so a surface listed by several
    // crossed leaves filters once); traceStamp counts this worker's traces. Sized on first use.
    std::vector<uint32_t> surfaceStamps;
    uint32_t traceStamp = 0;
    // The packet walks of a batch of samples' dome rays.
    TracePacket packet;
    // The light of every sun at the samples of a batch, found ahead, suns.size() per sample
    // (only the dome suns' places are filled); domeLights points at the sample being lit, and
    // SunLighting takes its dome suns from there instead of tracing them. Null otherwise.
    std::vector<Vec3> domeLightTable;
    const Vec3* domeLights = nullptr;
};

// ---- owned here: the trace tables (read-only once set up)
// traceNodes: one per compiled node reachable from node 0: MAX_TRACE_NODES.
extern std::vector<TraceNode> traceNodes;
// traceSurfaces: one entry per draw surface, null for a surface that casts no shadow; the
// records it points to are made and released with it.
extern std::vector<const TraceSurf*> traceSurfaces;
// opaqueBrushes: one flag per brush of lumpBrushes, set for an opaque world brush; its count
// numOpaqueBrushes.
extern std::vector<bool> opaqueBrushes;
extern int numOpaqueBrushes;
// surfaceClusters: one per draw surface, its cluster or -1 (several clusters, a brush model, no
// leaf); empty until SetupClusters has run.
extern std::vector<int> surfaceClusters;

// Empties every trace table (for tests and between runs).
void ResetTraceTables();

// ---- setup (called on the main thread, once per run; reads the lump tables and the shader
// table; the per-surface and per-leaf work runs on the worker pool, the fatal checks and the
// shader lookups in table order on the calling thread)

// Builds traceNodes from lumpNodes, lumpPlanes and lumpLeafs, then runs SetupTraceSurfaces.
// Fatal when a node names a node, plane or leaf outside its table, reaches a node twice, or the
// tree is deeper than the walk follows (1024 nodes).
void BuildTraceTree();

// Builds traceSurfaces (from lumpDrawSurfaces, lumpDrawVerts, lumpDrawIndexes, lumpShaders and
// the shader table): a TraceSurf for every draw surface with indexes or a patch size whose shader
// is not translucent or filters light; then the trace's own index of them per leaf (from
// lumpLeafs, lumpLeafSurfaces and traceNodes). Shader lookups may load images. Fatal when a
// surface or leaf names records outside their tables.
void SetupTraceSurfaces();

// Fills opaqueBrushes and numOpaqueBrushes from the world model's brushes (lumpModels,
// lumpBrushes, lumpBrushSides, lumpShaders) and applies the sun rule to its sky sides (writes
// sunLightDirection, sunLight). Prints "--- SetupBrushes ---" and the opaque brush count
// (verbose only). Fatal when a world brush names sides, planes or shaders outside the tables.
void SetupBrushes();

// Fills surfaceClusters from lumpLeafs and lumpLeafSurfaces; brush model surfaces (lumpModels 1
// and up) get -1. Prints the count of surfaces spanning several clusters (verbose only). Fatal
// when a leaf lists surfaces outside the tables.
void SetupClusters();

// The mesh a patch is lit and shadowed with: the control points subdivided with error 8 and
// length 999, moved onto the curve, given normals, and without straight rows and columns.
Mesh PatchLightMesh(const Mesh& controlPoints);

// The control points of a patch draw surface as stored in lumpDrawVerts (patchWidth x
// patchHeight from firstVert). Fatal "patch surface %i outside the vertex table" when the stored
// size does not fit.
Mesh StoredPatchMesh(int surfaceNum);

// ---- tracing (any thread)

// Traces the segment start-end through the tree and the trace surfaces, filling result (also
// linked as work.result). Allocates nothing once work has grown to the level's size.
void TraceRay(const Vec3& start, const Vec3& end, TraceResult& result, TraceWork& work);

// After a TraceRay from some start, traces the segment from that start to `end` (a point on the
// first segment, short of where its walk stopped or at it) through the surfaces of the leaves
// that walk crossed, filling result as TraceRay would save that the tree is not walked again:
// the leaves are the first walk's, and a segment ending on a solid leaf's face is not blocked
// by the leaf. Allocates nothing.
void TraceSurfacesOfWalk(const Vec3& end, TraceResult& result, TraceWork& work);

// Whether the walk of TraceRay (start, end) through the tree reaches solid leaf `leaf`, taken
// plane by plane with the walk's own rule and arithmetic: when it does, TraceRay would find the
// segment blocked. False when it does not or `leaf` is not a solid leaf.
bool SegmentReachesSolidLeaf(const Vec3& start, const Vec3& end, int leaf);

// Walks the segments of packet.lanes[0 .. count) through the tree together, filling each lane's
// leafs, leaf and hit exactly as the walk of TraceRay (start, end) fills work.leafs and finds
// the solid leaf: each lane takes the same arithmetic at every plane. Fastest when the segments
// are parallel and start near each other; any segments are walked right. Allocates nothing
// once the packet has grown to the level's size.
void WalkTreePacket(TracePacket& packet);

// After WalkTreePacket, traces the `lanes` of the packet from their starts to ends[k] (a point
// of lane k's segment, short of where its walk stopped or at it) through the surfaces of the
// leaves each crossed, answering for each lane as TraceSurfacesOfWalk answers for it alone: the
// lanes a surface blocks are set in `blocked`, the others get through with colour 1 1 1. Each
// surface is taken once for all the lanes that crossed a leaf listing it, and tested for a lane
// only where the lanes' segments may meet it. Returns the lanes it leaves to be traced alone
// (none of them in `blocked`): those a light-filtering surface may shade, whose light depends on
// the order of its hits, and those reaching too far from the origin for the bounds it takes.
// Allocates nothing once the packet has grown to the level's size.
uint32_t TraceSurfacesOfPacket(TracePacket& packet, uint32_t lanes, const Vec3* ends, uint32_t& blocked,
                               TraceWork& work);

// ---- point queries (any thread)

// The leaf that holds point; a point within 0.1 of a node plane prefers a front leaf that is in
// a cluster.
int PointInLeaf(const Vec3& point);

// The cluster that holds point, -1 outside every cluster, or -(b + 1) when point is inside
// opaque brush b by more than -epsilon (so epsilon -0.125 wants it 0.125 deep).
int PointCluster(const Vec3& point, float epsilon);

// Whether cluster b may be seen from cluster a: false when either is negative, true for the same
// cluster or a level without visibility, otherwise the bit of the visibility lump.
bool ClustersSeeEachOther(int a, int b);

// The shader number of the first brush listed for leaf that holds point (within epsilon) and
// whose sides' ORed content and surface bits meet the masks (a mask 0 accepts all); contents and
// surfaceFlags receive those ORed bits. -1 when none (or leaf is negative), outputs then 0.
int FindBrushAtPoint(const Vec3& point, int leaf, float epsilon, int contentMask, int surfaceMask,
                     int& contents, int& surfaceFlags);

}  // namespace korvex
