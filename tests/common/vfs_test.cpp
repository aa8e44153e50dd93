#include "common/vfs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/global_state.h"
#include "tests/support/archive.h"
#include "tests/support/guards.h"

namespace korvex {
namespace {

// Reads the index-th match for name as text, or gives "<missing>" when the loader returns a
// negative length. An empty file therefore stays distinct from an absent one.
std::string Loaded(const std::string& name, int index) {
    std::vector<char> buffer;
    long n = LoadVfsFile(name, buffer, index);
    if (n < 0) {
        return "<missing>";
    }
    // The buffer holds one byte more than the returned length, a closing zero that is not part of
    // the text.
    EXPECT_EQ(buffer.size(), static_cast<size_t>(n) + 1);
    EXPECT_EQ(buffer.back(), '\0');
    return std::string(buffer.data(), static_cast<size_t>(n));
}

// A clean file system for each test.
class Vfs : public ::testing::Test {
protected:
    // Declared before dir, so it is constructed first and destroyed last.
    test::CleanGlobalState clean;
    test::ScratchDir dir;
};

std::vector<std::string> Args(std::initializer_list<const char*> words) {
    return std::vector<std::string>(words.begin(), words.end());
}

TEST_F(Vfs, PathOptionsAreRemovedWhereverTheyStand) {
    // Two options are dropped in place together with their values; -vis and level keep their
    // order, and element 0 is the program name.
    auto args = Args({"korvex", "-game", "zarn3", "-vis", "-fs_basepath", "/nowhere", "level"});
    InitPaths(args);
    EXPECT_EQ(args, Args({"korvex", "-vis", "level"}));
    EXPECT_EQ(basePaths, Args({"/nowhere"}));
    EXPECT_EQ(gamePaths, Args({"basez3"}));
}

TEST_F(Vfs, GameIsSelectedIgnoringCaseAndUnknownKeepsDefault) {
    auto args = Args({"korvex", "-game", "GRELL", "-fs_basepath", "/x", "m"});
    InitPaths(args);
    EXPECT_STREQ(activeGame->gameName, "grell");
    EXPECT_EQ(activeGame->bspVersion, 47);
    EXPECT_EQ(gamePaths, Args({"Main"}));
    // The game was grell until now, so an unknown name selects the default zarn3 again instead of
    // keeping the previous choice.
    args = Args({"korvex", "-game", "nosuchgame", "-fs_basepath", "/x", "m"});
    InitPaths(args);
    EXPECT_STREQ(activeGame->gameName, "zarn3");
}

TEST_F(Vfs, BasePathIsFoundFromTheMagicWordInTheProgramPath) {
    auto args = Args({"C:\\Games\\Zarn\\tools\\korvex.exe", "level.map"});
    InitPaths(args);
    // Backslashes become slashes, and the path is kept up to the component Zarn, dropping
    // tools/korvex.exe.
    EXPECT_EQ(basePaths, Args({"C:/Games/Zarn"}));
    ASSERT_FALSE(VfsDirectories().empty());
    EXPECT_EQ(VfsDirectories()[0], "C:/Games/Zarn/basez3/");
}

TEST_F(Vfs, MagicWordEndingTheArgumentDoesNotCountAndFallbackIsUsed) {
    // Nothing follows the word here, not even a slash, so no base path is derived from it and
    // "../" is used.
    auto args = Args({"/opt/zarn", "level.map"});
    InitPaths(args);
    EXPECT_EQ(basePaths, Args({"../"}));
}

TEST_F(Vfs, SearchDirectoriesJoinTheirPartsWithOneSlash) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* directory;
    } cases[] = {
        {"fallback base path", Args({"korvex", "m"}), "../basez3/"},
        {"base path with a slash", Args({"korvex", "-fs_basepath", "/x/y/", "m"}), "/x/y/basez3/"},
        {"base path without one", Args({"korvex", "-fs_basepath", "/x/y", "m"}), "/x/y/basez3/"},
        {"root", Args({"korvex", "-fs_basepath", "/", "m"}), "/basez3/"},
        {"game with a slash", Args({"korvex", "-fs_basepath", "/x", "-fs_game", "mod/", "m"}), "/x/mod/"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the row before has registered, so that entry 0 can come from this row alone.
        ResetVfs();
        test::MessageCapture messages;
        InitPaths(c.args);
        ASSERT_FALSE(VfsDirectories().empty());
        EXPECT_EQ(VfsDirectories()[0], c.directory);
        EXPECT_NE(messages.text().find(std::string("VFS Init: ") + c.directory + "\n"), std::string::npos)
            << messages.text();
    }
}

TEST_F(Vfs, MissingOptionValuesAreFatal) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {"game", Args({"korvex", "-game"}), "Out of arguments: No game specified after -game"},
        {"basepath", Args({"korvex", "-fs_basepath"}),
         "Out of arguments: No path specified after -fs_basepath."},
        {"fs_game", Args({"korvex", "m", "-fs_game"}),
         "Out of arguments: No path specified after -fs_game."},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each option stands last, so its value is absent. The texts are compared in full: the one
        // for -game has no closing full stop.
        EXPECT_EQ(test::ExpectFatal([&] { InitPaths(c.args); }), c.message);
    }
}

TEST_F(Vfs, FsGameDirectoriesComeBeforeTheBaseGame) {
    dir.Write("mymod/scripts/a.shader", "mod");
    dir.Write("basez3/scripts/a.shader", "base");
    auto args = Args({"korvex", "-fs_basepath", dir.path().c_str(), "-fs_game", "mymod", "m"});
    InitPaths(args);
    EXPECT_EQ(VfsDirectories(),
              (std::vector<std::string>{dir / "mymod/", dir / "basez3/"}));
    // The order of the directories is their precedence: index 0 reads the mod's copy, index 1 the
    // base game's, and an index equal to the count finds nothing.
    EXPECT_EQ(Loaded("scripts/a.shader", 0), "mod");
    EXPECT_EQ(Loaded("scripts/a.shader", 1), "base");
    EXPECT_EQ(Loaded("scripts/a.shader", 2), "<missing>");
    EXPECT_EQ(VfsCountFiles("scripts/a.shader"), 2);
}

TEST_F(Vfs, PlainFilesComeBeforeArchivesAndArchivesAreRead) {
    // The archive sources live in a directory that is never registered, so they can be found
    // through the archives alone.
    test::ScratchDir src;
    src.Write("scripts/common.shader", "from archive, deflated " + std::string(500, 'z'));
    src.Write("TEXTURES\\Base\\WALL.TGA", "stored bytes");
    std::string game = dir / "basez3";
    dir.Write("basez3/scripts/common.shader", "plain file");
    test::MakeZip(game + "/a_deflated.pk3", src.path().string(), {"scripts/common.shader"});
    test::MakeZip(game + "/b_stored.pk3", src.path().string(), {"TEXTURES\\Base\\WALL.TGA"}, true);
    // This copy must not be found: with its extension in capitals the file is not taken as an
    // archive, so the count below stays at 2.
    test::MakeZip(game + "/ignored.PK3", src.path().string(), {"scripts/common.shader"});

    VfsAddDirectory(game);
    EXPECT_EQ(Loaded("scripts/common.shader", 0), "plain file");
    EXPECT_EQ(Loaded("scripts/common.shader", 1), "from archive, deflated " + std::string(500, 'z'));
    EXPECT_EQ(Loaded("scripts/common.shader", 2), "<missing>");
    EXPECT_EQ(VfsCountFiles("scripts/common.shader"), 2);
    // Upper-case and backslash entry names are found by their lower-case, slash-separated name.
    EXPECT_EQ(Loaded("textures/base/wall.tga", 0), "stored bytes");
    EXPECT_EQ(Loaded("Textures/Base/Wall.tga", 0), "stored bytes");
    EXPECT_EQ(VfsCountFiles("textures\\base\\wall.tga"), 1);
}

TEST_F(Vfs, DamagedArchivesAreSkippedWithoutHarm) {
    std::string game = dir / "basez3";
    dir.Write("basez3/garbage.pk3", "this is not a zip file at all");
    test::ScratchDir src;
    src.Write("x.txt", std::string(2000, 'q'));
    test::MakeZip(game + "/cut.pk3", src.path().string(), {"x.txt"});
    // Corrupt the compressed data but keep the directory: the entry is listed, reading fails.
    std::string bytes = test::ReadFileBytes(game + "/cut.pk3");
    size_t dataStart = 30 + 5;  // local header plus the name
    for (size_t i = dataStart; i < dataStart + 8 && i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
    }
    dir.Write("basez3/cut.pk3", bytes);
    VfsAddDirectory(game);
    // Counting does not unpack the entry, so a count of 1 does not promise that the file can be
    // read.
    EXPECT_EQ(VfsCountFiles("x.txt"), 1);
    EXPECT_EQ(Loaded("x.txt", 0), "<missing>");
}

// An archive directory may claim any size for an entry; a claim its stored bytes cannot hold
// (more than the stored bytes of a stored entry, past the deflate ratio for a deflated one) is
// refused with a warning naming the entry and archive, before anything is allocated for it.
TEST_F(Vfs, EntrySizeBeyondItsStoredBytesIsRefusedBeforeAllocating) {
    struct Case {
        const char* name;
        bool store;
    };
    for (const Case& c : {Case{"stored", true}, Case{"deflated", false}}) {
        SCOPED_TRACE(c.name);
        test::ResetGlobalState();
        vfsMaxFileBytes = UINT64_MAX;  // the size bound would refuse the claim first
        test::ScratchDir src;
        src.Write("big.txt", std::string(300, 'q'));
        const std::string game = dir / c.name;
        std::filesystem::create_directories(game);
        test::MakeZip(game + "/claims.pk3", src.path().string(), {"big.txt"}, c.store);
        // the uncompressed size in the local header (offset 22) and the directory record (24)
        std::string bytes = test::ReadFileBytes(game + "/claims.pk3");
        const size_t central = bytes.find("PK\x01\x02");
        ASSERT_NE(central, std::string::npos);
        for (size_t at : {size_t{22}, central + 24}) {
            bytes.replace(at, 4, "\xf0\xff\xff\xff");
        }
        dir.Write(std::string(c.name) + "/claims.pk3", bytes);
        VfsAddDirectory(game);
        test::MessageCapture messages;
        EXPECT_EQ(Loaded("big.txt", 0), "<missing>");
        EXPECT_NE(messages.text().find("WARNING: big.txt in " + game + "/claims.pk3 claims 4294967280 bytes"),
                  std::string::npos)
            << messages.text();
    }
}

// Files past the size bound are skipped as missing ones, with a warning naming them: archive
// entries by the size their header gives, before anything is inflated, and plain files.
TEST_F(Vfs, FilesBeyondTheSizeBoundAreSkippedWithAWarning) {
    const std::string game = dir / "game";
    std::filesystem::create_directories(game);
    const std::string archive = game + "/bombs.pk3";
    struct Case {
        const char* name;
        const char* entry;
        uint64_t size;
        int64_t claimed;
        std::string loaded;  // "<missing>", else the loaded bytes' length as text
        std::string warning;
    };
    const std::string bound = " a file may have (-fs_maxfilesize raises it); skipped\n";
    const Case cases[] = {
        {"entry past the bound", "past.bin", (2u << 20), -1, "<missing>",
         "WARNING: past.bin in " + archive + " inflates to 2097152 bytes, more than the 1048576" + bound},
        {"entry at the bound", "at.bin", (1u << 20), -1, "1048576", ""},
        {"entry that inflates past what its header claims", "liar.bin", (2u << 20), 1000, "<missing>", ""},
    };
    vfsMaxFileBytes = 1u << 20;
    // one archive per entry, since the builder writes archives of one entry
    for (const Case& c : cases) {
        dir.Write(std::string("game/") + c.entry + ".pk3", test::ZipOfRepeatedByte(c.entry, c.size, 'z', c.claimed));
    }
    VfsAddDirectory(game);
    std::filesystem::resize_file(dir.Write("game/sparse.md3", ""), 3u << 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::MessageCapture messages;
        std::vector<char> buffer;
        const long n = LoadVfsFile(c.entry, buffer, 0);
        EXPECT_EQ(n < 0 ? "<missing>" : std::to_string(n), c.loaded);
        std::string warning = c.warning;
        const size_t at = warning.find(archive);
        if (at != std::string::npos) {
            warning.replace(at, archive.size(), game + "/" + c.entry + ".pk3");
        }
        EXPECT_EQ(messages.text(), warning);
    }
    test::MessageCapture messages;
    EXPECT_EQ(Loaded("sparse.md3", 0), "<missing>");
    EXPECT_EQ(Loaded(game + "/sparse.md3", -1), "<missing>");
    const std::string warning = "WARNING: " + game + "/sparse.md3 is 3145728 bytes, more than the 1048576" + bound;
    EXPECT_EQ(messages.text(), warning + warning);
}

TEST_F(Vfs, MaxFileSizeOptionSetsTheBoundInMegabytes) {
    std::vector<std::string> args = Args({"korvex", "-fs_maxfilesize", "1024", "-fs_basepath", "/nowhere", "level"});
    InitPaths(args);
    EXPECT_EQ(args, Args({"korvex", "level"}));
    EXPECT_EQ(vfsMaxFileBytes, uint64_t{1} << 30);
    args = Args({"korvex", "level"});
    InitPaths(args);
    EXPECT_EQ(vfsMaxFileBytes, VFS_DEFAULT_MAX_FILE_MEGABYTES << 20);
    for (const char* bad : {"0", "-5", "12x", "", "1048577", "99999999999999999999"}) {
        SCOPED_TRACE(bad);
        args = Args({"korvex", "-fs_maxfilesize", bad, "level"});
        EXPECT_EQ(test::ExpectFatal([&] { InitPaths(args); }),
                  std::string("-fs_maxfilesize needs a number of megabytes from 1 to 1048576, not \"") + bad + "\"");
    }
    args = Args({"korvex", "-fs_maxfilesize"});
    EXPECT_EQ(test::ExpectFatal([&] { InitPaths(args); }), "Out of arguments: No size specified after -fs_maxfilesize");
}

TEST_F(Vfs, IndexMinusOneReadsAPlainPath) {
    std::string path = dir.Write("level.map", "{ }");
    // No directory is registered in this test: index -1 skips the search and opens the name as
    // given.
    EXPECT_EQ(Loaded(path, -1), "{ }");
    EXPECT_EQ(Loaded(dir / "none.map", -1), "<missing>");
    EXPECT_EQ(Loaded(dir.path().string(), -1), "<missing>");
}

TEST_F(Vfs, SearchDirectoriesStopAtSeven) {
    for (int i = 0; i < 9; ++i) {
        // None of the nine directories is created here, so registering one does not require it to
        // exist. The eighth and ninth are dropped without a fatal error.
        VfsAddDirectory(dir / ("d" + std::to_string(i)));
    }
    EXPECT_EQ(VfsDirectories().size(), 7u);
}

}  // namespace
}  // namespace korvex
