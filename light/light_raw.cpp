#include "light/light_raw.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>

#include "common/debug_colors.h"
#include "common/image_sample.h"
#include "common/mesh.h"
#include "common/messages.h"
#include "common/platform.h"
#include "common/surface_parms.h"
#include "common/work_items.h"
#include "light/light_dirt.h"
#include "light/light_driver.h"
#include "light/light_entity_shadows.h"
#include "light/light_sample.h"
#include "light/light_sources.h"
#include "light/light_store.h"

namespace korvex {

std::vector<SurfaceLightInfo> surfaceLightInfos;
std::vector<RawLightmap> rawLightmaps;
std::vector<int> lightSurfaces;
std::vector<Vec3> vertexLightPass;
std::vector<Vec3> vertexLightTotal;
int numLuxels = 0;

namespace {

// Counts of SetupSurfaceLightmaps (main thread only).
struct SurfaceLightmapCounts {
    int vertexLit = 0;
    int lightmapped = 0;
    int planar = 0;
    int nonPlanar = 0;
    int patches = 0;
    int planarPatches = 0;
};
SurfaceLightmapCounts counts;

// Reserves room for `count` records in a table and asks the system to back the whole huge
// pages inside the fresh block with huge pages, so that first writing a big table (a big level's
// raw lightmap records span thousands of small pages, each a fault of some microseconds) takes a
// few faults. A table with room already is left alone; a refused hint changes nothing.
template <typename T>
void ReserveOnHugePages(std::vector<T>& table, size_t count) {
    if (table.capacity() >= count) {
        return;
    }
    table.reserve(count);
    AdviseHugePages(table.data(), table.capacity() * sizeof(T));
}

// Added to the shader group of a surface lit without shadow rays, above every shader number +
// 1: such surfaces never share a raw lightmap with shadowed ones, since the first surface of a
// raw lightmap decides for all of them (a placed model lies in the world's model, beside the
// world's own surfaces).
constexpr int UNSHADOWED_GROUP = static_cast<int>(MAX_MAP_SHADERS) + 1;

Vec3 Position(const DrawVert& v) { return Vec3{v.xyz[0], v.xyz[1], v.xyz[2]}; }

Vec3 AxisFromCode(int32_t lightmapHeight) {
    switch (static_cast<uint32_t>(lightmapHeight) >> 30) {
        case 1: return Vec3{1, 0, 0};
        case 2: return Vec3{0, 1, 0};
        case 3: return Vec3{0, 0, 1};
        default: return Vec3{};
    }
}

void FillSurfaceLightInfo(int num, int model, const ShaderInfo* shader) {
    const BSPDrawSurface& ds = lumpDrawSurfaces[num];
    SurfaceLightInfo& info = surfaceLightInfos[num];
    info.model = model;
    info.shader = shader;
    info.sampleSize = static_cast<int>(static_cast<uint32_t>(ds.lightmapWidth) >> 16);
    info.axis = AxisFromCode(ds.lightmapHeight);
    ResetBounds(info.mins, info.maxs);
    for (int k = 0; k < ds.numVerts; ++k) {
        ExtendBounds(Position(lightVerts[ds.firstVert + k]), info.mins, info.maxs);
    }
    Vec3 n{ds.lightmapVecs[2][0], ds.lightmapVecs[2][1], ds.lightmapVecs[2][2]};
    if (Vec3Length(n) > 0 && ds.numVerts > 0) {
        info.hasPlane = true;
        info.planeNormal = n;
        info.planeDist = DotProduct(n, Position(lightVerts[ds.firstVert]));
    }
    // a sample size of 0 would divide by zero: such a surface is vertex lit
    info.hasLightmap = ds.surfaceType != MST_TRIANGLE_SOUP && ds.numVerts > 0 && info.sampleSize > 0 &&
                       Vec3Length(info.axis) > 0 && !(info.shader->surfaceFlags & (SURF_POINTLIGHT | SURF_NOLIGHTMAP));
    info.shaderGroup = info.shader->lightmapBrightness != 1.0f || info.shader->noDirt ? ds.shaderNum + 1 : 0;
    if (SurfaceUnshadowed(num)) {
        info.shaderGroup += UNSHADOWED_GROUP;
    }
}

// A surface's sort keys side by side, so that the sort reads one array rather than the surface
// records: `head` packs the model, lightmapped, sample size, axis and plane keys so that a
// larger head sorts first (a lightmap axis is a unit axis or zero, so one code orders it), and
// the plane values and low corner follow as ordered codes two to a word, so that the sort
// compares five integers where it compared a head and seven floats.
struct SurfaceSortKey {
    uint64_t words[5];  // head; normal x, y; normal z, dist (0 without a plane); mins x, y; mins z
    int num;
};

// A plane value as the sort compares it: one that is no number sorts as the lowest, so the
// order stays a strict one on a damaged file (NaN compares neither below nor above anything).
float PlaneSortValue(float v) { return v == v ? v : -INFINITY; }

// A float as an unsigned code in the same order, -0 with 0 (they compare equal as floats).
uint64_t OrderedCode(float v) {
    uint32_t bits;
    float value = v == 0 ? 0.0f : v;
    std::memcpy(&bits, &value, sizeof(bits));
    return (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
}

SurfaceSortKey SortKeyOf(int num) {
    const SurfaceLightInfo& info = surfaceLightInfos[num];
    SurfaceSortKey key{};
    uint64_t axisCode = info.axis.x != 0 ? 3 : (info.axis.y != 0 ? 2 : (info.axis.z != 0 ? 1 : 0));
    key.words[0] = (static_cast<uint64_t>(static_cast<uint32_t>(info.model + 1)) << 40) |
                   (static_cast<uint64_t>(info.hasLightmap ? 1 : 0) << 39) |
                   (static_cast<uint64_t>(static_cast<uint32_t>(info.sampleSize)) << 20) | (axisCode << 18) |
                   (static_cast<uint64_t>(info.hasPlane ? 1 : 0) << 17);
    float plane[4] = {};
    if (info.hasPlane) {
        for (int k = 0; k < 3; ++k) {
            plane[k] = PlaneSortValue(info.planeNormal[k]);
        }
        plane[3] = PlaneSortValue(info.planeDist);
    }
    key.words[1] = OrderedCode(plane[0]) << 32 | OrderedCode(plane[1]);
    key.words[2] = OrderedCode(plane[2]) << 32 | OrderedCode(plane[3]);
    key.words[3] = OrderedCode(info.mins[0]) << 32 | OrderedCode(info.mins[1]);
    key.words[4] = OrderedCode(info.mins[2]) << 32;
    key.num = num;
    return key;
}

// Whether the surface of a sort key is lightmapped.
bool SortKeyLightmapped(const SurfaceSortKey& key) { return ((key.words[0] >> 39) & 1) != 0; }

// The sort order of the surfaces: model (later first), lightmapped first, then sample size,
// axis, plane and bounds, larger first, so that surfaces that may share a grid sit together.
bool SurfaceSortKeyBefore(const SurfaceSortKey& x, const SurfaceSortKey& y) {
    for (int k = 0; k < 5; ++k) {
        if (x.words[k] != y.words[k]) {
            return x.words[k] > y.words[k];
        }
    }
    return false;
}

}  // namespace

Mesh PatchLuxelMesh(const BSPDrawSurface& ds) {
    Mesh control;
    control.width = ds.patchWidth;
    control.height = ds.patchHeight;
    control.verts.assign(lightVerts.begin() + ds.firstVert,
                         lightVerts.begin() + ds.firstVert + ds.patchWidth * ds.patchHeight);
    Mesh mesh = SubdivideMeshToError(control, 8, 999);
    ProjectMeshOntoCurve(mesh);
    return RemoveFlatMeshLines(mesh);
}

bool ForEachLuxelTriangle(int num, const std::function<bool(const DrawVert& a, const DrawVert& b,
                                                            const DrawVert& c)>& visit) {
    const BSPDrawSurface& ds = lumpDrawSurfaces[num];
    if (ds.surfaceType == MST_PLANAR) {
        for (int k = 0; k + 2 < ds.numIndexes; k += 3) {
            const int32_t* idx = &lumpDrawIndexes[ds.firstIndex + k];
            if (!visit(lightVerts[ds.firstVert + idx[0]], lightVerts[ds.firstVert + idx[1]],
                       lightVerts[ds.firstVert + idx[2]])) {
                return false;
            }
        }
    } else if (ds.surfaceType == MST_PATCH) {
        Mesh mesh = PatchLuxelMesh(ds);
        for (int r = 0; r + 1 < mesh.height; ++r) {
            for (int c = 0; c + 1 < mesh.width; ++c) {
                const DrawVert& v00 = mesh.verts[r * mesh.width + c];
                const DrawVert& v10 = mesh.verts[(r + 1) * mesh.width + c];
                const DrawVert& v11 = mesh.verts[(r + 1) * mesh.width + c + 1];
                const DrawVert& v01 = mesh.verts[r * mesh.width + c + 1];
                if (!visit(v00, v10, v11) || !visit(v00, v11, v01)) {
                    return false;
                }
            }
        }
    }
    return true;
}

namespace {

// A group's projection as its last surface left it. The lightmap coordinates of the group's
// vertexes follow from it alone (each projection rewrote all of them), so they are written once,
// when the group is complete, and the groups are completed side by side.
struct GroupProjection {
    bool flat = false;      // a flat projection succeeded: mins and the two steps are set
    Vec3 mins;
    Vec3 vec0;
    Vec3 vec1;
    int patchSurface = -1;  // a curved patch, whose grid is measured when the group completes
    SurfaceLightmapCounts counts;  // the group's surfaces by kind
};

// A curved patch has a group of its own, so only its marks are set while grouping; the mesh
// that sizes its grid is built in ProjectPatchGrid.
bool ProjectPatchLightmap(int num, RawLightmap& lm, GroupProjection& projection) {
    lm.type = 1;
    lm.axisIndex = -1;
    projection.patchSurface = num;
    ++projection.counts.patches;
    return true;
}

void ProjectPatchGrid(int num, RawLightmap& lm) {
    const BSPDrawSurface& ds = lumpDrawSurfaces[num];
    Mesh mesh = PatchLuxelMesh(ds);
    float ss = static_cast<float>(lm.sampleSize);
    // the longest gap between neighbouring columns (rows) over all rows (columns)
    float widthSum = 0;
    for (int i = 0; i + 1 < mesh.width; ++i) {
        float gap = 0;
        for (int j = 0; j < mesh.height; ++j) {
            gap = std::max(gap, Vec3Length(Position(mesh.verts[j * mesh.width + i + 1]) -
                                           Position(mesh.verts[j * mesh.width + i])));
        }
        widthSum += gap;
    }
    float heightSum = 0;
    for (int j = 0; j + 1 < mesh.height; ++j) {
        float gap = 0;
        for (int i = 0; i < mesh.width; ++i) {
            gap = std::max(gap, Vec3Length(Position(mesh.verts[(j + 1) * mesh.width + i]) -
                                           Position(mesh.verts[j * mesh.width + i])));
        }
        heightSum += gap;
    }
    auto luxelCount = [ss](float sum, int least) {
        float n = std::ceil(sum / ss) + 1;
        int v = n < MAX_RAW_LIGHTMAP_SIZE ? static_cast<int>(n) : MAX_RAW_LIGHTMAP_SIZE;
        return std::clamp(std::max(v, least), 1, MAX_RAW_LIGHTMAP_SIZE);
    };
    lm.w = luxelCount(widthSum, ds.patchWidth);
    lm.h = luxelCount(heightSum, ds.patchHeight);
    float super = static_cast<float>(HeldSuperSample(lightOptions));
    float columnSpan = static_cast<float>(std::max(ds.patchWidth - 1, 1));
    float rowSpan = static_cast<float>(std::max(ds.patchHeight - 1, 1));
    for (int j = 0; j < ds.patchHeight; ++j) {
        for (int i = 0; i < ds.patchWidth; ++i) {
            DrawVert& v = lightVerts[ds.firstVert + j * ds.patchWidth + i];
            v.lightmap[0] = (static_cast<float>(i) * static_cast<float>(lm.w - 1) / columnSpan + 0.5f) * super;
            v.lightmap[1] = (static_cast<float>(j) * static_cast<float>(lm.h - 1) / rowSpan + 0.5f) * super;
        }
    }
}

// Luxels along one axis of a flat grid; sizes past the page side are cut to it.
int FlatLuxelCount(float size) {
    if (!(size < MAX_RAW_LIGHTMAP_SIZE)) {
        return MAX_RAW_LIGHTMAP_SIZE;
    }
    return std::max(1, static_cast<int>(size));
}

// Every vertex of the group in supersampled luxels of the grid from `mins` with the steps.
void WriteGroupLightmapCoords(const RawLightmap& lm, const Vec3& mins, const Vec3& vec0, const Vec3& vec1) {
    float super = static_cast<float>(HeldSuperSample(lightOptions));
    for (int s = 0; s < lm.numLightSurfaces; ++s) {
        const BSPDrawSurface& gs = lumpDrawSurfaces[lightSurfaces[lm.firstLightSurface + s]];
        for (int k = 0; k < gs.numVerts; ++k) {
            DrawVert& v = lightVerts[gs.firstVert + k];
            Vec3 d = Position(v) - mins;
            v.lightmap[0] = (DotProduct(d, vec0) + 0.5f) * super;
            v.lightmap[1] = (DotProduct(d, vec1) + 0.5f) * super;
        }
    }
}

// Luxel 0, 0 on the plane of the group's last surface (along the normal of surface `num`, the
// one just added), and the world steps per luxel moved into that plane.
void SetFlatWorldProjection(int num, RawLightmap& lm, const Vec3& mins, const Vec3& vec0, const Vec3& vec1) {
    const BSPDrawSurface& ds = lumpDrawSurfaces[num];
    const int axis = lm.axisIndex;
    const BSPDrawSurface& last = lumpDrawSurfaces[lightSurfaces[lm.firstLightSurface + lm.numLightSurfaces - 1]];
    Vec3 n{ds.lightmapVecs[2][0], ds.lightmapVecs[2][1], ds.lightmapVecs[2][2]};
    if (!(Vec3Length(n) > 0)) {
        n = lm.axis;
    }
    Vec3 origin = mins;
    if (n[axis] != 0) {
        origin[axis] -= (DotProduct(n, origin) - DotProduct(n, Position(lightVerts[last.firstVert]))) / n[axis];
    }
    lm.origin = origin;
    BSPDrawSurface& record = lumpDrawSurfaces[num];
    for (int k = 0; k < 3; ++k) {
        record.lightmapOrigin[k] = origin[k];
    }
    lm.hasVecs = true;
    lm.vecs[2] = Vec3{ds.lightmapVecs[2][0], ds.lightmapVecs[2][1], ds.lightmapVecs[2][2]};
    const Vec3* steps[2] = {&vec0, &vec1};
    for (int k = 0; k < 2; ++k) {
        Vec3 v = *steps[k];
        v *= 1.0f / DotProduct(v, v);
        if (n[axis] != 0) {
            v[axis] -= DotProduct(n, v) / n[axis];
        }
        lm.vecs[k] = v;
    }
}

void CountFlatSurface(int num, SurfaceLightmapCounts& groupCounts) {
    const SurfaceLightInfo& info = surfaceLightInfos[num];
    if (lumpDrawSurfaces[num].surfaceType == MST_PATCH) {
        ++groupCounts.patches;
        if (info.hasPlane) {
            ++groupCounts.planarPatches;
        }
    } else if (info.hasPlane) {
        ++groupCounts.planar;
    } else {
        ++groupCounts.nonPlanar;
    }
}

// The axis a flat grid is projected along (z when it is the largest component of the lightmap
// axis, else x when that is, else y) and the two it spans.
void ChooseProjectionAxes(const Vec3& a, int& axis, int& sAxis, int& tAxis) {
    axis = 1;
    sAxis = 0;
    tAxis = 2;
    if (a.z >= a.x && a.z >= a.y) {
        axis = 2;
        sAxis = 0;
        tAxis = 1;
    } else if (a.x >= a.y && a.x >= a.z) {
        axis = 0;
        sAxis = 1;
        tAxis = 2;
    }
}

// Projects the group onto the axis plane its lightmap axis picks, at most 128 luxels a side.
bool ProjectFlatLightmap(int num, RawLightmap& lm, GroupProjection& projection) {
    float ss = static_cast<float>(lm.sampleSize);
    Vec3 mins, maxs, size;
    for (int k = 0; k < 3; ++k) {
        mins[k] = std::floor(lm.mins[k] / ss) * ss;
        maxs[k] = std::ceil(lm.maxs[k] / ss) * ss;
        size[k] = (maxs[k] - mins[k]) / ss + 1;
    }
    const Vec3& a = lm.axis;
    int axis = 1;
    int sAxis = 0, tAxis = 2;
    ChooseProjectionAxes(a, axis, sAxis, tAxis);
    Vec3 vec0, vec1;
    vec0[sAxis] = 1.0f / ss;
    vec1[tAxis] = 1.0f / ss;
    if (a[axis] == 0) {
        PrintMessage("WARNING: ProjectSurfaceLightmap: Chose a 0 valued axis");
        lm.w = 0;
        lm.h = 0;
        return false;
    }
    lm.axisIndex = axis;
    lm.w = FlatLuxelCount(size[sAxis]);
    lm.h = FlatLuxelCount(size[tAxis]);
    if (size[sAxis] > MAX_RAW_LIGHTMAP_SIZE) {
        vec0 *= MAX_RAW_LIGHTMAP_SIZE / size[sAxis];
    }
    if (size[tAxis] > MAX_RAW_LIGHTMAP_SIZE) {
        vec1 *= MAX_RAW_LIGHTMAP_SIZE / size[tAxis];
    }
    projection.flat = true;
    projection.mins = mins;
    projection.vec0 = vec0;
    projection.vec1 = vec1;
    SetFlatWorldProjection(num, lm, mins, vec0, vec1);
    CountFlatSurface(num, projection.counts);
    return true;
}

// Whether a plane lies within the grouping tolerance of another.
bool PlanesMatch(const Vec3& normal, float dist, const Vec3& groupNormal, float groupDist) {
    return std::fabs(normal.x - groupNormal.x) <= 0.001f && std::fabs(normal.y - groupNormal.y) <= 0.001f &&
           std::fabs(normal.z - groupNormal.z) <= 0.001f && std::fabs(dist - groupDist) <= 0.001f;
}

// Takes the group's next surface (the first, or one that touches it; lightSurfaces holds it
// at the group's next place) into the group's bounds and projects the group anew; false when
// the projection fails.
bool GroupSurfaceIntoRawLightmap(int num, RawLightmap& lm, GroupProjection& projection) {
    const SurfaceLightInfo& info = surfaceLightInfos[num];
    ++lm.numLightSurfaces;
    ExtendBounds(info.mins, lm.mins, lm.maxs);
    ExtendBounds(info.maxs, lm.mins, lm.maxs);
    if (lumpDrawSurfaces[num].surfaceType == MST_PATCH && !lm.hasPlane) {
        return ProjectPatchLightmap(num, lm, projection);
    }
    return ProjectFlatLightmap(num, lm, projection);
}

// Writes the group's lightmap coordinates and sizes its supersampled grid. Touches only the
// group's own vertexes, so groups complete on the worker pool.
void CompleteRawLightmap(RawLightmap& lm, const GroupProjection& projection) {
    if (projection.patchSurface >= 0) {
        ProjectPatchGrid(projection.patchSurface, lm);
    } else if (projection.flat) {
        WriteGroupLightmapCoords(lm, projection.mins, projection.vec0, projection.vec1);
    }
    int super = HeldSuperSample(lightOptions);
    lm.sw = super * lm.w;
    lm.sh = super * lm.h;
    if (super > 1 && lm.hasVecs) {
        lm.origin -= 0.5f * lm.vecs[0] + 0.5f * lm.vecs[1];
        lm.vecs[0] *= 1.0f / static_cast<float>(super);
        lm.vecs[1] *= 1.0f / static_cast<float>(super);
        lm.origin += (1.0f / static_cast<float>(super)) * (lm.vecs[0] + lm.vecs[1]);
    }
    // the buffers are made by the lightmap's mapping item, on its worker; the luxels are
    // counted by the caller
}

// The group's lightmap before its first surface is taken in: the first surface's settings.
void OpenRawLightmap(int num, int firstLightSurface, RawLightmap& lm) {
    const SurfaceLightInfo& info = surfaceLightInfos[num];
    lm.firstLightSurface = firstLightSurface;
    lm.sampleSize = info.sampleSize;
    lm.brightness = info.shader->lightmapBrightness;
    lm.noDirt = info.shader->noDirt != 0;
    lm.axis = info.axis;
    lm.hasPlane = info.hasPlane;
    lm.planeNormal = info.planeNormal;
    lm.planeDist = info.planeDist;
    lm.mins = info.mins;
    lm.maxs = info.maxs;
}

// A lightmapped surface with a plane that may join a group, with what the test reads copied
// beside it so a scan reads one array instead of the surface records.
struct GroupCandidate {
    size_t at = 0;  // position in the sorted surfaces
    int num = -1;
    Vec3 mins;
    Vec3 maxs;
    Vec3 planeNormal;
    float planeDist = 0;
};

// What a group's membership test reads: its bounds, grown by every surface taken in, and the
// plane of its first surface.
struct GroupBounds {
    Vec3 mins;
    Vec3 maxs;
    Vec3 planeNormal;
    float planeDist = 0;
};

// One pass over the candidates, in sorted order: each whose bounds touch or overlap the group's
// and whose plane matches joins it (the candidates share its axis and sample size) and is
// appended to `joined`. The ones that joined leave the list. Returns how many were added.
// The group's projection cannot fail (its axis is a unit axis), so it is made afterwards.
int ScanForGroupMembers(std::vector<GroupCandidate>& candidates, GroupBounds& group, std::vector<int>& joined) {
    int added = 0;
    size_t kept = 0;
    for (const GroupCandidate& c : candidates) {
        bool touches = true;
        for (int k = 0; k < 3; ++k) {
            touches = touches && !(c.mins[k] > group.maxs[k] || c.maxs[k] < group.mins[k]);
        }
        if (touches && PlanesMatch(c.planeNormal, c.planeDist, group.planeNormal, group.planeDist)) {
            joined.push_back(c.num);
            ExtendBounds(c.mins, group.mins, group.maxs);
            ExtendBounds(c.maxs, group.mins, group.maxs);
            ++added;
            continue;
        }
        candidates[kept++] = c;
    }
    candidates.resize(kept);
    return added;
}

// What one worker reuses over the plane classes it groups.
struct GroupScratch {
    std::vector<std::pair<int, int>> byPosition;  // a class's entries as (sorted position, entry)
    std::vector<GroupCandidate> candidates;
    std::vector<int> joined;
    std::vector<int> stack;
};

// The surfaces that may join a group: the same sample size and axis, a plane within the
// grouping tolerance, and not in a group yet. The candidates are split into plane classes (one
// key, plane distances in runs without a gap above 0.004, so that every candidate a group's
// plane matches lies in the class of its first surface) and each class holds a box tree, so a
// group asks only for the surfaces of its plane near its bounds; on a level with many rooms one
// floor plane holds thousands of them.
//
// What a group is does not depend on the order in which its surfaces are found: a surface joins
// once it touches the group's bounds, the bounds only grow, and the scans go on until one adds
// none, so the group ends as the least set that holds its first surface and every candidate
// touching the set's bounds. Collect finds that set by growing the bounds until nothing new
// touches them; the scans over it then add the surfaces in the same order as scans over every
// surface of the plane would, since the others never touch the bounds.
class GroupCandidates {
public:
    // The code a surface is indexed under: its key and plane distance, in an order that groups
    // the keys and sorts each key's distances; 0 when it is no candidate (a key is never 0).
    static uint64_t ClassCode(const SurfaceLightInfo& info) {
        if (!Indexed(info)) {
            return 0;
        }
        return (static_cast<uint64_t>(Key(info)) << 32) | OrderedCode(info.planeDist);
    }
    // Makes the tables of `numCandidates` candidates (surfaces of a ClassCode other than 0) among
    // `numSurfaces`; runs beside BuildIndex, as its fresh pages take a while to fault in.
    void AllocateTables(size_t numCandidates, size_t numSurfaces) {
        entries_.resize(numCandidates);
        classRoot_.resize(numCandidates);
        entryOf_.assign(numSurfaces, -1);
        taken_.assign(numCandidates, 0);
        found_.assign(numCandidates, 0);
        members_.resize(numCandidates);
        groupStart_.resize(numCandidates);
        groupCount_.assign(numCandidates, 0);
    }
    // Splits the candidates into plane classes; codes: ClassCode of every surface. Needs no
    // sort order, so it runs beside the sort, on one thread; each class's entries and tree are
    // made by GroupClass.
    void BuildIndex(std::span<const uint64_t> codes) {
        std::vector<std::pair<uint64_t, int>>& order = order_;
        order.clear();
        order.reserve(codes.size());
        for (size_t n = 0; n < codes.size(); ++n) {
            if (codes[n] != 0) {
                order.emplace_back(codes[n], static_cast<int>(n));
            }
        }
        RadixSortByCode(order);

        // classes: runs of one key without a distance gap above 0.004, each with its nodes
        std::vector<PlaneClass>& classes = classes_;
        classes.clear();
        int numNodes = 0;
        for (size_t first = 0; first < order.size();) {
            size_t end = first + 1;
            while (end < order.size() && (order[end].first >> 32) == (order[first].first >> 32) &&
                   CodeDist(order[end].first) - CodeDist(order[end - 1].first) <= 0.004f) {
                ++end;
            }
            classes.push_back({first, end, numNodes});
            numNodes += NodeCount(end - first);
            first = end;
        }
        nodes_.resize(static_cast<size_t>(numNodes));
        // the largest classes first, so that no worker is left with a big one at the end
        classOrder_.resize(classes.size());
        for (size_t c = 0; c < classes.size(); ++c) {
            classOrder_[c] = static_cast<int>(c);
        }
        std::stable_sort(classOrder_.begin(), classOrder_.end(), [&classes](int a, int b) {
            return classes[a].end - classes[a].first > classes[b].end - classes[b].first;
        });
    }
    // Takes the sort order: sortedKeys, the surfaces in sorted order; position, each surface's
    // place in it, kept by the caller for the pool's life.
    void SetOrder(std::span<const SurfaceSortKey> sortedKeys, const std::vector<int>& position) {
        position_ = &position;
        lightmapped_.resize(sortedKeys.size());
        for (size_t i = 0; i < sortedKeys.size(); ++i) {
            lightmapped_[i] = SortKeyLightmapped(sortedKeys[i]) ? 1 : 0;
        }
    }
    // The number of plane classes; GroupClass takes each by a number below it.
    int ClassCount() const { return static_cast<int>(classes_.size()); }
    // Builds the tree of one plane class (the largest classes have the lowest numbers) and
    // makes its groups: in sorted order each of its surfaces not grouped yet opens a group,
    // which grows while some scan adds a surface. Needs AllocateTables, BuildIndex and SetOrder;
    // writes only the class's own entries, nodes and surfaces, so the classes are grouped side
    // by side.
    void GroupClass(int number, GroupScratch& scratch) {
        const PlaneClass& planeClass = classes_[static_cast<size_t>(classOrder_[static_cast<size_t>(number)])];
        for (size_t e = planeClass.first; e < planeClass.end; ++e) {
            int num = order_[e].second;
            const SurfaceLightInfo& info = surfaceLightInfos[num];
            GroupCandidate& candidate = entries_[e];
            candidate.num = num;
            candidate.mins = info.mins;
            candidate.maxs = info.maxs;
            candidate.planeNormal = info.planeNormal;
            candidate.planeDist = info.planeDist;
            classRoot_[e] = planeClass.root;
        }
        int next = planeClass.root;
        BuildNode(planeClass.first, planeClass.end, next);
        scratch.byPosition.clear();
        for (size_t e = planeClass.first; e < planeClass.end; ++e) {
            entryOf_[entries_[e].num] = static_cast<int>(e);
            scratch.byPosition.emplace_back((*position_)[entries_[e].num], static_cast<int>(e));
        }
        std::sort(scratch.byPosition.begin(), scratch.byPosition.end());
        size_t out = planeClass.first;
        for (const auto& [at, seed] : scratch.byPosition) {
            if (taken_[seed]) {
                continue;
            }
            const GroupCandidate& first = entries_[seed];
            taken_[seed] = 1;
            groupStart_[seed] = static_cast<int>(out);
            members_[out++] = first.num;
            GroupBounds bounds{first.mins, first.maxs, first.planeNormal, first.planeDist};
            Collect(seed, scratch);
            scratch.joined.clear();
            while (ScanForGroupMembers(scratch.candidates, bounds, scratch.joined) > 0) {
            }
            for (int num : scratch.joined) {
                taken_[entryOf_[num]] = 1;
                members_[out++] = num;
            }
            groupCount_[seed] = static_cast<int>(out) - groupStart_[seed];
        }
    }
    // Whether the surface at sorted position `at` is lightmapped.
    bool Lightmapped(size_t at) const { return lightmapped_[at] != 0; }
    // Appends the group lightmapped surface `num` opens, in the order its surfaces joined (it
    // alone when it is no candidate; nothing when it joined a group opened earlier) and returns
    // how many it appended. Needs every GroupClass done.
    int AppendGroupOpenedBy(int num, std::vector<int>& out) const {
        int e = entryOf_[num];
        if (e < 0) {
            out.push_back(num);
            return 1;
        }
        out.insert(out.end(), members_.begin() + groupStart_[e], members_.begin() + groupStart_[e] + groupCount_[e]);
        return groupCount_[e];
    }

private:
    // A class: the entries [first, end) and the node its tree starts at.
    struct PlaneClass {
        size_t first = 0;
        size_t end = 0;
        int root = 0;
    };

    // The candidates that may join the group opened by entry `seed`, in sorted order, into
    // scratch.candidates: every ungrouped surface of its key and plane (distance within 0.002,
    // as a plane window of the sorted surfaces reads it, and all four plane values within
    // 0.001) that touches the group's bounds as they grow. Every surface of the class before
    // the seed in that order is grouped already.
    void Collect(int seed, GroupScratch& scratch) {
        std::vector<GroupCandidate>& out = scratch.candidates;
        std::vector<int>& stack = scratch.stack;
        out.clear();
        const GroupCandidate& group = entries_[seed];
        Vec3 mins = group.mins, maxs = group.maxs;
        const float low = group.planeDist - 0.002f;
        const float high = group.planeDist + 0.002f;
        for (size_t before = SIZE_MAX; before != out.size();) {
            before = out.size();
            stack.assign(1, classRoot_[seed]);
            while (!stack.empty()) {
                const Node& node = nodes_[stack.back()];
                stack.pop_back();
                if (!BoxesTouch(node.mins, node.maxs, mins, maxs)) {
                    continue;
                }
                if (node.count == 0) {
                    stack.push_back(node.first);
                    stack.push_back(node.second);
                    continue;
                }
                for (int e = node.first; e < node.first + node.count; ++e) {
                    const GroupCandidate& c = entries_[e];
                    if (taken_[e] || found_[e] || !BoxesTouch(c.mins, c.maxs, mins, maxs) || c.planeDist < low ||
                        c.planeDist > high || !PlanesMatch(c.planeNormal, c.planeDist, group.planeNormal, group.planeDist)) {
                        continue;
                    }
                    found_[e] = 1;
                    out.push_back(c);
                    out.back().at = static_cast<size_t>((*position_)[c.num]);
                    ExtendBounds(c.mins, mins, maxs);
                    ExtendBounds(c.maxs, mins, maxs);
                }
            }
        }
        for (const GroupCandidate& c : out) {
            found_[entryOf_[c.num]] = 0;
        }
        std::sort(out.begin(), out.end(), [](const GroupCandidate& a, const GroupCandidate& b) { return a.at < b.at; });
    }

    // A box over a run of entries from `first` (count > 0) or over the nodes first and second
    // (count 0).
    struct Node {
        Vec3 mins;
        Vec3 maxs;
        int first = 0;
        int second = 0;
        int count = 0;
    };
    static constexpr int LEAF_ENTRIES = 6;

    // A lightmapped surface with a plane of numbers. Any other plane matches none (a difference
    // with infinity or NaN is never within the tolerance), so such a surface groups alone.
    static bool Indexed(const SurfaceLightInfo& info) {
        return info.hasLightmap && info.hasPlane && PlanesMatch(info.planeNormal, info.planeDist, info.planeNormal, info.planeDist);
    }
    // the same test as a scan's: the boxes touch or overlap on every axis
    static bool BoxesTouch(const Vec3& aMins, const Vec3& aMaxs, const Vec3& bMins, const Vec3& bMaxs) {
        return !(aMins.x > bMaxs.x || aMaxs.x < bMins.x) && !(aMins.y > bMaxs.y || aMaxs.y < bMins.y) &&
               !(aMins.z > bMaxs.z || aMaxs.z < bMins.z);
    }
    // The plane distance a ClassCode holds.
    static float CodeDist(uint64_t code) {
        uint32_t bits = static_cast<uint32_t>(code);
        bits = (bits & 0x80000000u) ? (bits & 0x7FFFFFFFu) : ~bits;
        float dist;
        std::memcpy(&dist, &bits, sizeof(dist));
        return dist;
    }
    // The nodes of the tree over `count` entries: a leaf, or a node over two halves.
    static int NodeCount(size_t count) {
        return count <= LEAF_ENTRIES ? 1 : 1 + NodeCount(count / 2) + NodeCount(count - count / 2);
    }
    // Builds the tree over entries [first, end) at node `next` and on (NodeCount nodes, the
    // node, its lower half's tree, its upper half's) and returns its node; the entries are
    // reordered. A surface's bounds are never NaN (ExtendBounds skips such points), so every
    // node's box holds the boxes below it and a node that does not touch the bounds has nothing
    // below it that does.
    int BuildNode(size_t first, size_t end, int& next) {
        int index = next++;
        Node& node = nodes_[static_cast<size_t>(index)];
        Vec3 mins = entries_[first].mins, maxs = entries_[first].maxs;
        for (size_t e = first + 1; e < end; ++e) {
            const GroupCandidate& c = entries_[e];
            for (int k = 0; k < 3; ++k) {
                mins[k] = std::min(mins[k], c.mins[k]);
                maxs[k] = std::max(maxs[k], c.maxs[k]);
            }
        }
        node.mins = mins;
        node.maxs = maxs;
        if (end - first <= LEAF_ENTRIES) {
            node.first = static_cast<int>(first);
            node.count = static_cast<int>(end - first);
            return index;
        }
        // halve at the median low corner along the axis on which the run spreads most
        int axis = 0;
        for (int k = 1; k < 3; ++k) {
            if (maxs[k] - mins[k] > maxs[axis] - mins[axis]) {
                axis = k;
            }
        }
        size_t middle = first + (end - first) / 2;
        std::nth_element(entries_.begin() + static_cast<std::ptrdiff_t>(first),
                         entries_.begin() + static_cast<std::ptrdiff_t>(middle),
                         entries_.begin() + static_cast<std::ptrdiff_t>(end),
                         [axis](const GroupCandidate& a, const GroupCandidate& b) { return a.mins[axis] < b.mins[axis]; });
        node.count = 0;
        node.first = BuildNode(first, middle, next);
        node.second = BuildNode(middle, end, next);
        return index;
    }
    // Sorts by code, keeping the order of equal codes, a byte at a time from the lowest.
    static void RadixSortByCode(std::vector<std::pair<uint64_t, int>>& order) {
        std::vector<std::pair<uint64_t, int>> spare(order.size());
        for (int shift = 0; shift < 64; shift += 8) {
            size_t starts[257] = {};
            for (const auto& item : order) {
                ++starts[((item.first >> shift) & 0xFF) + 1];
            }
            if (starts[1] == order.size()) {
                continue;  // every code has a zero byte here
            }
            for (int b = 0; b < 256; ++b) {
                starts[b + 1] += starts[b];
            }
            for (const auto& item : order) {
                spare[starts[(item.first >> shift) & 0xFF]++] = item;
            }
            order.swap(spare);
        }
    }
    // The sample size and axis, and above them the shader group (a sample size fits 16 bits, a
    // shader number 13), in the 32 bits a ClassCode keeps.
    static int64_t Key(const SurfaceLightInfo& info) {
        int code = info.axis.x != 0 ? 1 : (info.axis.y != 0 ? 2 : (info.axis.z != 0 ? 3 : 0));
        return (static_cast<int64_t>(info.shaderGroup) << 18) + static_cast<int64_t>(info.sampleSize) * 4 + code;
    }
    const std::vector<int>* position_ = nullptr;
    std::vector<uint8_t> lightmapped_;  // per sorted position
    std::vector<PlaneClass> classes_;
    std::vector<std::pair<uint64_t, int>> order_;  // (code, surface) of the candidates, in entry order
    std::vector<int> classOrder_;       // class numbers, largest first
    std::vector<GroupCandidate> entries_;  // by key and plane distance; in a class, in tree order
    std::vector<Node> nodes_;
    std::vector<int> classRoot_;   // per entry: the tree of its plane class
    std::vector<int> entryOf_;     // per surface: its entry, or -1
    std::vector<uint8_t> taken_;   // per entry: grouped
    std::vector<uint8_t> found_;   // per entry: collected for the group at hand
    std::vector<int> members_;     // per class, over its entries' range: its groups in turn
    std::vector<int> groupStart_;  // per entry opening a group: its first member in members_
    std::vector<int> groupCount_;  // per entry: the members of the group it opens, or 0
};

// A group as the grouping pass leaves it: a range of lightSurfaces, in the order its surfaces
// joined.
struct SurfaceGroup {
    int first = 0;
    int count = 0;
};

// A projected group's surfaces by kind and its luxels; plain, so that an array of them is first
// written by the workers that project the groups, and the counts are summed from it rather than
// from the far larger lightmap records.
struct GroupKinds {
    int planar;
    int nonPlanar;
    int patches;
    int planarPatches;
    int luxels;
};

// Makes raw lightmap n of its group: takes the surfaces in one by one in the order they joined,
// projecting the group anew each time as it grows (each surface keeps the origin of the
// projection it joined), then completes it. Touches only the group's own surfaces.
void BuildRawLightmap(int n, const SurfaceGroup& group, GroupKinds& kinds) {
    RawLightmap& lm = rawLightmaps[n];
    GroupProjection projection;
    const int* nums = lightSurfaces.data() + group.first;
    OpenRawLightmap(nums[0], group.first, lm);
    for (int k = 0; k < group.count; ++k) {
        surfaceLightInfos[nums[k]].rawLightmap = n;
        GroupSurfaceIntoRawLightmap(nums[k], lm, projection);
    }
    CompleteRawLightmap(lm, projection);
    kinds = {projection.counts.planar, projection.counts.nonPlanar, projection.counts.patches,
             projection.counts.planarPatches, lm.sw * lm.sh};
}

// What the passes of SetupSurfaceLightmaps hand on: every surface's sort key and class code,
// then the sort order.
struct SurfaceOrder {
    size_t numSurfaces = 0;
    std::unique_ptr<SurfaceSortKey[]> keys;  // by surface, then in sorted order
    std::unique_ptr<uint64_t[]> classCodes;  // by surface
    size_t numCandidates = 0;                // surfaces of a class code other than 0
    std::vector<int> sorted;                 // surface numbers in sorted order
    std::vector<int> position;               // per surface: its place in sorted
};

// Fills surfaceLightInfos, each surface's sort key and class code, and the lightmapped and
// vertex lit counts. The shaders are looked up here in model order (a lookup may make a
// shader), the surfaces filled side by side; a surface in the ranges of two models is the
// later one's and counted twice.
void FillSurfaceLightInfos(SurfaceOrder& order) {
    const size_t numSurfaces = lumpDrawSurfaces.size();
    ReserveOnHugePages(surfaceLightInfos, numSurfaces);
    surfaceLightInfos.assign(numSurfaces, SurfaceLightInfo{});
    std::vector<int> modelOf(numSurfaces, -1);
    std::vector<int> fills(numSurfaces, 0);
    std::vector<const ShaderInfo*> shaderOf(numSurfaces, nullptr);
    LumpShaderInfos shaders;
    for (size_t m = 0; m < lumpModels.size(); ++m) {
        const BSPModel& model = lumpModels[m];
        for (int s = 0; s < model.numSurfaces; ++s) {
            int num = model.firstSurface + s;
            modelOf[num] = static_cast<int>(m);
            ++fills[num];
            shaderOf[num] = shaders[lumpDrawSurfaces[num].shaderNum];
        }
    }
    // written first by the workers, which take the page faults
    order.numSurfaces = numSurfaces;
    order.keys = std::make_unique_for_overwrite<SurfaceSortKey[]>(numSurfaces);
    order.classCodes = std::make_unique_for_overwrite<uint64_t[]>(numSurfaces);
    RunLightWorkItems(static_cast<int>(numSurfaces), [&](int n) {
        if (fills[n] > 0) {
            FillSurfaceLightInfo(n, modelOf[n], shaderOf[n]);
        }
        order.keys[n] = SortKeyOf(n);
        order.classCodes[n] = GroupCandidates::ClassCode(surfaceLightInfos[n]);
    });
    for (size_t n = 0; n < numSurfaces; ++n) {
        (surfaceLightInfos[n].hasLightmap ? counts.lightmapped : counts.vertexLit) += fills[n];
        order.numCandidates += order.classCodes[n] != 0 ? 1 : 0;
    }
}

// Sorts the surfaces, indexes the candidates and makes the arrays of the later passes side by
// side, as none needs another: the sort order (the keys move as the surface numbers would, so
// the order is the same), the plane classes, the candidates' tables, the vertex light arrays
// and, when there are workers to spare, the raw lightmap records for the most groups there can
// be (one per lightmapped surface), cut to the groups' count once they are known.
void SortAndIndexSurfaces(SurfaceOrder& order, GroupCandidates& groupCandidates) {
    const size_t numSurfaces = order.numSurfaces;
    const bool recordsEarly = threadCount > 1;
    const std::function<void()> tasks[] = {
        [recordsEarly] {
            rawLightmaps.clear();
            if (recordsEarly) {
                ReserveOnHugePages(rawLightmaps, static_cast<size_t>(counts.lightmapped));
                rawLightmaps.resize(static_cast<size_t>(counts.lightmapped));
            }
        },
        [&order, numSurfaces] {
            order.sorted.resize(numSurfaces);
            order.position.resize(numSurfaces);
            std::sort(order.keys.get(), order.keys.get() + numSurfaces, SurfaceSortKeyBefore);
            for (size_t i = 0; i < numSurfaces; ++i) {
                order.sorted[i] = order.keys[i].num;
                order.position[order.keys[i].num] = static_cast<int>(i);
            }
        },
        [&] { groupCandidates.BuildIndex({order.classCodes.get(), numSurfaces}); },
        [&] { groupCandidates.AllocateTables(order.numCandidates, numSurfaces); },
        [] { vertexLightPass.assign(lumpDrawVerts.size(), Vec3{}); },
        [] { vertexLightTotal.assign(lumpDrawVerts.size(), Vec3{}); },
    };
    RunLightWorkItems(static_cast<int>(std::size(tasks)), [&tasks](int t) { tasks[t](); });
    groupCandidates.SetOrder({order.keys.get(), numSurfaces}, order.position);
}

// The groups, in lightSurfaces: each lightmapped surface not grouped yet, in sorted order,
// opens a group, and a flat one grows while some later surface still joins it. Only a surface of
// its plane class may join a group, so the classes are grouped side by side and the groups then
// laid out in the order of the surfaces that open them.
std::vector<SurfaceGroup> GroupSurfaces(const SurfaceOrder& order, GroupCandidates& groupCandidates) {
    RunWorkers(groupCandidates.ClassCount(), false, [&groupCandidates](int) {
        GroupScratch scratch;
        for (int c = NextWorkItem(); c != -1; c = NextWorkItem()) {
            groupCandidates.GroupClass(c, scratch);
        }
    });
    lightSurfaces.clear();
    lightSurfaces.reserve(order.numSurfaces);
    std::vector<SurfaceGroup> groups;
    groups.reserve(order.numSurfaces);
    for (size_t i = 0; i < order.sorted.size(); ++i) {
        if (!groupCandidates.Lightmapped(i)) {
            continue;
        }
        int first = static_cast<int>(lightSurfaces.size());
        int count = groupCandidates.AppendGroupOpenedBy(order.sorted[i], lightSurfaces);
        if (count > 0) {
            groups.push_back({first, count});
        }
    }
    return groups;
}

// Makes one raw lightmap per group, every group on its own, side by side, and counts their
// surfaces and luxels.
void ProjectGroups(const std::vector<SurfaceGroup>& groups) {
    ReserveOnHugePages(rawLightmaps, groups.size());
    rawLightmaps.resize(groups.size());
    auto kinds = std::make_unique_for_overwrite<GroupKinds[]>(groups.size());
    RunLightWorkItems(static_cast<int>(groups.size()), [&groups, &kinds](int n) {
        BuildRawLightmap(n, groups[static_cast<size_t>(n)], kinds[n]);
    });
    int luxels = 0;
    for (size_t n = 0; n < groups.size(); ++n) {
        luxels += kinds[n].luxels;
        counts.planar += kinds[n].planar;
        counts.nonPlanar += kinds[n].nonPlanar;
        counts.patches += kinds[n].patches;
        counts.planarPatches += kinds[n].planarPatches;
    }
    numLuxels += luxels;
}

void PrintSurfaceLightmapCounts() {
    PrintLevel(MSG_VERBOSE, "%9d surfaces\n", static_cast<int>(lumpDrawSurfaces.size()));
    PrintLevel(MSG_VERBOSE, "%9d raw lightmaps\n", static_cast<int>(rawLightmaps.size()));
    PrintLevel(MSG_VERBOSE, "%9d surfaces vertex lit\n", counts.vertexLit);
    PrintLevel(MSG_VERBOSE, "%9d surfaces lightmapped\n", counts.lightmapped);
    PrintLevel(MSG_VERBOSE, "%9d planar surfaces lightmapped\n", counts.planar);
    PrintLevel(MSG_VERBOSE, "%9d non-planar surfaces lightmapped\n", counts.nonPlanar);
    PrintLevel(MSG_VERBOSE, "%9d patches lightmapped\n", counts.patches);
    PrintLevel(MSG_VERBOSE, "%9d planar patches lightmapped\n", counts.planarPatches);
}

}  // namespace

void ResetRawLightmaps() {
    surfaceLightInfos.clear();
    rawLightmaps.clear();
    lightSurfaces.clear();
    vertexLightPass.clear();
    vertexLightTotal.clear();
    numLuxels = 0;
    counts = SurfaceLightmapCounts{};
}

void SetupSurfaceLightmaps() {
    PrintLevel(MSG_VERBOSE, "--- SetupSurfaceLightmaps ---\n");
    // the lightmaps are laid out at HeldSuperSample; the setting itself stays as given
    if (lightOptions.superSample > 8) {
        PrintMessage("WARNING: Insane supersampling amount (%d) detected.\n", lightOptions.superSample);
    }
    counts = SurfaceLightmapCounts{};
    SurfaceOrder order;
    FillSurfaceLightInfos(order);
    GroupCandidates groupCandidates;
    SortAndIndexSurfaces(order, groupCandidates);
    std::vector<SurfaceGroup> groups = GroupSurfaces(order, groupCandidates);
    ProjectGroups(groups);
    PrintSurfaceLightmapCounts();
}

void PerpendicularVectors(const Vec3& normal, Vec3& right, Vec3& up) {
    right = Vec3{normal.z, -normal.x, normal.y};
    right -= DotProduct(right, normal) * normal;
    Vec3Normalize(right, right);
    up = CrossProduct(right, normal);
}

}  // namespace korvex
