// The vis stage: which clusters of a compiled level may see which.
//
// The road: the compiled file and its portal file are loaded; optionally neighbouring clusters
// and coplanar portals are merged (vis/vis_merge.h); every directed portal gets the portals in
// front of it and the ones a flood through those reaches; the flow (vis/vis_flow.h) narrows that
// to what the portal can really see; the portals of each cluster give its row of the visibility
// lump, which is saved with the compiled file.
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

constexpr int MAX_PORTALS_ON_LEAF = 128;  // portals (or faces) one cluster of the file may hold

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

// ---- owned here: the vis tables, filled by LoadPortals
extern int portalClusters;   // clusters of the portal file
extern int numPortalsRead;   // portal lines of the file; visPortals holds twice as many
extern int numFacesRead;     // face lines of the file
extern int leafBytes;        // bytes of one cluster row, a multiple of 8
extern int portalBytes;      // bytes of one portal bit vector, a multiple of 8
extern std::vector<VisPortal> visPortals;    // 2 x numPortalsRead
extern std::vector<VisLeaf> visLeafs;        // portalClusters
extern std::vector<VisPortal> visFaces;      // numFacesRead
extern std::vector<VisLeaf> visFaceLeafs;    // portalClusters
extern std::vector<int> sortedPortals;       // visPortals indices in processing order
extern float farPlaneDist;                   // 0 for none

// The stage's settings from its command line.
struct VisOptions {
    bool fastvis = false;
    bool merge = false;
    bool hint = false;  // merging also revisits merged clusters
    bool nopassage = false;
    bool passageOnly = false;
    bool nosort = false;
    bool saveprt = false;
    bool tmpin = false;
    int testlevel = 2;  // stored, not used
};
extern VisOptions visOptions;

// Empties every vis table and restores the options (tests, benchmarks).
void ResetVisState();

// Runs `korvex -vis [options] level` (args[0] is "-vis"): loads "<level>.bsp" and "<level>.prt",
// merges with "-merge" or "-hint", computes the visibility lump and saves the compiled file
// through its atomic save; the portal file is removed after the save unless "-saveprt". Fatal
// "Unknown option \"%s\"" and the usage line for a bad command line.
void RunVisStage(const std::vector<std::string>& args);

// Fills the vis tables from the portal file at `path` ("-" reads standard input) and writes the
// visibility lump's header into lumpVisBytes (rows zero). Fatal, naming the file and line, for
// a file that is not a portal file or whose counts, clusters, point counts or numbers lie.
void LoadPortals(const std::string& path);

// The base pass, the ordering, the flow chosen by visOptions and the cluster rows; reads the
// world entity's "_farplanedist" (or "fogclip"). Fatal "portal not done" if a row meets a portal
// the flow did not finish.
void ComputeVisibility();

// The portals in front of directed portal i (and it in front of them, within farPlaneDist) and
// the flood through them from the cluster it leads into; fills its three bit vectors.
void PortalFrontFlood(int i);

// Orders sortedPortals by ascending numMightSee (stable), or keeps file order with "-nosort".
void SortPortalsByMightSee();

// Every portal sees all its flood reached; every status becomes FLOW_DONE.
void FastVisibility();

// Writes row `cluster` of the visibility lump from the portals of its root cluster and returns
// the clusters it sees (the printed count, one more than the row's bits).
int BuildClusterRow(int cluster);

// Sets the row bit of the cluster every set portal bit leads into, then the bits of clusters
// merged into a set one; returns the set bits among the first portalClusters.
int ClustersFromPortalBits(const std::vector<uint64_t>& portalBits, std::vector<uint64_t>& row);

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
