// Checks of a loaded compiled file's numbers before a stage follows them: every record that
// points into another table points inside it, so a damaged file ends in a message naming the
// file and the first bad record instead of a read outside a table or a file an engine cannot load.
#pragma once

#include <string>

namespace korvex {

// Ranges of surfaces (shader, vertexes, indexes, fog, patch size), the world's bounds, models,
// brushes, sides, fogs, nodes (children point forward, so a walk ends), leafs and their lists,
// and the visibility header. Fatal "<file>: damaged compiled file (<what> <record> out of
// range)" for the first bad record.
void CheckCompiledFileNumbers(const std::string& path);

// The lightmap page of every surface: inside the lightmap lump when it holds pages. The block
// and the lightmap coordinates are not checked: nothing indexes a table with them. Fatal as above.
void CheckSurfaceLightmapPages(const std::string& path);

}  // namespace korvex
