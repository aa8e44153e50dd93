// Levels for the tree tests: box rooms built from wall brushes, point entities, shaders with
// chosen bits, and the steps that turn a loaded world into a tree with portals.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/vec_math.h"
#include "compile/bsp_tree.h"
#include "tests/support/map_text.h"

namespace korvex::test {

// A shader record "textures/<name>" with the given bits and a 64 x 64 texture, so that no image
// is looked for.
void TreeShader(const std::string& name, int32_t contentFlags, int32_t surfaceFlags = 0);

// The shaders the rooms below use: "tree/wall" (solid), "tree/hint" (structural, translucent,
// hint surface), "tree/areaportal" (structural, translucent, areaportal), "tree/detail".
void AddTreeShaders();

// The six wall brushes of a closed box whose inside is inner mins .. maxs, `wall` units thick,
// in the order -X, +X, -Y, +Y, -Z, +Z; each wall covers the whole outer face, so the corners
// overlap. The wall numbered `leaveOut` (0 .. 5 in that order) is not written.
std::string BoxRoomBrushes(const Vec3& innerMins, const Vec3& innerMaxs, float wall,
                           const std::string& shader = "tree/wall", int leaveOut = -1);

// A point entity with an "origin" key.
std::string PointEntity(const std::string& classname, const Vec3& origin);

// The level text of a sealed box room, inside 16 .. 240 on every axis with walls 16 thick of
// "tree/wall", and a light over its middle; `worldKeys` are written into the world entity.
std::string SealedLitRoom(const std::string& worldKeys = "");

// The same room with a one-unit slit through its +X wall from y = `slitY` to `slitY` + 1, so
// that the light leaks out through it.
std::string LeakingLitRoom(float slitY = 127);

// Clears what the tree steps keep between runs (block size, counters) as well as everything a
// level load touches, when made and when it ends.
class TreeTestGuard {
public:
    TreeTestGuard();
    ~TreeTestGuard();
    TreeTestGuard(const TreeTestGuard&) = delete;
    TreeTestGuard& operator=(const TreeTestGuard&) = delete;

private:
    MapLoadGuard mapGuard_;
};

// The world's structural tree of the loaded level: FaceBSP of its structural faces,
// MakeTreePortals, the structural brushes filtered in.
std::unique_ptr<Tree> BuildWorldTree();

// Every leaf under `node`, depth first with the front child first.
std::vector<Node*> LeavesOf(Node* node);

// The portals in the list of `node`, in list order.
std::vector<Portal*> PortalsOf(const Node* node);

}  // namespace korvex::test
