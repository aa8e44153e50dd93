// The editor link of the real binary: what a listening editor receives during a compile.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/guards.h"
#include "tests/support/listener.h"
#include "tests/support/run_korvex.h"
#include "tests/support/tree_levels.h"

namespace korvex {
namespace {

using test::EntityText;
using test::PlainBox;

// Every number of `text` in order.
std::vector<double> Numbers(const std::string& text) {
    std::vector<double> numbers;
    // An optional minus, digits and an optional fraction. Exponents are not understood: "1e-6"
    // would come out as 1 and -6. The expression needs a name of its own because the iterator
    // refers to it for as long as the loop runs.
    std::regex number(R"(-?[0-9]+(\.[0-9]+)?)");
    // A default-constructed iterator is the end marker that the search turns into after its last
    // match.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), number); it != std::sregex_iterator(); ++it) {
        numbers.push_back(std::stod(it->str()));
    }
    return numbers;
}

// Returns the first payload that begins with `start`, or null if there is none. The pointer leads
// into the caller's vector, so it is good only while that vector lives unchanged.
const std::string* FindPayload(const std::vector<std::string>& payloads, const std::string& start) {
    for (const std::string& p : payloads) {
        if (p.rfind(start, 0) == 0) {
            return &p;
        }
    }
    return nullptr;
}

TEST(FeedbackLinkCompile, LeakTraceReachesTheEditorAsThePolylineOfTheLinFile) {
    test::ScratchDir dir;
    dir.Write("room.map", test::LeakingLitRoom());
    test::FeedbackListener listener;
    test::RunResult r = test::RunKorvex({"-connect", listener.address(), "room"}, dir.path().string());
    std::vector<std::string> got = listener.Collect();
    EXPECT_FALSE(listener.malformed());
    ASSERT_FALSE(got.empty()) << r.output;

    EXPECT_EQ(got.front(), "<?xml version=\"1.0\"?><korvex_feedback version=\"1\">");
    EXPECT_EQ(got.back(), "<message level=\"1\">Disconnecting\n</message>");

    // the console-only leak banner stays on the console
    EXPECT_NE(r.output.find("******* leaked *******"), std::string::npos) << r.output;
    for (const std::string& p : got) {
        EXPECT_EQ(p.find("leaked ***"), std::string::npos) << p;
    }

    const std::string* leak = FindPayload(got, "<message level=\"3\">MAP LEAKED\n<polyline>");
    ASSERT_NE(leak, nullptr);
    // Cutting at the polyline tag keeps the 3 of level="3" out of the list; with it every later
    // number would be compared with the wrong partner.
    std::vector<double> sent = Numbers(leak->substr(leak->find("<polyline>")));
    std::vector<double> written = Numbers(test::ReadFileBytes(dir / "room.lin"));
    ASSERT_FALSE(written.empty());
    // Equal lengths must be certain before the loop, which uses one index for both lists.
    ASSERT_EQ(sent.size(), written.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        // Compared as numbers, not as text, so the link and the file may write the same coordinate
        // with a different number of digits.
        EXPECT_NEAR(sent[i], written[i], 1e-6) << i;
    }
    // three coordinates a point, from outside through the slit to the light
    EXPECT_EQ(sent.size() % 3, 0u);
    EXPECT_EQ(std::vector<double>(sent.end() - 3, sent.end()), (std::vector<double>{128, 128, 128}));
}

TEST(FeedbackLinkCompile, BrushWarningSelectsTheBrush) {
    test::ScratchDir dir;
    // the second brush of the world repeats its first side's plane
    std::string box = PlainBox({0, 0, 0}, {64, 64, 64}, "tree/wall");
    size_t firstSide = box.find('\n') + 1;  // after the "{" line
    size_t secondSide = box.find('\n', firstSide) + 1;
    // With the rows "{", A, B and so on, the first part keeps "{" and A, the middle part adds A
    // once more and the rest continues from B, giving "{", A, A, B.
    std::string doubled = box.substr(0, secondSide) + box.substr(firstSide, secondSide - firstSide) +
                          box.substr(secondSide);
    // Brushes are counted from 0 in the order of the text, so the doubled box has to come second
    // to be reported as Brush 1.
    dir.Write("room.map", EntityText("worldspawn", PlainBox({200, 0, 0}, {264, 64, 64}, "tree/wall") + doubled));
    test::FeedbackListener listener;
    test::RunResult r = test::RunKorvex({"-connect", listener.address(), "room"}, dir.path().string());
    std::vector<std::string> got = listener.Collect();

    const std::string* select = FindPayload(got, "<select");
    ASSERT_NE(select, nullptr) << r.output;
    EXPECT_EQ(*select, "<select level=\"2\">Entity 0, Brush 1: duplicate plane<brush>0 1</brush></select>");
    // shown once on the console, never as a message element
    size_t first = r.output.find("Entity 0, Brush 1: duplicate plane\n");
    ASSERT_NE(first, std::string::npos) << r.output;
    // The second search starts one character past the first hit, so finding nothing means that the
    // line was printed exactly once.
    EXPECT_EQ(r.output.find("Entity 0, Brush 1: duplicate plane\n", first + 1), std::string::npos);
    for (const std::string& p : got) {
        EXPECT_NE(p, "<message level=\"4\">Entity 0, Brush 1: duplicate plane\n</message>");
    }
}

TEST(FeedbackLinkCompile, AnEditorThatHangsUpEarlyNeitherHangsNorKillsTheRun) {
    test::ScratchDir dir;
    dir.Write("room.map", test::LeakingLitRoom());
    // The same map is first compiled without a link, and its status becomes the measure for the
    // linked run. The test therefore does not depend on which status a leaking level gives.
    test::RunResult alone = test::RunKorvex({"room"}, dir.path().string());
    test::FeedbackListener listener(1);
    test::RunResult linked = test::RunKorvex({"-connect", listener.address(), "room"}, dir.path().string());
    listener.Collect();
    EXPECT_EQ(linked.status, alone.status) << linked.output;
    EXPECT_NE(linked.output.find("******* leaked *******"), std::string::npos);
}

}  // namespace
}  // namespace korvex
