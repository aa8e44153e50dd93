#include "compile/compile_driver.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/bsp_file.h"
#include "common/entities.h"
#include "common/feedback.h"
#include "common/messages.h"
#include "common/option_values.h"
#include "common/planes.h"
#include "common/run_report.h"
#include "common/shaders.h"
#include "common/util.h"
#include "common/work_items.h"
#include "compile/bsp_clusters.h"
#include "compile/bsp_flood.h"
#include "compile/bsp_portals.h"
#include "compile/bsp_tree.h"
#include "compile/compile_options.h"
#include "compile/map_brush.h"
#include "compile/map_parser.h"
#include "compile/surface.h"
#include "compile/surface_alpha.h"
#include "compile/surface_filter.h"
#include "compile/surface_fog.h"
#include "compile/surface_lightmap.h"
#include "compile/surface_meta.h"
#include "compile/surface_model.h"
#include "compile/surface_model_clip.h"
#include "compile/surface_patch.h"
#include "compile/surface_tjunction.h"
#include "compile/surface_write_tree.h"

namespace korvex {

namespace {

// Options without a value: the flag each sets and the line it prints (none when empty).
const FlagOption<CompileOptions> kCompileFlags[] = {
    {"-glview", &CompileOptions::glview, ""},
    {"-draw", &CompileOptions::drawflag, "drawflag = true\n"},
    {"-nowater", &CompileOptions::nowater, "nowater = true\n"},
    {"-noopt", &CompileOptions::noopt, "noopt = true\n"},
    {"-nofill", &CompileOptions::nofill, "nofill = true\n"},
    {"-nodetail", &CompileOptions::nodetail, "nodetail = true\n"},
    {"-fulldetail", &CompileOptions::fulldetail, "fulldetail = true\n"},
    {"-onlyents", &CompileOptions::onlyents, "onlyents = true\n"},
    {"-onlytextures", &CompileOptions::onlytextures, "onlytextures = true\n"},
    {"-nofog", &CompileOptions::nofog, "nofog = true\n"},
    {"-nosubdivide", &CompileOptions::nosubdivide, "nosubdivide = true\n"},
    {"-leaktest", &CompileOptions::leaktest, "leaktest = true\n"},
    {"-verboseentities", &CompileOptions::verboseentities, "verboseentities = true\n"},
    {"-nocurves", &CompileOptions::nocurves, "no curve brushes\n"},
    {"-notjunc", &CompileOptions::notjunc, "no tjunction fixing\n"},
    {"-expand", &CompileOptions::expand, "Writing expanded.map.\n"},
    {"-showseams", &CompileOptions::showseams, "Showing seams on terrain.\n"},
    {"-fakemap", &CompileOptions::fakemap, "will generate fakemap.map\n"},
    {"-flat", &CompileOptions::flat, "flatshading enabled\n"},
    {"-meta", &CompileOptions::meta, "creating meta surfaces from brush faces\n"},
    {"-patchmeta", &CompileOptions::patchmeta, "creating meta surfaces from patches\n"},
    {"-flares", &CompileOptions::emitFlares, "emitting flare surfaces\n"},
    {"-nopatchfix", &CompileOptions::nopatchfix, "not fixing planar patches (for vlight?)\n"},
    {"-debugsurfaces", &CompileOptions::debugSurfaces, "emitting debug surfaces\n"},
    {"-debugportals", &CompileOptions::debugPortals, "emitting debug portal surfaces\n"},
    {"-noclipmodel", &CompileOptions::noclipmodel, "no collision brushes for placed models\n"},
};

// The options that read the word after them, and those without a value outside kCompileFlags.
const char* const kCompileValueOptions[] = {"-tempname", "-threads", "-micro", "-samplesize", "-texrange"};
const char* const kCompileOtherFlags[] = {"-v", "-tmpout", "-custinfoparms"};

const OptionTable<CompileOptions> kCompileOptions{kCompileFlags, kCompileValueOptions, kCompileOtherFlags};

// Reads the option at args[i] into compileOptions (advancing i past a value); false when
// args[i] is no option.
bool ReadCompileOption(const std::vector<std::string>& args, size_t& i) {
    const std::string& arg = args[i];
    if (arg == "-tempname") {
        compileOptions.tempName = OptionValue(args, i);
    } else if (arg == "-threads") {
        SetThreadCountOption(OptionValue(args, i));
    } else if (arg == "-v") {
        PrintMessage("verbose = true\n");
        verbose = true;
    } else if (arg == "-micro") {
        compileOptions.microvolume = RealValue(arg, OptionValue(args, i));
        PrintMessage("microvolume = %f\n", static_cast<double>(compileOptions.microvolume));
    } else if (arg == "-tmpout") {
        compileOptions.tempOutPrefix = "/tmp";
    } else if (arg == "-samplesize") {
        compileOptions.sampleSize = std::max(1, IntegerValue(arg, OptionValue(args, i)));
        PrintMessage("lightmap sample size is %dx%d units\n", compileOptions.sampleSize, compileOptions.sampleSize);
    } else if (arg == "-custinfoparms") {
        PrintMessage("custinfoparms = true\n");
        useCustomInfoParms = true;
    } else if (arg == "-texrange") {
        compileOptions.texRange = std::max(0, IntegerValue(arg, OptionValue(args, i)));
        PrintMessage("limiting per-surface texture range to %d texels\n", compileOptions.texRange);
    } else {
        return kCompileOptions.SetFlag(arg, compileOptions);
    }
    return true;
}

// Scans the options from args[1] into compileOptions and returns the map argument, which must
// come last.
std::string ScanCompileOptions(const std::vector<std::string>& args) {
    auto read = [&args](size_t& i) { return ReadCompileOption(args, i); };
    return args[ScanStageOptions(args, read, "usage: korvex [options] mapfile")];
}

bool EndsWithReg(const std::string& path) {
    return path.size() >= 4 && path.compare(path.size() - 4, 4, ".reg") == 0;
}

// The world's "_blocksize", when set, replaces the block size of the tree's grid. A negative
// size would make the grid split forever, so it is refused.
void ReadBlockSize(const Entity& world) {
    ResetTreeSettings();
    const std::string& value = EntityKeyValue(world, "_blocksize");
    if (value.empty()) {
        return;
    }
    std::sscanf(value.c_str(), "%i", &blockSize);
    PrintMessage("block size = %i\n", blockSize);
    if (blockSize < 0) {
        FatalError("\"_blocksize\" %i is negative: the block grid needs a positive size, or 0 for none", blockSize);
    }
}

// Triangle soups from the entity's surfaces that ask for them, smoothed and merged.
void MakeMetaSurfaces(int entityNum) {
    ClearMetaTriangles();
    MakeEntityMetaTriangles(entityNum);
    SmoothMetaTriangles();
    MergeEntityMetaTriangles();
}

// A leak: the console and the editor are told, the trace is written, and with -leaktest the run
// ends here with success.
void ReactToLeak(const Tree& tree, const std::string& mapBasePath) {
    ReportLeak(tree, mapBasePath);
    if (compileOptions.leaktest) {
        PrintMessage("--- MAP LEAKED, ABORTING LEAKTEST ---\n");
        DisconnectEditor();
        EndProcess(0);
    }
}

// The world model: the structural tree, its portals, the flood, the clusters with the portal
// file, the areas, the detail brushes, then every surface step and the written tree. An empty
// base path writes no file: no leak trace, portal file or portal view.
void CompileWorldModel(const std::string& mapBasePath, const BrushList& alphaVolumes) {
    const bool writeFiles = !mapBasePath.empty();
    Entity& world = entities[0];
    BrushList& brushes = entityGeometry[0].brushes;
    ReadBlockSize(world);
    StartModelRecord(0);
    world.firstDrawSurf = 0;
    PatchMapDrawSurfs(0);

    std::unique_ptr<Tree> tree = FaceBSP(StructuralFaceList(brushes));
    MakeTreePortals(*tree);
    FilterStructuralBrushesIntoTree(brushes, *tree);
    bool leaked = !FloodEntities(*tree);
    if (!leaked) {
        FillOutside(tree->headNode);
        // the visible parts of the sides, then a second tree from the visible faces only
        ClipSidesIntoTree(0, *tree);
        DeleteTree(tree);
        tree = FaceBSP(VisibleFaceList(brushes));
        MakeTreePortals(*tree);
        FilterStructuralBrushesIntoTree(brushes, *tree);
    } else {
        if (writeFiles) {
            // a leaking level has no portals: the earlier compile's portal file goes with it
            std::remove((mapBasePath + ".prt").c_str());
            ReactToLeak(*tree, mapBasePath);
        }
        ClipSidesIntoTree(0, *tree);
    }
    NumberClusters(*tree);
    if (!leaked && writeFiles) {
        WritePortalFile(*tree, mapBasePath);
        std::remove((mapBasePath + ".lin").c_str());
    }
    if (compileOptions.glview && writeFiles) {
        WriteGlViewFile(*tree, compileOptions.tempOutPrefix + mapBasePath + ".gl");
    }
    FloodAreas(*tree);
    FilterDetailBrushesIntoTree(brushes, *tree);
    // the models' collision brushes: the leaves name their records until EndModel
    BrushList modelBrushes;
    AddTriangleModels(*tree, &modelBrushes);
    WriteModelClipBrushes(modelBrushes, *tree);
    if (!compileOptions.nofog) {
        FogDrawsurfs(0);
    }
    if (!compileOptions.nosubdivide) {
        SubdivideFaceSurfaces(0);
    }
    if (!compileOptions.notjunc) {
        FixTJunctions(0);
    }
    ClassifyEntitySurfaces(0);
    MakeMetaSurfaces(0);
    AllocateLightmaps(0);
    ApplyAlphaMods(0, alphaVolumes);
    if (compileOptions.debugPortals) {
        MakeDebugPortalSurfs(*tree);
    }
    const std::string& fogHull = EntityKeyValue(world, "_foghull");
    if (!fogHull.empty()) {
        MakeFogHullSurfs(0, *tree, "textures/" + fogHull);
    }
    FilterDrawsurfsIntoTree(0, *tree);
    EndModel(tree->headNode);
    DeleteTree(tree);
}

// A brush model: a tree of one leaf holding copies of its brushes, its surfaces clipped into
// it, fogged by the world's fog volumes, classified, given lightmaps and written.
void CompileSubModel(int entityNum, const BrushList& alphaVolumes) {
    StartModelRecord(entityNum);
    entities[static_cast<size_t>(entityNum)].firstDrawSurf = static_cast<int>(drawSurfs.size());
    PatchMapDrawSurfs(entityNum);
    std::unique_ptr<Tree> tree = NewTree();
    Node* node = NewNode(*tree);
    node->planeIndex = -1;
    for (const std::unique_ptr<Brush>& brush : entityGeometry[static_cast<size_t>(entityNum)].brushes) {
        node->brushes.push_front(DuplicateBrush(*brush));
    }
    tree->headNode = node;
    ClipSidesIntoTree(entityNum, *tree);
    if (!compileOptions.nofog) {
        FogDrawsurfs(entityNum);
    }
    if (!compileOptions.nosubdivide) {
        SubdivideFaceSurfaces(entityNum);
    }
    if (!compileOptions.notjunc) {
        FixTJunctions(entityNum);
    }
    ClassifyEntitySurfaces(entityNum);
    MakeMetaSurfaces(entityNum);
    AllocateLightmaps(entityNum);
    ApplyAlphaMods(entityNum, alphaVolumes);
    FilterDrawsurfsIntoTree(entityNum, *tree);
    EndModel(node);
    DeleteTree(tree);
}

// True when the entity has anything to compile.
bool HasGeometry(size_t entityNum) {
    return !entityGeometry[entityNum].brushes.empty() || !entityGeometry[entityNum].patches.empty();
}

// Model numbers for the brush entities, "*1" onwards in entity order, then "_clone" entities
// take the number of the entity whose "_clonename" they name and are not compiled themselves.
// A "_clone" that names no entity with a model leaves its entity an ordinary brush model with a
// number of its own, so the entities after it keep the numbers of the models written for them.
void AssignModelNumbers() {
    int next = 1;
    for (size_t i = 1; i < entities.size(); ++i) {
        if (!HasGeometry(i)) {
            continue;
        }
        const std::string& clone = EntityKeyValue(entities[i], "_clone");
        bool cloned = false;
        if (!clone.empty()) {
            for (size_t j = 0; j < entities.size(); ++j) {
                const std::string& name = EntityKeyValue(entities[j], "_clonename");
                if (name.empty() || name != clone) {
                    continue;
                }
                const std::string& model = EntityKeyValue(entities[j], "model");
                if (model.empty()) {
                    PrintMessage("WARNING: Cloned entity %s referenced entity without model\n", name.c_str());
                    continue;
                }
                SetEntityKey(entities[i], "model", FormatString("*%d", std::atoi(model.c_str() + 1)));
                cloned = true;
            }
        }
        if (cloned) {
            entityGeometry[i].brushes.clear();
            entityGeometry[i].patches.clear();
        } else {
            SetEntityKey(entities[i], "model", FormatString("*%d", next++));
        }
    }
}

// Compiles the world and then every brush model, in entity order; an empty base path writes no
// file. The alpha volume brushes were taken out of the level before the models were numbered.
// A world without brushes or patches is refused: skipping it would write a file whose first
// model is a brush model, every "*n" key one off, and there is no tree to build from it.
void CompileModels(const std::string& mapBasePath, const BrushList& alphaVolumes) {
    bool savedVerbose = verbose;
    if (entities.empty() || !HasGeometry(0)) {
        FatalError("The world entity has no brushes or patches: there is no level to compile");
    }
    StartCompiledTables();
    for (size_t e = 0; e < entities.size(); ++e) {
        if (!HasGeometry(e)) {
            continue;
        }
        PrintLevel(MSG_VERBOSE, "############### model %i ###############\n", static_cast<int>(lumpModels.size()));
        if (e == 0) {
            CompileWorldModel(mapBasePath, alphaVolumes);
        } else {
            CompileSubModel(static_cast<int>(e), alphaVolumes);
        }
        verbose = compileOptions.verboseentities;
    }
    verbose = savedVerbose;
}

// -onlyents: the entities of the level replace those of its compiled file; every other table
// stays as it was compiled.
void UpdateEntitiesOnly(const std::string& mapBasePath, const std::string& mapFilePath) {
    std::string path = mapBasePath + ".bsp";
    LoadBSPFile(path);
    // the placed models' surface lists name compiled surfaces, which stay as they were
    const std::vector<ModelSurfaceList> surfaceLists = TakeModelSurfaceLists();
    ResetEntities();
    ReadShaderScripts();
    LoadMapFile(mapFilePath);
    CarryModelSurfaceLists(surfaceLists);
    // the compile left the alpha volumes out of the models: so must their numbering
    TakeAlphaVolumeBrushes();
    NumberBrushModels();
    AssignLightStyles();
    BuildEntityText();
    SaveBSPFile(path);
}

}  // namespace

void CompileLoadedLevel() {
    BrushList alphaVolumes = TakeAlphaVolumeBrushes();
    AssignModelNumbers();
    AssignLightStyles();
    CompileModels(std::string(), alphaVolumes);
    WritePlaneRecords();
    BuildEntityText();
}

void ResetCompileState() {
    ResetLumpTables();
    ResetEntities();
    ResetPlanes();
    ResetShaderInfo();
    ResetMapGeometry();
    ResetMapCounters();
    ResetCompileOptions();
    ResetDrawSurfaces();
    ResetLightmapAllocation();
    ResetTreeSettings();
    ResetPortalCounters();
    ResetFloodCounters();
    ResetClusterCounters();
    ResetSurfaceFilter();
    ClearMetaTriangles();
}

int CompileOptionValues(const std::string& word) { return kCompileOptions.ValueWords(word); }

std::string MapBasePath(const std::string& mapArg) {
    std::string path = AbsolutePathOfArg(mapArg);
    RemoveExtension(path);
    return path;
}

std::string MapFilePath(const std::string& mapArg) {
    std::string path = AbsolutePathOfArg(mapArg);
    if (!EndsWithReg(path)) {
        AddDefaultExtension(path, ".map");
    }
    return path;
}

void RunCompileStage(const std::vector<std::string>& args) {
    PrintMessage("---- BSP ----\n");
    ResetCompileOptions();
    std::string mapArg = ScanCompileOptions(args);
    double start = ElapsedSeconds();
    // -threads has the last word; the processor count only fills an unset count
    if (threadCount == -1) {
        SetDefaultThreadCount();
    }

    // The earlier compile's portal or leak file stays until this one writes its own (which
    // removes the other): a level that fails to load, and -onlyents, leave them alone.
    std::string mapBasePath = MapBasePath(mapArg);
    std::string mapFilePath = MapFilePath(mapArg);
    if (!EndsWithReg(mapFilePath)) {
        std::remove((mapBasePath + ".reg").c_str());
    }
    if (compileOptions.onlyents) {
        UpdateEntitiesOnly(mapBasePath, mapFilePath);
        return;
    }
    if (compileOptions.onlytextures) {
        FatalError("-onlytextures isn't working now...");
    }

    PhaseClock clock;
    ReadShaderScripts();
    clock.Lap("ReadShaderScripts");
    const std::string& levelPath = compileOptions.tempName.empty() ? mapFilePath : compileOptions.tempName;
    ReportInputFile(levelPath);
    LoadMapFile(levelPath);
    clock.Lap("LoadMapFile");
    BrushList alphaVolumes = TakeAlphaVolumeBrushes();
    AssignModelNumbers();
    AssignLightStyles();
    CompileModels(mapBasePath, alphaVolumes);
    clock.Lap("CompileModels");
    FinishCompiledFile(mapBasePath);
    clock.Lap("FinishCompiledFile");
    PrintMessage("%5.0f seconds elapsed\n", ElapsedSeconds() - start);
    if (!compileOptions.tempName.empty()) {
        std::remove(compileOptions.tempName.c_str());
    }
}

}  // namespace korvex
