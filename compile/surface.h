// Compile-time draw surfaces: everything that will be drawn, gathered per entity before it is
// filtered into the tree and written out.
//
// Road for one entity: its patches become surfaces (surface_patch.h); ClipSidesIntoTree hides
// buried and coincident sides (CullSides) and makes a face surface from the visible part of every
// other side; SubdivideFaceSurfaces cuts large faces into a grid; ClassifyEntitySurfaces finds
// each surface's plane, bounds, lightmap axis and sample size and drops the empty ones.
//
// Storage: the table `drawSurfs` reserves room for MAX_MAP_DRAW_SURFS records on its first
// append and never grows past it, so a DrawSurf* stays valid while surfaces are added. Only
// TidyEntitySurfaces (which closes gaps) and ResetDrawSurfaces move or drop records: take
// pointers again, or keep table indexes, across those.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/bsp_file.h"
#include "common/surface_parms.h"
#include "common/vec_math.h"
#include "common/winding.h"

namespace korvex {

struct Brush;
struct BrushSide;
struct IndexMap;
struct MapPatch;
struct Node;
struct ShaderInfo;
struct Tree;

// ---- surface types (DrawSurf::surfaceType)
constexpr int DS_NONE = 0;       // a cleared slot
constexpr int DS_FACE = 1;       // a brush face or a debug portal
constexpr int DS_PATCH = 2;      // a patch's control points
constexpr int DS_TRIANGLES = 3;  // a model's triangles
constexpr int DS_FLARE = 4;      // a flare
constexpr int DS_TERRAIN = 5;    // nothing makes it
constexpr int DS_META = 6;       // merged triangle soup
constexpr int DS_FOGHULL = 7;    // a fog volume's hull
constexpr int NUM_SURFACE_TYPES = 8;

// Labels of the surface types for counts and warnings, indexed by type; DS_FOGHULL's is empty.
inline constexpr const char* surfaceTypeLabels[NUM_SURFACE_TYPES] = {
    "bad", "planar face", "patch", "triangle", "flare", "terrain", "meta", ""};


// A vertex further than this from a surface's plane makes the surface non-planar.
constexpr float PLANARITY_EPSILON = 0.25f;
// Face vertexes are snapped to multiples of this (1/8 unit).
constexpr float SNAP_GRID_INVERSE = 0.125f;
// Largest and smallest lightmap sample size a surface may end with.
constexpr int MAX_SURFACE_SAMPLE_SIZE = 16384;

// One drawable surface: a polygon or a mesh of vertexes with its shader and the settings later
// steps fill in. A surface owns its vertexes and indexes; the pointers name records owned
// elsewhere (the shader table, the entity's brushes and patches) except `ownedSide`.
struct DrawSurf {
    int surfaceType = DS_NONE;
    int isPlanar = 0;                     // every vertex lies on one plane (AnalyzeSurfaces)
    int isFurLayer = 0;                   // a generated fur layer
    DrawSurf* nextLightmapSurf = nullptr; // chain of one shader's surfaces, for lightmap allocation only
    ShaderInfo* shader = nullptr;
    Brush* brush = nullptr;               // faces: the brush of the side
    MapPatch* patch = nullptr;            // patches: the patch it was made from
    BrushSide* side = nullptr;            // faces: the side it was made from
    std::shared_ptr<BrushSide> ownedSide; // the inside side of a fog face, shared by its copies; `side` points to it
    int fogIndex = 0;                     // fog volume number, -1 for none
    int lightmapIndex = -1;               // lightmap page, -1 for none
    int lightmapX = 0;
    int lightmapY = 0;
    int lightmapWidth = 0;
    int lightmapHeight = 0;
    std::vector<DrawVert> verts;          // vertCount() of them
    std::vector<int> indexes;             // indexCount() of them, three per triangle, into verts
    int planeIndex = -1;                  // plane table number, -1 for none
    Vec3 lightmapOrigin;
    Vec3 lightmapVecs[3];                 // lightmap s step, t step, and the surface normal
    float sampleScale = 0;                // factor on the sample size (the entity's lightmap scale), 0: none
    int forceMeta = 0;                    // placed model triangles: lightmapped through the meta merge
    int shadowEntity = 0;                 // a placed model with shadow keys of its own: its entity, whose
                                          // text lists the surface once written; 0 for none
    Vec3 minBounds;                       // bounds of the vertex positions
    Vec3 maxBounds;
    Vec3 lightmapAxis;                    // projection axis; zero for vertex-lit surfaces
    int sampleSize = 0;                   // world units per luxel, 1..MAX_SURFACE_SAMPLE_SIZE; 0 vertex-lit
    float texBias[2] = {};                // whole-texture shift centring s and t
    int texMins[2] = {};                  // texel extent after the shift
    int texMaxs[2] = {};
    int texRange[2] = {};
    int patchWidth = 0;                   // patches: mesh size in vertexes
    int patchHeight = 0;
    Vec3 patchBounds[2];                  // patches: bounds of the LOD group (mins, maxs)

    int vertCount() const { return static_cast<int>(verts.size()); }
    int indexCount() const { return static_cast<int>(indexes.size()); }
};

// ---- owned here: the compile-time surface table
// numDrawSurfs = drawSurfs.size(); an entity's surfaces run from its firstDrawSurf to the end.
extern std::vector<DrawSurf> drawSurfs;  // numDrawSurfs: MAX_MAP_DRAW_SURFS (reserved whole on first append)

// Empties the surface table and releases its room (for tests and between runs).
void ResetDrawSurfaces();

// Appends a cleared surface of `type` (lightmapIndex and planeIndex -1, fogIndex 0) and returns
// it. Fatal "AllocDrawSurf: Invalid surface type %d specified" outside DS_FACE..DS_FOGHULL,
// "MAX_MAP_DRAW_SURFS" when the table is full.
DrawSurf* AllocDrawSurf(int type);

// Empties a surface in place: type DS_NONE, not planar, no plane, no vertexes, no indexes.
void ClearDrawSurf(DrawSurf& ds);

// A new surface copying every field of `ds` (own copies of the vertexes and indexes) with
// `shader`; none when either is missing.
DrawSurf* CopyDrawSurf(const DrawSurf* ds, ShaderInfo* shader);

// A non-planar copy of `ds` with the cel shader; none when either is missing or the surface's
// shader is "trans" or "sky".
DrawSurf* CelShadeSurface(const DrawSurf* ds, ShaderInfo* celShader);

// The face surface of `w` on `side` of `brush` in entity `entityNum`: vertexes snapped to
// 1/8 unit, texture coordinates of the map's brush form (or -flat / tcGen), the index map's
// shader and alphas, one vertex a point of `w` however many it has. None for a culled side.
DrawSurf* DrawSurfaceForSide(int entityNum, Brush& brush, BrushSide& side, const Winding& w);

// Marks as culled the sides of entity `entityNum`'s brushes buried inside another brush and one
// (or both) of every pair of coincident faces; prints the two counts at the verbose level.
void CullSides(int entityNum);

// CullSides, then for every side of the entity's brushes with a face winding: its visible
// outline (hullWinding) from the pieces that reach non-opaque leaves of `tree`, and the face
// surface of that outline (of the whole face for autosprite and noClip shaders). "nodraw"
// sides that are not indexed get no surface; "fog" sides get a second one facing inwards.
void ClipSidesIntoTree(int entityNum, Tree& tree);

// Culls `side` when its face winding lies wholly behind or on every side of `brush` (counting
// it in hiddenCount). Returns true when the side was culled here or has nothing to cull.
bool HideSideInsideBrush(BrushSide& side, const Brush& brush, int& hiddenCount);

// ---- subdivision

// Cuts every face surface of the entity (not "sky" ones, not the ones this step adds) into a
// grid of cells of its shader's tessSize, or of a size that keeps its texture within the
// "-texrange" limit. Fatal "MAX_MAP_DRAW_SURFS" when the pieces would not fit the table.
void SubdivideFaceSurfaces(int entityNum);

// Makes face surfaces of `w` on `side` cut along x, y, then z at multiples of `size`. Nothing
// for no winding; fatal "SubdivideFaceSurface: Bad w->numpoints" below three points.
void SubdivideFaceSurface(int entityNum, Brush& brush, BrushSide& side, const Winding* w, float size);

// ---- classification

// Finds the plane, planarity, bounds, lightmap axis and sample size of `count` surfaces from
// table index `first`. Surfaces without a type or vertexes are skipped.
void AnalyzeSurfaces(int count, int first);

// The lightmap projection axis of a surface with `normal`: the shader's forced axis, else the
// axis along which the normal is largest (z, then x, then y on ties).
Vec3 LightmapAxisFor(const ShaderInfo* shader, const Vec3& normal);

// The surface's lightmap sample size: its own when set, else the shader's or the global one
// times the surface's sample scale; held to 1..MAX_SURFACE_SAMPLE_SIZE.
int SurfaceSampleSize(const DrawSurf& ds);

// Measures the texel extent of `ds` into texBias / texMins / texMaxs / texRange. Returns false
// when a "-texrange" limit is set and the extent passes it on either axis.
bool MeasureTextureRange(DrawSurf& ds);

// Removes the entity's surfaces of type DS_NONE and the vertex-less ones other than flares,
// moving the rest down in order; prints the count at the verbose level.
void TidyEntitySurfaces(int entityNum);

// AnalyzeSurfaces on every surface of the entity, then TidyEntitySurfaces.
void ClassifyEntitySurfaces(int entityNum);

// A winding of the surface's vertex positions in order; for a face of 64 vertexes or more, of its
// corners alone (the vertexes on straight edges between them left out: the same polygon) when
// it has three or more. The winding grows to whatever count that gives.
Winding WindingFromDrawSurf(const DrawSurf& ds);

// ---- index maps

// The layer byte of the index map under `point`, the map spread over the entity's bounds in x
// and (flipped) y; 0 without a map. Never reads outside the map's pixels.
uint8_t IndexMapValue(const IndexMap* im, const Vec3& eMins, const Vec3& eMaxs, const Vec3& point);

// The shader of the layers in `values` ("textures/<base>_<n>" or "_<min>to<max>"), inheriting
// settings from `shader`; values become 255 where at the maximum, else 0. "default" without a
// map or values.
ShaderInfo* ShaderForIndexes(const ShaderInfo* shader, const IndexMap* im, int count, uint8_t* values);

}  // namespace korvex
