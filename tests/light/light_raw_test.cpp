// Raw lightmap helpers on hand-made tables: smoothing of coincident normals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/bsp_file.h"
#include "common/work_items.h"
#include "light/light_dirt.h"
#include "light/light_driver.h"
#include "light/light_raw.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"

namespace korvex {
namespace {

// Two triangles meeting at a right angle along the edge (0 0 0)-(1 0 0): one facing up, one
// facing -Y; the second is a triangle soup when `soup`.
void TwoFacesAtARightAngle(bool soup) {
    BSPShader& shader = lumpShaders.emplace_back();
    std::strcpy(shader.name, "textures/test/smooth");
    const float positions[6][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    for (int k = 0; k < 6; ++k) {
        DrawVert& v = lumpDrawVerts.emplace_back();
        std::memcpy(v.xyz, positions[k], sizeof(v.xyz));
        v.normal[2] = k < 3 ? 1.0f : 0.0f;
        v.normal[1] = k < 3 ? 0.0f : -1.0f;
    }
    for (int s = 0; s < 2; ++s) {
        BSPDrawSurface& ds = lumpDrawSurfaces.emplace_back();
        ds.surfaceType = s == 1 && soup ? MST_TRIANGLE_SOUP : MST_PLANAR;
        ds.firstVert = 3 * s;
        ds.numVerts = 3;
    }
    lightVerts = lumpDrawVerts;
}

TEST(SmoothNormals, CoincidentVertexesWithinTheAngleShareTheirAverage) {
    struct Case {
        const char* name;
        int angle;
        bool soup;
        bool smoothed;
    };
    const Case cases[] = {
        {"within the breaking angle", 100, false, true},
        {"beyond it", 80, false, false},
        {"a triangle soup keeps its normals", 100, true, false},
    };
    const float half = std::sqrt(0.5f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CleanGlobalState clean;
        TwoFacesAtARightAngle(c.soup);
        lightOptions.shadeAngleDegrees = c.angle;
        test::MessageCapture quiet;
        SmoothNormals();
        for (int k : {0, 1, 3, 4}) {
            const float* n = lightVerts[k].normal;
            if (c.smoothed) {
                EXPECT_NEAR(n[1], -half, 1e-5);
                EXPECT_NEAR(n[2], half, 1e-5);
            } else {
                EXPECT_EQ(n[1], k < 3 ? 0.0f : -1.0f);
                EXPECT_EQ(n[2], k < 3 ? 1.0f : 0.0f);
            }
        }
        EXPECT_EQ(lightVerts[2].normal[2], 1.0f) << "a vertex without a twin keeps its normal";
        EXPECT_EQ(lumpDrawVerts[0].normal[2], 1.0f) << "the stored normals change only with -trisoup";
    }
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

// A 2 x 2 raw lightmap lit with -normalmap, so each mapped luxel's light is its normal.
RawLightmap& NormalLitLightmap(const int clusters[4], const Vec3 normals[4]) {
    RawLightmap& lm = rawLightmaps.emplace_back();
    lm.w = lm.h = lm.sw = lm.sh = 2;
    lm.luxels.assign(16, 0.0f);
    lm.luxelOrigins.assign(4, Vec3{});
    lm.luxelNormals.assign(normals, normals + 4);
    lm.luxelClusters.assign(clusters, clusters + 4);
    return lm;
}

TEST(IlluminateRawLightmap, UnmappedLuxelsAndWithFilteringAllTakeTheirNeighbours) {
    const Vec3 normals[4] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 1}};
    const Vec3 lit[4] = {{255, 1, 1}, {1, 255, 1}, {1, 1, 255}, {1, 1, 255}};
    auto average = [](std::initializer_list<Vec3> colours) {
        Vec3 sum;
        for (const Vec3& c : colours) {
            sum += c;
        }
        return sum * (1.0f / static_cast<float>(colours.size()));
    };
    struct Case {
        const char* name;
        bool filter;
        int clusters[4];
        Vec3 expected[4];
        int clustersAfter[4];
    };
    // in row order, a luxel averaged earlier in the pass counts with its new value
    Vec3 a = average({lit[0], lit[1], lit[2], lit[3]});
    Vec3 b = average({lit[1], a, lit[2], lit[3]});
    Vec3 c = average({lit[2], a, b, lit[3]});
    Vec3 d = average({lit[3], a, b, c});
    const Case cases[] = {
        {"unmapped luxel without filtering", false, {0, 0, 0, -1}, {lit[0], lit[1], lit[2], average({lit[0], lit[1], lit[2]})},
         {0, 0, 0, -3}},
        {"every luxel with filtering", true, {0, 0, 0, 0}, {a, b, c, d}, {0, 0, 0, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        test::CleanGlobalState clean;
        lightOptions.normalmapMode = true;
        lightOptions.lightmapFilter = k.filter;
        RawLightmap& lm = NormalLitLightmap(k.clusters, normals);
        TraceWork work;
        LightPassCounts counts;
        IlluminateRawLightmap(0, DirtPass{}, work, counts);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(lm.luxels[4 * i + 0], k.expected[i].x, 1e-3) << i;
            EXPECT_NEAR(lm.luxels[4 * i + 1], k.expected[i].y, 1e-3) << i;
            EXPECT_NEAR(lm.luxels[4 * i + 2], k.expected[i].z, 1e-3) << i;
            EXPECT_EQ(lm.luxelClusters[i], k.clustersAfter[i]) << i;
        }
    }
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

// The neighbours of a luxel are the ones of the eight around it inside the lightmap, row by row.
TEST(ForEachNeighbourLuxel, GivesTheNeighboursInsideTheLightmapInRowOrder) {
    RawLightmap lm;
    lm.sw = 3;
    lm.sh = 3;
    struct Case {
        const char* name;
        int x, y;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"centre", 1, 1, {0, 1, 2, 3, 5, 6, 7, 8}},
        {"top left corner", 0, 0, {1, 3, 4}},
        {"right edge", 2, 1, {1, 2, 4, 7, 8}},
        {"bottom right corner", 2, 2, {4, 5, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> seen;
        ForEachNeighbourLuxel(lm, c.x, c.y, [&seen](int j) { seen.push_back(j); });
        EXPECT_EQ(seen, c.expected);
    }
    RawLightmap row;
    row.sw = 4;
    row.sh = 1;
    std::vector<int> seen;
    ForEachNeighbourLuxel(row, 1, 0, [&seen](int j) { seen.push_back(j); });
    EXPECT_EQ(seen, (std::vector<int>{0, 2})) << "a lightmap one luxel high";
}

// A planar surface is lit on its index triangles in order, from lightVerts; the walk stops at
// the first visit that says no; a surface of another kind has none.
TEST(ForEachLuxelTriangle, VisitsThePlanarIndexTrianglesAndStopsWhenAsked) {
    test::CleanGlobalState clean;
    for (int k = 0; k < 4; ++k) {
        DrawVert& v = lumpDrawVerts.emplace_back();
        v.xyz[0] = static_cast<float>(k);
    }
    lightVerts = lumpDrawVerts;
    for (DrawVert& v : lightVerts) {
        v.xyz[1] = 5;  // the light stage's copy is the one read
    }
    lumpDrawIndexes = {0, 1, 2, 0, 2, 3};
    BSPDrawSurface& planar = lumpDrawSurfaces.emplace_back();
    planar.surfaceType = MST_PLANAR;
    planar.numVerts = 4;
    planar.numIndexes = 6;
    BSPDrawSurface& soup = lumpDrawSurfaces.emplace_back(planar);
    soup.surfaceType = MST_TRIANGLE_SOUP;

    std::vector<float> corners;
    auto record = [&corners](const DrawVert& a, const DrawVert& b, const DrawVert& c) {
        EXPECT_EQ(a.xyz[1], 5.0f);
        for (const DrawVert* v : {&a, &b, &c}) {
            corners.push_back(v->xyz[0]);
        }
        return true;
    };
    EXPECT_TRUE(ForEachLuxelTriangle(0, record));
    EXPECT_EQ(corners, (std::vector<float>{0, 1, 2, 0, 2, 3}));

    int visits = 0;
    EXPECT_FALSE(ForEachLuxelTriangle(0, [&visits](const DrawVert&, const DrawVert&, const DrawVert&) {
        ++visits;
        return false;
    }));
    EXPECT_EQ(visits, 1);

    corners.clear();
    EXPECT_TRUE(ForEachLuxelTriangle(1, record));
    EXPECT_TRUE(corners.empty());
}

TEST(SetupSurfaceLightmaps, InsaneSupersamplingIsCutToEight) {
    test::CleanGlobalState clean;
    lightOptions.superSample = 12;
    test::MessageCapture messages;
    SetupSurfaceLightmaps();
    EXPECT_EQ(HeldSuperSample(lightOptions), 8);
    EXPECT_EQ(lightOptions.superSample, 12);  // the setting stays as given
    EXPECT_EQ(messages.text(), "WARNING: Insane supersampling amount (12) detected.\n");
}

// A shader name that fills its whole field has no NUL: the name ends with the field, and nothing
// past the shader table is read (the address sanitizer build sees any byte past it).
TEST(SetupSurfaceLightmaps, AShaderNameFillingItsFieldEndsWithIt) {
    test::CleanGlobalState clean;
    lumpShaders.assign(1, BSPShader{});
    std::memset(lumpShaders[0].name, 'a', sizeof(BSPShader::name));
    lumpShaders[0].surfaceFlags = lumpShaders[0].contentFlags = 0x41414141;  // no NUL after the name either
    lumpDrawVerts.resize(3);
    lumpDrawSurfaces.resize(1);
    lumpDrawSurfaces[0].surfaceType = MST_PLANAR;
    lumpDrawSurfaces[0].numVerts = 3;
    lumpModels.resize(1);
    lumpModels[0].numSurfaces = 1;
    lightVerts = lumpDrawVerts;
    test::MessageCapture messages;
    SetupSurfaceLightmaps();
    ASSERT_NE(surfaceLightInfos[0].shader, nullptr);
    EXPECT_EQ(surfaceLightInfos[0].shader->name, std::string(MAX_SHADER_NAME, 'a'));
}

// Faces scattered over a few sloped planes close together (some within the grouping tolerance
// of each other, some just past it, a few tilted past the normal's tolerance), of two sample
// sizes and two models, so that they touch, overlap and chain: on a slope the boxes of faces
// on neighbouring planes overlap. Every face has its own low corner, so the sort has no ties.
void ScatteredFaces() {
    BSPShader& shader = lumpShaders.emplace_back();
    std::strcpy(shader.name, "textures/test/group");
    const float dists[] = {0, 0.0004f, 0.0015f, 0.0032f, 0.0066f, 8, 8.0009f};
    uint32_t state = 12345;
    auto next = [&state](uint32_t range) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % range;
    };
    constexpr int faces = 600;
    for (int f = 0; f < faces; ++f) {
        Vec3 n{f % 50 == 0 ? 0.002f : 0.0f, 0.6f, 0.8f};
        float d = dists[next(7)];
        float x = static_cast<float>(next(4000)) * 0.1f + static_cast<float>(f) * 0.0001f;
        float y = static_cast<float>(next(4000)) * 0.1f;
        float side = 8 + static_cast<float>(next(32));
        BSPDrawSurface& ds = lumpDrawSurfaces.emplace_back();
        ds.surfaceType = MST_PLANAR;
        ds.firstVert = static_cast<int>(lumpDrawVerts.size());
        ds.numVerts = 4;
        ds.lightmapWidth = static_cast<int32_t>((next(2) ? 16u : 8u) << 16);
        ds.lightmapHeight = static_cast<int32_t>(3u << 30);
        for (int k = 0; k < 3; ++k) {
            ds.lightmapVecs[2][k] = n[k];
        }
        const float corners[4][2] = {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
        for (const auto& corner : corners) {
            DrawVert& v = lumpDrawVerts.emplace_back();
            v.xyz[0] = corner[0];
            v.xyz[1] = corner[1];
            v.xyz[2] = (d - n.x * corner[0] - n.y * corner[1]) / n.z;
            v.normal[2] = 1;
        }
    }
    lumpModels.resize(2);
    lumpModels[0].numSurfaces = faces - 40;
    lumpModels[1].firstSurface = faces - 40;
    lumpModels[1].numSurfaces = 40;
    lightVerts = lumpDrawVerts;
}

// The groups as the rules read, surface by surface: in sorted order each ungrouped lightmapped
// surface opens a group, and passes over every surface add each that shares its sample size and
// axis, touches the group's bounds and lies on its plane, until a pass adds none.
std::vector<std::vector<int>> PlainGroups() {
    const std::vector<SurfaceLightInfo>& infos = surfaceLightInfos;
    std::vector<int> order(infos.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = static_cast<int>(i);
    }
    std::sort(order.begin(), order.end(), [&infos](int a, int b) {
        const SurfaceLightInfo& x = infos[a];
        const SurfaceLightInfo& y = infos[b];
        const float xs[] = {static_cast<float>(x.model), static_cast<float>(x.sampleSize), x.axis.x, x.axis.y,
                            x.axis.z, x.planeNormal.x, x.planeNormal.y, x.planeNormal.z, x.planeDist,
                            x.mins.x, x.mins.y, x.mins.z};
        const float ys[] = {static_cast<float>(y.model), static_cast<float>(y.sampleSize), y.axis.x, y.axis.y,
                            y.axis.z, y.planeNormal.x, y.planeNormal.y, y.planeNormal.z, y.planeDist,
                            y.mins.x, y.mins.y, y.mins.z};
        return std::lexicographical_compare(ys, ys + 12, xs, xs + 12);  // larger first
    });
    std::vector<char> grouped(infos.size(), 0);
    std::vector<std::vector<int>> groups;
    for (int seed : order) {
        if (grouped[seed]) {
            continue;
        }
        std::vector<int>& group = groups.emplace_back(1, seed);
        grouped[seed] = 1;
        const SurfaceLightInfo& first = infos[seed];
        Vec3 mins = first.mins, maxs = first.maxs;
        for (bool added = true; added;) {
            added = false;
            for (int s : order) {
                const SurfaceLightInfo& c = infos[s];
                bool fits = !grouped[s] && c.sampleSize == first.sampleSize && Vec3Equal(c.axis, first.axis);
                for (int k = 0; k < 3; ++k) {
                    fits = fits && c.mins[k] <= maxs[k] && c.maxs[k] >= mins[k] &&
                           std::fabs(c.planeNormal[k] - first.planeNormal[k]) <= 0.001f;
                }
                if (fits && std::fabs(c.planeDist - first.planeDist) <= 0.001f) {
                    group.push_back(s);
                    grouped[s] = 1;
                    ExtendBounds(c.mins, mins, maxs);
                    ExtendBounds(c.maxs, mins, maxs);
                    added = true;
                }
            }
        }
    }
    return groups;
}

TEST(SetupSurfaceLightmaps, GroupsAreThoseOfPlainPassesOverEverySurface) {
    test::CleanGlobalState clean;
    ScatteredFaces();
    SetupSurfaceLightmaps();
    std::vector<std::vector<int>> expected = PlainGroups();
    ASSERT_EQ(rawLightmaps.size(), expected.size());
    size_t joined = 0, mixed = 0;
    for (size_t n = 0; n < expected.size(); ++n) {
        SCOPED_TRACE(n);
        const RawLightmap& lm = rawLightmaps[n];
        std::vector<int> got(lightSurfaces.begin() + lm.firstLightSurface,
                             lightSurfaces.begin() + lm.firstLightSurface + lm.numLightSurfaces);
        EXPECT_EQ(got, expected[n]);
        for (int s : got) {
            EXPECT_EQ(surfaceLightInfos[s].rawLightmap, static_cast<int>(n));
            mixed += surfaceLightInfos[s].planeDist != surfaceLightInfos[got[0]].planeDist ? 1 : 0;
        }
        joined += got.size() - 1;
    }
    EXPECT_GT(joined, 100u) << "the scene should chain many faces into groups";
    EXPECT_GT(mixed, 10u) << "and join faces of neighbouring planes";
}

// The plane classes are grouped side by side on the workers and the raw lightmaps projected
// side by side: four threads give the groups of the plain passes and the same grids, lightmap
// coordinates and surface origins as one.
TEST(SetupSurfaceLightmaps, FourThreadsGiveTheGroupsAndGridsOfOne) {
    struct Result {
        std::vector<int> lightSurfaces;
        std::vector<std::vector<float>> grids;  // per raw lightmap: range, sizes, origin, steps
        std::vector<float> coords;              // every vertex's lightmap coordinates
    };
    Result results[2];
    const int threads[2] = {1, 4};
    for (int r = 0; r < 2; ++r) {
        SCOPED_TRACE(threads[r]);
        test::CleanGlobalState clean;
        threadCount = threads[r];
        ScatteredFaces();
        SetupSurfaceLightmaps();
        std::vector<std::vector<int>> expected = PlainGroups();
        ASSERT_EQ(rawLightmaps.size(), expected.size());
        Result& result = results[r];
        result.lightSurfaces = lightSurfaces;
        for (size_t n = 0; n < rawLightmaps.size(); ++n) {
            const RawLightmap& lm = rawLightmaps[n];
            std::vector<int> got(lightSurfaces.begin() + lm.firstLightSurface,
                                 lightSurfaces.begin() + lm.firstLightSurface + lm.numLightSurfaces);
            EXPECT_EQ(got, expected[n]) << "raw lightmap " << n;
            result.grids.push_back({static_cast<float>(lm.firstLightSurface), static_cast<float>(lm.numLightSurfaces),
                                    static_cast<float>(lm.w), static_cast<float>(lm.h), lm.origin.x, lm.origin.y,
                                    lm.origin.z, lm.vecs[0].x, lm.vecs[0].y, lm.vecs[0].z, lm.vecs[1].x,
                                    lm.vecs[1].y, lm.vecs[1].z});
        }
        for (const DrawVert& v : lightVerts) {
            result.coords.push_back(v.lightmap[0]);
            result.coords.push_back(v.lightmap[1]);
        }
        for (const BSPDrawSurface& ds : lumpDrawSurfaces) {
            result.coords.insert(result.coords.end(), ds.lightmapOrigin, ds.lightmapOrigin + 3);
        }
    }
    EXPECT_EQ(results[0].lightSurfaces, results[1].lightSurfaces);
    EXPECT_EQ(results[0].grids, results[1].grids);
    EXPECT_EQ(results[0].coords, results[1].coords);
}

// A face whose first vertex is no number has a plane distance that is no number: it sorts and
// groups without upsetting the others (a sort whose order is not a strict one may read past its
// range) and, matching no plane, is a group of its own.
TEST(SetupSurfaceLightmaps, AFaceOfNoPlaneDistanceGroupsAloneBesideTheOthers) {
    test::CleanGlobalState clean;
    std::strcpy(lumpShaders.emplace_back().name, "textures/test/group");
    constexpr int faces = 40;
    for (int f = 0; f < faces; ++f) {
        const bool broken = f % 8 == 3;
        BSPDrawSurface& ds = lumpDrawSurfaces.emplace_back();
        ds.surfaceType = MST_PLANAR;
        ds.firstVert = static_cast<int>(lumpDrawVerts.size());
        ds.numVerts = 4;
        ds.lightmapWidth = static_cast<int32_t>(16u << 16);
        ds.lightmapHeight = static_cast<int32_t>(3u << 30);
        ds.lightmapVecs[2][2] = 1;
        const float x = 16.0f * static_cast<float>(f);
        const float corners[4][2] = {{x, 0}, {x + 16, 0}, {x + 16, 16}, {x, 16}};
        for (int k = 0; k < 4; ++k) {
            DrawVert& v = lumpDrawVerts.emplace_back();
            v.xyz[0] = corners[k][0];
            v.xyz[1] = corners[k][1];
            v.xyz[2] = broken && k == 0 ? std::nanf("") : 0.0f;
            v.normal[2] = 1;
        }
    }
    lumpModels.resize(1);
    lumpModels[0].numSurfaces = faces;
    lightVerts = lumpDrawVerts;
    SetupSurfaceLightmaps();
    size_t alone = 0, together = 0;
    for (const RawLightmap& lm : rawLightmaps) {
        bool broken = std::isnan(surfaceLightInfos[lightSurfaces[lm.firstLightSurface]].planeDist);
        if (broken) {
            EXPECT_EQ(lm.numLightSurfaces, 1);
            ++alone;
        } else {
            together += static_cast<size_t>(lm.numLightSurfaces);
        }
    }
    EXPECT_EQ(alone, 5u);
    EXPECT_EQ(together, 35u);
    EXPECT_LE(rawLightmaps.size(), 5u + 6u) << "the good faces between two broken ones share a grid";
}

}  // namespace
}  // namespace korvex
