// The light stage: switches, loading, the phases in order, and the write-back.
//
// Road: ScanLightOptions -> thread count, shaders, the compiled file and its entities ->
// SetupLightVerts -> trace structures -> raw lightmaps -> RunLightPasses (grid lattice, lights,
// light grid, luxels mapped, luxels lit, vertex light) -> RunRadiosity (the bounces, each
// stored and written first) -> StoreSurfaceLightmaps -> SaveBSPFile.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/bsp_file.h"
#include "common/run_report.h"
#include "common/shaders.h"
#include "common/vec_math.h"
#include "light/light_minimum.h"

namespace korvex {

struct LightPassCounts;  // what the lighting passes counted; defined with the raw lightmaps

// Surfaces the light stage's per-surface tables can hold.
constexpr size_t MAX_LIGHT_SURFACES = 131072;

// Ambient occlusion ("dirt") and the floodlight: the switches set them, and the world keys set
// what the switches did not.
struct DirtSettings {
    bool dirty = false;                // -dirty, world "_dirt"
    int dirtMode = 0;                  // -dirtmode: 0 one fixed set of directions, 1 a set per sample
    float dirtDepth = 128;             // -dirtdepth, world "_dirtdepth": how far the rays reach
    float dirtScale = 1;               // -dirtscale, world "_dirtscale"
    float dirtGain = 1;                // -dirtgain, world "_dirtgain"
    bool floodlight = false;           // -floodlight, world "_floodlight"
    Vec3 floodlightColor;              // largest channel 1
    float floodlightDistance = 0;      // how far the hemisphere must be open
    float floodlightIntensity = 0;
};

// The settings of a light run; each field starts at its default and changes only through a
// switch. Once scanned they are only read: what a run works out from them and from the level's
// world keys lives in its LightRun.
struct LightOptions {
    float areaScale = 0.25f;           // -area
    float pointScale = 7500;           // -point
    int bounce = 0;                    // -bounce
    int superSample = 1;               // -super, -supersample, -extra, -extrawide; used held (HeldSuperSample)
    bool lightmapFilter = false;       // -filter, -extrawide
    int shadeAngleDegrees = 0;         // -shadeangle
    bool phongShading = false;         // -shade, -shadeangle
    float subdivideThreshold = 1.0f;   // -thresh; the passes compare its square (SquaredSubdivideThreshold)
    int approximateTolerance = 0;      // -approx
    bool sunOnly = false;              // -sunonly
    bool noCollapse = false;           // -nocollapse
    bool bounceGrid = false;           // -bouncegrid
    bool smoothShadows = false;        // -smooth
    bool fastMode = false;             // -fast
    bool fastGrid = false;             // -fast, -fastgrid
    bool fastBounce = false;           // -fast, -fastbounce
    bool cheapMode = false;            // -cheap
    bool cheapGrid = false;            // -cheap, -cheapgrid
    bool normalmapMode = false;        // -normalmap
    bool triangleSoup = false;         // -trisoup
    bool debugLightmaps = false;       // -debug
    bool debugSurfaces = false;        // -debugsurfaces
    bool debugUnused = false;          // -debugunused
    bool exportLightmaps = false;      // -export
    bool noTrace = false;              // -notrace
    bool patchShadowCasting = false;   // -patchshadows
    bool noGridLighting = false;       // -nogrid
    bool noVertexLighting = false;     // -novertex
    bool lightmapBorder = false;       // -border
    bool noSurfaceTrace = false;       // -nosurf: traces stop after the tree and test no surface
    bool dumpRadiosity = false;        // -dump
    int sampleSize = 16;               // -samplesize; the light stage itself does not read it
    Vec3 gridSize = {64, 64, 128};     // the world's "_gridsize" / "gridsize" where it has one
    DirtSettings dirt;                 // -dirty, -dirtmode, -dirtdepth, -dirtscale, -dirtgain, -floodlight
    unsigned dirtSwitches = 0;         // DIRT_SWITCH_* bits of the settings the command line gave
};

// What one light run takes from the level's world keys on top of its options, read once after
// loading and handed to the passes, so that the options stay as they were scanned and the
// passes could run again from them with the same result.
struct LightRun {
    Vec3 gridSize;          // the grid spacing asked for: the option, or the world's key
    MinimumLight minimum;   // the world's floors of stored light
    DirtSettings dirt;      // the switches' settings, with the world keys where no switch spoke
};

// The square of the "-thresh" setting: the luxel mapping and the vertex approximation compare
// it with squared edge lengths in luxels.
inline float SquaredSubdivideThreshold(const LightOptions& o) { return o.subdivideThreshold * o.subdivideThreshold; }

// The supersampling of the raw lightmaps: the setting held to 1 .. 8 (SetupSurfaceLightmaps
// warns when it is above 8).
inline int HeldSuperSample(const LightOptions& o) { return o.superSample < 1 ? 1 : (o.superSample > 8 ? 8 : o.superSample); }

// ---- owned here: the settings and the light stage's vertex copy
extern LightOptions lightOptions;
extern Vec3 ambientColor;  // world "_color" x "ambient"; zero in radiosity bounces
extern bool bouncing;      // set while a radiosity bounce runs
// A copy of lumpDrawVerts with brush-model origins added to the positions; all lighting reads
// positions and normals from here. Size: numLumpDrawVerts.
extern std::vector<DrawVert> lightVerts;
// Per draw surface (at most MAX_LIGHT_SURFACES, one entry each): the origin of the brush model
// it belongs to, and 1 when that model has an "origin".
extern std::vector<Vec3> surfaceOrigins;
extern std::vector<int> surfaceOriginFlags;

// Runs the light stage on `args` (args[0] is the stage word and is skipped): switches, loading,
// the phases and the write-back of the compiled file. Prints the usage text for a bad command
// line (see ScanLightOptions); fatal (status 1) for a file that cannot be read or is damaged,
// which stays untouched on disk. Returns 0 after a complete run.
int RunLightStage(const std::vector<std::string>& args);

// Walks the switches from args[1] into lightOptions (printing their messages) and returns the
// map argument. Prints the usage text when there is no map name, when anything follows it, or
// when a switch is unknown or lacks its value, and then ends the run: with status 0 when nothing
// followed the mode word, else fatal (status 1) naming the fault.
std::string ScanLightOptions(const std::vector<std::string>& args);

// How many words follow `word` as its value when it is a switch of the light stage (0, 1, or 5
// for "-floodlight"), or -1 when it is none.
int LightOptionValues(const std::string& word);

// The usage text of the light stage, one message.
void PrintLightUsage();

// The run's settings from the world entity: "_gridsize" (or "gridsize") over the option, printing
// the grid size line when either is set, then the minimum light keys and the dirt keys
// (ReadMinimumLightKeys, ReadDirtWorldKeys).
LightRun ReadWorldLightKeys();

// True when the vertexes of each of the first numSurfaces draw surfaces come after those of the
// surfaces before it, as the compile stage writes them, so that no vertex belongs to two
// surfaces and work per surface may write its vertexes side by side. A damaged file where
// surfaces share vertexes is worked in surface order instead.
bool SurfaceVertexRangesApart(size_t numSurfaces);

// Copies lumpDrawVerts into lightVerts and moves the vertexes of every brush model that has an
// "origin" by it, recording the origins in surfaceOrigins. Model numbers outside the models
// lump are ignored.
void SetupLightVerts();

// Checks every number of the loaded compiled file that the light stage follows (ranges of
// surfaces, vertexes, indexes, shaders, nodes, leafs, brushes, sides, planes, the visibility
// header). Fatal "<file>: damaged compiled file (...)" naming the first bad record.
void CheckLightInput(const std::string& path);

// Everything after the scan of the switches: loading the compiled file of `mapArg`, the phases
// and the write-back, from lightOptions (only read) and the light tables as a fresh process
// has them. Fatal as RunLightStage. Returns 0 after a complete run.
int LightLevel(const std::string& mapArg);

// Runs the lighting phases of the direct light: smoothing, the grid lattice, ambient, lights,
// the light grid, luxel mapping, illumination and vertex light, adding what they count to the
// run's totals. Returns true when the grid's spacing was widened to fit (PrepareLightGrid).
bool RunLightPasses(const LightRun& run, LightPassCounts& totals);

// One pass over every raw lightmap on the worker pool, then over every draw surface's
// vertexes, each with its banner and the run's totals so far: the lit luxels and vertexes add
// up over the bounces, the light lists' culls start again with each lightmap pass. Radiosity
// reruns both.
void IlluminateLightmapsPhase(const LightRun& run, LightPassCounts& totals);
void IlluminateVertexesPhase(const LightRun& run, LightPassCounts& totals);

// Applies `work` to every item 0 .. count-1 on the worker pool, in runs of neighbouring items,
// without progress output; with the thread count unset (a test's direct call) on the calling
// thread. For setup and storing steps whose items write only their own data.
void RunLightWorkItems(int count, const std::function<void(int item)>& work);

// The shader record of each shader number of the compiled file, found on its first use: a pass
// over the surfaces looks each name up once instead of once per surface, and the first uses
// (which load the images and print their warnings) come in the same order. The name is read
// up to its NUL or the end of its field, whichever comes first.
class LumpShaderInfos {
public:
    LumpShaderInfos() : infos_(lumpShaders.size(), nullptr) {}
    // shaderNum must lie inside lumpShaders.
    ShaderInfo* operator[](int shaderNum);

private:
    std::vector<ShaderInfo*> infos_;
};

// Restores every setting and empties every table of the light stage (tests, benchmarks).
void ResetLightState();

// Empties every table of the light stage and leaves the settings as they are, so that a second
// LightLevel from the same settings starts as the first did (tests).
void ResetLightTables();

}  // namespace korvex
