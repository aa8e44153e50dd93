// Placed models: every "misc_model" entity's MD3 or ASE model baked into the world as triangle
// surfaces (DS_TRIANGLES), turned by the entity's "angle" (or all three "angles"), scaled by
// "modelscale" / "modelscale_vec" and moved to its origin; MD3 and ASE models alike. The
// surfaces join the world's run of the surface table and go through every later surface step
// like any other world surface.
//
// "spawnflags" bit 2 (or a "korvex_clipmodel" shader) also makes collision brushes of the
// triangles (compile/surface_model_clip.h); bit 4 (or a "korvex_forcemeta" shader) marks the
// surfaces for the meta merge, which lightmaps them, at the entity's "_lightmapscale".
//
// A model with "_castshadows" or "_receiveshadows" 0 (ModelHasOwnShadows) has its surfaces
// marked with its entity number: the meta merge keeps its triangles apart from every other
// entity's, and the filter lists each surface written for it in the entity's
// MODEL_SURFACES_KEY (ListModelSurface), which the light stage reads. "-onlyents" carries the
// lists over from the compiled text (TakeModelSurfaceLists, CarryModelSurfaceLists).
#pragma once

#include <string>
#include <vector>

#include "common/shaders.h"
#include "common/vec_math.h"
#include "compile/bsp_tree.h"
#include "compile/map_brush.h"
#include "compile/surface_model_md3.h"

namespace korvex {

// What one run of AddTriangleModels inserted, as printed at its end.
struct TriangleModelCounts {
    int models = 0;    // MD3 or ASE insertions, cached or not
    int surfaces = 0;  // model surfaces (MD3 surfaces, ASE objects), cel and clone copies not counted
    int vertexes = 0;
    int indexes = 0;
    int clipBrushes = 0;  // collision brushes made
};

// "misc_model" "spawnflags" bits.
constexpr int MODEL_SPAWNFLAG_CLIP = 2;        // collision brushes of every triangle
constexpr int MODEL_SPAWNFLAG_LIGHTMAPPED = 4; // lightmapped through the meta merge

// What the entity being inserted asks of its surfaces.
struct ModelEntitySettings {
    int entityNum = 0;
    bool clipAll = false;      // spawnflags bit 2
    bool lightmapped = false;  // spawnflags bit 4
    float sampleScale = 0;     // "_lightmapscale" / "lightmapscale", 0: none
    int shadowEntity = 0;      // entityNum when it has shadow keys of its own, else 0
};

// The state of one run over the placed models: the MD3 models loaded so far (each path tried
// once, failures included) and the counters.
struct TriangleModelRun {
    ModelCache cache;
    TriangleModelCounts counts;
    BrushList* clipBrushes = nullptr;  // where collision brushes go; none: no collision brushes
    ModelEntitySettings entity;        // the entity being inserted
};

// Inserts the model of every "misc_model" entity after the world (entity 0) into the surface
// table, then prints the counters. Warns for an entity without a "model" key or with a path of
// neither extension; the tree is not consulted. The collision brushes the models ask for are
// appended to `clipBrushes` (none are made without it, or with -noclipmodel). Returns the
// counters.
TriangleModelCounts AddTriangleModels(const Tree& tree, BrushList* clipBrushes = nullptr);

// Lists compiled draw surface `surfaceNum` in the MODEL_SURFACES_KEY of entity `entityNum`
// (surfaces come in increasing order). Fatal, naming the entity, when the list would pass the
// longest value an entity text may hold.
void ListModelSurface(int entityNum, int surfaceNum);

// A placed model's surface list in a compiled text, with what finds its entity in the level
// source again: the "model" and "origin" values.
struct ModelSurfaceList {
    std::string model;
    std::string origin;
    std::string surfaces;
};

// The surface lists of the placed models in the compiled entity text (lumpEntityText), in text
// order. A text that holds the key replaces the entity table with its entities (fatal as
// ParseEntityText is); one that does not is not parsed and gives none.
std::vector<ModelSurfaceList> TakeModelSurfaceLists();

// Gives each "misc_model" of the entity table the list of the first unused one in `lists` of
// the same "model" and "origin" values: the compiled surfaces of a model stay its own while the
// other keys change.
void CarryModelSurfaceLists(const std::vector<ModelSurfaceList>& lists);

// Where a placed model goes: turned, then scaled along the world axes, then moved to `origin`.
// The turn is `angle` about z (sinA, cosA) unless `tilted`, when the columns `axis` say where the
// model's x, y and z axes go.
struct ModelPlacement {
    Vec3 origin;
    Vec3 scale{1, 1, 1};
    float sinA = 0;
    float cosA = 1;
    bool tilted = false;
    Vec3 axis[3] = {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}};
};

// A placement turned by `angle` degrees about z (the "angle" key).
ModelPlacement YawPlacement(const Vec3& origin, const Vec3& scale, float angle);

// A placement turned by entity angles (pitch, yaw, roll) in degrees (the "angles" key): roll
// about x first, then pitch about y (a positive pitch tips the model's front down), then yaw
// about z.
ModelPlacement TiltedPlacement(const Vec3& origin, const Vec3& scale, const Vec3& angles);

// Adds one DS_TRIANGLES surface per surface of the MD3 model at `path` (loaded through the run's
// cache), placed by `place`, with its cel-shaded and clone copies. Returns false when no file of
// that name was found (nothing is added); a damaged model is skipped with its own message.
bool InsertMD3Model(TriangleModelRun& run, const std::string& path, const ModelPlacement& place,
                    ShaderInfo* celShader);

// Adds one DS_TRIANGLES surface per object of the ASE model at `path` (its first frame), placed
// by `place` from the file's own axes like an MD3 (file x along world x with no turn). Fatal when
// the file is missing or unreadable (the reader's).
void InsertASEModel(TriangleModelRun& run, const std::string& path, const ModelPlacement& place,
                    ShaderInfo* celShader);

}  // namespace korvex
