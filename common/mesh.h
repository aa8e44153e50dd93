// Patch meshes: rectangular grids of vertexes, the control points of a curved patch as read
// from a level and the grids made from them. The compile stage and the light stage both work on
// them, so the record lives here.
#pragma once

#include <vector>

#include "common/bsp_file.h"

namespace korvex {

// The side of a patch grid as written in a level: at most this many control points per row
// and per column.
constexpr int MAX_PATCH_SIZE = 32;

// A grid of `width` vertexes per row and `height` rows, row by row: the vertex at column x of
// row y is verts[y * width + x]. verts.size() is width * height.
struct Mesh {
    int width = 0;
    int height = 0;
    std::vector<DrawVert> verts;
};

}  // namespace korvex
