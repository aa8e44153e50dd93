// Shadows of brush entities ("func_static", doors and the like), which the light stage
// otherwise leaves out of every shadow: their surfaces lie in no leaf of the world's tree, and
// the trace tests only the surfaces of the leaves a ray crosses.
//
// "_castshadows" (or "_cs") 1 on a brush entity lists its surfaces in every world leaf their
// bounds reach, so that they cast shadows for the whole level; "_receiveshadows" (or "_rs") 0
// lights its surfaces without shadow rays (lights and suns reach them unblocked). Values above
// 1, which some levels use for light groups, count as 1.
//
// Placed models are part of the world's surfaces: they cast and receive as the world does. A
// "misc_model" with "_castshadows" 0 casts no shadows (not even on itself), and one with
// "_receiveshadows" 0 is lit without shadow rays; the compile lists the surfaces of such a model
// in its entity (MODEL_SURFACES_KEY of common/entities.h).
//
// Road: SetupEntityShadows once after the entities are read and before the trace is built.
// Reads entities, lumpModels, lumpNodes, lumpLeafs, lumpPlanes, lumpDrawSurfaces and
// lumpDrawVerts; writes entityShadows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvex {

// What the entities ask of the shadows, per surface and per world leaf.
struct EntityShadowTables {
    std::vector<uint8_t> surfaceUnshadowed;         // per draw surface (or empty): 1 lit without shadow rays
    std::vector<uint8_t> surfaceCastsNone;          // per draw surface (or empty): 1 casts no shadow
    std::vector<std::vector<int32_t>> leafCasters;  // per leaf (or empty): entity surfaces that cast in it
};

// ---- owned here: the shadow settings of the entities
extern EntityShadowTables entityShadows;  // one record; filled by SetupEntityShadows

// Empties the tables (no entity asks for anything).
void ResetEntityShadows();

// Fills entityShadows from the brush entities' and placed models' keys; leaves it empty when
// none asks. Warns, naming the model, for a placed model that asks but whose surfaces the file
// does not list (or lists outside the world's).
void SetupEntityShadows();

// True when surface `surfaceNum` is to be lit without shadow rays.
inline bool SurfaceUnshadowed(int surfaceNum) {
    return static_cast<size_t>(surfaceNum) < entityShadows.surfaceUnshadowed.size() &&
           entityShadows.surfaceUnshadowed[static_cast<size_t>(surfaceNum)] != 0;
}

// True when surface `surfaceNum` is to cast no shadow.
inline bool SurfaceCastsNoShadow(int surfaceNum) {
    return static_cast<size_t>(surfaceNum) < entityShadows.surfaceCastsNone.size() &&
           entityShadows.surfaceCastsNone[static_cast<size_t>(surfaceNum)] != 0;
}

}  // namespace korvex
