// Damaged compiled files: the example level compiled by the real binary, then copies with bytes
// changed in the header's lump directory and anywhere in the file, each read by -info. Every run
// must end either in the size report with status 0 or in the error banner with status 1 — never
// in a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/bsp_file.h"
#include "tests/support/damaged_runs.h"
#include "tests/support/guards.h"
#include "tests/support/run_korvex.h"

namespace korvex {
namespace {

TEST(InfoDamaged, EveryDamagedCompiledFileEndsInTheReportOrAClearError) {
    test::ScratchDir dir;
    std::filesystem::copy(std::string(KORVEX_SOURCE_DIR) + "/examples/basez3", dir / "basez3",
                          std::filesystem::copy_options::recursive);
    test::RunResult compile =
        test::RunKorvex({"-fs_basepath", dir.path().string(), dir / "basez3/maps/demo.map"}, dir.path().string());
    ASSERT_EQ(compile.status, 0) << compile.output;
    const std::string original = test::ReadFileBytes(dir / "basez3/maps/demo.bsp");
    ASSERT_GT(original.size(), static_cast<size_t>(BSP_HEADER_SIZE));
    // the runs go side by side under one shell (each refused one pauses a second before it
    // exits); each leaves its output and status beside its copy
    constexpr uint32_t kCopies = 16;
    std::string script;
    for (uint32_t seed = 1; seed <= kCopies; ++seed) {
        const std::string path = dir.Write("damaged_" + std::to_string(seed) + ".bsp", test::DamageBytes(original, seed, BSP_HEADER_SIZE));
        script += "( '" KORVEX_BINARY "' -info '" + path + "' >'" + path + ".out' 2>&1; echo $? >'" + path +
                  ".status' ) &\n";
    }
    script += "wait\n";
    ASSERT_EQ(test::RunProgram({"sh", "-c", script}, dir.path().string()).status, 0);
    int reported = 0;
    int refused = 0;
    for (uint32_t seed = 1; seed <= kCopies; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::string path = dir / ("damaged_" + std::to_string(seed) + ".bsp");
        const std::string output = test::ReadFileBytes(path + ".out");
        const std::string status = test::ReadFileBytes(path + ".status");
        if (status == "0\n") {
            ++reported;
            EXPECT_NE(output.find(" drawsurfaces "), std::string::npos) << output;
        } else {
            ++refused;
            EXPECT_EQ(status, "1\n") << output;
            EXPECT_NE(output.find("************ ERROR ************\n"), std::string::npos) << output;
        }
    }
    // both outcomes occur, so the cases really reach both ends
    EXPECT_GT(reported, 0);
    EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace korvex
