// What every fuzz target shares: one input is one run of a reader with every global table fresh,
// and a fatal error is the expected end of a bad input, thrown back to the target instead of
// ending the process. Anything the sanitizers report, and any check a target makes on what a
// reader accepted, is a fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvex::fuzz {

// Runs `body` for one input: every global table is reset before it, FatalError throws for its
// length and is caught here. Returns true when the body ended normally, false after a fatal
// error.
bool RunOneInput(const std::function<void()>& body);

// A directory private to this process (made on first use, removed at exit) for the files a
// reader must find on disk or in the file system.
const std::string& ScratchDirectory();

// Writes the bytes to `relative` inside the scratch directory (making its folders) and returns
// the full path.
std::string WriteScratchFile(const std::string& relative, const uint8_t* data, size_t size);
std::string WriteScratchFile(const std::string& relative, const std::string& bytes);

// Stops the process the way libFuzzer counts as a finding, with `what` on standard error: for
// a check a target makes on what a reader accepted.
[[noreturn]] void Finding(const char* what);

// A finding unless an accepted image holds exactly width x height pixels of `bytesPerPixel`
// bytes. A size of 0 is no finding: the readers take an empty picture, and its users refuse it.
void CheckPixelCount(const std::vector<unsigned char>& pixels, int width, int height, size_t bytesPerPixel);

}  // namespace korvex::fuzz
