// Tree portals: the convex polygons through which neighbouring leaves touch.
//
// MakeTreePortals boxes the tree in with six portals against its outside node, gives every
// split node the portal of its plane (clipped by the planes above it and by the node's own
// portals) and hands each node's portals down to its children, cutting them by the node's
// plane, so that in the end every portal lies between two leaves (or a leaf and the outside
// node). The flood fill, the leak trace, the areas, the clusters and the portal file walk them.
//
// A node's portals form a list through each portal's nextInNode entry of the node's side: for a
// portal p in the list of node x, the next one is p->nextInNode[0] when x is p->nodes[0], else
// p->nextInNode[1]. NextPortalOf follows that rule.
#pragma once

#include <memory>

#include "common/planes.h"
#include "common/winding.h"
#include "compile/bsp_tree.h"

namespace korvex {

// Portals within this distance of the tree's bounds box it in.
constexpr float OUTSIDE_MARGIN = 8;

// One portal between two nodes.
struct Portal {
    Plane plane;                  // its normal points into nodes[0]
    Node* creatorNode = nullptr;  // the split node whose plane made it; none for the six outside portals
    Node* nodes[2] = {nullptr, nullptr};         // 0: in front of the plane, 1: behind it
    Portal* nextInNode[2] = {nullptr, nullptr};  // next portal in the list of nodes[0] / nodes[1]
    std::unique_ptr<Winding> polygon;            // owned; none once released
    int isHint = 0;               // the creator node's hintSplit
};

// ---- owned here: the portal counters of the run (ResetPortalCounters clears them)
struct PortalCounters {
    int tinyPortals = 0;  // portal pieces dropped as tiny; kept across trees, as it is printed
};
extern PortalCounters portalCounters;

// Sets every counter to 0.
void ResetPortalCounters();

// A new zero-filled portal owned by `tree`; the pointer stays valid for the tree's life.
Portal* NewPortal(Tree& tree);

// Releases the portal's polygon; the portal must already be unlinked from its nodes. Its record
// stays with the tree, unused, until the tree is released.
void DeletePortal(Portal* portal);

// The portal after `portal` in the list of `node` (one of its two nodes).
Portal* NextPortalOf(const Portal* portal, const Node* node);

// The portal's node that is not `node`.
Node* OtherNodeOf(const Portal* portal, const Node* node);

// Links the portal at the head of front's list (as nodes[0]) and of back's (as nodes[1]). Fatal
// "AddPortalToNode: allready included" when it is already linked to a node.
void AddPortalToNode(Portal* portal, Node* front, Node* back);

// Unlinks the portal from the list of `node` and clears its entry for the node. Fatal
// "RemovePortalFromNode: portal not in leaf" when it is not in the list, "RemovePortalFromNode:
// portal not bounding leaf" when the list holds a portal that does not name the node.
void RemovePortalFromNode(Portal* portal, Node* node);

// True when the flood may cross the portal: it was made by a split node and neither of its
// leaves is opaque. Fatal "Portal_EntityFlood: not a leaf" when one of its nodes is a split node.
bool Portal_EntityFlood(const Portal* portal);

// Builds every portal of a tree made by FaceBSP and narrows each node's bounds to those of its
// portals. Fatal "Backwards tree volume" for a tree with inverted bounds (no faces); prints the
// warnings of nodes without a volume or with an unbounded one.
void MakeTreePortals(Tree& tree);

}  // namespace korvex
