/*
 * Writes level text for box rooms, registers the shaders they name, and turns a loaded level's
 * world into a tree with portals whose leaves and portal lists tests can walk. The tree steps keep
 * global settings and counters, so a TreeTestGuard should surround each use. Shaders and level
 * must be in place before BuildWorldTree is called.
 */
#include "tests/support/tree_levels.h"

#include "common/messages.h"
#include "common/shaders.h"
#include "common/surface_parms.h"
#include "compile/bsp_clusters.h"
#include "compile/bsp_flood.h"
#include "compile/bsp_portals.h"
#include "compile/map_parser.h"

namespace korvex::test {

namespace {

void ResetTreeState() {
    ResetTreeSettings();
    ResetPortalCounters();
    ResetFloodCounters();
    ResetClusterCounters();
}

// A planeIndex of -1 marks a leaf; any other node is expected to have both children.
void CollectLeaves(Node* node, std::vector<Node*>& out) {
    if (node->planeIndex != -1) {
        CollectLeaves(node->children[0], out);
        CollectLeaves(node->children[1], out);
        return;
    }
    out.push_back(node);
}

}  // namespace

void TreeShader(const std::string& name, int32_t contentFlags, int32_t surfaceFlags) {
    ShaderInfo* si = NewShaderInfo("textures/" + name);
    si->contentFlags = contentFlags;
    si->surfaceFlags = surfaceFlags;
    si->imageWidth = si->imageHeight = si->textureWidth = si->textureHeight = 64;
}

void AddTreeShaders() {
    TreeShader("tree/wall", CONTENTS_SOLID);
    TreeShader("tree/hint", CONTENTS_STRUCTURAL | CONTENTS_TRANSLUCENT, SURF_HINT);
    TreeShader("tree/areaportal", CONTENTS_STRUCTURAL | CONTENTS_TRANSLUCENT | CONTENTS_AREAPORTAL);
    TreeShader("tree/detail", CONTENTS_SOLID | CONTENTS_DETAIL);
}

std::string BoxRoomBrushes(const Vec3& innerMins, const Vec3& innerMaxs, float wall, const std::string& shader,
                           int leaveOut) {
    // For an inside of 16 .. 240 and walls of 16 the outer box is 0 .. 256. Each wall is that box
    // cut down on one axis, so the -X wall spans x 0 .. 16 and the full 0 .. 256 in y and z.
    Vec3 outerMins = innerMins - Vec3{wall, wall, wall};
    Vec3 outerMaxs = innerMaxs + Vec3{wall, wall, wall};
    std::string text;
    for (int axis = 0; axis < 3; axis++) {
        Vec3 lowMaxs = outerMaxs;
        lowMaxs[axis] = innerMins[axis];
        if (leaveOut != 2 * axis) {
            text += PlainBox(outerMins, lowMaxs, shader);
        }
        Vec3 highMins = outerMins;
        highMins[axis] = innerMaxs[axis];
        if (leaveOut != 2 * axis + 1) {
            text += PlainBox(highMins, outerMaxs, shader);
        }
    }
    return text;
}

std::string PointEntity(const std::string& classname, const Vec3& origin) {
    return EntityText(classname, FormatString("\"origin\" \"%g %g %g\"\n", static_cast<double>(origin.x),
                                              static_cast<double>(origin.y), static_cast<double>(origin.z)));
}

std::string SealedLitRoom(const std::string& worldKeys) {
    return EntityText("worldspawn", worldKeys + BoxRoomBrushes({16, 16, 16}, {240, 240, 240}, 16)) +
           PointEntity("light", {128, 128, 128});
}

// Wall 1 (+X) is left out and replaced by two boxes with a gap between them: slitY = 127 gives y 0
// .. 127 and 128 .. 256. The Y walls also reach x = 256, so the slit is open over its full width
// only for slitY from 16 to 239.
std::string LeakingLitRoom(float slitY) {
    return EntityText("worldspawn", BoxRoomBrushes({16, 16, 16}, {240, 240, 240}, 16, "tree/wall", 1) +
                                        PlainBox({240, 0, 0}, {256, slitY, 256}, "tree/wall") +
                                        PlainBox({240, slitY + 1, 0}, {256, 256, 256}, "tree/wall")) +
           PointEntity("light", {128, 128, 128});
}

// mapGuard_ is constructed before this body runs and destroyed after the destructor's body, so the
// tree state is reset inside the span of the map guard.
TreeTestGuard::TreeTestGuard() { ResetTreeState(); }

TreeTestGuard::~TreeTestGuard() { ResetTreeState(); }

// The world is entity 0, so a level must be loaded first. Portals are made on the bare tree before
// the brushes are filtered into it. The caller owns the result.
std::unique_ptr<Tree> BuildWorldTree() {
    BrushList& world = entityGeometry.at(0).brushes;
    std::unique_ptr<Tree> tree = FaceBSP(StructuralFaceList(world));
    MakeTreePortals(*tree);
    FilterStructuralBrushesIntoTree(world, *tree);
    return tree;
}

std::vector<Node*> LeavesOf(Node* node) {
    std::vector<Node*> out;
    CollectLeaves(node, out);
    return out;
}

std::vector<Portal*> PortalsOf(const Node* node) {
    std::vector<Portal*> out;
    // The node is passed along with the portal because the next link depends on whose list is
    // being walked.
    for (Portal* p = node->portals; p != nullptr; p = NextPortalOf(p, node)) {
        out.push_back(p);
    }
    return out;
}

}  // namespace korvex::test
