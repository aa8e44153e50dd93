// Flood fill, leak trace and areas of the world tree.
//
// Road: FloodEntities drops every point entity into its leaf and floods the empty space from
// there through the portals. If the flood never reaches the outside node the level is sealed
// and FillOutside makes every leaf the flood missed solid. If it does, the level leaks:
// ReportLeak tells the console and the editor and LeakFile writes the path from the outside to
// the entity (".lin"). After the clusters are numbered (compile/bsp_clusters.h), FloodAreas
// groups the leaves into areas, the regions that areaportal brushes separate, and gives each
// areaportal brush the two areas it joins. WriteGlViewFile (".gl", with -glview) is a debug
// view of the portal faces between solid and empty leaves.
//
// Reads the entity table (origins); writes the tree's nodes (floodDistance, occupant, isOpaque,
// area) and the areaPair of areaportal brushes.
#pragma once

#include <libxml/tree.h>

#include <string>

#include "compile/bsp_tree.h"

namespace korvex {

// ---- owned here: the flood counters of the run (ResetFloodCounters clears them)
struct FloodCounters {
    int areas = 0;        // areas numbered so far; not reset between trees
    int glShade = 128;    // grey level of the last .gl polygon, stepped by 28 per polygon
};
extern FloodCounters floodCounters;

// Puts every counter back to its start value.
void ResetFloodCounters();

// Places every entity after the world that has an origin (other than (0, 0, 0)) into its leaf,
// raised by 1 unit, and floods from each; brush models (entities with brushes or patches, or a
// "*n" model) are passed over, since their origin is a pivot that may lie anywhere. True when
// the level is sealed: an entity was placed and the flood never reached the outside node.
bool FloodEntities(Tree& tree);

// Walks from `headNode` to the leaf holding `point` and, unless it is opaque, makes `entity` its
// occupant and floods from it. False for an opaque leaf.
bool PlaceEntityInLeaf(Node* headNode, const Vec3& point, const Entity& entity);

// Makes every leaf the flood did not reach solid, and prints the counts. For a sealed level.
void FillOutside(Node* headNode);

// Writes `basePath` + ".lin": the centres of the portals along the flood's path from the
// outside node back to the entity it came from, then that entity's origin. Returns the same
// points as a "polyline" element (the caller owns it), or none (and no file) when the flood
// never reached the outside. Fatal "Couldn't open %s\n" when the file cannot be made.
xmlNodePtr LeakFile(const Tree& tree, const std::string& basePath);

// The leak reaction: the three "leaked" lines on the console only, LeakFile, and the editor's
// "MAP LEAKED" message with the polyline.
void ReportLeak(const Tree& tree, const std::string& basePath);

// Numbers the areas of the leaves (after NumberClusters) and records each areaportal brush's
// two areas; prints the warnings of areaportals that touch fewer or more than two areas.
void FloodAreas(Tree& tree);

// Writes the debug view of the portal faces between empty and solid leaves to `path`, each as
// seen from its empty side. Fatal "Couldn't open %s" when the file cannot be made.
void WriteGlViewFile(const Tree& tree, const std::string& path);

}  // namespace korvex
