// Progress of the long passes of the real binary: one line redrawn on a terminal, the tenths on
// a pipe.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/guards.h"
#include "tests/support/run_korvex.h"

namespace korvex {
namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

TEST(Progress, ATerminalGetsOneLineRedrawnAPipeGetsTheTenths) {
    test::ScratchDir dir;
    std::filesystem::copy(std::string(KORVEX_SOURCE_DIR) + "/examples/basez3", dir / "basez3",
                          std::filesystem::copy_options::recursive);
    const std::string map = dir / "basez3/maps/demo.map";
    ASSERT_EQ(test::RunKorvex({"-fs_basepath", dir.path().string(), map}).status, 0);
    const std::vector<std::string> light{"-fs_basepath", dir.path().string(), "-light", "-fast", "-threads", "2", map};

    test::RunResult terminal = test::RunKorvexOnTerminal(light);
    ASSERT_EQ(terminal.status, 0) << terminal.output;
    EXPECT_FALSE(Has(terminal.output, "0...1...")) << terminal.output;
    // each pass starts its line at 0% and ends it at 100%, under the pass's banner name
    EXPECT_TRUE(Has(terminal.output, "--- TraceGrid ---\r\n\r[------------------------------]   0% TraceGrid "))
        << terminal.output;
    EXPECT_TRUE(Has(terminal.output, "\r[##############################] 100% TraceGrid "))
        << terminal.output;
    EXPECT_TRUE(Has(terminal.output, "] 100% IlluminateRawLightmap "));
    EXPECT_EQ(Occurrences(terminal.output, "] 100% "), Occurrences(terminal.output, "\x1b[K\r\n"));
    // the redrawn line is never left unended: every bar line closes before the next message
    EXPECT_EQ(Occurrences(terminal.output, "] 100% "), Occurrences(terminal.output, "]   0% "));

    test::RunResult pipe = test::RunKorvex(light);
    ASSERT_EQ(pipe.status, 0);
    // the seconds after the tenths depend on the machine (a sanitizer build takes more than one)
    EXPECT_TRUE(Has(pipe.output, "--- TraceGrid ---\n0...1...2...3...4...5...6...7...8...9... (")) << pipe.output;
    EXPECT_FALSE(Has(pipe.output, "\r["));
}

// On a terminal narrower than the line, the bar gives way and the text is cut, so the line
// never wraps: a wrapped line's redraws would each leave a row behind.
TEST(Progress, TheLineFitsANarrowTerminal) {
    test::ScratchDir dir;
    std::filesystem::copy(std::string(KORVEX_SOURCE_DIR) + "/examples/basez3", dir / "basez3",
                          std::filesystem::copy_options::recursive);
    const std::string map = dir / "basez3/maps/demo.map";
    ASSERT_EQ(test::RunKorvex({"-fs_basepath", dir.path().string(), map}).status, 0);
    constexpr size_t COLUMNS = 50;
    test::RunResult r = test::RunKorvexOnTerminal(
        {"-fs_basepath", dir.path().string(), "-light", "-fast", "-threads", "2", map}, "", COLUMNS);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "] 100% IlluminateRawLightmap ")) << r.output;
    size_t bars = 0;
    for (size_t start = 0; start < r.output.size();) {
        size_t end = r.output.find_first_of("\r\n", start);
        end = end == std::string::npos ? r.output.size() : end;
        std::string piece = r.output.substr(start, end - start);
        if (piece.rfind("[", 0) == 0 && piece.find("] ") != std::string::npos) {
            ++bars;
            if (size_t clear = piece.find("\x1b[K"); clear != std::string::npos) {
                piece.erase(clear);
            }
            EXPECT_LT(piece.size(), COLUMNS) << piece;
        }
        start = end + 1;
    }
    EXPECT_GT(bars, 0u) << r.output;
}

}  // namespace
}  // namespace korvex
