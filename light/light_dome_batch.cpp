#include "light/light_dome_batch.h"

#include <bit>
#include <cstdint>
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
// tree, with work as that trace would leave it. The lanes that stopped in a sky brush have the
// surfaces of the leaves they crossed tested together, each answer as the lane's own.
void FinishDomePacket(const Sun& sun, size_t k, const size_t* samples, TraceWork& work) {
    TracePacket& packet = work.packet;
    WalkTreePacket(packet);
    const size_t numSuns = suns.size();
    Vec3 skyPoints[TRACE_PACKET_WIDTH];
    uint32_t sky = 0;  // lanes stopped in a sky brush, their surfaces still to test
    for (int j = 0; j < packet.count; ++j) {
        TracePacketLane& lane = packet.lanes[j];
        Vec3& out = work.domeLightTable[samples[j] * numSuns + k];
        if (lane.leaf >= 0 && !LeafMayHoldSky(lane.leaf)) {
            out = Vec3{};  // stopped where no sky can be, as SunRayLightPastTree finds first
            continue;
        }
        TraceResult toSky;
        if (lane.leaf >= 0) {
            // the tree stopped it: blocked in the leaf it entered at hit
            toSky.hit = lane.hit;
            toSky.blocked = 1;
            toSky.leaf = lane.leaf;
            if (SunRayStopsInSky(toSky)) {
                skyPoints[j] = lane.hit;
                sky |= 1u << j;
            } else {
                out = Vec3{};
            }
            continue;
        }
        if (!AnyLeafMayHoldSky(lane.leafs)) {
            // a ray the tree does not stop goes on through the surfaces of the leaves it
            // crossed, and what stops it there stops it in one of them (or nothing does): with
            // none that may hold sky, it ends in no sky
            out = Vec3{};
            continue;
        }
        work.start = lane.start;
        work.leafs.swap(lane.leafs);
        TraceSurfacesOfWalk(lane.end, toSky, work);
        out = SunRayLightPastTree(lane.start, sun, toSky, work);
        work.leafs.swap(lane.leafs);
    }
    uint32_t blocked = 0;
    const uint32_t alone = TraceSurfacesOfPacket(packet, sky, skyPoints, blocked, work);
    for (uint32_t m = sky; m != 0; m &= m - 1) {
        const int j = std::countr_zero(m);
        TracePacketLane& lane = packet.lanes[j];
        Vec3& out = work.domeLightTable[samples[j] * numSuns + k];
        if (alone & (1u << j)) {
            TraceResult toSky;
            toSky.hit = lane.hit;
            toSky.blocked = 1;
            toSky.leaf = lane.leaf;
            work.start = lane.start;
            work.leafs.swap(lane.leafs);
            out = SunRayLightPastTree(lane.start, sun, toSky, work);
            work.leafs.swap(lane.leafs);
        } else {
            // blocked, or let through unfiltered: the sun's colour times 1 1 1
            out = (blocked & (1u << j)) ? Vec3{} : sun.color;
        }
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
