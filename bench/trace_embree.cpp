// The trace benchmark's workload through Embree, side by side with our own trace.
//
// Embree gets the same triangles our trace tests (every record of every trace surface that
// casts a shadow, quads as two triangles; patches only when they cast shadows) as one static
// scene and answers each segment with an occlusion query. It knows nothing of the tree's solid
// leaves or of filtering textures, so its answers are compared with ours as a share of
// agreement.
#include "bench/trace_embree.h"

#include <embree3/rtcore.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "common/vec_math.h"
#include "light/light_trace.h"

namespace korvex::bench {

namespace {

// One static scene of every trace polygon, quads as two triangles.
RTCScene BuildScene(RTCDevice device, int testPatches, size_t& numTris) {
    std::vector<float> positions;
    std::vector<unsigned> indexes;
    for (const auto& ts : traceSurfaces) {
        if (ts == nullptr || (ts->isPatch && !testPatches)) {
            continue;
        }
        for (const TraceTri& tri : ts->tris) {
            if (tri.numEdges < 3) {
                continue;
            }
            unsigned base = static_cast<unsigned>(positions.size() / 3);
            for (int v = 0; v < tri.numEdges; v++) {
                positions.insert(positions.end(), {tri.verts[v].x, tri.verts[v].y, tri.verts[v].z});
            }
            indexes.insert(indexes.end(), {base, base + 1, base + 2});
            if (tri.numEdges == 4) {
                indexes.insert(indexes.end(), {base, base + 2, base + 3});
            }
        }
    }
    RTCScene scene = rtcNewScene(device);
    rtcSetSceneBuildQuality(scene, RTC_BUILD_QUALITY_HIGH);
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    size_t numVerts = positions.size() / 3;
    numTris = indexes.size() / 3;
    // Embree reads vertex buffers 16 bytes at a time: one float of padding at the end
    auto* vb = static_cast<float*>(
        rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), numVerts + 1));
    std::copy(positions.begin(), positions.end(), vb);
    auto* ib = static_cast<unsigned*>(
        rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), numTris));
    std::copy(indexes.begin(), indexes.end(), ib);
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(scene, geometry);
    rtcReleaseGeometry(geometry);
    rtcCommitScene(scene);
    return scene;
}

// A segment as a ray from its start along its unit direction, as far as its length.
RTCRay RayOf(const Segment& s) {
    Vec3 dir;
    float length = Vec3Normalize(s.end - s.start, dir);
    RTCRay ray;
    ray.org_x = s.start.x;
    ray.org_y = s.start.y;
    ray.org_z = s.start.z;
    ray.tnear = 0;
    ray.dir_x = dir.x;
    ray.dir_y = dir.y;
    ray.dir_z = dir.z;
    ray.time = 0;
    ray.tfar = length;
    ray.mask = 0xFFFFFFFFu;
    ray.id = 0;
    ray.flags = 0;
    return ray;
}

// The rays are made inside the timed loop in every mode, as a caller of Embree would make them.
double TraceSingle(RTCScene scene, const std::vector<Segment>& segments, std::vector<char>& blocked) {
    auto begin = std::chrono::steady_clock::now();
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    for (size_t i = 0; i < segments.size(); i++) {
        RTCRay ray = RayOf(segments[i]);
        rtcOccluded1(scene, &context, &ray);
        blocked[i] = static_cast<char>(ray.tfar < 0);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// Packets of N consecutive segments in Embree's layout of N lanes per field.
template <int N, typename Packet, void (*Occluded)(const int*, RTCScene, RTCIntersectContext*, Packet*)>
double TracePackets(RTCScene scene, const std::vector<Segment>& segments, std::vector<char>& blocked) {
    auto begin = std::chrono::steady_clock::now();
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    alignas(64) Packet packet;
    alignas(64) int valid[N];
    for (size_t first = 0; first < segments.size(); first += N) {
        size_t count = std::min<size_t>(N, segments.size() - first);
        for (int k = 0; k < N; k++) {
            valid[k] = static_cast<size_t>(k) < count ? -1 : 0;
            RTCRay ray = RayOf(segments[first + std::min<size_t>(static_cast<size_t>(k), count - 1)]);
            packet.org_x[k] = ray.org_x;
            packet.org_y[k] = ray.org_y;
            packet.org_z[k] = ray.org_z;
            packet.tnear[k] = ray.tnear;
            packet.dir_x[k] = ray.dir_x;
            packet.dir_y[k] = ray.dir_y;
            packet.dir_z[k] = ray.dir_z;
            packet.time[k] = ray.time;
            packet.tfar[k] = ray.tfar;
            packet.mask[k] = ray.mask;
            packet.id[k] = ray.id;
            packet.flags[k] = ray.flags;
        }
        Occluded(valid, scene, &context, &packet);
        for (size_t k = 0; k < count; k++) {
            blocked[first + k] = static_cast<char>(packet.tfar[k] < 0);
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// A stream of rays, STREAM_SIZE at a call, with the given coherence hint.
constexpr size_t STREAM_SIZE = 1024;

double TraceStream(RTCScene scene, const std::vector<Segment>& segments, RTCIntersectContextFlags flags,
                   std::vector<char>& blocked) {
    auto begin = std::chrono::steady_clock::now();
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    context.flags = flags;
    std::vector<RTCRay> rays(STREAM_SIZE);
    for (size_t first = 0; first < segments.size(); first += STREAM_SIZE) {
        size_t count = std::min(STREAM_SIZE, segments.size() - first);
        for (size_t k = 0; k < count; k++) {
            rays[k] = RayOf(segments[first + k]);
        }
        rtcOccluded1M(scene, &context, rays.data(), static_cast<unsigned>(count), sizeof(RTCRay));
        for (size_t k = 0; k < count; k++) {
            blocked[first + k] = static_cast<char>(rays[k].tfar < 0);
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

}  // namespace

EmbreeFigures TraceWithEmbree(const std::vector<Segment>& segments, int testPatches,
                              const std::function<double()>& ours) {
    EmbreeFigures figures;
    RTCDevice device = rtcNewDevice("threads=1");
    if (device == nullptr) {
        return figures;
    }
    RTCScene scene = BuildScene(device, testPatches, figures.triangles);
    figures.available = true;
    using Run = std::function<double(std::vector<char>&)>;
    std::vector<std::pair<std::string, Run>> runs;
    runs.emplace_back("single rays", [&](std::vector<char>& b) { return TraceSingle(scene, segments, b); });
    if (rtcGetDeviceProperty(device, RTC_DEVICE_PROPERTY_NATIVE_RAY4_SUPPORTED) != 0) {
        runs.emplace_back("packets of 4", [&](std::vector<char>& b) {
            return TracePackets<4, RTCRay4, rtcOccluded4>(scene, segments, b);
        });
    }
    if (rtcGetDeviceProperty(device, RTC_DEVICE_PROPERTY_NATIVE_RAY8_SUPPORTED) != 0) {
        runs.emplace_back("packets of 8", [&](std::vector<char>& b) {
            return TracePackets<8, RTCRay8, rtcOccluded8>(scene, segments, b);
        });
    }
    if (rtcGetDeviceProperty(device, RTC_DEVICE_PROPERTY_NATIVE_RAY16_SUPPORTED) != 0) {
        runs.emplace_back("packets of 16", [&](std::vector<char>& b) {
            return TracePackets<16, RTCRay16, rtcOccluded16>(scene, segments, b);
        });
    }
    if (rtcGetDeviceProperty(device, RTC_DEVICE_PROPERTY_RAY_STREAM_SUPPORTED) != 0) {
        runs.emplace_back("stream, incoherent", [&](std::vector<char>& b) {
            return TraceStream(scene, segments, RTC_INTERSECT_CONTEXT_FLAG_INCOHERENT, b);
        });
        runs.emplace_back("stream, coherent", [&](std::vector<char>& b) {
            return TraceStream(scene, segments, RTC_INTERSECT_CONTEXT_FLAG_COHERENT, b);
        });
    }
    std::vector<char> blocked(segments.size(), 0);
    for (auto& [name, run] : runs) {
        double seconds = 1e30;
        for (int r = 0; r < 3; r++) {
            figures.oursSeconds = std::min(figures.oursSeconds, ours());
            seconds = std::min(seconds, run(blocked));
        }
        EmbreeMode mode{name, static_cast<double>(segments.size()) / seconds};
        figures.modes.push_back(mode);
        if (mode.segmentsPerSecond > figures.best.segmentsPerSecond) {
            figures.best = mode;
            figures.blocked = blocked;
        }
    }
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
    return figures;
}

}  // namespace korvex::bench
