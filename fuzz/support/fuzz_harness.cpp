/*
 * Gives fuzz targets files on disk, a guarded run and a way to stop on a finding. A target writes
 * its files first, then runs the reader inside the guard, where a fatal error unwinds as an
 * exception to the catch and only turns the result false. A finding aborts instead, so it never
 * comes back to the target.
 */
#include "fuzz/support/fuzz_harness.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "common/messages.h"
#include "tests/support/global_state.h"

namespace korvex::fuzz {

namespace {

// What FatalError throws while a target runs an input.
struct FatalSeen {};

void RemoveScratchDirectory() {
    // The error_code form does not throw when removal fails; an exception leaving an exit handler
    // would end in std::terminate.
    std::error_code error;
    std::filesystem::remove_all(ScratchDirectory(), error);
}

}  // namespace

const std::string& ScratchDirectory() {
    static const std::string dir = [] {
        std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("korvex_fuzz_" + std::to_string(getpid()));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
        return path.string();
    }();
    // Registered once, and after `dir` is built: exit work runs in reverse order, so the handler
    // still finds the path string alive.
    static const bool cleanup = [] { return std::atexit(RemoveScratchDirectory) == 0; }();
    (void)cleanup;
    return dir;
}

std::string WriteScratchFile(const std::string& relative, const uint8_t* data, size_t size) {
    std::filesystem::path full = std::filesystem::path(ScratchDirectory()) / relative;
    std::filesystem::create_directories(full.parent_path());
    FILE* file = std::fopen(full.c_str(), "wb");
    if (file == nullptr) {
        Finding("cannot write to the scratch directory");
    }
    if (size > 0 && std::fwrite(data, 1, size, file) != size) {
        Finding("cannot write to the scratch directory");
    }
    std::fclose(file);
    return full.string();
}

std::string WriteScratchFile(const std::string& relative, const std::string& bytes) {
    return WriteScratchFile(relative, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

bool RunOneInput(const std::function<void()>& body) {
    test::ResetGlobalState();
    SetFatalErrorHandler([](const std::string&) { throw FatalSeen{}; });
    bool finished = true;
    try {
        body();
    } catch (const FatalSeen&) {
        finished = false;
    }
    SetFatalErrorHandler(nullptr);
    // the next input starts clean, and memory a run keeps in its tables is not taken for a leak
    test::ResetGlobalState();
    return finished;
}

void Finding(const char* what) {
    std::fprintf(stderr, "fuzz finding: %s\n", what);
    std::abort();
}

void CheckPixelCount(const std::vector<unsigned char>& pixels, int width, int height, size_t bytesPerPixel) {
    // Tested before the casts below, which would turn a negative size into a huge unsigned one.
    if (width < 0 || height < 0) {
        Finding("an accepted image of negative size");
    }
    if (pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * bytesPerPixel) {
        Finding("an accepted image whose pixels do not match its size");
    }
}

}  // namespace korvex::fuzz
