// The whole compile of generated levels of about 1,000, 4,000, 8,000 and 16,000 brushes, step by
// step: each step's share of the compile per level, and how the whole compile and each step grow.
//
// The road is the compile stage's own, step for step: the level is loaded and its brush models
// numbered, the world gets its structural tree, portals, flood, the second tree of the visible
// faces, clusters and the portal file, areas, detail brushes, then every surface step and the
// written tree; each brush model gets its one-leaf tree and its surface steps; last the file is
// written. A step that runs in both trees (the tree, its portals, the brush filter) and a step
// that runs for every model is summed into one row. The generated rooms open onto the void, so
// each level is closed in a hull of six walls to take the sealed road. The console lines go to
// /dev/null while the clock runs. A level that meets a limit of the format stops there: its line
// says where and what the steps before took. The growth exponent between two sizes is
// log(time ratio) / log(brush ratio); n log n between the same sizes gives the one beside it.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/level_generator.h"
#include "bench/quiet_stdout.h"
#include "common/bsp_file.h"
#include "common/entities.h"
#include "common/messages.h"
#include "common/planes.h"
#include "common/shaders.h"
#include "common/util.h"
#include "common/work_items.h"
#include "compile/bsp_clusters.h"
#include "compile/compile_driver.h"
#include "compile/bsp_flood.h"
#include "compile/bsp_portals.h"
#include "compile/bsp_tree.h"
#include "compile/compile_options.h"
#include "compile/map_brush.h"
#include "compile/map_parser.h"
#include "compile/surface.h"
#include "compile/surface_filter.h"
#include "compile/surface_fog.h"
#include "compile/surface_lightmap.h"
#include "compile/surface_meta.h"
#include "compile/surface_patch.h"
#include "compile/surface_tjunction.h"
#include "compile/surface_write_tree.h"

namespace {

using namespace korvex;
using korvex::bench::QuietStdout;

// The rows of the table, in the order of the road.
const char* const kSteps[] = {
    "load",          "patches",   "tree",       "portals",   "brush filter", "flood",
    "clip sides",    "clusters",  "areas",      "detail",    "fog",          "subdivide",
    "tjunctions",    "classify",  "meta",       "lightmaps", "surf filter",  "write tree",
    "free trees",    "write file",
};
constexpr size_t STEP_COUNT = sizeof(kSteps) / sizeof(kSteps[0]);

// Seconds per step of one level's compile, with what the level held.
struct LevelTimes {
    int brushes = 0;
    int models = 0;
    size_t drawSurfaces = 0;
    bool leaked = false;
    int edgeLines = 0;    // the world's T-junction edge lines
    std::string fatal;    // the fatal error that stopped the compile, if one did
    const char* running = "";  // the step that is running (the one a fatal error stopped)
    double seconds[STEP_COUNT] = {};

    // Runs `work` and adds its time to the step named `step`, also when a fatal error stops it.
    void Time(const char* step, const std::function<void()>& work) {
        running = step;
        auto start = std::chrono::steady_clock::now();
        auto stop = [&] {
            seconds[StepIndex(step)] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        try {
            work();
        } catch (...) {
            stop();
            throw;
        }
        stop();
    }
    static size_t StepIndex(const char* step) {
        for (size_t i = 0; i < STEP_COUNT; ++i) {
            if (std::string(kSteps[i]) == step) {
                return i;
            }
        }
        std::fprintf(stderr, "no step \"%s\"\n", step);
        std::exit(1);
    }
    double Total() const {
        double sum = 0;
        for (double s : seconds) {
            sum += s;
        }
        return sum;
    }
};

// The surface steps every model runs once its sides are clipped into its tree (a brush model's
// fog step cuts its surfaces by the world's fog brushes).
void SurfaceSteps(LevelTimes& t, int entityNum, Tree& tree) {
    if (!compileOptions.nofog) {
        t.Time("fog", [&] { FogDrawsurfs(entityNum); });
    }
    if (!compileOptions.nosubdivide) {
        t.Time("subdivide", [&] { SubdivideFaceSurfaces(entityNum); });
    }
    if (!compileOptions.notjunc) {
        t.Time("tjunctions", [&] {
            TJunctionCounts counts = FixTJunctions(entityNum);
            if (entityNum == 0) {
                t.edgeLines = counts.axialEdgeLines + counts.nonAxialEdgeLines;
            }
        });
    }
    t.Time("classify", [&] { ClassifyEntitySurfaces(entityNum); });
    t.Time("meta", [&] {
        ClearMetaTriangles();
        MakeEntityMetaTriangles(entityNum);
        SmoothMetaTriangles();
        MergeEntityMetaTriangles();
    });
    t.Time("lightmaps", [&] { AllocateLightmaps(entityNum); });
    if (entityNum == 0 && compileOptions.debugPortals) {
        t.Time("surf filter", [&] { MakeDebugPortalSurfs(tree); });
    }
    t.Time("surf filter", [&] { FilterDrawsurfsIntoTree(entityNum, tree); });
}

// One structural tree of the world with its portals and structural brushes.
std::unique_ptr<Tree> WorldTree(LevelTimes& t, bool visibleOnly) {
    BrushList& brushes = entityGeometry[0].brushes;
    std::unique_ptr<Tree> tree;
    t.Time("tree", [&] { tree = FaceBSP(visibleOnly ? VisibleFaceList(brushes) : StructuralFaceList(brushes)); });
    t.Time("portals", [&] { MakeTreePortals(*tree); });
    t.Time("brush filter", [&] { FilterStructuralBrushesIntoTree(brushes, *tree); });
    return tree;
}

void CompileWorld(LevelTimes& t, const std::string& basePath) {
    ResetTreeSettings();
    StartModelRecord(0);
    entities[0].firstDrawSurf = 0;
    t.Time("patches", [&] { PatchMapDrawSurfs(0); });
    std::unique_ptr<Tree> tree = WorldTree(t, false);
    t.Time("flood", [&] { t.leaked = !FloodEntities(*tree); });
    if (!t.leaked) {
        t.Time("flood", [&] { FillOutside(tree->headNode); });
        t.Time("clip sides", [&] { ClipSidesIntoTree(0, *tree); });
        t.Time("free trees", [&] { DeleteTree(tree); });
        tree = WorldTree(t, true);
    } else {
        t.Time("flood", [&] { ReportLeak(*tree, basePath); });
        t.Time("clip sides", [&] { ClipSidesIntoTree(0, *tree); });
    }
    t.Time("clusters", [&] {
        NumberClusters(*tree);
        if (!t.leaked) {
            WritePortalFile(*tree, basePath);
        }
    });
    t.Time("areas", [&] { FloodAreas(*tree); });
    t.Time("detail", [&] { FilterDetailBrushesIntoTree(entityGeometry[0].brushes, *tree); });
    SurfaceSteps(t, 0, *tree);
    t.Time("write tree", [&] { EndModel(tree->headNode); });
    t.Time("free trees", [&] { DeleteTree(tree); });
}

void CompileBrushModel(LevelTimes& t, int entityNum) {
    StartModelRecord(entityNum);
    entities[static_cast<size_t>(entityNum)].firstDrawSurf = static_cast<int>(drawSurfs.size());
    t.Time("patches", [&] { PatchMapDrawSurfs(entityNum); });
    std::unique_ptr<Tree> tree;
    Node* node = nullptr;
    t.Time("clip sides", [&] {
        tree = NewTree();
        node = NewNode(*tree);
        node->planeIndex = -1;
        for (const std::unique_ptr<Brush>& brush : entityGeometry[static_cast<size_t>(entityNum)].brushes) {
            node->brushes.push_front(DuplicateBrush(*brush));
        }
        tree->headNode = node;
        ClipSidesIntoTree(entityNum, *tree);
    });
    SurfaceSteps(t, entityNum, *tree);
    t.Time("write tree", [&] { EndModel(node); });
    t.Time("free trees", [&] { DeleteTree(tree); });
}

bool HasGeometry(size_t e) { return !entityGeometry[e].brushes.empty() || !entityGeometry[e].patches.empty(); }

// The compile of the level written at `basePath`.map, as the compile stage runs it.
void CompileSteps(LevelTimes& t, const std::string& basePath) {
    t.Time("load", [&] {
        LoadMapFile(basePath + ".map");
        NumberBrushModels();  // the generator writes no "_clone"
        AssignLightStyles();
    });
    StartCompiledTables();
    for (size_t e = 0; e < entities.size(); ++e) {
        if (!HasGeometry(e)) {
            continue;
        }
        if (e == 0) {
            CompileWorld(t, basePath);
        } else {
            CompileBrushModel(t, static_cast<int>(e));
        }
    }
    t.models = static_cast<int>(lumpModels.size());
    t.drawSurfaces = lumpDrawSurfaces.size();
    t.Time("write file", [&] { FinishCompiledFile(basePath); });
}

// What a fatal error throws while a level compiles, so that the benchmark can go on.
struct CompileStopped : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Generates, writes and compiles a level of about `target` brushes in `dir`, with T-junction
// repair unless `notjunc`. A fatal error ends that level's compile and is kept in `fatal`.
LevelTimes CompileLevel(const std::filesystem::path& dir, int target, bool notjunc, bool showConsole) {
    bench::LevelOptions options;
    options.targetBrushes = target;
    options.detailProps = true;
    bench::GeneratedLevel level = bench::GenerateLevel(options);
    level.text += bench::SealingHull(level.text);
    level.brushes += 6;
    std::string basePath = (dir / ("level_" + std::to_string(target))).string();
    SaveWholeFile(basePath + ".map", level.text.data(), level.text.size());

    LevelTimes t;
    t.brushes = level.brushes;
    ResetCompileState();
    compileOptions.notjunc = notjunc;
    std::optional<QuietStdout> quiet;
    if (!showConsole) {
        quiet.emplace();
    }
    SetFatalErrorHandler([](const std::string& message) { throw CompileStopped(message); });
    try {
        CompileSteps(t, basePath);
    } catch (const CompileStopped& stopped) {
        t.fatal = stopped.what();
    }
    SetFatalErrorHandler(nullptr);
    return t;
}

double Exponent(double t0, double t1, double n0, double n1) { return std::log(t1 / t0) / std::log(n1 / n0); }

// The levels whose compile ran to the end.
std::vector<LevelTimes> Finished(const std::vector<LevelTimes>& levels) {
    std::vector<LevelTimes> done;
    for (const LevelTimes& t : levels) {
        if (t.fatal.empty()) {
            done.push_back(t);
        }
    }
    return done;
}

void PrintShares(const std::vector<LevelTimes>& levels) {
    if (levels.empty()) {
        return;
    }
    bool growth = levels.size() > 1;
    std::printf("share of the compile per step (%%)%s\n",
                growth ? ", and its growth exponent between the last two sizes" : "");
    std::printf("%-13s", "step");
    for (const LevelTimes& t : levels) {
        std::printf(" %8d", t.brushes);
    }
    std::printf(" %9s\n", growth ? "exponent" : "");
    const LevelTimes& a = levels[growth ? levels.size() - 2 : 0];
    const LevelTimes& b = levels.back();
    for (size_t i = 0; i < STEP_COUNT; ++i) {
        std::printf("%-13s", kSteps[i]);
        for (const LevelTimes& t : levels) {
            std::printf(" %8.1f", 100.0 * t.seconds[i] / t.Total());
        }
        // steps under a tenth of a millisecond give no meaningful ratio
        if (growth && a.seconds[i] > 1e-4 && b.seconds[i] > 1e-4) {
            std::printf(" %9.2f\n", Exponent(a.seconds[i], b.seconds[i], a.brushes, b.brushes));
        } else {
            std::printf(" %9s\n", "-");
        }
    }
}

void PrintTotals(const char* title, const std::vector<LevelTimes>& levels) {
    std::printf("\n%s\n%8s %7s %9s %10s %7s %10s\n", title, "brushes", "models", "surfaces", "edge lines", "leaked",
                "seconds");
    for (const LevelTimes& t : levels) {
        if (!t.fatal.empty()) {
            std::printf("%8d  stopped in \"%s\" by %s after %.3f s; until then:", t.brushes, t.running,
                        t.fatal.c_str(), t.Total());
            for (size_t i = 0; i < STEP_COUNT; ++i) {
                if (t.seconds[i] >= 0.05 * t.Total()) {
                    std::printf(" %s %.3f s", kSteps[i], t.seconds[i]);
                }
            }
            std::printf("\n");
            continue;
        }
        std::printf("%8d %7d %9zu %10d %7s %10.3f\n", t.brushes, t.models, t.drawSurfaces, t.edgeLines,
                    t.leaked ? "yes" : "no", t.Total());
    }
    std::vector<LevelTimes> done = Finished(levels);
    for (size_t i = 1; i < done.size(); ++i) {
        const LevelTimes& a = done[i - 1];
        const LevelTimes& b = done[i];
        double n0 = a.brushes;
        double n1 = b.brushes;
        double nLogN = Exponent(n0 * std::log(n0), n1 * std::log(n1), n0, n1);
        std::printf("%d -> %d brushes (%.2fx): %.2fx the time, exponent %.2f (n log n: %.2f)\n", a.brushes, b.brushes,
                    n1 / n0, b.Total() / a.Total(), Exponent(a.Total(), b.Total(), n0, n1), nLogN);
    }
    PrintShares(done);
    for (const LevelTimes& t : done) {
        const double tjunctions = t.seconds[LevelTimes::StepIndex("tjunctions")];
        if (tjunctions > 0) {
            std::printf("T-junction repair at %d brushes: %.1f%% of the compile (%d edge lines)\n", t.brushes,
                        100.0 * tjunctions / t.Total(), t.edgeLines);
        }
    }
}

}  // namespace

// "-v" shows the console lines of the compile steps. Every size is compiled twice: as the
// program compiles it by default, and with -notjunc, which shows what the T-junction repair
// adds to each size.
int main(int argc, char** argv) {
    bool showConsole = argc > 1 && std::string(argv[1]) == "-v";
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("korvex_compile_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // the compile runs its threaded steps on every processor, as the program does by default
    SetDefaultThreadCount();

    std::vector<LevelTimes> plain;
    std::vector<LevelTimes> noTJunctions;
    for (int target : {1000, 4000, 8000, 16000}) {
        plain.push_back(CompileLevel(dir, target, false, showConsole));
        noTJunctions.push_back(CompileLevel(dir, target, true, showConsole));
    }
    std::filesystem::remove_all(dir);

    PrintTotals("Whole compile, default options", plain);
    PrintTotals("Whole compile, -notjunc", noTJunctions);
    return 0;
}
