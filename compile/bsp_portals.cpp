#include "compile/bsp_portals.h"

#include <optional>

#include "common/feedback.h"
#include "common/messages.h"

namespace korvex {

PortalCounters portalCounters;

void ResetPortalCounters() { portalCounters = PortalCounters{}; }

namespace {

// Clipping a node's portal by the planes above it keeps points this close on the node's side.
constexpr float NODE_WINDING_EPSILON = 0.001f;
// Clipping by the node's own portals, and the outside portals by each other.
constexpr float PORTAL_CLIP_EPSILON = 0.1f;
// Cutting a portal by the plane of the node it is handed down from.
constexpr float PORTAL_SPLIT_EPSILON = 0.001f;
// A node reaching beyond this on any axis has an unbounded volume.
constexpr float MAX_NODE_COORD = 65536;

// The plane facing the other way.
Plane OppositeOf(const Plane& plane) {
    Plane opposite = plane;
    opposite.normal = -plane.normal;
    opposite.dist = -plane.dist;
    return opposite;
}

// Keeps the part of the optional winding in front of the plane.
void ClipInPlace(std::optional<Winding>& w, const Plane& plane, float epsilon) {
    ClipWindingInPlace(w, plane.normal, plane.dist, epsilon);
}

// The six portals between the head node and the outside node, facing into the box that is the
// tree's bounds grown by OUTSIDE_MARGIN, each clipped by the other five.
void BuildOutsidePortals(Tree& tree) {
    Plane bounds[6];
    for (int axis = 0; axis < 3; axis++) {
        float lo = tree.minBounds[axis] - OUTSIDE_MARGIN;
        float hi = tree.maxBounds[axis] + OUTSIDE_MARGIN;
        if (hi <= lo) {
            FatalError("Backwards tree volume");
        }
        Plane& low = bounds[axis];
        low.normal[axis] = 1;
        low.dist = lo;
        low.type = axis;
        Plane& high = bounds[3 + axis];
        high.normal[axis] = -1;
        high.dist = -hi;
        high.type = axis;
    }

    Node& outside = tree.outsideNode;
    outside.planeIndex = -1;
    outside.brushes.clear();
    outside.portals = nullptr;
    outside.isOpaque = 0;

    Portal* portals[6];
    for (int axis = 0; axis < 3; axis++) {
        for (int n : {axis, 3 + axis}) {
            Portal* p = NewPortal(tree);
            p->plane = bounds[n];
            p->polygon = std::make_unique<Winding>(BaseWindingForPlane(bounds[n].normal, bounds[n].dist));
            AddPortalToNode(p, tree.headNode, &outside);
            portals[n] = p;
        }
    }
    for (int n = 0; n < 6; n++) {
        for (int m = 0; m < 6; m++) {
            if (m != n) {
                ClipWindingInPlace(*portals[n]->polygon, bounds[m].normal, bounds[m].dist, PORTAL_CLIP_EPSILON);
            }
        }
    }
}

// The node's plane square clipped to the part inside every ancestor's side.
std::optional<Winding> NodeWinding(const Node& node) {
    const Plane& plane = planes[node.planeIndex];
    std::optional<Winding> w = BaseWindingForPlane(plane.normal, plane.dist);
    const Node* child = &node;
    for (const Node* a = node.parent; a != nullptr && w; child = a, a = a->parent) {
        const Plane& split = planes[a->planeIndex];
        ClipInPlace(w, a->children[0] == child ? split : OppositeOf(split), NODE_WINDING_EPSILON);
    }
    return w;
}

// The portal of a split node's own plane, clipped by the node's portals, between its children.
// (The name is kept from the recursive form of this step; it visits one node.)
void CutNodePortals_r(Tree& tree, Node& node) {
    std::optional<Winding> w = NodeWinding(node);
    for (Portal* p = node.portals; p != nullptr && w; p = NextPortalOf(p, &node)) {
        if (p->nodes[0] == &node) {
            ClipInPlace(w, p->plane, PORTAL_CLIP_EPSILON);
        } else if (p->nodes[1] == &node) {
            ClipInPlace(w, OppositeOf(p->plane), PORTAL_CLIP_EPSILON);
        } else {
            FatalError("CutNodePortals_r: mislinked portal");
        }
    }
    if (!w) {
        return;
    }
    if (IsTinyWinding(*w)) {
        portalCounters.tinyPortals++;
        return;
    }
    Portal* portal = NewPortal(tree);
    portal->plane = planes[node.planeIndex];
    portal->creatorNode = &node;
    portal->polygon = std::make_unique<Winding>(*w);
    portal->isHint = node.hintSplit;
    AddPortalToNode(portal, node.children[0], node.children[1]);
}

// Drops a tiny piece of a portal, recording it on the child and on the portal's other node.
// Returns true when the piece was tiny.
bool DropTinyPiece(std::optional<Winding>& piece, Node* child, Node* other) {
    if (!piece || !IsTinyWinding(*piece)) {
        return false;
    }
    for (Node* n : {child, other}) {
        if (n->tinyPortalCount == 0) {
            n->tinyPortalPoint = piece->p[0];
        }
        n->tinyPortalCount++;
    }
    piece.reset();
    portalCounters.tinyPortals++;
    return true;
}

// Links a portal between a child of the split node and the portal's other node, the child on the
// side where the split node was.
void LinkToChild(Portal* p, Node* child, Node* other, int side) {
    if (side == 0) {
        AddPortalToNode(p, child, other);
    } else {
        AddPortalToNode(p, other, child);
    }
}

// Hands every portal of a split node down to its children, cut by the node's plane.
void SplitNodePortals(Tree& tree, Node& node) {
    const Plane& plane = planes[node.planeIndex];
    Node* front = node.children[0];
    Node* back = node.children[1];
    Portal* next = nullptr;
    for (Portal* p = node.portals; p != nullptr; p = next) {
        int side = 0;
        if (p->nodes[0] == &node) {
            side = 0;
        } else if (p->nodes[1] == &node) {
            side = 1;
        } else {
            FatalError("SplitNodePortals: mislinked portal");
        }
        next = p->nextInNode[side];
        Node* other = p->nodes[1 - side];
        RemovePortalFromNode(p, p->nodes[0]);
        RemovePortalFromNode(p, p->nodes[1]);

        std::optional<Winding> frontPiece;
        std::optional<Winding> backPiece;
        ClipWinding(*p->polygon, plane.normal, plane.dist, PORTAL_SPLIT_EPSILON, frontPiece, backPiece);
        if (frontPiece && frontPiece->numpoints == 0) {
            frontPiece.reset();
        }
        if (backPiece && backPiece->numpoints == 0) {
            backPiece.reset();
        }
        DropTinyPiece(frontPiece, front, other);
        DropTinyPiece(backPiece, back, other);

        if (!frontPiece && !backPiece) {
            DeletePortal(p);
        } else if (!frontPiece) {
            LinkToChild(p, back, other, side);
        } else if (!backPiece) {
            LinkToChild(p, front, other, side);
        } else {
            Portal* copy = NewPortal(tree);
            copy->plane = p->plane;
            copy->creatorNode = p->creatorNode;
            copy->isHint = p->isHint;
            copy->polygon = std::make_unique<Winding>(*backPiece);
            *p->polygon = *frontPiece;
            LinkToChild(p, front, other, side);
            LinkToChild(copy, back, other, side);
        }
    }
    node.portals = nullptr;
}

// The node's bounds become those of its portals' points (inverted when it has none).
void NodeBoundsFromPortals(Node& node) {
    ResetBounds(node.minBounds, node.maxBounds);
    for (Portal* p = node.portals; p != nullptr; p = NextPortalOf(p, &node)) {
        for (int i = 0; i < p->polygon->numpoints; i++) {
            ExtendBounds(p->polygon->p[i], node.minBounds, node.maxBounds);
        }
    }
}

// Reports a node without a volume or with one beyond the coordinate range; neither stops the run.
void CheckNodeVolume(const Node& node) {
    if (node.minBounds.x >= node.maxBounds.x) {
        PrintMessage("WARNING: node without a volume\n");
        PrintMessage("node has %d tiny portals\n", node.tinyPortalCount);
        PrintMessage("node reference point %1.2f %1.2f %1.2f\n", static_cast<double>(node.tinyPortalPoint.x),
                     static_cast<double>(node.tinyPortalPoint.y), static_cast<double>(node.tinyPortalPoint.z));
    }
    for (int axis = 0; axis < 3; axis++) {
        if (node.minBounds[axis] < -MAX_NODE_COORD || node.maxBounds[axis] > MAX_NODE_COORD) {
            const Portal* p = node.portals;
            if (p != nullptr && p->polygon) {
                SendWindingMessage("WARNING: Node With Unbounded Volume", p->polygon->p, p->polygon->numpoints, false);
            }
            break;
        }
    }
}

// Bounds and checks of the node, then, at a split node, its own portal and its portals handed
// down to its children, and the same for the children.
void BuildPortals(Tree& tree, Node& node) {
    NodeBoundsFromPortals(node);
    CheckNodeVolume(node);
    if (node.planeIndex == -1) {
        return;
    }
    CutNodePortals_r(tree, node);
    SplitNodePortals(tree, node);
    BuildPortals(tree, *node.children[0]);
    BuildPortals(tree, *node.children[1]);
}

}  // namespace

Portal* NewPortal(Tree& tree) { return tree.portalArena.emplace_back(std::make_unique<Portal>()).get(); }

void DeletePortal(Portal* portal) { portal->polygon.reset(); }

Portal* NextPortalOf(const Portal* portal, const Node* node) {
    return portal->nextInNode[portal->nodes[0] == node ? 0 : 1];
}

Node* OtherNodeOf(const Portal* portal, const Node* node) {
    return portal->nodes[portal->nodes[0] == node ? 1 : 0];
}

void AddPortalToNode(Portal* portal, Node* front, Node* back) {
    if (portal->nodes[0] != nullptr || portal->nodes[1] != nullptr) {
        FatalError("AddPortalToNode: allready included");
    }
    portal->nodes[0] = front;
    portal->nextInNode[0] = front->portals;
    front->portals = portal;
    portal->nodes[1] = back;
    portal->nextInNode[1] = back->portals;
    back->portals = portal;
}

void RemovePortalFromNode(Portal* portal, Node* node) {
    Portal** link = &node->portals;
    while (true) {
        Portal* t = *link;
        if (t == nullptr) {
            FatalError("RemovePortalFromNode: portal not in leaf");
        }
        if (t == portal) {
            break;
        }
        if (t->nodes[0] == node) {
            link = &t->nextInNode[0];
        } else if (t->nodes[1] == node) {
            link = &t->nextInNode[1];
        } else {
            FatalError("RemovePortalFromNode: portal not bounding leaf");
        }
    }
    if (portal->nodes[0] == node) {
        *link = portal->nextInNode[0];
        portal->nodes[0] = nullptr;
        portal->nextInNode[0] = nullptr;
    } else if (portal->nodes[1] == node) {
        *link = portal->nextInNode[1];
        portal->nodes[1] = nullptr;
        portal->nextInNode[1] = nullptr;
    }
}

bool Portal_EntityFlood(const Portal* portal) {
    if (portal->creatorNode == nullptr) {
        return false;
    }
    if (portal->nodes[0]->planeIndex != -1 || portal->nodes[1]->planeIndex != -1) {
        FatalError("Portal_EntityFlood: not a leaf");
    }
    return !portal->nodes[0]->isOpaque && !portal->nodes[1]->isOpaque;
}

void MakeTreePortals(Tree& tree) {
    PrintLevel(MSG_VERBOSE, "----- MakeTreePortals -----\n");
    BuildOutsidePortals(tree);
    BuildPortals(tree, *tree.headNode);
    PrintLevel(MSG_VERBOSE, "%9d tiny portals\n", portalCounters.tinyPortals);
    PrintLevel(MSG_VERBOSE, "%9d bad portals\n", 0);
}

}  // namespace korvex
