#include "light/light_dirt.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/bsp_file.h"
#include "common/entities.h"
#include "common/messages.h"
#include "common/option_values.h"
#include "common/surface_parms.h"
#include "light/light_driver.h"
#include "light/light_sources.h"
#include "light/light_sun.h"

namespace korvex {

namespace {

constexpr float PI = 3.14159265f;
constexpr float DOME_TURN = 0.1f;  // radians the fixed directions are turned about the normal

// ---- settings

// The values of the settings held to their ranges: rays of at least one unit, no negative scale,
// a gain that still raises to a power.
float HeldDepth(float depth) { return depth < 1 ? 1 : depth; }
float HeldScale(float scale) { return scale < 0 ? 0 : scale; }
float HeldGain(float gain) { return gain < 0.1f ? 0.1f : gain; }

void SetDirty(DirtSettings& d, bool on) {
    d.dirty = on;
    if (on) {
        PrintMessage("Ambient occlusion (dirt) enabled\n");
    }
}

void SetDirtMode(DirtSettings& d, int mode) {
    if (mode != 0 && mode != 1) {
        PrintMessage("WARNING: unknown dirt mode %d, using 0\n", mode);
        mode = 0;
    }
    d.dirtMode = mode;
    PrintMessage("Dirt mode %d: %s\n", mode, mode == 0 ? "one fixed set of directions" : "a set of directions per sample");
}

void SetDirtDepth(DirtSettings& d, float depth) {
    d.dirtDepth = HeldDepth(depth);
    PrintMessage("Dirt depth set to %.1f units\n", static_cast<double>(d.dirtDepth));
}

void SetDirtScale(DirtSettings& d, float scale) {
    d.dirtScale = HeldScale(scale);
    PrintMessage("Dirt scale set to %.2f\n", static_cast<double>(d.dirtScale));
}

void SetDirtGain(DirtSettings& d, float gain) {
    d.dirtGain = HeldGain(gain);
    PrintMessage("Dirt gain set to %.2f\n", static_cast<double>(d.dirtGain));
}

// The colour is taken as light entities take theirs (0..255 or 0..1, scaled to a largest
// channel of 1); an intensity of 0 or below leaves the floodlight off.
void SetFloodlight(DirtSettings& o, const Vec3& color, float distance, float intensity) {
    ColorScaleToMax(color, o.floodlightColor);
    o.floodlightDistance = distance;
    o.floodlightIntensity = intensity;
    o.floodlight = intensity > 0;
    if (o.floodlight) {
        PrintMessage("Floodlight of colour %.3f %.3f %.3f, distance %.1f and intensity %.1f enabled\n",
                     static_cast<double>(o.floodlightColor.x), static_cast<double>(o.floodlightColor.y),
                     static_cast<double>(o.floodlightColor.z), static_cast<double>(distance),
                     static_cast<double>(intensity));
    }
}

}  // namespace

int DirtSwitchValueCount(const std::string& arg) {
    if (arg == "-dirty") {
        return 0;
    }
    if (arg == "-dirtmode" || arg == "-dirtdepth" || arg == "-dirtscale" || arg == "-dirtgain") {
        return 1;
    }
    if (arg == "-floodlight") {
        return 5;
    }
    return -1;
}

void ScanDirtSwitch(const std::vector<std::string>& args, size_t& i) {
    const std::string& arg = args[i];
    unsigned& given = lightOptions.dirtSwitches;
    DirtSettings& d = lightOptions.dirt;
    if (arg == "-dirty") {
        SetDirty(d, true);
        given |= DIRT_SWITCH_DIRTY;
    } else if (arg == "-dirtmode") {
        SetDirtMode(d, IntegerValue(arg, OptionValue(args, i)));
        given |= DIRT_SWITCH_MODE;
    } else if (arg == "-dirtdepth") {
        SetDirtDepth(d, RealValue(arg, OptionValue(args, i)));
        given |= DIRT_SWITCH_DEPTH;
    } else if (arg == "-dirtscale") {
        SetDirtScale(d, RealValue(arg, OptionValue(args, i)));
        given |= DIRT_SWITCH_SCALE;
    } else if (arg == "-dirtgain") {
        SetDirtGain(d, RealValue(arg, OptionValue(args, i)));
        given |= DIRT_SWITCH_GAIN;
    } else if (arg == "-floodlight") {
        float v[5];
        for (float& value : v) {
            value = RealValue(arg, OptionValue(args, i));
        }
        SetFloodlight(d, Vec3{v[0], v[1], v[2]}, v[3], v[4]);
        given |= DIRT_SWITCH_FLOODLIGHT;
    }
}

DirtSettings ReadDirtWorldKeys() {
    DirtSettings d = lightOptions.dirt;
    if (entities.empty()) {
        return d;
    }
    const Entity& world = entities[0];
    const unsigned given = lightOptions.dirtSwitches;
    auto set = [&world, given](const char* key, unsigned bit) {
        return !(given & bit) && !EntityKeyValue(world, key).empty();
    };
    if (set("_dirt", DIRT_SWITCH_DIRTY)) {
        SetDirty(d, LightKeyFloat(world, "_dirt") != 0);
    }
    if (set("_dirtmode", DIRT_SWITCH_MODE)) {
        SetDirtMode(d, static_cast<int>(LightKeyFloat(world, "_dirtmode")));
    }
    if (set("_dirtdepth", DIRT_SWITCH_DEPTH)) {
        SetDirtDepth(d, LightKeyFloat(world, "_dirtdepth"));
    }
    if (set("_dirtscale", DIRT_SWITCH_SCALE)) {
        SetDirtScale(d, LightKeyFloat(world, "_dirtscale"));
    }
    if (set("_dirtgain", DIRT_SWITCH_GAIN)) {
        SetDirtGain(d, LightKeyFloat(world, "_dirtgain"));
    }
    if (set("_floodlight", DIRT_SWITCH_FLOODLIGHT)) {
        // numbers missing from the text stay 0, so a text without an intensity lights nothing
        float v[5] = {0, 0, 0, 0, 0};
        std::sscanf(EntityKeyValue(world, "_floodlight").c_str(), "%f %f %f %f %f", &v[0], &v[1], &v[2], &v[3], &v[4]);
        for (float& value : v) {
            value = std::isfinite(value) ? value : 0.0f;
        }
        SetFloodlight(d, Vec3{v[0], v[1], v[2]}, v[3], v[4]);
    }
    return d;
}

DirtPass PrepareDirtPass(const DirtSettings& settings) {
    DirtPass pass;
    pass.settings = settings;
    pass.dirt = settings.dirty && settings.dirtScale > 0;
    pass.flood = settings.floodlight && !bouncing;
    if (pass.dirt || pass.flood) {
        pass.sky = std::any_of(lumpShaders.begin(), lumpShaders.end(),
                               [](const BSPShader& s) { return (s.surfaceFlags & SURF_SKY) != 0; });
    }
    return pass;
}

// ---- directions

const std::vector<DirtRay>& DirtRays() {
    // The sky dome's directions, ring by ring from the horizon up: ring i lies in the band of
    // elevations i x 90 / rings to (i + 1) x 90 / rings degrees, and the directions of a ring,
    // which follow each other, share one height. The dome is turned a little about its axis:
    // its even rings start on the frame's axes, which for most samples are the level's, and a
    // luxel lying in the plane of a wall would see its grazing rays pass along the wall.
    static const std::vector<DirtRay> rays = [] {
        std::vector<Vec3> dome = SkyDomeDirections(DIRT_RINGS);
        const float c = std::cos(DOME_TURN), s = std::sin(DOME_TURN);
        for (Vec3& d : dome) {
            d = Vec3{c * d.x - s * d.y, s * d.x + c * d.y, d.z};
        }
        std::vector<DirtRay> out;
        const float band = 0.5f * PI / DIRT_RINGS;
        int ring = -1;
        size_t ringStart = 0;
        for (size_t k = 0; k < dome.size(); ++k) {
            if (k == 0 || dome[k].z != dome[k - 1].z) {
                ++ring;
                ringStart = k;
            }
            DirtRay ray;
            ray.dir = dome[k];
            ray.zLow = std::sin(static_cast<float>(ring) * band);
            ray.zHigh = ring + 1 >= DIRT_RINGS ? 1.0f : std::sin(static_cast<float>(ring + 1) * band);
            out.push_back(ray);
            // the ring's step, once its count is known
            size_t end = k + 1;
            if (end == dome.size() || dome[end].z != dome[k].z) {
                float step = 2 * PI / static_cast<float>(end - ringStart);
                for (size_t r = ringStart; r < end; ++r) {
                    out[r].azimuthStep = step;
                }
            }
        }
        return out;
    }();
    return rays;
}

namespace {

// A well-mixed 32-bit value of h.
uint32_t Mix(uint32_t h) {
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

// A seed from the bits of a position (-0 as 0, so that equal positions give equal seeds).
uint32_t PositionSeed(const Vec3& p) {
    uint32_t h = 0x2545F491u;
    for (int k = 0; k < 3; ++k) {
        float v = p[k] == 0 ? 0.0f : p[k];
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof(bits));
        h = Mix(h ^ bits);
    }
    return h;
}

// A value in [0, 1) from a hash.
float UnitValue(uint32_t h) { return static_cast<float>(h >> 8) * (1.0f / 16777216.0f); }

}  // namespace

void SampleRayDirections(const Vec3& origin, const Vec3& normal, bool perSample, Vec3* out) {
    Vec3 right, up;
    PerpendicularVectors(normal, right, up);
    const std::vector<DirtRay>& rays = DirtRays();
    if (!perSample) {
        for (size_t k = 0; k < rays.size(); ++k) {
            const Vec3& d = rays[k].dir;
            out[k] = right * d.x + up * d.y + normal * d.z;
        }
        return;
    }
    // each direction moves to a point of its own ring's cell, drawn evenly over the cell's solid
    // angle: its height inside the ring's band, its azimuth inside its step
    const uint32_t seed = PositionSeed(origin);
    for (size_t k = 0; k < rays.size(); ++k) {
        const DirtRay& ray = rays[k];
        uint32_t h = Mix(seed + 0x9E3779B9u * static_cast<uint32_t>(k + 1));
        float z = ray.zLow + UnitValue(h) * (ray.zHigh - ray.zLow);
        float azimuth = std::atan2(ray.dir.y, ray.dir.x) + (UnitValue(Mix(h)) - 0.5f) * ray.azimuthStep;
        float r = std::sqrt(std::max(0.0f, 1 - z * z));
        out[k] = right * (r * std::cos(azimuth)) + up * (r * std::sin(azimuth)) + normal * z;
    }
}

// ---- rays

namespace {

// Whether what stopped a ray is sky: the brush the tree stopped it in, or the one just behind the
// surface it hit, carries the sky surface bit.
bool BlockedBySky(const TraceResult& trace, const Vec3& dir) {
    int leaf = trace.leaf;
    Vec3 point = trace.hit;
    if (trace.opaque) {
        point = Vec3MulAdd(trace.hit, 1.0f, dir);
        leaf = PointInLeaf(point);
    }
    int contents = 0, surfaceFlags = 0;
    return FindBrushAtPoint(point, leaf, 0.125f, 0, SURF_SKY, contents, surfaceFlags) >= 0;
}

// The distance along a ray of `length` at which light first gets filtered, to within a
// sixteenth of the length: the colour that gets through a part of the ray only falls as the
// part grows, so halving finds where it first falls.
float FilterDistance(const Vec3& origin, const Vec3& dir, float length, TraceWork& work) {
    float low = 0, high = length;
    for (int step = 0; step < 4; ++step) {
        float middle = 0.5f * (low + high);
        TraceResult part;
        TraceRay(origin, Vec3MulAdd(origin, middle, dir), part, work);
        bool filtered = part.blocked || part.color.x < 1 || part.color.y < 1 || part.color.z < 1;
        (filtered ? high : low) = middle;
    }
    return 0.5f * (low + high);
}

// Where a ray of `length` from origin is stopped and how much: opacity 1 for a wall, the share
// a filtering surface holds back, 0 for sky or nothing within the length.
struct RayHit {
    float distance = 0;
    float opacity = 0;
};

RayHit CastRay(const Vec3& origin, const Vec3& dir, float length, bool sky, TraceWork& work) {
    RayHit hit;
    TraceResult trace;
    TraceRay(origin, Vec3MulAdd(origin, length, dir), trace, work);
    if (trace.blocked) {
        if (!sky || !BlockedBySky(trace, dir)) {
            hit.distance = Vec3Length(trace.hit - origin);
            hit.opacity = 1;
        }
        return hit;
    }
    float through = (trace.color.x + trace.color.y + trace.color.z) * (1.0f / 3);
    if (through < 1) {
        hit.opacity = 1 - through;
        hit.distance = FilterDistance(origin, dir, length, work);
    }
    return hit;
}

}  // namespace

HemisphereOcclusion MeasureHemisphere(const DirtPass& pass, const Vec3& origin, const Vec3& normal,
                                      TraceWork& work) {
    HemisphereOcclusion result;
    const DirtSettings& o = pass.settings;
    const bool dirt = pass.dirt;
    const bool flood = pass.flood && o.floodlightDistance > 0;  // nothing blocks within no distance
    const float length = std::max(dirt ? o.dirtDepth : 0.0f, flood ? o.floodlightDistance : 0.0f);
    Vec3 unit;
    if ((!dirt && !flood) || !(Vec3Normalize(normal, unit) > 0.5f)) {
        return result;
    }
    const std::vector<DirtRay>& rays = DirtRays();
    std::vector<Vec3>& dirs = work.dirtDirections;
    dirs.resize(rays.size());
    SampleRayDirections(origin, unit, o.dirtMode == 1, dirs.data());

    // every direction stands for the same share of the hemisphere
    const float share = 1.0f / static_cast<float>(rays.size());
    float nearBlocked = 0, floodBlocked = 0;
    for (const Vec3& dir : dirs) {
        RayHit hit = CastRay(origin, dir, length, pass.sky, work);
        if (hit.opacity <= 0) {
            continue;
        }
        if (dirt && hit.distance < o.dirtDepth) {
            nearBlocked += hit.opacity * (1 - hit.distance / o.dirtDepth);
        }
        if (flood && hit.distance < o.floodlightDistance) {
            floodBlocked += hit.opacity;
        }
    }
    if (dirt && nearBlocked > 0) {
        float occlusion = o.dirtScale * std::pow(nearBlocked * share, o.dirtGain);
        result.dirt = 1 - std::clamp(occlusion, 0.0f, 1.0f);
    }
    if (flood) {
        result.open = std::max(0.0f, 1 - floodBlocked * share);
    }
    return result;
}

namespace {

Vec3 FloodlightOf(const DirtSettings& settings, float open) {
    return settings.floodlightColor * (settings.floodlightIntensity * open);
}

}  // namespace

Vec3 OccludeLuxelLight(const DirtPass& pass, RawLightmap& lm, size_t i, const Vec3& light, TraceWork& work) {
    if (bouncing) {
        return lm.luxelDirt.empty() ? light : light * lm.luxelDirt[i];
    }
    DirtPass own = pass;
    own.dirt = pass.dirt && !lm.noDirt;
    if (!own.dirt && !own.flood) {
        return light;
    }
    HemisphereOcclusion h = MeasureHemisphere(own, lm.luxelOrigins[i], lm.luxelNormals[i], work);
    Vec3 out = light;
    if (own.dirt) {
        out = light * h.dirt;
        if (lightOptions.bounce > 0) {
            if (lm.luxelDirt.size() != lm.luxelClusters.size()) {
                lm.luxelDirt.assign(lm.luxelClusters.size(), 1.0f);
            }
            lm.luxelDirt[i] = h.dirt;
        }
    }
    if (own.flood) {
        out += FloodlightOf(pass.settings, h.open);
    }
    return out;
}

Vec3 OccludeVertexLight(const DirtPass& pass, const ShaderInfo* si, const Vec3& origin, const Vec3& normal,
                        const Vec3& light, TraceWork& work) {
    DirtPass own = pass;
    own.dirt = pass.dirt && !(si != nullptr && si->noDirt);
    if (!own.dirt && !own.flood) {
        return light;
    }
    HemisphereOcclusion h = MeasureHemisphere(own, origin, normal, work);
    Vec3 out = own.dirt ? light * h.dirt : light;
    if (own.flood) {
        out += FloodlightOf(pass.settings, h.open);
    }
    return out;
}

Vec3 FloodlightAtGridPoint(const DirtPass& pass, const Vec3& point, TraceWork& work) {
    if (!pass.flood) {
        return Vec3{};
    }
    // a grid point has no surface of its own: it takes the hemisphere above it, as the floor
    // under it does
    DirtPass flood = pass;
    flood.dirt = false;
    HemisphereOcclusion h = MeasureHemisphere(flood, point, Vec3{0, 0, 1}, work);
    return FloodlightOf(pass.settings, h.open);
}

}  // namespace korvex
