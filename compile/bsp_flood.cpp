#include "compile/bsp_flood.h"

#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include "common/entities.h"
#include "common/feedback.h"
#include "common/messages.h"
#include "common/planes.h"
#include "common/run_report.h"
#include "common/util.h"
#include "compile/bsp_portals.h"
#include "compile/map_parser.h"

namespace korvex {

FloodCounters floodCounters;

void ResetFloodCounters() { floodCounters = FloodCounters{}; }

namespace {

// The grey step between two polygons of the .gl file.
constexpr int GL_SHADE_STEP = 28;

// True when a file can be made at `path`: its directory exists and may be written.
bool CanCreateFile(const std::string& path) {
    std::filesystem::path dir = std::filesystem::path(path).parent_path();
    if (dir.empty()) {
        dir = ".";
    }
    return access(dir.c_str(), W_OK) == 0;
}

// Calls visit(leaf) for every leaf under `node`, depth first with the front child first.
template <typename Visit>
void ForEachLeaf(Node* node, Visit& visit) {
    if (node->planeIndex != -1) {
        ForEachLeaf(node->children[0], visit);
        ForEachLeaf(node->children[1], visit);
        return;
    }
    visit(node);
}

// A depth-first walk over portals from one leaf: `enter` (node) decides whether a node is
// entered (and marks it), `follow` (portal) whether a portal is crossed. The order is that of a
// recursion that enters each portal's other node as soon as it meets the portal, but the path is
// kept on an explicit stack: a flood through a large level may be far deeper than the call
// stack allows.
template <typename Enter, typename Follow>
void FloodWalk(Node* start, Enter enter, Follow follow) {
    struct Step {
        Node* node;
        Portal* next;
    };
    if (!enter(start, nullptr)) {
        return;
    }
    std::vector<Step> path{{start, start->portals}};
    while (!path.empty()) {
        Step& top = path.back();
        Portal* p = top.next;
        if (p == nullptr) {
            path.pop_back();
            continue;
        }
        Node* node = top.node;
        top.next = NextPortalOf(p, node);
        Node* other = OtherNodeOf(p, node);
        if (follow(p) && enter(other, node)) {
            path.push_back(Step{other, other->portals});
        }
    }
}

// FloodFromLeaf: floodDistance of every leaf reached from `leaf`, the path length by which it was
// first reached (1 at the leaf itself). Returns the number of leaves flooded.
int FloodFromLeaf(Node* leaf) {
    int flooded = 0;
    FloodWalk(
        leaf,
        [&](Node* node, const Node* from) {
            if (node->floodDistance != 0 || node->isOpaque) {
                return false;
            }
            flooded++;
            node->floodDistance = from != nullptr ? from->floodDistance + 1 : 1;
            return true;
        },
        [](const Portal*) { return true; });
    return flooded;
}

// The brush an areaportal leaf belongs to: the source of its first piece.
Brush* AreaportalBrushOf(const Node& leaf) { return leaf.brushes.front()->sourceBrush; }

// An areaportal leaf met by the area flood with area `area`: the leaf and its brush take it;
// areas never flow through an areaportal leaf.
void MarkAreaportal(Node* leaf, int area) {
    if (leaf->area == -1) {
        leaf->area = area;
    }
    Brush* b = AreaportalBrushOf(*leaf);
    if (b->areaPair[0] == area || b->areaPair[1] == area) {
        return;
    }
    if (b->areaPair[1] != -1) {
        PrintMessage("WARNING: areaportal brush %i touches > 2 areas\n", b->brushIndex);
        return;
    }
    b->areaPair[b->areaPair[0] == -1 ? 0 : 1] = area;
}

// FloodArea: gives `area` to every leaf reached from `leaf` through floodable portals.
void FloodArea(Node* leaf, int area) {
    FloodWalk(
        leaf,
        [&](Node* node, const Node*) {
            if (node->isAreaPortal) {
                MarkAreaportal(node, area);
                return false;
            }
            if (node->area != -1 || node->cluster == -1) {
                return false;
            }
            node->area = area;
            return true;
        },
        [](const Portal* p) { return Portal_EntityFlood(p); });
}

// 0 when the portal is not a face between empty and solid, 1 when its front leaf is the empty
// one, 2 when its back leaf is.
int PortalFaceSides(const Portal* p) {
    if (p->creatorNode == nullptr || p->nodes[0]->isOpaque == p->nodes[1]->isOpaque) {
        return 0;
    }
    return p->nodes[0]->isOpaque ? 2 : 1;
}

// One polygon of the .gl file, a shade of grey brighter than the last.
void WriteGlWinding(FILE* file, const Winding& w) {
    floodCounters.glShade += GL_SHADE_STEP;
    double grey = static_cast<double>(floodCounters.glShade & 255) / 255.0;
    std::fprintf(file, "%i\n", w.numpoints);
    for (int i = 0; i < w.numpoints; i++) {
        std::fprintf(file, "%6.3f %6.3f %6.3f %6.3f %6.3f %6.3f\n", static_cast<double>(w.p[i].x),
                     static_cast<double>(w.p[i].y), static_cast<double>(w.p[i].z), grey, grey, grey);
    }
    std::fprintf(file, "\n");
}

// One point of the leak trace, to the file and to the polyline.
void WriteLeakPoint(FILE* file, xmlNodePtr polyline, const Vec3& point) {
    std::fprintf(file, "%f %f %f\n", static_cast<double>(point.x), static_cast<double>(point.y),
                 static_cast<double>(point.z));
    xmlAddChild(polyline, MakePointElement(point));
    ReportLeakPoint(point);
}

// PlaceEntityInLeaf, adding the leaves flooded to `flooded`.
bool PlaceAndFlood(Node* headNode, const Vec3& point, const Entity& entity, int& flooded) {
    Node* node = headNode;
    while (node->planeIndex != -1) {
        const Plane& plane = planes[node->planeIndex];
        node = node->children[DotProduct(point, plane.normal) - plane.dist >= 0 ? 0 : 1];
    }
    if (node->isOpaque) {
        return false;
    }
    node->occupant = &entity;
    flooded += FloodFromLeaf(node);
    return true;
}

}  // namespace

bool PlaceEntityInLeaf(Node* headNode, const Vec3& point, const Entity& entity) {
    int flooded = 0;
    return PlaceAndFlood(headNode, point, entity, flooded);
}

namespace {

// True when the entity is a brush model: it owns brushes or patches, or (a clone, whose lists
// were given up) names a model "*n". Its origin is the pivot it moves about, which may lie
// anywhere, even outside the level, so it says nothing of where the open space is.
bool IsBrushModelEntity(size_t entityNum) {
    if (entityNum < entityGeometry.size() &&
        (!entityGeometry[entityNum].brushes.empty() || !entityGeometry[entityNum].patches.empty())) {
        return true;
    }
    return EntityKeyValue(entities[entityNum], "model").starts_with('*');
}

}  // namespace

bool FloodEntities(Tree& tree) {
    PrintLevel(MSG_VERBOSE, "--- FloodEntities ---\n");
    tree.outsideNode.floodDistance = 0;
    int flooded = 0;
    bool inside = false;
    for (size_t i = 1; i < entities.size(); i++) {
        Vec3 origin;
        EntityKeyVector(entities[i], "origin", origin);
        if (Vec3Equal(origin, Vec3{}) || IsBrushModelEntity(i)) {
            continue;
        }
        origin.z += 1;
        if (PlaceAndFlood(tree.headNode, origin, entities[i], flooded)) {
            inside = true;
        }
    }
    PrintLevel(MSG_VERBOSE, "%9d flooded leafs\n", flooded);
    if (!inside) {
        PrintLevel(MSG_VERBOSE, "no entities in open -- no filling\n");
        return false;
    }
    if (tree.outsideNode.floodDistance != 0) {
        PrintLevel(MSG_VERBOSE, "entity reached from outside -- no filling\n");
        return false;
    }
    return true;
}

void FillOutside(Node* headNode) {
    PrintLevel(MSG_VERBOSE, "----- FillOutside -----\n");
    int solid = 0;
    int filled = 0;
    int inside = 0;
    auto fill = [&](Node* leaf) {
        if (leaf->floodDistance != 0) {
            inside++;
        } else if (leaf->isOpaque) {
            solid++;
        } else {
            filled++;
            leaf->isOpaque = 1;
        }
    };
    ForEachLeaf(headNode, fill);
    PrintLevel(MSG_VERBOSE, "%9d solid leafs\n", solid);
    PrintMessage("%9d leafs filled\n", filled);
    PrintLevel(MSG_VERBOSE, "%9d inside leafs\n", inside);
}

xmlNodePtr LeakFile(const Tree& tree, const std::string& basePath) {
    if (tree.outsideNode.floodDistance == 0) {
        return nullptr;
    }
    PrintLevel(MSG_VERBOSE, "--- LeakFile ---\n");
    std::string path = basePath + ".lin";
    if (!CanCreateFile(path)) {
        FatalError("Couldn't open %s\n", path.c_str());
    }
    AtomicFileWriter writer(path);
    xmlNodePtr polyline = xmlNewNode(nullptr, BAD_CAST "polyline");

    // walk back along ever smaller flood distances; each node was first reached from a
    // neighbour one step closer, so the walk ends at the leaf the flood started from
    const Node* node = &tree.outsideNode;
    int count = 0;
    while (node->floodDistance > 1) {
        const Portal* step = nullptr;
        int best = node->floodDistance;
        for (const Portal* p = node->portals; p != nullptr; p = NextPortalOf(p, node)) {
            const Node* other = OtherNodeOf(p, node);
            if (other->floodDistance != 0 && other->floodDistance < best) {
                best = other->floodDistance;
                step = p;
            }
        }
        if (step == nullptr) {
            break;  // cannot happen after a flood; stop rather than loop
        }
        WriteLeakPoint(writer.file(), polyline, CenterOfWinding(*step->polygon));
        count++;
        node = OtherNodeOf(step, node);
    }
    Vec3 origin;
    if (node->occupant != nullptr) {
        EntityKeyVector(*node->occupant, "origin", origin);
    }
    WriteLeakPoint(writer.file(), polyline, origin);
    PrintLevel(MSG_VERBOSE, "%9d point linefile\n", count + 1);
    writer.Commit();
    return polyline;
}

void ReportLeak(const Tree& tree, const std::string& basePath) {
    PrintLevel(MSG_CONSOLE_ONLY, "**********************\n");
    PrintLevel(MSG_CONSOLE_ONLY, "******* leaked *******\n");
    PrintLevel(MSG_CONSOLE_ONLY, "**********************\n");
    xmlNodePtr polyline = LeakFile(tree, basePath);
    std::lock_guard<std::recursive_mutex> lock(MessageLock());
    xmlNodePtr message = xmlNewNode(nullptr, BAD_CAST "message");
    xmlNodeAddContent(message, BAD_CAST "MAP LEAKED\n");
    xmlSetProp(message, BAD_CAST "level", BAD_CAST "3");
    if (polyline != nullptr) {
        xmlAddChild(message, polyline);
    }
    SendFeedbackElement(message);
}

void FloodAreas(Tree& tree) {
    PrintLevel(MSG_VERBOSE, "--- FloodAreas ---\n");
    // AssignAreas: every empty leaf not yet in an area starts a new one
    auto assign = [](Node* leaf) {
        if (leaf->isOpaque || leaf->isAreaPortal || leaf->area != -1) {
            return;
        }
        FloodArea(leaf, floodCounters.areas);
        floodCounters.areas++;
    };
    ForEachLeaf(tree.headNode, assign);
    // CheckAreas
    auto check = [](Node* leaf) {
        if (leaf->isOpaque) {
            return;
        }
        if (leaf->cluster != -1 && leaf->area == -1) {
            PrintMessage("WARNING: cluster %d has area set to -1\n", leaf->cluster);
        }
        if (leaf->isAreaPortal) {
            const Brush* b = AreaportalBrushOf(*leaf);
            if (b->areaPair[0] == -1 || b->areaPair[1] == -1) {
                PrintMessage("WARNING: areaportal brush %i doesn't touch two areas\n", b->brushIndex);
            }
        }
    };
    ForEachLeaf(tree.headNode, check);
    PrintLevel(MSG_VERBOSE, "%9d areas\n", floodCounters.areas);
}

void WriteGlViewFile(const Tree& tree, const std::string& path) {
    PrintMessage("Writing %s\n", path.c_str());
    if (!CanCreateFile(path)) {
        FatalError("Couldn't open %s", path.c_str());
    }
    AtomicFileWriter writer(path);
    int faceCount = 0;
    auto write = [&](Node* leaf) {
        for (const Portal* p = leaf->portals; p != nullptr; p = NextPortalOf(p, leaf)) {
            if (p->nodes[0] != leaf) {
                continue;
            }
            int sides = PortalFaceSides(p);
            if (sides == 0) {
                continue;
            }
            faceCount++;
            WriteGlWinding(writer.file(), sides == 2 ? FlipWinding(*p->polygon) : *p->polygon);
        }
    };
    ForEachLeaf(tree.headNode, write);
    writer.Commit();
    PrintMessage("%9d c_glfaces\n", faceCount);
}

}  // namespace korvex
