#include "common/util.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/run_report.h"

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
    // a directory opens for reading too, and then reads as an empty file
    struct stat info {};
    if (fstat(fileno(f), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(f);
        FatalError("Error opening %s: %s", path.c_str(), std::strerror(EISDIR));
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

namespace {

// Why a read or write on `file` stopped short.
const char* FileErrorReason(FILE* file) {
    if (file != nullptr && !std::ferror(file) && std::feof(file)) {
        return "unexpected end of file";
    }
    return errno != 0 ? std::strerror(errno) : "unknown error";
}

}  // namespace

void ReadOrDie(FILE* file, void* buffer, size_t n, const std::string& path) {
    errno = 0;
    if (std::fread(buffer, 1, n, file) != n) {
        FatalError("File read failure: %s: %s", path.c_str(), FileErrorReason(file));
    }
}

void WriteOrDie(FILE* file, const void* buffer, size_t n, const std::string& path) {
    errno = 0;
    if (std::fwrite(buffer, 1, n, file) != n) {
        FatalError("File write failure: %s: %s", path.c_str(), FileErrorReason(file));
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
long ReadOpenFile(FILE* f, const std::string& path, std::vector<char>& out, bool roundToBlock) {
    errno = 0;
    long length = FileLength(f);
    if (length < 0) {
        // a directory opens for reading but has no length
        const int reason = errno != 0 ? errno : EISDIR;
        std::fclose(f);
        FatalError("File read failure: %s: %s", path.c_str(), std::strerror(reason));
    }
    size_t size = static_cast<size_t>(length);
    size_t capacity = roundToBlock ? (size + 4095) / 4096 * 4096 + 1 : size + 1;
    out.clear();
    ResizeOrDie(out, capacity, "LoadWholeFile");
    errno = 0;
    if (std::fread(out.data(), 1, size, f) != size) {
        const std::string reason = FileErrorReason(f);
        std::fclose(f);
        FatalError("File read failure: %s: %s", path.c_str(), reason.c_str());
    }
    std::fclose(f);
    return length;
}

}  // namespace

long LoadWholeFile(const std::string& path, std::vector<char>& out) {
    return ReadOpenFile(OpenReadOrDie(path), path, out, false);
}

long LoadWholeFileBlock(const std::string& path, std::vector<char>& out) {
    return ReadOpenFile(OpenReadOrDie(path), path, out, true);
}

long TryLoadWholeFile(const std::string& path, std::vector<char>& out) {
    out.clear();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return -1;
    }
    return ReadOpenFile(f, path, out, false);
}

namespace {

// Temporary files of writers still open; only the main thread writes output files.
std::vector<std::string>& PendingTemporaryFiles() {
    static std::vector<std::string> pending;
    return pending;
}

// The same files for the signal handler, which may only read what stays in place: each slot
// points at the path held by an open writer (writers are never moved), and is cleared before
// that path goes away.
constexpr size_t SIGNAL_SLOTS = 32;
std::atomic<const char*> signalSlots[SIGNAL_SLOTS];

void RememberTemporaryFile(const std::string& path) {
    PendingTemporaryFiles().push_back(path);
    for (std::atomic<const char*>& slot : signalSlots) {
        const char* empty = nullptr;
        if (slot.compare_exchange_strong(empty, path.c_str())) {
            return;
        }
    }
}

void ForgetTemporaryFile(const std::string& path) {
    for (std::atomic<const char*>& slot : signalSlots) {
        const char* mine = path.c_str();
        slot.compare_exchange_strong(mine, nullptr);
    }
    auto& pending = PendingTemporaryFiles();
    for (size_t i = 0; i < pending.size(); ++i) {
        if (pending[i] == path) {
            pending.erase(pending.begin() + static_cast<long>(i));
            return;
        }
    }
}

// Removes the open writers' temporary files, then ends the process as the signal would have.
extern "C" void RemoveTemporariesOnSignal(int signalNumber) {
    for (std::atomic<const char*>& slot : signalSlots) {
        if (const char* path = slot.load()) {
            unlink(path);
        }
    }
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

// Twelve hex digits no other process can guess, for a temporary file's name.
std::string UnpredictableSuffix() {
    uint64_t bits = 0;
    if (getrandom(&bits, sizeof(bits), 0) != static_cast<ssize_t>(sizeof(bits))) {
        // no entropy to be had: O_EXCL still keeps a planted name from being followed
        static std::atomic<uint64_t> counter{0};
        bits = static_cast<uint64_t>(std::time(nullptr)) * 0x9E3779B97F4A7C15ull ^
               (static_cast<uint64_t>(getpid()) << 20) ^ counter.fetch_add(1);
    }
    return FormatString("%012llx", static_cast<unsigned long long>(bits & 0xFFFFFFFFFFFFull));
}

// The process number in a temporary file name "<base>.tmp<pid>[.<hex>]" of `base`, or 0 when
// the name is not one of them.
long TemporaryFileProcess(const char* name, const std::string& base) {
    const std::string prefix = base + ".tmp";
    if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) {
        return 0;
    }
    const char* p = name + prefix.size();
    long pid = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (pid > 100000000) {
            return 0;
        }
        pid = pid * 10 + (*p - '0');
    }
    if (*p == '.') {
        ++p;
        if (*p == '\0') {
            return 0;
        }
        for (; *p != '\0'; ++p) {
            if (!std::isxdigit(static_cast<unsigned char>(*p))) {
                return 0;
            }
        }
    }
    return *p == '\0' ? pid : 0;
}

// Removes temporary files of `target` that processes which no longer run left behind (a run
// killed outright cannot remove its own). Only plain files of this user are removed; the live
// temporaries of a second run on the same level are kept.
void RemoveStaleTemporaries(const std::string& target) {
    const size_t slash = target.rfind('/');
    const std::string dirPath = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    DIR* dir = opendir(dirPath.c_str());
    if (dir == nullptr) {
        return;
    }
    while (const dirent* entry = readdir(dir)) {
        const long pid = TemporaryFileProcess(entry->d_name, base);
        if (pid <= 0 || pid == static_cast<long>(getpid())) {
            continue;
        }
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) {
            continue;
        }
        struct stat info {};
        if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && info.st_uid == geteuid()) {
            unlinkat(dirfd(dir), entry->d_name, 0);
        }
    }
    closedir(dir);
}

}  // namespace

void RemovePendingTemporaryFiles() {
    for (std::atomic<const char*>& slot : signalSlots) {
        slot.store(nullptr);
    }
    for (const std::string& path : PendingTemporaryFiles()) {
        std::remove(path.c_str());
    }
    PendingTemporaryFiles().clear();
}

void InstallTemporaryFileCleanup() {
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        // a signal the caller chose to ignore (nohup, a background job) stays ignored
        if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = RemoveTemporariesOnSignal;
        sigemptyset(&action.sa_mask);
        sigaction(signalNumber, &action, nullptr);
    }
}

void EndProcess(int status) {
    // a build server that asked for a report reads its absence as a failure, so a run whose
    // report is lost does not end with success
    if (!FinishRunReport(status, FatalErrorForReport()) && status == 0) {
        status = 1;
    }
    RemovePendingTemporaryFiles();
    std::fflush(nullptr);
    std::_Exit(status);
}

void SaveWholeFile(const std::string& path, const void* buffer, size_t n) {
    AtomicFileWriter writer(path);
    writer.Write(buffer, n);
    writer.Commit();
}

AtomicFileWriter::AtomicFileWriter(std::string target)
    : AtomicFileWriter(std::move(target), std::nothrow) {
    if (file_ == nullptr) {
        FatalError("Error opening %s: %s", temporary_.c_str(), std::strerror(openError_));
    }
}

AtomicFileWriter::AtomicFileWriter(std::string target, std::nothrow_t) : target_(std::move(target)) {
    RemoveStaleTemporaries(target_);
    // The new file takes the permissions of the one it replaces; a new target gets the usual
    // ones the umask leaves.
    struct stat existing {};
    const bool keepMode = stat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    const std::string prefix = target_ + ".tmp" + std::to_string(static_cast<long>(getpid())) + ".";
    // The name is unpredictable and created only if nothing, not even a link, stands there:
    // whoever can write to the directory cannot make this run write through a planted link.
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary_ = prefix + UnpredictableSuffix();
        fd = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        openError_ = errno;
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        return;
    }
    if (keepMode) {
        fchmod(fd, existing.st_mode & 07777);
    }
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
        openError_ = errno;
        close(fd);
        unlink(temporary_.c_str());
        return;
    }
    RememberTemporaryFile(temporary_);
}

AtomicFileWriter::~AtomicFileWriter() {
    // A file still open here was not committed, so it is discarded.
    if (file_ != nullptr) {
        std::fclose(file_);
        std::remove(temporary_.c_str());
        ForgetTemporaryFile(temporary_);
    }
}

void AtomicFileWriter::Write(const void* buffer, size_t n) {
    WriteOrDie(file_, buffer, n, target_);
}

int AtomicFileWriter::CloseAndRename() {
    FILE* f = file_;
    file_ = nullptr;
    errno = 0;
    bool ok = std::fflush(f) == 0 && fsync(fileno(f)) == 0;
    int reason = errno;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        reason = errno;
    }
    if (ok && std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        ok = false;
        reason = errno;
    }
    if (!ok) {
        std::remove(temporary_.c_str());
    }
    ForgetTemporaryFile(temporary_);
    return ok ? 0 : (reason != 0 ? reason : EIO);
}

void AtomicFileWriter::Commit() {
    if (int reason = CloseAndRename(); reason != 0) {
        FatalError("File write failure: %s: %s", target_.c_str(), std::strerror(reason));
    }
    ReportOutputFile(target_);
}

bool AtomicFileWriter::TryCommit() {
    int reason = CloseAndRename();
    errno = reason;
    return reason == 0;
}

}  // namespace korvex
