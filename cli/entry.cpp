#include "cli/entry.h"

#include <malloc.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "common/bsp_file.h"
#include "common/entities.h"
#include "common/feedback.h"
#include "common/messages.h"
#include "common/run_report.h"
#include "common/util.h"
#include "common/vfs.h"
#include "common/work_items.h"
#include "cli/build_chain.h"
#include "compile/compile_driver.h"
#include "modes/ase_export.h"
#include "modes/preview.h"
#include "light/light_driver.h"
#include "light/lightmap_io.h"
#include "vis/vis_driver.h"

namespace korvex {

namespace {

// Opens the editor link for every "-connect" in turn (only the last one counts) and blanks the
// option and its address.
void ConnectFromArgs(std::vector<std::string>& args) {
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] != "-connect") {
            continue;
        }
        args[i].clear();
        if (i + 1 >= args.size()) {
            PrintMessage("WARNING: -connect without an address; running without the editor link\n");
            break;
        }
        ConnectEditor(args[i + 1].c_str());
        args[i + 1].clear();
        ++i;
    }
}

// What a mode receives: the argument vector after the general options were taken out (element 1
// is the mode word, or the first option of the compile stage), and the whole command line as
// the process was given it.
struct ModeCall {
    const std::vector<std::string>& args;
    const std::vector<std::string>& commandLine;
};

// Element 0 of what a stage receives is its own mode word (or the program path for the compile
// stage), which it skips.
std::vector<std::string> FromModeWord(const ModeCall& call) {
    return std::vector<std::string>(call.args.begin() + 1, call.args.end());
}

void RunCompileMode(const ModeCall& call) { RunCompileStage(call.args); }
void RunInfo(const ModeCall& call) {
    RunInfoMode(std::vector<std::string>(call.args.begin() + 2, call.args.end()));
}
void RunVisMode(const ModeCall& call) { RunVisStage(FromModeWord(call)); }
void RunLightMode(const ModeCall& call) { RunLightStage(FromModeWord(call)); }
void RunVlightMode(const ModeCall& call) {
    PrintMessage("WARNING: VLight is no longer supported, defaulting to -light -fast instead\n\n");
    std::vector<std::string> light{"-light", "-fast"};
    light.insert(light.end(), call.args.begin() + 2, call.args.end());
    RunLightStage(light);
}
void RunAseMode(const ModeCall& call) { RunAseExport(FromModeWord(call)); }
void RunExportMode(const ModeCall& call) { RunLightmapExport(FromModeWord(call)); }
void RunImportMode(const ModeCall& call) { RunLightmapImport(FromModeWord(call)); }
void RunPreview(const ModeCall& call) { RunPreviewMode(FromModeWord(call)); }
void RunBuildMode(const ModeCall& call) { RunBuildChain(FromModeWord(call), call.commandLine); }
void RunVersionMode(const ModeCall&) {}  // the version line is printed before any mode runs
void RunHelpMode(const ModeCall&) { PrintHelp(); }

// One mode: the word that selects it (exact and case-sensitive), the stage name its run report
// carries, the function that runs it, and its line in "--help". `early` modes answer at once,
// before the editor link, the search paths and the banner. The last entry, without a word, is
// the compile stage, which takes every command line no other word selects.
struct Mode {
    const char* word;
    const char* stage;
    void (*run)(const ModeCall& call);
    const char* description;
    bool early = false;
};

const Mode kModes[] = {
    {"-info", "info", RunInfo, "print the size of every table of each compiled file"},
    {"-vis", "vis", RunVisMode, "compute which clusters of a compiled level may see which"},
    {"-light", "light", RunLightMode, "compute lightmaps, vertex light and the light grid"},
    {"-vlight", "light", RunVlightMode, "the same as -light -fast"},
    {"-exportase", "exportase", RunAseMode, "write the compiled level as an ASE model"},
    {"-export", "export", RunExportMode, "write each lightmap page as a TGA image"},
    {"-import", "import", RunImportMode, "read edited lightmap pages back into the compiled file"},
    {"-preview", "preview", RunPreview, "draw the floor plan, the light grid and the lightmap pages as PNG pictures"},
    {"-build", "build", RunBuildMode,
     "compile, vis and light in one run: -build [-preset fast|final] [stage options] level.map"},
    {"-version", "version", RunVersionMode, "print the version and exit", true},
    {"--version", "version", RunVersionMode, "the same as -version", true},
    {"--help", "help", RunHelpMode, "print this text and exit", true},
    {nullptr, "compile", RunCompileMode, "(no mode word) compile a .map into .bsp and .prt, or .lin when it leaks"},
};

// The mode a command line selects by its word after the program path.
const Mode& FindMode(const std::vector<std::string>& args) {
    for (const Mode& mode : kModes) {
        if (mode.word != nullptr && args.size() >= 2 && args[1] == mode.word) {
            return mode;
        }
    }
    return kModes[std::size(kModes) - 1];
}

bool IsModeWord(const std::string& word) {
    for (const Mode& mode : kModes) {
        if (mode.word != nullptr && word == mode.word) {
            return true;
        }
    }
    return false;
}

// "-threads N" and "-v" may stand before the mode word too. When a mode word follows them, it is
// brought to the front: each "-threads N" is read here (not every mode reads it, and the stages
// keep a count already set), and each "-v" follows the mode word, where every mode but -info
// (which takes file names only) reads it. A mode word after a stage's own options is left
// where it is, an unknown option of that stage. -build keeps both after its word, for its stages.
void BringModeWordForward(std::vector<std::string>& args) {
    size_t m = 1;
    while (m < args.size() && (args[m] == "-v" || (args[m] == "-threads" && m + 1 < args.size()))) {
        m += args[m] == "-v" ? 1 : 2;
    }
    if (m == 1 || m >= args.size() || !IsModeWord(args[m])) {
        return;
    }
    std::vector<std::string> general(args.begin() + 1, args.begin() + static_cast<std::ptrdiff_t>(m));
    std::vector<std::string> front{args[0], args[m]};
    for (size_t i = 0; i < general.size(); ++i) {
        if (args[m] == "-build") {
            front.push_back(general[i]);  // -build hands both to each of its stages
        } else if (general[i] == "-threads") {
            SetThreadCountOption(general[++i]);
        } else if (args[m] == "-info") {
            verbose = true;
        } else {
            front.push_back(general[i]);
        }
    }
    front.insert(front.end(), args.begin() + static_cast<std::ptrdiff_t>(m) + 1, args.end());
    args = std::move(front);
}

// Takes "-report" and its file name out of the vector (blanked, as the path set-up drops blank
// words) and turns the run report on; the last one counts.
void ReportFromArgs(std::vector<std::string>& args, const std::vector<std::string>& commandLine) {
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] != "-report") {
            continue;
        }
        // an option in its place is a forgotten name, not a file to write over
        if (i + 1 >= args.size() || args[i + 1].empty() || args[i + 1][0] == '-') {
            FatalError("-report needs the name of the report file: -report FILE.json");
        }
        StartRunReport(AbsolutePathOfArg(args[i + 1]), commandLine, VERSION_STRING);
        args[i].clear();
        args[i + 1].clear();
        ++i;
    }
}

}  // namespace

void RunInfoMode(const std::vector<std::string>& names) {
    if (names.empty()) {
        PrintMessage("No files to dump info for.\n");
        return;
    }
    for (const std::string& name : names) {
        PrintMessage("---------------------\n");
        std::string path = name;
        AddDefaultExtension(path, ".bsp");
        long length = 0;
        if (FILE* file = std::fopen(path.c_str(), "rb")) {
            length = FileLength(file);
            std::fclose(file);
        }
        PrintMessage("%s: %i\n", path.c_str(), static_cast<int>(length));
        LoadBSPFile(path);
        // The report parses the entity text only when no entities are held; those of the
        // previous file must not stand in for this one's.
        ResetEntities();
        PrintLumpSizes();
        PrintMessage("---------------------\n");
    }
}

void PrintHelp() {
    PrintMessage("usage: korvex [general options] [mode] [options] file\n\nModes:\n");
    for (const Mode& mode : kModes) {
        PrintMessage("  %-12s %s\n", mode.word != nullptr ? mode.word : "", mode.description);
    }
    PrintMessage(
        "\nGeneral options (anywhere on the command line):\n"
        "  -game NAME          the game profile: zarn3 (default), grell, ul, dn2, mrk2\n"
        "  -fs_basepath DIR    the game's install directory\n"
        "  -fs_game DIR        a mod directory, searched before the game's own\n"
        "  -fs_maxfilesize MB  the largest game file read, plain or inflated (default 256)\n"
        "  -connect ADDRESS    stream every message to the editor at a.b.c.d:port\n"
        "  -threads N          worker threads, 1 to 64 (default: one per processor)\n"
        "  -v                  verbose output\n"
        "  -report FILE.json   write what the run did as a JSON document when it ends\n"
        "\nEach stage prints its own options for a wrong command line.\n");
}

void ExitCleanup() {
    FreeLumpTables();
    RemovePendingTemporaryFiles();
}

int KorvexMain(int argc, char** argv) {
    // Each worker's heap grows in large steps: grown page by page, as the allocator does by
    // default for the heaps of threads, a light run's workers made thousands of protection changes
    // to their heaps, each taking the whole address space's lock from the other workers.
    mallopt(M_TOP_PAD, 16 << 20);
    std::printf("%s\n", VERSION_STRING);
    std::fflush(stdout);
    std::atexit(ExitCleanup);
    InstallTemporaryFileCleanup();

    const std::vector<std::string> commandLine(argv, argv + argc);
    std::vector<std::string> args = commandLine;
    const Mode& early = FindMode(args);
    if (early.early && args.size() == 2) {
        early.run(ModeCall{args, commandLine});
        return 0;
    }
    ReportFromArgs(args, commandLine);
    ConnectFromArgs(args);
    PrintMessage("korvex %s: level compiler\n", VERSION_STRING);
    InitPaths(args);
    if (args.size() < 2) {
        FatalError("Usage: korvex [general options] [options] mapfile");
    }
    BringModeWordForward(args);
    const Mode& mode = FindMode(args);
    ReportStage(mode.stage);
    mode.run(ModeCall{args, commandLine});
    DisconnectEditor();
    return 0;
}

}  // namespace korvex
