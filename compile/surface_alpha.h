// Vertex alpha from "korvex_alphamod" rules, for terrain that blends two textures by slope or by
// painted volumes: the engine's blend stages read the alpha of the draw vertexes' colour.
//
// A shader's rules change the alpha of its own surfaces' vertexes, in script order:
// "dotproduct2 ( x y z )" sets it to 255 x (normal . direction)^2, "set A" to 255 x A, "scale A"
// multiplies it by A; the result is rounded and held to 0..255. A shader that also has
// "volume" belongs to volume brushes instead: they are taken out of the level before it is
// compiled (never drawn, never solid, casting nothing), and their shader's other rules apply to
// the vertexes of every surface that lie inside them, after the surfaces' own rules.
//
// Road of a compile: TakeAlphaVolumeBrushes once after the level is read; ApplyAlphaMods for
// each model once its surfaces are final, before they are filtered into its tree.
#pragma once

#include "common/bsp_file.h"
#include "compile/map_brush.h"

namespace korvex {

struct ShaderInfo;

// Moves every brush whose contents shader has a "volume" rule out of its entity's brush list
// and returns them. Reads and writes entityGeometry.
BrushList TakeAlphaVolumeBrushes();

// Applies the shader's rules other than "volume", in order, to one vertex's alpha.
void ApplyAlphaRules(const ShaderInfo& shader, DrawVert& v);

// Applies the alpha rules to every surface of entity `entityNum`: each surface's own shader's,
// then those of every volume brush that holds the vertex (within 0.1 of its sides).
void ApplyAlphaMods(int entityNum, const BrushList& volumes);

}  // namespace korvex
