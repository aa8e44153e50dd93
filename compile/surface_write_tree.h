// Writing the compiled tree: shader records, planes, each model's nodes and leafs with the
// leaves' surface and brush lists, brushes and brush sides, the model records, and the file.
//
// Frame of a compile: StartCompiledTables once; for every model StartModelRecord (its bounds,
// first surface and first brush, and its brushes written), the surface steps ending with
// FilterDrawsurfsIntoTree (compile/surface_filter.h), then EndModel with the model's tree;
// FinishCompiledFile at the end. AssignLightStyles runs once after the level is read.
//
// Writes lumpShaders, lumpPlanes, lumpNodes, lumpLeafs, lumpLeafSurfaces, lumpLeafBrushes,
// lumpBrushes, lumpBrushSides, lumpModels (and the six preset indexes of lumpDrawIndexes); reads
// the plane table, the shader table, the entities and their geometry.
#pragma once

#include <string>

#include "compile/bsp_tree.h"
#include "compile/map_brush.h"

namespace korvex {

// The most switchable lights with distinct target names; their styles are 32 .. 63.
constexpr int MAX_SWITCHED_LIGHTS = 32;

// The compiled shader number of `name` (empty: "noshader"), matched ignoring case, appending a
// record with the shader's surface and content bits when it is new. A name of 64 characters or
// more is cut to 63 so that the record keeps its NUL. Fatal "MAX_MAP_SHADERS" past 1024.
int AddShaderRecord(const std::string& name);

// Starts the tables of a compile: leaf 0 is the all-zero leaf, the node, model, brush side and
// leaf list tables are empty, and the index table holds the quad pattern 0 1 2 0 2 3.
void StartCompiledTables();

// Begins the model of entity `entityNum`: its bounds (those of its "lightgrid" brushes when it
// has any), its first surface and first brush, and writes its brushes. Fatal "MAX_MAP_MODELS"
// when 1024 models exist.
void StartModelRecord(int entityNum);

// Ends the model begun last: writes the tree under `headNode` (WriteDrawNodes_r), the model's
// surface and brush counts, and counts the model.
void EndModel(Node* headNode);

// Writes the node (or the leaf) and everything under it, front subtree first in pre-order.
// Returns the node's number, or minus the leaf count for a leaf. Fatal "MAX_MAP_NODES",
// "WriteDrawNodes_r: odd planenum", and WriteLeafRecord's limits.
int WriteDrawNodes_r(Node* node);

// Appends the leaf's record with its brush list and, unless it is opaque, its surface list
// (newest reference first). Fatal "MAX_MAP_LEAFS", "MAX_MAP_LEAFBRUSHES", "MAX_MAP_LEAFFACES".
void WriteLeafRecord(Node* node);

// Writes every brush of the list with its sides and sets each brush's outputIndex. Fatal
// "MAX_MAP_BRUSHES" and "MAX_MAP_BRUSHSIDES " (with its blank).
void WriteBrushRecords(BrushList& brushes);

// Replaces lumpPlanes with every plane of the plane table, in order.
void WritePlaneRecords();

// Writes the planes and the entity text and saves the file `basePath` + ".bsp", printing
// "Writing %s\n". Fatal as SaveBSPFile.
void FinishCompiledFile(const std::string& basePath);

// Gives every "light..." entity with a target name the style 32 + the name's position among the
// distinct names. Fatal "stylenum == MAX_SWITCHED_LIGHTS" for a 33rd name.
void AssignLightStyles();

// Sets "model" to "*1", "*2", ... on the entities after the world that have brushes or patches.
void NumberBrushModels();

}  // namespace korvex
