// The trace benchmark's workload through Embree beside our own trace, on one thread each:
//
//   trace_embree [general options] LEVEL.bsp SEGMENTS.txt [RESULTS.txt]
//
// Embree gets the same triangles our trace tests (every record of every trace surface that
// casts a shadow, patches left out as the light stage's default does) as one static scene and
// answers each segment with an occlusion query. It knows nothing of the tree's solid leaves or
// of filtering textures, so its answers are compared with ours as a share of agreement, and with
// RESULTS.txt (trace_bench's answers) as well. Prints both rates and their ratio.

#include <embree3/rtcore.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/trace_workload.h"
#include "common/messages.h"
#include "common/util.h"
#include "common/vfs.h"
#include "light/light_trace.h"

namespace {

using namespace korvex;
using bench::Segment;

// One static scene of every trace polygon, quads as two triangles.
RTCScene BuildScene(RTCDevice device) {
    std::vector<float> positions;
    std::vector<unsigned> indexes;
    for (const auto& ts : traceSurfaces) {
        if (ts == nullptr || ts->isPatch) {
            continue;
        }
        for (const TraceTri& tri : ts->tris) {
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
    size_t numTris = indexes.size() / 3;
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
    std::printf("Embree scene: %zu triangles\n", numTris);
    return scene;
}

double TraceEmbree(RTCScene scene, const std::vector<Segment>& segments, std::vector<char>& blocked) {
    auto begin = std::chrono::steady_clock::now();
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    for (size_t i = 0; i < segments.size(); i++) {
        Vec3 dir;
        float length = Vec3Normalize(segments[i].end - segments[i].start, dir);
        RTCRay ray;
        ray.org_x = segments[i].start.x;
        ray.org_y = segments[i].start.y;
        ray.org_z = segments[i].start.z;
        ray.tnear = 0;
        ray.dir_x = dir.x;
        ray.dir_y = dir.y;
        ray.dir_z = dir.z;
        ray.time = 0;
        ray.tfar = length;
        ray.mask = 0xFFFFFFFFu;
        ray.id = 0;
        ray.flags = 0;
        rtcOccluded1(scene, &context, &ray);
        blocked[i] = static_cast<char>(ray.tfar < 0);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

double Agreement(const std::vector<char>& a, const std::vector<char>& b) {
    size_t same = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++) {
        same += a[i] == b[i];
    }
    return a.empty() ? 0.0 : static_cast<double>(same) / static_cast<double>(a.size());
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    InitPaths(args);
    args.erase(args.begin());
    if (args.size() < 2 || args.size() > 3) {
        std::fprintf(stderr, "usage: trace_embree [general options] LEVEL.bsp SEGMENTS.txt [RESULTS.txt]\n");
        return 1;
    }
    bench::LoadTraceLevel(args[0]);
    std::vector<Segment> segments = bench::ReadSegments(args[1]);
    if (segments.empty()) {
        FatalError("%s holds no segments", args[1].c_str());
    }
    RTCDevice device = rtcNewDevice("threads=1");
    RTCScene scene = BuildScene(device);

    std::vector<char> ours(segments.size(), 0);
    std::vector<char> theirs(segments.size(), 0);
    // alternating runs, the best of three each, so both meet the same load from elsewhere
    double oursSeconds = 1e30;
    double theirSeconds = 1e30;
    for (int run = 0; run < 3; run++) {
        oursSeconds = std::min(oursSeconds, bench::TraceSegments(segments, 1, 0, ours));
        theirSeconds = std::min(theirSeconds, TraceEmbree(scene, segments, theirs));
    }
    double oursRate = static_cast<double>(segments.size()) / oursSeconds;
    double theirRate = static_cast<double>(segments.size()) / theirSeconds;
    std::printf("ours:   %.0f segments per second per thread\n", oursRate);
    std::printf("Embree: %.0f segments per second per thread\n", theirRate);
    std::printf("ours / Embree: %.2f\n", oursRate / theirRate);
    std::printf("answers agreeing with ours: %.4f\n", Agreement(ours, theirs));
    if (args.size() == 3) {
        std::vector<char> replayed;
        std::vector<char> text;
        LoadWholeFile(args[2], text);
        for (char c : text) {
            if (c == '0' || c == '1') {
                replayed.push_back(static_cast<char>(c == '1'));
            }
        }
        std::printf("answers agreeing with %s: %.4f\n", args[2].c_str(), Agreement(replayed, theirs));
    }
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
    return 0;
}
