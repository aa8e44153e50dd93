// Collision brushes of placed models: every triangle of a model placed with "spawnflags" bit 2,
// or of a shader with "korvex_clipmodel", also becomes a thin convex detail brush, so that the
// engine's collision, which sees brushes only, stops players on the model.
//
// A triangle's brush has five sides: the front on the triangle's plane facing where its vertex
// normals face, the back MODEL_CLIP_DEPTH behind it, and one side through each edge, square to
// the triangle; then the usual bevels. Its contents are the triangle shader's (with the detail
// bit), so a "playerclip" shader gives a player clip and a "nonsolid" one gives no brush.
//
// Road in the world's compile: AddTriangleModels collects the brushes into a list the driver
// owns; WriteModelClipBrushes then writes their records after the world's own brushes and
// filters them into the tree like any detail brush. The list must outlive EndModel, whose leaf
// lists name the brushes' records.
#pragma once

#include "common/surface_parms.h"
#include "common/vec_math.h"
#include "compile/bsp_tree.h"
#include "compile/map_brush.h"

namespace korvex {

struct DrawSurf;
struct ShaderInfo;

// How far behind a triangle its brush's back side lies, in world units.
constexpr float MODEL_CLIP_DEPTH = 4.0f;
// A triangle with a smaller area (square units) is degenerate and makes no brush.
constexpr float MIN_MODEL_CLIP_AREA = 0.5f;

// The contents that make a triangle's brush: solid and the two clips. A shader with none of
// them (a "nonsolid" one) makes no brush.
constexpr int32_t MODEL_CLIP_CONTENTS = CONTENTS_SOLID | CONTENTS_PLAYERCLIP | CONTENTS_MONSTERCLIP;

// The brush of triangle a, b, c (placed positions) drawn with `shader`, its front facing the
// side of `facing` (a zero `facing` leaves the front where PlaneFromTriangle puts it), appended
// to `brushes` for entity `entityNum` with block number `brushNum`. Returns the brush, or null
// (nothing appended) for a degenerate triangle, a shader without MODEL_CLIP_CONTENTS or a brush
// whose windings fail.
Brush* AddTriangleClipBrush(BrushList& brushes, int entityNum, int brushNum, ShaderInfo* shader, const Vec3& a,
                            const Vec3& b, const Vec3& c, const Vec3& facing);

// The brushes of every triangle of a model surface (facing its vertex normals), appended to
// `brushes`. Returns how many were made.
int AddSurfaceClipBrushes(BrushList& brushes, int entityNum, const DrawSurf& ds);

// Writes the records of the brushes (after the brushes written so far, so inside the model
// begun last) and filters them into the tree as detail brushes. Nothing for an empty list.
// Fatal as WriteBrushRecords.
void WriteModelClipBrushes(BrushList& brushes, Tree& tree);

}  // namespace korvex
