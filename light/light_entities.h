// The light entities of a light run: where they come from and whether they stay in the compiled
// entity text.
//
// The engine never reads a light entity, so a light run leaves them out of the text it writes
// back, unless the world's "_keeplights" is "1". A later light run (after -vis, -onlyents or a
// first -light) then finds none in the text and reads them again from the level source, the
// ".map" beside the compiled file, which holds the same lights in the same order.
#pragma once

#include <cstddef>
#include <string>

namespace korvex {

struct Entity;

// True for an entity the light stage makes a light from: a classname beginning with "light"
// ("lightJunior" included).
bool IsLightEntity(const Entity& entity);

// When the entity table (parsed from the compiled file at `bspPath`) holds no light entity,
// appends the light entities of the level source beside it (the path with ".map" in place of
// its extension) and prints how many; without a source, says the level is lit by its shaders
// alone. Returns the number of entities the compiled text gave, those before the appended ones.
// Fatal with the entity parser's messages when the source breaks the entity grammar.
size_t ReadSourceLightsWhenNone(const std::string& bspPath);

// Rebuilds the compiled entity text from the first `textEntities` entities when the run changes
// it: the light entities left out unless the world's "_keeplights" is "1", and with
// `gridWidened` the world's "gridsize" (and "_gridsize" when it has one) set to the spacing the
// lattice was laid at (gridSpacing). A run that changes nothing leaves the text byte for byte as it was.
void FinishLightEntityText(size_t textEntities, bool gridWidened);

}  // namespace korvex
