#include "common/vfs.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <unzip.h>

#include "common/messages.h"
#include "common/util.h"

namespace korvex {

const GameProfile gameProfiles[] = {
    {"zarn3", "basez3", ".z3a", "zarn", "scripts", 0, "KBSP", 46},
    {"grell", "Main", ".grell", "grell", "scripts", 1, "KBSP", 47},
    {"ul", "baseul", ".ul", "ulmar", "scripts", 0, "KBSP", 46},
    {"dn2", "base", ".dn2", "GameData", "shaders", 0, "KBSP", 1},
    {"mrk2", "base", ".mrk2", "GameData", "shaders", 0, "KBSP", 1},
    {},
};

const GameProfile* activeGame = &gameProfiles[0];
std::vector<std::string> basePaths;
std::vector<std::string> gamePaths;
uint64_t vfsMaxFileBytes = VFS_DEFAULT_MAX_FILE_MEGABYTES << 20;

namespace {

// An open archive; it stays open until the run ends.
struct Archive {
    std::string path;
    unzFile handle = nullptr;
    ~Archive() {
        if (handle != nullptr) {
            unzClose(handle);
        }
    }
};

// One file inside an archive, found again later through its central-directory position.
struct ArchiveEntry {
    std::string name;  // lower case, "/" separators
    unsigned long size = 0;
    uint64_t compressedSize = 0;  // the bytes the archive stores for it
    bool stored = false;          // kept as it is, not deflated
    Archive* archive = nullptr;
    unz64_file_pos position{};
};

struct VfsState {
    std::vector<std::string> directories;
    std::vector<std::unique_ptr<Archive>> archives;
    std::vector<ArchiveEntry> entries;
};

VfsState& Vfs() {
    static VfsState state;
    return state;
}

std::string ForwardSlashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

void VfsAddArchive(const std::string& path) {
    unzFile handle = unzOpen64(path.c_str());
    if (handle == nullptr) {
        return;
    }
    auto archive = std::make_unique<Archive>();
    archive->path = path;
    archive->handle = handle;
    Archive* owner = archive.get();
    Vfs().archives.push_back(std::move(archive));

    unz_global_info64 info;
    if (unzGetGlobalInfo64(handle, &info) != UNZ_OK) {
        return;
    }
    if (unzGoToFirstFile(handle) != UNZ_OK) {
        return;
    }
    for (ZPOS64_T i = 0; i < info.number_entry; ++i) {
        char name[256];
        unz_file_info64 fileInfo;
        if (unzGetCurrentFileInfo64(handle, &fileInfo, name, sizeof(name), nullptr, 0, nullptr, 0) !=
            UNZ_OK) {
            break;
        }
        ArchiveEntry entry;
        entry.name = LowerCase(ForwardSlashes(name));
        entry.size = static_cast<unsigned long>(fileInfo.uncompressed_size);
        entry.compressedSize = fileInfo.compressed_size;
        entry.stored = fileInfo.compression_method == 0;
        entry.archive = owner;
        unzGetFilePos64(handle, &entry.position);
        Vfs().entries.push_back(std::move(entry));
        if (i + 1 < info.number_entry && unzGoToNextFile(handle) != UNZ_OK) {
            break;
        }
    }
}

// Deflate turns one stored byte into at most 1032; nothing a real archive holds inflates further.
constexpr uint64_t MAX_DEFLATE_RATIO = 1032;

// True when the listed size is one the entry's stored bytes can hold: equal to them when stored,
// at most the deflate ratio beyond them otherwise (the directory's sizes are only claims).
bool SizeFitsStoredBytes(const ArchiveEntry& entry) {
    if (entry.stored) {
        return entry.size == entry.compressedSize;
    }
    return entry.size <= entry.compressedSize * MAX_DEFLATE_RATIO + MAX_DEFLATE_RATIO;
}

// Reads an archive entry whole; false when the archive refuses it or it is shorter than listed.
// The buffer grows with the bytes that really arrive, so a listed size that lies costs no more
// memory than the entry holds.
bool ReadArchiveEntry(ArchiveEntry& entry, std::vector<char>& out) {
    if (entry.size > vfsMaxFileBytes) {
        PrintMessage("WARNING: %s in %s inflates to %lu bytes, more than the %llu a file may have "
                     "(-fs_maxfilesize raises it); skipped\n",
                     entry.name.c_str(), entry.archive->path.c_str(), entry.size,
                     static_cast<unsigned long long>(vfsMaxFileBytes));
        return false;
    }
    if (!SizeFitsStoredBytes(entry)) {
        PrintMessage("WARNING: %s in %s claims %lu bytes, more than its %llu stored bytes hold\n",
                     entry.name.c_str(), entry.archive->path.c_str(), entry.size,
                     static_cast<unsigned long long>(entry.compressedSize));
        return false;
    }
    unzFile handle = entry.archive->handle;
    if (unzGoToFilePos64(handle, &entry.position) != UNZ_OK ||
        unzOpenCurrentFile(handle) != UNZ_OK) {
        return false;
    }
    out.clear();
    // Room for the listed size is taken at once, bounded as it is, so the buffer never moves;
    // pages are only touched as the inflated bytes really arrive. The reader never inflates past
    // the size the entry's header gives.
    try {
        out.reserve(entry.size + 1);
    } catch (const std::bad_alloc&) {
        FatalError("LoadVfsFile: safe_malloc failed on allocation of %lu bytes", entry.size + 1);
    }
    size_t done = 0;
    bool ok = true;
    while (done < entry.size) {
        const size_t chunk = std::min<size_t>(entry.size - done, 1u << 20);
        ResizeOrDie(out, done + chunk, "LoadVfsFile");
        int n = unzReadCurrentFile(handle, out.data() + done, static_cast<unsigned>(chunk));
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    ResizeOrDie(out, done + 1, "LoadVfsFile");
    // The closing call checks the entry's CRC once it has been read whole.
    if (unzCloseCurrentFile(handle) != UNZ_OK) {
        ok = false;
    }
    if (!ok) {
        out.clear();
    }
    return ok;
}

bool IsReadableFile(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && FileExists(path);
}

// Reads a plain game file whole, or returns -1 when it is larger than a file may be (with a
// warning naming it) or cannot be opened.
long LoadPlainFile(const std::string& path, std::vector<char>& out) {
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(path, error);
    if (!error && size > vfsMaxFileBytes) {
        PrintMessage("WARNING: %s is %llu bytes, more than the %llu a file may have (-fs_maxfilesize "
                     "raises it); skipped\n",
                     path.c_str(), static_cast<unsigned long long>(size),
                     static_cast<unsigned long long>(vfsMaxFileBytes));
        return -1;
    }
    return TryLoadWholeFile(path, out);
}

}  // namespace

void SelectGame(const std::string& name) {
    if (name.empty()) {
        return;
    }
    for (const GameProfile* g = gameProfiles; g->gameName[0] != '\0'; ++g) {
        if (CompareNoCase(g->gameName, name.c_str()) == 0) {
            activeGame = g;
        }
    }
}

void RegisterBasePath(const std::string& path) {
    if (path.empty() || basePaths.size() >= MAX_BASE_PATHS) {
        return;
    }
    basePaths.push_back(ForwardSlashes(path));
}

void RegisterGamePath(const std::string& name) {
    if (name.empty() || gamePaths.size() >= MAX_GAME_PATHS) {
        return;
    }
    gamePaths.push_back(ForwardSlashes(name));
}

namespace {

// Finds the install directory from the profile's magic word in the arguments: the argument is
// cut after the directory whose name starts with the word.
void FindBasePathFromArgs(const std::vector<std::string>& args) {
    const std::string word = activeGame->magicWord;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = ForwardSlashes(args[i]);
        PrintLevel(MSG_VERBOSE, "Searching for \"%s\" in \"%s\" (%d)...\n", word.c_str(), arg.c_str(),
                   static_cast<int>(i));
        // A word that ends the argument exactly does not count.
        for (size_t start = 0; start + word.size() < arg.size(); ++start) {
            if (CompareNoCaseN(arg.c_str() + start, word.c_str(), word.size()) == 0) {
                size_t slash = arg.find('/', start + 1);
                RegisterBasePath(slash == std::string::npos ? arg : arg.substr(0, slash));
                return;
            }
        }
    }
}

// The search directory of `game` under `base`, "base/game/", with one "/" between the parts
// however the base path ends (the fallback base path "../" does, and so may one given).
std::string SearchDirectory(std::string base, std::string game) {
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    while (!game.empty() && game.back() == '/') {
        game.pop_back();
    }
    return base == "/" ? "/" + game + "/" : base + "/" + game + "/";
}

}  // namespace

namespace {

// The bytes of "-fs_maxfilesize": a whole number of megabytes from 1 to 1048576 (a terabyte).
uint64_t ParseMaxFileSize(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long megabytes = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0 || megabytes < 1 ||
        megabytes > (1ull << 20)) {
        FatalError("-fs_maxfilesize needs a number of megabytes from 1 to 1048576, not \"%s\"", text.c_str());
    }
    return static_cast<uint64_t>(megabytes) << 20;
}

}  // namespace

void InitPaths(std::vector<std::string>& args) {
    PrintLevel(MSG_VERBOSE, "--- InitPaths ---\n");
    activeGame = &gameProfiles[0];
    vfsMaxFileBytes = VFS_DEFAULT_MAX_FILE_MEGABYTES << 20;
    basePaths.clear();
    gamePaths.clear();

    // take the path options out of the vector
    std::vector<bool> blank(args.size(), false);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg != "-game" && arg != "-fs_basepath" && arg != "-fs_game" && arg != "-fs_maxfilesize") {
            continue;
        }
        if (i + 1 >= args.size()) {
            if (arg == "-game") {
                FatalError("Out of arguments: No game specified after %s", arg.c_str());
            }
            if (arg == "-fs_maxfilesize") {
                FatalError("Out of arguments: No size specified after %s", arg.c_str());
            }
            FatalError("Out of arguments: No path specified after %s.", arg.c_str());
        }
        if (arg == "-game") {
            SelectGame(args[i + 1]);
        } else if (arg == "-fs_basepath") {
            RegisterBasePath(args[i + 1]);
        } else if (arg == "-fs_maxfilesize") {
            vfsMaxFileBytes = ParseMaxFileSize(args[i + 1]);
        } else {
            RegisterGamePath(args[i + 1]);
        }
        blank[i] = blank[i + 1] = true;
        ++i;
    }
    std::vector<std::string> remaining;
    for (size_t i = 0; i < args.size(); ++i) {
        if (!blank[i] && !args[i].empty()) {
            remaining.push_back(args[i]);
        }
    }
    args = std::move(remaining);

    RegisterGamePath(activeGame->baseGameDir);

    if (basePaths.empty()) {
        FindBasePathFromArgs(args);
        if (basePaths.empty()) {
            RegisterBasePath(FALLBACK_BASE_PATH);
        }
        if (basePaths.empty()) {
            FatalError("Failed to find a valid base path.");
        }
    }

    for (const std::string& game : gamePaths) {
        for (const std::string& base : basePaths) {
            VfsAddDirectory(SearchDirectory(base, game));
        }
    }
    PrintLevel(MSG_VERBOSE, "\n");
}

void VfsAddDirectory(const std::string& path) {
    VfsState& vfs = Vfs();
    if (vfs.directories.size() >= MAX_VFS_DIRS) {
        return;
    }
    PrintMessage("VFS Init: %s\n", path.c_str());
    std::string dir = ForwardSlashes(path);
    if (dir.empty() || dir.back() != '/') {
        dir += '/';
    }
    vfs.directories.push_back(dir);

    // Archives are registered in name order, so a level compiles the same on every machine
    // whatever order the directory listing happens to return.
    std::vector<std::string> archives;
    std::error_code error;
    for (std::filesystem::directory_iterator it(path, error), end; !error && it != end;
         it.increment(error)) {
        std::string name = it->path().filename().string();
        size_t dot = name.rfind('.');
        if (dot != std::string::npos && name.compare(dot, std::string::npos, ".pk3") == 0) {
            archives.push_back(name);
        }
    }
    std::sort(archives.begin(), archives.end());
    for (const std::string& name : archives) {
        std::string joined = path;
        if (joined.empty() || joined.back() != '/') {
            joined += '/';
        }
        VfsAddArchive(joined + name);
    }
}

long LoadVfsFile(const std::string& name, std::vector<char>& out, int index) {
    out.clear();
    if (index < 0) {
        if (!IsReadableFile(name)) {
            return -1;
        }
        return LoadPlainFile(name, out);
    }
    VfsState& vfs = Vfs();
    int count = 0;
    for (const std::string& dir : vfs.directories) {
        std::string candidate = dir + name;
        if (IsReadableFile(candidate)) {
            if (count == index) {
                return LoadPlainFile(candidate, out);
            }
            ++count;
        }
    }
    const std::string wanted = LowerCase(ForwardSlashes(name));
    for (ArchiveEntry& entry : vfs.entries) {
        if (entry.name != wanted) {
            continue;
        }
        if (count == index) {
            if (!ReadArchiveEntry(entry, out)) {
                return -1;
            }
            out[entry.size] = '\0';
            return static_cast<long>(entry.size);
        }
        ++count;
    }
    return -1;
}

int VfsCountFiles(const std::string& name) {
    VfsState& vfs = Vfs();
    const std::string wanted = LowerCase(ForwardSlashes(name));
    int count = 0;
    for (const ArchiveEntry& entry : vfs.entries) {
        if (entry.name == wanted) {
            ++count;
        }
    }
    // Directories are searched with the name as given, exactly as LoadVfsFile looks for it, so
    // the count never disagrees with what can be loaded on a case-sensitive file system.
    for (const std::string& dir : vfs.directories) {
        if (IsReadableFile(dir + name)) {
            ++count;
        }
    }
    return count;
}

std::vector<std::string> VfsArchiveEntryNames() {
    std::vector<std::string> names;
    for (const ArchiveEntry& entry : Vfs().entries) {
        names.push_back(entry.name);
    }
    return names;
}

void ResetVfs() {
    VfsState& vfs = Vfs();
    vfs.entries.clear();
    vfs.archives.clear();
    vfs.directories.clear();
    activeGame = &gameProfiles[0];
    basePaths.clear();
    gamePaths.clear();
    vfsMaxFileBytes = VFS_DEFAULT_MAX_FILE_MEGABYTES << 20;
}

const std::vector<std::string>& VfsDirectories() {
    return Vfs().directories;
}

}  // namespace korvex
