// Hostile input through the real binary: links planted where a run would once have put its
// temporary files, and archives that inflate to gigabytes and sparse files of gigabytes, which
// are refused with a warning while the level compiles as if they were missing, in bounded memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/bsp_file.h"
#include "tests/support/archive.h"
#include "tests/support/bsp_validator.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"
#include "tests/support/run_korvex.h"
#include "tests/support/tree_levels.h"

namespace korvex {
namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string MiscModel(const std::string& model, const std::string& origin) {
    return "{\n\"classname\" \"misc_model\"\n\"model\" \"" + model + "\"\n\"origin\" \"" + origin + "\"\n}\n";
}

// Anyone who can write to the level's directory could once plant links under the names of the
// next process numbers and have a compile overwrite the file they point to.
TEST(HostileDirectory, LinksPlantedAtTemporaryNamesAreNotFollowed) {
    test::CleanGlobalState clean;
    test::ScratchDir dir;
    test::ScratchDir elsewhere;
    const std::string victim = elsewhere.Write("victim", "precious\n");
    dir.Write("room.map", test::SealedLitRoom());
    long last = 0;
    std::ifstream("/proc/sys/kernel/ns_last_pid") >> last;
    ASSERT_GT(last, 0);
    for (long pid = last + 1; pid <= last + 2000; ++pid) {
        for (const char* output : {"room.bsp", "room.prt", "room.json"}) {
            std::filesystem::create_symlink(victim, dir / (std::string(output) + ".tmp" + std::to_string(pid)));
        }
    }
    test::RunResult r = test::RunKorvex({"-report", "room.json", "room"}, dir.path().string());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(test::ReadFileBytes(victim), "precious\n");
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "room.bsp"));
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "room.json"));
    EXPECT_EQ(test::ReadFileBytes(dir / "room.json").rfind("{", 0), 0u) << "the run report was written";
    EXPECT_EQ(test::ReadFileBytes(dir / "room.prt").rfind("PRT1\n", 0), 0u);
    test::ResetGlobalState();
    LoadBSPFile(dir / "room.bsp");
    EXPECT_EQ(test::JoinProblems(test::ValidateBSPTables()), "");
}

TEST(HostileGameData, ArchiveBombsAndHugeFilesAreSkippedInBoundedMemory) {
    test::CleanGlobalState clean;
    test::ScratchDir dir;
    std::filesystem::copy(std::string(KORVEX_SOURCE_DIR) + "/examples/basez3", dir / "basez3",
                          std::filesystem::copy_options::recursive);
    // a model of 1 GiB packed in about a megabyte, a texture of the same kind, and a sparse model
    // file of 5 GiB that costs the disk nothing
    const std::string pk3 = dir / "basez3/bomb.pk3";
    dir.Write("basez3/bomb.pk3", test::ZipOfRepeatedByte("models/test/bomb.md3", uint64_t{1} << 30, '\0'));
    EXPECT_LT(std::filesystem::file_size(pk3), 2u << 20);
    std::filesystem::resize_file(dir.Write("basez3/models/test/sparse.md3", ""), uint64_t{5} << 30);

    std::string map = test::ReadFileBytes(dir / "basez3/maps/demo.map");
    map += MiscModel("models/test/bomb.md3", "-200 0 32");
    map += MiscModel("models/test/sparse.md3", "-200 64 32");
    dir.Write("basez3/maps/demo.map", map);

    test::RunResult r = test::RunKorvex({"-fs_basepath", dir.path().string(), dir / "basez3/maps/demo.map"},
                                        dir.path().string());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "WARNING: models/test/bomb.md3 in " + pk3 +
                                  " inflates to 1073741824 bytes, more than the 268435456 a file may have "
                                  "(-fs_maxfilesize raises it); skipped\n"))
        << r.output;
    EXPECT_TRUE(Has(r.output, "WARNING: " + (dir / "basez3/") + "models/test/sparse.md3 is 5368709120 bytes, more than "
                              "the 268435456 a file may have (-fs_maxfilesize raises it); skipped\n"))
        << r.output;
    EXPECT_LT(r.peakKilobytes, 400L * 1024) << "peak resident memory in kilobytes";

    test::ResetGlobalState();
    LoadBSPFile(dir / "basez3/maps/demo.bsp");
    EXPECT_EQ(test::JoinProblems(test::ValidateBSPTables()), "");
}

}  // namespace
}  // namespace korvex
