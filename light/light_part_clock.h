// Where the light passes spend their time, for the benchmarks: the time in shadow rays (TraceRay
// and the road to a remembered solid leaf), in the light of each sample beside its shadow rays
// (form factors, falloff and the culls of each light), and in building the per-item light
// lists. Taken only while lightPartClock is on; each worker adds to counters of its own, so
// taking it costs a clock read at each end of a timed part and no shared writes.
#pragma once

#include <atomic>
#include <cstdint>

namespace korvex {

enum LightPart : int {
    LIGHT_PART_TRACE = 0,   // TraceRay and SegmentReachesSolidLeaf
    LIGHT_PART_SAMPLE = 1,  // LightAtSample as a whole, its shadow rays included
    LIGHT_PART_LISTS = 2,   // CollectLightsForBounds and KeepLightsForSamples
    LIGHT_PART_COUNT = 3
};

// Set by a benchmark before a light run; off by default.
extern std::atomic<bool> lightPartClock;

// A clock tick count: the processor's time stamp counter where there is one, else nanoseconds.
// Only differences of it mean anything.
uint64_t LightPartTicks();

// Adds `ticks` to this thread's counter of `part`.
void AddLightPartTicks(LightPart part, uint64_t ticks);

// The ticks of each part summed over every thread that has added any since the last reset.
void SumLightPartTicks(uint64_t (&ticks)[LIGHT_PART_COUNT]);
void ResetLightPartTicks();

// Times the scope it lives in as `part` when the clock is on.
class LightPartTimer {
public:
    explicit LightPartTimer(LightPart part)
        : part_(part), start_(lightPartClock.load(std::memory_order_relaxed) ? LightPartTicks() : 0) {}
    ~LightPartTimer() {
        if (start_ != 0) {
            AddLightPartTicks(part_, LightPartTicks() - start_);
        }
    }
    LightPartTimer(const LightPartTimer&) = delete;
    LightPartTimer& operator=(const LightPartTimer&) = delete;

private:
    LightPart part_;
    uint64_t start_;
};

}  // namespace korvex
