// Ambient occlusion ("dirt") and the floodlight: short rays over the hemisphere above a sample
// tell how near and how much the level closes in on it.
//
// Dirt multiplies a sample's light (direct, bounced and ambient alike) by 1 - occlusion, where
// occlusion = scale x (the blocked share of the hemisphere, each hit weighted by its nearness
// 1 - distance / depth) ^ gain, held to 0..1. The floodlight adds colour x intensity x the share
// of the hemisphere that is open within its distance; it is measured by the same rays and is
// not darkened by the dirt again. Sky does not block a ray, a filtering surface blocks it by its
// opacity. Luxels and vertex-lit vertexes take both; the light grid takes only the floodlight.
#pragma once

#include <string>
#include <vector>

#include "common/shaders.h"
#include "common/vec_math.h"
#include "light/light_driver.h"
#include "light/light_raw.h"
#include "light/light_trace.h"

namespace korvex {

// LightOptions::dirtSwitches: the settings the command line gave, which the world keys leave.
constexpr unsigned DIRT_SWITCH_DIRTY = 0x1;
constexpr unsigned DIRT_SWITCH_MODE = 0x2;
constexpr unsigned DIRT_SWITCH_DEPTH = 0x4;
constexpr unsigned DIRT_SWITCH_SCALE = 0x8;
constexpr unsigned DIRT_SWITCH_GAIN = 0x10;
constexpr unsigned DIRT_SWITCH_FLOODLIGHT = 0x20;

// Rings of elevation the hemisphere's directions are laid on.
constexpr int DIRT_RINGS = 3;

// One direction of the hemisphere in the frame of a sample (z along its normal), with the band
// of its ring (z from zLow to zHigh) and the azimuth step between the directions of its ring,
// inside which a sample's own set may move it.
struct DirtRay {
    Vec3 dir;
    float zLow = 0;
    float zHigh = 0;
    float azimuthStep = 0;
};

// What the hemisphere above a sample gives: the factor on its light (1 - occlusion) and the
// share of the hemisphere open within the floodlight's distance.
struct HemisphereOcclusion {
    float dirt = 1;
    float open = 1;
};

// What the samples of one work item measure, found once for the item from the settings and
// the level: whether they are darkened, whether the floodlight is added (never in a radiosity
// bounce), and whether the level has sky, which a ray that reaches it must be told from a wall.
struct DirtPass {
    DirtSettings settings;  // the run's
    bool dirt = false;
    bool flood = false;
    bool sky = false;
};

// How many values the switch `arg` takes when it is one of "-dirty", "-dirtmode M",
// "-dirtdepth N", "-dirtscale F", "-dirtgain F", "-floodlight R G B DISTANCE INTENSITY";
// -1 for any other argument.
int DirtSwitchValueCount(const std::string& arg);

// Reads that switch at args[i] and its values (which the caller made sure are there) into
// lightOptions.dirt, advancing i past them, and prints its message. A value out of its range is held
// to it; fatal for a value that is no number.
void ScanDirtSwitch(const std::vector<std::string>& args, size_t& i);

// The run's settings: lightOptions.dirt with the world entity's "_dirt", "_dirtmode",
// "_dirtdepth", "_dirtscale", "_dirtgain" and "_floodlight" in those that no switch gave,
// printing each key's as its switch does.
DirtSettings ReadDirtWorldKeys();

// The pass of a phase from the run's settings (reads bouncing and lumpShaders).
DirtPass PrepareDirtPass(const DirtSettings& settings);

// The fixed directions of the hemisphere: the sky dome's of DIRT_RINGS rings from the horizon
// up, each with its directions evenly around it, more on the low rings, so that each stands for
// about the same solid angle. The same on every run.
const std::vector<DirtRay>& DirtRays();

// The world directions of the rays of a sample at `origin` facing the unit `normal`: the fixed
// set turned into the sample's frame, or with `perSample` a set of the sample's own (each
// direction moved inside its ring's cell by amounts drawn from the bits of origin), the same for
// the same origin on every run and thread. Writes DirtRays().size() directions.
void SampleRayDirections(const Vec3& origin, const Vec3& normal, bool perSample, Vec3* out);

// Casts the rays of the sample (of the current -dirtmode) and measures its dirt factor (with
// pass.dirt) and its open share (with pass.flood); the other stays 1. A normal shorter than a
// half (or no number) gives 1 and 1. Traces with the caller's work.
HemisphereOcclusion MeasureHemisphere(const DirtPass& pass, const Vec3& origin, const Vec3& normal,
                                      TraceWork& work);

// The light of luxel i of raw lightmap lm darkened by its dirt and with the floodlight added.
// The first pass measures the hemisphere (and keeps the dirt factor for the bounces when there
// will be any); a radiosity bounce darkens by the kept factor.
Vec3 OccludeLuxelLight(const DirtPass& pass, RawLightmap& lm, size_t i, const Vec3& light, TraceWork& work);

// The same for a vertex of a surface without a lightmap, measured anew each pass; `si` is the
// surface's shader (korvex_nodirt exempts it from the dirt).
Vec3 OccludeVertexLight(const DirtPass& pass, const ShaderInfo* si, const Vec3& origin, const Vec3& normal,
                        const Vec3& light, TraceWork& work);

// The floodlight's light at a light grid point, over the hemisphere above it; nothing in a bounce
// or without a floodlight (pass.flood).
Vec3 FloodlightAtGridPoint(const DirtPass& pass, const Vec3& point, TraceWork& work);

}  // namespace korvex
