// The vis stage: which clusters of a compiled level may see which.
//
// The road: the compiled file and its portal file (vis/vis_portal_file.h) are loaded; optionally
// neighbouring clusters and coplanar portals are merged (vis/vis_merge.h); every directed portal
// gets the portals in front of it and the ones a flood through those reaches; the flow
// (vis/vis_flow.h) narrows that to what the portal can really see; the portals of each cluster
// give its row of the visibility lump, which is saved with the compiled file.
//
// The stage keeps no tables of its own: the portal file's record, the processing order and the
// far-plane distance live in the run and are handed to each pass. It writes the lump table
// lumpVisBytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vis/vis_flow.h"
#include "vis/vis_portal_file.h"

namespace korvex {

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

// Runs `korvex -vis [options] level` (args[0] is "-vis"): loads "<level>.bsp" and "<level>.prt",
// merges with "-merge" or "-hint", computes the visibility lump and saves the compiled file
// through its atomic save; the portal file is removed after the save unless "-saveprt". Fatal
// "Unknown option \"%s\"" and the usage line for a bad command line.
void RunVisStage(const std::vector<std::string>& args);

// How many words follow `word` as its value when it is an option of the vis stage (0 or 1), or
// -1 when it is none.
int VisOptionValues(const std::string& word);

// The base pass, the ordering, the flow chosen by `options` (tuned by `tuning`, its workers'
// statistics into `stats` when given) and the cluster rows, into lumpVisBytes sized for the
// file's clusters; reads the world entity's "_farplanedist" (or "fogclip"). Fatal "portal not
// done" if a row meets a portal the flow did not finish.
void ComputeVisibility(PortalFile& portals, const VisOptions& options, const FlowTuning& tuning = {},
                       FlowRunStats* stats = nullptr);

// Sizes lumpVisBytes for the file's clusters and writes its header (clusters, row bytes), rows
// zero. Fatal "MAX_MAP_VISIBILITY exceeded" past the lump's limit.
void SizeVisibilityLump(const PortalFile& portals);

// The portals in front of directed portal i (and it in front of them, within farPlaneDist when
// that is above 0) and the flood through them from the cluster it leads into; fills its three
// bit vectors.
void PortalFrontFlood(PortalFile& portals, int i, float farPlaneDist);

// The visPortals indices in processing order: by ascending numMightSee (stable), or file order
// with `nosort`.
std::vector<int> SortPortalsByMightSee(const PortalFile& portals, bool nosort);

// Every portal sees all its flood reached; every status becomes FLOW_DONE.
void FastVisibility(PortalFile& portals);

// Writes row `cluster` of the visibility lump from the portals of its root cluster and returns
// the clusters it sees (the printed count, one more than the row's bits).
int BuildClusterRow(const PortalFile& portals, int cluster);

// Sets the row bit of the cluster every set portal bit leads into, then the bits of clusters
// merged into a set one; returns the set bits among the first portalClusters.
int ClustersFromPortalBits(const PortalFile& portals, const std::vector<uint64_t>& portalBits,
                           std::vector<uint64_t>& row);

}  // namespace korvex
