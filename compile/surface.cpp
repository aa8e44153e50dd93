/*
 * Turns brush sides into draw surfaces and prepares those surfaces for later stages.
 * ClipSidesIntoTree culls hidden sides first, then clips the rest into the tree and appends a
 * surface for each side that reaches a non-opaque leaf. SubdivideFaceSurfaces replaces large faces
 * with smaller pieces, leaving emptied slots behind. ClassifyEntitySurfaces then works out plane,
 * bounds and lightmap data, and closes those gaps. The steps share the drawSurfs table, and an
 * entity's surfaces are taken to run from its firstDrawSurf to the table's end, so entities have
 * to be handled one after another.
 */
#include "compile/surface.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include "common/entities.h"
#include "common/messages.h"
#include "common/planes.h"
#include "common/shaders.h"
#include "common/surface_parms.h"
#include "compile/bsp_tree.h"
#include "compile/compile_options.h"
#include "compile/map_brush.h"
#include "compile/map_parser.h"
#include "compile/surface_tjunction.h"

namespace korvex {

// Other code holds raw pointers into this table, so it must not reallocate while surfaces are in
// use. AllocDrawSurf reserves the full size before the first append to guarantee that.
std::vector<DrawSurf> drawSurfs;

namespace {

// Tolerance per axis when matching the points of two coincident faces.
constexpr float COINCIDENT_EPSILON = 0.1f;
// Epsilon of the grid cuts of face subdivision and of clipping sides into the tree.
constexpr float SUBDIVIDE_EPSILON = 0.1f;
constexpr float CLIP_EPSILON = 0.1f;
// A face of this many vertexes or more gives WindingFromDrawSurf its corners alone: most of its
// vertexes are then junction points on straight edges, which add nothing to the polygon.
constexpr int CORNERS_ONLY_VERTS = 64;

Vec3 VertPosition(const DrawVert& v) { return Vec3{v.xyz[0], v.xyz[1], v.xyz[2]}; }
Vec3 VertNormal(const DrawVert& v) { return Vec3{v.normal[0], v.normal[1], v.normal[2]}; }

// Truncates toward zero like a cast, but a value beyond the int range (or NaN) gives the nearest
// end of the range instead of undefined behaviour: texture coordinates come from the level.
int TruncateToInt(double value) {
    // The negated comparison also catches NaN, for which every ordered comparison is false. NaN
    // then becomes 0, while values at or below INT_MIN become INT_MIN. In range, -1.5 gives -1 and
    // 2.9 gives 2.
    if (!(value > static_cast<double>(INT_MIN))) {
        return value != value ? 0 : INT_MIN;
    }
    if (value >= static_cast<double>(INT_MAX)) {
        return INT_MAX;
    }
    return static_cast<int>(value);
}

// The entity's first surface, never beyond the end of the table.
size_t FirstSurfaceOf(int entityNum) {
    // A negative firstDrawSurf counts as 0, and one past the end gives an empty range, so loops
    // starting here need no further check.
    int first = entities[static_cast<size_t>(entityNum)].firstDrawSurf;
    return std::min(static_cast<size_t>(std::max(first, 0)), drawSurfs.size());
}

bool PointsNear(const Vec3& a, const Vec3& b) {
    return std::fabs(a.x - b.x) <= COINCIDENT_EPSILON && std::fabs(a.y - b.y) <= COINCIDENT_EPSILON &&
           std::fabs(a.z - b.z) <= COINCIDENT_EPSILON;
}

bool IsSpriteOrOffset(const ShaderInfo* si) { return si->autosprite != 0 || si->polygonOffset != 0; }

// True when w2 has the points of w1 (within 0.1 per axis), walked from some start in either
// direction.
bool WindingsCoincide(const Winding& w1, const Winding& w2) {
    int n = w1.numpoints;
    if (n < 2 || w2.numpoints != n) {
        return false;
    }
    // Finds where w1 begins within w2. Only this first match uses Vec3Equal; the remaining points
    // are compared with PointsNear.
    int start = -1;
    for (int i = 0; i < n; i++) {
        if (Vec3Equal(w2.p[i], w1.p[0])) {
            start = i;
            break;
        }
    }
    if (start < 0) {
        return false;
    }
    // Walking backwards is expressed as a step of n - 1, which keeps the index non-negative under
    // the modulo. With n = 4 and start = 1, the step of 3 visits points 1, 0, 3, 2.
    int step = 0;
    if (PointsNear(w1.p[1], w2.p[(start + 1) % n])) {
        step = 1;
    } else if (PointsNear(w1.p[1], w2.p[(start + n - 1) % n])) {
        step = n - 1;
    } else {
        return false;
    }
    for (int k = 0; k < n; k++) {
        if (!PointsNear(w1.p[k], w2.p[(start + k * step) % n])) {
            return false;
        }
    }
    return true;
}

// A face can hide the one lying against it only if it is itself drawn and opaque. A translucent or
// nodraw face would leave a visible hole where the other was removed.
bool MayCullAgainst(const BrushSide& other) {
    return (other.contentFlags & CONTENTS_TRANSLUCENT) == 0 && (other.surfaceFlags & SURF_NODRAW) == 0;
}

// Culls one or both of two coincident faces; returns how many were culled.
int CullCoincidentPair(BrushSide& s1, BrushSide& s2) {
    if (!s1.faceWinding || !s1.shader || !s2.faceWinding || !s2.shader) {
        return 0;
    }
    if (s1.faceWinding->numpoints != s2.faceWinding->numpoints || (s1.isCulled && s2.isCulled)) {
        return 0;
    }
    // The two orientations of a plane sit at neighbouring indexes, even and odd, so an XOR of 0
    // means the same facing and 1 the opposite facing. For example 6 ^ 7 is 1, but 7 ^ 8 is 15 and
    // is rejected. Autosprites and polygon offset faces are not drawn plainly in place, so they
    // take no part.
    if ((s1.planeIndex ^ s2.planeIndex) > 1 || IsSpriteOrOffset(s1.shader) || IsSpriteOrOffset(s2.shader)) {
        return 0;
    }
    if (!WindingsCoincide(*s1.faceWinding, *s2.faceWinding)) {
        return 0;
    }
    int culled = 0;
    // Each face is judged by the flags of the other one. An opaque face against a translucent one
    // therefore stays, while the translucent one is culled.
    if (!s1.isCulled && MayCullAgainst(s2)) {
        s1.isCulled = 1;
        culled++;
    }
    // Of two faces facing the same way one survives.
    if (s1.planeIndex == s2.planeIndex && s1.isCulled) {
        return culled;
    }
    if (!s2.isCulled && MayCullAgainst(s1)) {
        s2.isCulled = 1;
        culled++;
    }
    return culled;
}

bool BoundsApart(const Brush& b1, const Brush& b2) {
    for (int axis = 0; axis < 3; axis++) {
        // The comparisons are strict, so brushes that merely touch are not apart. Coincident faces
        // lie exactly on such shared bounds, and would be missed otherwise.
        if (b1.minBounds[axis] > b2.maxBounds[axis] || b1.maxBounds[axis] < b2.minBounds[axis]) {
            return true;
        }
    }
    return false;
}

// Texture coordinates of a face point p (position plus the entity origin).
void FaceTextureCoordinates(const BrushSide& side, const ShaderInfo* si, bool bracketed, Vec3& normal,
                            const Vec3& p, float st[2]) {
    // The sources are tried in a fixed order: flat mode overrides everything, then a shader's
    // generated coordinates, and only then the side's own mapping, in whichever of the two map
    // forms is in use.
    if (compileOptions.flat) {
        st[0] = si->flatST[0];
        st[1] = si->flatST[1];
    } else if (si->tcGen) {
        st[0] = DotProduct(p, si->tcGenVecs[0]);
        st[1] = DotProduct(p, si->tcGenVecs[1]);
    } else if (!bracketed) {
        // A shader record always has its image size once looked up; 0 would only divide by zero.
        float width = si->textureWidth > 0 ? static_cast<float>(si->textureWidth) : 1.0f;
        float height = si->textureHeight > 0 ? static_cast<float>(si->textureHeight) : 1.0f;
        // Each row holds an axis in its first three values and a shift in the fourth. The result
        // is in texels, so dividing by the image size gives repeats of the image: 384 texels on a
        // 256 wide image is 1.5.
        const float (*tv)[4] = side.texVecs;
        st[0] = (DotProduct(p, Vec3{tv[0][0], tv[0][1], tv[0][2]}) + tv[0][3]) / width;
        st[1] = (DotProduct(p, Vec3{tv[1][0], tv[1][1], tv[1][2]}) + tv[1][3]) / height;
    } else {
        // In the bracketed form the matrix works on the point's two coordinates along axes derived
        // from the plane normal, and its third column is the shift. No image size is applied here.
        Vec3 sAxis;
        Vec3 tAxis;
        TextureAxisBase(normal, sAxis, tAxis);
        float u = DotProduct(sAxis, p);
        float v = DotProduct(tAxis, p);
        const float (*m)[3] = side.texMatrix;
        st[0] = m[0][0] * u + m[0][1] * v + m[0][2];
        st[1] = m[1][0] * u + m[1][1] * v + m[1][2];
    }
}

// DrawSurfaceForSide, with the owner of a side made for the inside of a fog face, which the
// surface and its copies keep alive.
DrawSurf* DrawSurfaceForSideOwned(int entityNum, Brush& brush, BrushSide& side, const Winding& w,
                                  const std::shared_ptr<BrushSide>& owner) {
    // Sides marked by CullSides yield no surface, so culling has to run before any surfaces are
    // made.
    if (side.isCulled) {
        return nullptr;
    }
    if (side.shader == nullptr || side.planeIndex < 0 || static_cast<size_t>(side.planeIndex) >= planes.size()) {
        return nullptr;
    }
    int numPoints = std::max(w.numpoints, 0);

    // an indexed shader picks its layer shader from the index map under the points
    ShaderInfo* si = side.shader;
    // An indexed shader without an index map on its brush is used as it is, with full alpha on
    // every vertex.
    bool indexed = si->indexed && brush.indexmap;
    std::vector<uint8_t> indexes;
    if (indexed) {
        indexes.resize(static_cast<size_t>(numPoints));
        for (int i = 0; i < numPoints; i++) {
            indexes[i] = IndexMapValue(brush.indexmap.get(), brush.entityMins, brush.entityMaxs, w.p[i]);
        }
        // This call also rewrites the index values in place to 0 or 255. The vertex loop below
        // stores them as alpha, so it must come after this.
        si = ShaderForIndexes(si, brush.indexmap.get(), numPoints, indexes.data());
    }

    Vec3& normal = planes[static_cast<size_t>(side.planeIndex)].normal;
    DrawSurf* ds = AllocDrawSurf(DS_FACE);
    ds->isPlanar = 1;
    ds->planeIndex = side.planeIndex;
    ds->lightmapVecs[2] = normal;
    ds->shader = si;
    // The surface refers to its brush and side by plain pointers, so both must outlive it. For a
    // side that belongs to no brush, the shared owner below keeps it alive.
    ds->brush = &brush;
    ds->side = &side;
    ds->ownedSide = owner;
    ds->fogIndex = -1;
    ds->sampleScale = brush.lightmapscale;
    ds->verts.resize(static_cast<size_t>(numPoints));

    bool bracketed = MapUsesBracketedForm();
    const Vec3& origin = entities[static_cast<size_t>(entityNum)].origin;
    for (int i = 0; i < numPoints; i++) {
        DrawVert& dv = ds->verts[static_cast<size_t>(i)];
        for (int k = 0; k < 3; k++) {
            // Rounds to the nearest eighth of a unit, so neighbouring faces get the same value for
            // a shared corner. For 10.3 the product is 82.4, plus 0.5 is 82.9, and the floor is 82
            // eighths.
            dv.xyz[k] = std::floor(w.p[i][k] * 8.0f + 0.5f) * SNAP_GRID_INVERSE;
        }
        // Texture coordinates are taken from the snapped point moved by the entity origin, while
        // the stored vertex stays relative to the entity.
        Vec3 texPoint = VertPosition(dv) + origin;
        FaceTextureCoordinates(side, si, bracketed, normal, texPoint, dv.st);
        dv.normal[0] = normal.x;
        dv.normal[1] = normal.y;
        dv.normal[2] = normal.z;
        dv.color[0] = dv.color[1] = dv.color[2] = 255;
        dv.color[3] = indexed ? indexes[static_cast<size_t>(i)] : 255;
    }

    // The cel and clone copies are made last, so that they carry the finished vertexes. Both
    // append to the table, and ds stays valid only because the table never reallocates.
    if (brush.celshader != nullptr) {
        CelShadeSurface(ds, brush.celshader);
    }
    if (!si->cloneShader.empty()) {
        CopyDrawSurf(ds, FindShaderInfo(si->cloneShader));
    }
    return ds;
}

// The grid cuts of SubdivideFaceSurface. Pieces wait on an explicit stack (front piece first,
// as a depth-first recursion would take them), so a fine grid cannot exhaust the call stack;
// every waiting piece becomes at least one surface, so a stack that cannot fit is fatal early.
void SubdivideWinding(int entityNum, Brush& brush, BrushSide& side, const Winding& w, float size,
                      const std::shared_ptr<BrushSide>& owner) {
    std::vector<Winding> pending{w};
    while (!pending.empty()) {
        Winding piece = pending.back();
        pending.pop_back();
        bool split = false;
        for (int axis = 0; axis < 3 && !split; axis++) {
            Vec3 mins;
            Vec3 maxs;
            // Bounds are measured anew for each axis, since a cut that leaves only one side
            // replaces the piece.
            BoundsOfWinding(piece, mins, maxs);
            // Widens the piece's extent outward to grid lines. With size 64 and x from 10 to 200,
            // lo is 0 and hi is 256; a difference of at most one cell needs no cut on this axis.
            int lo = TruncateToInt(std::floor(mins[axis] / size) * size);
            int hi = TruncateToInt(std::ceil(maxs[axis] / size) * size);
            if (static_cast<double>(hi) - lo <= size) {
                continue;
            }
            Vec3 normal;
            normal[axis] = -1;
            // The plane faces the negative axis direction, so front is the part below the first
            // grid line after lo. In the example dist is -64: front covers 10 to 64, and back
            // covers 64 to 200 and is cut again at 128 when its turn comes.
            float dist = -(static_cast<float>(lo) + size);
            std::optional<Winding> front;
            std::optional<Winding> back;
            ClipWinding(piece, normal, dist, SUBDIVIDE_EPSILON, front, back);
            if (front && back) {
                if (drawSurfs.size() + pending.size() + 2 > MAX_MAP_DRAW_SURFS) {
                    FatalError("MAX_MAP_DRAW_SURFS");
                }
                // The back piece goes in first so that the front piece is popped next. This fixes
                // the order in which surfaces enter the table.
                pending.push_back(*back);
                pending.push_back(*front);
                split = true;
            } else if (front || back) {
                piece = front ? *front : *back;
            } else {
                break;
            }
        }
        // A piece is emitted only when no axis split it; a split piece lives on in its two halves.
        if (!split && piece.numpoints > 0) {
            DrawSurfaceForSideOwned(entityNum, brush, side, piece, owner);
        }
    }
}

// Sends the pieces of `w` down the tree from `node`; every piece that reaches a leaf that is
// not opaque grows `hull`, in the plane of `side`. A side on a node's plane goes wholly to the
// side it faces.
void ClipSideFragments_r(const Winding& w, const BrushSide& side, const Node* node, std::optional<Winding>& hull) {
    // A negative plane index marks a leaf. Opaque leaves contribute nothing, so a side whose
    // fragments all end in them leaves the hull empty and gets no surface.
    if (node->planeIndex < 0) {
        if (!node->isOpaque) {
            MergeWindingIntoHull(w, hull, planes[static_cast<size_t>(side.planeIndex)].normal);
        }
        return;
    }
    // A winding lying in the node's plane cannot be divided by it, and clipping it would depend on
    // tiny rounding differences. Comparing plane indexes settles the direction exactly, here and
    // for the flipped plane below.
    if (side.planeIndex == node->planeIndex) {
        ClipSideFragments_r(w, side, node->children[0], hull);
        return;
    }
    if (side.planeIndex == (node->planeIndex ^ 1)) {
        ClipSideFragments_r(w, side, node->children[1], hull);
        return;
    }
    const Plane& plane = planes[static_cast<size_t>(node->planeIndex)];
    std::optional<Winding> front;
    std::optional<Winding> back;
    ClipWinding(w, plane.normal, plane.dist, CLIP_EPSILON, front, back);
    if (front) {
        ClipSideFragments_r(*front, side, node->children[0], hull);
    }
    if (back) {
        ClipSideFragments_r(*back, side, node->children[1], hull);
    }
}

// The inside of a fog face: a copy of the side on the opposite plane whose outline is the
// reversed winding.
std::shared_ptr<BrushSide> InsideFogSide(const BrushSide& side, const Winding& reversed) {
    auto inside = std::make_shared<BrushSide>();
    // Flipping the lowest bit selects the same plane facing the other way, matching the reversed
    // point order.
    inside->planeIndex = side.planeIndex ^ 1;
    std::copy(&side.texMatrix[0][0], &side.texMatrix[0][0] + 6, &inside->texMatrix[0][0]);
    std::copy(&side.texVecs[0][0], &side.texVecs[0][0] + 8, &inside->texVecs[0][0]);
    // The windings are deep copies because each side owns its own; the original side keeps its
    // windings unchanged.
    if (side.faceWinding) {
        inside->faceWinding = std::make_unique<Winding>(*side.faceWinding);
    }
    inside->hullWinding = std::make_unique<Winding>(reversed);
    inside->shader = side.shader;
    inside->contentFlags = side.contentFlags;
    inside->surfaceFlags = side.surfaceFlags;
    inside->surfaceLight = side.surfaceLight;
    inside->isVisible = side.isVisible;
    inside->isBevel = side.isBevel;
    inside->isCulled = side.isCulled;
    return inside;
}

}  // namespace

// ---- the table

void ResetDrawSurfaces() {
    // Swapping with an empty vector releases the memory, which clear() would keep. Every pointer
    // to a surface is invalid afterwards.
    std::vector<DrawSurf>().swap(drawSurfs);
}

// Appends a surface that has no plane and no lightmap yet, both marked by -1. A bad type or a full
// table is fatal, so callers need not test the result for null.
DrawSurf* AllocDrawSurf(int type) {
    if (type <= DS_NONE || type >= NUM_SURFACE_TYPES) {
        FatalError("AllocDrawSurf: Invalid surface type %d specified", type);
    }
    if (drawSurfs.size() >= MAX_MAP_DRAW_SURFS) {
        FatalError("MAX_MAP_DRAW_SURFS");
    }
    // Room for the whole table at once: pointers to surfaces must survive later appends.
    if (drawSurfs.capacity() < MAX_MAP_DRAW_SURFS) {
        drawSurfs.reserve(MAX_MAP_DRAW_SURFS);
    }
    DrawSurf& ds = drawSurfs.emplace_back();
    ds.surfaceType = type;
    ds.lightmapIndex = -1;
    ds.planeIndex = -1;
    return &ds;
}

// Empties a slot without removing it, so indexes and pointers to other surfaces stay good until
// TidyEntitySurfaces closes the gap. The swaps free the vertex and index memory at once.
void ClearDrawSurf(DrawSurf& ds) {
    ds.surfaceType = DS_NONE;
    ds.isPlanar = 0;
    ds.planeIndex = -1;
    std::vector<DrawVert>().swap(ds.verts);
    std::vector<int>().swap(ds.indexes);
}

DrawSurf* CopyDrawSurf(const DrawSurf* ds, ShaderInfo* shader) {
    if (ds == nullptr || shader == nullptr) {
        return nullptr;
    }
    // The source usually lies in the same table; the reserved capacity keeps it in place while the
    // new slot is appended. A cleared source has type DS_NONE and is fatal here.
    DrawSurf* copy = AllocDrawSurf(ds->surfaceType);
    *copy = *ds;
    copy->shader = shader;
    return copy;
}

// Adds a second surface over the same vertexes, drawn with the cel shader. Translucent and sky
// surfaces get none, and null is returned for them.
DrawSurf* CelShadeSurface(const DrawSurf* ds, ShaderInfo* celShader) {
    if (ds == nullptr || celShader == nullptr || ds->shader == nullptr) {
        return nullptr;
    }
    if ((ds->shader->contentFlags & CONTENTS_TRANSLUCENT) != 0 || (ds->shader->surfaceFlags & SURF_SKY) != 0) {
        return nullptr;
    }
    DrawSurf* copy = CopyDrawSurf(ds, celShader);
    // The copy drops its plane, so AnalyzeSurfaces later derives one from the first vertex instead
    // of reusing the source's.
    copy->isPlanar = 0;
    copy->planeIndex = -1;
    return copy;
}

// ---- face surfaces

DrawSurf* DrawSurfaceForSide(int entityNum, Brush& brush, BrushSide& side, const Winding& w) {
    return DrawSurfaceForSideOwned(entityNum, brush, side, w, nullptr);
}

void ClipSidesIntoTree(int entityNum, Tree& tree) {
    // Must come first: it sets the isCulled marks that DrawSurfaceForSideOwned tests. A culled
    // side is still clipped below and gets its hull winding, but no surface.
    CullSides(entityNum);
    PrintLevel(MSG_VERBOSE, "----- ClipSidesIntoTree -----\n");
    for (auto& brushHolder : entityGeometry[static_cast<size_t>(entityNum)].brushes) {
        Brush& brush = *brushHolder;
        for (BrushSide& side : brush.sides) {
            if (!side.faceWinding) {
                continue;
            }
            // Clears the result of any earlier run, so a side that no longer reaches an open leaf
            // does not keep an old hull.
            side.hullWinding.reset();
            if (side.planeIndex < 0 || static_cast<size_t>(side.planeIndex) >= planes.size()) {
                continue;
            }
            std::optional<Winding> hull;
            if (tree.headNode != nullptr) {
                ClipSideFragments_r(*side.faceWinding, side, tree.headNode, hull);
            }
            if (!hull) {
                continue;
            }
            side.hullWinding = std::make_unique<Winding>(*hull);
            const ShaderInfo* si = side.shader;
            // Nodraw sides keep their hull winding but get no surface. Indexed shaders are exempt,
            // since the layer shader that replaces them is picked later.
            if (si == nullptr || ((si->surfaceFlags & SURF_NODRAW) != 0 && !si->indexed)) {
                continue;
            }

            // Autosprites and noClip shaders keep the full outline of the face, because trimming
            // would distort them. They still need at least one fragment in an open leaf to get
            // this far.
            const Winding& w = (si->autosprite || si->noClip) ? *side.faceWinding : *side.hullWinding;
            DrawSurfaceForSide(entityNum, brush, side, w);

            // a fog volume's face is seen from inside too
            if ((si->contentFlags & CONTENTS_FOG) != 0) {
                Winding reversed = FlipWinding(w);
                // This side belongs to no brush, so it is passed along as its own owner. Without
                // that it would be destroyed at the end of this block and the surface's side
                // pointer would dangle.
                std::shared_ptr<BrushSide> inside = InsideFogSide(side, reversed);
                DrawSurfaceForSideOwned(entityNum, brush, *inside, reversed, inside);
            }
        }
    }
}

// Culls a side that lies entirely within an opaque brush. A side with no winding or shader also
// returns true, as there is nothing to draw, but is not counted.
bool HideSideInsideBrush(BrushSide& side, const Brush& brush, int& hiddenCount) {
    if (!side.faceWinding || side.shader == nullptr) {
        return true;
    }
    if (side.isCulled || (brush.contentFlags & CONTENTS_TRANSLUCENT) != 0) {
        return false;
    }
    // The face must be behind or on every plane of the brush; one plane with any part in front
    // proves that some of it sticks out. A single nodraw side also rules the brush out as cover.
    for (const BrushSide& other : brush.sides) {
        if ((other.surfaceFlags & SURF_NODRAW) != 0) {
            return false;
        }
        if (other.planeIndex < 0 || static_cast<size_t>(other.planeIndex) >= planes.size()) {
            return false;
        }
        const Plane& plane = planes[static_cast<size_t>(other.planeIndex)];
        int where = SideOfWinding(*side.faceWinding, plane.normal, plane.dist);
        if (where == SIDE_FRONT || where == SIDE_CROSS) {
            return false;
        }
    }
    if (IsSpriteOrOffset(side.shader)) {
        return false;
    }
    side.isCulled = 1;
    hiddenCount++;
    return true;
}

namespace {

// For every brush of the list, the later brushes (by list position) whose bounds meet its own:
// the only pairs side culling can act on. A sweep along x over the brushes sorted by their
// lower x bound finds them without testing every pair; each list is in list order, so the pairs
// are visited exactly in the order of the plain double loop.
std::vector<std::vector<size_t>> TouchingLaterBrushes(const std::vector<Brush*>& order) {
    std::vector<size_t> byMinX(order.size());
    for (size_t i = 0; i < order.size(); i++) {
        byMinX[i] = i;
    }
    std::stable_sort(byMinX.begin(), byMinX.end(),
                     [&](size_t a, size_t b) { return order[a]->minBounds.x < order[b]->minBounds.x; });
    std::vector<std::vector<size_t>> later(order.size());
    for (size_t k = 0; k < byMinX.size(); k++) {
        const Brush& a = *order[byMinX[k]];
        // The order by lower x bound lets the scan stop early: once one brush starts beyond a's
        // upper bound, so do all after it. With x ranges 0-64, 32-96 and 200-264, the first brush
        // is tested against the second and the scan ends at the third.
        for (size_t m = k + 1; m < byMinX.size() && order[byMinX[m]]->minBounds.x <= a.maxBounds.x; m++) {
            size_t i = byMinX[k];
            size_t j = byMinX[m];
            if (!BoundsApart(a, *order[j])) {
                // Every pair is filed once, under the brush that comes earlier in the list,
                // whichever of the two the sweep met first.
                later[std::min(i, j)].push_back(std::max(i, j));
            }
        }
    }
    // The sweep found the partners in x order. Sorting restores list order, which matters because
    // an earlier cull decides which face of a later pair survives.
    for (std::vector<size_t>& list : later) {
        std::sort(list.begin(), list.end());
    }
    return later;
}

}  // namespace

// Only sets isCulled marks and removes nothing. Brushes without sides are left out, since
// HideSideInsideBrush would find no plane to reject a face and take them as covering everything.
void CullSides(int entityNum) {
    BrushList& brushes = entityGeometry[static_cast<size_t>(entityNum)].brushes;
    int hidden = 0;
    int coincident = 0;
    std::vector<Brush*> order;
    for (const std::unique_ptr<Brush>& b : brushes) {
        if (!b->sides.empty()) {
            order.push_back(b.get());
        }
    }
    std::vector<std::vector<size_t>> later = TouchingLaterBrushes(order);
    for (size_t first = 0; first < order.size(); first++) {
        Brush& b1 = *order[first];
        for (size_t second : later[first]) {
            Brush& b2 = *order[second];
            // Pieces with the same source brush are not culled against each other. A null source
            // matches nothing.
            if (b1.sourceBrush != nullptr && b1.sourceBrush == b2.sourceBrush) {
                continue;
            }
            // Faces buried in the other brush go first, so the pair test that follows works on
            // up-to-date marks and skips pairs already culled on both sides.
            for (BrushSide& s : b1.sides) {
                HideSideInsideBrush(s, b2, hidden);
            }
            for (BrushSide& s : b2.sides) {
                HideSideInsideBrush(s, b1, hidden);
            }
            for (BrushSide& s1 : b1.sides) {
                for (BrushSide& s2 : b2.sides) {
                    coincident += CullCoincidentPair(s1, s2);
                }
            }
        }
    }
    PrintLevel(MSG_VERBOSE, "%9d hidden faces culled\n", hidden);
    PrintLevel(MSG_VERBOSE, "%9d coincident faces culled\n", coincident);
}

// ---- subdivision

void SubdivideFaceSurface(int entityNum, Brush& brush, BrushSide& side, const Winding* w, float size) {
    if (w == nullptr) {
        return;
    }
    if (w->numpoints < 3) {
        FatalError("SubdivideFaceSurface: Bad w->numpoints");
    }
    SubdivideWinding(entityNum, brush, side, *w, size, nullptr);
}

void SubdivideFaceSurfaces(int entityNum) {
    PrintLevel(MSG_VERBOSE, "----- SubdivideFaceSurfaces -----\n");
    // The end is fixed before the loop, so the pieces appended along the way are not subdivided
    // again.
    size_t end = drawSurfs.size();
    for (size_t i = FirstSurfaceOf(entityNum); i < end; i++) {
        DrawSurf* ds = &drawSurfs[i];
        if (ds->surfaceType != DS_FACE || ds->brush == nullptr || ds->side == nullptr || ds->side->shader == nullptr) {
            continue;
        }
        const ShaderInfo* si = ds->side->shader;
        if ((si->surfaceFlags & SURF_SKY) != 0) {
            continue;
        }

        // cell size: the shader's, or one that keeps the texture within -texrange
        AnalyzeSurfaces(1, static_cast<int>(i));
        // A size of 0 means no subdivision. It stays that way if the shader sets no tessSize and
        // the texture range is within the limit.
        float size = si->tessSize;
        if (!MeasureTextureRange(*ds)) {
            float limit = static_cast<float>(compileOptions.texRange);
            // an extent of one texel can still pass a tiny limit; never divide by zero
            float range = static_cast<float>(std::max({ds->texRange[0], ds->texRange[1], 1}));
            float extent = 0;
            for (int axis = 0; axis < 3; axis++) {
                extent = std::max(extent, ds->maxBounds[axis] - ds->minBounds[axis]);
            }
            // Scales the face's longest extent down to what the limit allows, rounded to an even
            // number. With extent 1000, range 2020 and limit 512 this gives 2 * floor(126.7) =
            // 252.
            size = 2.0f * std::floor(extent / range * limit * 0.5f);
            // Prefers an even fraction of the limit when one is within 4 units, so cuts fall on
            // regular lines. The 252 of the example becomes 256, which is 512 / 2.
            for (int d = 1; d <= 7; d++) {
                float even = std::floor(limit / static_cast<float>(d));
                if (std::fabs(even - size) <= 4.0f) {
                    size = even;
                    break;
                }
            }
        }
        // The shader's tessSize is an upper bound: a coarser size worked out from the texture
        // range gives way to it.
        if (si->tessSize > 0 && si->tessSize < size) {
            size = si->tessSize;
        }
        if (size < 1.0f) {
            continue;
        }

        // The outline has to be taken before the surface is cleared, as clearing drops the
        // vertexes. The emptied slot remains in the table until TidyEntitySurfaces runs.
        Winding w = WindingFromDrawSurf(*ds);
        Brush& brush = *ds->brush;
        BrushSide& side = *ds->side;
        // Passed on to the pieces, so that each of them keeps an inside fog side alive.
        std::shared_ptr<BrushSide> owner = ds->ownedSide;
        ClearDrawSurf(*ds);
        if (w.numpoints < 3) {
            FatalError("SubdivideFaceSurface: Bad w->numpoints");
        }
        SubdivideWinding(entityNum, brush, side, w, size, owner);
    }
}

// ---- classification

void AnalyzeSurfaces(int count, int first) {
    size_t begin = static_cast<size_t>(std::max(first, 0));
    size_t end = std::min(drawSurfs.size(), begin + static_cast<size_t>(std::max(count, 0)));
    for (size_t i = begin; i < end; i++) {
        DrawSurf& ds = drawSurfs[i];
        // Slots emptied by subdivision are skipped, as there is no vertex 0 to take a plane from.
        if (ds.surfaceType == DS_NONE || ds.verts.empty()) {
            continue;
        }

        // plane: the table's, or the one of vertex 0
        Vec3 normal;
        float dist = 0;
        if (ds.planeIndex >= 0 && static_cast<size_t>(ds.planeIndex) < planes.size()) {
            normal = planes[static_cast<size_t>(ds.planeIndex)].normal;
            dist = planes[static_cast<size_t>(ds.planeIndex)].dist;
        } else {
            normal = VertNormal(ds.verts[0]);
            dist = DotProduct(VertPosition(ds.verts[0]), normal);
        }

        ds.isPlanar = 1;
        ResetBounds(ds.minBounds, ds.maxBounds);
        for (const DrawVert& dv : ds.verts) {
            Vec3 p = VertPosition(dv);
            // One vertex farther than the tolerance from the plane makes the surface non-planar.
            // The loop still runs to the end, because the bounds need every vertex.
            if (ds.isPlanar && std::fabs(DotProduct(p, normal) - dist) > PLANARITY_EPSILON) {
                ds.isPlanar = 0;
            }
            ExtendBounds(p, ds.minBounds, ds.maxBounds);
        }
        if (ds.isPlanar) {
            // Gives a flat surface that came without a plane an entry in the table, so that later
            // lookups by index work.
            if (ds.planeIndex < 0) {
                ds.planeIndex = FindOrCreatePlane(normal, dist);
            }
            ds.lightmapVecs[2] = normal;
        } else {
            ds.lightmapVecs[2] = Vec3{};
        }

        // vertex-lit surfaces have no lightmap
        int32_t surfaceFlags = ds.shader != nullptr ? ds.shader->surfaceFlags : 0;
        if ((surfaceFlags & (SURF_POINTLIGHT | SURF_NOLIGHTMAP)) != 0 || ds.surfaceType == DS_TRIANGLES) {
            ds.lightmapAxis = Vec3{};
            ds.sampleSize = 0;
            continue;
        }

        // A non-planar surface also gets an axis, based on its table plane or on the normal of
        // vertex 0.
        ds.lightmapAxis = LightmapAxisFor(ds.shader, normal);
        ds.sampleSize = SurfaceSampleSize(ds);
    }
}

// A non-zero axis in the shader wins. Otherwise it is the main axis closest to the normal, with
// ties going to z, then x: (0.7, 0.7, 0) gives x, and three equal parts give z.
Vec3 LightmapAxisFor(const ShaderInfo* shader, const Vec3& normal) {
    Vec3 forced = shader != nullptr ? shader->lightmapAxis : Vec3{};
    if (forced.x != 0 || forced.y != 0 || forced.z != 0) {
        return forced;
    }
    float ax = std::fabs(normal.x);
    float ay = std::fabs(normal.y);
    float az = std::fabs(normal.z);
    if (az >= ax && az >= ay) {
        return Vec3{0, 0, 1};
    }
    if (ax >= ay && ax >= az) {
        return Vec3{1, 0, 0};
    }
    return Vec3{0, 1, 0};
}

int SurfaceSampleSize(const DrawSurf& ds) {
    // A size already set is kept, so analysing a surface twice does not scale it twice. With a
    // default of 16 and a scale of 0.5 the first pass stores 8, and the second returns 8 rather
    // than 4.
    int size = ds.sampleSize;
    if (size <= 0) {
        int shaderSize = ds.shader != nullptr ? ds.shader->lightmapSampleSize : 0;
        size = shaderSize != 0 ? shaderSize : compileOptions.sampleSize;
        if (ds.sampleScale > 0) {
            size = TruncateToInt(static_cast<float>(size) * ds.sampleScale);
        }
    }
    // Keeps at least 1, since a small scale can truncate to 0, which would read as unset on the
    // next pass.
    return std::clamp(size, 1, MAX_SURFACE_SAMPLE_SIZE);
}

// Fills texBias, texMins, texMaxs and texRange and returns whether the surface fits within the
// limit. A limit of 0 or less turns the test off, but the fields are still filled.
bool MeasureTextureRange(DrawSurf& ds) {
    if (ds.verts.empty()) {
        return true;
    }
    float mins[2] = {999999, 999999};
    float maxs[2] = {-999999, -999999};
    for (const DrawVert& dv : ds.verts) {
        for (int k = 0; k < 2; k++) {
            mins[k] = std::min(mins[k], dv.st[k]);
            maxs[k] = std::max(maxs[k], dv.st[k]);
        }
    }
    for (int k = 0; k < 2; k++) {
        // Shifts the coordinates by whole repeats so that they centre near 0, which does not
        // change how a tiling image looks. For s from 5.25 to 6.75 the bias is -6; on a 256 wide
        // image the range becomes -192 to 192, so texRange is 384.
        ds.texBias[k] = -std::floor((mins[k] + maxs[k]) * 0.5f);
        ds.texMins[k] = 999999;
        ds.texMaxs[k] = -999999;
    }
    int sizes[2] = {ds.shader != nullptr ? ds.shader->textureWidth : 0,
                    ds.shader != nullptr ? ds.shader->textureHeight : 0};
    for (const DrawVert& dv : ds.verts) {
        for (int k = 0; k < 2; k++) {
            int v = TruncateToInt((dv.st[k] + ds.texBias[k]) * static_cast<float>(sizes[k]));
            ds.texMins[k] = std::min(ds.texMins[k], v);
            ds.texMaxs[k] = std::max(ds.texMaxs[k], v);
        }
    }
    for (int k = 0; k < 2; k++) {
        // in 64 bits: the extremes of a hostile level would overflow the difference
        long long range = static_cast<long long>(ds.texMaxs[k]) - ds.texMins[k];
        ds.texRange[k] = static_cast<int>(std::min<long long>(range, INT_MAX));
    }
    int limit = compileOptions.texRange;
    if (limit > 0) {
        for (int k = 0; k < 2; k++) {
            if (ds.texMins[k] < -limit || ds.texMaxs[k] > limit) {
                return false;
            }
        }
    }
    return true;
}

// Closes the gaps left by cleared surfaces, keeping the order of the rest. Surfaces after a gap
// move to lower slots, so pointers and indexes to them taken earlier no longer refer to the same
// surface.
void TidyEntitySurfaces(int entityNum) {
    PrintLevel(MSG_VERBOSE, "----- TidyEntitySurfaces -----\n");
    size_t kept = FirstSurfaceOf(entityNum);
    size_t removed = 0;
    for (size_t i = kept; i < drawSurfs.size(); i++) {
        DrawSurf& ds = drawSurfs[i];
        // Flares are kept without vertexes, as they are the one type allowed to have none.
        bool empty = ds.surfaceType == DS_NONE || (ds.surfaceType != DS_FLARE && ds.verts.empty());
        if (empty) {
            ClearDrawSurf(ds);
            removed++;
            continue;
        }
        // Before the first gap both indexes are equal, and moving a surface onto itself could lose
        // its vertexes.
        if (i != kept) {
            drawSurfs[kept] = std::move(ds);
        }
        kept++;
    }
    drawSurfs.erase(drawSurfs.begin() + static_cast<std::ptrdiff_t>(kept), drawSurfs.end());
    PrintLevel(MSG_VERBOSE, "%9d empty or malformed surfaces deleted\n", static_cast<int>(removed));
}

void ClassifyEntitySurfaces(int entityNum) {
    PrintLevel(MSG_VERBOSE, "----- ClassifyEntitySurfaces -----\n");
    size_t first = FirstSurfaceOf(entityNum);
    for (size_t i = first; i < drawSurfs.size(); i++) {
        AnalyzeSurfaces(1, static_cast<int>(i));
    }
    // Comes after the analysis loop, which walks by index and passes over the empty slots itself.
    TidyEntitySurfaces(entityNum);
}

Winding WindingFromDrawSurf(const DrawSurf& ds) {
    int count = ds.vertCount();
    if (count >= CORNERS_ONLY_VERTS && ds.surfaceType == DS_FACE) {
        std::vector<int> corners = FaceCorners(ds.verts);
        // Fewer than three corners do not make a polygon, so such a face falls through to the full
        // list of vertexes.
        if (corners.size() >= 3) {
            Winding w;
            w.Resize(static_cast<int>(corners.size()));
            for (size_t i = 0; i < corners.size(); i++) {
                w.p[i] = VertPosition(ds.verts[static_cast<size_t>(corners[i])]);
            }
            return w;
        }
    }
    Winding w;
    w.Resize(count);
    for (int i = 0; i < count; i++) {
        w.p[i] = VertPosition(ds.verts[static_cast<size_t>(i)]);
    }
    return w;
}

// ---- index maps

uint8_t IndexMapValue(const IndexMap* im, const Vec3& eMins, const Vec3& eMaxs, const Vec3& point) {
    // Also checks that the pixel data covers width times height, so the lookup at the end stays
    // inside the array.
    if (im == nullptr || im->width < 1 || im->height < 1 ||
        im->layerPixels.size() < static_cast<size_t>(im->width) * static_cast<size_t>(im->height)) {
        return 0;
    }
    Vec3 mins;
    Vec3 maxs;
    Vec3 size;
    for (int k = 0; k < 3; k++) {
        // The added 0.1 lets a bound just short of a whole unit round up to it: 63.95 becomes 64
        // and not 63.
        mins[k] = std::floor(eMins[k] + 0.1f);
        maxs[k] = std::floor(eMaxs[k] + 0.1f);
        size[k] = maxs[k] - mins[k];
    }
    // An entity without extent on an axis maps everything to the first pixel of that axis.
    float s = size.x > 0 ? std::floor(point.x + 0.1f - mins.x) / size.x : 0.0f;
    // Measured down from the upper y bound, so the first row of the image lies at the entity's
    // highest y.
    float t = size.y > 0 ? std::floor(maxs.y - point.y + 0.1f) / size.y : 0.0f;
    // Points outside the entity take the nearest edge pixel, and NaN becomes 0, so the casts below
    // cannot leave the image.
    s = std::clamp(s == s ? s : 0.0f, 0.0f, 1.0f);
    t = std::clamp(t == t ? t : 0.0f, 0.0f, 1.0f);
    // Scaling by width - 1 puts the far edge on the last pixel. For a width of 65 and a point
    // halfway across, 64 * 0.5 gives pixel 32.
    int x = static_cast<int>(static_cast<float>(im->width - 1) * s);
    int y = static_cast<int>(static_cast<float>(im->height - 1) * t);
    return im->layerPixels[static_cast<size_t>(y) * static_cast<size_t>(im->width) + static_cast<size_t>(x)];
}

// Picks the layer shader for the index values under a face and turns those values into blend
// alphas. The caller's array is overwritten, so the raw indexes are lost.
ShaderInfo* ShaderForIndexes(const ShaderInfo* shader, const IndexMap* im, int count, uint8_t* values) {
    if (im == nullptr || count <= 0 || values == nullptr) {
        return FindShaderInfo("default");
    }
    int minValue = values[0];
    int maxValue = values[0];
    for (int i = 1; i < count; i++) {
        minValue = std::min(minValue, static_cast<int>(values[i]));
        maxValue = std::max(maxValue, static_cast<int>(values[i]));
    }
    // Only vertexes on the highest layer get 255. Values 1, 2, 2, 1 become 0, 255, 255, 0 and
    // select the name ending in "_1to2"; four times 2 become all 255 and select "_2".
    for (int i = 0; i < count; i++) {
        values[i] = values[i] >= maxValue ? 255 : 0;
    }
    std::string name = minValue == maxValue
                           ? FormatString("textures/%s_%d", im->shaderName.c_str(), maxValue)
                           : FormatString("textures/%s_%dto%d", im->shaderName.c_str(), minValue, maxValue);
    ShaderInfo* si = FindShaderInfo(name);
    // With no base shader, or when the lookup returned the base itself, there is nothing to hand
    // on.
    if (shader == nullptr || si == shader) {
        return si;
    }

    // the layer shader takes what the base shader sets and it leaves open
    if (shader->globalTexture) {
        // These writes go into the shader record itself and not a copy, so they apply to every
        // surface that uses this layer shader.
        si->globalTexture = shader->globalTexture;
    }
    if (shader->forceMeta) {
        si->forceMeta = shader->forceMeta;
    }
    if (shader->nonPlanar) {
        si->nonPlanar = shader->nonPlanar;
    }
    if (si->shadeAngle == 0) {
        si->shadeAngle = shader->shadeAngle;
    }
    // The flag and both vectors are taken together, since the vectors mean nothing without the
    // flag.
    if (shader->tcGen && !si->tcGen) {
        si->tcGen = shader->tcGen;
        si->tcGenVecs[0] = shader->tcGenVecs[0];
        si->tcGenVecs[1] = shader->tcGenVecs[1];
    }
    bool forcedAxis = shader->lightmapAxis.x != 0 || shader->lightmapAxis.y != 0 || shader->lightmapAxis.z != 0;
    bool ownAxis = si->lightmapAxis.x != 0 || si->lightmapAxis.y != 0 || si->lightmapAxis.z != 0;
    if (forcedAxis && !ownAxis) {
        si->lightmapAxis = shader->lightmapAxis;
    }
    return si;
}

}  // namespace korvex
