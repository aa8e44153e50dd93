#include "light/light_dome_batch.h"

#include <vector>

#include "light/light_sample.h"
#include "light/light_sun.h"

namespace korvex {

namespace {

// Whether some leaf of the list may hold sky.
bool AnyLeafMayHoldSky(const std::vector<int>& leafs) {
    for (int leaf : leafs) {
        if (LeafMayHoldSky(leaf)) {
            return true;
        }
    }
    return false;
}

// The dome light of the packet's lanes, each the light of sun `k` at the sample `samples[j]`:
// the packet walk, then for each lane what SunRayLightAlong does once its trace has walked the
// tree, with work as that trace would leave it.
void FinishDomePacket(const Sun& sun, size_t k, const size_t* samples, TraceWork& work) {
    TracePacket& packet = work.packet;
    WalkTreePacket(packet);
    const size_t numSuns = suns.size();
    for (int j = 0; j < packet.count; ++j) {
        TracePacketLane& lane = packet.lanes[j];
        Vec3& out = work.domeLightTable[samples[j] * numSuns + k];
        if (lane.leaf >= 0 && !LeafMayHoldSky(lane.leaf)) {
            out = Vec3{};  // stopped where no sky can be, as SunRayLightPastTree finds first
            continue;
        }
        TraceResult toSky;
        work.start = lane.start;
        work.leafs.swap(lane.leafs);
        if (lane.leaf >= 0) {
            // the tree stopped it: blocked in the leaf it entered at hit
            toSky.hit = lane.hit;
            toSky.blocked = 1;
            toSky.leaf = lane.leaf;
            out = SunRayLightPastTree(lane.start, sun, toSky, work);
        } else if (!AnyLeafMayHoldSky(work.leafs)) {
            // a ray the tree does not stop goes on through the surfaces of the leaves it
            // crossed, and what stops it there stops it in one of them (or nothing does): with
            // none that may hold sky, it ends in no sky
            out = Vec3{};
        } else {
            TraceSurfacesOfWalk(lane.end, toSky, work);
            out = SunRayLightPastTree(lane.start, sun, toSky, work);
        }
        work.leafs.swap(lane.leafs);
    }
    packet.count = 0;
}

}  // namespace

bool AnyDomeSun() {
    for (const Sun& sun : suns) {
        if (sun.dome) {
            return true;
        }
    }
    return false;
}

void DomeLightsOfSamples(const Vec3* origins, const Vec3* normals, const int* clusters, size_t count,
                         TraceWork& work) {
    const size_t numSuns = suns.size();
    if (work.domeLightTable.size() < count * numSuns) {
        work.domeLightTable.resize(count * numSuns);
    }
    TracePacket& packet = work.packet;
    size_t samples[TRACE_PACKET_WIDTH];
    // direction by direction, so that each packet's rays are parallel; the samples in their
    // order, so that each packet's rays start close together
    for (size_t k = 0; k < numSuns; ++k) {
        const Sun& sun = suns[k];
        if (!sun.dome) {
            continue;
        }
        packet.count = 0;
        for (size_t i = 0; i < count; ++i) {
            // the samples SunLighting would trace this sun from (every one, without normals)
            if (clusters[i] < 0 || (normals != nullptr && !(DotProduct(sun.direction, normals[i]) > 0))) {
                continue;
            }
            TracePacketLane& lane = packet.lanes[packet.count];
            lane.start = origins[i];
            lane.end = SunRayEnd(origins[i], sun);
            samples[packet.count++] = i;
            if (packet.count == TRACE_PACKET_WIDTH) {
                FinishDomePacket(sun, k, samples, work);
            }
        }
        if (packet.count > 0) {
            FinishDomePacket(sun, k, samples, work);
        }
    }
}

}  // namespace korvex
