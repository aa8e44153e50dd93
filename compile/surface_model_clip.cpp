/*
 * Turns the triangles of a placed model surface into thin convex brushes, then hands the collected
 * brushes to the tree. AddSurfaceClipBrushes walks a surface's index triples and passes each valid
 * one to AddTriangleClipBrush, which rejects unsuitable shaders and triangles, builds the sides
 * and appends the brush only once its windings succeed. The caller's list gathers brushes across
 * surfaces, and WriteModelClipBrushes must come after that gathering, since it writes and filters
 * just what the list then holds.
 */
#include "compile/surface_model_clip.h"

#include <cmath>
#include <memory>

#include "common/messages.h"
#include "common/planes.h"
#include "common/shaders.h"
#include "common/surface_parms.h"
#include "compile/surface.h"
#include "compile/surface_write_tree.h"

namespace korvex {

namespace {

Vec3 Position(const DrawVert& v) { return Vec3{v.xyz[0], v.xyz[1], v.xyz[2]}; }
Vec3 VertexNormal(const DrawVert& v) { return Vec3{v.normal[0], v.normal[1], v.normal[2]}; }

// Appends a side on the plane (normal, dist), the outward normal being `normal`. False when the
// plane table refuses the normal.
bool AppendClipSide(Brush& brush, ShaderInfo* shader, Vec3 normal, float dist) {
    // Looked up before the side is added, so a refused plane leaves no half-filled side in the
    // brush.
    const int planeIndex = FindOrCreatePlane(normal, dist);
    if (planeIndex < 0) {
        return false;
    }
    BrushSide& side = brush.sides.emplace_back();
    side.planeIndex = planeIndex;
    side.shader = shader;
    side.contentFlags = shader->contentFlags;
    side.surfaceFlags = shader->surfaceFlags;
    return true;
}

// The outward normal of the side through edge p -> q: square to the triangle's normal and
// pointing away from the third corner r.
Vec3 EdgeNormal(const Vec3& p, const Vec3& q, const Vec3& r, const Vec3& normal) {
    Vec3 out;
    Vec3Normalize(CrossProduct(q - p, normal), out);
    // The cross product's direction depends on the winding and on whether the caller flipped
    // `normal`, so the third corner decides which way is out.
    if (DotProduct(out, r - p) > 0) {
        out = out * -1.0f;
    }
    return out;
}

}  // namespace

Brush* AddTriangleClipBrush(BrushList& brushes, int entityNum, int brushNum, ShaderInfo* shader, const Vec3& a,
                            const Vec3& b, const Vec3& c, const Vec3& facing) {
    if (shader == nullptr || (shader->contentFlags & MODEL_CLIP_CONTENTS) == 0) {
        return nullptr;
    }
    const Vec3 cross = CrossProduct(b - a, c - a);
    // Half the cross product's length is the area: legs of 1 and 0.9 at a right angle give 0.45
    // and no brush, while two legs of 1 give 0.5 and pass.
    if (0.5f * Vec3Length(cross) < MIN_MODEL_CLIP_AREA) {
        return nullptr;
    }
    Vec3 normal;
    float dist = 0;
    if (!PlaneFromTriangle(normal, dist, a, b, c)) {
        return nullptr;
    }
    if (DotProduct(normal, facing) < 0) {
        // Negating both normal and distance keeps the same plane and swaps only its front.
        normal = normal * -1.0f;
        dist = -dist;
    }

    std::unique_ptr<Brush> brush = NewBrush(8);
    brush->entityIndex = entityNum;
    brush->brushIndex = brushNum;
    // With normal (0, 0, 1) and dist 64, the back gets (0, 0, -1) and 4 - 64 = -60, which is the
    // plane z = 60.
    bool planesFound = AppendClipSide(*brush, shader, normal, dist) &&
                       AppendClipSide(*brush, shader, normal * -1.0f, MODEL_CLIP_DEPTH - dist);
    const Vec3 corners[3] = {a, b, c};
    for (int i = 0; i < 3 && planesFound; ++i) {
        const Vec3& p = corners[i];
        const Vec3& q = corners[(i + 1) % 3];
        const Vec3& r = corners[(i + 2) % 3];
        const Vec3 edge = EdgeNormal(p, q, r, normal);
        // The edge normal is square to q - p, so p or q would give the same distance.
        planesFound = AppendClipSide(*brush, shader, edge, DotProduct(edge, p));
    }
    if (!planesFound) {
        return nullptr;
    }

    // always detail, whatever -fulldetail says: a model never splits the tree or its portals
    brush->shaderForContents = shader;
    brush->contentFlags = shader->contentFlags | CONTENTS_DETAIL;
    brush->isDetail = 1;
    brush->isOpaque = (shader->contentFlags & CONTENTS_TRANSLUCENT) != 0 ? 0 : 1;
    if (!BuildBrushWindings(*brush)) {
        return nullptr;
    }
    AddBevelSides(*brush);
    brush->sourceBrush = brush.get();
    Brush* added = brush.get();
    brushes.push_back(std::move(brush));
    return added;
}

int AddSurfaceClipBrushes(BrushList& brushes, int entityNum, const DrawSurf& ds) {
    int made = 0;
    const int vertCount = ds.vertCount();
    // An incomplete last triple is ignored: 7 indexes give triangles at 0 and 3 only.
    for (size_t i = 0; i + 2 < ds.indexes.size(); i += 3) {
        const int ia = ds.indexes[i];
        const int ib = ds.indexes[i + 1];
        const int ic = ds.indexes[i + 2];
        if (ia < 0 || ib < 0 || ic < 0 || ia >= vertCount || ib >= vertCount || ic >= vertCount) {
            continue;
        }
        const DrawVert& a = ds.verts[static_cast<size_t>(ia)];
        const DrawVert& b = ds.verts[static_cast<size_t>(ib)];
        const DrawVert& c = ds.verts[static_cast<size_t>(ic)];
        // Left unnormalized, because only the sign of its dot product with the plane normal is
        // used.
        const Vec3 facing = VertexNormal(a) + VertexNormal(b) + VertexNormal(c);
        if (AddTriangleClipBrush(brushes, entityNum, static_cast<int>(brushes.size()), ds.shader, Position(a),
                                 Position(b), Position(c), facing) != nullptr) {
            ++made;
        }
    }
    return made;
}

void WriteModelClipBrushes(BrushList& brushes, Tree& tree) {
    if (brushes.empty()) {
        return;
    }
    PrintLevel(MSG_VERBOSE, "%9d model collision brushes\n", static_cast<int>(brushes.size()));
    WriteBrushRecords(brushes);
    FilterDetailBrushesIntoTree(brushes, tree);
}

}  // namespace korvex
