// Brushes: the convex solids of a level, each bounded by the planes of its sides.
//
// The map reader fills one reusable build brush per block, side by side; the steps here check
// its sides (CheckSidePlanes), decide its contents (ResolveBrushContents), build the polygon of
// every side (BuildBrushWindings), apply the origin and areaportal rules, add bevel sides
// (AddBevelSides) and copy the finished brush to the head of its entity's list (CompleteBrush).
// The rest are the brush utilities the tree stages use: copying, bounds, volume, the tiny and
// huge winding tests, and a writer that dumps brushes back out as a plain level file.
//
// Ownership: a brush is owned by a std::unique_ptr, so its address never changes while it moves
// between lists (`sourceBrush` and later references stay valid). A side owns its windings; a
// bevel side has none. Releasing a brush or a list is resetting or clearing its holder.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "common/surface_parms.h"
#include "common/vec_math.h"
#include "common/winding.h"

namespace korvex {

struct Entity;
struct IndexMap;
struct ShaderInfo;

// Room of the build brush: the most sides one brush block may have, bevels included.
constexpr int MAX_BUILD_SIDES = 300;
// Brush bounds must lie within -MAX_WORLD_COORD .. MAX_WORLD_COORD on every axis.
constexpr float MAX_WORLD_COORD = 65536;
// The farthest a side point or a patch control point read from a level may lie from the origin
// on any axis. Beyond it the plane arithmetic would overflow a float; nothing that far out can
// bound a brush inside MAX_WORLD_COORD anyway.
constexpr float MAX_SOURCE_COORD = 1048576;

// One face of a brush.
struct BrushSide {
    int planeIndex = -1;             // plane table number; the outward normal is its normal
    float texMatrix[2][3] = {};      // texture matrix of the "brushDef" form
    float texVecs[2][4] = {};        // plain form: per row a direction and an offset
    std::unique_ptr<Winding> faceWinding;  // the face polygon, or none
    std::unique_ptr<Winding> hullWinding;  // visible outline, made by the surface steps; none until then
    ShaderInfo* shader = nullptr;    // none for bevels and split faces
    int32_t contentFlags = 0;        // from the shader
    int32_t surfaceFlags = 0;        // from the shader
    int32_t surfaceLight = 0;        // from the shader
    int isVisible = 0;               // the brush reached a leaf while filtered into the tree
    int isBevel = 0;                 // added by AddBevelSides: no shader, no winding, never clips
    int isCulled = 0;                // set by side culling
};

// One convex solid.
struct Brush {
    int entityIndex = 0;             // owning entity, numbered as in the level file
    int brushIndex = 0;              // its block among the entity's brush, patch and terrain blocks
    ShaderInfo* shaderForContents = nullptr;  // side 0's shader, which gave the contents
    ShaderInfo* celshader = nullptr;          // the entity's "_celshader", or none
    float lightmapscale = 0;         // the entity's lightmap scale, or 0
    Vec3 entityMins;                 // bounds of the whole owning entity
    Vec3 entityMaxs;
    std::shared_ptr<const IndexMap> indexmap;  // the entity's index map, or none
    int32_t contentFlags = 0;
    int isDetail = 0;                // detail brushes stay out of the structural tree
    int isOpaque = 0;                // blocks sight
    int outputIndex = 0;             // number in the compiled brushes lump, once written
    int areaPair[2] = {-1, -1};      // an areaportal's two areas, -1 until flooding
    Brush* sourceBrush = nullptr;    // the brush as added to its entity; pieces point to it too
    Vec3 minBounds;                  // bounds of the side windings
    Vec3 maxBounds;
    std::vector<BrushSide> sides;    // the sides in order; sideCount() of them

    int sideCount() const { return static_cast<int>(sides.size()); }
};

// An entity's brushes, head first. The map reader puts each finished brush at the head, so the
// list runs in reverse file order.
using BrushList = std::list<std::unique_ptr<Brush>>;

// ---- owned here: the brush counters (printed after loading; ResetMapCounters clears them)
struct MapCounters {
    int detailBrushes = 0;  // detail brushes (a clip brush that is already detail counts twice)
    int boxBevels = 0;      // axial bevel sides added
    int edgeBevels = 0;     // edge bevel sides added
    int areaportals = 0;    // brushes with the areaportal bit
    int patches = 0;        // "patchDef2" blocks read
};
extern MapCounters mapCounters;

// Sets every counter to 0.
void ResetMapCounters();

// ---- brush utilities

// An empty brush (every field at its default, no sides) with room reserved for `sideCapacity`
// sides.
std::unique_ptr<Brush> NewBrush(int sideCapacity);

// A copy of `brush` with exactly its sides, each side's windings copied; `sourceBrush` is
// copied as it stands (it still names the original's source).
std::unique_ptr<Brush> DuplicateBrush(const Brush& brush);

// Bounds of every point of every side's face winding into minBounds / maxBounds. False when on
// some axis minBounds < -MAX_WORLD_COORD, maxBounds > MAX_WORLD_COORD or minBounds >= maxBounds
// (which includes a brush without windings).
bool ComputeBrushBounds(Brush& brush);

// Makes every non-bevel side's face winding: the square of its plane clipped behind every other
// side except bevels and the side's opposite plane, with its too-short edges welded. Bevel sides
// get none. Returns ComputeBrushBounds.
bool BuildBrushWindings(Brush& brush);

// Welds edges shorter than 0.1 by merging their two points, never below three points. Returns
// false for a null winding, for one with fewer than three points, and when anything was welded.
bool RepairWindingEdges(Winding* w);

// The merge of two nearly equal points, per component: a coordinate that is an integer is kept,
// otherwise the lower one wins; a result within 0.01 of an integer is snapped onto it.
Vec3 WeldNearPoints(const Vec3& a, const Vec3& b);

// The volume of the brush from its face windings (a fan of pyramids from the first winding's
// first point); 0 for a null brush or one without windings.
float VolumeOfBrush(const Brush* brush);

// True unless at least three edges are longer than 0.2.
bool IsTinyWinding(const Winding& w);

// True when any coordinate of any point is at or beyond -MAX_WORLD_COORD or MAX_WORLD_COORD.
bool IsHugeWinding(const Winding& w);

// ---- the steps of one brush block

// Removes, with a brush-selection warning, every side without a plane ("degenerate plane") and
// every side on the plane of an earlier side ("duplicate plane"). Returns false, leaving the
// rest unchecked, at the first side facing an earlier one ("mirrored plane"): drop the brush.
bool CheckSidePlanes(Brush& brush);

// Takes the contents from side 0 (its shader and flags); resolves detail against structural and
// translucent, applies -fulldetail, sets isDetail and isOpaque and counts detail and areaportal
// brushes. The brush needs at least one side.
void ResolveBrushContents(Brush& brush);

// Puts axial sides at 0 .. 5 (-X, +X, -Y, +Y, -Z, +Z), adding box bevels where the brush has
// none, then adds edge bevels along non-axial edges where the bevel plane cuts nothing off.
// Needs the face windings and bounds. Fatal brush-selection error "MAX_BUILD_SIDES" when a bevel
// would be the side past MAX_BUILD_SIDES.
void AddBevelSides(Brush& brush);

// Finishes the build brush of `entity` (whose brush list is `entityBrushes`): builds windings
// and drops a brush without valid bounds, or one left open (a face IsHugeWinding) with the
// warning "Entity %i, Brush %i: open brush (a side merged into another); dropped"; makes clip
// brushes detail; an origin brush sets the
// entity's origin and is dropped (refused in the world); an areaportal outside the world is
// refused; otherwise adds bevels and moves the brush, sides and windings, to a new brush at the
// head of the list, leaving the build brush without sides. Returns the new brush, or null for a
// dropped brush (the build brush then keeps its sides).
Brush* CompleteBrush(Brush& buildBrush, Entity& entity, BrushList& entityBrushes);

// Writes the brushes as a plain level file of one world entity: three points of each side's
// plane and "notexture". Prints "writing %s\n". Fatal when the file cannot be written.
void WriteBrushMapFile(const std::string& path, const BrushList& brushes);

}  // namespace korvex
