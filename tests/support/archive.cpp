/*
 * Builds archives by running the external zip program in the source directory, so relative entry
 * paths resolve there.
 */
#include "tests/support/archive.h"

#include <gtest/gtest.h>

#include "tests/support/run_korvex.h"

namespace korvex::test {

void MakeZip(const std::string& archive, const std::string& sourceDir,
             const std::vector<std::string>& entries, bool store) {
    std::vector<std::string> args{"zip", "-q", "-X", store ? "-0" : "-9", archive};
    args.insert(args.end(), entries.begin(), entries.end());
    RunResult r = RunProgram(args, sourceDir);
    // A failure returns from MakeZip only; the calling test continues.
    ASSERT_EQ(r.status, 0) << "zip failed: " << r.output;
}

}  // namespace korvex::test
