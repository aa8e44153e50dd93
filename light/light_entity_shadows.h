// Shadows of brush entities ("func_static", doors and the like), which the light stage
// otherwise leaves out of every shadow: their surfaces lie in no leaf of the world's tree, and
// the trace tests only the surfaces of the leaves a ray crosses.
//
// "_castshadows" (or "_cs") 1 on a brush entity lists its surfaces in every world leaf their
// bounds reach, so that they cast shadows for the whole level; "_receiveshadows" (or "_rs") 0
// lights its surfaces without shadow rays (lights and suns reach them unblocked). Values above
// 1, which some levels use for light groups, count as 1. Placed models are part of the world's
// surfaces: they cast and receive as the world does.
//
// Road: SetupEntityShadows once after the entities are read and before the trace is built.
// Reads entities, lumpModels, lumpNodes, lumpLeafs, lumpPlanes, lumpDrawSurfaces and
// lumpDrawVerts; writes entityShadows.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace korvex {

struct Entity;

// What the brush entities ask of the shadows, per surface and per world leaf.
struct EntityShadowTables {
    std::vector<uint8_t> surfaceUnshadowed;         // per draw surface (or empty): 1 lit without shadow rays
    std::vector<std::vector<int32_t>> leafCasters;  // per leaf (or empty): entity surfaces that cast in it
};

// ---- owned here: the shadow settings of the brush entities
extern EntityShadowTables entityShadows;  // one record; filled by SetupEntityShadows

// Empties both tables (no entity asks for anything).
void ResetEntityShadows();

// The value of the entity's `key`, or of `shortKey` when `key` is empty, as 0 or 1: values above
// 1 count as 1, others (and a number-less text) as 0; `fallback` when neither key is set.
int EntityShadowKey(const Entity& entity, std::string_view key, std::string_view shortKey, int fallback);

// Fills entityShadows from the brush entities' keys; leaves it empty when none asks.
void SetupEntityShadows();

// True when surface `surfaceNum` is to be lit without shadow rays.
inline bool SurfaceUnshadowed(int surfaceNum) {
    return static_cast<size_t>(surfaceNum) < entityShadows.surfaceUnshadowed.size() &&
           entityShadows.surfaceUnshadowed[static_cast<size_t>(surfaceNum)] != 0;
}

}  // namespace korvex
