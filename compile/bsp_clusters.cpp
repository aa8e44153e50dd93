#include "compile/bsp_clusters.h"

#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "common/messages.h"
#include "common/util.h"
#include "compile/bsp_portals.h"

namespace korvex {

ClusterCounters clusterCounters;

void ResetClusterCounters() { clusterCounters = ClusterCounters{}; }

namespace {

// The cluster of a split node: none, and not -1, which marks an opaque leaf.
constexpr int SPLIT_NODE_CLUSTER = -99;
// A vis portal's written polygon faces its first leaf when its normal is this close to the plane's.
constexpr float FACING_DOT = 0.99f;

// True when a file can be made at `path`: its directory exists and may be written.
bool CanCreateFile(const std::string& path) {
    std::filesystem::path dir = std::filesystem::path(path).parent_path();
    if (dir.empty()) {
        dir = ".";
    }
    return access(dir.c_str(), W_OK) == 0;
}

// NumberLeaf: clusters of the leaves under `node` and the portal counts, front child first.
void NumberLeaf_r(Node* node) {
    if (node->planeIndex != -1) {
        node->cluster = SPLIT_NODE_CLUSTER;
        NumberLeaf_r(node->children[0]);
        NumberLeaf_r(node->children[1]);
        return;
    }
    node->area = -1;
    if (node->isOpaque) {
        node->cluster = -1;
        return;
    }
    node->cluster = clusterCounters.numVisClusters++;
    // a vis portal counts once, from its front leaf; a solid face once, from its empty leaf
    for (const Portal* p = node->portals; p != nullptr; p = NextPortalOf(p, node)) {
        bool floods = Portal_EntityFlood(p);
        if (p->nodes[0] == node) {
            if (floods) {
                clusterCounters.numVisPortals++;
            } else {
                clusterCounters.numSolidFaces++;
            }
        } else if (!floods) {
            clusterCounters.numSolidFaces++;
        }
    }
}

// The points of a polygon, in stored or reverse order.
void AppendPoints(std::string& line, const Winding& w, bool reversed) {
    for (int i = 0; i < w.numpoints; i++) {
        const Vec3& point = w.p[reversed ? w.numpoints - 1 - i : i];
        line += "(";
        WritePortalCoord(line, point.x);
        WritePortalCoord(line, point.y);
        WritePortalCoord(line, point.z);
        line += ") ";
    }
}

// The line of a vis portal: its clusters in the order that its polygon faces.
std::string VisPortalLine(const Portal& p) {
    const Winding& w = *p.polygon;
    Vec3 normal;
    float dist = 0;
    PlaneOfWinding(w, normal, dist);
    bool facesFront = DotProduct(normal, p.plane.normal) >= FACING_DOT;
    int first = facesFront ? p.nodes[0]->cluster : p.nodes[1]->cluster;
    int second = facesFront ? p.nodes[1]->cluster : p.nodes[0]->cluster;
    std::string line = FormatString("%i %i %i ", w.numpoints, first, second);
    line += p.isHint ? "1 " : "0 ";
    AppendPoints(line, w, false);
    line += "\n";
    return line;
}

// The line of a solid face seen from its empty leaf, the polygon turned to face into it.
std::string SolidFaceLine(const Portal& p, const Node& leaf) {
    const Winding& w = *p.polygon;
    std::string line = FormatString("%i %i ", w.numpoints, leaf.cluster);
    AppendPoints(line, w, p.nodes[0] != &leaf);
    line += "\n";
    return line;
}

// WriteVisPortals (wantVis) or WriteSolidFaces: the lines of every empty leaf under `node`.
void WritePortalLines_r(FILE* file, const Node* node, bool wantVis) {
    if (node->planeIndex != -1) {
        WritePortalLines_r(file, node->children[0], wantVis);
        WritePortalLines_r(file, node->children[1], wantVis);
        return;
    }
    if (node->isOpaque) {
        return;
    }
    for (const Portal* p = node->portals; p != nullptr; p = NextPortalOf(p, node)) {
        if (!p->polygon) {
            continue;
        }
        bool floods = Portal_EntityFlood(p);
        if (wantVis && floods && p->nodes[0] == node) {
            std::fputs(VisPortalLine(*p).c_str(), file);
        } else if (!wantVis && !floods) {
            std::fputs(SolidFaceLine(*p, *node).c_str(), file);
        }
    }
}

}  // namespace

void WritePortalCoord(std::string& out, float v) {
    double r = std::floor(static_cast<double>(v) + 0.5);
    if (std::fabs(static_cast<double>(v) - r) < 0.001) {
        out += FormatString("%i ", static_cast<int>(r));
    } else {
        out += FormatString("%f ", static_cast<double>(v));
    }
}

void NumberClusters(Tree& tree) {
    clusterCounters = ClusterCounters{};
    PrintLevel(MSG_VERBOSE, "--- NumberClusters ---\n");
    NumberLeaf_r(tree.headNode);
    PrintLevel(MSG_VERBOSE, "%9d visclusters\n", clusterCounters.numVisClusters);
    PrintLevel(MSG_VERBOSE, "%9d visportals\n", clusterCounters.numVisPortals);
    PrintLevel(MSG_VERBOSE, "%9d solidfaces\n", clusterCounters.numSolidFaces);
}

void WritePortalFile(const Tree& tree, const std::string& basePath) {
    PrintLevel(MSG_VERBOSE, "--- WritePortalFile ---\n");
    std::string path = basePath + ".prt";
    PrintMessage("writing %s\n", path.c_str());
    if (!CanCreateFile(path)) {
        FatalError("Error opening %s", path.c_str());
    }
    AtomicFileWriter writer(path);
    std::fprintf(writer.file(), "%s\n", "PRT1");
    std::fprintf(writer.file(), "%i\n", clusterCounters.numVisClusters);
    std::fprintf(writer.file(), "%i\n", clusterCounters.numVisPortals);
    std::fprintf(writer.file(), "%i\n", clusterCounters.numSolidFaces);
    WritePortalLines_r(writer.file(), tree.headNode, true);
    WritePortalLines_r(writer.file(), tree.headNode, false);
    writer.Commit();
}

}  // namespace korvex
