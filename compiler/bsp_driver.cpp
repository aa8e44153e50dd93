#include "compiler/bsp_driver.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/entities.h"
#include "common/feedback.h"
#include "common/messages.h"
#include "common/shaders.h"
#include "common/util.h"
#include "common/work_items.h"
#include "compiler/bsp_clusters.h"
#include "compiler/bsp_flood.h"
#include "compiler/bsp_portals.h"
#include "compiler/bsp_tree.h"
#include "compiler/compile_options.h"
#include "compiler/map_parser.h"

namespace korvex {

namespace {

// The value after option args[i]; fatal when the option is the last argument.
const std::string& OptionValue(const std::vector<std::string>& args, size_t& i) {
    if (i + 1 >= args.size()) {
        FatalError("Out of arguments: No value specified after %s", args[i].c_str());
    }
    return args[++i];
}

int IntegerValue(const std::string& option, const std::string& value) {
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || errno != 0 || n < INT32_MIN || n > INT32_MAX) {
        FatalError("%s needs a whole number, not \"%s\"", option.c_str(), value.c_str());
    }
    return static_cast<int>(n);
}

float RealValue(const std::string& option, const std::string& value) {
    char* end = nullptr;
    float x = std::strtof(value.c_str(), &end);
    if (value.empty() || *end != '\0' || !std::isfinite(x)) {
        FatalError("%s needs a number, not \"%s\"", option.c_str(), value.c_str());
    }
    return x;
}

// Options without a value: the flag each sets and the line it prints (none when empty).
struct FlagOption {
    const char* name;
    bool CompileOptions::*flag;
    const char* message;
};

const FlagOption kFlagOptions[] = {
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
};

// Reads the option at args[i] (and its value), returning false when it is no option.
bool ReadOption(const std::vector<std::string>& args, size_t& i) {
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
        for (const FlagOption& option : kFlagOptions) {
            if (arg == option.name) {
                if (option.message[0] != '\0') {
                    PrintMessage("%s", option.message);
                }
                compileOptions.*option.flag = true;
                return true;
            }
        }
        return false;
    }
    return true;
}

// Scans the options from args[1] and returns the map argument, which must come last.
std::string ScanCompileOptions(const std::vector<std::string>& args) {
    size_t i = 1;
    for (; i < args.size(); ++i) {
        if (ReadOption(args, i)) {
            continue;
        }
        if (args[i][0] == '-') {
            FatalError("Unknown option \"%s\"", args[i].c_str());
        }
        break;
    }
    if (i + 1 != args.size()) {
        FatalError("usage: korvex [options] mapfile");
    }
    return args[i];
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

// A leak: the console and the editor are told, the trace is written, and with -leaktest the run
// ends here with success.
void ReactToLeak(const Tree& tree, const std::string& mapBasePath) {
    ReportLeak(tree, mapBasePath);
    if (compileOptions.leaktest) {
        PrintMessage("--- MAP LEAKED, ABORTING LEAKTEST ---\n");
        DisconnectEditor();
        std::exit(0);
    }
}

// The world model as far as this build goes: the structural tree, its portals, the flood, the
// clusters with the portal file, the areas and the detail brushes.
void CompileWorldModel(const std::string& mapBasePath) {
    Entity& world = entities[0];
    BrushList& brushes = entityGeometry[0].brushes;
    ReadBlockSize(world);

    std::unique_ptr<Tree> tree = FaceBSP(StructuralFaceList(brushes));
    MakeTreePortals(*tree);
    FilterStructuralBrushesIntoTree(brushes, *tree);
    bool leaked = !FloodEntities(*tree);
    if (!leaked) {
        FillOutside(tree->headNode);
        // Here the surface steps clip the sides into this tree (ClipSidesIntoTree, which gives
        // each side its hullWinding), and the tree is rebuilt from the visible faces only:
        // DeleteTree, FaceBSP(VisibleFaceList(brushes)), MakeTreePortals,
        // FilterStructuralBrushesIntoTree. Until they exist the first tree goes on.
    } else {
        ReactToLeak(*tree, mapBasePath);
        // Here the surface steps clip the sides into the leaking tree (ClipSidesIntoTree).
    }
    NumberClusters(*tree);
    if (!leaked) {
        WritePortalFile(*tree, mapBasePath);
    }
    if (compileOptions.glview) {
        WriteGlViewFile(*tree, compileOptions.tempOutPrefix + mapBasePath + ".gl");
    }
    FloodAreas(*tree);
    FilterDetailBrushesIntoTree(brushes, *tree);
    DeleteTree(tree);
}

// True when the entity has anything to compile.
bool HasGeometry(size_t entityNum) {
    return !entityGeometry[entityNum].brushes.empty() || !entityGeometry[entityNum].patches.empty();
}

}  // namespace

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
    // -threads has the last word; the processor count only fills an unset count
    if (threadCount == -1) {
        SetDefaultThreadCount();
    }

    // outputs of an earlier compile must not outlive this one
    std::string mapBasePath = MapBasePath(mapArg);
    std::remove((mapBasePath + ".prt").c_str());
    std::remove((mapBasePath + ".lin").c_str());
    std::string mapFilePath = MapFilePath(mapArg);
    if (compileOptions.onlyents) {
        FatalError("-onlyents is not available in this version of korvex yet");
    }
    if (compileOptions.onlytextures) {
        FatalError("-onlytextures isn't working now...");
    }

    ReadShaderScripts();
    LoadMapFile(compileOptions.tempName.empty() ? mapFilePath : compileOptions.tempName);
    if (!entities.empty() && HasGeometry(0)) {
        CompileWorldModel(mapBasePath);
    }

    FatalError("The rest of the compile stage is not available in this version of korvex yet");
}

}  // namespace korvex
