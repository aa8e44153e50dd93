#include "bench/trace_workload.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>

#include "common/bsp_file.h"
#include "common/entities.h"
#include "common/messages.h"
#include "common/shaders.h"
#include "light/light_trace.h"

namespace korvex::bench {

std::vector<Segment> ReadSegments(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) {
        FatalError("Error opening %s", path.c_str());
    }
    std::vector<Segment> segments;
    Segment s;
    // Line breaks count as plain white space here; reading ends at the first group without six
    // numbers, and that group is dropped.
    while (std::fscanf(f, "%f %f %f %f %f %f", &s.start.x, &s.start.y, &s.start.z, &s.end.x, &s.end.y, &s.end.z) ==
           6) {
        segments.push_back(s);
    }
    std::fclose(f);
    return segments;
}

void LoadTraceLevel(const std::string& path) {
    LoadBSPFile(path);
    ParseEntityText();
    ReadShaderScripts();
    BuildTraceTree();
    SetupBrushes();
    SetupClusters();
}

namespace {

// A point just off a random planar surface of the world, like a luxel of its lightmap.
bool RandomLuxel(std::mt19937& rng, const std::vector<int>& planar, Vec3& out, Vec3& normal) {
    const BSPDrawSurface& ds = lumpDrawSurfaces[planar[rng() % planar.size()]];
    int tri = static_cast<int>(rng() % static_cast<unsigned>(ds.numIndexes / 3));
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    float u = unit(rng);
    float v = unit(rng);
    if (u + v > 1) {
        u = 1 - u;
        v = 1 - v;
    }
    const int32_t* idx = &lumpDrawIndexes[ds.firstIndex + tri * 3];
    const DrawVert& a = lumpDrawVerts[ds.firstVert + idx[0]];
    const DrawVert& b = lumpDrawVerts[ds.firstVert + idx[1]];
    const DrawVert& c = lumpDrawVerts[ds.firstVert + idx[2]];
    Vec3 pa{a.xyz[0], a.xyz[1], a.xyz[2]};
    Vec3 pb{b.xyz[0], b.xyz[1], b.xyz[2]};
    Vec3 pc{c.xyz[0], c.xyz[1], c.xyz[2]};
    normal = Vec3{ds.lightmapVecs[2][0], ds.lightmapVecs[2][1], ds.lightmapVecs[2][2]};
    out = pa + (pb - pa) * u + (pc - pa) * v + normal * (0.5f + 1.5f * unit(rng));
    return true;
}

// The origins of the level's light entities.
std::vector<Vec3> LightOrigins() {
    std::vector<Vec3> lights;
    for (const Entity& e : entities) {
        if (EntityKeyValue(e, "classname").rfind("light", 0) == 0) {
            Vec3 origin;
            EntityKeyVector(e, "origin", origin);
            lights.push_back(origin);
        }
    }
    return lights;
}

// The planar surfaces of the world model that have triangles.
std::vector<int> PlanarWorldSurfaces() {
    std::vector<int> planar;
    int worldSurfaces = lumpModels.empty() ? 0 : lumpModels[0].numSurfaces;
    for (int s = 0; s < worldSurfaces; s++) {
        const BSPDrawSurface& ds = lumpDrawSurfaces[lumpModels[0].firstSurface + s];
        if (ds.surfaceType == MST_PLANAR && ds.numIndexes >= 3) {
            planar.push_back(lumpModels[0].firstSurface + s);
        }
    }
    return planar;
}

}  // namespace

std::vector<Segment> MakeLightSegments(long count, unsigned seed, size_t& numPlanar, size_t& numLights) {
    std::mt19937 rng(seed);
    std::vector<Vec3> lights = LightOrigins();
    std::vector<int> planar = PlanarWorldSurfaces();
    numPlanar = planar.size();
    numLights = lights.size();
    std::vector<Segment> segments;
    if (planar.empty()) {
        return segments;
    }
    constexpr float LIGHT_REACH = 1024;
    std::uniform_real_distribution<float> signedUnit(-1.0f, 1.0f);
    std::vector<int> near;
    for (long i = 0; i < count; i++) {
        Vec3 luxel;
        Vec3 normal;
        RandomLuxel(rng, planar, luxel, normal);
        // the lights in reach in front of the luxel, as the light stage's culling leaves them
        near.clear();
        for (size_t l = 0; l < lights.size(); l++) {
            if (Vec3Length(lights[l] - luxel) < LIGHT_REACH && DotProduct(lights[l] - luxel, normal) > 0) {
                near.push_back(static_cast<int>(l));
            }
        }
        Vec3 end;
        if (!near.empty() && rng() % 2 == 0) {
            end = lights[near[rng() % near.size()]];
        } else {
            // a point of the space in front of the luxel, as an area light's sample would be
            Vec3 offset{signedUnit(rng), signedUnit(rng), signedUnit(rng)};
            if (DotProduct(offset, normal) < 0) {
                offset = offset - normal * (2.0f * DotProduct(offset, normal));
            }
            end = luxel + offset * 384.0f;
        }
        segments.push_back({luxel, end});
    }
    return segments;
}

namespace {

// Segments are claimed in chunks from a shared counter, so a thread whose segments happen to be
// dearer does not leave the others idle at the end: the figure is the tracer's, not the split's.
constexpr size_t SEGMENT_CHUNK = 2048;

void TraceChunks(const std::vector<Segment>& segments, std::atomic<size_t>& next, int testPatches,
                 std::vector<char>& blocked) {
    TraceWork work;
    work.testPatches = testPatches;
    TraceResult result;
    // fetch_add returns the old value, so no two threads get the same chunk: 5000 segments give
    // starts 0, 2048 and 4096, the last cut at 5000, and a claim of 6144 ends the loop.
    for (size_t first = next.fetch_add(SEGMENT_CHUNK); first < segments.size();
         first = next.fetch_add(SEGMENT_CHUNK)) {
        size_t last = std::min(segments.size(), first + SEGMENT_CHUNK);
        for (size_t i = first; i < last; i++) {
            TraceRay(segments[i].start, segments[i].end, result, work);
            // Needs no lock, as each index has one writer and chars are separate objects, unlike
            // the packed bits of vector<bool>. The caller must have sized the array to the
            // segments.
            blocked[i] = static_cast<char>(result.blocked != 0);
        }
    }
}

}  // namespace

double TraceSegments(const std::vector<Segment>& segments, int threads, int testPatches, std::vector<char>& blocked) {
    auto begin = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    std::atomic<size_t> next{0};
    for (int t = 0; t < threads; t++) {
        pool.emplace_back(TraceChunks, std::cref(segments), std::ref(next), testPatches, std::ref(blocked));
    }
    // The threads hold references to the local counter, so they must end before it does; their
    // start-up and joining count in the time.
    for (std::thread& th : pool) {
        th.join();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

}  // namespace korvex::bench
