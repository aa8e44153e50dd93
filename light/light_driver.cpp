#include "light/light_driver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/entities.h"
#include "common/feedback.h"
#include "common/mesh.h"
#include "common/messages.h"
#include "common/option_values.h"
#include "common/shaders.h"
#include "common/util.h"
#include "common/work_items.h"
#include "light/light_raw.h"
#include "light/light_sample.h"
#include "light/light_sources.h"
#include "light/light_store.h"
#include "light/light_sun.h"
#include "light/light_trace.h"
#include "light/lightmap_io.h"

namespace korvex {

LightOptions lightOptions;
Vec3 ambientColor;
bool bouncing = false;
std::vector<DrawVert> lightVerts;
std::vector<Vec3> surfaceOrigins;
std::vector<int> surfaceOriginFlags;

void PrintLightUsage() {
    PrintMessage(
        "usage: korvex -light [-<switch> [-<switch> ...]] <mapname>\n"
        "\n"
        "Switches:\n"
        "   v              = verbose output\n"
        "   threads <X>    = set number of threads to X\n"
        "   area <V>       = set the area light scale to V\n"
        "   point <W>      = set the point light scale to W\n"
        "   bounce <B>     = bounce light B times (radiosity)\n"
        "   smooth         = subsample shadow edges (antialiasing)\n"
        "   fast           = fast mode (potentially dimmer in some cases)\n"
        "   fastgrid       = fast mode for lightgrid calcs (helps large maps)\n"
        "   fastbounce     = fast mode for radiosity\n"
        "   cheap          = cheap mode (stop calculating after RGB >= 255\n"
        "   cheapgrid      = cheap mode for lightgrid calcs (helps large maps)\n"
        "   notrace        = don't cast any shadows\n"
        "   extra          = enable super sampling for anti-aliasing\n"
        "   extrawide      = same as extra but smoothen more\n"
        "   nogrid         = don't calculate light grid for dynamic model lighting\n"
        "   novertex       = don't calculate vertex lighting\n"
        "   samplesize <N> = set the lightmap pixel size to NxN units\n");
}

namespace {

[[noreturn]] void UsageExit() {
    PrintLightUsage();
    DisconnectEditor();
    std::exit(0);
}

// The switches without a value: the setting each turns on and its message.
struct FlagSwitch {
    const char* name;
    bool LightOptions::*setting;
    const char* message;
};

constexpr FlagSwitch FLAG_SWITCHES[] = {
    {"-filter", &LightOptions::lightmapFilter, "Lightmap filtering enabled\n"},
    {"-sunonly", &LightOptions::sunOnly, "Only computing sunlight\n"},
    {"-nocollapse", &LightOptions::noCollapse, "Identical lightmap collapsing disabled\n"},
    {"-shade", &LightOptions::phongShading, "Phong shading enabled\n"},
    {"-smooth", &LightOptions::smoothShadows, "Smoothing enabled\n"},
    {"-fastgrid", &LightOptions::fastGrid, "Fast grid lighting enabled\n"},
    {"-fastbounce", &LightOptions::fastBounce, "Fast bounce mode enabled\n"},
    {"-cheapgrid", &LightOptions::cheapGrid, "Cheap grid mode enabled\n"},
    {"-normalmap", &LightOptions::normalmapMode, "Storing normal map instead of lightmap\n"},
    {"-trisoup", &LightOptions::triangleSoup, "Converting brush faces to triangle soup\n"},
    {"-debug", &LightOptions::debugLightmaps, "Lightmap debugging enabled\n"},
    {"-debugsurfaces", &LightOptions::debugSurfaces, "Lightmap surface debugging enabled\n"},
    {"-debugunused", &LightOptions::debugUnused, "Unused luxel debugging enabled\n"},
    {"-export", &LightOptions::exportLightmaps, "Exporting lightmaps\n"},
    {"-notrace", &LightOptions::noTrace, "No occlusion tracing\n"},
    {"-patchshadows", &LightOptions::patchShadowCasting, "Patch shadow casting enabled\n"},
    {"-novertex", &LightOptions::noVertexLighting, "no vertex lighting = true\n"},
    {"-nogrid", &LightOptions::noGridLighting, "no grid lighting = true\n"},
    {"-border", &LightOptions::lightmapBorder, "Adding debug border to lightmaps\n"},
    {"-dump", &LightOptions::dumpRadiosity, "Dumping radiosity lights into numbered prefabs\n"},
};

bool ScanFlagSwitch(const std::string& arg) {
    for (const FlagSwitch& s : FLAG_SWITCHES) {
        if (arg == s.name) {
            lightOptions.*s.setting = true;
            PrintMessage("%s", s.message);
            return true;
        }
    }
    return false;
}

// The switches that set several settings or read a value; false for any other argument.
bool ScanValueSwitch(const std::vector<std::string>& args, size_t& i) {
    const std::string& arg = args[i];
    LightOptions& o = lightOptions;
    if (i + 1 >= args.size() &&
        (arg == "-tempname" || arg == "-threads" || arg == "-area" || arg == "-point" || arg == "-bounce" ||
         arg == "-supersample" || arg == "-super" || arg == "-shadeangle" || arg == "-thresh" || arg == "-approx" ||
         arg == "-samplesize")) {
        UsageExit();
    }
    if (arg == "-tempname") {
        ++i;
    } else if (arg == "-v") {
        verbose = true;
    } else if (arg == "-threads") {
        SetThreadCountOption(OptionValue(args, i));
    } else if (arg == "-area") {
        o.areaScale *= RealValue(arg, OptionValue(args, i));
        PrintMessage("area light scaling at %f\n", o.areaScale);
    } else if (arg == "-point") {
        o.pointScale *= RealValue(arg, OptionValue(args, i));
        PrintMessage("point light scaling at %f\n", o.pointScale);
    } else if (arg == "-bounce") {
        int b = IntegerValue(arg, OptionValue(args, i));
        o.bounce = b < 0 ? 0 : b;
        if (b > 0) {
            PrintMessage("Radiosity enabled with %d bounce(s)\n", b);
        }
    } else if (arg == "-supersample" || arg == "-super") {
        int n = IntegerValue(arg, OptionValue(args, i));
        o.superSample = n < 1 ? 1 : n;
        if (n > 1) {
            PrintMessage("Supersampling enabled with %d sample(s) per lightmap texel\n", n * n);
        }
    } else if (arg == "-shadeangle") {
        int a = IntegerValue(arg, OptionValue(args, i));
        o.shadeAngleDegrees = a < 0 ? 0 : a;
        if (a > 0) {
            o.phongShading = true;
            PrintMessage("Phong shading enabled with a breaking angle of %d degrees\n", a);
        }
    } else if (arg == "-thresh") {
        float t = RealValue(arg, OptionValue(args, i));
        o.subdivideThreshold = t < 0 ? 1.0f : t;
        if (t >= 0) {
            PrintMessage("Subdivision threshold set at %.3f\n", t);
        }
    } else if (arg == "-approx") {
        int n = IntegerValue(arg, OptionValue(args, i));
        o.approximateTolerance = n < 0 ? 0 : n;
        if (n > 0) {
            PrintMessage("Approximating lightmaps within a byte tolerance of %d\n", n);
        }
    } else if (arg == "-bouncegrid") {
        o.bounceGrid = true;
        if (o.bounce > 0) {
            PrintMessage("Grid lighting with radiosity enabled\n");
        }
    } else if (arg == "-fast") {
        o.fastMode = o.fastGrid = o.fastBounce = true;
        PrintMessage("Fast mode enabled\n");
    } else if (arg == "-cheap") {
        o.cheapMode = o.cheapGrid = true;
        PrintMessage("Cheap mode enabled\n");
    } else if (arg == "-extra") {
        o.superSample = 2;
        PrintMessage("Extra detail tracing\n");
    } else if (arg == "-extrawide") {
        o.superSample = 2;
        o.lightmapFilter = true;
        PrintMessage("Extra wide detail tracing\n");
    } else if (arg == "-samplesize") {
        int n = IntegerValue(arg, OptionValue(args, i));
        o.sampleSize = n < 1 ? 1 : n;
        PrintMessage("lightmap sample size is %dx%d units\n", o.sampleSize, o.sampleSize);
    } else if (arg == "-nosurf") {
        noSurfaceTrace = true;
        PrintMessage("Not tracing against surfaces\n");
    } else {
        return false;
    }
    return true;
}

void CheckRange(const std::string& path, bool ok, const char* what, size_t record) {
    if (!ok) {
        FatalError("%s: damaged compiled file (%s %zu out of range)", path.c_str(), what, record);
    }
}

bool InRange(int64_t first, int64_t count, size_t size) {
    return first >= 0 && count >= 0 && first + count <= static_cast<int64_t>(size);
}

}  // namespace

std::string ScanLightOptions(const std::vector<std::string>& args) {
    size_t i = 1;
    for (; i < args.size(); ++i) {
        if (!ScanFlagSwitch(args[i]) && !ScanValueSwitch(args, i)) {
            break;
        }
    }
    if (i + 1 != args.size()) {
        UsageExit();
    }
    return args[i];
}

void ReadWorldLightKeys() {
    if (entities.empty()) {
        return;
    }
    const Entity& world = entities[0];
    std::string value = EntityKeyValue(world, "_gridsize");
    if (value.empty()) {
        value = EntityKeyValue(world, "gridsize");
    }
    if (!value.empty()) {
        Vec3& g = lightOptions.gridSize;
        std::sscanf(value.c_str(), "%f %f %f", &g.x, &g.y, &g.z);
        PrintMessage("grid size = {%1.1f, %1.1f, %1.1f}\n", g.x, g.y, g.z);
    }
}

void SetupLightVerts() {
    lightVerts = lumpDrawVerts;
    surfaceOrigins.assign(MAX_LIGHT_SURFACES, Vec3{});
    surfaceOriginFlags.assign(MAX_LIGHT_SURFACES, 0);
    for (const Entity& e : entities) {
        const std::string& model = EntityKeyValue(e, "model");
        if (model.empty() || model[0] != '*') {
            continue;
        }
        int num = std::atoi(model.c_str() + 1);
        if (num < 0 || static_cast<size_t>(num) >= lumpModels.size()) {
            continue;
        }
        if (EntityKeyValue(e, "origin").empty()) {
            continue;
        }
        Vec3 origin;
        LightKeyVector(e, "origin", origin);
        const BSPModel& m = lumpModels[num];
        for (int s = 0; s < m.numSurfaces && static_cast<size_t>(m.firstSurface + s) < MAX_LIGHT_SURFACES; ++s) {
            surfaceOrigins[m.firstSurface + s] = origin;
            surfaceOriginFlags[m.firstSurface + s] = 1;
        }
    }
    for (size_t s = 0; s < lumpDrawSurfaces.size() && s < MAX_LIGHT_SURFACES; ++s) {
        const BSPDrawSurface& ds = lumpDrawSurfaces[s];
        for (int k = 0; k < ds.numVerts; ++k) {
            DrawVert& v = lightVerts[ds.firstVert + k];
            for (int c = 0; c < 3; ++c) {
                v.xyz[c] += surfaceOrigins[s][c];
            }
        }
    }
}

namespace {

void CheckSurfaceNumbers(const std::string& path) {
    CheckRange(path, lumpDrawSurfaces.size() <= MAX_LIGHT_SURFACES, "draw surface count", lumpDrawSurfaces.size());
    for (size_t n = 0; n < lumpDrawSurfaces.size(); ++n) {
        const BSPDrawSurface& ds = lumpDrawSurfaces[n];
        CheckRange(path, ds.shaderNum >= 0 && static_cast<size_t>(ds.shaderNum) < lumpShaders.size(),
                   "draw surface shader", n);
        CheckRange(path, InRange(ds.firstVert, ds.numVerts, lumpDrawVerts.size()), "draw surface vertexes", n);
        CheckRange(path, InRange(ds.firstIndex, ds.numIndexes, lumpDrawIndexes.size()), "draw surface indexes", n);
        // a planar patch keeps its lightmap steps where a triangle list would be
        for (int k = 0; ds.surfaceType != MST_PATCH && k < ds.numIndexes; ++k) {
            int32_t index = lumpDrawIndexes[ds.firstIndex + k];
            CheckRange(path, index >= 0 && index < ds.numVerts, "draw surface index", n);
        }
        if (ds.surfaceType == MST_PATCH) {
            CheckRange(path,
                       ds.patchWidth >= 1 && ds.patchHeight >= 1 && ds.patchWidth <= MAX_EXPANDED_AXIS &&
                           ds.patchHeight <= MAX_EXPANDED_AXIS &&
                           static_cast<int64_t>(ds.patchWidth) * ds.patchHeight <= ds.numVerts,
                       "patch size of draw surface", n);
        }
    }
    // the world's bounds size the trace's search grids: they must be a real box
    if (!lumpModels.empty()) {
        const BSPModel& world = lumpModels[0];
        bool box = true;
        for (int k = 0; k < 3; ++k) {
            box = box && std::isfinite(world.mins[k]) && std::isfinite(world.maxs[k]) && world.mins[k] <= world.maxs[k];
        }
        CheckRange(path, box, "world bounds of model", 0);
    }
    for (size_t m = 0; m < lumpModels.size(); ++m) {
        CheckRange(path, InRange(lumpModels[m].firstSurface, lumpModels[m].numSurfaces, lumpDrawSurfaces.size()),
                   "model surfaces", m);
        CheckRange(path, InRange(lumpModels[m].firstBrush, lumpModels[m].numBrushes, lumpBrushes.size()),
                   "model brushes", m);
    }
}

void CheckBrushNumbers(const std::string& path) {
    for (size_t b = 0; b < lumpBrushes.size(); ++b) {
        CheckRange(path, InRange(lumpBrushes[b].firstSide, lumpBrushes[b].numSides, lumpBrushSides.size()),
                   "brush sides", b);
    }
    for (size_t s = 0; s < lumpBrushSides.size(); ++s) {
        const BSPBrushSide& side = lumpBrushSides[s];
        CheckRange(path, side.planeNum >= 0 && static_cast<size_t>(side.planeNum) < lumpPlanes.size(),
                   "brush side plane", s);
        CheckRange(path, side.shaderNum >= 0 && static_cast<size_t>(side.shaderNum) < lumpShaders.size(),
                   "brush side shader", s);
    }
}

// The cluster count of the visibility header, 0 without visibility.
int CheckVisibilityHeader(const std::string& path) {
    if (lumpVisBytes.size() <= 8) {
        return 0;
    }
    int32_t header[2];
    std::memcpy(header, lumpVisBytes.data(), sizeof(header));
    CheckRange(path,
               header[0] >= 0 && header[1] >= 0 &&
                   8 + static_cast<int64_t>(header[0]) * header[1] <= static_cast<int64_t>(lumpVisBytes.size()) &&
                   static_cast<int64_t>(header[1]) * 8 >= header[0],
               "visibility header", 0);
    return header[0];
}

void CheckTreeNumbers(const std::string& path) {
    // children point forward in the node table, so a walk from node 0 always ends
    for (size_t n = 0; n < lumpNodes.size(); ++n) {
        const BSPNode& node = lumpNodes[n];
        CheckRange(path, node.planeNum >= 0 && static_cast<size_t>(node.planeNum) < lumpPlanes.size(), "node plane",
                   n);
        for (int32_t child : node.children) {
            bool ok = child >= 0 ? static_cast<size_t>(child) > n && static_cast<size_t>(child) < lumpNodes.size()
                                 : static_cast<size_t>(-(static_cast<int64_t>(child) + 1)) < lumpLeafs.size();
            CheckRange(path, ok, "node child", n);
        }
    }
    // a world without nodes is its one leaf 0, which must be there
    CheckRange(path, !lumpLeafs.empty(), "leaf count", lumpLeafs.size());
    int numClusters = CheckVisibilityHeader(path);
    for (size_t l = 0; l < lumpLeafs.size(); ++l) {
        const BSPLeaf& leaf = lumpLeafs[l];
        CheckRange(path, InRange(leaf.firstLeafSurface, leaf.numLeafSurfaces, lumpLeafSurfaces.size()),
                   "leaf surfaces", l);
        CheckRange(path, InRange(leaf.firstLeafBrush, leaf.numLeafBrushes, lumpLeafBrushes.size()), "leaf brushes",
                   l);
        CheckRange(path, leaf.cluster >= -1 && (lumpVisBytes.size() <= 8 || leaf.cluster < numClusters),
                   "leaf cluster", l);
    }
    for (size_t k = 0; k < lumpLeafSurfaces.size(); ++k) {
        CheckRange(path, lumpLeafSurfaces[k] >= 0 && static_cast<size_t>(lumpLeafSurfaces[k]) < lumpDrawSurfaces.size(),
                   "leaf surface", k);
    }
    for (size_t k = 0; k < lumpLeafBrushes.size(); ++k) {
        CheckRange(path, lumpLeafBrushes[k] >= 0 && static_cast<size_t>(lumpLeafBrushes[k]) < lumpBrushes.size(),
                   "leaf brush", k);
    }
}

}  // namespace

void CheckLightInput(const std::string& path) {
    CheckSurfaceNumbers(path);
    CheckBrushNumbers(path);
    CheckTreeNumbers(path);
}

namespace {

// The raw lightmaps largest first: workers take the big ones while the rest are still queued,
// so no worker is left with one big lightmap at the end. Each item writes only its own
// lightmap, so the order does not change the result.
std::vector<int> LargestRawLightmapsFirst() {
    std::vector<int> order(rawLightmaps.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = static_cast<int>(i);
    }
    std::stable_sort(order.begin(), order.end(), [](int a, int b) {
        return rawLightmaps[a].sw * rawLightmaps[a].sh > rawLightmaps[b].sw * rawLightmaps[b].sh;
    });
    return order;
}

// One item per raw lightmap, largest first, with the one TraceWork of each worker, made when
// the worker starts and reused for all its items.
template <typename Work>
void RunRawLightmapWorkers(Work&& work) {
    std::vector<int> order = LargestRawLightmapsFirst();
    RunWorkers(static_cast<int>(order.size()), true, [&work, &order](int) {
        TraceWork trace;
        for (int item = NextWorkItem(); item != -1; item = NextWorkItem()) {
            work(order[item], trace);
        }
    });
}

void ReadAmbientColor() {
    ambientColor = Vec3{};
    if (entities.empty()) {
        return;
    }
    Vec3 color;
    LightKeyVector(entities[0], "_color", color);
    ambientColor = color * LightKeyFloat(entities[0], "ambient");
}

}  // namespace

void RunLightPasses() {
    if (lightOptions.phongShading) {
        PrintMessage("--- SmoothNormals ---\n");
        SmoothNormals();
    }
    ReadAmbientColor();

    PrintLevel(MSG_VERBOSE, "--- CreateLights ---\n");
    LightsFromEntities();
    LightsFromSurfaces();
    PrintMessage("%9d point lights\n", numPointLights.load());
    PrintMessage("%9d diffuse (area) lights\n", numAreaLights.load());
    // the grid's envelope pass still runs, since it removes the lights that do not light the
    // grid for the rest of the run; the grid itself is not lit by this build
    if (!lightOptions.noGridLighting) {
        SetupEnvelopes(true, lightOptions.fastGrid);
        PrintMessage("light grid not computed\n");
    }

    lightOptions.subdivideThreshold *= lightOptions.subdivideThreshold;
    PrintMessage("--- MapRawLightmap ---\n");
    RunRawLightmapWorkers([](int n, TraceWork&) { MapRawLightmap(n); });
    PrintMessage("%9d luxels\n", numLuxels.load());
    PrintMessage("%9d luxels mapped\n", numLuxelsMapped.load());
    PrintMessage("%9d luxels occluded\n", numLuxelsOccluded.load());

    SetupEnvelopes(false, lightOptions.fastMode);
    ResetLightCullCounters();
    PrintMessage("--- IlluminateRawLightmap ---\n");
    RunRawLightmapWorkers([](int n, TraceWork& work) { IlluminateRawLightmap(n, work); });
    PrintMessage("%9d luxels illuminated\n", numLuxelsIlluminated.load());
    PrintMessage("%9d vertexes illuminated\n", numVertexesIlluminated.load());

    PrintMessage("--- IlluminateVertexes ---\n");
    vertexLightComputed.assign(lightVerts.size(), 0);
    RunWorkItems(static_cast<int>(lumpDrawSurfaces.size()), true, [](int n) { IlluminateLightmappedVertexes(n); });
    PrintMessage("%9d vertexes illuminated\n", numVertexesIlluminated.load());
    PrintMessage("vertexes of surfaces without a lightmap not lit\n");
    PrintLevel(MSG_VERBOSE, "%9d lights plane culled\n", lightsPlaneCulled.load());
    PrintLevel(MSG_VERBOSE, "%9d lights envelope culled\n", lightsEnvelopeCulled.load());
    PrintLevel(MSG_VERBOSE, "%9d lights bounds culled\n", lightsBoundsCulled.load());
    PrintLevel(MSG_VERBOSE, "%9d lights cluster culled\n", lightsClusterCulled.load());
    if (lightOptions.bounce > 0) {
        PrintMessage("radiosity not computed\n");
    }
}

int RunLightStage(const std::vector<std::string>& args) {
    PrintMessage("----- Lighting ----\n");
    verbose = false;
    std::string mapArg = ScanLightOptions(args);

    if (threadCount == -1) {
        SetDefaultThreadCount();
    }
    double start = ElapsedSeconds();
    std::string path = AbsolutePathOfArg(mapArg);
    RemoveExtension(path);
    path += ".bsp";
    ReadShaderScripts();
    PrintMessage("reading %s\n", path.c_str());
    LoadBSPFile(path);
    ParseEntityText();
    CheckLightInput(path);
    ReadWorldLightKeys();

    SetupLightVerts();
    BuildTraceTree();
    SetupBrushes();
    SetupClusters();
    SetupSurfaceLightmaps();
    RunLightPasses();
    StoreSurfaceLightmaps();
    if (lightOptions.exportLightmaps) {
        ExportLightmaps(path);
    }
    PrintMessage("writing %s\n", path.c_str());
    SaveBSPFile(path);
    PrintMessage("%5.0f seconds elapsed\n", ElapsedSeconds() - start);
    return 0;
}

void ResetLightState() {
    lightOptions = LightOptions{};
    ambientColor = Vec3{};
    bouncing = false;
    lightVerts.clear();
    surfaceOrigins.clear();
    surfaceOriginFlags.clear();
    ResetLights();
    ResetRawLightmaps();
    ResetLightmapStore();
    ResetLightCullCounters();
    ResetTraceTables();
    ResetSun();
}

}  // namespace korvex
