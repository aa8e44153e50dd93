// The trace surfaces: every draw surface that can cast a shadow as plane-bounded polygons with
// the texture vectors that find the texel under a hit.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "common/messages.h"
#include "common/surface_parms.h"
#include "common/work_items.h"
#include "light/light_driver.h"
#include "light/light_entity_shadows.h"
#include "light/light_trace.h"
#include "light/light_trace_index.h"

namespace korvex {

namespace {

constexpr float EDGE_EPSILON = 0.1f;
constexpr float QUAD_CONVEX_DOT = 0.9f;
constexpr float PATCH_MAX_ERROR = 8.0f;
constexpr float PATCH_MAX_LENGTH = 999.0f;

Vec3 PositionOf(const DrawVert& v) { return Vec3{v.xyz[0], v.xyz[1], v.xyz[2]}; }

// The out-facing plane of the polygon edge p -> q, for a polygon of normal n.
TracePlane EdgePlane(const Vec3& n, const Vec3& p, const Vec3& q) {
    TracePlane edge;
    Vec3Normalize(CrossProduct(n, q - p), edge.normal);
    edge.dist = DotProduct(edge.normal, p);
    return edge;
}

// The texture coordinate over the triangle's plane as dot(p, out[0..2]) + out[3], from its
// values at the three corners: the gradient lies in the plane (a combination of the two edges
// from corner 0, so the coordinate does not change off the plane, where a trace's hit lies),
// and the offset makes corner 0 exact. A degenerate triangle gets zero (texel 0, 0 everywhere).
// Solving x*p + y*q + z*r = value without an offset instead breaks down for planes through or
// near the world origin, whose lookups then jump across the image or stick to one texel.
void SolveTextureVector(const Vec3 corner[3], const float value[3], float out[4]) {
    out[0] = out[1] = out[2] = out[3] = 0;
    const Vec3 e1 = corner[1] - corner[0];
    const Vec3 e2 = corner[2] - corner[0];
    const float d1 = value[1] - value[0];
    const float d2 = value[2] - value[0];
    const float a = DotProduct(e1, e1);
    const float b = DotProduct(e1, e2);
    const float c = DotProduct(e2, e2);
    const float det = a * c - b * b;
    if (!(det > 0)) {
        return;
    }
    const float alpha = (d1 * c - d2 * b) / det;
    const float beta = (d2 * a - d1 * b) / det;
    const Vec3 g = alpha * e1 + beta * e2;
    const float offset = value[0] - DotProduct(g, corner[0]);
    if (!std::isfinite(g.x) || !std::isfinite(g.y) || !std::isfinite(g.z) || !std::isfinite(offset)) {
        return;
    }
    out[0] = g.x;
    out[1] = g.y;
    out[2] = g.z;
    out[3] = offset;
}

void SolveTextureVectors(TraceTri& tri, const DrawVert* corners[3]) {
    Vec3 positions[3];
    float s[3];
    float t[3];
    for (int i = 0; i < 3; i++) {
        positions[i] = PositionOf(*corners[i]);
        s[i] = corners[i]->st[0];
        t[i] = corners[i]->st[1];
    }
    SolveTextureVector(positions, s, tri.sVec);
    SolveTextureVector(positions, t, tri.tVec);
}

bool TriangleSetup(TraceTri& tri, const DrawVert& a, const DrawVert& b, const DrawVert& c) {
    Vec3 p[3] = {PositionOf(a), PositionOf(b), PositionOf(c)};
    if (!PlaneFromTriangle(tri.plane.normal, tri.plane.dist, p[0], p[1], p[2])) {
        tri.numEdges = 0;
        return false;
    }
    tri.numEdges = 3;
    for (int i = 0; i < 3; i++) {
        tri.edges[i] = EdgePlane(tri.plane.normal, p[i], p[(i + 1) % 3]);
        tri.verts[i] = p[i];
    }
    const DrawVert* corners[3] = {&a, &b, &c};
    SolveTextureVectors(tri, corners);
    return true;
}

bool QuadSetup(TraceTri& tri, const DrawVert& a, const DrawVert& b, const DrawVert& c, const DrawVert& d) {
    Vec3 p[4] = {PositionOf(a), PositionOf(b), PositionOf(c), PositionOf(d)};
    if (!PlaneFromTriangle(tri.plane.normal, tri.plane.dist, p[0], p[1], p[2]) ||
        std::fabs(DotProduct(tri.plane.normal, p[3]) - tri.plane.dist) > EDGE_EPSILON) {
        tri.numEdges = 0;
        return false;
    }
    // convex: the plane through every corner and the next two (from b on) faces the quad's way
    for (int i = 1; i <= 4; i++) {
        Vec3 normal;
        float dist = 0;
        if (!PlaneFromTriangle(normal, dist, p[i % 4], p[(i + 1) % 4], p[(i + 2) % 4]) ||
            DotProduct(normal, tri.plane.normal) < QUAD_CONVEX_DOT) {
            tri.numEdges = 0;
            return false;
        }
    }
    tri.numEdges = 4;
    for (int i = 0; i < 4; i++) {
        tri.edges[i] = EdgePlane(tri.plane.normal, p[i], p[(i + 1) % 4]);
        tri.verts[i] = p[i];
    }
    const DrawVert* corners[3] = {&a, &b, &c};
    SolveTextureVectors(tri, corners);
    return true;
}

bool CastsShadow(const ShaderInfo& si) {
    return (si.contentFlags & CONTENTS_TRANSLUCENT) == 0 ||
           (si.surfaceFlags & (SURF_LIGHTFILTER | SURF_ALPHASHADOW)) != 0;
}

bool VertexesInTable(const BSPDrawSurface& ds) {
    return ds.firstVert >= 0 && ds.numVerts >= 0 &&
           static_cast<size_t>(ds.firstVert) + static_cast<size_t>(ds.numVerts) <= lumpDrawVerts.size();
}

bool IndexesInTable(const BSPDrawSurface& ds) {
    return ds.firstIndex >= 0 && ds.numIndexes >= 0 &&
           static_cast<size_t>(ds.firstIndex) + static_cast<size_t>(ds.numIndexes) <= lumpDrawIndexes.size();
}

// The first index of a surface whose ranges lie in the tables that names none of its own
// vertexes, or null.
const int32_t* StrayIndex(const BSPDrawSurface& ds) {
    for (int i = 0; i + 2 < ds.numIndexes; i += 3) {
        const int32_t* idx = lumpDrawIndexes.data() + ds.firstIndex + i;
        for (int k = 0; k < 3; k++) {
            if (idx[k] < 0 || idx[k] >= ds.numVerts) {
                return idx + k;
            }
        }
    }
    return nullptr;
}

// Whether the stored patch size fits the surface's vertexes and the vertex table.
bool PatchInTable(const BSPDrawSurface& ds) {
    size_t count = static_cast<size_t>(ds.patchWidth) * static_cast<size_t>(ds.patchHeight);
    return ds.patchWidth >= 0 && ds.patchHeight >= 0 && ds.firstVert >= 0 &&
           static_cast<size_t>(ds.firstVert) + count <= lumpDrawVerts.size() &&
           count <= static_cast<size_t>(ds.numVerts < 0 ? 0 : ds.numVerts);
}

// Whether a shadow caster's polygons can be built from the surface's tables: everything the
// checks below pass.
bool SurfaceTablesHold(const BSPDrawSurface& ds) {
    if (!VertexesInTable(ds) || !IndexesInTable(ds)) {
        return false;
    }
    if (ds.surfaceType == MST_PLANAR || ds.surfaceType == MST_TRIANGLE_SOUP) {
        return StrayIndex(ds) == nullptr;
    }
    return ds.surfaceType != MST_PATCH || PatchInTable(ds);
}

// Checks the surface's vertex and index ranges against the tables; fatal when they stray.
void CheckSurfaceRanges(int num, const BSPDrawSurface& ds) {
    if (!VertexesInTable(ds)) {
        FatalError("SetupTraceSurfaces: surface %i has vertexes outside the vertex table", num);
    }
    if (!IndexesInTable(ds)) {
        FatalError("SetupTraceSurfaces: surface %i has indexes outside the index table", num);
    }
}

// Checks that every index of the surface names one of its own vertexes; fatal when one strays.
void CheckSurfaceIndexes(int num, const BSPDrawSurface& ds) {
    if (const int32_t* stray = StrayIndex(ds)) {
        FatalError("SetupTraceSurfaces: surface %i has index %i outside its %i vertexes", num, *stray, ds.numVerts);
    }
}

// The triangles of a planar surface or triangle soup whose indexes CheckSurfaceIndexes passed,
// written from `out` on (room for numIndexes / 3); returns how many were kept.
size_t AddTriangles(const BSPDrawSurface& ds, TraceTri* out) {
    size_t kept = 0;
    const DrawVert* verts = lumpDrawVerts.data() + ds.firstVert;
    for (int i = 0; i + 2 < ds.numIndexes; i += 3) {
        const int32_t* idx = lumpDrawIndexes.data() + ds.firstIndex + i;
        TraceTri tri;
        if (TriangleSetup(tri, verts[idx[0]], verts[idx[1]], verts[idx[2]])) {
            ::new (static_cast<void*>(out + kept++)) TraceTri(tri);
        }
    }
    return kept;
}

// Room the records of a patch's light mesh need: two per cell.
size_t PatchRecordRoom(const Mesh& mesh) {
    if (mesh.width < 2 || mesh.height < 2) {
        return 0;
    }
    return 2 * static_cast<size_t>(mesh.width - 1) * static_cast<size_t>(mesh.height - 1);
}

// The cells of a patch's light mesh, written from `out` on (room for PatchRecordRoom); returns
// how many records were kept.
size_t AddPatchCells(const Mesh& mesh, TraceTri* out) {
    if (PatchRecordRoom(mesh) == 0) {
        return 0;
    }
    size_t kept = 0;
    auto keep = [out, &kept](const TraceTri& tri) { ::new (static_cast<void*>(out + kept++)) TraceTri(tri); };
    auto at = [&mesh](int row, int column) -> const DrawVert& { return mesh.verts[row * mesh.width + column]; };
    for (int i = 0; i < mesh.width - 1; i++) {
        for (int j = 0; j < mesh.height - 1; j++) {
            const DrawVert& c0 = at(j, i);
            const DrawVert& c1 = at(j + 1, i);
            const DrawVert& c2 = at(j + 1, i + 1);
            const DrawVert& c3 = at(j, i + 1);
            TraceTri tri;
            if (QuadSetup(tri, c0, c1, c2, c3)) {
                keep(tri);
                continue;
            }
            if (TriangleSetup(tri, c0, c1, c2)) {
                keep(tri);
            }
            if (TriangleSetup(tri, c0, c2, c3)) {
                keep(tri);
            }
        }
    }
    return kept;
}

}  // namespace

namespace {

// Fatal "patch surface %i outside the vertex table" when the stored patch size does not fit.
void CheckPatchRange(int surfaceNum) {
    if (!PatchInTable(lumpDrawSurfaces[surfaceNum])) {
        FatalError("patch surface %i outside the vertex table", surfaceNum);
    }
}

}  // namespace

Mesh StoredPatchMesh(int surfaceNum) {
    CheckPatchRange(surfaceNum);
    const BSPDrawSurface& ds = lumpDrawSurfaces[surfaceNum];
    size_t count = static_cast<size_t>(ds.patchWidth) * static_cast<size_t>(ds.patchHeight);
    Mesh mesh;
    mesh.width = ds.patchWidth;
    mesh.height = ds.patchHeight;
    mesh.verts.assign(lumpDrawVerts.begin() + ds.firstVert, lumpDrawVerts.begin() + ds.firstVert + static_cast<long>(count));
    return mesh;
}

Mesh PatchLightMesh(const Mesh& controlPoints) {
    Mesh subdivided = SubdivideMeshToError(controlPoints, PATCH_MAX_ERROR, PATCH_MAX_LENGTH);
    ProjectMeshOntoCurve(subdivided);
    ComputeMeshNormals(subdivided);
    return RemoveFlatMeshLines(subdivided);
}

namespace {

// What traceSurfaces points to: a record per draw surface (left unset for one that casts no
// shadow), and the surfaces' polygons, each surface's after each other in surface order.
struct TraceSurfaceStore {
    WorkerFilledArray<TraceSurf> surfs;
    WorkerFilledArray<TraceTri> tris;
};
TraceSurfaceStore traceSurfaceStore;

// The trace surface of a draw surface whose tables the caller has checked, its polygons written
// from `records` on; a patch brings its light mesh.
TraceSurf BuildTraceSurf(int num, const ShaderInfo* shader, TraceTri* records, const Mesh* mesh) {
    const BSPDrawSurface& ds = lumpDrawSurfaces[num];
    TraceSurf ts;
    ts.shader = shader;
    ResetBounds(ts.mins, ts.maxs);
    for (int v = 0; v < ds.numVerts; v++) {
        ExtendBounds(PositionOf(lumpDrawVerts[ds.firstVert + v]), ts.mins, ts.maxs);
    }
    if (ds.numVerts == 0) {
        ts.mins = ts.maxs = Vec3{};
    }
    ts.origin = (ts.mins + ts.maxs) * 0.5f;
    ts.radius = Vec3Length(ts.maxs - ts.origin);
    ts.normal = Vec3{ds.lightmapVecs[2][0], ds.lightmapVecs[2][1], ds.lightmapVecs[2][2]};
    if (Vec3Length(ts.normal) != 0 && ds.numVerts > 0) {
        ts.dist = DotProduct(ts.normal, PositionOf(lumpDrawVerts[ds.firstVert]));
        ts.planar = 1;
    }
    size_t kept = 0;
    if (ds.surfaceType == MST_PLANAR || ds.surfaceType == MST_TRIANGLE_SOUP) {
        kept = AddTriangles(ds, records);
    } else if (ds.surfaceType == MST_PATCH) {
        ts.isPatch = 1;
        kept = AddPatchCells(*mesh, records);
    }
    ts.tris = std::span<const TraceTri>(records, kept);
    return ts;
}

}  // namespace

void ResetTraceSurfaceRecords() { traceSurfaceStore = TraceSurfaceStore{}; }

void SetupTraceSurfaces() {
    size_t numSurfaces = lumpDrawSurfaces.size();
    traceSurfaces.clear();
    traceSurfaces.resize(numSurfaces);
    // on the worker pool: whether each surface's tables hold, then the light mesh of each patch
    // whose tables hold (its size gives the room its polygons need), a patch an item since they
    // cost far more than the other surfaces and tend to come together
    constexpr char TABLES_HOLD = 1;
    constexpr char PATCH_TABLES_HOLD = 2;
    std::vector<char> tablesHold(numSurfaces);
    RunLightWorkItems(static_cast<int>(numSurfaces), [&tablesHold](int n) {
        const BSPDrawSurface& ds = lumpDrawSurfaces[n];
        if ((ds.numIndexes != 0 || ds.patchWidth != 0) && SurfaceTablesHold(ds)) {
            tablesHold[n] = ds.surfaceType == MST_PATCH ? PATCH_TABLES_HOLD : TABLES_HOLD;
        }
    });
    std::vector<int> patches;
    for (size_t n = 0; n < numSurfaces; n++) {
        if (tablesHold[n] == PATCH_TABLES_HOLD) {
            patches.push_back(static_cast<int>(n));
        }
    }
    std::vector<std::unique_ptr<Mesh>> meshes(numSurfaces);
    RunWorkers(static_cast<int>(patches.size()), false, [&patches, &meshes](int) {
        for (int p = NextWorkItem(); p != -1; p = NextWorkItem()) {
            meshes[patches[p]] = std::make_unique<Mesh>(PatchLightMesh(StoredPatchMesh(patches[p])));
        }
    });
    // which surfaces cast shadows, their tables checked, and their room in the polygon table, in
    // surface order: a damaged file fails on the same surface whatever the thread count, and
    // shaders load in the same order
    std::vector<const ShaderInfo*> casters(numSurfaces, nullptr);
    std::vector<size_t> firstRecord(numSurfaces + 1, 0);
    size_t numRecords = 0;
    LumpShaderInfos shaders;
    for (size_t n = 0; n < numSurfaces; n++) {
        int num = static_cast<int>(n);
        const BSPDrawSurface& ds = lumpDrawSurfaces[n];
        firstRecord[n] = numRecords;
        if (ds.numIndexes == 0 && ds.patchWidth == 0) {
            continue;
        }
        if (ds.shaderNum < 0 || static_cast<size_t>(ds.shaderNum) >= lumpShaders.size()) {
            FatalError("SetupTraceSurfaces: surface %i has shader %i outside the shader table", num, ds.shaderNum);
        }
        const ShaderInfo* shader = shaders[ds.shaderNum];
        // a placed model may ask to cast none ("_castshadows" 0)
        if (!CastsShadow(*shader) || SurfaceCastsNoShadow(num)) {
            continue;
        }
        if (!tablesHold[n]) {
            // the check that fails names the fault
            CheckSurfaceRanges(num, ds);
            if (ds.surfaceType == MST_PLANAR || ds.surfaceType == MST_TRIANGLE_SOUP) {
                CheckSurfaceIndexes(num, ds);
            } else if (ds.surfaceType == MST_PATCH) {
                CheckPatchRange(num);
            }
        }
        casters[n] = shader;
        if (ds.surfaceType == MST_PLANAR || ds.surfaceType == MST_TRIANGLE_SOUP) {
            numRecords += static_cast<size_t>(ds.numIndexes / 3);
        } else if (ds.surfaceType == MST_PATCH) {
            numRecords += PatchRecordRoom(*meshes[n]);
        }
    }
    firstRecord[numSurfaces] = numRecords;
    TraceSurfaceStore& store = traceSurfaceStore;
    store = TraceSurfaceStore{WorkerFilledArray<TraceSurf>(numSurfaces), WorkerFilledArray<TraceTri>(numRecords)};
    // each surface and its polygons on the worker pool: an item writes only its own record,
    // room and entry
    RunLightWorkItems(static_cast<int>(numSurfaces), [&store, &casters, &firstRecord, &meshes](int n) {
        if (casters[n] != nullptr) {
            store.surfs.Set(n, BuildTraceSurf(n, casters[n], store.tris.data() + firstRecord[n], meshes[n].get()));
            traceSurfaces[n] = &store.surfs[n];
        }
        meshes[n].reset();
    });
    BuildTraceIndex();
}

}  // namespace korvex
