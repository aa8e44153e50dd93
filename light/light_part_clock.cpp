/*
 * Collects time per light part in a counter block for each thread and adds the blocks up on
 * request. A thread's first add registers its block under countersLock; later adds touch that
 * block without the lock. Sum and reset walk the blocks under the lock but do not stop the
 * workers, so call them between passes for exact figures.
 */
#include "light/light_part_clock.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace korvex {

std::atomic<bool> lightPartClock{false};

namespace {

// One thread's counters, on a cache line of their own.
struct alignas(64) PartCounters {
    std::atomic<uint64_t> ticks[LIGHT_PART_COUNT] = {};
};

// Every thread's counters, kept until the process ends (threads of the pool come and go).
std::mutex countersLock;
std::vector<std::unique_ptr<PartCounters>> allCounters;

PartCounters& MyCounters() {
    thread_local PartCounters* mine = nullptr;
    if (mine == nullptr) {
        std::lock_guard<std::mutex> hold(countersLock);
        // The block has its own heap allocation, so the thread's pointer stays valid when the
        // vector grows.
        allCounters.push_back(std::make_unique<PartCounters>());
        mine = allCounters.back().get();
    }
    return *mine;
}

}  // namespace

uint64_t LightPartTicks() {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
#endif
}

void AddLightPartTicks(LightPart part, uint64_t ticks) {
    MyCounters().ticks[part].fetch_add(ticks, std::memory_order_relaxed);
}

void SumLightPartTicks(uint64_t (&ticks)[LIGHT_PART_COUNT]) {
    std::lock_guard<std::mutex> hold(countersLock);
    for (uint64_t& t : ticks) {
        t = 0;
    }
    for (const auto& counters : allCounters) {
        for (int p = 0; p < LIGHT_PART_COUNT; p++) {
            ticks[p] += counters->ticks[p].load(std::memory_order_relaxed);
        }
    }
}

void ResetLightPartTicks() {
    std::lock_guard<std::mutex> hold(countersLock);
    // Blocks are zeroed and never removed, since running threads still point at them.
    for (const auto& counters : allCounters) {
        for (auto& t : counters->ticks) {
            t.store(0, std::memory_order_relaxed);
        }
    }
}

}  // namespace korvex
