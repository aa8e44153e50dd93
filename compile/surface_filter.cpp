/*
 * Turns an entity's compile-time surfaces into records of the written lumps and names each record
 * in the tree leaves it reaches. FilterDrawsurfsIntoTree takes one surface at a time: it adds fur
 * layers and flares, shifts texture coordinates, filters the shape down the tree, and writes the
 * surface if a leaf took it. The leaf references come first and hold the number the next record
 * will get, so filtering and writing must stay paired. Faces get their triangles only at writing,
 * from StripFace or FanFace. Index lists already present in the index table are shared through
 * FindIndexRun.
 */
#include "compile/surface_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "common/debug_colors.h"
#include "common/entities.h"
#include "common/mesh.h"
#include "common/messages.h"
#include "common/planes.h"
#include "common/shaders.h"
#include "compile/bsp_portals.h"
#include "compile/compile_options.h"
#include "compile/map_parser.h"
#include "compile/surface_model.h"
#include "compile/surface_write_tree.h"

namespace korvex {

// Running totals since the last ResetSurfaceFilter, added to by the strip and fan code,
// FindIndexRun and the main loop. The printed stripped, fanned, type and redundant counts
// therefore grow from entity to entity, while references and written surfaces are counted per
// call.
FilterCounters filterCounters;

namespace {

// ---- the index of the index table
//
// FindIndexRun's answer is the first start j whose `count` values equal the list. Every such j
// begins with the list's first three values, so the starts are kept in buckets keyed by the
// triple at j, in increasing order; only a bucket's starts need comparing, and the first full
// match is the scan's answer. The table only grows between StartCompiledTables and the save;
// new starts are added before every lookup, and a table that shrank is indexed again.
struct TripleKey {
    int32_t a, b, c;
    bool operator==(const TripleKey&) const = default;
};

struct TripleHash {
    size_t operator()(const TripleKey& k) const {
        uint64_t h = static_cast<uint32_t>(k.a);
        h = h * 0x9E3779B97F4A7C15ull + static_cast<uint32_t>(k.b);
        h = h * 0x9E3779B97F4A7C15ull + static_cast<uint32_t>(k.c);
        return static_cast<size_t>(h ^ (h >> 29));
    }
};

struct IndexRunIndex {
    std::unordered_map<TripleKey, std::vector<int32_t>, TripleHash> starts;
    size_t indexedSize = 0;  // the table size the buckets cover

    void Clear() {
        starts.clear();
        indexedSize = 0;
    }

    void CatchUp() {
        size_t size = lumpDrawIndexes.size();
        if (size < indexedSize) {
            Clear();
        }
        // the starts whose triple became complete since the last lookup
        size_t from = indexedSize >= 2 ? indexedSize - 2 : 0;
        // A start j needs j + 2 inside the table. After a lookup at size 5 the starts 0..2 are in;
        // at size 7 the loop begins at 3 and adds 3 and 4, so no start is entered twice and each
        // bucket stays in rising order.
        for (size_t j = from; j + 2 < size; ++j) {
            TripleKey key{lumpDrawIndexes[j], lumpDrawIndexes[j + 1], lumpDrawIndexes[j + 2]};
            starts[key].push_back(static_cast<int32_t>(j));
        }
        indexedSize = std::max(indexedSize, size);
    }
};

IndexRunIndex indexRunIndex;

// Reads `count` values from j without a bounds check, so callers must keep j + count within the
// table.
bool RunMatchesAt(size_t j, int count, const int* indexes) {
    return std::equal(indexes, indexes + count, lumpDrawIndexes.begin() + static_cast<ptrdiff_t>(j));
}

// ---- references

int ReferenceSurfaceInLeaf(Node* node) {
    if (node->planeIndex != -1 || node->isOpaque) {
        return 0;
    }
    // The number the surface's record will get, as nothing has been appended for it yet. This
    // holds only while each surface that got a reference is written before the next one is
    // filtered.
    int outputIndex = static_cast<int>(lumpDrawSurfaces.size());
    // all references to one surface are made while it alone is filtered, so a repeat can only
    // be the newest entry
    if (!node->surfaceRefs.empty() && node->surfaceRefs.back().outputIndex == outputIndex) {
        return 0;
    }
    node->surfaceRefs.push_back(SurfaceRef{outputIndex});
    return 1;
}

int ReferenceInAllLeaves_r(Node* node) {
    if (node->planeIndex != -1) {
        return ReferenceInAllLeaves_r(node->children[0]) + ReferenceInAllLeaves_r(node->children[1]);
    }
    return ReferenceSurfaceInLeaf(node);
}

int FilterTriangleAsWinding(const DrawVert& a, const DrawVert& b, const DrawVert& c, const DrawSurf& ds,
                            Node* head) {
    Winding w = AllocWinding(3);
    w.numpoints = 3;
    w.p[0] = Vec3{a.xyz[0], a.xyz[1], a.xyz[2]};
    w.p[1] = Vec3{b.xyz[0], b.xyz[1], b.xyz[2]};
    w.p[2] = Vec3{c.xyz[0], c.xyz[1], c.xyz[2]};
    return FilterSurfaceWinding_r(w, ds, head);
}

Vec3 VertPosition(const DrawVert& v) { return Vec3{v.xyz[0], v.xyz[1], v.xyz[2]}; }

int FilterFaceSurface(const DrawSurf& ds, Tree& tree) {
    return FilterSurfaceWinding_r(WindingFromDrawSurf(ds), ds, tree.headNode);
}

int FilterPatchSurface(const DrawSurf& ds, Tree& tree) {
    Mesh control;
    control.width = ds.patchWidth;
    control.height = ds.patchHeight;
    control.verts = ds.verts;
    Mesh mesh = SubdivideMeshToError(control, 8.0f, 32.0f);
    int refs = 0;
    for (int y = 0; y + 1 < mesh.height; ++y) {
        for (int x = 0; x + 1 < mesh.width; ++x) {
            auto at = [&](int cx, int cy) -> const DrawVert& {
                return mesh.verts[static_cast<size_t>(cy * mesh.width + cx)];
            };
            // Each cell becomes two triangles that share the diagonal from (x + 1, y) to (x, y +
            // 1), since the four corners of a curved cell need not lie in one plane.
            refs += FilterTriangleAsWinding(at(x, y), at(x + 1, y), at(x, y + 1), ds, tree.headNode);
            refs += FilterTriangleAsWinding(at(x + 1, y), at(x + 1, y + 1), at(x, y + 1), ds, tree.headNode);
        }
    }
    // The vertexes go down once more as points: FilterSurfacePoint_r takes both sides within 0.1
    // of a plane, so leaves that a vertex only touches are referenced too. Leaves already holding
    // the surface add nothing to refs.
    for (const DrawVert& v : mesh.verts) {
        refs += FilterSurfacePoint_r(VertPosition(v), ds, tree.headNode);
    }
    return refs;
}

int FilterTriangleSurface(const DrawSurf& ds, Tree& tree) {
    int refs = 0;
    int vertCount = ds.vertCount();
    for (int i = 0; i + 2 < ds.indexCount(); i += 3) {
        int a = ds.indexes[static_cast<size_t>(i)];
        int b = ds.indexes[static_cast<size_t>(i + 1)];
        int c = ds.indexes[static_cast<size_t>(i + 2)];
        // a bad index is reported and written as 0 later; it must not be read here
        if (a < 0 || b < 0 || c < 0 || a >= vertCount || b >= vertCount || c >= vertCount) {
            continue;
        }
        refs += FilterTriangleAsWinding(ds.verts[static_cast<size_t>(a)], ds.verts[static_cast<size_t>(b)],
                                        ds.verts[static_cast<size_t>(c)], ds, tree.headNode);
    }
    for (const DrawVert& v : ds.verts) {
        refs += FilterSurfacePoint_r(VertPosition(v), ds, tree.headNode);
    }
    return refs;
}

int FilterFlareSurface(const DrawSurf& ds, Tree& tree) {
    return FilterSurfacePoint_r(ds.lightmapOrigin, ds, tree.headNode);
}

// ---- writing

int32_t AxisCode(const Vec3& axis) {
    // The top two bits name the axis: 01 for x, 10 for y, 11 for z, and 00 for a zero or tilted
    // one. The comparison is exact, so an axis along a negative direction also gives 00.
    if (axis.x == 1 && axis.y == 0 && axis.z == 0) {
        return 0x40000000;
    }
    if (axis.x == 0 && axis.y == 1 && axis.z == 0) {
        return static_cast<int32_t>(0x80000000u);
    }
    if (axis.x == 0 && axis.y == 0 && axis.z == 1) {
        return static_cast<int32_t>(0xC0000000u);
    }
    return 0;
}

void CopyVec(float out[3], const Vec3& v) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

// The fields triangles and patches share: shader, patch size, fog, lightmap block and words.
void FillCommonRecord(BSPDrawSurface& out, const DrawSurf& ds) {
    out.shaderNum = AddShaderRecord(compileOptions.debugSurfaces ? "debugsurfaces" : ds.shader->name);
    out.patchWidth = ds.patchWidth;
    out.patchHeight = ds.patchHeight;
    out.fogNum = ds.fogIndex;
    out.lightmapNum = ds.lightmapIndex;
    out.lightmapX = ds.lightmapX;
    out.lightmapY = ds.lightmapY;
    // Two values in one word, the sample size above the 16-bit width: sample size 16 and width 128
    // give 0x00100080. The largest sample size, 16384, still leaves the sign bit clear.
    out.lightmapWidth = static_cast<int32_t>((static_cast<uint32_t>(ds.sampleSize) << 16) |
                                             static_cast<uint32_t>(ds.lightmapWidth));
    // The axis code takes the top two bits, so the height must stay below 2^30: the z axis and
    // height 64 give 0xC0000040.
    out.lightmapHeight = AxisCode(ds.lightmapAxis) | ds.lightmapHeight;
}

void WriteSurfaceVerts(const DrawSurf& ds, size_t record, size_t tableIndex) {
    lumpDrawSurfaces[record].firstVert = static_cast<int32_t>(lumpDrawVerts.size());
    lumpDrawSurfaces[record].numVerts = ds.vertCount();
    for (const DrawVert& in : ds.verts) {
        if (lumpDrawVerts.size() >= MAX_MAP_DRAW_VERTS) {
            FatalError("MAX_MAP_DRAW_VERTS");
        }
        DrawVert& out = IncDrawVerts();
        out = in;
        // Only the written copy is moved. For an inverted shader the normals are already flipped
        // here, so the offset then goes the other way.
        if (ds.shader->surfaceOffset != 0) {
            for (int k = 0; k < 3; ++k) {
                out.xyz[k] += ds.shader->surfaceOffset * out.normal[k];
            }
        }
        if (compileOptions.debugSurfaces) {
            std::memcpy(out.color, DEBUG_COLORS[tableIndex % NUM_DEBUG_COLORS], 3);
        }
    }
}

void WriteSurfaceIndexes(const DrawSurf& ds, size_t record) {
    int count = ds.indexCount();
    // A result equal to the table size means that no run was found or that the list has fewer than
    // three indexes, and the list is appended there. Anything smaller is the start of an equal run
    // already in the table, and nothing is added.
    int first = FindIndexRun(count, ds.indexes.data());
    lumpDrawSurfaces[record].firstIndex = first;
    lumpDrawSurfaces[record].numIndexes = count;
    if (first != static_cast<int>(lumpDrawIndexes.size())) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        int index = ds.indexes[static_cast<size_t>(i)];
        if (lumpDrawIndexes.size() >= MAX_MAP_DRAW_INDEXES) {
            FatalError("MAX_MAP_DRAW_INDEXES");
        }
        // Patches are left out because a planar one carries the bits of six floats here, which
        // must go through unchanged.
        if (ds.surfaceType != DS_PATCH && (index < 0 || index >= ds.vertCount())) {
            PrintLevel(MSG_STANDARD, "WARNING: %d %s has invalid index %d (%d)\n",
                       static_cast<int>(lumpDrawSurfaces.size()), ds.shader->name.c_str(), index, i);
            index = 0;
        }
        lumpDrawIndexes.push_back(index);
    }
}

size_t AppendSurfaceRecord() {
    AppendLumpRecord(lumpDrawSurfaces, MAX_MAP_DRAW_SURFS, "MAX_MAP_DRAW_SURFS");
    return lumpDrawSurfaces.size() - 1;
}

bool HasAxis(const Vec3& v) { return v.x != 0 || v.y != 0 || v.z != 0; }

void WriteTriangleSurface(DrawSurf& ds, size_t tableIndex) {
    // Swapping two corners of every triangle turns its winding round, (0, 1, 2) to (1, 0, 2), and
    // the normals are negated to match. The surface itself is changed, so this must run only once,
    // and before the vertexes and indexes are copied out.
    if (ds.shader->invert) {
        for (size_t i = 0; i + 2 < ds.indexes.size(); i += 3) {
            std::swap(ds.indexes[i], ds.indexes[i + 1]);
        }
        for (DrawVert& v : ds.verts) {
            for (float& n : v.normal) {
                n = -n;
            }
        }
        Vec3Negate(ds.lightmapVecs[2]);
    }
    size_t record = AppendSurfaceRecord();
    BSPDrawSurface& out = lumpDrawSurfaces[record];
    // The record type follows the lightmap axis, not isPlanar: a face with a zero axis is written
    // as triangle soup. isPlanar decides only whether the normal is stored below.
    bool planar = HasAxis(ds.lightmapAxis) && ds.surfaceType != DS_TRIANGLES && ds.surfaceType != DS_FOGHULL;
    out.surfaceType = planar ? MST_PLANAR : MST_TRIANGLE_SOUP;
    FillCommonRecord(out, ds);
    CopyVec(out.lightmapOrigin, ds.lightmapOrigin);
    CopyVec(out.lightmapVecs[0], ds.lightmapVecs[0]);
    CopyVec(out.lightmapVecs[1], ds.lightmapVecs[1]);
    if (ds.isPlanar) {
        CopyVec(out.lightmapVecs[2], ds.lightmapVecs[2]);
    }
    WriteSurfaceVerts(ds, record, tableIndex);
    WriteSurfaceIndexes(ds, record);
}

void WriteFaceSurface(DrawSurf& ds, size_t tableIndex) {
    // Gives the face its index list and has it analysed again. This has to come before the
    // inversion, which swaps those indexes and negates the normal.
    StripFace(ds);
    WriteTriangleSurface(ds, tableIndex);
}

void WritePatchSurface(DrawSurf& ds, size_t tableIndex) {
    if (ds.shader->invert) {
        for (DrawVert& v : ds.verts) {
            for (float& n : v.normal) {
                n = -n;
            }
        }
        // Reversing each row turns the mesh over without touching indexes: a, b, c becomes c, b,
        // a, and the middle vertex of an odd row stays.
        for (int y = 0; y < ds.patchHeight; ++y) {
            DrawVert* row = ds.verts.data() + static_cast<ptrdiff_t>(y) * ds.patchWidth;
            for (int x = 0; x < ds.patchWidth / 2; ++x) {
                std::swap(row[x], row[ds.patchWidth - 1 - x]);
            }
        }
        Vec3Negate(ds.lightmapVecs[2]);
    }
    size_t record = AppendSurfaceRecord();
    BSPDrawSurface& out = lumpDrawSurfaces[record];
    out.surfaceType = MST_PATCH;
    FillCommonRecord(out, ds);
    if (ds.planeIndex != -1) {
        // the light stage reads a planar patch's lightmap steps back from its six indexes
        float steps[6] = {ds.lightmapVecs[0].x, ds.lightmapVecs[0].y, ds.lightmapVecs[0].z,
                          ds.lightmapVecs[1].x, ds.lightmapVecs[1].y, ds.lightmapVecs[1].z};
        // Any earlier index list is replaced. The steps travel here because the record's first two
        // lightmap vectors carry the LOD bounds for patches.
        ds.indexes.assign(6, 0);
        std::memcpy(ds.indexes.data(), steps, sizeof(steps));
    }
    CopyVec(out.lightmapOrigin, ds.lightmapOrigin);
    CopyVec(out.lightmapVecs[0], ds.patchBounds[0]);
    CopyVec(out.lightmapVecs[1], ds.patchBounds[1]);
    if (ds.planeIndex != -1) {
        CopyVec(out.lightmapVecs[2], ds.lightmapVecs[2]);
    }
    WriteSurfaceVerts(ds, record, tableIndex);
    WriteSurfaceIndexes(ds, record);
}

// No vertexes or indexes are written: the flare's place is the lightmap origin, its colour the
// first lightmap vector and its normal the third, as MakeSurfaceFlare sets them.
void WriteFlareSurface(const DrawSurf& ds) {
    size_t record = AppendSurfaceRecord();
    BSPDrawSurface& out = lumpDrawSurfaces[record];
    out.surfaceType = MST_FLARE;
    out.shaderNum = AddShaderRecord(ds.shader->name);
    out.fogNum = ds.fogIndex;
    CopyVec(out.lightmapOrigin, ds.lightmapOrigin);
    for (int k = 0; k < 3; ++k) {
        CopyVec(out.lightmapVecs[k], ds.lightmapVecs[k]);
    }
}

// Filters one surface by its type; the number of references made.
int FilterByType(const DrawSurf& ds, Tree& tree) {
    switch (ds.surfaceType) {
    case DS_FACE:
        return FilterFaceSurface(ds, tree);
    case DS_PATCH:
        return FilterPatchSurface(ds, tree);
    case DS_TRIANGLES:
    case DS_TERRAIN:
    case DS_META:
        return FilterTriangleSurface(ds, tree);
    case DS_FLARE:
        // a flare is written only with -flares; references to a surface that is never written
        // would name whatever surface takes its number next
        return compileOptions.emitFlares ? FilterFlareSurface(ds, tree) : 0;
    case DS_FOGHULL:
        // The hull is named in every non-opaque leaf without testing its shape against the tree.
        return ReferenceInAllLeaves_r(tree.headNode);
    default:
        return 0;
    }
}

void WriteByType(DrawSurf& ds, size_t tableIndex) {
    switch (ds.surfaceType) {
    case DS_FACE:
        WriteFaceSurface(ds, tableIndex);
        break;
    case DS_PATCH:
        WritePatchSurface(ds, tableIndex);
        break;
    case DS_FLARE:
        WriteFlareSurface(ds);
        break;
    default:
        WriteTriangleSurface(ds, tableIndex);
        break;
    }
}

const char* SurfaceTypeLabel(int type) {
    if (type == DS_FOGHULL) {
        return FOG_HULL_LABEL;
    }
    return type >= 0 && type < NUM_SURFACE_TYPES ? surfaceTypeLabels[type] : surfaceTypeLabels[DS_NONE];
}

// AnalyzeSurfaces works by table index, so the index is recovered from the address; a surface held
// outside the table is left as it is.
void ReanalyzeSurface(const DrawSurf& ds) {
    if (!drawSurfs.empty() && &ds >= drawSurfs.data() && &ds < drawSurfs.data() + drawSurfs.size()) {
        AnalyzeSurfaces(1, static_cast<int>(&ds - drawSurfs.data()));
    }
}

void PrintFilterCounts(int references, int written) {
    PrintLevel(MSG_VERBOSE, "%9d references\n", references);
    PrintLevel(MSG_VERBOSE, "%9d (%d) emitted drawsurfs\n", written, static_cast<int>(lumpDrawSurfaces.size()));
    PrintLevel(MSG_VERBOSE, "%9d stripped face surfaces\n", filterCounters.strippedFaces);
    PrintLevel(MSG_VERBOSE, "%9d fanned face surfaces\n", filterCounters.fannedFaces);
    for (int type = 0; type < NUM_SURFACE_TYPES; ++type) {
        PrintLevel(MSG_VERBOSE, "%9d %s surfaces\n", filterCounters.typeCounts[type], SurfaceTypeLabel(type));
    }
    PrintLevel(MSG_VERBOSE, "%9d redundant indexes supressed, saving %d Kbytes\n", filterCounters.redundantIndexes,
               filterCounters.redundantIndexes * 4 / 1024);
}

}  // namespace

// Needed whenever the index table is restarted: CatchUp notices a shorter table only at a lookup,
// so a table emptied and refilled past its old size between two lookups would keep stale buckets.
void ResetSurfaceFilter() {
    filterCounters = FilterCounters{};
    indexRunIndex.Clear();
}

// ---- the main step

void FilterDrawsurfsIntoTree(int entityNum, Tree& tree) {
    PrintLevel(MSG_VERBOSE, "----- FilterDrawsurfsIntoTree -----\n");
    int references = 0;
    int written = 0;
    // fur layers and flares are appended while the loop runs: the size is read every time
    for (size_t i = static_cast<size_t>(entities[static_cast<size_t>(entityNum)].firstDrawSurf); i < drawSurfs.size();
         ++i) {
        DrawSurf* ds = &drawSurfs[i];
        if ((ds->verts.empty() && ds->surfaceType != DS_FLARE) || ds->shader == nullptr) {
            continue;
        }
        if (ds->shader->furLayers > 0) {
            // The copies land at the end of the table, where this loop reaches them later;
            // isFurLayer keeps them from growing layers of their own.
            MakeFurLayers(*ds);
        }
        if (!ds->shader->flareShader.empty()) {
            MakeSurfaceFlare(*ds);
        }
        // The shift comes after the fur copies were taken, so each copy starts from unshifted
        // coordinates and is measured in its own turn. The result is not used: a surface over the
        // limit is written all the same.
        MeasureTextureRange(*ds);
        if (!ds->shader->globalTexture) {
            for (DrawVert& v : ds->verts) {
                v.st[0] += ds->texBias[0];
                v.st[1] += ds->texBias[1];
            }
        }

        int refs = FilterByType(*ds, tree);
        // No leaf took the surface, so it is dropped and its number goes to the next one that is
        // written.
        if (refs == 0) {
            continue;
        }
        size_t before = lumpDrawSurfaces.size();
        WriteByType(*ds, i);
        references += refs;
        if (lumpDrawSurfaces.size() == before) {
            continue;
        }
        ++written;
        filterCounters.typeCounts[ds->surfaceType]++;
        if (ds->shadowEntity > 0) {
            ListModelSurface(ds->shadowEntity, static_cast<int>(before));
        }
        const BSPDrawSurface& out = lumpDrawSurfaces.back();
        if (out.numVerts == 3 && out.numIndexes > 3) {
            PrintLevel(MSG_STANDARD, "\nWARNING: Potentially bad %s surface (%d: %d, %d)\n     %s\n",
                       SurfaceTypeLabel(ds->surfaceType), static_cast<int>(before), 3, out.numIndexes,
                       ds->shader->name.c_str());
        }
    }
    PrintFilterCounts(references, written);
}

// ---- filtering helpers

int FilterSurfacePoint_r(const Vec3& point, const DrawSurf& ds, Node* node) {
    if (node->planeIndex == -1) {
        return ReferenceSurfaceInLeaf(node);
    }
    const Plane& plane = planes[static_cast<size_t>(node->planeIndex)];
    float d = DotProduct(plane.normal, point) - plane.dist;
    int refs = 0;
    // Within 0.1 of the plane both tests pass and the point goes down both sides: d = 0.05 visits
    // both children, d = 0.5 only the front one.
    if (d >= -0.1f) {
        refs += FilterSurfacePoint_r(point, ds, node->children[0]);
    }
    if (d <= 0.1f) {
        refs += FilterSurfacePoint_r(point, ds, node->children[1]);
    }
    return refs;
}

int FilterSurfaceWinding_r(const Winding& w, const DrawSurf& ds, Node* node) {
    if (node->planeIndex == -1) {
        return ReferenceSurfaceInLeaf(node);
    }
    // A surface lying in the node's plane is sent whole to the side it faces rather than clipped
    // against its own plane. The two facings of a plane differ in the last bit of the number: at a
    // node on plane 6, a surface on plane 6 goes to children[0] and one on plane 7 to children[1].
    // A surface without a plane, -1, matches neither and is clipped.
    if (ds.planeIndex == node->planeIndex) {
        return FilterSurfaceWinding_r(w, ds, node->children[0]);
    }
    if (ds.planeIndex == (node->planeIndex ^ 1)) {
        return FilterSurfaceWinding_r(w, ds, node->children[1]);
    }
    const Plane& plane = planes[static_cast<size_t>(node->planeIndex)];
    std::optional<Winding> front;
    std::optional<Winding> back;
    ClipWinding(w, plane.normal, plane.dist, 0.1f, front, back);
    int refs = 0;
    if (front) {
        refs += FilterSurfaceWinding_r(*front, ds, node->children[0]);
    }
    if (back) {
        refs += FilterSurfaceWinding_r(*back, ds, node->children[1]);
    }
    return refs;
}

// ---- index runs

int FindIndexRunByScan(int count, const int* indexes) {
    // The plain scan defines the answer FindIndexRun has to give. It uses neither the buckets nor
    // the counters, so the two can be compared.
    int size = static_cast<int>(lumpDrawIndexes.size());
    if (count < 3 || indexes == nullptr || size < count) {
        return size;
    }
    for (int j = 0; j <= size - count; ++j) {
        if (RunMatchesAt(static_cast<size_t>(j), count, indexes)) {
            return j;
        }
    }
    return size;
}

int FindIndexRun(int count, const int* indexes) {
    int size = static_cast<int>(lumpDrawIndexes.size());
    if (count < 3 || indexes == nullptr || size < count) {
        return size;
    }
    // Must come before the search, or runs written since the last lookup would be missed. With the
    // table 0 1 2 0 2 3, the list 0 2 3 finds the bucket {3} and the answer is 3.
    indexRunIndex.CatchUp();
    auto bucket = indexRunIndex.starts.find(TripleKey{indexes[0], indexes[1], indexes[2]});
    if (bucket == indexRunIndex.starts.end()) {
        return size;
    }
    for (int32_t j : bucket->second) {
        // Starts rise within a bucket, so once one leaves no room for `count` values the later
        // ones cannot fit either.
        if (j > size - count) {
            break;
        }
        if (RunMatchesAt(static_cast<size_t>(j), count, indexes)) {
            filterCounters.redundantIndexes += count;
            return j;
        }
    }
    return size;
}

// ---- faces into triangles

bool TriangleTooSmall(const std::vector<DrawVert>& verts, int a, int b, int c) {
    Vec3 pa = VertPosition(verts[static_cast<size_t>(a)]);
    Vec3 ab = VertPosition(verts[static_cast<size_t>(b)]) - pa;
    Vec3 ac = VertPosition(verts[static_cast<size_t>(c)]) - pa;
    // The cross product's length is twice the triangle's area: legs of 2 and 3 at a right angle
    // give 6, and that is what is compared with TOO_SMALL_AREA.
    return Vec3Length(CrossProduct(ab, ac)) < TOO_SMALL_AREA;
}

void StripFace(DrawSurf& ds) {
    if (ds.surfaceType != DS_FACE || ds.verts.empty()) {
        return;
    }
    int n = ds.vertCount();
    if (n == 3) {
        ds.indexes = {0, 1, 2};
        filterCounters.strippedFaces++;
        ReanalyzeSurface(ds);
        return;
    }
    if (3 * (n - 2) > MAX_FACE_INDEXES) {
        FatalError("MAX_indexes exceeded for surface");
    }
    std::vector<int> strip;
    // Each r starts the strip at another corner, and the first start without a sliver wins. The
    // indexes are stored only on success; when every start fails, FanFace gets the untouched
    // vertexes.
    for (int r = 0; r < n; ++r) {
        strip.clear();
        bool sliver = false;
        // The strip closes in from both ends of the outline, up to two triangles a step. For n = 5
        // and r = 0 the first step gives (4, 0, 3) and (3, 0, 1), the second (3, 1, 2); there i +
        // 1 equals n - i - 2, so no second triangle is left. One or two vertexes give an empty
        // list.
        for (int i = 0; i < n - 2 - i && !sliver; ++i) {
            int a = (n - i + r - 1) % n;
            int b = (i + r) % n;
            int c = (n - i + r - 2) % n;
            sliver = TriangleTooSmall(ds.verts, a, b, c);
            strip.insert(strip.end(), {a, b, c});
            if (i + 1 != n - i - 2 && !sliver) {
                int d = (i + r + 1) % n;
                sliver = TriangleTooSmall(ds.verts, c, b, d);
                strip.insert(strip.end(), {c, b, d});
            }
        }
        if (!sliver) {
            ds.indexes = strip;
            filterCounters.strippedFaces++;
            ReanalyzeSurface(ds);
            return;
        }
    }
    FanFace(ds);
}

DrawVert FaceCentreVertex(const std::vector<DrawVert>& verts) {
    const int n = static_cast<int>(verts.size());
    DrawVert centre;
    Vec3 normalSum;
    int colourSum[4] = {};
    for (const DrawVert& v : verts) {
        for (int k = 0; k < 3; ++k) {
            centre.xyz[k] += v.xyz[k];
        }
        for (int k = 0; k < 2; ++k) {
            centre.st[k] += v.st[k];
            centre.lightmap[k] += v.lightmap[k];
        }
        normalSum += Vec3{v.normal[0], v.normal[1], v.normal[2]};
        for (int k = 0; k < 4; ++k) {
            colourSum[k] += v.color[k];
        }
    }
    float inverse = 1.0f / static_cast<float>(n);
    for (int k = 0; k < 3; ++k) {
        centre.xyz[k] *= inverse;
    }
    for (int k = 0; k < 2; ++k) {
        centre.st[k] *= inverse;
        centre.lightmap[k] *= inverse;
    }
    Vec3 normal;
    // Opposed normals can cancel out; the first vertex's normal then stands in for a sum that has
    // no direction.
    if (Vec3Normalize(normalSum, normal) == 0) {
        normal = Vec3{verts[0].normal[0], verts[0].normal[1], verts[0].normal[2]};
    }
    CopyVec(centre.normal, normal);
    for (int k = 0; k < 4; ++k) {
        centre.color[k] = static_cast<uint8_t>(std::min(colourSum[k] / n, 255));
    }
    return centre;
}

void FanFace(DrawSurf& ds) {
    if (ds.surfaceType != DS_FACE || ds.verts.empty()) {
        return;
    }
    int n = ds.vertCount();
    DrawVert centre = FaceCentreVertex(ds.verts);
    // The centre becomes vertex 0 and the corners move up to 1..n; the last triangle closes the
    // ring. Four corners give (0, 1, 2), (0, 2, 3), (0, 3, 4), (0, 4, 1), twelve indexes where a
    // strip needs six.
    ds.verts.insert(ds.verts.begin(), centre);
    ds.indexes.clear();
    for (int i = 1; i <= n; ++i) {
        ds.indexes.insert(ds.indexes.end(), {0, i, i == n ? 1 : i + 1});
    }
    filterCounters.fannedFaces++;
    ReanalyzeSurface(ds);
}

// ---- generated surfaces

void MakeSurfaceFlare(const DrawSurf& ds) {
    if (!compileOptions.emitFlares || ds.verts.empty()) {
        return;
    }
    ShaderInfo* shader = FindShaderInfo(ds.shader->flareShader.empty() ? "flareshader" : ds.shader->flareShader);
    Vec3 normal = ds.lightmapVecs[2];
    Vec3 color = ds.shader->color;
    Vec3 centre;
    for (const DrawVert& v : ds.verts) {
        centre += VertPosition(v);
    }
    centre *= 1.0f / static_cast<float>(ds.vertCount());
    // The flare goes to the end of the table, where the main loop picks it up; having no vertexes,
    // it makes no further flare.
    DrawSurf* flare = AllocDrawSurf(DS_FLARE);
    flare->shader = shader;
    flare->fogIndex = -1;
    flare->lightmapVecs[2] = normal;
    flare->lightmapOrigin = Vec3MulAdd(centre, 2.0f, normal);
    flare->lightmapVecs[0] = color;
}

void MakeFurLayers(DrawSurf& ds) {
    const ShaderInfo* shader = ds.shader;
    if (ds.isFurLayer || shader == nullptr || shader->furLayers < 1) {
        return;
    }
    auto pushOut = [&](DrawSurf& layer, bool fade) {
        for (DrawVert& v : layer.verts) {
            for (int k = 0; k < 3; ++k) {
                v.xyz[k] += shader->furOffset * v.normal[k];
            }
            if (fade) {
                float alpha = static_cast<float>(v.color[3]) - shader->furFade * 255.0f;
                v.color[3] = static_cast<uint8_t>(std::clamp(alpha, 0.0f, 255.0f));
            }
        }
    };
    // The surface itself is the first layer, moved out but not faded. Each copy starts from the
    // layer before, so offsets and fades add up: with furLayers 3, furOffset 2 and furFade 0.5 the
    // layers stand 2, 4 and 6 units out, and an alpha of 255 goes 255, 127, 0.
    pushOut(ds, false);
    const DrawSurf* previous = &ds;
    for (int layer = 2; layer <= shader->furLayers; ++layer) {
        DrawSurf* copy = CopyDrawSurf(previous, ds.shader);
        if (copy == nullptr) {
            return;
        }
        copy->isFurLayer = 1;
        pushOut(*copy, true);
        previous = copy;
    }
}

namespace {

void MakePortalSurfs_r(Node* node, ShaderInfo* shader) {
    if (node->planeIndex != -1) {
        MakePortalSurfs_r(node->children[0], shader);
        MakePortalSurfs_r(node->children[1], shader);
        return;
    }
    if (node->isOpaque) {
        return;
    }
    int c = 0;
    for (Portal* p = node->portals; p != nullptr; p = NextPortalOf(p, node), ++c) {
        // A portal hangs in the lists of both leaves it joins; taking it only from the side of
        // nodes[0] draws it once.
        if (p->nodes[0] != node || p->polygon == nullptr || !Portal_EntityFlood(p)) {
            continue;
        }
        const Winding& w = *p->polygon;
        DrawSurf* ds = AllocDrawSurf(DS_FACE);
        ds->shader = shader;
        ds->isPlanar = 1;
        Vec3 normal = p->plane.normal;
        ds->planeIndex = FindOrCreatePlane(normal, p->plane.dist);
        ds->lightmapVecs[2] = p->plane.normal;
        ds->fogIndex = -1;
        // No indexes are made here; StripFace or FanFace fills them in when the face is written.
        ds->verts.resize(static_cast<size_t>(w.numpoints));
        for (int k = 0; k < w.numpoints; ++k) {
            DrawVert& v = ds->verts[static_cast<size_t>(k)];
            CopyVec(v.xyz, w.p[k]);
            CopyVec(v.normal, p->plane.normal);
            std::memcpy(v.color, DEBUG_COLORS[c % NUM_DEBUG_COLORS], 3);
            v.color[3] = 32;
        }
    }
}

}  // namespace

void MakeDebugPortalSurfs(Tree& tree) {
    PrintLevel(MSG_VERBOSE, "----- MakeDebugPortalSurfs -----\n");
    MakePortalSurfs_r(tree.headNode, FindShaderInfo("debugportals"));
}

void MakeFogHullSurfs(int entityNum, Tree& tree, const std::string& shaderName) {
    (void)entityNum;
    (void)tree;
    if (shaderName.empty()) {
        return;
    }
    PrintLevel(MSG_VERBOSE, "----- MakeFogHullSurfs -----\n");
    Vec3 lo = worldMins - Vec3{128, 128, 128};
    Vec3 hi = worldMaxs + Vec3{128, 128, 128};
    // Corners 0..3 go round the bottom of the box and corner k + 4 lies straight above corner k.
    // The index list below relies on this order: 36 indexes, two triangles for each of the six
    // sides.
    const Vec3 corners[8] = {{lo.x, lo.y, lo.z}, {lo.x, hi.y, lo.z}, {hi.x, hi.y, lo.z}, {hi.x, lo.y, lo.z},
                             {lo.x, lo.y, hi.z}, {lo.x, hi.y, hi.z}, {hi.x, hi.y, hi.z}, {hi.x, lo.y, hi.z}};
    DrawSurf* ds = AllocDrawSurf(DS_FOGHULL);
    ds->shader = FindShaderInfo(shaderName);
    ds->fogIndex = -1;
    ds->verts.resize(8);
    for (size_t k = 0; k < 8; ++k) {
        CopyVec(ds->verts[k].xyz, corners[k]);
    }
    ds->indexes = {0, 1, 2, 0, 2, 3, 4, 7, 5, 5, 7, 6, 1, 5, 6, 1, 6, 2,
                   0, 4, 5, 0, 5, 1, 2, 6, 7, 2, 7, 3, 3, 7, 4, 3, 4, 0};
}

}  // namespace korvex
