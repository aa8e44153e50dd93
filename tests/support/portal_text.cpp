/*
 * Makes portal files by hand and reads the visibility lump back. Rectangles are built on axial
 * planes, turned to face a chosen point, printed as PRT1 text and loaded from a scratch file. The
 * row readers look at the global lumpVisBytes, so the lump must have been sized and filled before
 * they are called.
 */
#include "tests/support/portal_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/bsp_file.h"
#include "common/messages.h"
#include "tests/support/guards.h"

namespace korvex::test {

namespace {

// The portal loader's facing normal of the first three points.
Vec3 FacingNormal(const std::vector<Vec3>& p) { return CrossProduct(p[0] - p[1], p[2] - p[1]); }

std::string PointsText(const std::vector<Vec3>& points) {
    std::string text;
    for (const Vec3& p : points) {
        text += FormatString("(%g %g %g ) ", static_cast<double>(p.x), static_cast<double>(p.y),
                             static_cast<double>(p.z));
    }
    return text;
}

int32_t VisInt(size_t at) {
    int32_t v = 0;
    std::memcpy(&v, lumpVisBytes.data() + at, 4);
    return v;
}

}  // namespace

// u and v follow `axis` cyclically (axis 1 gives u = 2, v = 0) and the corners run round the edge,
// so with lo below hi the rectangle starts out facing the negative side of its axis.
std::vector<Vec3> AxialRect(int axis, float value, const Vec3& lo, const Vec3& hi) {
    int u = (axis + 1) % 3;
    int v = (axis + 2) % 3;
    std::vector<Vec3> points(4);
    const float us[4] = {lo[u], hi[u], hi[u], lo[u]};
    const float vs[4] = {lo[v], lo[v], hi[v], hi[v]};
    for (int k = 0; k < 4; ++k) {
        points[static_cast<size_t>(k)][axis] = value;
        points[static_cast<size_t>(k)][u] = us[k];
        points[static_cast<size_t>(k)][v] = vs[k];
    }
    return points;
}

// Only the first three points decide the side, so they must not lie on one line. Reversing the
// order flips the normal; a `toward` on the plane itself gives 0 and leaves the order alone.
std::vector<Vec3> Facing(std::vector<Vec3> points, const Vec3& toward) {
    if (DotProduct(FacingNormal(points), toward - points[0]) < 0) {
        std::reverse(points.begin(), points.end());
    }
    return points;
}

HandPortal RectPortal(int a, int b, int axis, float value, const Vec3& lo, const Vec3& hi, const Vec3& insideA,
                      bool hint) {
    return HandPortal{a, b, Facing(AxialRect(axis, value, lo, hi), insideA), hint};
}

std::vector<HandFace> BoxFaces(int cluster, const Vec3& mins, const Vec3& maxs, const std::vector<int>& open) {
    Vec3 centre = (mins + maxs) * 0.5f;
    std::vector<HandFace> faces;
    for (int wall = 0; wall < 6; ++wall) {
        if (std::find(open.begin(), open.end(), wall) != open.end()) {
            continue;
        }
        // Wall 3, for example, is axis 1 with the high value, so it lies at maxs.y.
        int axis = wall / 2;
        float value = wall % 2 == 0 ? mins[axis] : maxs[axis];
        faces.push_back(HandFace{cluster, Facing(AxialRect(axis, value, mins, maxs), centre)});
    }
    return faces;
}

std::string PortalFileText(int clusters, const std::vector<HandPortal>& portals, const std::vector<HandFace>& faces) {
    std::string text = FormatString("PRT1\n%d\n%zu\n%zu\n", clusters, portals.size(), faces.size());
    for (const HandPortal& p : portals) {
        text += FormatString("%zu %d %d %d ", p.points.size(), p.a, p.b, p.hint ? 1 : 0) + PointsText(p.points) + "\n";
    }
    // A face line has one cluster and no hint field, unlike the portal lines above.
    for (const HandFace& f : faces) {
        text += FormatString("%zu %d ", f.points.size(), f.cluster) + PointsText(f.points) + "\n";
    }
    return text;
}

PortalFile LoadPortalText(const std::string& text) {
    ScratchDir dir;
    return LoadPortals(dir.Write("hand.prt", text));
}

// Rows start after the 8-byte header and bits count from the lowest: with 8-byte rows, row 2 and
// cluster 10 give byte 8 + 16 + 1 = 25, bit 2.
bool RowSees(int from, int to) {
    size_t rowBytes = static_cast<size_t>(VisInt(4));
    uint8_t byte = lumpVisBytes[8 + static_cast<size_t>(from) * rowBytes + static_cast<size_t>(to >> 3)];
    return (byte >> (to & 7)) & 1;
}

std::vector<int> RowClusters(int from) {
    std::vector<int> seen;
    for (int c = 0; c < VisInt(0); ++c) {
        if (RowSees(from, c)) {
            seen.push_back(c);
        }
    }
    return seen;
}

}  // namespace korvex::test
