// Reading a level: the ".map" text into the entity table, with every entity's brushes and
// patches.
//
// Road of LoadMapFile: entity by entity (ReadMapEntity), the key/value pairs go to the entity,
// each brush block goes through the build brush (ReadBrush: sides, checks, contents,
// CompleteBrush) and each "patchDef2" block through ParsePatch; then the entity's lightmap
// scale, cel shader, bounds and index map are attached to its brushes and patches, a brush
// model is moved to its origin, and "func_group" entities are merged into the world.
//
// Brushes come in two forms, which one file may not mix:
//   ( x1 y1 z1 ) ( x2 y2 z2 ) ( x3 y3 z3 ) name shiftS shiftT rotation scaleS scaleT [contents flags value]
//   brushDef { ( x1 y1 z1 ) ( x2 y2 z2 ) ( x3 y3 z3 ) ( ( a b c ) ( d e f ) ) name [contents flags value] }
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/vec_math.h"
#include "compile/map_brush.h"
#include "compile/surface_patch.h"

namespace korvex {

struct Entity;

// An entity's index map: one layer number per pixel of an image, shared by all its brushes and
// patches.
struct IndexMap {
    int width = 0;
    int height = 0;
    int layerCount = 1;                // at least 1
    std::string imageName;             // the image path from the key, at most 63 characters
    std::string shaderName;            // the shader base name from the key, at most 63 characters
    std::vector<uint8_t> layerPixels;  // width * height layer numbers, rows in image order
};

// The most layers an index map may have: a layer number is kept in one byte.
constexpr int MAX_INDEX_MAP_LAYERS = 256;

// The geometry of one entity. The entity record itself (common/entities.h) knows nothing of
// brushes, so the lists live in a table of their own beside the entity table.
struct EntityGeometry {
    BrushList brushes;  // head first: reverse file order
    PatchList patches;  // head first: reverse file order

    // Move-only, so that the table moves the lists when it grows instead of trying to copy them.
    EntityGeometry() = default;
    EntityGeometry(EntityGeometry&&) = default;
    EntityGeometry& operator=(EntityGeometry&&) = default;
    EntityGeometry(const EntityGeometry&) = delete;
    EntityGeometry& operator=(const EntityGeometry&) = delete;
};

// ---- owned here: the geometry of the entities and the world bounds
// entityGeometry[n] belongs to entities[n]; after LoadMapFile both have num_entities entries.
extern std::vector<EntityGeometry> entityGeometry;  // entityGeometry.size(): num_entities, MAX_MAP_ENTITIES
extern Vec3 worldMins;  // bounds of the world's brushes (patches not included)
extern Vec3 worldMaxs;

// Empties entityGeometry and resets the world bounds and the brush counters.
void ResetMapGeometry();

// The entity's lightmap scale: "lightmapscale", else "_lightmapscale" when that one is not
// above 0; 0 when both are empty.
float LightmapScaleOf(const Entity& entity);

// Reads the level at `path` (a plain file path) into `entities` and `entityGeometry`, replacing
// what they held, and prints the load statistics. With -fakemap writes "fakemap.map"; with
// -expand writes "expanded.map" and ends with the fatal error "can't proceed after expanding
// brushes". Fatal when the file cannot be opened or breaks the grammar, naming the line.
// Writes entities, entityGeometry, worldMins / worldMaxs, mapCounters and planes; looks shaders up.
void LoadMapFile(const std::string& path);

// Everything LoadMapFile does once its file is open, on whatever script the tokenizer has open
// (OpenScriptFile or OpenScriptMemory).
void LoadMapScript();

// Reads one entity block from the open script. Returns false at the end of the script.
bool ReadMapEntity();

// True when the level read last used the "brushDef" form (until the next load starts); false
// for the plain form and for a level without brushes.
bool MapUsesBracketedForm();

// The texture axes of the plain brush form for a plane normal: the s and t directions of the
// first of six base axes with the greatest positive dot product (row 0 when none is positive).
void ChooseTextureAxes(const Vec3& normal, Vec3& sAxis, Vec3& tAxis);

// The plain form's texture projection of a side on a plane with `normal`: the chosen axes turned
// by `rotation` degrees, divided by the scales (0 counts as 1), with the shifts as offsets.
void ProjectTextureVectors(const Vec3& normal, const float shift[2], float rotation, const float scale[2],
                           float texVecs[2][4]);

// The axes in which a "brushDef" texture matrix is expressed for a side with this normal;
// components below 0.000001 in size are zeroed in `normal` first.
void TextureAxisBase(Vec3& normal, Vec3& sAxis, Vec3& tAxis);

// The bounds of every brush and patch control point of entity `entityNum`, overridden by its
// "min" and "max" keys, into entityMins / entityMaxs of each of them.
void ComputeEntityBounds(int entityNum);

// Reads the index map named by the entity's "_indexmap" / "alphamap" key and hangs it on its
// brushes and patches; a missing layers or shader key, too few or too many layers, or an image
// under 2 x 2 pixels is a warning and leaves the entity without one.
void LoadIndexMap(int entityNum);

// Moves the entity's brushes (planes, then windings and bounds) and patches by -origin.
void ShiftEntityToOrigin(int entityNum);

// Moves the entity's brushes, one by one, to the head of the world's list and its patches, in
// order, in front of the world's; the entity's lists become empty.
void MergeIntoWorld(int entityNum);

}  // namespace korvex
