// Game profiles, search paths and the virtual file system.
//
// Game data lives under the game's install directories (base paths), in game data directories
// (game paths), as plain files or inside ".pk3" zip archives. InitPaths picks the profile and the
// paths from the command line once at start-up; LoadVfsFile then finds a file by its relative name.
// Plain directories always come before archives in the search order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvex {

// One row of the built-in table of games.
struct GameProfile {
    const char* gameName = "";       // what "-game" selects, compared without regard to case
    const char* baseGameDir = "";    // the game's base data directory, always the last game path
    const char* homeDirName = "";    // per-user directory; unused on this platform
    const char* magicWord = "";      // searched for in the arguments to find the install directory
    const char* shaderDirName = "";  // not read: shader scripts have a fixed directory
    int linearLightsDefault = 0;     // 1: lights are linear unless spawnflags bit 1 says otherwise
    const char* bspIdentColumn = ""; // always "KBSP"; not read
    int bspVersion = 0;              // version written into and expected in compiled files
};

constexpr int MAX_BASE_PATHS = 10;
constexpr int MAX_GAME_PATHS = 10;
constexpr int MAX_VFS_DIRS = 7;
constexpr const char* FALLBACK_BASE_PATH = "../";
// The largest file the file system reads, plain or inflated from an archive, unless
// "-fs_maxfilesize <megabytes>" gives another bound: far beyond any real texture, model or
// script, it keeps a hostile archive entry or sparse file from taking the machine's memory.
constexpr uint64_t VFS_DEFAULT_MAX_FILE_MEGABYTES = 256;

// ---- owned here: the profile table, the active profile and the search paths
extern const GameProfile gameProfiles[];       // ends with a row without a gameName
extern const GameProfile* activeGame;          // the first row until "-game" selects another
extern std::vector<std::string> basePaths;     // install directories, at most MAX_BASE_PATHS
extern std::vector<std::string> gamePaths;     // game directory names, at most MAX_GAME_PATHS
extern uint64_t vfsMaxFileBytes;               // files larger than this are skipped with a warning

// Takes "-game", "-fs_basepath", "-fs_game" and "-fs_maxfilesize" with their values out of
// `args` (closing the gaps), fills the search paths and registers the search directories and
// their archives. Fatal "Out of arguments: ..." when an option has no value, and for a size
// that is not a whole number of megabytes from 1 to 1048576.
void InitPaths(std::vector<std::string>& args);

// Makes the row whose gameName matches (ignoring case) the active one; no match changes nothing.
void SelectGame(const std::string& name);

// Appends a path with "\" turned into "/"; empty paths and full lists are ignored silently.
void RegisterBasePath(const std::string& path);
void RegisterGamePath(const std::string& name);

// Registers a search directory and every "*.pk3" archive in it; beyond MAX_VFS_DIRS it is
// dropped silently, and archives that cannot be read are skipped.
void VfsAddDirectory(const std::string& path);

// Loads the (index+1)-th copy of `name` in search order into `out` (its bytes plus a NUL) and
// returns its size, or -1 when there is no such copy. Index -1 reads `name` as a plain path.
// A copy larger than vfsMaxFileBytes (an archive entry by the size its header gives, checked
// before it is inflated) is not read: a warning names it and the result is -1, as if missing.
long LoadVfsFile(const std::string& name, std::vector<char>& out, int index);

// The number of copies of `name` in the search directories and archives.
int VfsCountFiles(const std::string& name);

// The names of every registered archive entry, in search order (lower case, "/" separators).
std::vector<std::string> VfsArchiveEntryNames();

// Forgets every search directory and archive and restores the default profile (for tests).
void ResetVfs();

// The registered search directories, in order, each ending in "/".
const std::vector<std::string>& VfsDirectories();

}  // namespace korvex
