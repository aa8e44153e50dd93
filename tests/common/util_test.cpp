/*
 * Checks helpers for paths, caseless comparison, whole-file input and output, and byte order. The
 * extension helpers change a string in place, so their tables copy each input before the call.
 * File tests each work in a scratch directory of their own, so none depends on what another has
 * written. Calls that must fail run inside test::ExpectFatal and are judged by the message it
 * returns.
 */
#include "common/util.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/guards.h"

namespace korvex {
namespace {

struct PathCase {
    const char* name;
    const char* input;
    const char* expected;
};

TEST(Paths, AddDefaultExtension) {
    // Only a dot after the last slash or backslash counts as an extension, and not when it is the
    // first character. Thus maps.old/level gains .bsp, and a bare .bsp becomes .bsp.bsp.
    const PathCase cases[] = {
        {"no extension", "maps/level", "maps/level.bsp"},
        {"has bsp", "maps/level.bsp", "maps/level.bsp"},
        {"other extension", "maps/level.old", "maps/level.old"},
        {"dot in directory only", "maps.old/level", "maps.old/level.bsp"},
        {"backslash separates", "maps.old\\level", "maps.old\\level.bsp"},
        {"dot as first character", ".bsp", ".bsp.bsp"},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = c.input;
        AddDefaultExtension(path, ".bsp");
        EXPECT_EQ(path, c.expected);
    }
}

TEST(Paths, RemoveExtension) {
    // The rule matches the one for adding: dots in directories and a leading dot are left alone,
    // and only the last extension is removed.
    const PathCase cases[] = {
        {"last dot goes", "a/b.c.d", "a/b.c"},
        {"dot in directory", "dir.x/file", "dir.x/file"},
        {"only dot is first", ".hidden", ".hidden"},
        {"plain", "level.map", "level"},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = c.input;
        RemoveExtension(path);
        EXPECT_EQ(path, c.expected);
    }
}

TEST(Paths, BaseNameAndExtension) {
    EXPECT_EQ(FileBaseName("textures/base/wall.tga"), "wall");
    // The base name stops at the first dot, so two extensions are dropped at once.
    EXPECT_EQ(FileBaseName("a.b.c"), "a");
    EXPECT_EQ(FileExtension("textures/base/wall.tga"), "tga");
    // Unlike RemoveExtension, this helper pays no attention to slashes, so a dot in a directory
    // name returns the rest of the path.
    EXPECT_EQ(FileExtension("dir.x/file"), "x/file");
    EXPECT_EQ(FileExtension("file."), "");
    EXPECT_EQ(FileExtension("noext"), "");
}

TEST(Paths, AbsolutePathOfArg) {
    EXPECT_EQ(AbsolutePathOfArg("/abs/level.map"), "/abs/level.map");
    EXPECT_EQ(AbsolutePathOfArg("C:/abs"), "C:/abs");
    std::string cwd = CurrentDirectory();
    // The trailing slash is part of the result, which lets a relative argument be appended
    // directly. Backslashes in the argument are kept as they are.
    EXPECT_EQ(cwd.back(), '/');
    EXPECT_EQ(AbsolutePathOfArg("maps\\level.map"), cwd + "maps\\level.map");
}

TEST(Paths, LongPathsAreNotTruncated) {
    std::string longName(3000, 'a');
    std::string path = longName;
    AddDefaultExtension(path, ".bsp");
    EXPECT_EQ(path.size(), 3004u);
    EXPECT_EQ(AbsolutePathOfArg(longName).size(), CurrentDirectory().size() + 3000);
}

TEST(Compare, NoCaseIsAnEqualityTest) {
    EXPECT_EQ(CompareNoCase("Textures/Wall", "textures/WALL"), 0);
    // A difference gives -1 whichever string comes first, so the result cannot be used for
    // sorting.
    EXPECT_EQ(CompareNoCase("a", "b"), -1);
    EXPECT_EQ(CompareNoCase("b", "a"), -1);
    EXPECT_EQ(CompareNoCase("ab", "a"), -1);
    EXPECT_EQ(CompareNoCaseN("abcX", "ABCy", 3), 0);
    // A limit longer than the strings is fine; comparison stops at their end.
    EXPECT_EQ(CompareNoCaseN("ab", "ab", 10), 0);
}

TEST(Files, WholeFileLoadsWithNulAndBlockRounding) {
    test::ScratchDir dir;
    std::string small = dir.Write("small", "abc");
    std::string exact = dir.Write("exact", std::string(4096, 'x'));
    std::string over = dir.Write("over", std::string(4097, 'x'));
    std::vector<char> buffer;
    EXPECT_EQ(LoadWholeFile(small, buffer), 3);
    ASSERT_EQ(buffer.size(), 4u);
    EXPECT_EQ(buffer[3], '\0');
    // The return value is the file length, while the buffer is rounded up to a multiple of 4096
    // plus one byte for the terminator. 4096 bytes give 4097, and 4097 bytes give 8192 + 1 = 8193.
    EXPECT_EQ(LoadWholeFileBlock(exact, buffer), 4096);
    EXPECT_EQ(buffer.size(), 4097u);
    EXPECT_EQ(LoadWholeFileBlock(over, buffer), 4097);
    EXPECT_EQ(buffer.size(), 8193u);
    EXPECT_EQ(buffer[8192], '\0');
    EXPECT_EQ(TryLoadWholeFile(dir / "missing", buffer), -1);
    // The buffer still held the previous file, so a failed load has to empty it.
    EXPECT_TRUE(buffer.empty());
    EXPECT_FALSE(FileExists(dir / "missing"));
}

TEST(Files, MissingFileIsFatalWithTheSystemReason) {
    test::ScratchDir dir;
    std::vector<char> buffer;
    std::string message = test::ExpectFatal([&] { LoadWholeFile(dir / "missing", buffer); });
    EXPECT_EQ(message, "Error opening " + (dir / "missing") + ": No such file or directory");
}

TEST(Files, SaveReplacesTheTargetOnlyWhenComplete) {
    test::ScratchDir dir;
    std::string target = dir.Write("level.bsp", "old compile");
    {
        // A writer that never commits leaves the earlier file and no temporary behind.
        AtomicFileWriter writer(target);
        WriteOrDie(writer.file(), "half", 4);
    }
    EXPECT_EQ(test::ReadFileBytes(target), "old compile");
    // Counts the directory entries; one means that only the target is left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()), 1);
    SaveWholeFile(target, "new", 3);
    EXPECT_EQ(test::ReadFileBytes(target), "new");
}

TEST(Files, SaveIntoMissingDirectoryIsFatal) {
    test::ScratchDir dir;
    std::string message = test::ExpectFatal([&] { SaveWholeFile(dir / "no/such/file", "x", 1); });
    EXPECT_NE(message.find("Error opening"), std::string::npos);
}

TEST(Files, MakeDirectoryAcceptsAnExistingOne) {
    test::ScratchDir dir;
    MakeDirectory(dir / "sub");
    MakeDirectory(dir / "sub");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "sub"));
    // Just the last component is created, so a missing parent directory is fatal.
    std::string message = test::ExpectFatal([&] { MakeDirectory(dir / "a/b/c"); });
    EXPECT_EQ(message, "mkdir " + (dir / "a/b/c") + ": No such file or directory");
}

TEST(ByteOrder, BigEndianSwapsLittleEndianKeeps) {
    // These values hold on a little-endian host, where big-endian data has its bytes reversed and
    // little-endian data passes through unchanged.
    EXPECT_EQ(LongFromBigEndian(0x01020304), 0x04030201);
    EXPECT_EQ(ShortFromBigEndian(0x0102), 0x0201);
    EXPECT_EQ(LongFromLittleEndian(0x01020304), 0x01020304);
}

}  // namespace
}  // namespace korvex
