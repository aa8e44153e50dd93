// Placed models: every "misc_model" entity's MD3 or ASE model baked into the world as triangle
// surfaces (DS_TRIANGLES), moved to the entity's origin and, for MD3 models, turned about the
// vertical axis and scaled. The surfaces join the world's run of the surface table and go
// through every later surface step like any other world surface.
#pragma once

#include <string>

#include "common/shaders.h"
#include "common/vec_math.h"
#include "compiler/bsp_tree.h"
#include "compiler/surface_model_md3.h"

namespace korvex {

// What one run of AddTriangleModels inserted, as printed at its end.
struct TriangleModelCounts {
    int models = 0;    // MD3 or ASE insertions, cached or not
    int surfaces = 0;  // model surfaces (MD3 surfaces, ASE objects), cel and clone copies not counted
    int vertexes = 0;
    int indexes = 0;
};

// The state of one run over the placed models: the MD3 models loaded so far (each path tried
// once, failures included) and the counters.
struct TriangleModelRun {
    ModelCache cache;
    TriangleModelCounts counts;
};

// Inserts the model of every "misc_model" entity after the world (entity 0) into the surface
// table, then prints the counters. Warns for an entity without a "model" key or with a path of
// neither extension; the tree is not consulted. Returns the counters.
TriangleModelCounts AddTriangleModels(const Tree& tree);

// Adds one DS_TRIANGLES surface per surface of the MD3 model at `path` (loaded through the run's
// cache), turned by `angle` degrees about z, scaled along the world axes and moved to `origin`,
// with its cel-shaded and clone copies. Does nothing when the model cannot be loaded.
void InsertMD3Model(TriangleModelRun& run, const std::string& path, const Vec3& origin, const Vec3& scale,
                    float angle, ShaderInfo* celShader);

// Adds one DS_TRIANGLES surface per object of the ASE model at `path` (its first frame), moved to
// `origin`; `angle` is not applied. Fatal when the file is missing or unreadable (the reader's).
void InsertASEModel(TriangleModelRun& run, const std::string& path, const Vec3& origin, float angle,
                    ShaderInfo* celShader);

}  // namespace korvex
