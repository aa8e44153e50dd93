// The ASE model reader: the ASCII scene text of a modelling package ("*3DSMAX_ASCIIEXPORT"),
// read into per-object triangle sets with texture coordinates and a material (shader) name.
//
// The reader holds one file at a time: ASE_ReadFile replaces whatever the last call kept, and
// the other routines look at what it kept. While reading, the modeller's axes and winding are
// turned into the engine's:
//   a vertex written X Y Z is kept as (-Y, X, Z);
//   a texture vertex written U V W is kept as s = U, t = 1 - V;
//   a face (and its texture face) written a, b, c is kept as (a, c, b);
//   a vertex normal is turned like a vertex and follows its corner.
// Every syntax or limit problem, and every count or index the file gets wrong, is fatal.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/vec_math.h"

namespace korvex {

// Objects and materials of a file grow with the file; only the frames of one object are capped.
constexpr int MAX_ASE_FRAMES = 512;  // mesh slots of one object; at most 511 frames

// One triangle of a polyset, its corners already in the engine's winding.
struct ASETriangle {
    Vec3 xyz[3];          // corner positions
    // Corner normals: the file's "*MESH_VERTEXNORMAL" in the engine's axes, or for a corner the
    // file gives none the triangle's own normal ((0, 0, 0) for a triangle without area).
    Vec3 normal[3];
    float st[3][2] = {};  // corner texture coordinates, (0, 0) when the mesh has none
};

// One frame of one object: its name, its material's name and its triangles.
struct ASEPolyset {
    std::string name;
    std::string materialName;  // empty when the object's material index names no material
    std::vector<ASETriangle> triangles;
};

// Reads the model at `path`: first as a plain path (relative to the working directory), then as
// the first copy the virtual file system holds. Prints "Processing '%s'\n". `verboseOutput`
// prints the reader's progress notes; `grabAnimations` reads "*MESH_ANIMATION" frames and keeps
// only objects named "h_", "l_", "u_" or "tag...". Fatal "File not found '%s'" when neither finds
// it, "No animation data!" when no object is kept, and one message per problem in the text.
void ASE_ReadFile(const std::string& path, bool verboseOutput, bool grabAnimations);

// The number of objects the last ASE_ReadFile kept.
int ASE_CountSurfaces();

// The name of kept object `index` when it has at least one frame; none otherwise (also for an
// index outside the kept objects).
std::optional<std::string> ASE_SurfaceName(int index);

// The frames of kept object `index` as polysets, which belong to the caller. `maxFrames` -1 (or
// any negative value) takes every frame, a smaller count the first that many; a count at least
// the frame count takes every frame with "WARNING: ASE_GetSurfaceAnimation maxFrames >
// numFramesInAnimation\n". With `skipStart` other than -1 the frames skipStart..skipEnd are left
// out. `numFrames` receives the number of polysets; empty (and 0) for an object without frames.
std::vector<ASEPolyset> ASE_GetSurfaceAnimation(int index, int& numFrames, int skipStart,
                                                int skipEnd, int maxFrames);

// Forgets the file the last ASE_ReadFile kept and releases its memory (used by tests).
void ASE_Free();

}  // namespace korvex
