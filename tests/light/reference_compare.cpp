// The comparison of the trace with the reference trace over a list of segments.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/light/reference_trace.h"

namespace korvex::reference_trace {

namespace {

// Comparing bytes tells 0.0 from -0.0 and accepts a NaN with the same bits, where == would do the
// opposite in both cases.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }

}  // namespace

Tally CompareTraces(const std::vector<bench::Segment>& segments) {
    Tally tally;
    // Each trace has its own work record, so neither can pick up what the other left in it.
    TraceWork work;
    TraceWork refWork;
    TraceResult r;
    TraceResult ref;
    // -1 until the tree has blocked a segment; until then both claims stay false without a call.
    int lastLeaf = -1;
    for (size_t i = 0; i < segments.size(); i++) {
        const Vec3& a = segments[i].start;
        const Vec3& b = segments[i].end;
        work.testPatches = refWork.testPatches = static_cast<int>(i % 2);
        // Asked before this segment is traced, so `lastLeaf` still comes from an earlier one.
        bool claimed = lastLeaf >= 0 && korvex::SegmentReachesSolidLeaf(a, b, lastLeaf);
        bool refClaimed = lastLeaf >= 0 && reference_trace::SegmentReachesSolidLeaf(a, b, lastLeaf);
        korvex::TraceRay(a, b, r, work);
        reference_trace::TraceRay(a, b, ref, refWork);
        tally.segments++;
        bool same = claimed == refClaimed && r.blocked == ref.blocked && r.opaque == ref.opaque && r.leaf == ref.leaf &&
                    SameBits(r.fraction, ref.fraction) && SameBits(r.color.x, ref.color.x) &&
                    SameBits(r.color.y, ref.color.y) && SameBits(r.color.z, ref.color.z) &&
                    SameBits(r.hit.x, ref.hit.x) && SameBits(r.hit.y, ref.hit.y) && SameBits(r.hit.z, ref.hit.z);
        if (!same) {
            // Only the first ten differences are printed, but all are counted.
            if (tally.differing < 10) {
                ADD_FAILURE() << "segment " << i << ": " << a.x << " " << a.y << " " << a.z << " -> " << b.x << " "
                              << b.y << " " << b.z << ": blocked " << r.blocked << " / " << ref.blocked << ", opaque "
                              << r.opaque << " / " << ref.opaque << ", leaf " << r.leaf << " / " << ref.leaf
                              << ", fraction " << r.fraction << " / " << ref.fraction << ", claimed " << claimed
                              << " / " << refClaimed;
            }
            tally.differing++;
        }
        tally.vouched += claimed && refClaimed;
        if (ref.blocked && !ref.opaque) {
            tally.treeBlocked++;
            // Taken from the reference, so both sides are asked about the same leaf even after a
            // difference. Clear segments and those blocked by a surface leave it as it was.
            lastLeaf = ref.leaf;
        } else if (ref.blocked) {
            tally.surfaceBlocked++;
        } else {
            tally.clear++;
            // A color still at exactly 1, 1, 1 means that no filter took any light.
            tally.filtered += ref.color.x != 1.0f || ref.color.y != 1.0f || ref.color.z != 1.0f;
        }
    }
    return tally;
}

}  // namespace korvex::reference_trace
