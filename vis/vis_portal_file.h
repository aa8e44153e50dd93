// The portal file as the vis stage works on it: every portal of the file as two directed
// records, every cluster's list of them, and the clusters' solid faces.
//
// Every portal of the file is two directed records: record 2i looks from the file's first
// cluster into the second, record 2i+1 the other way. Portal bit vectors have one bit per
// record (bit j: word j >> 6, bit j & 63), cluster rows one bit per cluster.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/vec_math.h"
#include "common/winding.h"

namespace korvex {

// Flow states of a directed portal.
constexpr int FLOW_PENDING = 0;
constexpr int FLOW_WORKING = 1;
constexpr int FLOW_DONE = 2;

// A point is in front of a portal plane beyond this distance, behind below its negative.
constexpr float VIS_ON_EPSILON = 0.1f;

struct VisPlane {
    Vec3 normal;
    float dist = 0;
};

// What one portal sees through one neighbouring portal of the cluster it leads into.
struct Passage {
    std::vector<uint64_t> cansee;  // portal bits
    size_t wordLo = 0;             // only words wordLo .. wordHi - 1 of cansee may be non-zero
    size_t wordHi = 0;
};

// A directed portal (or, in visFaces, a solid face of a cluster).
struct VisPortal {
    int hint = 0;
    int removed = 0;  // merged away: skipped everywhere
    VisPlane plane;   // faces away from the cluster the portal leaves
    int leaf = -1;    // the cluster the portal leads into (-1 for a face)
    Vec3 origin;      // bounding sphere of the winding
    float radius = 0;
    Winding winding;
    // FLOW_*: the flow's owner stores FLOW_DONE with release once portalVis is final; a reader
    // that sees it with acquire may read portalVis.
    std::atomic<int> status{FLOW_PENDING};
    std::vector<uint64_t> portalFront;  // portals in front of this one
    std::vector<uint64_t> portalFlood;  // portals reachable through front portals
    std::vector<uint64_t> portalVis;    // portals the flow found visible
    int numMightSee = 0;                // bits set in portalFlood
    std::vector<Passage> passages;      // one per non-removed portal of the cluster `leaf`
};

// A cluster's list of portal (or face) records.
struct VisLeaf {
    int merged = -1;  // the cluster this one was merged into, -1 for none
    std::vector<int> portals;  // indices into visPortals (or visFaces)
};

// The bytes of a bit vector of `bits` bits, rounded up to whole 64-bit words.
inline int BitVectorBytes(long long bits) { return static_cast<int>(((bits + 63) & ~63LL) / 8); }

// A portal file read by LoadPortals. Merging changes the records and lists in place, the flow
// fills each portal's bit vectors; the counts of the file's header follow from the tables.
struct PortalFile {
    std::vector<VisPortal> visPortals;  // 2 x numPortalsRead
    std::vector<VisLeaf> visLeafs;      // portalClusters
    std::vector<VisPortal> visFaces;    // numFacesRead
    std::vector<VisLeaf> visFaceLeafs;  // portalClusters

    int portalClusters() const { return static_cast<int>(visLeafs.size()); }
    int numPortalsRead() const { return static_cast<int>(visPortals.size() / 2); }
    int numFacesRead() const { return static_cast<int>(visFaces.size()); }
    // Bytes of one cluster row and of one portal bit vector, each a multiple of 8.
    int leafBytes() const { return BitVectorBytes(static_cast<long long>(visLeafs.size())); }
    int portalBytes() const { return BitVectorBytes(static_cast<long long>(visPortals.size())); }
    // The 64-bit words of one portal bit vector.
    size_t PortalWords() const { return static_cast<size_t>(portalBytes()) / 8; }
    // The cluster `cluster` was merged into, following every link; `cluster` itself when unmerged.
    int RootCluster(int cluster) const;
};

// Reads the portal file at `path` ("-" reads standard input). Fatal, naming the file and line,
// for a file that is not a portal file or whose counts, clusters, point counts or numbers lie,
// and "MAX_MAP_VISIBILITY exceeded" when its clusters' rows would not fit the visibility lump.
PortalFile LoadPortals(const std::string& path);

// The bytes of the visibility lump for `clusters` rows: the two header ints and the rows. Fatal
// "MAX_MAP_VISIBILITY exceeded" when that is past the lump's limit.
size_t VisibilityLumpBytes(int clusters);

// The centre of the winding's points and the largest distance from it to a point.
void PortalBoundingSphere(VisPortal& p);

// normal = normalise((w0 - w1) x (w2 - w1)), dist = dot(w0, normal).
VisPlane PortalPlaneFromWinding(const Winding& w);

// The set bits among the first `bits` bits.
int CountSetBits(const std::vector<uint64_t>& words, int bits);

// Bit helpers for portal vectors and cluster rows.
inline bool TestBit(const std::vector<uint64_t>& words, int bit) {
    return (words[static_cast<size_t>(bit) >> 6] >> (bit & 63)) & 1u;
}
inline void SetBit(std::vector<uint64_t>& words, int bit) {
    words[static_cast<size_t>(bit) >> 6] |= uint64_t{1} << (bit & 63);
}

}  // namespace korvex
