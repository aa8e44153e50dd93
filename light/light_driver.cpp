/*
 * Turns a command line and a compiled level into a lit level saved under the same name.
 * RunLightStage has the words scanned into the global lightOptions, then LightLevel loads and
 * checks the file and fills the tables that the lighting passes share as globals. What the level's
 * own keys add travels beside them in a LightRun, and what the workers count is summed in one
 * LightPassCounts. Order matters: numbers are checked before they are used as indexes, luxels are
 * mapped before they are lit, and the surfaces' envelopes are set up only once the grid has been
 * traced.
 */
#include "light/light_driver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/bsp_check.h"
#include "common/entities.h"
#include "common/feedback.h"
#include "common/mesh.h"
#include "common/messages.h"
#include "common/option_values.h"
#include "common/shaders.h"
#include "common/util.h"
#include "common/work_items.h"
#include "light/light_dirt.h"
#include "light/light_entities.h"
#include "light/light_entity_shadows.h"
#include "light/light_grid.h"
#include "light/light_minimum.h"
#include "light/light_radiosity.h"
#include "light/light_raw.h"
#include "light/light_sample.h"
#include "light/light_sources.h"
#include "light/light_store.h"
#include "light/light_sun.h"
#include "light/light_trace.h"
#include "light/light_vertex.h"
#include "light/lightmap_io.h"

namespace korvex {

LightOptions lightOptions;
Vec3 ambientColor;
bool bouncing = false;
std::vector<DrawVert> lightVerts;
std::vector<Vec3> surfaceOrigins;
std::vector<int> surfaceOriginFlags;

// The whole text is handed to PrintMessage as its format string, so a literal percent sign added
// to it would have to be doubled.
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
        "   samplesize <N> = set the lightmap pixel size to NxN units\n"
        "   dirty          = ambient occlusion: darken corners, creases and undersides\n"
        "   dirtmode <M>   = occlusion rays: 0 one fixed set (default), 1 a set per sample\n"
        "   dirtdepth <N>  = occlusion rays reach N units (default 128)\n"
        "   dirtscale <F>  = scale the occlusion by F (default 1)\n"
        "   dirtgain <F>   = raise the occlusion to the power F (default 1)\n"
        "   floodlight <R> <G> <B> <D> <I> = soft light of colour RGB, intensity I, from what is open within D units\n");
}

namespace {

// The usage text, then the end of the run: with status 0 when the command line named nothing
// after the mode word (a request for the usage), else status 1 with what was wrong with it, so
// that a build script can tell a typo from a lit level.
[[noreturn]] void UsageExit(const std::vector<std::string>& args, const std::string& fault) {
    PrintLightUsage();
    if (args.size() <= 1) {
        DisconnectEditor();
        EndProcess(0);
    }
    // The fault may quote words from the command line, so it goes through "%s": a percent sign
    // typed by the user is then printed and not read as a conversion.
    FatalError("%s", fault.c_str());
}

// Switches without a value: the setting each turns on and the line it prints.
const FlagOption<LightOptions> kLightFlags[] = {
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
    {"-nosurf", &LightOptions::noSurfaceTrace, "Not tracing against surfaces\n"},
    {"-dump", &LightOptions::dumpRadiosity, "Dumping radiosity lights into numbered prefabs\n"},
};

// The switches that read the word after them, and those without a value outside kLightFlags
// (the dirt switches, which may read several, are read by ScanDirtSwitch).
const char* const kLightValueOptions[] = {"-tempname", "-threads", "-area",  "-point",  "-bounce",    "-supersample",
                                          "-super",    "-shadeangle", "-thresh", "-approx", "-samplesize"};
const char* const kLightOtherFlags[] = {"-v", "-bouncegrid", "-fast", "-cheap", "-extra", "-extrawide"};

// SetFlag serves the first list, while the other two only tell how many words a switch takes;
// ScanValueSwitch does their work. A new switch with a value therefore needs both an entry in
// kLightValueOptions and a branch there: without the entry a missing value is not caught up front
// and LightOptionValues does not know the switch.
const OptionTable<LightOptions> kLightOptions{kLightFlags, kLightValueOptions, kLightOtherFlags};

// The switches that set several settings or read a value; false for any other argument.
bool ScanValueSwitch(const std::vector<std::string>& args, size_t& i) {
    const std::string& arg = args[i];
    LightOptions& o = lightOptions;
    if (int values = DirtSwitchValueCount(arg); values >= 0) {
        // The last value stands at i + values, which must still be inside args. With "-floodlight"
        // (five values) at i = 1, six words in all give 1 + 5 >= 6, one value short; with seven
        // words the values fit and ScanLightOptions then finds that no level is left.
        if (i + static_cast<size_t>(values) >= args.size()) {
            UsageExit(args, FormatString("Out of arguments: No value specified after %s", arg.c_str()));
        }
        ScanDirtSwitch(args, i);
        return true;
    }
    if (i + 1 >= args.size() && kLightOptions.ValueWords(arg) == 1) {
        UsageExit(args, FormatString("Out of arguments: No value specified after %s", arg.c_str()));
    }
    // The word after it is stepped over and no setting changes; without this branch that word
    // would be taken for the level.
    if (arg == "-tempname") {
        ++i;
    } else if (arg == "-v") {
        verbose = true;
    } else if (arg == "-threads") {
        SetThreadCountOption(OptionValue(args, i));
    } else if (arg == "-area") {
        // The value multiplies the setting instead of replacing it: "-area 2" turns the default
        // 0.25 into 0.5, and giving it twice makes 1.0. The point scale works the same way, from
        // 7500.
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
        // Only the lower bound is held here, and HeldSuperSample holds the upper one where the
        // number is used. The number counts samples along one side of a texel, so 3 is reported as
        // 9 samples.
        int n = IntegerValue(arg, OptionValue(args, i));
        o.superSample = n < 1 ? 1 : n;
        if (n > 1) {
            PrintMessage("Supersampling enabled with %d sample(s) per lightmap texel\n", n * n);
        }
    } else if (arg == "-shadeangle") {
        int a = IntegerValue(arg, OptionValue(args, i));
        o.shadeAngleDegrees = a < 0 ? 0 : a;
        // A positive angle switches phong shading on by itself. An angle of 0 or less stores 0 but
        // does not undo an earlier "-shade".
        if (a > 0) {
            o.phongShading = true;
            PrintMessage("Phong shading enabled with a breaking angle of %d degrees\n", a);
        }
    } else if (arg == "-thresh") {
        float t = RealValue(arg, OptionValue(args, i));
        // A negative threshold falls back to 1.0, the default, and not to the nearest allowed
        // value as the other numbers do; 0 is accepted as it is.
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
        // The flag is set whatever the bounce count is, but the message needs a "-bounce" that
        // came earlier on the line. "-bouncegrid -bounce 2" sets the same options as the reverse
        // order and prints one line less.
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
        // Replaces whatever an earlier "-super" set, so the last of these switches wins: "-super 3
        // -extra" leaves 2, "-extra -super 3" leaves 3.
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

}  // namespace

std::string ScanLightOptions(const std::vector<std::string>& args) {
    size_t i = 1;
    // Each round offers a word first to the plain flags, then to the switches with values, which
    // move i past the words they read. The first word that neither takes ends the walk and should
    // be the level, so switches must stand before it.
    for (; i < args.size(); ++i) {
        if (!kLightOptions.SetFlag(args[i], lightOptions) && !ScanValueSwitch(args, i)) {
            break;
        }
    }
    // With the stage word alone i starts out equal to the size, and UsageExit ends the run with
    // status 0; switches without a level also get here but end with status 1.
    if (i == args.size()) {
        UsageExit(args, "No level named after the switches");
    }
    // The level has to be the last word. In "-light -v a b" the walk stops at "a" with i = 2, and
    // 3 is not 4, so "a" is reported as having words after it; a word starting with a dash is
    // reported as an unknown option instead.
    if (i + 1 != args.size()) {
        UsageExit(args, args[i][0] == '-' ? FormatString("Unknown option \"%s\"", args[i].c_str())
                                          : FormatString("More words follow the level \"%s\"", args[i].c_str()));
    }
    return args[i];
}

int LightOptionValues(const std::string& word) {
    // The dirt switches are not in the lists of kLightOptions, so they are asked for first, as
    // ScanValueSwitch does.
    const int dirtValues = DirtSwitchValueCount(word);
    return dirtValues >= 0 ? dirtValues : kLightOptions.ValueWords(word);
}

LightRun ReadWorldLightKeys() {
    LightRun run;
    run.gridSize = lightOptions.gridSize;
    if (!entities.empty()) {
        const Entity& world = entities[0];
        std::string value = EntityKeyValue(world, "_gridsize");
        if (value.empty()) {
            value = EntityKeyValue(world, "gridsize");
        }
        if (!value.empty()) {
            Vec3& g = run.gridSize;
            // Numbers that cannot be read leave their components at the option's value, since g
            // already holds it: "32" over the default 64 64 128 gives 32 64 128.
            std::sscanf(value.c_str(), "%f %f %f", &g.x, &g.y, &g.z);
            PrintMessage("grid size = {%1.1f, %1.1f, %1.1f}\n", g.x, g.y, g.z);
        }
    }
    run.minimum = ReadMinimumLightKeys();
    run.dirt = ReadDirtWorldKeys();
    return run;
}

// Keeps the end of the last range seen and wants the next one to start at or after it. Ranges 0-3
// and 4-7 pass because 4 is not below 4, while a second range starting at 3 fails. Ranges that are
// apart but out of order also give false, which only costs SetupLightVerts its parallel route.
// Empty surfaces are skipped, so their firstVert does not matter, and the 64-bit end cannot
// overflow.
bool SurfaceVertexRangesApart(size_t numSurfaces) {
    int64_t end = 0;
    for (size_t s = 0; s < numSurfaces; ++s) {
        const BSPDrawSurface& ds = lumpDrawSurfaces[s];
        if (ds.numVerts <= 0) {
            continue;
        }
        if (ds.firstVert < end) {
            return false;
        }
        end = static_cast<int64_t>(ds.firstVert) + ds.numVerts;
    }
    return true;
}

void SetupLightVerts() {
    // A fresh table whose pages all workers make present, then copied by pieces on the workers:
    // the page faults of one copy on this thread were most of its time.
    const size_t numVerts = lumpDrawVerts.size();
    // Swapping with an empty vector gives the old memory back, which clear() would not do. The
    // reserve below then allocates a new block, and the resize stays within that capacity, so the
    // pages made present are the ones the vertexes are copied into.
    std::vector<DrawVert>().swap(lightVerts);
    lightVerts.reserve(numVerts);
    MakePagesPresent({{lightVerts.data(), numVerts * sizeof(DrawVert)}});
    lightVerts.resize(numVerts);
    static constexpr size_t piece = 8192;
    // The count is rounded up so that a short last piece gets its own item: 20000 vertexes make 3
    // items, the last copying 20000 - 16384 = 3616. No vertexes make no items.
    RunLightWorkItems(static_cast<int>((numVerts + piece - 1) / piece), [numVerts](int item) {
        size_t first = static_cast<size_t>(item) * piece;
        std::copy_n(lumpDrawVerts.begin() + first, std::min(piece, numVerts - first), lightVerts.begin() + first);
    });
    // one entry per draw surface; CheckLightInput keeps their count within MAX_LIGHT_SURFACES
    size_t numSurfaces = std::min(lumpDrawSurfaces.size(), MAX_LIGHT_SURFACES);
    surfaceOrigins.assign(numSurfaces, Vec3{});
    surfaceOriginFlags.assign(numSurfaces, 0);
    for (const Entity& e : entities) {
        const std::string& model = EntityKeyValue(e, "model");
        // Only a name such as "*3" points into the models lump, here to model 3; entities with
        // another kind of model own no draw surfaces of this file.
        if (model.empty() || model[0] != '*') {
            continue;
        }
        int num = std::atoi(model.c_str() + 1);
        if (num < 0 || static_cast<size_t>(num) >= lumpModels.size()) {
            continue;
        }
        // Leaves the flag at 0, which is how a model without an origin is told from one whose
        // origin is 0 0 0.
        if (EntityKeyValue(e, "origin").empty()) {
            continue;
        }
        Vec3 origin;
        LightKeyVector(e, "origin", origin);
        const BSPModel& m = lumpModels[num];
        // The cast turns a negative surface number into a huge one, so the one comparison guards
        // both ends of the tables. The origin is assigned and not added: if two entities name the
        // same model, the later one's origin counts.
        for (int s = 0; s < m.numSurfaces && static_cast<size_t>(m.firstSurface + s) < numSurfaces; ++s) {
            surfaceOrigins[m.firstSurface + s] = origin;
            surfaceOriginFlags[m.firstSurface + s] = 1;
        }
    }
    // Every surface adds its origin to its vertexes, 0 0 0 for most (which still turns a -0
    // coordinate into +0, so it is not skipped). Surfaces whose vertex ranges lie apart write
    // apart and go to the worker pool; ranges that overlap add up in surface order here.
    auto addOrigin = [](size_t s) {
        const BSPDrawSurface& ds = lumpDrawSurfaces[s];
        // Adds in place, so it must run once per surface on a fresh copy of the lump; a second run
        // over the same table would move the models twice.
        for (int k = 0; k < ds.numVerts; ++k) {
            DrawVert& v = lightVerts[ds.firstVert + k];
            for (int c = 0; c < 3; ++c) {
                v.xyz[c] += surfaceOrigins[s][c];
            }
        }
    };
    if (SurfaceVertexRangesApart(numSurfaces)) {
        RunLightWorkItems(static_cast<int>(numSurfaces), [&addOrigin](int s) { addOrigin(static_cast<size_t>(s)); });
    } else {
        for (size_t s = 0; s < numSurfaces; ++s) {
            addOrigin(s);
        }
    }
}

void CheckLightInput(const std::string& path) {
    // Has to pass before SetupLightVerts, which cuts its per-surface tables at this limit without
    // a message. Exactly MAX_LIGHT_SURFACES surfaces are still accepted.
    CheckRange(path, lumpDrawSurfaces.size() <= MAX_LIGHT_SURFACES, "draw surface count", lumpDrawSurfaces.size());
    CheckCompiledFileNumbers(path);
}

namespace {

// The raw lightmaps largest first: workers take the big ones while the rest are still queued,
// so no worker is left with one big lightmap at the end. Each item writes only its own
// lightmap, so the order does not change the result.
std::vector<int> LargestRawLightmapsFirst() {
    // a stable radix sort of the sizes from the lightmaps in number order, so that equal sizes
    // keep the number order; a sort by comparisons took a millisecond or two on a big level
    const size_t count = rawLightmaps.size();
    std::vector<uint32_t> smallness(count);
    std::vector<int> order(count);
    for (size_t i = 0; i < count; ++i) {
        // Widened before multiplying so that large sides cannot overflow. The key is the area's
        // distance from UINT32_MAX, so an ascending sort puts large lightmaps first: 128x128 gives
        // 4294950911, which sorts before 4294963199 for 64x64. A negative area is held to 0 and
        // goes last.
        int64_t area = static_cast<int64_t>(rawLightmaps[i].sw) * rawLightmaps[i].sh;
        smallness[i] = UINT32_MAX - static_cast<uint32_t>(std::clamp<int64_t>(area, 0, UINT32_MAX));
        order[i] = static_cast<int>(i);
    }
    constexpr int DIGIT_BITS = 11;
    constexpr uint32_t DIGIT_MASK = (1u << DIGIT_BITS) - 1;
    std::vector<int> spare(count);
    // One place more than the 2048 digit values, because the count of digit d is kept at d + 1.
    // After the running sum starts[d] is the first slot for digit d: digits 0, 0, 2 give starts 0,
    // 2, 2, 3, so the 2 goes to slot 2.
    std::vector<size_t> starts(DIGIT_MASK + 2);
    // Three passes at shifts 0, 11 and 22 cover the 32 bits, the last seeing only 10. Going from
    // the low digit up is right only because each pass keeps the order of equal digits.
    for (int shift = 0; shift < 32; shift += DIGIT_BITS) {
        std::fill(starts.begin(), starts.end(), 0);
        for (int n : order) {
            ++starts[((smallness[n] >> shift) & DIGIT_MASK) + 1];
        }
        // Must look at the raw counts, before they are summed, since afterwards the last entry
        // equals count. An empty list also matches, through its zeros, and skips each pass.
        if (std::find(starts.begin(), starts.end(), count) != starts.end()) {
            continue;  // one digit for all: this pass would keep the order
        }
        for (size_t d = 0; d + 1 < starts.size(); ++d) {
            starts[d + 1] += starts[d];
        }
        for (int n : order) {
            spare[starts[(smallness[n] >> shift) & DIGIT_MASK]++] = n;
        }
        order.swap(spare);
    }
    return order;
}

// What a worker of a raw lightmap pass keeps for all its items: its trace buffers and its
// counts, made when the worker starts and handed back when it is done.
struct RawLightmapWorker {
    TraceWork trace;
    LightPassCounts counts;
};

// One item per raw lightmap, largest first, with the one RawLightmapWorker of each worker;
// returns what the workers counted, their light lists' culls among it.
template <typename Work>
LightPassCounts RunRawLightmapWorkers(Work&& work) {
    std::vector<int> order = LargestRawLightmapsFirst();
    return RunWorkersCounted<LightPassCounts>(static_cast<int>(order.size()), true, [&work, &order](int) {
        RawLightmapWorker worker;
        // NextWorkItem hands out positions in the sorted order, and order[item] turns them into
        // lightmap numbers.
        for (int item = NextWorkItem(); item != -1; item = NextWorkItem()) {
            work(order[item], worker);
        }
        // The culls pile up in the trace buffers and are copied over once at the end, so anything
        // a work function put into counts.listCulls itself would be lost.
        worker.counts.listCulls = worker.trace.listCulls;
        return worker.counts;
    });
}

void ReadAmbientColor() {
    ambientColor = Vec3{};
    if (entities.empty()) {
        return;
    }
    // later editors write the amount as "_ambient", which wins over "ambient" as "_gridsize"
    // wins over "gridsize"
    const Entity& world = entities[0];
    Vec3 color;
    LightKeyVector(world, "_color", color);
    // The choice goes by whether the key has text, not by its amount: "_ambient" of "0" beats
    // "ambient" of "20" and leaves no ambient light.
    const char* amountKey = EntityKeyValue(world, "_ambient").empty() ? "ambient" : "_ambient";
    ambientColor = color * LightKeyFloat(world, amountKey);
}

}  // namespace

void IlluminateLightmapsPhase(const LightRun& run, LightPassCounts& totals) {
    totals.listCulls = LightCulls{};
    PrintMessage("--- IlluminateRawLightmap ---\n");
    const DirtPass dirt = PrepareDirtPass(run.dirt);
    totals += RunRawLightmapWorkers([&dirt](int n, RawLightmapWorker& worker) {
        IlluminateRawLightmap(n, dirt, worker.trace, worker.counts);
    });
    PrintMessage("%9d luxels illuminated\n", totals.illuminated);
    PrintMessage("%9d vertexes illuminated\n", totals.vertexes);
}

void IlluminateVertexesPhase(const LightRun& run, LightPassCounts& totals) {
    PrintMessage("--- IlluminateVertexes ---\n");
    totals += IlluminateAllVertexes(PrepareDirtPass(run.dirt));
    PrintMessage("%9d vertexes illuminated\n", totals.vertexes);
    // These totals were cleared at the start of IlluminateLightmapsPhase, so they cover that pass
    // and this one together, and the two must run in that order.
    PrintLevel(MSG_VERBOSE, "%9d lights plane culled\n", totals.listCulls.plane);
    PrintLevel(MSG_VERBOSE, "%9d lights envelope culled\n", totals.listCulls.envelope);
    PrintLevel(MSG_VERBOSE, "%9d lights bounds culled\n", totals.listCulls.bounds);
    PrintLevel(MSG_VERBOSE, "%9d lights cluster culled\n", totals.listCulls.cluster);
}

bool RunLightPasses(const LightRun& run, LightPassCounts& totals) {
    PhaseClock clock;
    if (lightOptions.phongShading) {
        PrintMessage("--- SmoothNormals ---\n");
        SmoothNormals();
        clock.Lap("SmoothNormals");
    }
    // Runs even with "-nogrid", which skips only the tracing below: the answer is still needed for
    // FinishLightEntityText.
    const bool gridWidened = PrepareLightGrid(run.gridSize);
    ReadAmbientColor();

    PrintLevel(MSG_VERBOSE, "--- CreateLights ---\n");
    LightsFromEntities();
    LightsFromSurfaces();
    PrintMessage("%9d point lights\n", numPointLights);
    PrintMessage("%9d diffuse (area) lights\n", numAreaLights);
    clock.Lap("CreateLights");
    if (!lightOptions.noGridLighting) {
        // The envelopes are set up twice, here for the grid with its own fast setting and again
        // for the surfaces further down. The grid trace has to stay between the two calls.
        SetupEnvelopes(true, lightOptions.fastGrid);
        clock.Lap("grid envelopes");
        PrintMessage("--- TraceGrid ---\n");
        const LightCulls culls = TraceGridPoints(PrepareDirtPass(run.dirt));
        PrintMessage("%d x %d x %d = %d grid\n", gridBounds[0], gridBounds[1], gridBounds[2],
                     static_cast<int>(lumpGridPoints.size()));
        PrintLevel(MSG_VERBOSE, "%9d grid points envelope culled\n", culls.envelope);
        PrintLevel(MSG_VERBOSE, "%9d grid points bounds culled\n", culls.bounds);
        clock.Lap("TraceGrid");
    }

    PrintMessage("--- MapRawLightmap ---\n");
    totals += RunRawLightmapWorkers([](int n, RawLightmapWorker& worker) { MapRawLightmap(n, worker.counts); });
    PrintMessage("%9d luxels\n", numLuxels);
    PrintMessage("%9d luxels mapped\n", totals.mapped);
    PrintMessage("%9d luxels occluded\n", totals.occluded);
    clock.Lap("MapRawLightmap");

    SetupEnvelopes(false, lightOptions.fastMode);
    clock.Lap("surface envelopes");
    IlluminateLightmapsPhase(run, totals);
    clock.Lap("IlluminateRawLightmap");
    // One cleared entry per vertex, made here and not in IlluminateVertexesPhase, which radiosity
    // calls again.
    vertexLightComputed.assign(lightVerts.size(), 0);
    IlluminateVertexesPhase(run, totals);
    clock.Lap("IlluminateVertexes");
    clock.Print();
    return gridWidened;
}

int RunLightStage(const std::vector<std::string>& args) {
    PrintMessage("----- Lighting ----\n");
    // Must come before the scan, where "-v" may set it, so that a second run in the same process
    // does not inherit it.
    verbose = false;
    return LightLevel(ScanLightOptions(args));
}

int LightLevel(const std::string& mapArg) {
    // A count of -1 means that none was set, so a number given with "-threads" is kept.
    if (threadCount == -1) {
        SetDefaultThreadCount();
    }
    double start = ElapsedSeconds();
    PhaseClock clock;
    std::string path = AbsolutePathOfArg(mapArg);
    // The extension is dropped before ".bsp" is added, so "a", "a.map" and "a.bsp" all lead to
    // a.bsp.
    RemoveExtension(path);
    path += ".bsp";
    ReadShaderScripts();
    clock.Lap("shaders");
    PrintMessage("reading %s\n", path.c_str());
    LoadBSPFile(path);
    clock.Lap("LoadBSPFile");
    ParseEntityText();
    // Comes straight after loading and parsing, because the steps below use the file's numbers as
    // indexes.
    CheckLightInput(path);
    const LightRun run = ReadWorldLightKeys();
    const size_t textEntities = ReadSourceLightsWhenNone(path);
    clock.Lap("entities and checks");

    SetupLightVerts();
    clock.Lap("SetupLightVerts");
    SetupEntityShadows();
    BuildTraceTree();
    clock.Lap("BuildTraceTree");
    SetupBrushes();
    SetupClusters();
    SetupSkyLeafs();
    clock.Lap("SetupBrushes and SetupClusters");
    SetupSurfaceLightmaps();
    clock.Lap("SetupSurfaceLightmaps");
    LightPassCounts totals;
    const bool gridWidened = RunLightPasses(run, totals);
    clock.Lap("RunLightPasses");
    FinishLightEntityText(textEntities, gridWidened);
    // A true return means there is nothing left to store here; only on false are the surface
    // lightmaps stored by this call.
    if (!RunRadiosity(path, run, totals)) {
        StoreSurfaceLightmaps(run.minimum);
    }
    clock.Lap("radiosity and StoreSurfaceLightmaps");
    if (!lightOptions.noGridLighting) {
        // Waits until the radiosity step is over, so that the floor is applied to the grid light
        // as it will be written.
        ApplyMinimumGridLight(run.minimum);
    }
    if (lightOptions.exportLightmaps) {
        ExportLightmaps(path);
    }
    PrintMessage("writing %s\n", path.c_str());
    SaveBSPFile(path);
    clock.Lap("SaveBSPFile");
    clock.Print();
    PrintMessage("%5.0f seconds elapsed\n", ElapsedSeconds() - start);
    return 0;
}

ShaderInfo* LumpShaderInfos::operator[](int shaderNum) {
    // A reference to the slot, so the assignment below fills the table for the next use. Nothing
    // locks it, so one object must not be shared by workers, and it must be built after the
    // shaders are loaded because its size is fixed then.
    ShaderInfo*& si = infos_[static_cast<size_t>(shaderNum)];
    if (si == nullptr) {
        const BSPShader& bs = lumpShaders[static_cast<size_t>(shaderNum)];
        si = FindShaderInfo(std::string(bs.name, strnlen(bs.name, sizeof(bs.name))));
    }
    return si;
}

void RunLightWorkItems(int count, const std::function<void(int item)>& work) {
    // the items are small: taken one by one, the workers would spend their time claiming them
    int run = std::max(1, count / (std::max(threadCount, 1) * 16));
    int runs = (count + run - 1) / run;
    RunWorkers(runs, false, [count, run, &work](int) {
        for (int r = NextWorkItem(); r != -1; r = NextWorkItem()) {
            int end = std::min(count, (r + 1) * run);
            for (int item = r * run; item < end; ++item) {
                work(item);
            }
        }
    });
}

void ResetLightState() {
    lightOptions = LightOptions{};
    ResetLightTables();
}

// A table that is added to the stage has to be emptied here or in one of the resets called below,
// or a second LightLevel would start with leftovers. The thread count and verbose are not touched.
void ResetLightTables() {
    ambientColor = Vec3{};
    bouncing = false;
    lightVerts.clear();
    surfaceOrigins.clear();
    surfaceOriginFlags.clear();
    ResetLights();
    ResetRawLightmaps();
    ResetLightmapStore();
    ResetTraceTables();
    ResetSun();
    ResetLightGrid();
    ResetRadiosity();
    ResetEntityShadows();
}

}  // namespace korvex
