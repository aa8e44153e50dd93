// The portal flow: narrows each portal's flood to the portals it can really see.
//
// From a base portal the flow walks cluster to cluster. At each step it keeps a source polygon
// (what of the base portal can still look through), a pass polygon (what of the last portal is
// still visible) and clips each candidate portal by the planes that separate source from pass. A
// candidate that survives is visible from the base portal and the walk goes on behind it. The
// passage variants first compute, per portal and neighbouring portal, what could be seen through
// the pair, and let that bound the candidates.
//
// Determinism: a walk may narrow its candidates by another portal's final portalVis only for
// portals at least FlowShareWindow() places earlier in sortedPortals (waiting for them when they
// are still running); nearer ones count with their flood. Which vector a walk uses therefore
// never depends on timing. Every portal a frame tries is clipped by the frame's full list of
// separating planes in one order (found edge by edge as needed, kept for the next portal), so
// what a frame lets through depends only on the path that led to it, never on which portal of
// its cluster was tried first. The walk's only other dependence on order, the skip of
// a portal behind which nothing new can be seen, prunes only work that could add no bits; so
// the result is the same for every thread count and for any split of a walk.
//
// Splitting: a walk that meets a hungry worker (one idle or waiting) hands it the portals its
// shallowest loop has not tried yet, the largest work it has left: the path of portals from the
// base portal to that loop's cluster, which the taker replays to rebuild the frames, and the
// places of the cluster's list to try there. The branches share the base portal's portalVis
// (bits set and read atomically); the last branch to finish publishes the portal as done. A
// worker that must wait runs later items and branches meanwhile, those that cannot depend on
// anything it holds (see FlowWorker).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "vis/vis_portal_file.h"

namespace korvex {

constexpr int MAX_STACK_WINDING_POINTS = 24;
constexpr int MIN_FLOW_SHARE_WINDOW = 64;     // see the determinism note above

// A polygon of a frame's scratch: at most MAX_STACK_WINDING_POINTS points.
struct StackWinding {
    int numpoints = 0;
    Vec3 p[MAX_STACK_WINDING_POINTS];
};

// A polygon the flow works on: a portal's own winding or a frame's stack winding; empty (no
// points) means nothing is left.
struct WindingRef {
    const Vec3* p = nullptr;
    int numpoints = 0;
    explicit operator bool() const { return numpoints > 0; }
};

// One level of a walk. Frames are owned by the worker and reused from item to item.
struct FlowStackFrame {
    std::vector<uint64_t> mightsee;  // portal bits still worth a look; only words wordLo .. wordHi - 1
    size_t wordLo = 0;               // may be non-zero, the others count as zero
    size_t wordHi = 0;
    int portal = -1;                 // the visPortals record this frame passes through
    WindingRef source;
    WindingRef pass;
    StackWinding windings[3];
    bool freewindings[3] = {true, true, true};
    VisPlane portalPlane;
    int depth = 0;
    // Separating planes of the two lists, one at most per source edge. The lists grow to the
    // largest count a walk of this frame has needed and keep that room for the next walk.
    std::vector<VisPlane> separators[2];
    int numseparators[2] = {0, 0};
    int separatorEdge[2] = {0, 0};  // the first source edge list 0 / 1 has not looked at yet
    // the loop that fills this frame: the portals of the list of the cluster it walks into (the
    // one the previous frame's portal leads into) from place loopNext up to loopEnd are still to
    // be tried here (a hand-out may lower loopEnd), loopPassage is the passage number of the
    // portal at loopNext
    size_t loopNext = 0;
    size_t loopEnd = 0;
    int loopPassage = 0;
};

// One step of a walk's path: the portal passed and the number of its passage in the list of the
// portal before (0 when the walk uses no passages).
struct FlowStep {
    int portal = -1;
    int passage = 0;
};

constexpr int MIN_CHAINS_BEFORE_HAND_OUT = 2000;

// Where the workers of one RunPortalFlow spent their time (seconds from the run's start or
// totals), for the benchmark: filled when the pass is given one.
struct FlowWorkerStats {
    double waiting = 0;   // blocked until an earlier portal is done
    double idle = 0;      // every item handed out, blocked until a branch comes or the run ends
    double queueing = 0;  // in the branch queue's lock: handing out, taking, looking
    int waits = 0;        // blocks in a wait for a portal
    int handOuts = 0;     // branches this worker queued
    int branches = 0;     // branches this worker took
    long long replaySteps = 0;  // steps replayed to rebuild the frames of branches taken
};

struct FlowRunStats {
    double seconds = 0;          // the whole run
    double lastItemStart = 0;    // when the last fresh item was taken
    std::vector<FlowWorkerStats> workers;
    std::vector<double> itemSeconds;  // from an item's start to the end of its last part
    std::vector<long long> itemChains;
};

// How the flow splits and shares its work. The defaults are the program's; tests change them to
// force splitting or waiting, which changes the time spent and never the result.
struct FlowTuning {
    int handOutChains = MIN_CHAINS_BEFORE_HAND_OUT;  // clusters a part of a walk visits before it
                                                     // hands out any
    int shareWindowMin = MIN_FLOW_SHARE_WINDOW;      // the least share window (see above)
};

// What one flow pass works on: the portal file's records, their processing order (item k is
// sortedPortals[k]), the tuning and, when not null, the statistics to fill.
struct FlowPass {
    PortalFile& portals;
    const std::vector<int>& sortedPortals;
    const FlowTuning& tuning;
    FlowRunStats* stats = nullptr;
};

struct FlowRun;

constexpr int MAX_FLOW_HELP_DEPTH = 8;  // items a waiting worker may nest, one inside another

struct FlowWorker;

// The state of one item's walk: the base portal and its stack of frames, reused from item to
// item.
struct FlowThread {
    int base = -1;
    int chains = 0;
    PortalFile* portals = nullptr;                    // the records the walk reads and marks
    const std::vector<int>* sortedPortals = nullptr;  // item k is sortedPortals[k]
    const std::vector<int>* position = nullptr;       // sortedPortals place of every record
    int shareWindow = MIN_FLOW_SHARE_WINDOW;
    int item = -1;                 // the sortedPortals place of the base portal
    int untriedFrom = 1;           // the loops of shallower frames have no portal left worth
                                   // handing out
    FlowWorker* worker = nullptr;  // the worker running the walk, when it runs on the pool
    FlowRun* run = nullptr;        // the run that may take branches of it, when there is one
    std::vector<std::unique_ptr<FlowStackFrame>> frames;
    std::vector<FlowStep> path;    // the step into the frame of each depth

    // The frame at `depth`, made (with its mightsee sized) the first time it is needed.
    FlowStackFrame& Frame(int depth);
};

// One worker of the pool. Every wait of a walk is for a portal placed lower than any item the
// worker holds (lowestHeld: the lowest item of which it runs a part, in any nesting), so waits
// cannot form a cycle. While it waits it runs a fresh item or a queued branch only of an item
// below lowestHeld + shareWindow: such work waits only for portals below lowestHeld, which keeps
// that rule. Branches of the very portal it waits for it always takes (that portal and all it
// waits for lie below lowestHeld), also past MAX_FLOW_HELP_DEPTH, so that no branch is left in
// the queue while every worker waits for it.
struct FlowWorker {
    void (*flow)(int item, FlowThread& thread) = nullptr;
    FlowRun* run = nullptr;
    int lowestHeld = 0;
    int depth = 0;
    FlowWorkerStats* stats = nullptr;  // when the run keeps statistics
    std::vector<std::unique_ptr<FlowThread>> nest;  // the walk of each nesting depth

    // The walk state for nesting depth `level` in the worker's run, made the first time it is
    // needed.
    FlowThread& Walk(int level);
};

// The sortedPortals place of every visPortals record.
std::vector<int> SortedPositions(const PortalFile& portals, const std::vector<int>& sortedPortals);

// How many places ahead in sortedPortals a portal must be for a walk to use its portalVis: a
// thirty-second of the records, at least tuning.shareWindowMin.
int FlowShareWindow(const PortalFile& portals, const FlowTuning& tuning);

// Runs `flow` for every item of the pass's sortedPortals on the worker pool with progress, each
// worker with its own reusable FlowThread.
void RunPortalFlow(const FlowPass& pass, void (*flow)(int item, FlowThread& thread));

// Work items: item k is sortedPortals[k]. Each writes only its portal's portalVis, status and
// passages.
void FlowPortal(int item, FlowThread& thread);              // full flow ("-nopassage")
void FlowPortalWithPassages(int item, FlowThread& thread);  // the default
void FlowPassagesOnly(int item, FlowThread& thread);        // "-passageOnly"
void BuildPassages(int item, FlowThread& thread);

// Prints the average number of passages per portal and the memory they take.
void PrintPassageReport(const PortalFile& portals, const std::vector<int>& sortedPortals);

// Keeps the part of `in` in front of `split`; `in` itself when nothing is behind or when the
// result would need more than MAX_STACK_WINDING_POINTS points; empty when nothing is in front.
// A stack winding of `frame` given as `in` is released when it is replaced.
WindingRef ChopStackWinding(WindingRef in, FlowStackFrame& frame, const VisPlane& split);

// The planes that separate `source` from `pass` (one per source edge, the source behind each
// plane, or in front when `flip`) stored in `out` (at most `room`); returns the count. Fatal
// "max seperators" when room runs out.
int CollectSeparatingPlanes(WindingRef source, WindingRef pass, bool flip, VisPlane* out, int room);

// A stack winding handed out by the frame; fatal "AllocStackWinding: failed" when all three are
// in use.
StackWinding& AllocStackWinding(FlowStackFrame& frame);

// Releases w when it is one of the frame's stack windings; fatal "FreeStackWinding: allready
// free" when it is released twice.
void FreeStackWinding(WindingRef w, FlowStackFrame& frame);

}  // namespace korvex
