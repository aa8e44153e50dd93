// Loading portal files: the record a good file gives, the visibility lump sized for it, and the
// fatal message (naming file and line) of every kind of lying file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>

#include <fcntl.h>

#include "common/bsp_file.h"
#include "common/messages.h"
#include "common/work_items.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"
#include "tests/support/portal_text.h"
#include "vis/vis_driver.h"

namespace korvex {
namespace {

// (p0 - p1) x (p2 - p1) is (0 -64 0) x (0 0 64) = (-4096 0 0), so the square faces -x, towards the
// first cluster of its portal line.
const char* const kSquare = "(0 0 0 ) (0 64 0 ) (0 64 64 ) (0 0 64 ) ";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A file of `clusters` clusters and `portals` copies of one square portal between 0 and 1.
std::string SquarePortals(int clusters, int portals) {
    std::string text = FormatString("PRT1\n%d\n%d\n0\n", clusters, portals);
    for (int i = 0; i < portals; ++i) {
        text += std::string("4 0 1 0 ") + kSquare + "\n";
    }
    return text;
}

// Follows one hinted portal and one face through the loader. Each portal in the file becomes two
// records, one per direction, and each record is listed under the cluster it leaves while its
// `leaf` names the cluster it enters.
TEST(LoadPortals, OnePortalGivesTwoDirectedRecords) {
    test::CleanGlobalState clean;
    // Recognizable bytes, so that a load which touched the lump would show in the comparison
    // further down.
    lumpVisBytes = {1, 2, 3};  // the loaded compiled file's old lump
    PortalFile portals =
        test::LoadPortalText(std::string("PRT1\n2\n1\n1\n4 0 1 1 ") + kSquare + "\n3 1 (0 0 0 ) (9 0 0 ) (0 9 0 )\n");
    const std::vector<VisPortal>& visPortals = portals.visPortals;
    // An ASSERT rather than an EXPECT, because the records are indexed below and a shorter vector
    // must end the test here.
    ASSERT_EQ(visPortals.size(), 2u);
    EXPECT_EQ(portals.portalClusters(), 2);
    EXPECT_EQ(portals.numPortalsRead(), 1);
    EXPECT_EQ(portals.numFacesRead(), 1);

    // the square faces -x (towards cluster 0): record 0 leaves 0 for 1 looking along +x
    const VisPortal& out = visPortals[0];
    EXPECT_EQ(out.leaf, 1);
    EXPECT_EQ(out.hint, 1);
    EXPECT_FLOAT_EQ(out.plane.normal.x, 1);
    EXPECT_FLOAT_EQ(out.plane.dist, 0);
    EXPECT_FLOAT_EQ(out.origin.y, 32);
    EXPECT_FLOAT_EQ(out.origin.z, 32);
    // The distance from the centre (0 32 32) to a corner: the square root of 32 * 32 + 32 * 32,
    // about 45.25.
    EXPECT_NEAR(out.radius, std::sqrt(2.0f) * 32, 1e-3);
    const VisPortal& back = visPortals[1];
    EXPECT_EQ(back.leaf, 0);
    EXPECT_FLOAT_EQ(back.plane.normal.x, -1);
    ASSERT_EQ(back.winding.numpoints, 4);
    // The record for the way back holds the same points in reverse order, which turns its plane
    // round.
    EXPECT_FLOAT_EQ(back.winding.p[0].y, 0);  // (0 0 64), the last point, comes first
    EXPECT_FLOAT_EQ(back.winding.p[0].z, 64);
    EXPECT_EQ(portals.visLeafs[0].portals, std::vector<int>{0});
    EXPECT_EQ(portals.visLeafs[1].portals, std::vector<int>{1});
    EXPECT_EQ(portals.visLeafs[0].merged, -1);
    EXPECT_EQ(portals.visFaceLeafs[1].portals, std::vector<int>{0});
    EXPECT_EQ(portals.visFaces[0].leaf, -1);

    // reading leaves the lump alone; it is sized when visibility is computed: clusters and row
    // bytes in its header, rows zero
    EXPECT_EQ(lumpVisBytes, (std::vector<uint8_t>{1, 2, 3}));
    SizeVisibilityLump(portals);
    // 8 header bytes and two rows of 8 bytes each: 2 clusters need only 2 bits, but a row is
    // rounded up to 64 bits.
    ASSERT_EQ(lumpVisBytes.size(), 24u);
    // Only the lowest byte of each header number is looked at, which is enough for values this
    // small in little-endian order.
    EXPECT_EQ(lumpVisBytes[0], 2);
    EXPECT_EQ(lumpVisBytes[4], 8);
    EXPECT_EQ(lumpVisBytes[8], 0);
}

// Row and portal vector sizes are rounded up to whole 64-bit words. Clusters take one bit each, so
// 65 need 16 bytes and 9,000 need 1,125, rounded to 1,128. Portals take two bits, one per record:
// 200 make 400 bits, or 50 bytes, rounded to 56.
TEST(LoadPortals, RowsAndVectorsAreWholeWords) {
    struct Case {
        const char* name;
        int clusters;
        int portals;
        int leafBytes;
        int portalBytes;
    };
    const Case cases[] = {
        {"64 clusters", 64, 1, 8, 8},
        {"65 clusters", 65, 1, 16, 8},
        {"32 portals, 64 records", 2, 32, 8, 8},
        {"33 portals, 66 records", 2, 33, 8, 16},
        // a cluster's portal list grows with it; rows of 9,000 clusters (10 MB) fit the lump
        {"200 portals of one cluster", 2, 200, 8, 56},
        {"9,000 clusters", 9000, 1, 1128, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CleanGlobalState clean;
        PortalFile portals = test::LoadPortalText(SquarePortals(c.clusters, c.portals));
        EXPECT_EQ(portals.leafBytes(), c.leafBytes);
        EXPECT_EQ(portals.portalBytes(), c.portalBytes);
        EXPECT_EQ(VisibilityLumpBytes(c.clusters), static_cast<size_t>(8 + c.clusters * c.leafBytes));
        // Every copy of the portal leaves cluster 0 exactly once, so its list is as long as the
        // portal count.
        EXPECT_EQ(portals.visLeafs[0].portals.size(), static_cast<size_t>(c.portals));
    }
}

// Each case breaks one rule of the format and must end in a fatal message rather than a loaded
// file. Where too few points are given, the next line must not be borrowed from: the portal with 3
// points of 4 is followed by a complete one, and the error still names portal 0.
TEST(LoadPortals, LyingFilesEndInAMessageNamingTheLine) {
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    // `message` is a part of the expected text. An opening bracket in it means that the file and
    // line follow, which the loop below checks too. A bad face is also reported with the word
    // "portal".
    const Case cases[] = {
        {"other word", "PRT2\n1\n0\n0\n", "LoadPortals: not a portal file (", },
        {"short header", "PRT1\n1\n", "LoadPortals: failed to read header ("},
        {"word header", "PRT1\n1\nmany\n0\n", "LoadPortals: failed to read header ("},
        {"negative count", "PRT1\n1\n-1\n0\n", "negative count"},
        {"counts beyond the lines", SquarePortals(2, 2).substr(0, SquarePortals(2, 2).rfind("4 0 1")),
         "LoadPortals: reading portal 1 ("},
        {"counts beyond the file", "PRT1\n2\n100000000\n0\n4 0 1 0 (0 0 0 )\n", "do not fit the file"},
        {"cluster beyond the count", std::string("PRT1\n2\n1\n0\n4 0 2 0 ") + kSquare, "LoadPortals: reading portal 0 ("},
        {"negative cluster", std::string("PRT1\n2\n1\n0\n4 -1 1 0 ") + kSquare, "LoadPortals: reading portal 0 ("},
        {"two points", "PRT1\n2\n1\n0\n2 0 1 0 (0 0 0 ) (1 0 0 )\n", "portal 0 has 2 points, fewer than 3"},
        {"more points than the file holds", "PRT1\n2\n1\n0\n65 0 1 0 (0 0 0 )\n", "LoadPortals: portal 0 has too many points ("},
        // a count whose room would not fit in memory, nor its bytes in 32 bits
        {"a count past any file", "PRT1\n2\n1\n0\n2000000000 0 1 0 (0 0 0 )\n", "LoadPortals: portal 0 has too many points ("},
        {"a face past the file", "PRT1\n2\n0\n1\n400000000 1 (0 0 0 ) (1 0 0 ) (0 1 0 )\n", "LoadPortals: portal 0 has too many points ("},
        {"no hint", "PRT1\n2\n1\n0\n4 0 1 (0 0 0 )\n", "LoadPortals: reading hint state ("},
        {"word in a point", "PRT1\n2\n1\n0\n3 0 1 0 (0 0 0 ) (1 x 0 ) (0 1 0 )\n", "LoadPortals: reading portal 0 ("},
        {"not a number", "PRT1\n2\n1\n0\n3 0 1 0 (0 0 0 ) (1 nan 0 ) (0 1 0 )\n", "LoadPortals: reading portal 0 ("},
        {"unclosed point", "PRT1\n2\n1\n0\n3 0 1 0 (0 0 0 (1 0 0 ) (0 1 0 )\n", "LoadPortals: reading portal 0 ("},
        {"fewer points than counted", "PRT1\n2\n2\n0\n4 0 1 0 (0 0 0 ) (0 1 0 ) (0 1 1 )\n4 0 1 0 (0 0 0 ) (0 1 0 ) (0 1 1 ) (0 0 1 )\n",
         "LoadPortals: reading portal 0 ("},
        {"face cluster", "PRT1\n2\n0\n1\n3 7 (0 0 0 ) (1 0 0 ) (0 1 0 )\n", "LoadPortals: reading portal 0 ("},
        // 24,000 clusters: rows of 3,000 bytes, 72 MB in all
        {"too many rows", "PRT1\n24000\n0\n0\n", "MAX_MAP_VISIBILITY exceeded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CleanGlobalState clean;
        test::ScratchDir dir;
        std::string path = dir.Write("bad.prt", c.text);
        std::string message = test::ExpectFatal([&] { LoadPortals(path); });
        EXPECT_TRUE(Has(message, c.message)) << message;
        // The messages about negative counts, counts that do not fit, too few points and the lump
        // limit are matched without a bracket, so no file and line is asked of them here.
        if (Has(c.message, "(")) {
            EXPECT_TRUE(Has(message, path + ", line ")) << message;
        }
    }
}

TEST(LoadPortals, TheMessageNamesTheLineOfTheLie) {
    test::CleanGlobalState clean;
    test::ScratchDir dir;
    // line 6 is the second portal, whose second cluster is beyond the count
    std::string path = dir.Write("bad.prt", std::string("PRT1\n2\n2\n0\n4 0 1 0 ") + kSquare + "\n4 0 9 0 " + kSquare + "\n");
    std::string message = test::ExpectFatal([&] { LoadPortals(path); });
    EXPECT_EQ(message, "LoadPortals: reading portal 1 (" + path + ", line 6)");
}

// Nothing has been read yet, so the message has the path but no line number.
TEST(LoadPortals, MissingFileIsFatal) {
    test::CleanGlobalState clean;
    std::string message = test::ExpectFatal([] { LoadPortals("/nonexistent/level.prt"); });
    EXPECT_EQ(message, "LoadPortals: couldn't read /nonexistent/level.prt\n");
}

// Puts a file in place of descriptor 0 for the length of one load, so that the path "-" can be
// tested without a second process.
TEST(LoadPortals, DashReadsStandardInput) {
    test::CleanGlobalState clean;
    test::ScratchDir dir;
    std::string path = dir.Write("in.prt", SquarePortals(3, 2));
    std::fflush(stdin);
    // The duplicate keeps the real standard input open while descriptor 0 points to the file.
    int saved = dup(STDIN_FILENO);
    int file = open(path.c_str(), O_RDONLY);
    dup2(file, STDIN_FILENO);
    close(file);
    PortalFile portals = LoadPortals("-");
    // Standard input is put back before the checks, so a failing check cannot leave later tests
    // reading from the file.
    dup2(saved, STDIN_FILENO);
    close(saved);
    // The end-of-file mark belongs to the stdin stream, not to the descriptor, so restoring the
    // descriptor does not clear it.
    std::clearerr(stdin);
    EXPECT_EQ(portals.portalClusters(), 3);
    EXPECT_EQ(portals.visPortals.size(), 4u);
}

// Of three clusters only 0 and 1 share a portal; cluster 2 is still expected to have its own bit
// in its row.
TEST(ClusterRows, ClusterWithoutPortalsSeesOnlyItself) {
    test::CleanGlobalState clean;
    PortalFile portals = test::LoadPortalText(SquarePortals(3, 1));
    verbose = true;
    // The capture must exist before visibility is computed, as the expected lines are printed
    // during that call.
    test::MessageCapture capture;
    threadCount = 1;
    ComputeVisibility(portals, VisOptions{});
    EXPECT_EQ(test::RowClusters(2), std::vector<int>{2});
    EXPECT_EQ(test::RowClusters(0), (std::vector<int>{0, 1}));
    // The printed count is one above the number of clusters in the row: 2 for cluster 2, whose row
    // holds only itself. The total of 8 is made up the same way, 3 + 3 + 2.
    EXPECT_TRUE(Has(capture.text(), "cluster    2 :    2 visible\n")) << capture.text();
    EXPECT_TRUE(Has(capture.text(), "Total visible clusters: 8\n")) << capture.text();
}

}  // namespace
}  // namespace korvex
