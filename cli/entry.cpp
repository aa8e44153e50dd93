#include "cli/entry.h"

#include <malloc.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/bsp_file.h"
#include "common/entities.h"
#include "common/feedback.h"
#include "common/messages.h"
#include "common/util.h"
#include "common/vfs.h"
#include "common/work_items.h"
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

bool IsModeWord(const std::string& word) {
    static const char* const words[] = {"-info",   "-vis",    "-light",  "-vlight",
                                        "-exportase", "-export", "-import", "-preview"};
    for (const char* w : words) {
        if (word == w) {
            return true;
        }
    }
    return false;
}

// "-threads N" and "-v" may stand before the mode word too. When a mode word follows them, it is
// brought to the front: each "-threads N" is read here (not every mode reads it, and the stages
// keep a count already set), and each "-v" follows the mode word, where every mode but -info
// (which takes file names only) reads it. A mode word after a stage's own options is left
// where it is, an unknown option of that stage.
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
        if (general[i] == "-threads") {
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

// Hands the vector to the mode its first word names; element 0 of what a mode receives is its
// own mode word (or the program path for the compile stage), which it skips.
void DispatchMode(std::vector<std::string>& args) {
    const std::string& mode = args[1];
    if (mode == "-info") {
        RunInfoMode(std::vector<std::string>(args.begin() + 2, args.end()));
    } else if (mode == "-vis") {
        RunVisStage(std::vector<std::string>(args.begin() + 1, args.end()));
    } else if (mode == "-light") {
        RunLightStage(std::vector<std::string>(args.begin() + 1, args.end()));
    } else if (mode == "-vlight") {
        PrintMessage("WARNING: VLight is no longer supported, defaulting to -light -fast instead\n\n");
        std::vector<std::string> light{"-light", "-fast"};
        light.insert(light.end(), args.begin() + 2, args.end());
        RunLightStage(light);
    } else if (mode == "-exportase") {
        RunAseExport(std::vector<std::string>(args.begin() + 1, args.end()));
    } else if (mode == "-export") {
        RunLightmapExport(std::vector<std::string>(args.begin() + 1, args.end()));
    } else if (mode == "-import") {
        RunLightmapImport(std::vector<std::string>(args.begin() + 1, args.end()));
    } else if (mode == "-preview") {
        RunPreviewMode(std::vector<std::string>(args.begin() + 1, args.end()));
    } else {
        RunCompileStage(args);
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

    std::vector<std::string> args(argv, argv + argc);
    ConnectFromArgs(args);
    PrintMessage("korvex %s: level compiler\n", VERSION_STRING);
    InitPaths(args);
    if (args.size() < 2) {
        FatalError("Usage: korvex [general options] [options] mapfile");
    }
    BringModeWordForward(args);
    DispatchMode(args);
    DisconnectEditor();
    return 0;
}

}  // namespace korvex
