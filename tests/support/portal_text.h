// Portal files written in the test: portals and solid faces of hand-made clusters, each polygon
// turned to face the cluster it should, and the rows of the visibility lump read back.
#pragma once

#include <string>
#include <vector>

#include "common/vec_math.h"
#include "vis/vis_portal_file.h"

namespace korvex::test {

// A portal between clusters a and b; its polygon faces a (as the compile stage writes it).
struct HandPortal {
    int a = 0;
    int b = 0;
    std::vector<Vec3> points;
    bool hint = false;
};

// A solid face of a cluster; its polygon faces the cluster.
struct HandFace {
    int cluster = 0;
    std::vector<Vec3> points;
};

// The rectangle on the plane where coordinate `axis` is `value`, spanning lo .. hi in the two
// other axes (the `axis` components of lo and hi are ignored).
std::vector<Vec3> AxialRect(int axis, float value, const Vec3& lo, const Vec3& hi);

// The polygon with its points in the order that makes it face `toward` (a point on that side).
std::vector<Vec3> Facing(std::vector<Vec3> points, const Vec3& toward);

// A portal of the rectangle between a and b, facing the point `insideA`.
HandPortal RectPortal(int a, int b, int axis, float value, const Vec3& lo, const Vec3& hi, const Vec3& insideA,
                      bool hint = false);

// The six walls of box mins .. maxs as faces of `cluster`, facing inward, in the order -X, +X,
// -Y, +Y, -Z, +Z; the walls listed in `open` (by that number) are left out.
std::vector<HandFace> BoxFaces(int cluster, const Vec3& mins, const Vec3& maxs, const std::vector<int>& open = {});

// The text of a portal file with these clusters, portals and faces.
std::string PortalFileText(int clusters, const std::vector<HandPortal>& portals,
                           const std::vector<HandFace>& faces = {});

// Writes `text` to a scratch file and loads it with LoadPortals.
PortalFile LoadPortalText(const std::string& text);

// Whether row `from` of the visibility lump has the bit of cluster `to`.
bool RowSees(int from, int to);

// Row `from` of the visibility lump as a list of the clusters it sees.
std::vector<int> RowClusters(int from);

}  // namespace korvex::test
