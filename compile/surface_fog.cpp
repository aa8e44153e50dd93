#include "compile/surface_fog.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/bsp_file.h"
#include "common/entities.h"
#include "common/feedback.h"
#include "common/messages.h"
#include "common/planes.h"
#include "common/shaders.h"
#include "common/winding.h"
#include "compile/compile_options.h"
#include "compile/map_brush.h"
#include "compile/map_parser.h"
#include "compile/surface.h"

namespace korvex {

namespace {

// Points within this of a fog side are on it when a face is cut.
constexpr float FOG_CLIP_EPSILON = 0.1f;
// Mesh vertexes within this of the plane count neither as front nor as back.
constexpr float MESH_ON_EPSILON = 0.1f;
// Only the axial sides (0..5) and the first side past them may be a fog's visible side.
constexpr int MAX_VISIBLE_SIDE = 6;
// A patch is cut only by the brush's -Z and +Z sides.
constexpr int FOG_BOTTOM_SIDE = 4;
constexpr int FOG_TOP_SIDE = 5;

Vec3 VertPosition(const DrawVert& v) { return Vec3{v.xyz[0], v.xyz[1], v.xyz[2]}; }

const Plane* SidePlane(const BrushSide& side) {
    if (side.planeIndex < 0 || static_cast<size_t>(side.planeIndex) >= planes.size()) {
        return nullptr;
    }
    return &planes[static_cast<size_t>(side.planeIndex)];
}

// True when the surface's vertex bounds miss the brush's bounds on some axis (touching is not
// missing); a surface without vertexes always misses.
bool SurfaceMissesBrush(const DrawSurf& ds, const Brush& brush) {
    if (ds.verts.empty()) {
        return true;
    }
    Vec3 mins;
    Vec3 maxs;
    ResetBounds(mins, maxs);
    for (const DrawVert& v : ds.verts) {
        ExtendBounds(VertPosition(v), mins, maxs);
    }
    for (int axis = 0; axis < 3; axis++) {
        if (mins[axis] > brush.maxBounds[axis] || maxs[axis] < brush.minBounds[axis]) {
            return true;
        }
    }
    return false;
}

// The position of `side` among the brush's sides, or -1.
int SidePosition(const Brush& brush, const BrushSide* side) {
    for (size_t k = 0; k < brush.sides.size(); k++) {
        if (&brush.sides[k] == side) {
            return static_cast<int>(k);
        }
    }
    return -1;
}

// A face surface of piece `w` of surface `surfaceNum`, appended last; returns its index, or -1
// when no surface could be made. The face maker also adds cel-shaded and clone copies, but the
// surface being cut already has its own copies (they are cut on their own): those extra records
// are dropped, and the piece takes the cut surface's shader and plane so that a piece of a copy
// stays a piece of that copy.
int AppendFacePiece(int entityNum, size_t surfaceNum, const Winding& w) {
    size_t before = drawSurfs.size();
    const DrawSurf& ds = drawSurfs[surfaceNum];
    DrawSurf* piece = DrawSurfaceForSide(entityNum, *ds.brush, *ds.side, w);
    if (piece == nullptr) {
        return -1;
    }
    drawSurfs.erase(drawSurfs.begin() + static_cast<std::ptrdiff_t>(before + 1), drawSurfs.end());
    DrawSurf& made = drawSurfs[before];
    const DrawSurf& source = drawSurfs[surfaceNum];
    made.shader = source.shader;
    made.isPlanar = source.isPlanar;
    made.planeIndex = source.planeIndex;
    made.ownedSide = source.ownedSide;
    made.fogIndex = source.fogIndex;
    return static_cast<int>(before);
}

// Fatal "MAX_BRUSH_SIDES" for a face chop, showing the face to the editor.
[[noreturn]] void FaceChopOverflow(const DrawSurf& ds) {
    std::vector<Vec3> points;
    for (const DrawVert& v : ds.verts) {
        points.push_back(VertPosition(v));
    }
    SendWindingMessage("MAX_BRUSH_SIDES", points.data(), static_cast<int>(points.size()), true);
    FatalError("MAX_BRUSH_SIDES");  // not reached: an error winding message ends the run
}

// Two distances lie on the same side when both are below 0 or both are not.
bool SameSide(float a, float b) { return (a < 0) == (b < 0); }

// The blend of two mesh vertexes at fraction t for a crossing column: every float field
// interpolated, colour and alpha 0.
DrawVert CrossingVert(const DrawVert& a, const DrawVert& b, float t) {
    DrawVert out;
    for (int k = 0; k < 3; k++) {
        out.xyz[k] = a.xyz[k] + t * (b.xyz[k] - a.xyz[k]);
        out.normal[k] = a.normal[k] + t * (b.normal[k] - a.normal[k]);
    }
    for (int k = 0; k < 2; k++) {
        out.st[k] = a.st[k] + t * (b.st[k] - a.st[k]);
        out.lightmap[k] = a.lightmap[k] + t * (b.lightmap[k] - a.lightmap[k]);
    }
    return out;
}

// The plane distances of every vertex, row by row as the vertexes are.
std::vector<float> MeshDistances(const Mesh& mesh, const Vec3& normal, float dist, int& front, int& back) {
    std::vector<float> d(mesh.verts.size());
    front = 0;
    back = 0;
    for (size_t n = 0; n < mesh.verts.size(); n++) {
        d[n] = DotProduct(VertPosition(mesh.verts[n]), normal) - dist;
        if (d[n] > MESH_ON_EPSILON) {
            front++;
        } else if (d[n] < -MESH_ON_EPSILON) {
            back++;
        }
    }
    return d;
}

// The first column c of row 0 whose distance and the next lie on different sides, or -1.
int FirstCrossing(const Mesh& mesh, const std::vector<float>& d) {
    for (int i = 0; i + 1 < mesh.width; i++) {
        if (!SameSide(d[static_cast<size_t>(i)], d[static_cast<size_t>(i + 1)])) {
            return i;
        }
    }
    return -1;
}

// True when every row after the first crosses between columns c and c + 1 and nowhere else;
// otherwise prints why the patch cannot be cut.
bool RowsCrossAt(const Mesh& mesh, const std::vector<float>& d, int c) {
    for (int j = 1; j < mesh.height; j++) {
        const float* row = d.data() + static_cast<size_t>(j) * static_cast<size_t>(mesh.width);
        for (int i = 0; i + 1 < mesh.width; i++) {
            if (i != c && !SameSide(row[i], row[i + 1])) {
                PrintMessage("multiple crossing points for patch -- can't clip\n");
                return false;
            }
        }
        if (SameSide(row[c], row[c + 1])) {
            PrintMessage("differing crossing points for patch -- can't clip\n");
            return false;
        }
    }
    return true;
}

// A mesh of `height` rows and `width` columns (made odd by doubling the crossing column).
Mesh EmptyPiece(int width, int height, bool& doubled) {
    doubled = width % 2 == 0;
    if (doubled) {
        width++;
    }
    if (width > MAX_PATCH_SIZE) {
        FatalError("MAX_PATCH_SIZE after split");
    }
    Mesh piece;
    piece.width = width;
    piece.height = height;
    piece.verts.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    return piece;
}

// Splits the mesh between columns c and c + 1 into A (columns 0..c and the crossing column) and
// B (the crossing column and columns c + 1 on).
void SplitMeshAtColumn(const Mesh& mesh, const std::vector<float>& d, int c, Mesh& a, Mesh& b) {
    bool doubledA = false;
    bool doubledB = false;
    a = EmptyPiece(c + 2, mesh.height, doubledA);
    b = EmptyPiece(mesh.width - c, mesh.height, doubledB);
    for (int j = 0; j < mesh.height; j++) {
        const size_t row = static_cast<size_t>(j) * static_cast<size_t>(mesh.width);
        DrawVert* rowA = a.verts.data() + static_cast<size_t>(j) * static_cast<size_t>(a.width);
        DrawVert* rowB = b.verts.data() + static_cast<size_t>(j) * static_cast<size_t>(b.width);
        for (int i = 0; i < mesh.width; i++) {
            const DrawVert& v = mesh.verts[row + static_cast<size_t>(i)];
            if (i <= c) {
                rowA[i] = v;
            } else {
                rowB[i - c + (doubledB ? 1 : 0)] = v;
            }
        }
        float dc = d[row + static_cast<size_t>(c)];
        float t = dc / (dc - d[row + static_cast<size_t>(c + 1)]);
        DrawVert cross = CrossingVert(mesh.verts[row + static_cast<size_t>(c)],
                                      mesh.verts[row + static_cast<size_t>(c + 1)], t);
        rowA[c + 1] = cross;
        rowB[0] = cross;
        if (doubledA) {
            rowA[c + 2] = cross;
        }
        if (doubledB) {
            rowB[1] = cross;
        }
    }
}

// Patch surface pieces copy the cut surface (shader, patch, plane, LOD bounds, fog number) and
// take the piece's vertexes.
void AppendPatchPiece(size_t surfaceNum, Mesh& piece) {
    DrawSurf* made = CopyDrawSurf(&drawSurfs[surfaceNum], drawSurfs[surfaceNum].shader);
    if (made == nullptr) {
        made = AllocDrawSurf(DS_PATCH);
        *made = drawSurfs[surfaceNum];
    }
    made->patchWidth = piece.width;
    made->patchHeight = piece.height;
    made->verts = std::move(piece.verts);
    ReleaseMesh(piece);
}

// Cuts and fogs, as fog number `fogNum`, every surface from `first` to the current end of the
// table that lies inside fog `brush`. Surfaces this brush's chops append are left for the later
// fog brushes. With `findVisibleSide` (the world's own pass) a face of the brush itself becomes
// the fog's visible side.
void FogSurfacesInBrush(int entityNum, Brush& brush, int fogNum, size_t first, bool findVisibleSide,
                        FogCounts& counts) {
    const size_t count = drawSurfs.size();
    for (size_t s = first; s < count; s++) {
        if (SurfaceMissesBrush(drawSurfs[s], brush)) {
            continue;
        }
        if (findVisibleSide && drawSurfs[s].brush == &brush) {
            int k = SidePosition(brush, drawSurfs[s].side);
            if (k >= 0 && k <= MAX_VISIBLE_SIDE) {
                if (lumpFogs[static_cast<size_t>(fogNum)].visibleSide != -1) {
                    SendSelectMessage(0, brush.brushIndex, "fog brush has multiple visible sides", false);
                }
                lumpFogs[static_cast<size_t>(fogNum)].visibleSide = k;
            }
        }
        int fogged = 0;
        switch (drawSurfs[s].surfaceType) {
            case DS_FACE: fogged = CutFaceSurfaceByFogBrush(entityNum, s, brush, counts); break;
            case DS_PATCH: fogged = CutPatchSurfaceByFogBrush(entityNum, s, brush, counts); break;
            case DS_TRIANGLES:
            case DS_TERRAIN:
            case DS_META: fogged = 1; break;
            default: fogged = 0; break;
        }
        if (fogged != 0) {
            counts.foggedSurfaces += fogged;
            drawSurfs[s].fogIndex = fogNum;
        }
    }
}

// The first side of the brush whose shader carries the fog bit, or none.
const BrushSide* FogShaderSide(const Brush& brush) {
    for (const BrushSide& side : brush.sides) {
        if (side.shader != nullptr && (side.shader->contentFlags & CONTENTS_FOG) != 0) {
            return &side;
        }
    }
    return nullptr;
}

// Records fog brush `brush` as the next fog, then cuts and fogs every world surface inside it.
void FogSurfacesOfBrush(int entityNum, Brush& brush, FogCounts& counts) {
    BSPFog& fog = AppendLumpRecord(lumpFogs, MAX_MAP_FOGS, "MAX_MAP_FOGS");
    const int fogNum = static_cast<int>(lumpFogs.size()) - 1;
    fog.brushNum = brush.outputIndex;
    fog.visibleSide = -1;
    const BrushSide* fogSide = FogShaderSide(brush);
    if (fogSide == nullptr) {
        return;
    }
    // room for the name and its terminating zero; a longer name is cut short
    const std::string& name = fogSide->shader->name;
    size_t length = std::min(name.size(), sizeof(fog.shader) - 1);
    std::copy_n(name.data(), length, fog.shader);
    FogSurfacesInBrush(entityNum, brush, fogNum, 0, true, counts);
}

// A brush model's surfaces inside the world's fog volumes take those fogs' numbers, cut as the
// world's are. The fogs were recorded by the world's pass, one per world fog brush in list
// order, so the n-th fog brush is fog n; no record is added or changed.
void FogBrushModelSurfaces(int entityNum, FogCounts& counts) {
    if (entityGeometry.empty() || static_cast<size_t>(entityNum) >= entities.size()) {
        return;
    }
    const int firstSurface = entities[static_cast<size_t>(entityNum)].firstDrawSurf;
    const size_t first = static_cast<size_t>(std::max(firstSurface, 0));
    int fogNum = 0;
    for (auto& brush : entityGeometry[0].brushes) {
        if ((brush->contentFlags & CONTENTS_FOG) == 0) {
            continue;
        }
        if (static_cast<size_t>(fogNum) >= lumpFogs.size()) {
            break;
        }
        if (FogShaderSide(*brush) != nullptr) {
            FogSurfacesInBrush(entityNum, *brush, fogNum, first, false, counts);
        }
        fogNum++;
    }
}

}  // namespace

FogCounts FogDrawsurfs(int entityNum) {
    FogCounts counts;
    if (compileOptions.nofog) {
        return counts;
    }
    PrintLevel(MSG_VERBOSE, "----- FogDrawsurfs -----\n");
    if (entityNum == 0 && !entityGeometry.empty()) {
        for (auto& brush : entityGeometry[0].brushes) {
            if ((brush->contentFlags & CONTENTS_FOG) != 0) {
                FogSurfacesOfBrush(entityNum, *brush, counts);
            }
        }
    } else if (entityNum > 0) {
        FogBrushModelSurfaces(entityNum, counts);
    }
    counts.fogs = static_cast<int>(lumpFogs.size());
    PrintLevel(MSG_VERBOSE, "%9d fogs\n", counts.fogs);
    PrintLevel(MSG_VERBOSE, "%9d fog polygon fragments\n", counts.polygonFragments);
    PrintLevel(MSG_VERBOSE, "%9d fog patch fragments\n", counts.patchFragments);
    PrintLevel(MSG_VERBOSE, "%9d fogged drawsurfs\n", counts.foggedSurfaces);
    return counts;
}

int CutFaceSurfaceByFogBrush(int entityNum, size_t surfaceNum, Brush& brush, FogCounts& counts) {
    const DrawSurf& ds = drawSurfs[surfaceNum];
    // a face that could not be made again (no side, a culled side) is left whole
    if (ds.brush == nullptr || ds.side == nullptr || ds.side->isCulled || ds.side->shader == nullptr ||
        SidePlane(*ds.side) == nullptr) {
        return 0;
    }
    const int p = ds.side->planeIndex;
    std::optional<Winding> w = WindingFromDrawSurf(ds);
    std::vector<Winding> outside;
    for (const BrushSide& side : brush.sides) {
        if (side.planeIndex == p) {
            return 0;  // the face lies in one of the fog brush's own faces
        }
        const Plane* plane = SidePlane(side);
        if (side.planeIndex == (p ^ 1) || plane == nullptr) {
            continue;
        }
        std::optional<Winding> front;
        std::optional<Winding> back;
        ClipWinding(*w, plane->normal, plane->dist, FOG_CLIP_EPSILON, front, back);
        if (!back) {
            return 0;  // wholly outside this side
        }
        if (front) {
            if (outside.size() >= static_cast<size_t>(MAX_BRUSH_SIDES)) {
                FaceChopOverflow(ds);
            }
            outside.push_back(*front);
        }
        w = std::move(back);
    }

    counts.polygonFragments += static_cast<int>(outside.size());
    for (const Winding& piece : outside) {
        AppendFacePiece(entityNum, surfaceNum, piece);
    }
    int inside = AppendFacePiece(entityNum, surfaceNum, *w);
    if (inside < 0) {
        return 0;
    }
    DrawSurf& target = drawSurfs[surfaceNum];
    ClearDrawSurf(target);
    target = std::move(drawSurfs[static_cast<size_t>(inside)]);
    drawSurfs.pop_back();
    return 1;
}

int CutPatchSurfaceByFogBrush(int /*entityNum*/, size_t surfaceNum, Brush& brush, FogCounts& counts) {
    std::optional<Mesh> m = MeshFromDrawSurf(drawSurfs[surfaceNum]);
    if (!m || brush.sideCount() <= FOG_TOP_SIDE) {
        return 0;
    }
    std::vector<Mesh> outside;
    for (int k : {FOG_BOTTOM_SIDE, FOG_TOP_SIDE}) {
        const Plane* plane = SidePlane(brush.sides[static_cast<size_t>(k)]);
        if (plane == nullptr) {
            return 0;
        }
        std::optional<Mesh> front;
        std::optional<Mesh> back;
        CutMeshByPlane(std::move(*m), plane->normal, plane->dist, front, back);
        if (!back) {
            return 0;  // wholly outside, or a patch that cannot be cut: left unfogged
        }
        if (front) {
            if (outside.size() >= static_cast<size_t>(MAX_BRUSH_SIDES)) {
                FatalError("MAX_BRUSH_SIDES");
            }
            outside.push_back(std::move(*front));
        }
        m = std::move(back);
    }

    counts.patchFragments += static_cast<int>(outside.size());
    for (Mesh& piece : outside) {
        AppendPatchPiece(surfaceNum, piece);
    }
    DrawSurf& ds = drawSurfs[surfaceNum];
    ds.patchWidth = m->width;
    ds.patchHeight = m->height;
    ds.verts = std::move(m->verts);
    return 1;
}

void CutMeshByPlane(Mesh mesh, const Vec3& normal, float dist, std::optional<Mesh>& front,
                    std::optional<Mesh>& back) {
    front.reset();
    back.reset();
    for (int attempt = 0;; attempt++) {
        int frontCount = 0;
        int backCount = 0;
        std::vector<float> d = MeshDistances(mesh, normal, dist, frontCount, backCount);
        if (frontCount == 0) {
            back = std::move(mesh);  // a mesh lying on the plane is back too
            return;
        }
        if (backCount == 0) {
            front = std::move(mesh);
            return;
        }
        int c = mesh.height > 0 ? FirstCrossing(mesh, d) : -1;
        if (c < 0) {
            if (attempt == 0) {
                // a quarter turn: row 0 becomes the former column 0, reversed
                Mesh turned = SwapMeshAxes(mesh);
                MirrorMeshRows(turned);
                mesh = std::move(turned);
                continue;
            }
            PrintLevel(MSG_VERBOSE, "No crossing points in patch\n");
            front = std::move(mesh);
            return;
        }
        if (!RowsCrossAt(mesh, d, c)) {
            front = std::move(mesh);
            return;
        }
        Mesh a;
        Mesh b;
        SplitMeshAtColumn(mesh, d, c, a, b);
        if (d[0] > 0) {
            front = std::move(a);
            back = std::move(b);
        } else {
            front = std::move(b);
            back = std::move(a);
        }
        return;
    }
}

std::optional<Mesh> MeshFromDrawSurf(const DrawSurf& ds) {
    if (ds.patchWidth <= 0 || ds.patchHeight <= 0 ||
        static_cast<size_t>(ds.patchWidth) * static_cast<size_t>(ds.patchHeight) != ds.verts.size()) {
        return std::nullopt;
    }
    Mesh mesh;
    mesh.width = ds.patchWidth;
    mesh.height = ds.patchHeight;
    mesh.verts = ds.verts;
    return mesh;
}

}  // namespace korvex
