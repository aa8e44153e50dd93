// Memory, path, file and byte-order helpers used instead of raw system calls.
//
// Every failure here is fatal through FatalError, except in the routines documented as
// "try" routines (TryLoadWholeFile, FileExists). Paths are std::strings of any length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/messages.h"

namespace korvex {

// ---- memory

// A block of at least `size` bytes (not cleared); fatal "safe_malloc failed on allocation of %i
// bytes" when the system has none. Release it with std::free.
void* safe_malloc(size_t size);

// As safe_malloc, with the caller's label in the failure message.
void* SafeMallocLabelled(size_t size, const char* label);

// Resizes a table to `count` records; when memory runs out it is fatal with the checked
// allocator's labelled message instead of throwing.
template <typename T>
void ResizeOrDie(std::vector<T>& table, size_t count, const char* label) {
    try {
        table.resize(count);
    } catch (const std::bad_alloc&) {
        FatalError("%s: safe_malloc failed on allocation of %zu bytes", label, count * sizeof(T));
    }
}

// ---- paths

// The current directory with "/" separators, always ending in "/".
std::string CurrentDirectory();

// True for paths that start with "/" or "\" or carry a drive letter.
bool IsAbsolutePath(const std::string& path);

// An absolute path unchanged; a relative one prefixed with CurrentDirectory().
std::string AbsolutePathOfArg(const std::string& path);

// The path of a script or game file as handed to the file system (the base directory is empty,
// so the result equals the input).
std::string ExpandPath(const std::string& path);

// Appends `extension` (with its dot) unless the last component, after "/" or "\", has a dot.
void AddDefaultExtension(std::string& path, const char* extension);

// Cuts the path at the dot of its last component's extension; only "/" separates components.
void RemoveExtension(std::string& path);

// The last component (after the last "/") up to its first dot.
std::string FileBaseName(const std::string& path);

// The text after the last dot of the whole path that is not its final character, or "".
std::string FileExtension(const std::string& path);

// Creates one directory; an existing one is accepted. Fatal "mkdir %s: %s" otherwise.
void MakeDirectory(const std::string& path);

// ---- comparison

// 0 when equal ignoring the case of a-z, -1 otherwise (an equality test, not an ordering).
int CompareNoCase(const char* a, const char* b);

// The same over at most the first n characters.
int CompareNoCaseN(const char* a, const char* b, size_t n);

// The string with A-Z turned into a-z.
std::string LowerCase(std::string text);

// ---- files

// The length of an open file in bytes; the file position is restored.
long FileLength(FILE* file);

// Opens for binary reading / writing (creating or truncating). Fatal "Error opening %s: %s"
// (the path and the system's reason); a directory is refused for reading as well.
FILE* OpenReadOrDie(const std::string& path);
FILE* OpenWriteOrDie(const std::string& path);

// Reads / writes exactly n bytes of the file at `path`; fatal "File read failure: %s: %s" /
// "File write failure: %s: %s" (the path and the system's reason) otherwise.
void ReadOrDie(FILE* file, void* buffer, size_t n, const std::string& path);
void WriteOrDie(FILE* file, const void* buffer, size_t n, const std::string& path);

// True when the path can be opened for reading.
bool FileExists(const std::string& path);

// Loads the whole file into `out` (its length plus a NUL) and returns the length. Fatal when the
// file cannot be opened or read.
long LoadWholeFile(const std::string& path, std::vector<char>& out);

// As LoadWholeFile, but `out` is zero-filled and sized to the length rounded up to a multiple of
// 4096, plus one byte.
long LoadWholeFileBlock(const std::string& path, std::vector<char>& out);

// As LoadWholeFile, but returns -1 with `out` empty when the file cannot be opened.
long TryLoadWholeFile(const std::string& path, std::vector<char>& out);

// Writes n bytes as the whole file: to a temporary file beside it, renamed over the target once
// complete, so a failure never leaves a half-written file where a good one stood.
void SaveWholeFile(const std::string& path, const void* buffer, size_t n);

// An output file written beside its target and renamed over it by Commit(); if Commit() is never
// reached the temporary file is removed and the target is untouched.
//
// The temporary file is "<target>.tmp<pid>.<12 random hex digits>", created only where no file
// or link stands (so nothing is ever written through a link planted in the directory), with the
// permissions of the target it replaces. Opening one first removes the temporaries of the same
// target that processes no longer running left behind.
class AtomicFileWriter {
public:
    // Opens the temporary file for binary writing; fatal "Error opening %s: %s".
    explicit AtomicFileWriter(std::string target);
    // The same without the fatal error: file() is null when the temporary file cannot be
    // opened, so the caller can report the failure in its own words.
    AtomicFileWriter(std::string target, std::nothrow_t);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    FILE* file() const { return file_; }
    // WriteOrDie on the temporary file, its messages naming the target.
    void Write(const void* buffer, size_t n);
    // Flushes, closes and renames over the target; fatal "File write failure: %s: %s" (the
    // target and the system's reason) when any of it fails.
    void Commit();
    // Commit without the fatal error and without recording the output among the run's files:
    // false, the target left as it was, when any of it fails. For files written while the
    // process ends, perhaps from inside a fatal error.
    bool TryCommit();

private:
    // Flushes, closes and renames over the target: 0, or the system's reason of the failure.
    int CloseAndRename();

    std::string target_;
    std::string temporary_;
    FILE* file_ = nullptr;
    int openError_ = 0;
};

// Removes the temporary files of writers that never committed (a fatal error ends the process
// without unwinding). Run by the exit handler.
void RemovePendingTemporaryFiles();

// Makes SIGINT, SIGTERM and SIGHUP remove the open writers' temporary files before they end the
// process as they would have; a signal the process inherited as ignored stays ignored.
void InstallTemporaryFileCleanup();

// Ends the process with `status`: removes unfinished output files and flushes the output
// streams, but runs no exit handlers or destructors. The system takes the tables back at once
// (releasing a light run's many small allocations one by one took longer than some of its
// phases), and no table is released under a worker still reading it. Writes the run report
// first; a run that would end with 0 ends with 1 when its report cannot be written.
[[noreturn]] void EndProcess(int status);

// ---- byte order (the host is little-endian)

inline int16_t ShortFromBigEndian(int16_t v) {
    uint16_t u = static_cast<uint16_t>(v);
    return static_cast<int16_t>(static_cast<uint16_t>((u >> 8) | (u << 8)));
}
inline int32_t LongFromBigEndian(int32_t v) {
    return static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(v)));
}
inline int16_t ShortFromLittleEndian(int16_t v) { return v; }
inline int32_t LongFromLittleEndian(int32_t v) { return v; }
inline float FloatFromLittleEndian(float v) { return v; }

// Little-endian reads from a byte buffer whose bounds the caller has checked.
inline int32_t ReadLittleInt32(const unsigned char* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return LongFromLittleEndian(v);
}
inline int16_t ReadLittleInt16(const unsigned char* p) {
    int16_t v;
    std::memcpy(&v, p, 2);
    return ShortFromLittleEndian(v);
}

}  // namespace korvex
