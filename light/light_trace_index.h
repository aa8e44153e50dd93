// The trace's own index of the trace surfaces: compact copies of the surfaces and polygons a
// ray tests and, per leaf, the traceable surfaces it lists. Built from traceSurfaces and the
// leaf tables by SetupTraceSurfaces; read-only afterwards. Internal to the trace, with the
// storage its tables are built in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

#include "common/messages.h"
#include "common/platform.h"
#include "light/light_trace.h"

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

// ---- the leaf lists, as the single trace and the packet scan read them

// A segment end this close to a surface's plane is on the surface; a hit lies this far short of
// the plane.
constexpr float SELF_SKIP = 1.0f;
constexpr float HIT_EPSILON = 0.1f;

// Leaf list entries whose planes and hit bounds are tested together; each leaf's list is
// padded to a whole number of such groups with entries that never pass.
constexpr int SCAN_WIDTH = 4;

constexpr int HOT_PLANAR = 0x1;
constexpr int HOT_PATCH = 0x2;
constexpr int HOT_FILTER = 0x4;

// One surface of a leaf's list with everything that rejects most segments inline, so a leaf's
// list is read front to back and a surface's polygons are touched only when a segment may hit
// them. hitMins .. hitMaxs bounds every point that can pass a polygon's edge test with the
// surface plane's hit offset (infinite when no useful bound exists).
struct LeafSurf {
    float normal[3];
    float dist;
    float origin[3];
    float radius;
    float hitMins[3];
    float hitMaxs[3];
    int32_t hot;       // into surfs
    int32_t mark;      // a filtering surface's number among them (the work's marks), else -1
    int32_t flags;     // HOT_* of the surface
    int32_t firstTri;  // into tris
    int32_t numTris;
};

// The planes and hit bounds of SCAN_WIDTH consecutive leaf entries, one array per component,
// for the first test of a group at a time. An entry without a plane has a zero normal and
// SCAN_ALWAYS set; SCAN_PATCH marks a patch.
constexpr int32_t SCAN_ALWAYS = 0x1;
constexpr int32_t SCAN_PATCH = 0x2;

struct ScanGroup {
    float normalX[SCAN_WIDTH];
    float normalY[SCAN_WIDTH];
    float normalZ[SCAN_WIDTH];
    float dist[SCAN_WIDTH];
    float loX[SCAN_WIDTH];  // hitMins, hitMaxs
    float loY[SCAN_WIDTH];
    float loZ[SCAN_WIDTH];
    float hiX[SCAN_WIDTH];
    float hiY[SCAN_WIDTH];
    float hiZ[SCAN_WIDTH];
    int32_t kind[SCAN_WIDTH];  // SCAN_*
    int32_t pos[SCAN_WIDTH];   // the entry's place in its leaf's list
};

// The boxes of SCAN_WIDTH scan groups of one leaf, as centres and half sizes: each bounds the
// hit bounds of its group's entries with BOX_PAD to spare, so a segment that misses the box
// cannot pass the scan of any entry in it. A group with an entry that has no such bound is
// open (always scanned); an unused place has half size -infinity and never passes.
constexpr float BOX_PAD = 1;
// Segments reaching past this far from the origin skip the boxes (their rounding could outgrow
// BOX_PAD) and have each leaf tested entry by entry.
constexpr float BOX_SAFE_REACH = 262144;

struct BoxQuad {
    float centreX[SCAN_WIDTH];
    float centreY[SCAN_WIDTH];
    float centreZ[SCAN_WIDTH];
    float halfX[SCAN_WIDTH];
    float halfY[SCAN_WIDTH];
    float halfZ[SCAN_WIDTH];
    int32_t open[SCAN_WIDTH];  // all bits set: open
};

// The index's leaf lists, read-only once built: per leaf, its entries from leafFirst[leaf] to
// leafFirst[leaf + 1] (in groups of SCAN_WIDTH from scanGroups[leafFirst[leaf] / SCAN_WIDTH]) and
// its box quads from leafBoxFirst[leaf] to leafBoxFirst[leaf + 1]; an entry's `hot` numbers its
// surface among numSurfs (-1 for padding).
struct TraceLeafLists {
    const int32_t* leafFirst = nullptr;
    const int32_t* leafBoxFirst = nullptr;
    const LeafSurf* leafSurfs = nullptr;
    const ScanGroup* scanGroups = nullptr;
    const BoxQuad* boxQuads = nullptr;
    size_t numLeafs = 0;
    size_t numSurfs = 0;
};
TraceLeafLists TraceIndexLeafLists();

// Whether the segment work.start .. work.end (work.dir and work.length its unit direction and
// length, as TraceSurfacesOfWalk sets them) meets a polygon of the entry of a surface that does
// not filter light, by the single trace's own test of the entry.
bool LeafEntryBlocksSegment(const LeafSurf& ls, TraceWork& work);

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
