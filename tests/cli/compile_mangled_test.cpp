// Damaged levels: the bundled example level with bytes changed, lines dropped and lines
// repeated, each compiled by the real binary. Every run must end either in a compiled file the
// validator accepts or in the error banner with status 1 — never in a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "common/bsp_file.h"
#include "common/util.h"
#include "tests/support/bsp_validator.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"
#include "tests/support/run_korvex.h"

namespace korvex {
namespace {

// `text` with a few seeded changes: characters replaced by ones that matter to the reader,
// whole lines dropped or repeated.
std::string Mangle(const std::string& text, uint32_t seed) {
    std::mt19937 random(seed);
    const std::string interesting = "{}()\"-0123456789.e \n/";
    std::string out = text;
    int changes = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < changes && !out.empty(); ++i) {
        size_t at = random() % out.size();
        switch (random() % 3) {
        case 0:
            out[at] = interesting[random() % interesting.size()];
            break;
        case 1: {  // drop the line around `at`
            size_t start = out.rfind('\n', at);
            start = start == std::string::npos ? 0 : start + 1;
            size_t end = out.find('\n', at);
            end = end == std::string::npos ? out.size() : end + 1;
            out.erase(start, end - start);
            break;
        }
        default: {  // repeat the line around `at`
            size_t start = out.rfind('\n', at);
            start = start == std::string::npos ? 0 : start + 1;
            size_t end = out.find('\n', at);
            end = end == std::string::npos ? out.size() : end + 1;
            out.insert(end, out.substr(start, end - start));
            break;
        }
        }
    }
    return out;
}

TEST(CompileMangled, EveryDamagedLevelEndsInAValidFileOrAClearError) {
    const std::string original =
        test::ReadFileBytes(std::string(KORVEX_SOURCE_DIR) + "/examples/basez3/maps/demo.map");
    ASSERT_FALSE(original.empty());
    int compiled = 0;
    int refused = 0;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        test::ScratchDir dir;
        std::filesystem::copy(std::string(KORVEX_SOURCE_DIR) + "/examples/basez3", dir / "basez3",
                              std::filesystem::copy_options::recursive);
        dir.Write("basez3/maps/demo.map", Mangle(original, seed));
        test::RunResult r = test::RunKorvex({"-fs_basepath", dir.path().string(), dir / "basez3/maps/demo.map"},
                                            dir.path().string());
        if (r.status == 0) {
            ++compiled;
            test::CleanGlobalState clean;
            LoadBSPFile(dir / "basez3/maps/demo.bsp");
            EXPECT_EQ(test::JoinProblems(test::ValidateBSPTables()), "");
        } else {
            ++refused;
            EXPECT_EQ(r.status, 1) << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
            EXPECT_NE(r.output.find("************ ERROR ************\n"), std::string::npos)
                << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
        }
    }
    // both outcomes occur, so the cases really reach both ends
    EXPECT_GT(compiled, 0);
    EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace korvex
