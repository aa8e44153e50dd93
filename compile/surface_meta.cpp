/*
 * Breaks an entity's drawable surfaces into loose triangles over a shared vertex pool.
 * MakeEntityMetaTriangles walks the surfaces: faces are first cut into a strip or fan and patches
 * into a grid of quads, in place, then SurfaceToMetaTriangles copies the result into metaVerts and
 * metaTriangles and clears the source. Model surfaces take their own way through
 * ModelSurfaceToMetaTriangles. A triangle takes its settings with it, so it does not depend on the
 * cleared surface. Only ClearMetaTriangles empties the pools here, so a second run adds to what
 * the first left.
 */
#include "compile/surface_meta.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "common/entities.h"
#include "common/mesh.h"
#include "common/messages.h"
#include "common/planes.h"
#include "common/shaders.h"
#include "compile/compile_options.h"
#include "compile/surface.h"

namespace korvex {

std::vector<DrawVert> metaVerts;
// The indexes of a triangle are positions in metaVerts, so removing or reordering vertexes there
// breaks the triangles already stored.
std::vector<MetaTriangle> metaTriangles;

namespace {

// Faces past this many indexes cannot be stripped.
constexpr int MAX_FACE_INDEXES = 1024;
// A triangle whose doubled area is below this is a sliver a strip avoids.
constexpr float TOO_SMALL_AREA = 10.0f;
// Patches are triangulated at this curve error and minimum span.
constexpr float PATCH_META_ERROR = 8.0f;
constexpr float PATCH_META_MIN_LENGTH = 999.0f;

Vec3 Pos(const DrawVert& v) { return Vec3{v.xyz[0], v.xyz[1], v.xyz[2]}; }
Vec3 Normal(const DrawVert& v) { return Vec3{v.normal[0], v.normal[1], v.normal[2]}; }
void SetNormal(DrawVert& v, const Vec3& n) {
    v.normal[0] = n.x;
    v.normal[1] = n.y;
    v.normal[2] = n.z;
}

// ---- faces into triangles

bool TriangleTooSmall(const std::vector<DrawVert>& v, int a, int b, int c) {
    // The length of the cross product is twice the area, so the limit of 10 turns down areas under
    // 5: legs of 2 and 4 at a right angle give 8, a sliver, while 3 and 4 give 12 and pass.
    Vec3 pa = Pos(v[static_cast<size_t>(a)]);
    Vec3 cross = CrossProduct(Pos(v[static_cast<size_t>(b)]) - pa, Pos(v[static_cast<size_t>(c)]) - pa);
    return Vec3Length(cross) < TOO_SMALL_AREA;
}

// Cuts a face of n vertexes into n - 2 triangles around a fan centre added as vertex 0.
void FanFace(DrawSurf& ds) {
    // Counts the original corners, since it is taken before the centre goes in. It must not be 0:
    // the averages below divide by it.
    const size_t n = ds.verts.size();
    DrawVert centre;
    Vec3 normalSum;
    // Summed as int because a byte would wrap: corners of 255, 255 and 0 sum to 510 and average to
    // 170.
    int color[4] = {};
    for (const DrawVert& v : ds.verts) {
        for (int k = 0; k < 3; k++) {
            centre.xyz[k] += v.xyz[k];
        }
        for (int k = 0; k < 2; k++) {
            centre.st[k] += v.st[k];
            centre.lightmap[k] += v.lightmap[k];
        }
        normalSum += Normal(v);
        for (int k = 0; k < 4; k++) {
            color[k] += v.color[k];
        }
    }
    float inverse = 1.0f / static_cast<float>(n);
    for (int k = 0; k < 3; k++) {
        centre.xyz[k] *= inverse;
    }
    for (int k = 0; k < 2; k++) {
        centre.st[k] *= inverse;
        centre.lightmap[k] *= inverse;
    }
    Vec3 normal;
    // Opposing normals can cancel to a sum without direction; the first corner's normal then
    // stands in. It is read before the insert below moves that corner to position 1.
    if (Vec3Normalize(normalSum, normal) == 0) {
        normal = Normal(ds.verts[0]);
    }
    SetNormal(centre, normal);
    for (int k = 0; k < 4; k++) {
        centre.color[k] = static_cast<uint8_t>(std::min(color[k] / static_cast<int>(n), 255));
    }
    ds.verts.insert(ds.verts.begin(), centre);

    ds.indexes.clear();
    const int count = static_cast<int>(n);
    // The corners now sit at 1 to n and the last triangle wraps back to 1: four corners give 0 1
    // 2, 0 2 3, 0 3 4 and 0 4 1, one triangle for each edge.
    for (int i = 1; i <= count; i++) {
        ds.indexes.insert(ds.indexes.end(), {0, i, i < count ? i + 1 : 1});
    }
}

// Cuts a face into a strip of n - 2 triangles from the first rotation without a sliver, else
// into a fan. Returns true for a strip.
bool StripFace(DrawSurf& ds) {
    const int n = ds.vertCount();
    if (n == 3) {
        ds.indexes = {0, 1, 2};
        return true;
    }
    // 343 vertexes need 1023 indexes and pass; 344 need 1026 and are fatal. The test comes before
    // the search, so a face that would end as a fan is held to it too.
    if (3 * (n - 2) > MAX_FACE_INDEXES) {
        FatalError("MAX_indexes exceeded for surface");
    }
    std::vector<int> strip;
    // The strip zigzags between the two ends of the vertex ring, and r turns the corner it starts
    // from. With n = 5 and r = 0 it gives 4 0 3, 3 0 1 and 3 1 2, all wound like the face itself.
    // A sliver ends the try and the next r starts afresh; ds.indexes is written only once a strip
    // is complete.
    for (int r = 0; r < n; r++) {
        strip.clear();
        bool sliver = false;
        for (int i = 0; i < n - 2 - i && !sliver; i++) {
            int a = (n - i + r - 1) % n;
            int b = (i + r) % n;
            int c = (n - i + r - 2) % n;
            sliver = TriangleTooSmall(ds.verts, a, b, c);
            strip.insert(strip.end(), {a, b, c});
            // The second triangle of a step is skipped once the two ends meet: with n = 5 and i =
            // 1 both sides are 2, and 3 1 2 was the last one. An even n ends on a full pair
            // instead.
            if (!sliver && i + 1 != n - i - 2) {
                int d = (i + r + 1) % n;
                sliver = TriangleTooSmall(ds.verts, c, b, d);
                strip.insert(strip.end(), {c, b, d});
            }
        }
        if (!sliver) {
            ds.indexes = strip;
            return true;
        }
    }
    FanFace(ds);
    return false;
}

// ---- meta vertexes shared within one source surface

struct VertBytesHash {
    // FNV-1a over the raw bytes. It has to read the same bytes as VertBytesEqual, or equal
    // vertexes could land in different buckets and be stored twice.
    size_t operator()(const DrawVert& v) const {
        unsigned char bytes[sizeof(DrawVert)];
        std::memcpy(bytes, &v, sizeof bytes);
        uint64_t h = 1469598103934665603ull;
        for (unsigned char byte : bytes) {
            h = (h ^ byte) * 1099511628211ull;
        }
        return static_cast<size_t>(h);
    }
};
struct VertBytesEqual {
    // Comparing bytes is stricter than comparing numbers: 0.0 and -0.0 make two different
    // vertexes.
    bool operator()(const DrawVert& a, const DrawVert& b) const { return std::memcmp(&a, &b, sizeof a) == 0; }
};
// Ten floats and four colour bytes fill the 44 bytes exactly. Padding would hold arbitrary values
// and make equal vertexes look different.
static_assert(sizeof(DrawVert) == 44, "meta vertexes are compared as their 44 bytes");

// Meta vertexes of the current source surface by their bytes: finding the first equal one in
// the surface's range needs no scan of the range. Vertex sharing never crosses source surfaces.
using SharedVerts = std::unordered_map<DrawVert, int, VertBytesHash, VertBytesEqual>;

// The number is the pool's size before the push, so it is the position the new vertex gets.
// `shared` must hold only vertexes of the current source surface, which is why the callers create
// a new map for each one.
int FindMetaVertex(const DrawVert& v, SharedVerts& shared) {
    auto found = shared.find(v);
    if (found != shared.end()) {
        return found->second;
    }
    int number = static_cast<int>(metaVerts.size());
    metaVerts.push_back(v);
    shared.emplace(v, number);
    return number;
}

// Appends the triangle a, b, c with the settings of `source` and returns its number; -1 (and
// nothing appended) for an edge below MIN_META_EDGE or no plane.
int AppendMetaTriangle(const DrawSurf& source, const DrawVert& a, const DrawVert& b, const DrawVert& c,
                       int planeIndex, SharedVerts& shared) {
    Vec3 pa = Pos(a);
    Vec3 pb = Pos(b);
    Vec3 pc = Pos(c);
    // Tested before FindMetaVertex is called, so a rejected triangle leaves no unused vertexes in
    // the pool.
    if (Vec3Length(pa - pb) < MIN_META_EDGE || Vec3Length(pb - pc) < MIN_META_EDGE ||
        Vec3Length(pc - pa) < MIN_META_EDGE) {
        return -1;
    }
    MetaTriangle tri;
    // A valid plane number takes the stored plane, which keeps all triangles of a flat face on
    // exactly the same one. Otherwise, as with the -1 passed for model triangles, the plane is
    // worked out from the three points and tri.planeIndex keeps its default.
    if (planeIndex >= 0 && static_cast<size_t>(planeIndex) < planes.size()) {
        tri.planeIndex = planeIndex;
        tri.planeNormal = planes[static_cast<size_t>(planeIndex)].normal;
        tri.planeDist = planes[static_cast<size_t>(planeIndex)].dist;
    } else if (!PlaneFromTriangle(tri.planeNormal, tri.planeDist, pa, pb, pc)) {
        return -1;
    }
    tri.shader = source.shader;
    tri.fogIndex = source.fogIndex;
    tri.sampleSize = source.sampleSize;
    tri.lightmapAxis = source.lightmapAxis;
    tri.shadowEntity = source.shadowEntity;
    tri.indexes[0] = FindMetaVertex(a, shared);
    tri.indexes[1] = FindMetaVertex(b, shared);
    tri.indexes[2] = FindMetaVertex(c, shared);
    metaTriangles.push_back(tri);
    return static_cast<int>(metaTriangles.size()) - 1;
}

}  // namespace

void ClearMetaTriangles() {
    metaVerts.clear();
    // clear() alone keeps the capacity; this asks for the memory back as well.
    metaVerts.shrink_to_fit();
    metaTriangles.clear();
    metaTriangles.shrink_to_fit();
}

// True means the surface had at least three vertexes and three indexes, even if every triangle was
// then dropped. A surface of another type is left untouched, but an accepted one is cleared
// whatever the result, so callers must be done with its contents.
bool SurfaceToMetaTriangles(int surfaceNum) {
    DrawSurf& ds = drawSurfs.at(static_cast<size_t>(surfaceNum));
    if (ds.surfaceType != DS_FACE && ds.surfaceType != DS_TERRAIN && ds.surfaceType != DS_META) {
        return false;
    }
    // every source surface starts its own range of shared vertexes
    SharedVerts shared;

    bool made = false;
    if (ds.vertCount() >= 3 && ds.indexCount() >= 3) {
        const int vertCount = ds.vertCount();
        for (size_t i = 0; i + 2 < ds.indexes.size(); i += 3) {
            int a = ds.indexes[i];
            int b = ds.indexes[i + 1];
            int c = ds.indexes[i + 2];
            if (a == b || b == c || c == a) {
                continue;
            }
            // a broken index list must not read outside the vertexes
            if (std::min({a, b, c}) < 0 || std::max({a, b, c}) >= vertCount) {
                continue;
            }
            AppendMetaTriangle(ds, ds.verts[static_cast<size_t>(a)], ds.verts[static_cast<size_t>(b)],
                               ds.verts[static_cast<size_t>(c)], ds.planeIndex, shared);
        }
        made = true;
    }
    ClearDrawSurf(ds);
    return made;
}

// Works on the surface's own forceMeta, not on compileOptions.meta. Once the first test is passed
// the surface is cleared and true returned, even if no triangle was kept.
bool ModelSurfaceToMetaTriangles(int surfaceNum) {
    DrawSurf& ds = drawSurfs.at(static_cast<size_t>(surfaceNum));
    if (ds.surfaceType != DS_TRIANGLES || ds.forceMeta == 0 || ds.shader == nullptr ||
        (ds.shader->surfaceFlags & (SURF_POINTLIGHT | SURF_NOLIGHTMAP)) != 0) {
        return false;
    }
    SharedVerts shared;
    const int vertCount = ds.vertCount();
    // Read once before the loop, because the loop overwrites ds.sampleSize.
    const int sampleSize = SurfaceSampleSize(ds);
    for (size_t i = 0; i + 2 < ds.indexes.size(); i += 3) {
        const int a = ds.indexes[i];
        const int b = ds.indexes[i + 1];
        const int c = ds.indexes[i + 2];
        if (a == b || b == c || c == a || std::min({a, b, c}) < 0 || std::max({a, b, c}) >= vertCount) {
            continue;
        }
        const DrawVert& va = ds.verts[static_cast<size_t>(a)];
        const DrawVert& vb = ds.verts[static_cast<size_t>(b)];
        const DrawVert& vc = ds.verts[static_cast<size_t>(c)];
        Vec3 normal;
        float dist = 0;
        if (!PlaneFromTriangle(normal, dist, Pos(va), Pos(vb), Pos(vc))) {
            continue;
        }
        // the settings AppendMetaTriangle copies are the triangle's own: a model bends, so one
        // projection axis cannot serve all of it
        ds.lightmapAxis = LightmapAxisFor(ds.shader, normal);
        ds.sampleSize = sampleSize;
        AppendMetaTriangle(ds, va, vb, vc, -1, shared);
    }
    ClearDrawSurf(ds);
    return true;
}

// Replaces the control points with the vertexes of the flattened mesh and indexes them as
// triangles. On false the surface is still the patch it was.
bool TriangulatePatchSurface(int surfaceNum) {
    DrawSurf& ds = drawSurfs.at(static_cast<size_t>(surfaceNum));
    if (!compileOptions.patchmeta || ds.surfaceType != DS_PATCH || ds.verts.empty()) {
        return false;
    }
    if (ds.patchWidth <= 0 || ds.patchHeight <= 0 ||
        static_cast<size_t>(ds.patchWidth) * static_cast<size_t>(ds.patchHeight) != ds.verts.size()) {
        return false;
    }
    Mesh control{ds.patchWidth, ds.patchHeight, ds.verts};
    // a shader's "korvex_tesssize" caps the spans and keeps every piece, flat or not: the pieces
    // are what its vertexes are lit and blended at
    const float tessSize = ds.shader != nullptr ? ds.shader->patchTessSize : 0;
    Mesh subdivided = SubdivideMeshToError(control, PATCH_META_ERROR, tessSize > 0 ? tessSize : PATCH_META_MIN_LENGTH);
    ProjectMeshOntoCurve(subdivided);
    Mesh mesh = tessSize > 0 ? subdivided : RemoveFlatMeshLines(subdivided);

    ds.verts = std::move(mesh.verts);
    // The type must change here, because SurfaceToMetaTriangles refuses DS_PATCH.
    ds.surfaceType = DS_META;
    ds.indexes.clear();
    const int width = mesh.width;
    for (int y = 0; y + 1 < mesh.height; y++) {
        for (int x = 0; x + 1 < width; x++) {
            int i = y * width + x;
            // Two triangles for each quad, sharing the diagonal from i to i + width + 1. In a mesh
            // 3 wide the first quad gives 0 3 4 and 0 4 1; a 3 x 3 mesh makes 4 quads and 24
            // indexes.
            ds.indexes.insert(ds.indexes.end(), {i, i + width, i + width + 1, i, i + width + 1, i + 1});
        }
    }
    AnalyzeSurfaces(1, surfaceNum);
    return true;
}

MetaTriangleCounts MakeEntityMetaTriangles(int entityNum) {
    PrintLevel(MSG_VERBOSE, "----- MakeEntityMetaTriangles -----\n");
    MetaTriangleCounts counts;
    double start = ElapsedSeconds();
    size_t first = static_cast<size_t>(std::max(entities.at(static_cast<size_t>(entityNum)).firstDrawSurf, 0));
    // The range runs to the end of drawSurfs, so the entity's surfaces must be the last ones
    // added. The end is fixed before the loop.
    size_t end = drawSurfs.size();
    size_t total = end > first ? end - first : 0;
    MetaProgress progress(total);
    for (size_t i = first; i < end; i++) {
        progress.Step(i - first);
        DrawSurf& ds = drawSurfs[i];
        // a surface without a shader cannot say how it is drawn: leave it to the emitter
        if (ds.verts.empty() || ds.shader == nullptr || ds.shader->autosprite != 0) {
            continue;
        }
        bool forced = ds.shader->forceMeta != 0;
        int surfaceNum = static_cast<int>(i);
        if (ds.surfaceType == DS_TRIANGLES) {
            if (ModelSurfaceToMetaTriangles(surfaceNum)) {
                counts.metaSurfaces++;
            }
            continue;
        }
        // Faces need the meta option or a shader that forces it. Surfaces matching neither branch,
        // terrain among them, are passed over unchanged.
        if (ds.surfaceType == DS_FACE && (compileOptions.meta || forced)) {
            if (StripFace(ds)) {
                counts.strippedSurfaces++;
            } else {
                counts.fannedSurfaces++;
            }
            // Run after the cut has changed the indexes, and perhaps the vertexes, and before
            // SurfaceToMetaTriangles copies the surface's settings into the triangles.
            AnalyzeSurfaces(1, surfaceNum);
        } else if (ds.surfaceType == DS_PATCH && (compileOptions.meta || compileOptions.patchmeta || forced)) {
            if (TriangulatePatchSurface(surfaceNum)) {
                counts.patchMetaSurfaces++;
            }
        } else {
            continue;
        }
        // A patch that TriangulatePatchSurface turned down still has its old type, so it is
        // refused here too and stays a patch. A converted patch counts both as a patch meta
        // surface and as a meta surface.
        if (SurfaceToMetaTriangles(surfaceNum)) {
            counts.metaSurfaces++;
        }
    }
    if (total > 0) {
        PrintLevel(MSG_VERBOSE, " (%d)\n", static_cast<int>(ElapsedSeconds() - start));
    }
    PrintLevel(MSG_VERBOSE, "%9d total meta surfaces\n", counts.metaSurfaces);
    PrintLevel(MSG_VERBOSE, "%9d stripped surfaces\n", counts.strippedSurfaces);
    PrintLevel(MSG_VERBOSE, "%9d fanned surfaces\n", counts.fannedSurfaces);
    PrintLevel(MSG_VERBOSE, "%9d patch meta surfaces\n", counts.patchMetaSurfaces);
    PrintLevel(MSG_VERBOSE, "%9d meta verts\n", static_cast<int>(metaVerts.size()));
    PrintLevel(MSG_VERBOSE, "%9d meta triangles\n", static_cast<int>(metaTriangles.size()));
    TidyEntitySurfaces(entityNum);
    return counts;
}

}  // namespace korvex
