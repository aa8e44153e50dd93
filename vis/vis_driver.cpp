/*
 * Runs the visibility stage: it loads a compiled level and its portal file, works out which
 * clusters can see each other, and writes the level back with one bit row per cluster. For each
 * portal the candidates narrow in steps, from plane tests to a flood through the clusters to the
 * flow passes, or a plain copy of the flood in fast mode. The portal bits are then turned into
 * cluster bits. The visibility lump must be sized before rows are stored, and a portal must be
 * marked done before a row uses it. Level data, entities and thread count are shared globals.
 */
#include "vis/vis_driver.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/bsp_check.h"
#include "common/bsp_file.h"
#include "common/entities.h"
#include "common/messages.h"
#include "common/option_values.h"
#include "common/run_report.h"
#include "common/util.h"
#include "common/work_items.h"
#include "vis/vis_flow.h"
#include "vis/vis_merge.h"

namespace korvex {

namespace {

// Options without a value: the flag each sets and the line it prints (none when empty).
const FlagOption<VisOptions> kVisFlags[] = {
    {"-fast", &VisOptions::fastvis, "fastvis = true\n"},
    {"-merge", &VisOptions::merge, "merge = true\n"},
    {"-nopassage", &VisOptions::nopassage, "nopassage = true\n"},
    {"-passageOnly", &VisOptions::passageOnly, "passageOnly = true\n"},
    {"-nosort", &VisOptions::nosort, "nosort = true\n"},
    {"-saveprt", &VisOptions::saveprt, "saveprt = true\n"},
    {"-tmpin", &VisOptions::tmpin, ""},
};

// The options that read the word after them, and those without a value outside kVisFlags.
const char* const kVisValueOptions[] = {"-threads", "-level"};
const char* const kVisOtherFlags[] = {"-v", "-hint", "-tmpout"};

// Plain flags are set through this table, while the words in the other two lists are acted on by
// name in ReadVisOption. An option handled there by name should be listed here too, since
// VisOptionValues answers from this table alone.
const OptionTable<VisOptions> kVisOptions{kVisFlags, kVisValueOptions, kVisOtherFlags};

// Reads the option at args[i] into `options` (advancing i past a value); false when args[i] is
// no option.
bool ReadVisOption(const std::vector<std::string>& args, size_t& i, VisOptions& options) {
    const std::string& arg = args[i];
    if (arg == "-threads") {
        SetThreadCountOption(OptionValue(args, i));
    } else if (arg == "-level") {
        options.testlevel = IntegerValue(arg, OptionValue(args, i));
        PrintMessage("testlevel = %i\n", options.testlevel);
    } else if (arg == "-v") {
        verbose = true;
        PrintMessage("verbose = true\n");
    } else if (arg == "-hint") {
        // RunVisStage looks at hint only inside its merge branch, so -hint has to switch merging
        // on as well or it would do nothing.
        options.merge = true;
        options.hint = true;
        PrintMessage("hint = true\n");
    } else if (arg == "-tmpout") {
        // the compile stage's output prefix; vis reads where -tmpin says
    } else if (arg.empty() || arg.rfind("--", 0) == 0) {
        // blanked by the entry (-connect) or meant for another program: ignored
    } else {
        // Words not matched by name above end here, and the table's answer decides whether the
        // word counts as an option at all.
        return kVisOptions.SetFlag(arg, options);
    }
    return true;
}

// Scans the options from args[1] into `options` and returns the level argument, which must come
// last.
std::string ScanVisOptions(const std::vector<std::string>& args, VisOptions& options) {
    // The index is passed by reference, so when an option consumes its value the scan carries on
    // after that value.
    auto read = [&args, &options](size_t& i) { return ReadVisOption(args, i, options); };
    return args[ScanStageOptions(args, read, "usage: vis [-threads #] [-level 0-4] [-fast] [-v] bspfile")];
}

// The level's file with `extension`: the "/tmp" prefix with `tmpin`, the absolute path without
// extension.
std::string VisFilePath(const std::string& level, bool tmpin, const char* extension) {
    // The prefix goes in front of an absolute path, so a level at /q/a.map with tmpin and ".prt"
    // becomes /tmp/q/a.prt. The old extension is removed first, so the level may be named with or
    // without one.
    std::string path = (tmpin ? std::string("/tmp") : std::string()) + AbsolutePathOfArg(level);
    RemoveExtension(path);
    return path + extension;
}

// Sets the flood bit of every front portal reachable from `cluster`, depth first.
void FloodThroughPortals(const PortalFile& portals, VisPortal& p, int cluster) {
    for (int index : portals.visLeafs[static_cast<size_t>(cluster)].portals) {
        const VisPortal& tp = portals.visPortals[static_cast<size_t>(index)];
        // Only portals already marked in portalFront may be crossed, so that set must be complete
        // before the flood starts. The portalFlood test ends the recursion where clusters form a
        // loop, and lets each portal be entered at most once.
        if (tp.removed || !TestBit(p.portalFront, index) || TestBit(p.portalFlood, index)) {
            continue;
        }
        SetBit(p.portalFlood, index);
        FloodThroughPortals(portals, p, tp.leaf);
    }
}

// True when some point of w lies beyond epsilon on the given side of the plane.
bool AnyPointFront(const Winding& w, const VisPlane& plane) {
    for (int k = 0; k < w.numpoints; ++k) {
        if (static_cast<double>(DotProduct(w.p[k], plane.normal) - plane.dist) > VIS_ON_EPSILON) {
            return true;
        }
    }
    return false;
}
bool AnyPointBack(const Winding& w, const VisPlane& plane) {
    for (int k = 0; k < w.numpoints; ++k) {
        if (static_cast<double>(DotProduct(w.p[k], plane.normal) - plane.dist) < -VIS_ON_EPSILON) {
            return true;
        }
    }
    return false;
}

// The world's far-plane distance, from "_farplanedist" or else "fogclip"; 0 for none.
float WorldFarPlaneDist() {
    if (entities.empty()) {
        return 0;
    }
    // Only an empty "_farplanedist" falls through to "fogclip"; a value of "0" is kept and means
    // no limit. Text that is not a number reads as 0, and negative values are turned into 0 below.
    const std::string* value = &EntityKeyValue(entities[0], "_farplanedist");
    if (value->empty()) {
        value = &EntityKeyValue(entities[0], "fogclip");
    }
    float dist = static_cast<float>(std::atof(value->c_str()));
    return dist > 0 ? dist : 0;
}

}  // namespace

void SizeVisibilityLump(const PortalFile& portals) {
    int clusters = portals.portalClusters();
    int rowBytes = portals.leafBytes();
    // The lump is two 4-byte integers, the cluster count and the bytes per row, followed by the
    // rows. With 8-byte rows, cluster 2 starts at 8 + 2 * 8 = 24. Refilling with zeros also clears
    // the rows of an earlier run.
    lumpVisBytes.assign(VisibilityLumpBytes(clusters), 0);
    std::memcpy(lumpVisBytes.data(), &clusters, 4);
    std::memcpy(lumpVisBytes.data() + 4, &rowBytes, 4);
}

// Fills the candidate sets of portal i and writes to that record alone, reading just geometry and
// links from the others. That is what lets ComputeVisibility hand the portals out as separate work
// items. A removed record is left without bit arrays, so later code must skip it before touching
// them.
void PortalFrontFlood(PortalFile& portals, int i, float farPlaneDist) {
    std::vector<VisPortal>& visPortals = portals.visPortals;
    VisPortal& p = visPortals[static_cast<size_t>(i)];
    if (p.removed) {
        return;
    }
    p.portalFront.assign(portals.PortalWords(), 0);
    p.portalFlood.assign(portals.PortalWords(), 0);
    p.portalVis.assign(portals.PortalWords(), 0);
    for (size_t j = 0; j < visPortals.size(); ++j) {
        const VisPortal& tp = visPortals[j];
        if (j == static_cast<size_t>(i) || tp.removed) {
            continue;
        }
        // The distance between the centres less both radii is the least gap there can be between
        // the two portals. With centres 1000 apart and radii 100 and 50 the gap is 850, so a far
        // plane at 800 drops the pair and one at 900 keeps it.
        if (farPlaneDist > 0 && Vec3Length(p.origin - tp.origin) - p.radius - tp.radius > farPlaneDist) {
            continue;
        }
        // tp must reach in front of p, and p behind tp
        if (!AnyPointFront(tp.winding, p.plane) || !AnyPointBack(p.winding, tp.plane)) {
            continue;
        }
        SetBit(p.portalFront, static_cast<int>(j));
    }
    // The walk begins in the cluster this portal leads into, and the number of portals it reaches
    // becomes the sort key for the flow passes.
    FloodThroughPortals(portals, p, p.leaf);
    p.numMightSee = CountSetBits(p.portalFlood, static_cast<int>(visPortals.size()));
}

std::vector<int> SortPortalsByMightSee(const PortalFile& portals, bool nosort) {
    const std::vector<VisPortal>& visPortals = portals.visPortals;
    std::vector<int> sortedPortals(visPortals.size());
    for (size_t k = 0; k < sortedPortals.size(); ++k) {
        sortedPortals[k] = static_cast<int>(k);
    }
    if (!nosort) {
        // The stable sort keeps portals with equal counts in file order, so the order does not
        // vary from run to run. With nosort the plain index order is returned.
        std::stable_sort(sortedPortals.begin(), sortedPortals.end(), [&visPortals](int a, int b) {
            return visPortals[static_cast<size_t>(a)].numMightSee < visPortals[static_cast<size_t>(b)].numMightSee;
        });
    }
    return sortedPortals;
}

void FastVisibility(PortalFile& portals) {
    for (VisPortal& p : portals.visPortals) {
        // The flood result stands in for the exact answer: it skips the finer flow tests, so it
        // can only name too many portals. The status is stored with release order after the bits,
        // pairing with the acquire load in BuildClusterRow.
        p.portalVis = p.portalFlood;
        p.status.store(FLOW_DONE, std::memory_order_release);
    }
}

int ClustersFromPortalBits(const PortalFile& portals, const std::vector<uint64_t>& portalBits,
                           std::vector<uint64_t>& row) {
    const std::vector<VisPortal>& visPortals = portals.visPortals;
    for (size_t w = 0; w < portalBits.size(); ++w) {
        // Each round clears the lowest set bit, so the loop runs once per set bit and the bit scan
        // is never given zero, for which its result is undefined. Bit 5 of word 1 gives portal 1 *
        // 64 + 5 = 69.
        for (uint64_t bits = portalBits[w]; bits != 0; bits &= bits - 1) {
            size_t j = w * 64 + static_cast<size_t>(__builtin_ctzll(bits));
            // The last word can have room for more bits than there are portals, and those spare
            // positions must not be used as an index.
            if (j < visPortals.size()) {
                SetBit(row, visPortals[j].leaf);
            }
        }
    }
    // a merged cluster sees what its root sees
    for (int k = 0; k < portals.portalClusters(); ++k) {
        // Portals lead to root clusters after merging, so the bits of merged clusters have to be
        // added here. If 0 was merged into 1 and bit 1 is set, bit 0 is set too.
        if (TestBit(row, portals.RootCluster(k))) {
            SetBit(row, k);
        }
    }
    return CountSetBits(row, portals.portalClusters());
}

int BuildClusterRow(const PortalFile& portals, int cluster) {
    int root = portals.RootCluster(cluster);
    std::vector<uint64_t> portalBits(portals.PortalWords(), 0);
    for (int index : portals.visLeafs[static_cast<size_t>(root)].portals) {
        const VisPortal& p = portals.visPortals[static_cast<size_t>(index)];
        if (p.removed) {
            continue;
        }
        // An unfinished portal would make the row too small without any sign of it, so the run
        // stops instead.
        if (p.status.load(std::memory_order_acquire) != FLOW_DONE) {
            FatalError("portal not done");
        }
        for (size_t w = 0; w < portalBits.size(); ++w) {
            portalBits[w] |= p.portalVis[w];
        }
        // PortalFrontFlood leaves a portal out of its own set, so its bit is added here; otherwise
        // the cluster directly behind it could be missing from the row.
        SetBit(portalBits, index);
    }
    const size_t rowBytes = static_cast<size_t>(portals.leafBytes());
    // The row is built in 64-bit words but copied by bytes, so leafBytes must be a multiple of 8
    // or the copy would read past the end of the vector.
    std::vector<uint64_t> row(rowBytes / 8, 0);
    SetBit(row, root);
    int count = ClustersFromPortalBits(portals, portalBits, row);
    PrintLevel(MSG_VERBOSE, "cluster %4i : %4i visible\n", cluster, count + 1);
    // The place in the lump follows the cluster asked for, not its root, so each merged cluster
    // stores its own copy of the root's row.
    std::memcpy(lumpVisBytes.data() + 8 + static_cast<size_t>(cluster) * rowBytes, row.data(), rowBytes);
    return count + 1;
}

void ComputeVisibility(PortalFile& portals, const VisOptions& options, const FlowTuning& tuning, FlowRunStats* stats) {
    SizeVisibilityLump(portals);
    float farPlaneDist = WorldFarPlaneDist();
    if (farPlaneDist > 0) {
        PrintMessage("farplane distance = %.1f\n", farPlaneDist);
    }
    int directed = static_cast<int>(portals.visPortals.size());
    RunWorkItems(directed, true, [&](int i) { PortalFrontFlood(portals, i, farPlaneDist); });
    // The sort reads the counts left by the flood, so it has to wait until all the work items
    // above have finished.
    std::vector<int> sortedPortals = SortPortalsByMightSee(portals, options.nosort);

    FlowPass flow{portals, sortedPortals, tuning, stats};
    // The first match wins: fastvis overrides nopassage, which overrides passageOnly. In the last
    // two branches the passages are built for the whole portal list in a pass of their own before
    // the flow that uses them begins.
    if (options.fastvis) {
        FastVisibility(portals);
    } else if (options.nopassage) {
        RunPortalFlow(flow, FlowPortal);
    } else if (options.passageOnly) {
        PrintPassageReport(portals, sortedPortals);
        RunPortalFlow(flow, BuildPassages);
        RunPortalFlow(flow, FlowPassagesOnly);
    } else {
        PrintPassageReport(portals, sortedPortals);
        RunPortalFlow(flow, BuildPassages);
        RunPortalFlow(flow, FlowPortalWithPassages);
    }

    PrintMessage("creating leaf vis...\n");
    const int clusters = portals.portalClusters();
    long long total = 0;
    for (int c = 0; c < clusters; ++c) {
        total += BuildClusterRow(portals, c);
    }
    PrintMessage("Total visible clusters: %i\n", static_cast<int>(total));
    // A portal file with no clusters would otherwise divide by zero.
    PrintMessage("Average clusters visible: %i\n", clusters > 0 ? static_cast<int>(total / clusters) : 0);
}

int VisOptionValues(const std::string& word) { return kVisOptions.ValueWords(word); }

void RunVisStage(const std::vector<std::string>& args) {
    PrintMessage("---- vis ----\n");
    // The flag is global, so it is cleared before the options are read; -v then applies to this
    // run alone.
    verbose = false;
    VisOptions options;
    std::string level = ScanVisOptions(args, options);
    double start = ElapsedSeconds();
    // A count still at -1 means that no thread count has been chosen, and only then is the default
    // taken.
    if (threadCount == -1) {
        SetDefaultThreadCount();
    }

    PhaseClock clock;
    std::string bspPath = VisFilePath(level, options.tmpin, ".bsp");
    PrintMessage("reading %s\n", bspPath.c_str());
    LoadBSPFile(bspPath);
    // the file is written back whole: one that an engine could not load is refused, not passed on
    CheckCompiledFileNumbers(bspPath);
    CheckSurfaceLightmapPages(bspPath);
    std::string portalPath = VisFilePath(level, options.tmpin, ".prt");
    PrintMessage("reading %s\n", portalPath.c_str());
    ReportInputFile(portalPath);
    PortalFile portals = LoadPortals(portalPath);
    // The entity text comes from the level loaded above, and ComputeVisibility needs the parsed
    // entities for the far-plane distance, so the call belongs between the two.
    ParseEntityText();
    clock.Lap("LoadBSPFile and LoadPortals");

    // Merging changes which portals are removed and which cluster lists them, so it has to be
    // finished before the active portals are counted and any visibility is computed.
    if (options.merge) {
        MergeVisLeaves(portals, options.hint);
        MergeCoplanarPortals(portals);
        clock.Lap("MergeVisLeaves and MergeCoplanarPortals");
    }
    ReportActivePortals(portals);
    PrintMessage("visdatasize:%i\n", static_cast<int>(VisibilityLumpBytes(portals.portalClusters())));
    ComputeVisibility(portals, options);
    clock.Lap("ComputeVisibility");

    // the portal file goes only once the compiled file holds what was computed from it
    PrintMessage("writing %s\n", bspPath.c_str());
    SaveBSPFile(bspPath);
    clock.Lap("SaveBSPFile");
    if (!options.saveprt) {
        std::remove(portalPath.c_str());
    }
    PrintMessage("%5.0f seconds elapsed\n", ElapsedSeconds() - start);
}

}  // namespace korvex
