// The BSP tree of the compile stage: its records, the face tree builder and brush filtering.
//
// Road of a world tree: StructuralFaceList gathers one face per structural brush side;
// FaceBSP cuts space by the block grid and then by the face planes, one chosen per node
// (ChooseSplitPlane), until no face is left; MakeTreePortals (compile/bsp_portals.h) gives the
// leaves their portals; FilterStructuralBrushesIntoTree pushes a copy of every structural brush
// down the tree, splitting it with DivideBrush, so that each leaf knows the pieces that fill it
// and whether it is solid. Detail brushes follow later with FilterDetailBrushesIntoTree; they
// never cut the tree and never make a leaf solid.
//
// Ownership: a Tree owns all its nodes (an arena whose records never move, so Node pointers
// stay valid for the tree's life) and all its portals; a node owns the brush pieces in its
// `brushes` list. Releasing the tree (DeleteTree or the end of its unique_ptr) releases all of
// it. The tree stages are single-threaded.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "common/surface_parms.h"
#include "common/vec_math.h"
#include "common/winding.h"
#include "compile/map_brush.h"

namespace korvex {

struct Entity;
struct Portal;

// The block grid's default cell size; the world's "_blocksize" key replaces it.
constexpr int DEFAULT_BLOCK_SIZE = 1024;

// One compiled draw surface a leaf refers to: its number in lumpDrawSurfaces.
struct SurfaceRef {
    int outputIndex = 0;
};

// One node of the tree: a split node when planeIndex >= 0, a leaf when it is -1.
struct Node {
    int planeIndex = -1;          // the split plane (always even), or -1 for a leaf
    Node* parent = nullptr;       // none for the head node
    Vec3 minBounds;               // the node's box; MakeTreePortals replaces it by the portals' bounds
    Vec3 maxBounds;
    Node* children[2] = {nullptr, nullptr};  // 0: in front of the plane, 1: behind it
    int hintSplit = 0;            // the plane came from a hint face
    int tinyPortalCount = 0;      // portal pieces dropped as tiny on this node
    Vec3 tinyPortalPoint;         // first point of the first of them
    int isOpaque = 0;             // solid: an opaque structural brush fills it, or it was filled as outside
    int isAreaPortal = 0;         // holds an areaportal brush piece and is not opaque
    int cluster = 0;              // vis cluster, -1 for an opaque leaf, -99 for a split node
    int area = 0;                 // area number, -1 until FloodAreas
    BrushList brushes;            // brush pieces filtered into the leaf, newest first
    std::vector<SurfaceRef> surfaceRefs;  // compiled surfaces seen in the leaf, oldest first (compile/surface_filter.h)
    int floodDistance = 0;        // 0 until the entity flood arrives; then the path length
    const Entity* occupant = nullptr;  // the last entity placed in the leaf, or none
    Portal* portals = nullptr;    // head of the portal list (see Portal::nextInNode)
};

// A tree: its nodes, its portals and the outside node that stands for all space beyond it.
// Records never move, so a Tree lives behind a unique_ptr and is neither copied nor moved.
struct Tree {
    Node* headNode = nullptr;
    Node outsideNode;             // a leaf beyond the tree's bounds, unreachable from headNode
    Vec3 minBounds;               // bounds of the faces the tree was built from
    Vec3 maxBounds;
    std::deque<Node> nodeArena;   // every node but the outside one (NewNode)
    std::vector<std::unique_ptr<Portal>> portalArena;  // every portal made for the tree (NewPortal)

    Tree();
    ~Tree();
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
};

// One face of the list FaceBSP consumes.
struct SplitFace {
    int planeIndex = 0;           // the side's plane with its lowest bit cleared: a face and its opposite share it
    int isHint = 0;               // the side has SURF_HINT
    Winding polygon;
};

// A face list, head first: element 0 is the head of the list.
using FaceList = std::vector<SplitFace>;

// ---- owned here: the block size of the world tree
extern int blockSize;  // cell of the block grid; DEFAULT_BLOCK_SIZE unless "_blocksize" sets it; 0: no grid

// Puts blockSize back to DEFAULT_BLOCK_SIZE.
void ResetTreeSettings();

// ---- records

// A new zero-filled node owned by `tree`. The pointer stays valid for the tree's life.
Node* NewNode(Tree& tree);

// A new tree with reset (empty) bounds, no nodes and no portals.
std::unique_ptr<Tree> NewTree();

// Releases the tree with every node, brush piece and portal it holds; `tree` becomes empty.
void DeleteTree(std::unique_ptr<Tree>& tree);

// ---- the face tree

// One face per side with a faceWinding of every brush that is not detail, head first (so the
// list runs backwards through brushes and sides).
FaceList StructuralFaceList(const BrushList& brushes);

// The same from every side's hullWinding (the visible outline the surface steps make).
FaceList VisibleFaceList(const BrushList& brushes);

// Builds the tree of the faces: block grid first, then face planes, until no face is left in a
// node. Consumes the list. Prints the face and leaf counts at the verbose level. Fatal
// "MAX_MAP_NODES" as soon as the tree would split more nodes than the compiled file holds.
std::unique_ptr<Tree> FaceBSP(FaceList faces);

// ---- brushes in the tree

// Pushes a copy of each structural brush of the list down the tree; sides of a brush that
// reached a leaf become isVisible. Prints the brush and reference counts at the verbose level.
void FilterStructuralBrushesIntoTree(BrushList& brushes, Tree& tree);

// The same for the detail brushes. Detail pieces never make a leaf solid.
void FilterDetailBrushesIntoTree(BrushList& brushes, Tree& tree);

// Pushes one brush down from `node`, splitting it at every split node; each piece that reaches
// a leaf goes to the head of its list and may make it opaque or an areaportal leaf. Returns the
// number of leaves reached; consumes the brush (none gives 0).
int PushBrushDownTree(std::unique_ptr<Brush> brush, Node* node);

// Splits `brush` by plane `planeNum` into the part in front and the part behind (either may be
// none); a brush wholly on one side is copied whole to that side. `brush` is not changed.
void DivideBrush(const Brush& brush, int planeNum, std::unique_ptr<Brush>& front, std::unique_ptr<Brush>& back);

// 1 when the point of the brush's windings farthest from plane `planeNum` is in front (or every
// point is on it), 2 when it is behind.
int DominantSideOfBrush(const Brush& brush, int planeNum);

}  // namespace korvex
