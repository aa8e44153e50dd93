/*
 * Exercises the path, comparison, file and byte order helpers, with most of the weight on saving.
 * A save writes to a temporary file next to its target and moves it into place at the commit, so
 * the tests check both the target's bytes and what is left in the directory. They cover abandoned,
 * failed and signal-interrupted writers, and leftovers of processes that have ended. Those cases
 * use fork, signals and file modes, so they need a POSIX system.
 */
#include "common/util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/guards.h"

namespace korvex {
namespace {

// The input is copied into a std::string before each call, because the functions under test edit
// their argument in place.
struct PathCase {
    const char* name;
    const char* input;
    const char* expected;
};

TEST(Paths, AddDefaultExtension) {
    // A dot counts as an extension only after the last separator, slash or backslash, and not as
    // the first character. So "maps.old/level" gains ".bsp", and ".bsp" becomes ".bsp.bsp".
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
    // Only the part from the last dot is cut, so "a/b.c.d" keeps ".c"; a dot in a directory name
    // or at the very front leaves the path alone.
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
    // The base name stops at the first dot, unlike RemoveExtension, which would leave "a.b".
    EXPECT_EQ(FileBaseName("a.b.c"), "a");
    EXPECT_EQ(FileExtension("textures/base/wall.tga"), "tga");
    // FileExtension doesn't stop at separators, so a dotted directory yields the rest of the path
    // after the dot.
    EXPECT_EQ(FileExtension("dir.x/file"), "x/file");
    EXPECT_EQ(FileExtension("file."), "");
    EXPECT_EQ(FileExtension("noext"), "");
}

TEST(Paths, AbsolutePathOfArg) {
    EXPECT_EQ(AbsolutePathOfArg("/abs/level.map"), "/abs/level.map");
    EXPECT_EQ(AbsolutePathOfArg("C:/abs"), "C:/abs");
    std::string cwd = CurrentDirectory();
    // The trailing slash is part of the contract: relative arguments are appended directly, with
    // no separator added.
    EXPECT_EQ(cwd.back(), '/');
    EXPECT_EQ(AbsolutePathOfArg("maps\\level.map"), cwd + "maps\\level.map");
}

TEST(Paths, LongPathsAreNotTruncated) {
    std::string longName(3000, 'a');
    std::string path = longName;
    AddDefaultExtension(path, ".bsp");
    // 3000 characters plus the four of ".bsp".
    EXPECT_EQ(path.size(), 3004u);
    EXPECT_EQ(AbsolutePathOfArg(longName).size(), CurrentDirectory().size() + 3000);
}

TEST(Compare, NoCaseIsAnEqualityTest) {
    EXPECT_EQ(CompareNoCase("Textures/Wall", "textures/WALL"), 0);
    // Unequal strings give -1 in either order, so the result tells equal from different and can't
    // be used for sorting.
    EXPECT_EQ(CompareNoCase("a", "b"), -1);
    EXPECT_EQ(CompareNoCase("b", "a"), -1);
    EXPECT_EQ(CompareNoCase("ab", "a"), -1);
    // The strings differ at index 3, just past the limit. A limit beyond the end, as in the next
    // line, still compares equal because both strings end together.
    EXPECT_EQ(CompareNoCaseN("abcX", "ABCy", 3), 0);
    EXPECT_EQ(CompareNoCaseN("ab", "ab", 10), 0);
}

TEST(Files, WholeFileLoadsWithNulAndBlockRounding) {
    test::ScratchDir dir;
    std::string small = dir.Write("small", "abc");
    std::string exact = dir.Write("exact", std::string(4096, 'x'));
    // Block loading rounds the buffer up to a multiple of 4096 and adds one byte for the NUL: 4096
    // bytes need 4097, while 4097 bytes need 8192 + 1 = 8193. The returned length stays the file's
    // own size.
    std::string over = dir.Write("over", std::string(4097, 'x'));
    std::vector<char> buffer;
    EXPECT_EQ(LoadWholeFile(small, buffer), 3);
    ASSERT_EQ(buffer.size(), 4u);
    EXPECT_EQ(buffer[3], '\0');
    EXPECT_EQ(LoadWholeFileBlock(exact, buffer), 4096);
    EXPECT_EQ(buffer.size(), 4097u);
    EXPECT_EQ(LoadWholeFileBlock(over, buffer), 4097);
    EXPECT_EQ(buffer.size(), 8193u);
    EXPECT_EQ(buffer[8192], '\0');
    // The buffer still holds the previous file here, so this also shows that a failed load empties
    // it.
    EXPECT_EQ(TryLoadWholeFile(dir / "missing", buffer), -1);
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
        writer.Write("half", 4);
    }
    EXPECT_EQ(test::ReadFileBytes(target), "old compile");
    // Counts directory entries: one means the target is alone and the temporary was removed.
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

// The names in `dir` other than `keep`.
std::vector<std::string> OtherNames(const test::ScratchDir& dir, const std::string& keep) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().filename() != keep) {
            names.push_back(entry.path().filename().string());
        }
    }
    // Directory iteration has no defined order, and callers compare whole vectors.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Files, FileErrorsNameThePathAndTheReason) {
    test::ScratchDir dir;
    // On Linux, opening a directory for reading can succeed, with the error appearing only later;
    // the loader must still report it as an open failure with the system's reason.
    std::filesystem::create_directory(dir / "level.map");
    std::vector<char> buffer;
    EXPECT_EQ(test::ExpectFatal([&] { LoadWholeFile(dir / "level.map", buffer); }),
              "Error opening " + (dir / "level.map") + ": Is a directory");

    const std::string shortFile = dir.Write("short", "ab");
    FILE* file = OpenReadOrDie(shortFile);
    char bytes[8];
    // Eight bytes are requested from a two-byte file. Running out of data sets no system error, so
    // the reason is a fixed text.
    EXPECT_EQ(test::ExpectFatal([&] { ReadOrDie(file, bytes, sizeof(bytes), shortFile); }),
              "File read failure: " + shortFile + ": unexpected end of file");
    std::fclose(file);

    // renaming over a directory fails at the commit, which names the target and the reason
    std::filesystem::create_directories(dir / "out.bsp/inside");
    std::string message = test::ExpectFatal([&] { SaveWholeFile(dir / "out.bsp", "x", 1); });
    // rfind with position 0 is a "starts with" test; the system's reason after the prefix is left
    // open.
    EXPECT_EQ(message.rfind("File write failure: " + (dir / "out.bsp") + ": ", 0), 0u) << message;
    EXPECT_TRUE(std::filesystem::is_directory(dir / "out.bsp/inside"));
    // Had the failed commit left its temporary behind, it would show up as a third name.
    EXPECT_EQ(OtherNames(dir, "out.bsp"), (std::vector<std::string>{"level.map", "short"}));
}

TEST(Files, NoWriteGoesThroughALinkPlantedAtTheTemporaryName) {
    test::ScratchDir dir;
    // The link's destination lives in its own directory, so only a write that followed a link
    // could change it.
    test::ScratchDir elsewhere;
    const std::string victim = elsewhere.Write("victim", "precious");
    const std::string target = dir / "level.bsp";
    // links under the names a writer of this process could once be predicted to use
    const std::string pid = std::to_string(static_cast<long>(getpid()));
    for (const std::string& planted : {target + ".tmp" + pid, target + ".tmp" + pid + ".000000000000"}) {
        std::filesystem::create_symlink(victim, planted);
    }
    SaveWholeFile(target, "compiled", 8);
    EXPECT_EQ(test::ReadFileBytes(victim), "precious");
    EXPECT_EQ(test::ReadFileBytes(target), "compiled");
    // The target must be a new regular file, not one of the links moved into place.
    EXPECT_FALSE(std::filesystem::is_symlink(target));
}

TEST(Files, TemporaryNamesDifferAndTheTargetKeepsItsPermissions) {
    test::ScratchDir dir;
    const std::string target = dir.Write("level.bsp", "old");
    // A mode unlike the usual defaults of a newly created file, so a temporary that kept its own
    // mode would be noticed after the commit.
    chmod(target.c_str(), 0640);
    {
        AtomicFileWriter first(target);
        // Both writers are open on the same target in the same process, so the process number
        // alone can't keep their names apart; the 12-character suffix must.
        AtomicFileWriter second(target);
        const std::vector<std::string> names = OtherNames(dir, "level.bsp");
        ASSERT_EQ(names.size(), 2u);
        EXPECT_NE(names[0], names[1]);
        const std::string prefix = "level.bsp.tmp" + std::to_string(static_cast<long>(getpid())) + ".";
        for (const std::string& name : names) {
            EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
            EXPECT_EQ(name.size(), prefix.size() + 12) << name;
        }
        first.Write("new", 3);
        // The second writer is not committed, so leaving this block has to remove its temporary
        // without disturbing the new target.
        first.Commit();
    }
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(test::ReadFileBytes(target), "new");
    EXPECT_TRUE(OtherNames(dir, "level.bsp").empty());
}

TEST(Files, StaleTemporariesOfEndedRunsAreRemovedLiveOnesKept) {
    test::ScratchDir dir;
    const std::string target = dir.Write("level.bsp", "old");
    // a process number that has certainly ended: a child already reaped
    pid_t child = fork();
    if (child == 0) {
        // Uses _exit so the child doesn't run the test program's exit handlers or flush its copied
        // streams.
        _exit(0);
    }
    int status = 0;
    // Waiting is essential: until it is reaped, an ended child still holds its process number and
    // would look alive.
    waitpid(child, &status, 0);
    const std::string dead = std::to_string(static_cast<long>(child));
    const std::string live = std::to_string(static_cast<long>(getppid()));
    dir.Write("level.bsp.tmp" + dead + ".0123456789ab", "stale");
    dir.Write("level.bsp.tmp" + dead, "stale, named as older builds did");
    dir.Write("level.bsp.tmp" + live + ".0123456789ab", "another run's, still going");
    dir.Write("level.bsp.tmp" + dead + ".notours", "not a temporary name");
    dir.Write("other.bsp.tmp" + dead + ".0123456789ab", "another level's");
    // Saving triggers the clean-up. Two files go, the dead process's names with and without a
    // suffix. Three stay: one whose suffix has the wrong form, one of a live process, and one
    // belonging to another target.
    SaveWholeFile(target, "new", 3);
    std::vector<std::string> expected{"level.bsp.tmp" + dead + ".notours",
                                      "level.bsp.tmp" + live + ".0123456789ab",
                                      "other.bsp.tmp" + dead + ".0123456789ab"};
    // The process numbers vary between runs, so the sorted order can't be written down in advance.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(OtherNames(dir, "level.bsp"), expected);
}

TEST(Files, TerminationSignalsRemoveTheOpenTemporaryFile) {
    for (int signalNumber : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signalNumber);
        test::ScratchDir dir;
        const std::string target = dir.Write("level.bsp", "old");
        pid_t child = fork();
        if (child == 0) {
            // An ignored signal stays ignored across fork, so the child first restores the default
            // whatever it inherited.
            std::signal(signalNumber, SIG_DFL);
            InstallTemporaryFileCleanup();
            AtomicFileWriter writer(target);
            writer.Write("half", 4);
            // Pushes the buffered bytes to disk, so the signal arrives while a partly written
            // temporary exists.
            std::fflush(writer.file());
            std::raise(signalNumber);
            // Reached only if the signal failed to end the child; the parent's WIFSIGNALED check
            // then fails.
            _exit(3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), signalNumber);
        EXPECT_EQ(test::ReadFileBytes(target), "old");
        // Death by signal runs no destructors, so the writer's own clean-up can't be what removed
        // the file.
        EXPECT_TRUE(OtherNames(dir, "level.bsp").empty());
    }
}

TEST(Files, MakeDirectoryAcceptsAnExistingOne) {
    test::ScratchDir dir;
    MakeDirectory(dir / "sub");
    MakeDirectory(dir / "sub");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "sub"));
    // Just the last component is created; missing parents are fatal.
    std::string message = test::ExpectFatal([&] { MakeDirectory(dir / "a/b/c"); });
    EXPECT_EQ(message, "mkdir " + (dir / "a/b/c") + ": No such file or directory");
}

TEST(ByteOrder, BigEndianSwapsLittleEndianKeeps) {
    // These values hold on a little-endian host, where big-endian input has its bytes reversed and
    // little-endian input passes through unchanged.
    EXPECT_EQ(LongFromBigEndian(0x01020304), 0x04030201);
    EXPECT_EQ(ShortFromBigEndian(0x0102), 0x0201);
    EXPECT_EQ(LongFromLittleEndian(0x01020304), 0x01020304);
}

}  // namespace
}  // namespace korvex
