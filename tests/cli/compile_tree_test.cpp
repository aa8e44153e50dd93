// The compile stage of the real binary through the world tree: the portal file of a sealed
// level, the leak trace of a leaking one, -leaktest, -glview and "_blocksize".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/util.h"
#include "tests/support/guards.h"
#include "tests/support/run_korvex.h"
#include "tests/support/tree_levels.h"

namespace korvex {
namespace {


bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The last line of a compile that wrote its file.
std::string Wrote(const test::ScratchDir& dir, const std::string& name) {
    return "Writing " + (dir / (name + ".bsp")) + "\n";
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

TEST(CompileTree, SealedRoomWritesItsPortalFile) {
    test::ScratchDir dir;
    dir.Write("room.map", test::SealedLitRoom());
    dir.Write("room.lin", "stale\n");
    test::RunResult r = test::RunKorvex({"-v", "room"}, dir.path().string());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Has(r.output, Wrote(dir, "room"))) << r.output;
    EXPECT_TRUE(Has(r.output, "       33 leafs\n")) << r.output;
    EXPECT_TRUE(Has(r.output, "        6 leafs filled\n")) << r.output;
    EXPECT_TRUE(Has(r.output, "writing " + dir / "room.prt" + "\n")) << r.output;
    EXPECT_TRUE(Has(r.output, "        1 areas\n")) << r.output;
    EXPECT_FALSE(Has(r.output, "leaked")) << r.output;
    EXPECT_FALSE(FileExists(dir / "room.lin")) << "the stale trace is removed";

    // one cluster, no vis portals, the six inner wall faces
    std::vector<std::string> lines = Lines(test::ReadFileBytes(dir / "room.prt"));
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
              (std::vector<std::string>{"PRT1", "1", "0", "6"}));
    for (size_t i = 4; i < lines.size(); i++) {
        EXPECT_EQ(lines[i].rfind("4 0 (", 0), 0u) << lines[i];
    }
}

TEST(CompileTree, LeakWritesTheTraceAndNoPortalFile) {
    test::ScratchDir dir;
    dir.Write("room.map", test::LeakingLitRoom());
    dir.Write("room.prt", "stale\n");
    test::RunResult r = test::RunKorvex({"room"}, dir.path().string());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "**********************\n******* leaked *******\n**********************\n"))
        << r.output;
    // a leaking level still gets its compiled file
    EXPECT_TRUE(Has(r.output, Wrote(dir, "room"))) << r.output;
    EXPECT_FALSE(FileExists(dir / "room.prt"));
    // from outside, through the slit, to the light
    std::vector<std::string> lines = Lines(test::ReadFileBytes(dir / "room.lin"));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.back(), "128.000000 128.000000 128.000000");
    bool throughSlit = false;
    for (const std::string& line : lines) {
        float x = 0;
        float y = 0;
        float z = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%f %f %f", &x, &y, &z), 3) << line;
        throughSlit = throughSlit || (x >= 240 && x <= 256 && y >= 127 && y <= 128);
    }
    EXPECT_TRUE(throughSlit);
}

// The earlier compile's portal and leak files stay until a compile writes its own: a level that
// fails to load and -onlyents leave them, so the earlier good compile can still be vised.
TEST(CompileTree, PortalAndLeakFilesAreReplacedOnlyByTheirSuccessors) {
    test::ScratchDir dir;
    dir.Write("room.map", test::SealedLitRoom());
    ASSERT_EQ(test::RunKorvex({"room"}, dir.path().string()).status, 0);
    const std::string portals = test::ReadFileBytes(dir / "room.prt");
    dir.Write("room.lin", "an earlier trace\n");

    const std::string good = test::SealedLitRoom();
    dir.Write("room.map", good.substr(0, good.size() - 2));  // the last brace is missing
    test::RunResult r = test::RunKorvex({"room"}, dir.path().string());
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(test::ReadFileBytes(dir / "room.prt"), portals);
    EXPECT_EQ(test::ReadFileBytes(dir / "room.lin"), "an earlier trace\n");

    dir.Write("room.map", good);
    r = test::RunKorvex({"-onlyents", "room"}, dir.path().string());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(test::ReadFileBytes(dir / "room.prt"), portals);
    EXPECT_EQ(test::RunKorvex({"-vis", "room"}, dir.path().string()).status, 0);

    // a leak replaces the portal file, a sealed compile the leak file
    dir.Write("room.map", test::LeakingLitRoom());
    EXPECT_EQ(test::RunKorvex({"room"}, dir.path().string()).status, 0);
    EXPECT_FALSE(FileExists(dir / "room.prt"));
    EXPECT_NE(test::ReadFileBytes(dir / "room.lin"), "an earlier trace\n");
    dir.Write("room.map", good);
    EXPECT_EQ(test::RunKorvex({"room"}, dir.path().string()).status, 0);
    EXPECT_FALSE(FileExists(dir / "room.lin"));
    EXPECT_EQ(test::ReadFileBytes(dir / "room.prt"), portals);
}

TEST(CompileTree, LeaktestEndsTheRunWithSuccess) {
    test::ScratchDir dir;
    dir.Write("room.map", test::LeakingLitRoom());
    test::RunResult r = test::RunKorvex({"-leaktest", "room"}, dir.path().string());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "leaktest = true\n"));
    EXPECT_TRUE(Has(r.output, "--- MAP LEAKED, ABORTING LEAKTEST ---\n")) << r.output;
    EXPECT_FALSE(FileExists(dir / "room.bsp"));
    EXPECT_TRUE(FileExists(dir / "room.lin"));
    EXPECT_FALSE(FileExists(dir / "room.prt"));

    // a sealed level goes on as usual
    dir.Write("sealed.map", test::SealedLitRoom());
    r = test::RunKorvex({"-leaktest", "sealed"}, dir.path().string());
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Has(r.output, Wrote(dir, "sealed"))) << r.output;
    EXPECT_TRUE(FileExists(dir / "sealed.prt"));
}

TEST(CompileTree, GlviewWritesTheFacesBesideTheLevel) {
    test::ScratchDir dir;
    dir.Write("room.map", test::SealedLitRoom());
    test::RunResult r = test::RunKorvex({"-glview", "room"}, dir.path().string());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "Writing " + dir / "room.gl" + "\n")) << r.output;
    EXPECT_TRUE(Has(r.output, "        6 c_glfaces\n")) << r.output;
    std::vector<std::string> lines = Lines(test::ReadFileBytes(dir / "room.gl"));
    ASSERT_EQ(lines.size(), 6u * 6u);  // count, four points, the empty line
    EXPECT_EQ(lines[0], "4");
    EXPECT_EQ(lines[5], "");
    EXPECT_EQ(lines[1].substr(lines[1].size() - 20), " 0.612  0.612  0.612");  // 156 / 255, "%6.3f"
}

TEST(CompileTree, BlockSizeKey) {
    struct Case {
        const char* name;
        const char* value;
        const char* printed;
        const char* result;
        int status;
    } cases[] = {
        {"negative is refused", "-64", "block size = -64\n",
         "\"_blocksize\" -64 is negative: the block grid needs a positive size, or 0 for none", 1},
        {"zero means no grid", "0", "block size = 0\n", "room.bsp\n", 0},
        {"a small grid", "128", "block size = 128\n", "room.bsp\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchDir dir;
        dir.Write("room.map", test::SealedLitRoom(FormatString("\"_blocksize\" \"%s\"\n", c.value)));
        test::RunResult r = test::RunKorvex({"room"}, dir.path().string());
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(Has(r.output, c.printed)) << r.output;
        EXPECT_TRUE(Has(r.output, c.result)) << r.output;
    }
}

}  // namespace
}  // namespace korvex
