/*
 * Simplifies the cluster graph in two stages: neighbouring clusters are joined while none of their
 * remaining portals and faces are concave to each other, then coplanar portals leading from one
 * cluster into the same neighbour become one polygon. Records are marked removed instead of being
 * erased, so the indices held in the cluster lists stay valid. A cluster folded into another
 * points to it through merged, and its own lists go stale. RetargetMergedPortals has to follow
 * each successful TryMergeVisLeaves, because the later tests compare leaf numbers directly.
 */
#include "vis/vis_merge.h"

#include <cmath>

#include "common/messages.h"

namespace korvex {

namespace {

// The face list (kind 0) or portal list (kind 1) of a cluster and the records it indexes.
std::vector<int>& ListOf(PortalFile& portals, int kind, int cluster) {
    return kind == 0 ? portals.visFaceLeafs[static_cast<size_t>(cluster)].portals
                     : portals.visLeafs[static_cast<size_t>(cluster)].portals;
}
std::vector<VisPortal>& RecordsOf(PortalFile& portals, int kind) {
    return kind == 0 ? portals.visFaces : portals.visPortals;
}

// True when some entry of a's lists (those into b excepted) and some of b's (those into a
// excepted) are concave to each other.
bool ClustersConcave(PortalFile& portals, int a, int b) {
    for (int kindA = 0; kindA < 2; ++kindA) {
        for (int i1 : ListOf(portals, kindA, a)) {
            const VisPortal& p1 = RecordsOf(portals, kindA)[static_cast<size_t>(i1)];
            // An entry into the other cluster disappears when the two join, so it does not bound
            // the result and must not block it.
            if (p1.leaf == b || p1.removed) {
                continue;
            }
            for (int kindB = 0; kindB < 2; ++kindB) {
                for (int i2 : ListOf(portals, kindB, b)) {
                    const VisPortal& p2 = RecordsOf(portals, kindB)[static_cast<size_t>(i2)];
                    if (p2.leaf == a || p2.removed) {
                        continue;
                    }
                    if (WindingsConcave(p1.winding, p2.winding, p1.plane, p2.plane)) {
                        return true;
                    }
                }
            }
        }
    }
    return false;
}

bool PointsMatch(const Vec3& a, const Vec3& b) {
    // Compares axis by axis, so the tolerance is a box around the point and not a distance.
    for (int k = 0; k < 3; ++k) {
        if (std::fabs(a[k] - b[k]) > EDGE_MATCH_EPSILON) {
            return false;
        }
    }
    return true;
}

// True when every point of w lies within VIS_ON_EPSILON of the plane.
bool WindingOnPlane(const Winding& w, const VisPlane& plane) {
    for (int k = 0; k < w.numpoints; ++k) {
        if (std::fabs(DotProduct(w.p[k], plane.normal) - plane.dist) > VIS_ON_EPSILON) {
            return false;
        }
    }
    return true;
}

// Tries to join a portal of cluster `cluster` with a later one into the same neighbour; true
// when one pair joined (the lists' records changed).
bool MergeOnePortalPair(PortalFile& portals, int cluster, int& merged, int& hintMerged) {
    std::vector<VisPortal>& visPortals = portals.visPortals;
    const std::vector<int>& list = portals.visLeafs[static_cast<size_t>(cluster)].portals;
    for (size_t a = 0; a < list.size(); ++a) {
        VisPortal& p1 = visPortals[static_cast<size_t>(list[a])];
        if (p1.removed) {
            continue;
        }
        for (size_t b = a + 1; b < list.size(); ++b) {
            VisPortal& p2 = visPortals[static_cast<size_t>(list[b])];
            if (p2.removed || p2.leaf != p1.leaf || !WindingOnPlane(p2.winding, p1.plane)) {
                continue;
            }
            // a record's points run counter-clockwise seen from the front of its plane
            std::optional<Winding> joined = TryMergePortalWindings(p1.winding, p2.winding, -p1.plane.normal);
            if (!joined) {
                continue;
            }
            // p1 takes the joined polygon and keeps its own plane and leaf; p2 stays in the list,
            // marked removed. Only this cluster's records change: those leading back are joined
            // when the neighbour's own list is worked on.
            p1.winding = *joined;
            // Counted before the next statement overwrites p1.hint.
            if (p1.hint && p2.hint) {
                hintMerged++;
            }
            p1.hint = p1.hint || p2.hint ? 1 : 0;
            PortalBoundingSphere(p1);
            p2.removed = 1;
            merged++;
            // Stops after one join because the grown p1 may now share an edge with a portal
            // already passed over; the caller starts again from the front of the list.
            return true;
        }
    }
    return false;
}

}  // namespace

bool WindingsConcave(const Winding& w1, const Winding& w2, const VisPlane& plane1, const VisPlane& plane2) {
    // An empty winding counts as not concave, so it never prevents a join.
    if (w1.numpoints == 0 || w2.numpoints == 0) {
        return false;
    }
    // Each winding must lie on or behind the other's plane; one point more than CONCAVE_EPSILON in
    // front is enough to fail.
    for (int k = 0; k < w1.numpoints; ++k) {
        if (DotProduct(w1.p[k], plane2.normal) - plane2.dist > CONCAVE_EPSILON) {
            return true;
        }
    }
    for (int k = 0; k < w2.numpoints; ++k) {
        if (DotProduct(w2.p[k], plane1.normal) - plane1.dist > CONCAVE_EPSILON) {
            return true;
        }
    }
    return false;
}

bool TryMergeVisLeaves(PortalFile& portals, int a, int b) {
    // Both refusals come before any change, so a false return leaves the records and lists as they
    // were.
    if (a == b || ClustersConcave(portals, a, b)) {
        return false;
    }
    for (int kind = 0; kind < 2; ++kind) {
        std::vector<VisPortal>& records = RecordsOf(portals, kind);
        // Collected apart from b's list, which is still being read below and is replaced only at
        // the end.
        std::vector<int> joined;
        for (int index : ListOf(portals, kind, a)) {
            VisPortal& p = records[static_cast<size_t>(index)];
            if (p.leaf == b) {
                p.removed = 1;
            } else if (!p.removed) {
                joined.push_back(index);
            }
        }
        for (int index : ListOf(portals, kind, b)) {
            VisPortal& p = records[static_cast<size_t>(index)];
            if (p.leaf == a) {
                p.removed = 1;
            } else if (!p.removed) {
                joined.push_back(index);
            }
        }
        ListOf(portals, kind, b) = std::move(joined);
    }
    // a's lists are left as they are. Portals of other clusters may still name a as their leaf
    // until RetargetMergedPortals runs.
    portals.visLeafs[static_cast<size_t>(a)].merged = b;
    return true;
}

void RetargetMergedPortals(PortalFile& portals) {
    for (VisPortal& p : portals.visPortals) {
        if (!p.removed) {
            // Without this a portal could still lead into a folded cluster, and the next join
            // would put its entries into a stale list.
            p.leaf = portals.RootCluster(p.leaf);
        }
    }
}

int MergeVisLeaves(PortalFile& portals, bool hint) {
    int total = 0;
    // A join changes which portals bound a cluster, so passes repeat until one joins nothing. Each
    // join retires one cluster, which bounds the number of passes.
    for (int joins = 1; joins > 0;) {
        joins = 0;
        for (int i = 0; i < portals.portalClusters(); ++i) {
            int cluster = i;
            if (portals.visLeafs[static_cast<size_t>(i)].merged >= 0) {
                if (!hint) {
                    continue;
                }
                // a merged cluster's own lists are stale: its root holds its portals now
                cluster = portals.RootCluster(i);
            }
            for (int index : portals.visLeafs[static_cast<size_t>(cluster)].portals) {
                const VisPortal& p = portals.visPortals[static_cast<size_t>(index)];
                if (p.removed || p.hint) {
                    continue;
                }
                if (TryMergeVisLeaves(portals, cluster, p.leaf)) {
                    RetargetMergedPortals(portals);
                    joins++;
                    // The cluster just walked has been folded into its neighbour, so the rest of
                    // its list is stale.
                    break;
                }
            }
        }
        total += joins;
    }
    PrintMessage("%6d leaves merged\n", total);
    return total;
}

int MergeCoplanarPortals(PortalFile& portals) {
    int merged = 0;
    int hintMerged = 0;
    for (int i = 0; i < portals.portalClusters(); ++i) {
        if (portals.visLeafs[static_cast<size_t>(i)].merged >= 0) {
            continue;
        }
        // Each successful call removes one record, so this ends.
        while (MergeOnePortalPair(portals, i, merged, hintMerged)) {
        }
    }
    PrintMessage("%6d portals merged\n", merged);
    PrintMessage("%6d hint portals merged\n", hintMerged);
    return merged;
}

std::optional<Winding> TryMergePortalWindings(const Winding& f1, const Winding& f2, const Vec3& normal) {
    int n1 = f1.numpoints;
    int n2 = f2.numpoints;
    // the shared edge: f1[i] -> f1[i + 1] runs the other way round f2 as f2[j + 1] -> f2[j]
    int i = 0;
    int j = 0;
    bool found = false;
    for (i = 0; i < n1 && !found; ++i) {
        for (j = 0; j < n2; ++j) {
            if (PointsMatch(f1.p[i], f2.p[(j + 1) % n2]) && PointsMatch(f1.p[(i + 1) % n1], f2.p[j])) {
                found = true;
                break;
            }
        }
    }
    if (!found) {
        return std::nullopt;
    }
    // The increment runs before found is tested, while the break leaves j on the match.
    --i;  // the loop stepped past the match
    const Vec3& p1 = f1.p[i];
    const Vec3& p2 = f1.p[(i + 1) % n1];

    // convex where the edge starts: f2's point after the edge must not bend outward
    Vec3 edgeNormal;
    Vec3Normalize(CrossProduct(normal, p1 - f1.p[(i + n1 - 1) % n1]), edgeNormal);
    float d = DotProduct(f2.p[(j + 2) % n2] - p1, edgeNormal);
    if (d > CONTINUOUS_EPSILON) {
        return std::nullopt;
    }
    // A clearly negative d is a real corner, which stays. Within CONTINUOUS_EPSILON of zero the
    // two edges run straight on, and the point between them is dropped.
    bool keep1 = d < -CONTINUOUS_EPSILON;
    // and where it ends
    Vec3Normalize(CrossProduct(normal, f1.p[(i + 2) % n1] - p2), edgeNormal);
    d = DotProduct(f2.p[(j + n2 - 1) % n2] - p2, edgeNormal);
    if (d > CONTINUOUS_EPSILON) {
        return std::nullopt;
    }
    bool keep2 = d < -CONTINUOUS_EPSILON;

    // Tested with the largest possible count, before straight points are dropped: two quads give 4
    // + 4 - 2 = 6 even when only 4 remain.
    if (n1 + n2 - 2 >= MAX_MERGED_PORTAL_POINTS) {
        return std::nullopt;  // keep the two portals
    }
    Winding joined;
    joined.Reserve(n1 + n2 - 2);
    // Example: f1 = (0,0) (1,0) (1,1) (0,1) and f2 = (1,0) (2,0) (2,1) (1,1) match at i = 1, j =
    // 3. Both ends of the edge are straight, so this loop adds (0,1) (0,0) and the next adds (2,0)
    // (2,1). Each loop leaves out its last shared point, since the other one supplies it.
    for (int k = (i + 1) % n1; k != i; k = (k + 1) % n1) {
        if (k == (i + 1) % n1 && !keep2) {
            continue;
        }
        joined.p[joined.numpoints++] = f1.p[k];
    }
    for (int l = (j + 1) % n2; l != j; l = (l + 1) % n2) {
        if (l == (j + 1) % n2 && !keep1) {
            continue;
        }
        joined.p[joined.numpoints++] = f2.p[l];
    }
    return joined;
}

int ReportActivePortals(const PortalFile& portals) {
    int active = 0;
    int hints = 0;
    // Removed records are still in the array, so its size is not the active count. Hint portals
    // are included in both numbers.
    for (const VisPortal& p : portals.visPortals) {
        if (!p.removed) {
            active++;
            if (p.hint) {
                hints++;
            }
        }
    }
    PrintMessage("%6d active portals\n", active);
    PrintMessage("%6d hint portals\n", hints);
    return active;
}

}  // namespace korvex
