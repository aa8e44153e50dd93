// The trace's own index of the trace surfaces: compact copies of the surfaces and polygons a
// ray tests and, per leaf, the traceable surfaces it lists. Built from traceSurfaces and the
// leaf tables by SetupTraceSurfaces; read-only afterwards. Internal to the trace, with the
// storage its tables are built in.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

#include "common/messages.h"
#include "common/platform.h"

namespace korvex {

// Room for `count` plain records that the workers fill: the pages are first touched by the
// worker that writes them instead of being cleared on the main thread when the table is made,
// which on a level of real size costs more than filling them. A slot must be Set (or otherwise
// constructed in place) before it is read.
template <typename T>
class WorkerFilledArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    static_assert(alignof(T) <= 64);

public:
    WorkerFilledArray() = default;
    explicit WorkerFilledArray(size_t count)
        : records_(Allocate(count), Release{count * sizeof(T)}), count_(count) {}
    void Set(size_t i, const T& record) { ::new (static_cast<void*>(records_.get() + i)) T(record); }
    T& operator[](size_t i) { return records_.get()[i]; }
    const T& operator[](size_t i) const { return records_.get()[i]; }
    T* data() { return records_.get(); }
    const T* data() const { return records_.get(); }
    size_t size() const { return count_; }

private:
    static T* Allocate(size_t count) {
        void* block = AllocateFreshPages(count * sizeof(T));
        if (block == nullptr && count != 0) {
            FatalError("out of memory for a table of %zu bytes", count * sizeof(T));
        }
        return static_cast<T*>(block);
    }
    struct Release {
        size_t bytes = 0;
        void operator()(T* records) const { ReleaseFreshPages(records, bytes); }
    };
    std::unique_ptr<T, Release> records_;
    size_t count_ = 0;
};

// Deepest tree the trace walks (its stack of pending far sides has this many places); the
// compile stage's trees stay far below it, and BuildTraceTree refuses a deeper one.
constexpr int MAX_TRACE_DEPTH = 1024;

// Rebuilds the index from traceSurfaces, lumpLeafs and lumpLeafSurfaces. Fatal when a leaf
// lists surfaces outside the tables.
void BuildTraceIndex();

// Empties the index.
void ResetTraceIndex();

// Releases the trace surfaces and their polygons (traceSurfaces must be emptied with them).
void ResetTraceSurfaceRecords();

}  // namespace korvex
