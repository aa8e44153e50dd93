// Tiny levels for the light tests: a closed box room, compiled by the real binary into a scratch
// game directory with its own shaders and images, then lit in this process so that the raw
// lightmaps stay in memory beside the stored pages; and hand-written references of what a light
// gives a point.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "common/bsp_file.h"
#include "common/vec_math.h"
#include "common/vfs.h"
#include "light/light_driver.h"
#include "light/light_raw.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"
#include "tests/support/map_text.h"
#include "tests/support/run_korvex.h"
#include "tests/support/tree_levels.h"

namespace korvex::test {

// The room's inside is 0 .. ROOM on every axis, its walls 16 thick.
constexpr float ROOM = 256;

inline std::string Num(float v) { return FormatString("%g", static_cast<double>(v)); }
inline std::string VecText(const Vec3& v) { return Num(v.x) + " " + Num(v.y) + " " + Num(v.z); }

// A light entity; `extra` holds more pair lines.
inline std::string LightEntity(const Vec3& origin, float intensity, const std::string& extra = "") {
    return EntityText("light", "\"origin\" \"" + VecText(origin) + "\"\n\"light\" \"" + Num(intensity) + "\"\n" + extra);
}

// A world of the closed room with `brushes` inside it, followed by the other entities.
inline std::string RoomLevel(const std::string& brushes, const std::string& entitiesText,
                             const std::string& worldPairs = "") {
    return EntityText("worldspawn", worldPairs + BoxRoomBrushes({0, 0, 0}, {ROOM, ROOM, ROOM}, 16, "test/wall") + brushes) +
           entitiesText;
}

// A box brush whose top face (+Z) has shader `top` and every other face `other`.
inline std::string BoxWithTop(const Vec3& mins, const Vec3& maxs, const std::string& top, const std::string& other) {
    std::string text = "{\n";
    text += PlainSide({-1, 0, 0}, mins, other);
    text += PlainSide({1, 0, 0}, maxs, other);
    text += PlainSide({0, -1, 0}, mins, other);
    text += PlainSide({0, 1, 0}, maxs, other);
    text += PlainSide({0, 0, -1}, mins, other);
    text += PlainSide({0, 0, 1}, maxs, top);
    return text + "}\n";
}

// The same with the bottom face (-Z) given its own shader.
inline std::string BoxWithBottom(const Vec3& mins, const Vec3& maxs, const std::string& bottom,
                                 const std::string& other) {
    std::string text = "{\n";
    text += PlainSide({-1, 0, 0}, mins, other);
    text += PlainSide({1, 0, 0}, maxs, other);
    text += PlainSide({0, -1, 0}, mins, other);
    text += PlainSide({0, 1, 0}, maxs, other);
    text += PlainSide({0, 0, -1}, mins, bottom);
    text += PlainSide({0, 0, 1}, maxs, other);
    return text + "}\n";
}

// The scratch game directory "basez3" with a shader script and images, the level compiled there
// and lit in this process.
class LightSceneTest : public ::testing::Test {
protected:
    void Shaders(const std::string& script) {
        dir.Write("basez3/scripts/shaderlist.txt", "scene\n");
        dir.Write("basez3/scripts/scene.shader", script);
    }
    // A flat image of `colour` (an ImageMagick colour such as "rgba(255,0,0,1)") with alpha.
    void Image(const std::string& relative, const std::string& colour) {
        dir.Write("basez3/" + relative, "");
        RunResult r = RunProgram({"convert", "-size", "4x4", "xc:" + colour, "-type", "TrueColorAlpha",
                                  dir / ("basez3/" + relative)});
        ASSERT_EQ(r.status, 0) << r.output;
    }
    std::string MapPath() const { return dir / "basez3/maps/scene.map"; }
    std::string BspPath() const { return dir / "basez3/maps/scene.bsp"; }

    // Compiles `map` with the real binary; fails the test when the compile fails.
    void Compile(const std::string& map) {
        dir.Write("basez3/maps/scene.map", map);
        RunResult r = RunKorvex({"-fs_basepath", dir.path().string(), MapPath()}, dir.path().string());
        ASSERT_EQ(r.status, 0) << r.output;
    }
    // Lights the compiled level in this process with `options`; the tables stay for inspection.
    void Light(const std::vector<std::string>& options) {
        ResetGlobalState();
        std::vector<std::string> paths{"korvex", "-fs_basepath", dir.path().string()};
        InitPaths(paths);
        std::vector<std::string> args{"-light"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(MapPath());
        MessageCapture quiet;
        RunLightStage(args);
        log = quiet.text();
    }
    void CompileAndLight(const std::string& map, const std::vector<std::string>& options) {
        Compile(map);
        if (HasFatalFailure()) {
            return;
        }
        Light(options);
    }

    CleanGlobalState clean;
    ScratchDir dir;
    std::string log;
};

// One output luxel of a stored lightmap: its stored bytes and the supersampled luxels it came
// from (all mapped).
struct OutputLuxel {
    const RawLightmap* lm = nullptr;
    int x = 0;
    int y = 0;
    uint8_t bytes[3] = {};
    std::vector<int> samples;  // indexes into the raw lightmap's luxel buffers
};

// Every output luxel of the raw lightmaps lying on the plane (normal, dist) whose supersampled
// luxels were all mapped.
inline std::vector<OutputLuxel> MappedLuxelsOnPlane(const Vec3& normal, float dist) {
    std::vector<OutputLuxel> out;
    int s = HeldSuperSample(lightOptions);
    for (const RawLightmap& lm : rawLightmaps) {
        if (!lm.hasPlane || !Vec3Equal(lm.planeNormal, normal) || std::fabs(lm.planeDist - dist) > 0.01f ||
            lm.bspLightmapNum < 0) {
            continue;
        }
        for (int y = 0; y < lm.h; ++y) {
            for (int x = 0; x < lm.w; ++x) {
                OutputLuxel o;
                o.lm = &lm;
                o.x = x;
                o.y = y;
                bool all = true;
                for (int sy = y * s; sy < y * s + s; ++sy) {
                    for (int sx = x * s; sx < x * s + s; ++sx) {
                        int i = sy * lm.sw + sx;
                        all = all && lm.luxelClusters[i] >= 0;
                        o.samples.push_back(i);
                    }
                }
                if (!all) {
                    continue;
                }
                size_t at = static_cast<size_t>(lm.bspLightmapNum) * LIGHTMAP_BYTES +
                            3 * static_cast<size_t>((lm.bspY + y) * 128 + lm.bspX + x);
                for (int k = 0; k < 3; ++k) {
                    o.bytes[k] = lumpLightBytes[at + k];
                }
                out.push_back(o);
            }
        }
    }
    return out;
}

// The red channel of the stored luxels on the plane (normal, dist) whose first sample lies in
// the box lo .. hi, averaged; -1 when none does.
inline double MeanRed(const Vec3& normal, float dist, const Vec3& lo, const Vec3& hi, int* count = nullptr) {
    double sum = 0;
    int n = 0;
    for (const OutputLuxel& o : test::MappedLuxelsOnPlane(normal, dist)) {
        const Vec3& p = o.lm->luxelOrigins[o.samples[0]];
        if (p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y && p.z >= lo.z && p.z <= hi.z) {
            sum += o.bytes[0];
            ++n;
        }
    }
    if (count != nullptr) {
        *count = n;
    }
    return n > 0 ? sum / n : -1;
}

// Whether the segment p-q passes through the box mins..maxs (slab test).
inline bool SegmentHitsBox(const Vec3& p, const Vec3& q, const Vec3& mins, const Vec3& maxs) {
    double t0 = 0, t1 = 1;
    for (int k = 0; k < 3; ++k) {
        double d = static_cast<double>(q[k]) - p[k];
        if (std::fabs(d) < 1e-9) {
            if (p[k] < mins[k] || p[k] > maxs[k]) {
                return false;
            }
            continue;
        }
        double a = (mins[k] - p[k]) / d;
        double b = (maxs[k] - p[k]) / d;
        if (a > b) {
            std::swap(a, b);
        }
        t0 = std::max(t0, a);
        t1 = std::min(t1, b);
        if (t0 > t1) {
            return false;
        }
    }
    return true;
}

// 1 when the segment surely crosses the box, 0 when it surely misses it, -1 when it passes
// within `margin` of its boundary.
inline int SegmentBlockedByBox(const Vec3& p, const Vec3& q, const Vec3& mins, const Vec3& maxs, float margin = 1) {
    Vec3 m{margin, margin, margin};
    bool inner = SegmentHitsBox(p, q, mins + m, maxs - m);
    bool outer = SegmentHitsBox(p, q, mins - m, maxs + m);
    if (inner) {
        return 1;
    }
    return outer ? -1 : 0;
}

// A reference light: a point, spot or linear light as a level writes it.
struct RefLight {
    Vec3 origin;
    float photons = 0;
    bool linear = false;
    float fade = 1;
    bool spot = false;
    Vec3 spotDir;             // unit
    float radiusByDist = 0;
};

// What the reference light gives a point facing `normal`, worked out from its falloff: inverse
// square with the cosine of incidence (16 units at the least), or linear without it; a spot's
// cone with its soft 32-unit edge; nothing behind the point's plane; contributions of one unit
// or less dropped.
inline double RefLightAt(const RefLight& light, const Vec3& p, const Vec3& normal) {
    double dx = light.origin.x - p.x, dy = light.origin.y - p.y, dz = light.origin.z - p.z;
    double d = std::sqrt(dx * dx + dy * dy + dz * dz);
    double facing = (dx * normal.x + dy * normal.y + dz * normal.z);
    if (facing < 0) {
        return 0;
    }
    double cosine = d > 0 ? facing / d : 0;
    double dist = std::max(d, 16.0);
    double add;
    if (light.linear) {
        add = std::max(0.0, light.photons / 8000.0 - dist * light.fade);
    } else {
        add = cosine * light.photons / (dist * dist);
    }
    if (light.spot) {
        double along = -(dx * light.spotDir.x + dy * light.spotDir.y + dz * light.spotDir.z);
        if (along < 0) {
            return 0;
        }
        double cone = along * light.radiusByDist;
        double cx = light.origin.x + along * light.spotDir.x - p.x;
        double cy = light.origin.y + along * light.spotDir.y - p.y;
        double cz = light.origin.z + along * light.spotDir.z - p.z;
        double r = std::sqrt(cx * cx + cy * cy + cz * cz);
        if (r >= cone) {
            return 0;
        }
        if (r > cone - 32) {
            add *= (cone - r) / 32;
        }
    }
    return add <= 1 ? 0 : add;
}

// A light value as the compiled file stores one channel of grey.
inline int GreyByte(double v) { return v >= 255 ? 255 : (v <= 0 ? 0 : static_cast<int>(v)); }

}  // namespace korvex::test
