// Fog volumes: world brushes whose contents carry the fog bit. Every drawable surface inside one
// must name it, so that the game draws it through the fog.
//
// Road: FogDrawsurfs records each fog brush in the fogs lump (`lumpFogs`), cuts every face and
// patch that crosses the brush's boundary so that the part inside can be fogged on its own, and
// stores the fog's number in the `fogIndex` of every surface inside. It runs for the world, after
// the model surfaces are added and before the faces are subdivided, and again for every brush
// model, whose surfaces are cut against the world's fog brushes the same way.
//
// Cutting in place: an outside piece is appended at the end of `drawSurfs`; the inside piece takes
// the slot of the surface it came from, so surface numbers held elsewhere stay valid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/mesh.h"
#include "common/surface_parms.h"
#include "common/vec_math.h"

namespace korvex {

struct Brush;
struct DrawSurf;

// Most outside pieces one chop of one surface may gather.
constexpr int MAX_BRUSH_SIDES = 1024;

// The counts FogDrawsurfs prints; all start at 0 for each run of the step.
struct FogCounts {
    int fogs = 0;              // fog records in lumpFogs after the step
    int polygonFragments = 0;  // outside pieces split off faces
    int patchFragments = 0;    // outside pieces split off patches
    int foggedSurfaces = 0;    // surfaces given a fog number (the last brush's wins)
};

// The fog step for entity `entityNum`. For the world (0): records its fog brushes in `lumpFogs`
// and cuts and fogs the surfaces inside them. For a brush model: cuts and fogs its own surfaces
// (from its firstDrawSurf on) against the world's fog brushes, which the world's pass must have
// recorded; `lumpFogs` is not changed. Reads the world's brushes and `drawSurfs`; appends to
// `drawSurfs` and sets `fogIndex`. Does nothing with "-nofog". Fatal "MAX_MAP_FOGS" at a 257th
// fog brush; "MAX_BRUSH_SIDES" and "MAX_PATCH_SIZE after split" below.
FogCounts FogDrawsurfs(int entityNum);

// Cuts face surface `surfaceNum` by the sides of fog `brush`: the outside pieces become face
// surfaces of their own (keeping the surface's fog number), the surface keeps the inside piece.
// Returns 1 when the surface is to be fogged, 0 when it lies outside or in one of the brush's own
// faces (it is then unchanged). Fatal "MAX_BRUSH_SIDES", sending the polygon, past 1024 pieces.
int CutFaceSurfaceByFogBrush(int entityNum, size_t surfaceNum, Brush& brush, FogCounts& counts);

// Cuts patch surface `surfaceNum` by the -Z and +Z sides (4 and 5) of fog `brush`: the parts
// above and below become patch surfaces of their own, the surface keeps the part between.
// Returns 1 when the surface is to be fogged, 0 (unchanged) when it lies outside or cannot be cut.
int CutPatchSurfaceByFogBrush(int entityNum, size_t surfaceNum, Brush& brush, FogCounts& counts);

// Splits `mesh` between two columns (turning it a quarter first when the plane crosses its rows)
// into the part in front of the plane and the part behind; either may be none, and a mesh that
// cannot be split cleanly comes back whole as the front. Fatal "MAX_PATCH_SIZE after split" for
// a piece wider than 32.
void CutMeshByPlane(Mesh mesh, const Vec3& normal, float dist, std::optional<Mesh>& front,
                    std::optional<Mesh>& back);

// A mesh of the surface's patchWidth x patchHeight holding a copy of its vertexes; none when the
// size does not match the vertexes the surface has.
std::optional<Mesh> MeshFromDrawSurf(const DrawSurf& ds);

}  // namespace korvex
