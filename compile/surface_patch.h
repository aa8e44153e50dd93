// Patches: the curved surfaces of a level, read from "patchDef2" blocks as grids of control
// points. This file holds the record and its reader; the map reader hangs each patch on its
// entity.
#pragma once

#include <deque>
#include <memory>
#include <optional>

#include "common/mesh.h"
#include "common/vec_math.h"

namespace korvex {

struct DrawSurf;
struct IndexMap;
struct ShaderInfo;

// One patch as read.
struct MapPatch {
    Mesh mesh;                        // the control points: position, texture coordinates, white
    ShaderInfo* shader = nullptr;     // from the block's shader name
    ShaderInfo* celshader = nullptr;  // the entity's "_celshader", or none
    float lightmapscale = 0;          // the entity's lightmap scale, or 0
    Vec3 entityMins;                  // bounds of the whole owning entity
    Vec3 entityMaxs;
    std::shared_ptr<const IndexMap> indexmap;  // the entity's index map, or none
    int grouped = 0;                  // set once its surface has been made
};

// An entity's patches, newest first. Each patch lives on the heap, so references to it stay
// valid while lists are joined.
using PatchList = std::deque<std::unique_ptr<MapPatch>>;

// Reads the rest of a "patchDef2" block from the tokenizer, which stands just after the
// keyword: "{", the shader name, "( width height _ _ _ )", width columns of height "( x y z s t )"
// lists, then "}" "}" (in a "brushDef" map one key/value pair may come before them and is
// ignored). Returns the patch, or none when -nocurves is on or the patch is degenerate (all
// control points on one point or one line, or none at all: a brush-selection warning
// "degenerate patch" for entity `entityNum`, block `blockIndex`) or has a control point beyond
// MAX_SOURCE_COORD (the same warning form). Fatal "ParsePatch: bad size" for a width or height
// outside 0 .. MAX_PATCH_SIZE, and the tokenizer's errors when the block is not of this form.
std::optional<MapPatch> ParsePatch(int entityNum, int blockIndex, bool bracketedForm);

// ---- patch surfaces

// The most patches one entity may have when its surfaces are made.
constexpr int MAX_PATCHES = 131072;
// Control points of two patches closer than this on every axis make the patches touch.
constexpr float PATCH_TOUCH_DISTANCE = 1.0f;
// A patch is planar when every control point lies within this of vertex 0's plane.
constexpr float PATCH_PLANAR_EPSILON = 0.001f;

// Makes one DS_PATCH surface per patch of entity `entityNum`, in list order, and gives every
// patch of a group of touching patches (an LOD group) the group's bounds as patchBounds.
// Prints the patch and group counts at the verbose level. Fatal "MAX_PATCHES" past MAX_PATCHES.
void PatchMapDrawSurfs(int entityNum);

// The DS_PATCH surface of `mesh` (the patch's own when null) with `patch`'s shader: writes the
// mesh's normals into `mesh`, flattens a planar patch onto its plane (not with -nopatchfix) and
// applies -flat or the shader's tcGen. None without a patch, mesh or shader, or for a mesh whose
// vertex count is not width x height.
DrawSurf* DrawSurfaceForPatch(int entityNum, MapPatch* patch, Mesh* mesh);

}  // namespace korvex
