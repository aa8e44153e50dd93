#include "common/work_items.h"

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/feedback.h"
#include "common/messages.h"
#include "common/platform.h"

namespace korvex {

int threadCount = -1;

namespace {

// State of the one active run. Items are claimed by moving the counter with compare-exchange,
// never under a lock: with a dozen workers taking items of a few microseconds each, a lock made
// them queue and sleep in the kernel at every collision, and waking a sleeping worker costs more
// than the item. The tenths of the progress line are printed under `progressLock`, in order.
struct WorkState {
    alignas(64) std::atomic<int> nextItem{0};
    int itemCount = 0;  // set before the run's workers start
    bool progress = false;
    alignas(64) std::mutex progressLock;
    int lastTenth = -1;  // the last tenth printed; under progressLock
    // On a terminal the progress is one line, redrawn: these are under progressLock too.
    bool terminal = false;
    std::string passName;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point lastDraw;
    std::atomic<bool> active{false};
    std::mutex lock;
    std::atomic<std::thread::id> holder{};
};

WorkState work;

// The worker threads, started by the first run that needs them and kept for the next runs: a
// light run has a dozen phases, and starting fresh threads for each cost every phase the thread
// start-ups and their first touches of new stacks. A run wakes the first `count` threads, each
// calls the entry with its number, and the caller waits until all of them have returned.
class WorkerPool {
public:
    void Run(int count, const std::function<void(int thread)>& entry) {
        std::unique_lock<std::mutex> guard(mutex_);
        while (static_cast<int>(threads_.size()) < count) {
            int number = static_cast<int>(threads_.size());
            threads_.emplace_back([this, number] { Serve(number); });
        }
        entry_ = &entry;
        active_ = count;
        running_ = count;
        ++generation_;
        guard.unlock();
        wake_.notify_all();
        guard.lock();
        done_.wait(guard, [this] { return running_ == 0; });
        entry_ = nullptr;
    }

private:
    void Serve(int number) {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> guard(mutex_);
        for (;;) {
            wake_.wait(guard, [this, &seen] { return generation_ != seen; });
            seen = generation_;
            if (number >= active_) {
                continue;
            }
            const std::function<void(int)>* entry = entry_;
            guard.unlock();
            (*entry)(number);
            guard.lock();
            if (--running_ == 0) {
                done_.notify_one();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<std::thread> threads_;
    const std::function<void(int)>* entry_ = nullptr;
    uint64_t generation_ = 0;
    int active_ = 0;   // threads taking part in the current run
    int running_ = 0;  // of those, the ones not yet returned
};

// Never destroyed: the waiting workers end with the process. Joining them at exit would hang or
// abort when the exit comes from a worker (a fatal error in a work function) while the others
// are still busy.
WorkerPool& Pool() {
    static WorkerPool* pool = new WorkerPool;
    return *pool;
}

// Ends the run even when a work function leaves by an exception (tests' fatal handler). The run
// was claimed by setting work.active before the state was set up.
struct ActiveRun {
    ~ActiveRun() {
        if (work.holder.load() == std::this_thread::get_id()) {
            work.holder.store(std::thread::id());
            work.lock.unlock();
        }
        work.active.store(false, std::memory_order_release);
    }
};

// The tenth of the run item `item` falls into.
int TenthOf(int item, int count) { return static_cast<int>(10LL * item / count); }

// Prints, in order, every tenth not yet printed up to the one of `item`, which starts a tenth.
// Every item before it has been claimed, so these are the tenths a claim in item order meets;
// a tenth no item falls into (fewer than ten items) is skipped.
void PrintTenthsUpTo(int item) {
    std::lock_guard<std::mutex> guard(work.progressLock);
    const int count = work.itemCount;
    for (int tenth = work.lastTenth + 1; tenth <= TenthOf(item, count); ++tenth) {
        int first = static_cast<int>((static_cast<long long>(tenth) * count + 9) / 10);  // first item >= tenth
        if (TenthOf(first, count) == tenth) {
            PrintMessage("%i...", tenth);
        }
    }
    work.lastTenth = std::max(work.lastTenth, TenthOf(item, count));
}

// The columns of the terminal on standard output, 0 when it does not say.
int TerminalColumns() {
    struct winsize size {};
    return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

// Minutes and seconds, "m:ss".
std::string Clock(double seconds) {
    long whole = static_cast<long>(seconds);
    return FormatString("%ld:%02ld", whole / 60, whole % 60);
}

// Redraws the progress line of a terminal: a bar, the pass, the share of items claimed, the
// time so far and an estimate of the time left from the pace so far. Drawn at most ten times a
// second, apart from the first and the last; the last ends the line.
void DrawProgressLine(int claimed, bool last) {
    std::lock_guard<std::mutex> guard(work.progressLock);
    auto now = std::chrono::steady_clock::now();
    if (!last && claimed > 0 && now - work.lastDraw < std::chrono::milliseconds(100)) {
        return;
    }
    work.lastDraw = now;
    const int count = work.itemCount;
    double share = count > 0 ? static_cast<double>(claimed) / count : 1.0;
    double elapsed = std::chrono::duration<double>(now - work.start).count();
    std::string text = FormatString(" %3d%% %s %s", static_cast<int>(share * 100), work.passName.c_str(),
                                    Clock(elapsed).c_str());
    if (!last && claimed > 0) {
        text += FormatString(" elapsed, about %s left", Clock(elapsed * (count - claimed) / claimed).c_str());
    } else if (!last) {
        text += " elapsed";
    }
    // A line as wide as the terminal or wider wraps, and every redraw would leave a row behind:
    // the bar gives way first, then the end of the text.
    constexpr int BAR = 30;
    constexpr int SHORTEST_BAR = 10;
    const int columns = TerminalColumns();
    int barWidth = BAR;
    if (columns > 0) {
        barWidth = std::clamp(columns - 1 - 2 - static_cast<int>(text.size()), SHORTEST_BAR, BAR);
    }
    int filled = static_cast<int>(share * barWidth);
    text = "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(barWidth - filled), '-') +
           "]" + text;
    if (columns > 0 && static_cast<int>(text.size()) > columns - 1) {
        text.resize(static_cast<size_t>(columns - 1));
    }
    std::string line = "\r" + text + (last ? "\x1b[K\n" : "\x1b[K");
    EmitProgressLine(line.c_str());
}

int PercentOf(int item, int count) { return static_cast<int>(100LL * item / count); }

}  // namespace

void RequireNoActiveRun(const char* caller) {
    if (work.active.load(std::memory_order_acquire)) {
        FatalError("%s: called inside a run of work items", caller);
    }
}

void SetDefaultThreadCount() {
    RequireNoActiveRun("SetDefaultThreadCount");
    int processors = ProcessorCount();
    if (processors <= 0) {
        processors = 1;
    }
    threadCount = processors > MAX_WORKER_THREADS ? MAX_WORKER_THREADS : processors;
    PrintMessage("%i threads\n", threadCount);
}

void SetThreadCountOption(const std::string& value) {
    RequireNoActiveRun("SetThreadCountOption");
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || errno != 0 || n < 1 || n > MAX_WORKER_THREADS) {
        FatalError("-threads needs a whole number from 1 to %i, not \"%s\"", MAX_WORKER_THREADS,
                   value.c_str());
    }
    threadCount = static_cast<int>(n);
}

void ThreadLock() {
    if (!work.active.load(std::memory_order_acquire)) {
        return;
    }
    // The mutex is not recursive: a second lock on the same thread would hang, so say so instead.
    if (work.holder.load() == std::this_thread::get_id()) {
        FatalError("Recursive ThreadLock\n");
    }
    work.lock.lock();
    work.holder.store(std::this_thread::get_id());
}

void ThreadUnlock() {
    if (!work.active.load(std::memory_order_acquire)) {
        return;
    }
    if (work.holder.load() != std::this_thread::get_id()) {
        FatalError("ThreadUnlock without lock\n");
    }
    work.holder.store(std::thread::id());
    work.lock.unlock();
}

int NextWorkItem() { return NextWorkItemBefore(work.itemCount); }

int NextWorkItemBefore(int limit) {
    const int end = std::min(work.itemCount, limit);
    int item = work.nextItem.load(std::memory_order_relaxed);
    do {
        if (item >= end) {
            return -1;
        }
    } while (!work.nextItem.compare_exchange_weak(item, item + 1, std::memory_order_relaxed));
    if (!work.progress) {
        return item;
    }
    if (work.terminal) {
        if (item > 0 && PercentOf(item, work.itemCount) != PercentOf(item - 1, work.itemCount)) {
            DrawProgressLine(item, false);
        }
    } else if (item == 0 || TenthOf(item, work.itemCount) != TenthOf(item - 1, work.itemCount)) {
        PrintTenthsUpTo(item);
    }
    return item;
}

void RunWorkers(int count, bool showProgress, const std::function<void(int thread)>& entry) {
    int start = static_cast<int>(ElapsedSeconds());
    // claim the one run before touching its state: a run started from a work item would reset
    // the counter and the count the outer run's workers are still claiming from
    if (work.active.exchange(true, std::memory_order_acq_rel)) {
        FatalError("RunWorkers: called inside a run of work items");
    }
    {
        ActiveRun run;
        work.nextItem.store(0, std::memory_order_relaxed);
        work.itemCount = count;
        work.lastTenth = -1;
        work.progress = showProgress;
        // a log or the editor gets the tenths; a person at a terminal gets one line redrawn
        work.terminal = showProgress && isatty(STDOUT_FILENO) && !EditorConnected();
        if (work.terminal) {
            work.passName = LastBannerName();
            work.start = std::chrono::steady_clock::now();
            DrawProgressLine(0, false);
        }
        if (threadCount <= 1) {
            entry(0);
        } else {
            Pool().Run(threadCount, entry);
        }
    }
    if (work.terminal) {
        DrawProgressLine(count, true);
    } else if (showProgress) {
        int end = static_cast<int>(ElapsedSeconds());
        PrintMessage(" (%i)\n", end - start);
    }
}

void RunWorkItems(int count, bool showProgress, const std::function<void(int item)>& work_) {
    if (threadCount == -1) {
        SetDefaultThreadCount();
    }
    RunWorkers(count, showProgress, [&work_](int) {
        for (int item = NextWorkItem(); item != -1; item = NextWorkItem()) {
            work_(item);
        }
    });
}

void MakePagesPresent(const std::vector<MemoryRange>& ranges) {
    RequireNoActiveRun("MakePagesPresent");
#ifdef MADV_POPULATE_WRITE
    if (threadCount <= 1) {
        return;
    }
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // pieces of 64 pages: enough work to be worth taking, small enough to spread a few tables
    const uintptr_t piece = 64 * page;
    struct Piece {
        uintptr_t start;
        uintptr_t end;
    };
    std::vector<Piece> pieces;
    for (const MemoryRange& range : ranges) {
        uintptr_t start = (reinterpret_cast<uintptr_t>(range.data) + page - 1) & ~(page - 1);
        uintptr_t end = (reinterpret_cast<uintptr_t>(range.data) + range.bytes) & ~(page - 1);
        if (range.data == nullptr || end < start + 4 * page) {
            continue;
        }
        for (uintptr_t at = start; at < end; at += piece) {
            pieces.push_back({at, std::min(end, at + piece)});
        }
    }
    if (pieces.size() < 2) {
        return;
    }
    RunWorkItems(static_cast<int>(pieces.size()), false, [&pieces](int item) {
        const Piece& p = pieces[static_cast<size_t>(item)];
        // a failure only leaves the pages to fault in later
        madvise(reinterpret_cast<void*>(p.start), p.end - p.start, MADV_POPULATE_WRITE);
    });
#else
    (void)ranges;
#endif
}

}  // namespace korvex
