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
#include "common/util.h"
#include "common/work_items.h"
#include "vis/vis_flow.h"
#include "vis/vis_merge.h"

namespace korvex {

int portalClusters = 0;
int numPortalsRead = 0;
int numFacesRead = 0;
int leafBytes = 0;
int portalBytes = 0;
std::vector<VisPortal> visPortals;
std::vector<VisLeaf> visLeafs;
std::vector<VisPortal> visFaces;
std::vector<VisLeaf> visFaceLeafs;
std::vector<int> sortedPortals;
float farPlaneDist = 0;
VisOptions visOptions;

namespace {

// A flag option of the stage: the field it sets and what it prints.
struct VisFlag {
    const char* name;
    bool VisOptions::*flag;
    const char* message;
};

const VisFlag kVisFlags[] = {
    {"-fast", &VisOptions::fastvis, "fastvis = true\n"},
    {"-merge", &VisOptions::merge, "merge = true\n"},
    {"-nopassage", &VisOptions::nopassage, "nopassage = true\n"},
    {"-passageOnly", &VisOptions::passageOnly, "passageOnly = true\n"},
    {"-nosort", &VisOptions::nosort, "nosort = true\n"},
    {"-saveprt", &VisOptions::saveprt, "saveprt = true\n"},
    {"-tmpin", &VisOptions::tmpin, ""},
};

// Reads the option at args[i] (advancing i past a value); false when args[i] is no option.
bool ReadVisOption(const std::vector<std::string>& args, size_t& i) {
    const std::string& arg = args[i];
    if (arg == "-threads") {
        SetThreadCountOption(OptionValue(args, i));
    } else if (arg == "-level") {
        visOptions.testlevel = IntegerValue(arg, OptionValue(args, i));
        PrintMessage("testlevel = %i\n", visOptions.testlevel);
    } else if (arg == "-v") {
        verbose = true;
        PrintMessage("verbose = true\n");
    } else if (arg == "-hint") {
        visOptions.merge = true;
        visOptions.hint = true;
        PrintMessage("hint = true\n");
    } else if (arg == "-tmpout") {
        // the compile stage's output prefix; vis reads where -tmpin says
    } else if (arg.empty() || arg.rfind("--", 0) == 0) {
        // blanked by the entry (-connect) or meant for another program: ignored
    } else {
        for (const VisFlag& option : kVisFlags) {
            if (arg == option.name) {
                PrintMessage("%s", option.message);
                visOptions.*option.flag = true;
                return true;
            }
        }
        return false;
    }
    return true;
}

// Scans the options from args[1] and returns the level argument, which must come last.
std::string ScanVisOptions(const std::vector<std::string>& args) {
    size_t i = 1;
    for (; i < args.size(); ++i) {
        if (ReadVisOption(args, i)) {
            continue;
        }
        if (args[i][0] == '-') {
            FatalError("Unknown option \"%s\"", args[i].c_str());
        }
        break;
    }
    if (i + 1 != args.size()) {
        FatalError("usage: vis [-threads #] [-level 0-4] [-fast] [-v] bspfile");
    }
    return args[i];
}

// The level's file with `extension`: the -tmpin prefix, the absolute path without extension.
std::string VisFilePath(const std::string& level, const char* extension) {
    std::string path = (visOptions.tmpin ? std::string("/tmp") : std::string()) + AbsolutePathOfArg(level);
    RemoveExtension(path);
    return path + extension;
}

size_t PortalWords() { return static_cast<size_t>(portalBytes) / 8; }

// Sets the flood bit of every front portal reachable from `cluster`, depth first.
void FloodThroughPortals(VisPortal& p, int cluster) {
    for (int index : visLeafs[static_cast<size_t>(cluster)].portals) {
        const VisPortal& tp = visPortals[static_cast<size_t>(index)];
        if (tp.removed || !TestBit(p.portalFront, index) || TestBit(p.portalFlood, index)) {
            continue;
        }
        SetBit(p.portalFlood, index);
        FloodThroughPortals(p, tp.leaf);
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
    const std::string* value = &EntityKeyValue(entities[0], "_farplanedist");
    if (value->empty()) {
        value = &EntityKeyValue(entities[0], "fogclip");
    }
    float dist = static_cast<float>(std::atof(value->c_str()));
    return dist > 0 ? dist : 0;
}

}  // namespace

void ResetVisState() {
    portalClusters = numPortalsRead = numFacesRead = 0;
    leafBytes = portalBytes = 0;
    std::vector<VisPortal>().swap(visPortals);
    std::vector<VisLeaf>().swap(visLeafs);
    std::vector<VisPortal>().swap(visFaces);
    std::vector<VisLeaf>().swap(visFaceLeafs);
    std::vector<int>().swap(sortedPortals);
    farPlaneDist = 0;
    visOptions = VisOptions{};
}

int CountSetBits(const std::vector<uint64_t>& words, int bits) {
    int count = 0;
    size_t whole = static_cast<size_t>(bits) / 64;
    for (size_t w = 0; w < whole && w < words.size(); ++w) {
        count += __builtin_popcountll(words[w]);
    }
    int rest = bits & 63;
    if (rest != 0 && whole < words.size()) {
        count += __builtin_popcountll(words[whole] & ((uint64_t{1} << rest) - 1));
    }
    return count;
}

VisPlane PortalPlaneFromWinding(const Winding& w) {
    VisPlane plane;
    Vec3Normalize(CrossProduct(w.p[0] - w.p[1], w.p[2] - w.p[1]), plane.normal);
    plane.dist = DotProduct(w.p[0], plane.normal);
    return plane;
}

void PortalBoundingSphere(VisPortal& p) {
    Vec3 total;
    for (int i = 0; i < p.winding.numpoints; ++i) {
        total += p.winding.p[i];
    }
    p.origin = p.winding.numpoints > 0 ? total * (1.0f / static_cast<float>(p.winding.numpoints)) : Vec3{};
    p.radius = 0;
    for (int i = 0; i < p.winding.numpoints; ++i) {
        p.radius = std::max(p.radius, Vec3Length(p.winding.p[i] - p.origin));
    }
}

void PortalFrontFlood(int i) {
    VisPortal& p = visPortals[static_cast<size_t>(i)];
    if (p.removed) {
        return;
    }
    p.portalFront.assign(PortalWords(), 0);
    p.portalFlood.assign(PortalWords(), 0);
    p.portalVis.assign(PortalWords(), 0);
    for (size_t j = 0; j < visPortals.size(); ++j) {
        const VisPortal& tp = visPortals[j];
        if (j == static_cast<size_t>(i) || tp.removed) {
            continue;
        }
        if (farPlaneDist > 0 && Vec3Length(p.origin - tp.origin) - p.radius - tp.radius > farPlaneDist) {
            continue;
        }
        // tp must reach in front of p, and p behind tp
        if (!AnyPointFront(tp.winding, p.plane) || !AnyPointBack(p.winding, tp.plane)) {
            continue;
        }
        SetBit(p.portalFront, static_cast<int>(j));
    }
    FloodThroughPortals(p, p.leaf);
    p.numMightSee = CountSetBits(p.portalFlood, static_cast<int>(visPortals.size()));
}

void SortPortalsByMightSee() {
    sortedPortals.resize(visPortals.size());
    for (size_t k = 0; k < sortedPortals.size(); ++k) {
        sortedPortals[k] = static_cast<int>(k);
    }
    if (!visOptions.nosort) {
        std::stable_sort(sortedPortals.begin(), sortedPortals.end(), [](int a, int b) {
            return visPortals[static_cast<size_t>(a)].numMightSee < visPortals[static_cast<size_t>(b)].numMightSee;
        });
    }
}

void FastVisibility() {
    for (VisPortal& p : visPortals) {
        p.portalVis = p.portalFlood;
        p.status.store(FLOW_DONE, std::memory_order_release);
    }
}

int ClustersFromPortalBits(const std::vector<uint64_t>& portalBits, std::vector<uint64_t>& row) {
    for (size_t w = 0; w < portalBits.size(); ++w) {
        for (uint64_t bits = portalBits[w]; bits != 0; bits &= bits - 1) {
            size_t j = w * 64 + static_cast<size_t>(__builtin_ctzll(bits));
            if (j < visPortals.size()) {
                SetBit(row, visPortals[j].leaf);
            }
        }
    }
    // a merged cluster sees what its root sees
    for (int k = 0; k < portalClusters; ++k) {
        int root = k;
        while (visLeafs[static_cast<size_t>(root)].merged >= 0) {
            root = visLeafs[static_cast<size_t>(root)].merged;
        }
        if (TestBit(row, root)) {
            SetBit(row, k);
        }
    }
    return CountSetBits(row, portalClusters);
}

int BuildClusterRow(int cluster) {
    int root = cluster;
    while (visLeafs[static_cast<size_t>(root)].merged >= 0) {
        root = visLeafs[static_cast<size_t>(root)].merged;
    }
    std::vector<uint64_t> portalBits(PortalWords(), 0);
    for (int index : visLeafs[static_cast<size_t>(root)].portals) {
        const VisPortal& p = visPortals[static_cast<size_t>(index)];
        if (p.removed) {
            continue;
        }
        if (p.status.load(std::memory_order_acquire) != FLOW_DONE) {
            FatalError("portal not done");
        }
        for (size_t w = 0; w < portalBits.size(); ++w) {
            portalBits[w] |= p.portalVis[w];
        }
        SetBit(portalBits, index);
    }
    std::vector<uint64_t> row(static_cast<size_t>(leafBytes) / 8, 0);
    SetBit(row, root);
    int count = ClustersFromPortalBits(portalBits, row);
    PrintLevel(MSG_VERBOSE, "cluster %4i : %4i visible\n", cluster, count + 1);
    std::memcpy(lumpVisBytes.data() + 8 + static_cast<size_t>(cluster) * static_cast<size_t>(leafBytes), row.data(),
                static_cast<size_t>(leafBytes));
    return count + 1;
}

void ComputeVisibility() {
    farPlaneDist = WorldFarPlaneDist();
    if (farPlaneDist > 0) {
        PrintMessage("farplane distance = %.1f\n", farPlaneDist);
    }
    int directed = static_cast<int>(visPortals.size());
    RunWorkItems(directed, true, PortalFrontFlood);
    SortPortalsByMightSee();

    if (visOptions.fastvis) {
        FastVisibility();
    } else if (visOptions.nopassage) {
        RunPortalFlow(FlowPortal);
    } else if (visOptions.passageOnly) {
        PrintPassageReport();
        RunPortalFlow(BuildPassages);
        RunPortalFlow(FlowPassagesOnly);
    } else {
        PrintPassageReport();
        RunPortalFlow(BuildPassages);
        RunPortalFlow(FlowPortalWithPassages);
    }

    PrintMessage("creating leaf vis...\n");
    long long total = 0;
    for (int c = 0; c < portalClusters; ++c) {
        total += BuildClusterRow(c);
    }
    PrintMessage("Total visible clusters: %i\n", static_cast<int>(total));
    PrintMessage("Average clusters visible: %i\n", portalClusters > 0 ? static_cast<int>(total / portalClusters) : 0);
}

void RunVisStage(const std::vector<std::string>& args) {
    PrintMessage("---- vis ----\n");
    verbose = false;
    visOptions = VisOptions{};
    std::string level = ScanVisOptions(args);
    double start = ElapsedSeconds();
    if (threadCount == -1) {
        SetDefaultThreadCount();
    }

    std::string bspPath = VisFilePath(level, ".bsp");
    PrintMessage("reading %s\n", bspPath.c_str());
    LoadBSPFile(bspPath);
    // the file is written back whole: one that an engine could not load is refused, not passed on
    CheckCompiledFileNumbers(bspPath);
    CheckSurfaceLightmapPages(bspPath);
    std::string portalPath = VisFilePath(level, ".prt");
    PrintMessage("reading %s\n", portalPath.c_str());
    LoadPortals(portalPath);
    ParseEntityText();

    if (visOptions.merge) {
        MergeVisLeaves();
        MergeCoplanarPortals();
    }
    ReportActivePortals();
    PrintMessage("visdatasize:%i\n", static_cast<int>(lumpVisBytes.size()));
    ComputeVisibility();

    // the portal file goes only once the compiled file holds what was computed from it
    PrintMessage("writing %s\n", bspPath.c_str());
    SaveBSPFile(bspPath);
    if (!visOptions.saveprt) {
        std::remove(portalPath.c_str());
    }
    PrintMessage("%5.0f seconds elapsed\n", ElapsedSeconds() - start);
}

}  // namespace korvex
