// Numbered work items spread over a pool of worker threads.
//
// A caller asks for a function to be applied to every item number 0 .. n-1; workers claim the next
// unclaimed number (an atomic counter, no lock) and call the function; the caller waits until all
// are done. There is one run at a time: a run started from a work item is refused.
// Work functions write only their own item's data; ThreadLock guards anything they share.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace korvex {

constexpr int MAX_WORKER_THREADS = 64;

// ---- owned here
extern int threadCount;  // -1 until "-threads" or SetDefaultThreadCount sets it; 1..MAX_WORKER_THREADS

// Sets threadCount from the processor count the system reports (at most MAX_WORKER_THREADS,
// 1 when it reports none) and prints "%i threads\n". Outside a run only (see RequireNoActiveRun).
void SetDefaultThreadCount();

// Reads the value of a stage's "-threads" option into threadCount. Fatal with a usage message
// when it is not a whole number from 1 to MAX_WORKER_THREADS. Outside a run only.
void SetThreadCountOption(const std::string& value);

// Applies `work` to every item number 0 .. count-1 once, spread over threadCount workers, and
// returns when all are done. With `showProgress`, prints the tenths done ("%i...") and the
// seconds spent (" (%i)\n"); when standard output is a terminal and no editor is linked, it
// draws one line instead and redraws it: a bar, the pass (the last banner printed), the share
// done, the time so far and an estimate of the time left. Runs do not nest: called from a work
// item it is fatal, as RunWorkers is.
void RunWorkItems(int count, bool showProgress, const std::function<void(int item)>& work);

// Sets up a run of `count` items and calls `entry` once per worker with its thread number; the
// entry pulls items with NextWorkItem. There is one run at a time: called while a run is active
// (from a work item) it is fatal "RunWorkers: called inside a run of work items", leaving the
// active run's items and counter as they were.
void RunWorkers(int count, bool showProgress, const std::function<void(int thread)>& entry);

// Runs `entry` as RunWorkers does and adds up what the workers counted: each worker's call
// returns its own Counts (a record with +=), kept in a slot of its own, and the slots are added
// up on the calling thread once the run is done, so that no counter is shared while it runs.
template <typename Counts, typename Entry>
Counts RunWorkersCounted(int count, bool showProgress, Entry&& entry) {
    std::vector<Counts> perWorker(static_cast<size_t>(std::max(threadCount, 1)));
    RunWorkers(count, showProgress,
               [&perWorker, &entry](int thread) { perWorker[static_cast<size_t>(thread)] = entry(thread); });
    Counts total{};
    for (const Counts& counts : perWorker) {
        total += counts;
    }
    return total;
}

// Fatal "%s: called inside a run of work items", naming `caller`, when a run is active: for the
// functions that start a run of their own or change what every worker reads (threadCount).
void RequireNoActiveRun(const char* caller);

// The next unclaimed item number of the active run, or -1 when all are handed out.
int NextWorkItem();

// As NextWorkItem, but only an item below `limit`: -1 (claiming nothing) when the next one is
// not, so a worker that must wait for one item can do another that cannot depend on it.
int NextWorkItemBefore(int limit);

// One range of memory to make present.
struct MemoryRange {
    void* data = nullptr;
    size_t bytes = 0;
};

// Makes the whole pages inside every range present and writable, the pages spread over the
// workers, so that the page faults of fresh big tables do not all fall on the one thread that
// then fills them. Ranges under a few pages, one worker, or a system without the call: nothing
// is done and the pages fault in as they are first written. Outside a run only: it runs one.
void MakePagesPresent(const std::vector<MemoryRange>& ranges);

// The work lock, for work functions that update shared data. Outside a run both do nothing.
// Taking it twice on one thread is fatal "Recursive ThreadLock\n"; releasing it unheld is fatal
// "ThreadUnlock without lock\n".
void ThreadLock();
void ThreadUnlock();

}  // namespace korvex
