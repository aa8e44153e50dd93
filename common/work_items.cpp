#include "common/work_items.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "common/messages.h"
#include "common/platform.h"

namespace korvex {

int threadCount = -1;

namespace {

// State of the one active run. Only NextWorkItemBefore touches the item counter, under `lock`.
struct WorkState {
    int nextItem = 0;
    int itemCount = 0;
    int lastTenth = -1;
    bool progress = false;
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

// Ends the run even when a work function leaves by an exception (tests' fatal handler).
struct ActiveRun {
    ActiveRun() { work.active.store(true, std::memory_order_release); }
    ~ActiveRun() {
        if (work.holder.load() == std::this_thread::get_id()) {
            work.holder.store(std::thread::id());
            work.lock.unlock();
        }
        work.active.store(false, std::memory_order_release);
    }
};

}  // namespace

void SetDefaultThreadCount() {
    int processors = ProcessorCount();
    if (processors <= 0) {
        processors = 1;
    }
    threadCount = processors > MAX_WORKER_THREADS ? MAX_WORKER_THREADS : processors;
    PrintMessage("%i threads\n", threadCount);
}

void SetThreadCountOption(const std::string& value) {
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
    ThreadLock();
    if (work.nextItem >= work.itemCount || work.nextItem >= limit) {
        ThreadUnlock();
        return -1;
    }
    int tenth = static_cast<int>(10LL * work.nextItem / work.itemCount);
    if (tenth != work.lastTenth) {
        work.lastTenth = tenth;
        if (work.progress) {
            PrintMessage("%i...", tenth);
        }
    }
    int item = work.nextItem++;
    ThreadUnlock();
    return item;
}

void RunWorkers(int count, bool showProgress, const std::function<void(int thread)>& entry) {
    int start = static_cast<int>(ElapsedSeconds());
    work.nextItem = 0;
    work.itemCount = count;
    work.lastTenth = -1;
    work.progress = showProgress;
    {
        ActiveRun run;
        if (threadCount <= 1) {
            entry(0);
        } else {
            Pool().Run(threadCount, entry);
        }
    }
    if (showProgress) {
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

}  // namespace korvex
