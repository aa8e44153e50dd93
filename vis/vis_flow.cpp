#include "vis/vis_flow.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "common/messages.h"
#include "common/work_items.h"

namespace korvex {

// What is done when the last part of an item's walk ends.
enum class ItemEnd { Nothing, Done, DoneAndReport };

// A branch of a walk handed to another worker: the base portal's item, the steps from it to the
// frame before the branch, and the places of the branch's cluster list (with the passage number
// of the first) that the branch tries.
struct BranchTask {
    int item = -1;
    std::vector<FlowStep> path;
    size_t from = 0;
    size_t end = 0;
    int passage = 0;
};

// The shared state of one RunPortalFlow: the queue of handed-out branches and the bookkeeping
// that tells which item's walk is over.
struct FlowRun {
    PortalFile* portals = nullptr;
    const std::vector<int>* sortedPortals = nullptr;
    const std::vector<int>* position = nullptr;
    int shareWindow = MIN_FLOW_SHARE_WINDOW;
    int handOutChains = MIN_CHAINS_BEFORE_HAND_OUT;
    bool passages = false;   // branches walk with passages
    ItemEnd end = ItemEnd::Done;
    int items = 0;
    std::mutex lock;
    std::condition_variable wake;     // a branch queued, a portal done or the run over
    std::vector<BranchTask> queue;    // under `lock`
    std::atomic<int> queued{0};       // queue.size(), read without the lock
    std::atomic<int> hungry{0};       // workers idle or waiting, which a walk may hand branches
    std::atomic<int> unfinished{0};   // items whose walk has parts still running or queued
    std::unique_ptr<std::atomic<int>[]> parts;   // running or queued parts of each item's walk
    std::unique_ptr<std::atomic<int>[]> chains;  // chains counted by each item's finished parts
    FlowRunStats* stats = nullptr;                // when statistics are kept
    std::chrono::steady_clock::time_point start;

    // Seconds since the run started.
    double Now() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); }
};

namespace {

constexpr int SIDE_IS_FRONT = 0;
constexpr int SIDE_IS_BACK = 1;
constexpr int SIDE_IS_ON = 2;

WindingRef WindingOf(const Winding& w) { return WindingRef{w.p, w.numpoints}; }

VisPlane Negated(const VisPlane& plane) { return VisPlane{-plane.normal, -plane.dist}; }

// Distance of a point from a plane, the float product widened for the epsilon tests.
double PlaneDistance(const Vec3& point, const VisPlane& plane) {
    return static_cast<double>(DotProduct(point, plane.normal) - plane.dist);
}

bool HasBranch(const FlowRun& run, int limit, int only) {
    for (const BranchTask& task : run.queue) {
        if (task.item < limit || task.item == only) {
            return true;
        }
    }
    return false;
}

// Adds the seconds since `since` to `total` when statistics are kept.
void AddSeconds(const FlowRun& run, double since, double& total) {
    if (run.stats != nullptr) {
        total += run.Now() - since;
    }
}

// Takes the queued branch of the lowest item below `limit` (or of item `only`); false when there
// is none.
bool TakeBranch(FlowRun& run, int limit, int only, BranchTask& out, FlowWorkerStats* stats) {
    if (run.queued.load(std::memory_order_relaxed) == 0) {
        return false;
    }
    double since = stats != nullptr ? run.Now() : 0;
    std::lock_guard<std::mutex> guard(run.lock);
    struct Account {
        FlowRun& run;
        FlowWorkerStats* stats;
        double since;
        ~Account() {
            if (stats != nullptr) {
                AddSeconds(run, since, stats->queueing);
            }
        }
    } account{run, stats, since};
    size_t best = run.queue.size();
    for (size_t i = 0; i < run.queue.size(); ++i) {
        int item = run.queue[i].item;
        if ((item < limit || item == only) && (best == run.queue.size() || item < run.queue[best].item)) {
            best = i;
        }
    }
    if (best == run.queue.size()) {
        return false;
    }
    out = std::move(run.queue[best]);
    run.queue[best] = std::move(run.queue.back());
    run.queue.pop_back();
    run.queued.store(static_cast<int>(run.queue.size()), std::memory_order_relaxed);
    if (stats != nullptr) {
        stats->branches++;
    }
    return true;
}

void RunBranch(const BranchTask& task, FlowThread& thread);

// Returns once p's flow is done, running fresh items and branches the worker may take in the
// meantime.
void WaitForPortal(const FlowThread& thread, const VisPortal& p, int index) {
    FlowWorker* worker = thread.worker;
    FlowRun* run = thread.run;
    if (worker == nullptr || run == nullptr) {
        for (int status = p.status.load(std::memory_order_acquire); status != FLOW_DONE;
             status = p.status.load(std::memory_order_acquire)) {
            p.status.wait(status, std::memory_order_acquire);
        }
        return;
    }
    int waited = (*thread.position)[static_cast<size_t>(index)];
    while (p.status.load(std::memory_order_acquire) != FLOW_DONE) {
        int limit = worker->depth + 1 < MAX_FLOW_HELP_DEPTH ? worker->lowestHeld + thread.shareWindow : 0;
        int held = worker->lowestHeld;
        BranchTask task;
        if (TakeBranch(*run, limit, waited, task, worker->stats)) {
            worker->depth++;
            worker->lowestHeld = std::min(held, task.item);
            RunBranch(task, worker->Walk(worker->depth));
            worker->lowestHeld = held;
            worker->depth--;
            continue;
        }
        int other = limit > 0 ? NextWorkItemBefore(limit) : -1;
        if (other >= 0) {
            if (other == run->items - 1 && run->stats != nullptr) {
                run->stats->lastItemStart = run->Now();
            }
            worker->depth++;
            worker->flow(other, worker->Walk(worker->depth));
            worker->depth--;
            continue;
        }
        double since = worker->stats != nullptr ? run->Now() : 0;
        std::unique_lock<std::mutex> guard(run->lock);
        run->hungry.fetch_add(1, std::memory_order_relaxed);
        run->wake.wait(guard, [&] {
            return p.status.load(std::memory_order_acquire) == FLOW_DONE || HasBranch(*run, limit, waited);
        });
        run->hungry.fetch_sub(1, std::memory_order_relaxed);
        if (worker->stats != nullptr) {
            AddSeconds(*run, since, worker->stats->waiting);
            worker->stats->waits++;
        }
    }
}

// The vector a walk narrows its candidates by behind portal `index`: its final portalVis when
// it is far enough ahead of the base portal in sortedPortals (waited for if still running), its
// flood otherwise. See the determinism note of the header.
const std::vector<uint64_t>& CandidateVector(const FlowThread& thread, int index) {
    const VisPortal& p = thread.portals->visPortals[static_cast<size_t>(index)];
    if (thread.position != nullptr) {
        const std::vector<int>& position = *thread.position;
        if (position[static_cast<size_t>(index)] + thread.shareWindow <= position[static_cast<size_t>(thread.base)]) {
            WaitForPortal(thread, p, index);
            return p.portalVis;
        }
    }
    return p.portalFlood;
}

// Marks the portal's flow finished: its portalVis is final from here on and readers waiting
// for it wake up.
void PublishDone(VisPortal& p, FlowRun* run) {
    p.status.store(FLOW_DONE, std::memory_order_release);
    p.status.notify_all();
    if (run != nullptr) {
        { std::lock_guard<std::mutex> guard(run->lock); }
        run->wake.notify_all();
    }
}

// Starts the walk of `item`: one part running.
void BeginItem(FlowThread& thread, int item) {
    thread.item = item;
    if (thread.run != nullptr) {
        thread.run->parts[static_cast<size_t>(item)].store(1, std::memory_order_relaxed);
        thread.run->chains[static_cast<size_t>(item)].store(0, std::memory_order_relaxed);
        if (thread.run->stats != nullptr) {
            thread.run->stats->itemSeconds[static_cast<size_t>(item)] = thread.run->Now();
        }
    }
}

// Ends one part of the walk of `item`; the last part publishes the portal (and its statistics
// line) as `end` says.
void EndPart(FlowThread& thread, int item, ItemEnd end) {
    int chains = thread.chains;
    FlowRun* run = thread.run;
    if (run != nullptr) {
        size_t k = static_cast<size_t>(item);
        run->chains[k].fetch_add(chains, std::memory_order_relaxed);
        if (run->parts[k].fetch_sub(1, std::memory_order_acq_rel) != 1) {
            return;
        }
        chains = run->chains[k].load(std::memory_order_relaxed);
        if (run->stats != nullptr) {
            // the last part to end: no other part of the item touches these any more
            run->stats->itemSeconds[k] = run->Now() - run->stats->itemSeconds[k];
            run->stats->itemChains[k] = chains;
        }
    }
    int index = (*thread.sortedPortals)[static_cast<size_t>(item)];
    VisPortal& p = thread.portals->visPortals[static_cast<size_t>(index)];
    if (end != ItemEnd::Nothing || p.removed) {
        PublishDone(p, run);
    }
    if (end == ItemEnd::DoneAndReport && !p.removed) {
        int directed = static_cast<int>(thread.portals->visPortals.size());
        PrintLevel(MSG_VERBOSE, "portal:%4i  mightsee:%4i  cansee:%4i (%i chains)\n", index,
                   CountSetBits(p.portalFlood, directed), CountSetBits(p.portalVis, directed), chains);
    }
    if (run != nullptr && run->unfinished.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        { std::lock_guard<std::mutex> guard(run->lock); }
        run->wake.notify_all();
    }
}

// The base portal's portalVis while its branches run: words set and read atomically.
bool TestSharedBit(std::vector<uint64_t>& words, int bit) {
    uint64_t word = std::atomic_ref<uint64_t>(words[static_cast<size_t>(bit) >> 6]).load(std::memory_order_relaxed);
    return (word >> (bit & 63)) & 1u;
}

void SetSharedBit(std::vector<uint64_t>& words, int bit) {
    std::atomic_ref<uint64_t> word(words[static_cast<size_t>(bit) >> 6]);
    uint64_t mask = uint64_t{1} << (bit & 63);
    if ((word.load(std::memory_order_relaxed) & mask) == 0) {
        word.fetch_or(mask, std::memory_order_relaxed);
    }
}

// Whether `index` is still worth a look from `frame`.
bool InMightSee(const FlowStackFrame& frame, int index) {
    size_t w = static_cast<size_t>(index) >> 6;
    return w >= frame.wordLo && w < frame.wordHi && ((frame.mightsee[w] >> (index & 63)) & 1u);
}

// next.mightsee = prev.mightsee AND a (AND the passage's cansee when given), with next's range
// of non-zero words; true when next has a bit that `seen` lacks. Only the words of prev's range
// (and the passage's) can give bits; next's other words are left as they are, outside its range.
bool CombineMightSee(FlowStackFrame& next, const FlowStackFrame& prev, const std::vector<uint64_t>& a,
                     const Passage* passage, std::vector<uint64_t>& seen) {
    uint64_t more = 0;
    size_t from = prev.wordLo;
    size_t to = prev.wordHi;
    if (passage != nullptr) {
        from = std::max(from, passage->wordLo);
        to = std::max(from, std::min(to, passage->wordHi));  // disjoint ranges leave nothing
    }
    const std::vector<uint64_t>* b = passage != nullptr ? &passage->cansee : nullptr;
    size_t lo = to;
    size_t hi = from;
    for (size_t w = from; w < to; ++w) {
        uint64_t bits = prev.mightsee[w];
        if (bits != 0) {
            bits &= a[w];
            if (b != nullptr) {
                bits &= (*b)[w];
            }
        }
        next.mightsee[w] = bits;
        if (bits != 0) {
            lo = std::min(lo, w);
            hi = w + 1;
            more |= bits & ~std::atomic_ref<uint64_t>(seen[w]).load(std::memory_order_relaxed);
        }
    }
    next.wordLo = lo;
    next.wordHi = hi > lo ? hi : lo;
    return more != 0;
}

// A fresh frame below `prev` for a walk into the next cluster.
FlowStackFrame& NextFrame(FlowThread& thread, const FlowStackFrame& prev) {
    FlowStackFrame& frame = thread.Frame(prev.depth + 1);
    frame.depth = prev.depth + 1;
    frame.numseparators[0] = 0;
    frame.numseparators[1] = 0;
    frame.separatorEdge[0] = frame.separatorEdge[1] = 0;
    frame.loopNext = frame.loopEnd = 0;  // no portal to try until a loop fills the frame
    frame.loopPassage = 0;
    return frame;
}

// The head frame of a walk from base portal `index`.
FlowStackFrame& HeadFrame(FlowThread& thread, int index) {
    VisPortal& p = thread.portals->visPortals[static_cast<size_t>(index)];
    thread.base = index;
    thread.chains = 0;
    thread.untriedFrom = 1;
    FlowStackFrame& head = thread.Frame(0);
    head.depth = 0;
    head.portal = index;
    head.source = WindingOf(p.winding);
    head.pass = WindingRef{};
    head.portalPlane = p.plane;
    head.numseparators[0] = 0;
    head.numseparators[1] = 0;
    head.mightsee = p.portalFlood;
    head.wordLo = head.mightsee.size();
    head.wordHi = 0;
    for (size_t w = 0; w < head.mightsee.size(); ++w) {
        if (head.mightsee[w] != 0) {
            head.wordLo = std::min(head.wordLo, w);
            head.wordHi = w + 1;
        }
    }
    if (head.wordHi < head.wordLo) {
        head.wordHi = head.wordLo;
    }
    return head;
}

bool SeparatingPlane(WindingRef source, int i, WindingRef pass, int j, bool flip, VisPlane& plane);

// Clips S.pass by one separating plane: a plane with the frame's portal wholly behind it hides
// the portal; one that cuts the portal's sphere chops the pass. False when nothing is left.
bool ClipPassByPlane(FlowStackFrame& frame, const VisPortal& portal, const VisPlane& plane) {
    double d = PlaneDistance(portal.origin, plane);
    if (d < -portal.radius) {
        return false;
    }
    if (d <= portal.radius) {
        frame.pass = ChopStackWinding(frame.pass, frame, plane);
        if (!frame.pass) {
            return false;
        }
    }
    return true;
}

// Clips S.pass by the planes of list `flip` that separate `source` from `pass` (of the previous
// frame), tested against the frame's portal `portal`: those the frame has found already, then the planes of the source edges not looked at
// yet, in edge order, each kept for the next portal of the cluster. Every portal meets the same
// planes in the same order, whichever portal first made the frame look for them. False when
// nothing is left.
bool ClipPassBySeparators(FlowStackFrame& frame, const VisPortal& portal, WindingRef source, WindingRef pass,
                          bool flip) {
    int list = flip ? 1 : 0;
    for (int s = 0; s < frame.numseparators[list]; ++s) {
        if (!ClipPassByPlane(frame, portal, frame.separators[list][s])) {
            return false;
        }
    }
    while (frame.separatorEdge[list] < source.numpoints) {
        int i = frame.separatorEdge[list]++;
        for (int j = 0; j < pass.numpoints; ++j) {
            VisPlane plane;
            if (!SeparatingPlane(source, i, pass, j, flip, plane)) {
                continue;
            }
            std::vector<VisPlane>& found = frame.separators[list];
            if (static_cast<size_t>(frame.numseparators[list]) == found.size()) {
                found.emplace_back();
            }
            found[static_cast<size_t>(frame.numseparators[list]++)] = plane;
            if (!ClipPassByPlane(frame, portal, plane)) {
                return false;
            }
            break;  // one plane per source edge
        }
    }
    return true;
}

// Sets `frame` up for the step from `prev` through portal `index` (with its `passage`
// when the walk uses passages) and marks the portal seen; false when nothing behind it can be
// seen or nothing new found.
bool StepThrough(FlowThread& thread, FlowStackFrame& prev, FlowStackFrame& frame, int index,
                 const Passage* passage) {
    std::vector<VisPortal>& visPortals = thread.portals->visPortals;
    const VisPortal& p = visPortals[static_cast<size_t>(index)];
    VisPortal& base = visPortals[static_cast<size_t>(thread.base)];
    const VisPlane& basePlane = thread.frames[0]->portalPlane;
    if (!InMightSee(prev, index)) {
        return false;
    }
    // the cheap sphere tests first: the skips below have no side effects, so their order
    // changes nothing but the time spent
    double passSide = PlaneDistance(p.origin, basePlane);      // the portal against the base plane
    double sourceSide = PlaneDistance(base.origin, p.plane);   // the base portal against this one
    if (passSide < -p.radius || sourceSide > base.radius) {
        return false;
    }
    bool more = CombineMightSee(frame, prev, CandidateVector(thread, index), passage, base.portalVis);
    if (!more && TestSharedBit(base.portalVis, index)) {
        return false;  // nothing new can be found behind it
    }
    frame.portalPlane = p.plane;
    frame.portal = index;
    frame.freewindings[0] = frame.freewindings[1] = frame.freewindings[2] = true;

    // what of the portal lies in front of the base portal
    if (passSide > p.radius) {
        frame.pass = WindingOf(p.winding);
    } else {
        frame.pass = ChopStackWinding(WindingOf(p.winding), frame, basePlane);
        if (!frame.pass) {
            return false;
        }
    }
    // what of the source lies behind the portal
    if (sourceSide < -base.radius) {
        frame.source = prev.source;
    } else {
        frame.source = ChopStackWinding(prev.source, frame, Negated(p.plane));
        if (!frame.source) {
            return false;
        }
    }
    // straight out of the base portal's cluster: nothing to separate yet
    if (prev.pass) {
        if (!ClipPassBySeparators(frame, p, prev.source, prev.pass, false) ||
            !ClipPassBySeparators(frame, p, prev.pass, prev.source, true)) {
            return false;
        }
    }
    SetSharedBit(base.portalVis, index);
    return true;
}

// Whether the walk should hand some of its untried portals to a hungry worker: only a part
// that has proved long hands work out, so that short walks pay no queueing.
bool ShouldHandOut(const FlowThread& thread) {
    const FlowRun* run = thread.run;
    return run != nullptr && thread.chains >= run->handOutChains &&
           run->queued.load(std::memory_order_relaxed) < run->hungry.load(std::memory_order_relaxed);
}

// Whether a portal of the loop that fills `frame` is still to be tried and may be worth it.
bool HasUntried(const FlowThread& thread, const FlowStackFrame& frame, const std::vector<int>& portals) {
    const FlowStackFrame& prev = *thread.frames[static_cast<size_t>(frame.depth - 1)];
    for (size_t at = frame.loopNext; at < frame.loopEnd; ++at) {
        int index = portals[at];
        if (!thread.portals->visPortals[static_cast<size_t>(index)].removed && InMightSee(prev, index)) {
            return true;
        }
    }
    return false;
}

// Queues the untried portals of the shallowest loop of the walk (down to the frame of
// `depth`) that has any: the largest work left, as the shallowest branches lead furthest. The
// loop stops before them; the taker rebuilds the frames before that loop from the steps
// thread.path[1 .. d - 1] and tries them. A loop found without such portals gains none until a
// new loop starts at its depth, so the search starts below the loops known to be spent.
void HandOutShallowest(FlowThread& thread, int depth) {
    FlowRun& run = *thread.run;
    const std::vector<VisPortal>& visPortals = thread.portals->visPortals;
    for (int d = thread.untriedFrom; d <= depth; ++d) {
        thread.untriedFrom = d + 1;
        FlowStackFrame& frame = *thread.frames[static_cast<size_t>(d)];
        int cluster = d == 1 ? visPortals[static_cast<size_t>(thread.base)].leaf
                             : visPortals[static_cast<size_t>(thread.path[static_cast<size_t>(d - 1)].portal)].leaf;
        if (!HasUntried(thread, frame, thread.portals->visLeafs[static_cast<size_t>(cluster)].portals)) {
            continue;
        }
        BranchTask task;
        task.item = thread.item;
        task.path.assign(thread.path.begin() + 1, thread.path.begin() + d);
        task.from = frame.loopNext;
        task.end = frame.loopEnd;
        task.passage = frame.loopPassage;
        frame.loopEnd = frame.loopNext;
        run.parts[static_cast<size_t>(thread.item)].fetch_add(1, std::memory_order_relaxed);
        FlowWorkerStats* stats = thread.worker != nullptr ? thread.worker->stats : nullptr;
        double since = stats != nullptr ? run.Now() : 0;
        {
            std::lock_guard<std::mutex> guard(run.lock);
            run.queue.push_back(std::move(task));
            run.queued.store(static_cast<int>(run.queue.size()), std::memory_order_relaxed);
        }
        run.wake.notify_all();
        if (stats != nullptr) {
            AddSeconds(run, since, stats->queueing);
            stats->handOuts++;
        }
        return;
    }
}

// The walk of FlowPortal (passages == nullptr) and FlowPortalWithPassages (the passages of the
// portal the walk came through) into `cluster`, trying the portals of its list from place
// `from` (whose passage number is `passage`) up to `end`.
void FlowThroughCluster_r(int cluster, const std::vector<Passage>* passages, FlowThread& thread,
                          FlowStackFrame& prev, size_t from = 0, size_t end = SIZE_MAX, int passage = 0) {
    FlowStackFrame& frame = NextFrame(thread, prev);
    thread.chains++;
    const std::vector<VisPortal>& visPortals = thread.portals->visPortals;
    const std::vector<int>& portals = thread.portals->visLeafs[static_cast<size_t>(cluster)].portals;
    frame.loopNext = from;
    frame.loopEnd = std::min(end, portals.size());
    frame.loopPassage = passage;
    thread.untriedFrom = std::min(thread.untriedFrom, frame.depth);
    while (frame.loopNext < frame.loopEnd) {
        int index = portals[frame.loopNext++];
        const VisPortal& p = visPortals[static_cast<size_t>(index)];
        if (p.removed) {
            continue;
        }
        int number = frame.loopPassage++;
        const Passage* toPortal = passages != nullptr ? &(*passages)[static_cast<size_t>(number)] : nullptr;
        if (!StepThrough(thread, prev, frame, index, toPortal)) {
            continue;
        }
        thread.path[static_cast<size_t>(frame.depth)] = FlowStep{index, number};
        if (ShouldHandOut(thread)) {
            HandOutShallowest(thread, frame.depth);
        }
        FlowThroughCluster_r(p.leaf, passages != nullptr ? &p.passages : nullptr, thread, frame);
    }
}

// Rebuilds the frames of a handed-out branch and tries its portals.
void RunBranch(const BranchTask& task, FlowThread& thread) {
    FlowRun& run = *thread.run;
    const std::vector<VisPortal>& visPortals = thread.portals->visPortals;
    int index = (*thread.sortedPortals)[static_cast<size_t>(task.item)];
    thread.item = task.item;
    FlowStackFrame* prev = &HeadFrame(thread, index);
    const std::vector<Passage>* passages = run.passages ? &visPortals[static_cast<size_t>(index)].passages : nullptr;
    int cluster = visPortals[static_cast<size_t>(index)].leaf;
    bool open = true;
    for (const FlowStep& step : task.path) {
        FlowStackFrame& frame = NextFrame(thread, *prev);
        const Passage* passage = passages != nullptr ? &(*passages)[static_cast<size_t>(step.passage)] : nullptr;
        if (!StepThrough(thread, *prev, frame, step.portal, passage)) {
            open = false;  // another part found all it could show meanwhile
            break;
        }
        thread.path[static_cast<size_t>(frame.depth)] = step;
        passages = passages != nullptr ? &visPortals[static_cast<size_t>(step.portal)].passages : nullptr;
        cluster = visPortals[static_cast<size_t>(step.portal)].leaf;
        prev = &frame;
    }
    if (thread.worker != nullptr && thread.worker->stats != nullptr) {
        thread.worker->stats->replaySteps += static_cast<long long>(task.path.size());
    }
    if (open) {
        FlowThroughCluster_r(cluster, passages, thread, *prev, task.from, task.end, task.passage);
    }
    EndPart(thread, task.item, run.end);
}

// The walk of FlowPassagesOnly: passages alone bound what is seen behind each portal.
void FlowThroughPassages_r(int portal, FlowThread& thread, FlowStackFrame& prev) {
    FlowStackFrame& frame = NextFrame(thread, prev);
    std::vector<VisPortal>& visPortals = thread.portals->visPortals;
    VisPortal& base = visPortals[static_cast<size_t>(thread.base)];
    const VisPortal& through = visPortals[static_cast<size_t>(portal)];
    size_t passage = 0;
    for (int index : thread.portals->visLeafs[static_cast<size_t>(through.leaf)].portals) {
        const VisPortal& p = visPortals[static_cast<size_t>(index)];
        if (p.removed) {
            continue;
        }
        const Passage& cansee = through.passages[passage++];
        if (!InMightSee(prev, index)) {
            continue;
        }
        SetBit(base.portalVis, index);
        if (CombineMightSee(frame, prev, CandidateVector(thread, index), &cansee, base.portalVis)) {
            FlowThroughPassages_r(index, thread, frame);
        }
    }
}

// The least room ChopFixedWinding gives the part it keeps.
constexpr int MIN_CHOP_ROOM = 63;

// Which side of a plane each point of a polygon lies on, with the distances.
struct PointSides {
    explicit PointSides(int points) : dists(points + 1), sides(points + 1) {}
    WindingScratch<double> dists;
    WindingScratch<int> sides;
    int counts[3] = {0, 0, 0};
};

void ClassifyPoints(const Vec3* points, int n, const VisPlane& split, PointSides& s) {
    for (int i = 0; i < n; ++i) {
        s.dists[i] = PlaneDistance(points[i], split);
        s.sides[i] = s.dists[i] > VIS_ON_EPSILON ? SIDE_IS_FRONT : s.dists[i] < -VIS_ON_EPSILON ? SIDE_IS_BACK : SIDE_IS_ON;
        s.counts[s.sides[i]]++;
    }
    s.sides[n] = s.sides[0];
    s.dists[n] = s.dists[0];
}

// Writes the part of the points in front of `split` (on points kept, a split point where an
// edge crosses) to `out`; returns its count, or -1 when it would need more than `room` points.
int SplitFront(const Vec3* points, int n, const VisPlane& split, const PointSides& s, Vec3* out, int room) {
    int count = 0;
    for (int i = 0; i < n; ++i) {
        const Vec3& p1 = points[i];
        if (count == room) {
            return -1;
        }
        if (s.sides[i] == SIDE_IS_ON) {
            out[count++] = p1;
            continue;
        }
        if (s.sides[i] == SIDE_IS_FRONT) {
            out[count++] = p1;
        }
        if (s.sides[i + 1] == SIDE_IS_ON || s.sides[i + 1] == s.sides[i]) {
            continue;
        }
        if (count == room) {
            return -1;
        }
        const Vec3& p2 = points[(i + 1) % n];
        double t = s.dists[i] / (s.dists[i] - s.dists[i + 1]);
        Vec3 mid;
        for (int axis = 0; axis < 3; ++axis) {
            if (split.normal[axis] == 1) {
                mid[axis] = split.dist;
            } else if (split.normal[axis] == -1) {
                mid[axis] = -split.dist;
            } else {
                mid[axis] = static_cast<float>(p1[axis] + t * (p2[axis] - p1[axis]));
            }
        }
        out[count++] = mid;
    }
    return count;
}

// Keeps the part of `in` in front of `split` in `out`: returns `in` when nothing is behind or
// the part would not fit a winding, nullptr when nothing is in front, `out` otherwise.
const Winding* ChopFixedWinding(const Winding* in, Winding* out, const VisPlane& split) {
    PointSides s(in->numpoints);
    ClassifyPoints(in->p, in->numpoints, split, s);
    if (s.counts[SIDE_IS_BACK] == 0) {
        return in;
    }
    if (s.counts[SIDE_IS_FRONT] == 0) {
        return nullptr;
    }
    // The part may have 4 points more than `in` and never fewer than 63; a chop of a non-convex
    // polygon that outgrows that keeps the whole winding. It is first written into the room a
    // convex part needs, which a small winding has inline, and again when that was too little.
    const int room = std::max(in->numpoints + 4, MIN_CHOP_ROOM);
    out->Reserve(in->numpoints + 1);
    int count = SplitFront(in->p, in->numpoints, split, s, out->p, std::min(out->Capacity(), room));
    if (count < 0 && out->Capacity() < room) {
        out->Reserve(room);
        count = SplitFront(in->p, in->numpoints, split, s, out->p, room);
    }
    if (count < 0) {
        return in;
    }
    out->numpoints = count;
    return out;
}

// Finds the separating plane of source edge (i, i + 1) through pass point j; false when that
// pass point gives none.
bool SeparatingPlane(WindingRef source, int i, WindingRef pass, int j, bool flip, VisPlane& plane) {
    int l = (i + 1) % source.numpoints;
    Vec3 v1 = source.p[l] - source.p[i];
    Vec3 v2 = pass.p[j] - source.p[i];
    Vec3 normal = CrossProduct(v1, v2);
    float length = DotProduct(normal, normal);
    if (length < VIS_ON_EPSILON) {
        return false;
    }
    normal = normal * (1.0f / std::sqrt(length));
    float dist = DotProduct(pass.p[j], normal);

    // the source must lie behind the plane; flip the plane when it lies in front
    bool flipTest = false;
    bool found = false;
    for (int k = 0; k < source.numpoints && !found; ++k) {
        if (k == i || k == l) {
            continue;
        }
        double d = static_cast<double>(DotProduct(source.p[k], normal) - dist);
        if (d < -VIS_ON_EPSILON) {
            found = true;
        } else if (d > VIS_ON_EPSILON) {
            flipTest = true;
            found = true;
        }
    }
    if (!found) {
        return false;  // the source lies in the plane
    }
    if (flipTest) {
        normal = -normal;
        dist = -dist;
    }
    // the pass must lie wholly in front of it (or on it), some of it strictly in front
    bool front = false;
    for (int k = 0; k < pass.numpoints; ++k) {
        if (k == j) {
            continue;
        }
        double d = static_cast<double>(DotProduct(pass.p[k], normal) - dist);
        if (d < -VIS_ON_EPSILON) {
            return false;
        }
        if (d > VIS_ON_EPSILON) {
            front = true;
        }
    }
    if (!front) {
        return false;
    }
    if (flip) {
        normal = -normal;
        dist = -dist;
    }
    plane = VisPlane{normal, dist};
    return true;
}

}  // namespace

FlowStackFrame& FlowThread::Frame(int depth) {
    while (frames.size() <= static_cast<size_t>(depth)) {
        auto frame = std::make_unique<FlowStackFrame>();
        frame->mightsee.assign(portals->PortalWords(), 0);
        frames.push_back(std::move(frame));
    }
    if (path.size() <= static_cast<size_t>(depth)) {
        path.resize(frames.size());
    }
    return *frames[static_cast<size_t>(depth)];
}

FlowThread& FlowWorker::Walk(int level) {
    while (nest.size() <= static_cast<size_t>(level)) {
        auto walk = std::make_unique<FlowThread>();
        walk->worker = this;
        walk->run = run;
        nest.push_back(std::move(walk));
    }
    FlowThread& walk = *nest[static_cast<size_t>(level)];
    walk.portals = run->portals;
    walk.sortedPortals = run->sortedPortals;
    walk.position = run->position;
    walk.shareWindow = run->shareWindow;
    return walk;
}

std::vector<int> SortedPositions(const PortalFile& portals, const std::vector<int>& sortedPortals) {
    std::vector<int> position(portals.visPortals.size(), 0);
    for (size_t k = 0; k < sortedPortals.size(); ++k) {
        position[static_cast<size_t>(sortedPortals[k])] = static_cast<int>(k);
    }
    return position;
}

int FlowShareWindow(const PortalFile& portals, const FlowTuning& tuning) {
    return std::max(tuning.shareWindowMin, static_cast<int>(portals.visPortals.size() / 32));
}

void RunPortalFlow(const FlowPass& pass, void (*flow)(int item, FlowThread& thread)) {
    if (threadCount == -1) {
        SetDefaultThreadCount();
    }
    std::vector<int> position = SortedPositions(pass.portals, pass.sortedPortals);
    int items = static_cast<int>(pass.sortedPortals.size());
    FlowRun run;
    run.portals = &pass.portals;
    run.sortedPortals = &pass.sortedPortals;
    run.position = &position;
    run.shareWindow = FlowShareWindow(pass.portals, pass.tuning);
    run.handOutChains = pass.tuning.handOutChains;
    run.passages = flow == FlowPortalWithPassages;
    run.end = flow == BuildPassages ? ItemEnd::Nothing : flow == FlowPortal ? ItemEnd::DoneAndReport : ItemEnd::Done;
    run.items = items;
    run.unfinished.store(items, std::memory_order_relaxed);
    run.parts = std::make_unique<std::atomic<int>[]>(static_cast<size_t>(items));
    run.chains = std::make_unique<std::atomic<int>[]>(static_cast<size_t>(items));
    std::vector<FlowWorker> workers(static_cast<size_t>(threadCount < 1 ? 1 : threadCount));
    run.stats = pass.stats;
    run.start = std::chrono::steady_clock::now();
    if (run.stats != nullptr) {
        *run.stats = FlowRunStats{};
        run.stats->workers.resize(workers.size());
        run.stats->itemSeconds.assign(static_cast<size_t>(items), 0);
        run.stats->itemChains.assign(static_cast<size_t>(items), 0);
    }
    RunWorkers(items, true, [&](int number) {
        FlowWorker& worker = workers[static_cast<size_t>(number)];
        worker.flow = flow;
        worker.run = &run;
        worker.stats = run.stats != nullptr ? &run.stats->workers[static_cast<size_t>(number)] : nullptr;
        for (;;) {
            worker.depth = 0;
            BranchTask task;
            if (TakeBranch(run, INT_MAX, -1, task, worker.stats)) {
                worker.lowestHeld = task.item;
                RunBranch(task, worker.Walk(0));
                continue;
            }
            int item = NextWorkItem();
            if (item != -1) {
                if (item == items - 1 && run.stats != nullptr) {
                    run.stats->lastItemStart = run.Now();
                }
                worker.lowestHeld = item;
                flow(item, worker.Walk(0));
                continue;
            }
            // every item is handed out: help with branches until the last walk ends
            std::unique_lock<std::mutex> guard(run.lock);
            if (run.unfinished.load(std::memory_order_acquire) == 0) {
                break;
            }
            double since = worker.stats != nullptr ? run.Now() : 0;
            run.hungry.fetch_add(1, std::memory_order_relaxed);
            run.wake.wait(guard, [&] {
                return !run.queue.empty() || run.unfinished.load(std::memory_order_acquire) == 0;
            });
            run.hungry.fetch_sub(1, std::memory_order_relaxed);
            if (worker.stats != nullptr) {
                AddSeconds(run, since, worker.stats->idle);
            }
        }
    });
    if (run.stats != nullptr) {
        run.stats->seconds = run.Now();
    }
}

StackWinding& AllocStackWinding(FlowStackFrame& frame) {
    for (int i = 0; i < 3; ++i) {
        if (frame.freewindings[i]) {
            frame.freewindings[i] = false;
            return frame.windings[i];
        }
    }
    FatalError("AllocStackWinding: failed");
}

void FreeStackWinding(WindingRef w, FlowStackFrame& frame) {
    for (int i = 0; i < 3; ++i) {
        if (w.p == frame.windings[i].p) {
            if (frame.freewindings[i]) {
                FatalError("FreeStackWinding: allready free");
            }
            frame.freewindings[i] = true;
            return;
        }
    }
}

WindingRef ChopStackWinding(WindingRef in, FlowStackFrame& frame, const VisPlane& split) {
    PointSides s(in.numpoints);
    ClassifyPoints(in.p, in.numpoints, split, s);
    if (s.counts[SIDE_IS_BACK] == 0) {
        return in;
    }
    if (s.counts[SIDE_IS_FRONT] == 0) {
        FreeStackWinding(in, frame);
        return WindingRef{};
    }
    StackWinding& result = AllocStackWinding(frame);
    result.numpoints = SplitFront(in.p, in.numpoints, split, s, result.p, MAX_STACK_WINDING_POINTS);
    if (result.numpoints < 0) {
        // the part would not fit: keep the whole winding, which only hides less
        FreeStackWinding(WindingRef{result.p, 0}, frame);
        return in;
    }
    FreeStackWinding(in, frame);
    return WindingRef{result.p, result.numpoints};
}

int CollectSeparatingPlanes(WindingRef source, WindingRef pass, bool flip, VisPlane* out, int room) {
    int count = 0;
    for (int i = 0; i < source.numpoints; ++i) {
        for (int j = 0; j < pass.numpoints; ++j) {
            VisPlane plane;
            if (!SeparatingPlane(source, i, pass, j, flip, plane)) {
                continue;
            }
            if (count >= room) {
                FatalError("max seperators");
            }
            out[count++] = plane;
            break;
        }
    }
    return count;
}

namespace {

// One work item of a flow: the base portal's walk, run by `walk` (head frame, portal index)
// unless the portal was merged away, then the item's end.
template <typename Walk>
void FlowItem(int item, FlowThread& thread, ItemEnd end, Walk walk) {
    int index = (*thread.sortedPortals)[static_cast<size_t>(item)];
    VisPortal& p = thread.portals->visPortals[static_cast<size_t>(index)];
    BeginItem(thread, item);
    thread.chains = 0;
    if (!p.removed) {
        p.status.store(FLOW_WORKING, std::memory_order_relaxed);
        walk(HeadFrame(thread, index), p, index);
    }
    EndPart(thread, item, end);
}

}  // namespace

void FlowPortal(int item, FlowThread& thread) {
    FlowItem(item, thread, ItemEnd::DoneAndReport, [&](FlowStackFrame& head, VisPortal& p, int) {
        FlowThroughCluster_r(p.leaf, nullptr, thread, head);
    });
}

void FlowPortalWithPassages(int item, FlowThread& thread) {
    FlowItem(item, thread, ItemEnd::Done, [&](FlowStackFrame& head, VisPortal& p, int) {
        FlowThroughCluster_r(p.leaf, &p.passages, thread, head);
    });
}

void FlowPassagesOnly(int item, FlowThread& thread) {
    FlowItem(item, thread, ItemEnd::Done, [&](FlowStackFrame& head, VisPortal&, int index) {
        FlowThroughPassages_r(index, thread, head);
    });
}

static void BuildPassagesOf(const PortalFile& portals, VisPortal& p);

void BuildPassages(int item, FlowThread& thread) {
    int index = (*thread.sortedPortals)[static_cast<size_t>(item)];
    VisPortal& p = thread.portals->visPortals[static_cast<size_t>(index)];
    BeginItem(thread, item);
    thread.chains = 0;
    if (!p.removed) {
        BuildPassagesOf(*thread.portals, p);
    }
    EndPart(thread, item, ItemEnd::Nothing);
}

// The passages of p to each neighbouring portal.
static void BuildPassagesOf(const PortalFile& portals, VisPortal& p) {
    const std::vector<VisPortal>& visPortals = portals.visPortals;
    p.passages.clear();
    for (int neighbour : portals.visLeafs[static_cast<size_t>(p.leaf)].portals) {
        const VisPortal& t = visPortals[static_cast<size_t>(neighbour)];
        if (t.removed) {
            continue;
        }
        Passage& passage = p.passages.emplace_back();
        passage.cansee.assign(portals.PortalWords(), 0);
        // one plane at most per edge of either winding
        const int room = p.winding.numpoints + t.winding.numpoints;
        WindingScratch<VisPlane> planes(room);
        int numPlanes = CollectSeparatingPlanes(WindingOf(p.winding), WindingOf(t.winding), false, planes.data(), room);
        numPlanes += CollectSeparatingPlanes(WindingOf(t.winding), WindingOf(p.winding), true,
                                             planes.data() + numPlanes, room - numPlanes);

        // every portal both floods reach, in table order, tested against every plane
        for (size_t w = 0; w < passage.cansee.size(); ++w) {
            for (uint64_t bits = t.portalFlood[w] & p.portalFlood[w]; bits != 0; bits &= bits - 1) {
                int j = static_cast<int>(w * 64) + __builtin_ctzll(bits);
                const VisPortal& q = visPortals[static_cast<size_t>(j)];
                if (q.removed) {
                    continue;
                }
                bool visible = true;
                for (int k = 0; k < numPlanes && visible; ++k) {
                    if (PlaneDistance(q.origin, planes[k]) < VIS_ON_EPSILON - q.radius) {
                        visible = false;
                        break;
                    }
                    bool front = false;
                    for (int m = 0; m < q.winding.numpoints && !front; ++m) {
                        front = PlaneDistance(q.winding.p[m], planes[k]) > VIS_ON_EPSILON;
                    }
                    visible = front;
                }
                if (!visible) {
                    continue;
                }
                // the winding itself, chopped by every plane; a chop that would not fit keeps it whole
                Winding scratch[2];
                const Winding* w2 = &q.winding;
                for (int k = 0; k < numPlanes && w2 != nullptr; ++k) {
                    Winding* out = w2 == &scratch[0] ? &scratch[1] : &scratch[0];
                    w2 = ChopFixedWinding(w2, out, planes[k]);
                }
                if (w2 != nullptr) {
                    SetBit(passage.cansee, j);
                }
            }
            if (passage.cansee[w] != 0) {
                passage.wordLo = passage.wordHi > 0 ? passage.wordLo : w;
                passage.wordHi = w + 1;
            }
        }
    }
}

void PrintPassageReport(const PortalFile& portals, const std::vector<int>& sortedPortals) {
    const std::vector<VisPortal>& visPortals = portals.visPortals;
    const int numPortalsRead = portals.numPortalsRead();
    long long count = 0;
    for (size_t k = 0; k < static_cast<size_t>(numPortalsRead) && k < sortedPortals.size(); ++k) {
        const VisPortal& p = visPortals[static_cast<size_t>(sortedPortals[k])];
        if (p.removed) {
            continue;
        }
        for (int neighbour : portals.visLeafs[static_cast<size_t>(p.leaf)].portals) {
            if (!visPortals[static_cast<size_t>(neighbour)].removed) {
                count++;
            }
        }
    }
    PrintMessage("%7i average number of passages per leaf\n",
                 numPortalsRead > 0 ? static_cast<int>(count / numPortalsRead) : 0);
    PrintMessage("%7i MB required passage memory\n", static_cast<int>((count * (portals.portalBytes() + 8)) >> 20));
}

}  // namespace korvex
