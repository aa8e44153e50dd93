/*
 * Small helpers for allocation, path strings, case-blind comparison and file reading and writing,
 * in which most failures end in FatalError instead of a return value. Whole-file loads funnel into
 * ReadOpenFile, which closes the file it is given. Output through AtomicFileWriter goes to a
 * temporary file that Commit renames over the target. A shared list names the temporary files of
 * writers still open, so that EndProcess can delete them when the program stops early.
 */
#include "common/util.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace korvex {

void* safe_malloc(size_t size) {
    // malloc(0) may return null, which would look like a failed allocation, so an empty request
    // takes one byte.
    void* p = std::malloc(size ? size : 1);
    if (p == nullptr) {
        FatalError("safe_malloc failed on allocation of %zu bytes", size);
    }
    return p;
}

void* SafeMallocLabelled(size_t size, const char* label) {
    void* p = std::malloc(size ? size : 1);
    if (p == nullptr) {
        FatalError("%s: safe_malloc failed on allocation of %zu bytes", label, size);
    }
    return p;
}

// ---- paths

std::string CurrentDirectory() {
    std::error_code error;
    std::string dir = std::filesystem::current_path(error).string();
    if (error) {
        FatalError("current directory: %s", error.message().c_str());
    }
    for (char& c : dir) {
        if (c == '\\') {
            c = '/';
        }
    }
    // The closing slash lets AbsolutePathOfArg append a relative path directly.
    if (dir.empty() || dir.back() != '/') {
        dir += '/';
    }
    return dir;
}

bool IsAbsolutePath(const std::string& path) {
    // A colon in second place counts as a drive prefix, so "c:maps" is absolute too.
    return (!path.empty() && (path[0] == '/' || path[0] == '\\')) ||
           (path.size() > 1 && path[1] == ':');
}

std::string AbsolutePathOfArg(const std::string& path) {
    if (IsAbsolutePath(path)) {
        return path;
    }
    return CurrentDirectory() + path;
}

std::string ExpandPath(const std::string& path) {
    return path;
}

void AddDefaultExtension(std::string& path, const char* extension) {
    // Walks back from the end and stops at the first separator, so a dot in a directory name does
    // not count: "a.b/wall" becomes "a.b/wall.tga". A dot at index 0 does not count either.
    for (size_t i = path.size(); i > 0; --i) {
        char c = path[i - 1];
        if (c == '/' || c == '\\') {
            break;
        }
        if (c == '.' && i - 1 > 0) {
            return;
        }
    }
    path += extension;
}

void RemoveExtension(std::string& path) {
    // Cuts at the last dot of the file name, "maps/a.b.map" giving "maps/a.b". Index 0 is not
    // examined, so ".cfg" stays whole.
    for (size_t i = path.size(); i > 1; --i) {
        char c = path[i - 1];
        if (c == '/') {
            return;
        }
        if (c == '.') {
            path.resize(i - 1);
            return;
        }
    }
}

std::string FileBaseName(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    // The first dot after the slash ends the name, unlike in RemoveExtension: "maps/a.b.map" gives
    // "a".
    size_t dot = path.find('.', start);
    return path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
}

std::string FileExtension(const std::string& path) {
    if (path.size() < 2) {
        return std::string();
    }
    size_t dot = path.rfind('.', path.size() - 2);
    if (dot == std::string::npos) {
        return std::string();
    }
    return path.substr(dot + 1);
}

void MakeDirectory(const std::string& path) {
    // A directory that already exists is fine. mkdir creates one level, so the parent must be
    // there.
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
        FatalError("mkdir %s: %s", path.c_str(), std::strerror(errno));
    }
}

// ---- comparison

namespace {

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

// Tells equal (0) from different (-1) and gives no ordering, so it cannot serve as a sort
// comparison. Only A-Z are folded, whatever the locale.
int CompareNoCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        if (LowerAscii(*a) != LowerAscii(*b)) {
            return -1;
        }
        if (*a == '\0') {
            return 0;
        }
    }
}

int CompareNoCaseN(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) {
            return -1;
        }
        if (a[i] == '\0') {
            return 0;
        }
    }
    return 0;
}

std::string LowerCase(std::string text) {
    for (char& c : text) {
        c = LowerAscii(c);
    }
    return text;
}

// ---- files

long FileLength(FILE* file) {
    // The caller's position is put back after the seek to the end. A failing ftell yields -1,
    // which ReadOpenFile tests for.
    long position = std::ftell(file);
    std::fseek(file, 0, SEEK_END);
    long end = std::ftell(file);
    std::fseek(file, position, SEEK_SET);
    return end;
}

FILE* OpenReadOrDie(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        FatalError("Error opening %s: %s", path.c_str(), std::strerror(errno));
    }
    return f;
}

FILE* OpenWriteOrDie(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        FatalError("Error opening %s: %s", path.c_str(), std::strerror(errno));
    }
    return f;
}

void ReadOrDie(FILE* file, void* buffer, size_t n) {
    if (std::fread(buffer, 1, n, file) != n) {
        FatalError("File read failure");
    }
}

void WriteOrDie(FILE* file, const void* buffer, size_t n) {
    if (std::fwrite(buffer, 1, n, file) != n) {
        FatalError("File write failure");
    }
}

bool FileExists(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return false;
    }
    std::fclose(f);
    return true;
}

namespace {

// Reads an open file whole into `out`, sized to `capacity` zero bytes (at least length + 1).
long ReadOpenFile(FILE* f, std::vector<char>& out, bool roundToBlock) {
    long length = FileLength(f);
    if (length < 0) {
        std::fclose(f);
        FatalError("File read failure");
    }
    size_t size = static_cast<size_t>(length);
    // At least one byte follows the data. With rounding, 5000 bytes give 2 * 4096 + 1 = 8193, and
    // 4096 give 4097. The vector is thus longer than the file, and callers must use the returned
    // length.
    size_t capacity = roundToBlock ? (size + 4095) / 4096 * 4096 + 1 : size + 1;
    out.clear();
    ResizeOrDie(out, capacity, "LoadWholeFile");
    if (std::fread(out.data(), 1, size, f) != size) {
        std::fclose(f);
        FatalError("File read failure");
    }
    std::fclose(f);
    return length;
}

}  // namespace

long LoadWholeFile(const std::string& path, std::vector<char>& out) {
    return ReadOpenFile(OpenReadOrDie(path), out, false);
}

long LoadWholeFileBlock(const std::string& path, std::vector<char>& out) {
    return ReadOpenFile(OpenReadOrDie(path), out, true);
}

// Only a failure to open returns -1; a read error after that is still fatal.
long TryLoadWholeFile(const std::string& path, std::vector<char>& out) {
    out.clear();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return -1;
    }
    return ReadOpenFile(f, out, false);
}

namespace {

// Temporary files of writers still open; only the main thread writes output files.
std::vector<std::string>& PendingTemporaryFiles() {
    static std::vector<std::string> pending;
    return pending;
}

void ForgetTemporaryFile(const std::string& path) {
    auto& pending = PendingTemporaryFiles();
    for (size_t i = 0; i < pending.size(); ++i) {
        if (pending[i] == path) {
            pending.erase(pending.begin() + static_cast<long>(i));
            return;
        }
    }
}

}  // namespace

void RemovePendingTemporaryFiles() {
    for (const std::string& path : PendingTemporaryFiles()) {
        std::remove(path.c_str());
    }
    PendingTemporaryFiles().clear();
}

void EndProcess(int status) {
    // _Exit runs no destructors and need not flush streams, so both jobs are done by hand first.
    RemovePendingTemporaryFiles();
    std::fflush(nullptr);
    std::_Exit(status);
}

void SaveWholeFile(const std::string& path, const void* buffer, size_t n) {
    // A failed write is fatal before Commit, which leaves an existing target as it was.
    AtomicFileWriter writer(path);
    WriteOrDie(writer.file(), buffer, n);
    writer.Commit();
}

AtomicFileWriter::AtomicFileWriter(std::string target)
    : AtomicFileWriter(std::move(target), std::nothrow) {
    if (file_ == nullptr) {
        FatalError("Error opening %s: %s", temporary_.c_str(), std::strerror(errno));
    }
}

// Leaves file_ null when the open fails, for the caller to check. The temporary file sits beside
// the target, so the rename stays in one directory, and the process id keeps two processes apart:
// "a.bsp" in process 812 uses "a.bsp.tmp812".
AtomicFileWriter::AtomicFileWriter(std::string target, std::nothrow_t)
    : target_(std::move(target)),
      temporary_(target_ + ".tmp" + std::to_string(static_cast<long>(getpid()))) {
    file_ = std::fopen(temporary_.c_str(), "wb");
    if (file_ != nullptr) {
        PendingTemporaryFiles().push_back(temporary_);
    }
}

AtomicFileWriter::~AtomicFileWriter() {
    // A file still open here was not committed, so it is discarded.
    if (file_ != nullptr) {
        std::fclose(file_);
        std::remove(temporary_.c_str());
        ForgetTemporaryFile(temporary_);
    }
}

void AtomicFileWriter::Commit() {
    FILE* f = file_;
    // Cleared first so that the destructor does not close the file again. Commit therefore works
    // once, on an open writer.
    file_ = nullptr;
    ForgetTemporaryFile(temporary_);
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // incomplete contents.
    bool ok = std::fflush(f) == 0 && fsync(fileno(f)) == 0;
    // fclose stands first so that it runs even when the flush failed.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok || std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        std::remove(temporary_.c_str());
        FatalError("File write failure");
    }
}

}  // namespace korvex
