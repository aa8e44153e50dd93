/*
 * Gives vertexes that share a position one averaged normal, so that lighting runs smoothly across
 * the edges between surfaces. SmoothNormals first has every vertex given a limit angle, then walks
 * the vertexes in number order, each one not yet done gathering a group around itself. The angles,
 * the done flags and lightVerts share one vertex numbering. A grouped vertex is marked done and
 * joins no later group, so an averaged normal never feeds another average.
 */
#include "light/light_raw.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>

#include "common/debug_colors.h"
#include "common/image_sample.h"
#include "common/mesh.h"
#include "common/messages.h"
#include "common/platform.h"
#include "common/work_items.h"
#include "light/light_dirt.h"
#include "light/light_driver.h"
#include "light/light_entity_shadows.h"
#include "light/light_sample.h"
#include "light/light_sources.h"
#include "light/light_store.h"

namespace korvex {

// ---- smoothing

namespace {

Vec3 Position(const DrawVert& v) { return Vec3{v.xyz[0], v.xyz[1], v.xyz[2]}; }
Vec3 Normal(const DrawVert& v) { return Vec3{v.normal[0], v.normal[1], v.normal[2]}; }

// Each vertex's shading angle (its shader's, else the global one), with triangle soup vertexes
// marked done; with -trisoup planar faces become triangle soups. Returns the largest angle.
float MarkShadeAngles(std::vector<float>& angles, std::vector<char>& done) {
    float largest = 0;
    LumpShaderInfos shaders;
    for (BSPDrawSurface& ds : lumpDrawSurfaces) {
        const ShaderInfo* si = shaders[ds.shaderNum];
        // A shader angle of 0 counts as unset and falls back to the global one; 0.0174533 turns
        // degrees into radians.
        float angle = si->shadeAngle != 0 ? si->shadeAngle * 0.0174533f
                                          : static_cast<float>(lightOptions.shadeAngleDegrees) * 0.0174533f;
        largest = std::max(largest, angle);
        for (int k = 0; k < ds.numVerts; ++k) {
            angles[ds.firstVert + k] = angle;
            if (ds.surfaceType == MST_TRIANGLE_SOUP) {
                done[ds.firstVert + k] = 1;
            }
        }
        // Converted only after the loop over its vertexes, so they are not marked done and are
        // still smoothed; vertexes of surfaces that were soups already keep their normals.
        if (lightOptions.triangleSoup && ds.surfaceType == MST_PLANAR) {
            ds.surfaceType = MST_TRIANGLE_SOUP;
            ds.lightmapNum = -3;
        }
    }
    return largest;
}

// The vertexes after j (in number order) that may share j's position: those within the
// equality tolerance in x, found in the vertexes sorted by x.
void CoincidentCandidates(const std::vector<int>& byX, size_t j, std::vector<int>& out) {
    float x = lightVerts[j].xyz[0];
    auto lo = std::lower_bound(byX.begin(), byX.end(), x - VEC3_EQUAL_EPSILON,
                               [](int v, float value) { return lightVerts[v].xyz[0] < value; });
    out.clear();
    for (auto it = lo; it != byX.end() && lightVerts[*it].xyz[0] <= x + VEC3_EQUAL_EPSILON; ++it) {
        // Vertex j itself passes; lower numbers have already been grouped or had their own turn.
        if (static_cast<size_t>(*it) >= j) {
            out.push_back(*it);
        }
    }
    // Number order decides who gets in under the limit of 128: of 200 matching vertexes the first
    // 128 form one group and the other 72 a later one.
    std::sort(out.begin(), out.end());
}

// Collects up to 128 vertexes at j's position whose normals lie within both angles of j's, marks
// them done and gives them their normalised average.
void SmoothVertex(size_t j, const std::vector<int>& candidates, const std::vector<float>& angles,
                  std::vector<char>& done, std::vector<int>& collected) {
    collected.clear();
    Vec3 sum;
    Vec3 pj = Position(lightVerts[j]);
    Vec3 nj = Normal(lightVerts[j]);
    for (int k : candidates) {
        if (collected.size() >= 128) {
            break;
        }
        if (done[k] || !Vec3Equal(Position(lightVerts[k]), pj)) {
            continue;
        }
        // Rounding can push the dot product past 1, where acos gives NaN and the test below would
        // let the vertex in.
        float dot = std::clamp(DotProduct(Normal(lightVerts[k]), nj), -1.0f, 1.0f);
        // The stricter angle wins: with limits of 60 and 30 degrees, normals 40 degrees apart stay
        // separate. An angle of 0 shuts out even j itself. The comparison is with j's normal, so
        // two members may differ by more than the limit.
        if (std::acos(dot) + 0.000001f >= std::min(angles[j], angles[k])) {
            continue;
        }
        collected.push_back(k);
        sum += Normal(lightVerts[k]);
        done[k] = 1;
    }
    Vec3 average;
    // A lone vertex, or a group whose normals cancel out, keeps its normals.
    if (collected.size() > 1 && Vec3Normalize(sum, average) > 0) {
        for (int k : collected) {
            for (int c = 0; c < 3; ++c) {
                lightVerts[k].normal[c] = average[c];
                if (lightOptions.triangleSoup) {
                    lumpDrawVerts[k].normal[c] = average[c];
                }
            }
        }
    }
}

}  // namespace

void SmoothNormals() {
    size_t count = lightVerts.size();
    std::vector<float> angles(count, 0.0f);
    std::vector<char> done(count, 0);
    // The call must come before this test can return, since it also converts the planar surfaces
    // for -trisoup.
    if (MarkShadeAngles(angles, done) == 0) {
        return;
    }
    // Smoothing changes normals but not positions, so this order by x stays valid for the whole
    // loop.
    std::vector<int> byX(count);
    for (size_t i = 0; i < count; ++i) {
        byX[i] = static_cast<int>(i);
    }
    std::sort(byX.begin(), byX.end(), [](int a, int b) {
        return lightVerts[a].xyz[0] < lightVerts[b].xyz[0] || (lightVerts[a].xyz[0] == lightVerts[b].xyz[0] && a < b);
    });
    int start = static_cast<int>(ElapsedSeconds());
    int lastTenth = -1;
    std::vector<int> candidates;
    std::vector<int> collected;
    for (size_t j = 0; j < count; ++j) {
        if (done[j]) {
            continue;
        }
        int tenth = static_cast<int>((10 * j) / count);
        if (tenth != lastTenth) {
            lastTenth = tenth;
            PrintMessage("%i...", tenth);
        }
        CoincidentCandidates(byX, j, candidates);
        SmoothVertex(j, candidates, angles, done, collected);
    }
    PrintMessage(" (%i)\n", static_cast<int>(ElapsedSeconds()) - start);
}

}  // namespace korvex
