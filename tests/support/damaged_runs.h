// Damaged copies of valid files run through the real binary: the end-to-end check that a reading
// mode or stage ends either in a sound result or in the error banner with status 1, never in a
// crash or a sanitizer report, and that a refused run leaves the files it found as they were.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/guards.h"

namespace korvex::test {

// `bytes` with one to four seeded byte changes, half of them within the first `headSpan` bytes
// (a compiled file's identifier, version and lump directory; a portal file's counts), where one
// byte can move a table outside the file or split a record.
std::string DamageBytes(const std::string& bytes, uint32_t seed, size_t headSpan);

// One run of korvex on one damaged copy.
struct DamagedRun {
    uint32_t seed = 0;
    std::string folder;                          // the copy's own folder
    std::map<std::string, std::string> placed;   // what the folder held before the run
    int status = -1;                             // -1 when no status was written
    std::string output;                          // standard output and standard error
};

// For seeds 1..copies makes <dir>/copy_<seed>/ holding `files` (relative name, bytes), with
// one of `damageable` (chosen by the seed) replaced by DamageBytes of it (the head being a
// compiled file's header), and runs korvex with
// `args` in every folder, several at once.
std::vector<DamagedRun> RunDamagedCopies(const ScratchDir& dir, const std::map<std::string, std::string>& files,
                                         const std::vector<std::string>& damageable,
                                         const std::vector<std::string>& args, uint32_t copies);

// How the runs ended.
struct DamagedOutcome {
    int sound = 0;    // status 0 (then checked by `checkSound`)
    int refused = 0;  // status 1 with the error banner
};

// Checks every run with gtest expectations: no sanitizer report in its output; status 0 and
// then `checkSound` (which adds its own expectations), or status 1 with the error banner and
// every file of `keptOnFailure` as it was placed.
DamagedOutcome CheckDamagedRuns(const std::vector<DamagedRun>& runs, const std::vector<std::string>& keptOnFailure,
                                const std::function<void(const DamagedRun&)>& checkSound);

}  // namespace korvex::test
