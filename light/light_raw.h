// Raw lightmaps: the lightmapped draw surfaces grouped by plane and setting, each group
// projected onto a luxel grid of its own (supersampled when asked), every luxel given a world
// position, normal and cluster (MapRawLightmap) and then lit (IlluminateRawLightmap).
#pragma once

#include <functional>
#include <vector>

#include "common/bsp_file.h"
#include "common/mesh.h"
#include "common/shaders.h"
#include "common/vec_math.h"
#include "light/light_trace.h"

namespace korvex {

struct DirtPass;

constexpr int LUXEL_UNMAPPED = -1;
constexpr int LUXEL_OCCLUDED = -2;
constexpr int LUXEL_FILLED = -3;
constexpr int MAX_RAW_LIGHTMAP_SIZE = 128;  // luxels per side before supersampling

// What the light stage knows of one draw surface for lightmapping.
struct SurfaceLightInfo {
    int model = -1;                       // the model it belongs to, -1 for none
    const ShaderInfo* shader = nullptr;
    int rawLightmap = -1;                 // into rawLightmaps, -1 for none
    int sampleSize = 0;                   // world units per luxel
    Vec3 axis;                            // lightmap axis, or zero
    Vec3 mins;
    Vec3 maxs;
    bool hasPlane = false;
    Vec3 planeNormal;
    float planeDist = 0;
    int hasLightmap = 0;
    // 0, or for a shader whose lightmap brightness is not 1 or that has korvex_nodirt its shader
    // number + 1, and above those for a surface lit without shadow rays: surfaces of different
    // values never share a raw lightmap, which is scaled, spared the dirt and spared the shadow
    // rays as a whole
    int shaderGroup = 0;
};

// One group of surfaces sharing one luxel grid, and its luxel buffers (sw x sh entries).
struct RawLightmap {
    int type = 0;                 // 0 flat, 1 curved patch
    int firstLightSurface = 0;    // a range of lightSurfaces
    int numLightSurfaces = 0;
    int sampleSize = 0;
    int axisIndex = 0;            // 0, 1, 2; -1 for a curved patch
    Vec3 mins;
    Vec3 maxs;
    Vec3 axis;
    Vec3 origin;                  // world position of luxel 0, 0
    bool hasVecs = false;
    Vec3 vecs[3];                 // world step per luxel in s, in t; the plane normal
    bool hasPlane = false;
    Vec3 planeNormal;
    float planeDist = 0;
    float brightness = 1.0f;      // the scale of the light stored (its surfaces' shader's)
    int w = 0;
    int h = 0;
    int sw = 0;
    int sh = 0;
    std::vector<float> luxels;          // red, green, blue, weight per luxel
    std::vector<Vec3> luxelOrigins;
    std::vector<Vec3> luxelNormals;
    std::vector<int> luxelClusters;     // >= 0 a cluster, or LUXEL_*
    std::vector<float> storedLuxels;    // w x h x 3, summed over passes; negative red: unused
    std::vector<float> bounceLuxels;    // w x h x 3, the last stored pass (radiosity only)
    bool noDirt = false;                // its surfaces' shader has korvex_nodirt
    std::vector<float> luxelDirt;       // sw x sh dirt factors of the first pass (dirt with bounces only)
    // Filled when storing.
    int usedLuxels = 0;
    int sameAs = -1;                    // the raw lightmap this one duplicates
    int bspLightmapNum = -3;            // page, or -3 for vertex lit
    int bspX = 0;
    int bspY = 0;
};

// ---- owned here: the lightmap tables of a light run
extern std::vector<SurfaceLightInfo> surfaceLightInfos;  // one per draw surface
extern std::vector<RawLightmap> rawLightmaps;            // numRawLightmaps: at most one per surface
extern std::vector<int> lightSurfaces;                   // surface numbers of every group in turn
extern std::vector<Vec3> vertexLightPass;                // per draw vertex
extern std::vector<Vec3> vertexLightTotal;               // per draw vertex
extern int numLuxels;  // added once, by the thread that makes the raw lightmaps

// Empties every table and counter above.
void ResetRawLightmaps();

// Fills surfaceLightInfos, groups the lightmapped surfaces into rawLightmaps and projects them
// (MapRawLightmap makes their luxel buffers), and rewrites their lightVerts lightmap
// coordinates into supersampled luxel units. "-super" above 8 warns and uses 8.
void SetupSurfaceLightmaps();

// Averages the lightVerts normals of coincident vertexes whose normals are within their
// surfaces' shading angle.
void SmoothNormals();

// What one worker of a raw lightmap or vertex pass counted over its items, kept in its own
// scratch: the pass adds up its workers' on its own thread once they are done, and the light
// driver keeps the run's totals in one of these.
struct LightPassCounts {
    int mapped = 0;            // luxels mapped
    int occluded = 0;          // luxels occluded
    int illuminated = 0;       // luxels lit
    int vertexes = 0;          // vertexes lit
    LightCulls listCulls;      // lights the light lists left out
    LightPassCounts& operator+=(const LightPassCounts& o) {
        mapped += o.mapped;
        occluded += o.occluded;
        illuminated += o.illuminated;
        vertexes += o.vertexes;
        listCulls += o.listCulls;
        return *this;
    }
};

// Makes the luxel buffers of raw lightmap n, then gives every luxel a position, normal and
// cluster, or marks it occluded, counting both into `counts`.
void MapRawLightmap(int n, LightPassCounts& counts);

// Lights every mapped luxel of raw lightmap n with the lights that may reach it, then fills
// unmapped luxels (and, with filtering, all) from their neighbours. `dirt` is the phase's
// occlusion; work is the caller's.
void IlluminateRawLightmap(int n, const DirtPass& dirt, TraceWork& work, LightPassCounts& counts);

// Colours the vertexes of draw surface n, when it has a raw lightmap, from the lit luxels
// nearest to their lightmap coordinates; surfaces without one are left alone. Flags the vertexes
// in vertexLightComputed and returns how many it coloured.
int IlluminateLightmappedVertexes(int n);

// The grid a patch's luxels are mapped on: its lightVerts control points subdivided with error
// 8 and length 999, moved onto the curve, without straight rows and columns. The vertex normals
// are the control points' blended, not recomputed.
Mesh PatchLuxelMesh(const BSPDrawSurface& ds);

// Calls `visit` with the corners of every triangle draw surface `num` is lit on, in order: the
// index triangles of a planar surface (from lightVerts), the two triangles of every quad of a
// patch's PatchLuxelMesh; other surfaces have none. Stops at the first visit that returns false
// and returns false; true when every visit returned true.
bool ForEachLuxelTriangle(int num, const std::function<bool(const DrawVert& a, const DrawVert& b,
                                                            const DrawVert& c)>& visit);

// Calls `visit(j)` with the index of each luxel of lm next to luxel (x, y), the eight around it
// that lie inside the lightmap, row by row from the one above on the left.
template <typename Visit>
void ForEachNeighbourLuxel(const RawLightmap& lm, int x, int y, Visit&& visit) {
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            int nx = x + dx, ny = y + dy;
            if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= lm.sw || ny >= lm.sh) {
                continue;
            }
            visit(ny * lm.sw + nx);
        }
    }
}

// Two unit vectors perpendicular to normal and to each other.
void PerpendicularVectors(const Vec3& normal, Vec3& right, Vec3& up);

}  // namespace korvex
