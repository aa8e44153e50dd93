/*
 * Checks where a printed message ends up, in the test's capture and in the XML feedback document,
 * and what text arrives there. The document may already hold nodes from earlier output, so the
 * tests compare counts before and after a call or read just the last child.
 */
#include "common/messages.h"

#include <gtest/gtest.h>
#include <libxml/tree.h>

#include "common/feedback.h"
#include "tests/support/guards.h"

namespace korvex {
namespace {

// Counts the root's direct children of whatever node type; the root must exist.
int CountMessageElements() {
    int n = 0;
    for (xmlNodePtr c = xmlDocGetRootElement(FeedbackDocument())->children; c; c = c->next) {
        ++n;
    }
    return n;
}

TEST(Messages, VerboseIsSilentAndUnrecordedWhenOff) {
    verbose = false;
    test::MessageCapture capture;
    int before = CountMessageElements();
    PrintLevel(MSG_VERBOSE, "hidden %d\n", 1);
    EXPECT_TRUE(capture.entries().empty());
    EXPECT_EQ(CountMessageElements(), before);
    verbose = true;
    PrintLevel(MSG_VERBOSE, "shown\n");
    // Reset before the assertions, because a failing ASSERT_EQ leaves the test at once and would
    // keep the global switched on for later tests.
    verbose = false;
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(CountMessageElements(), before + 1);
}

TEST(Messages, PercentSignInArgumentIsPrintedUnchanged) {
    test::MessageCapture capture;
    // The %d arrives inside an argument, so a second formatting pass over the finished text would
    // look for a value nobody passed.
    PrintMessage("%s\n", "maps/100%d.map");
    EXPECT_EQ(capture.text(), "maps/100%d.map\n");
}

TEST(Messages, ConsoleOnlyNeverReachesTheDocument) {
    int before = CountMessageElements();
    PrintLevel(MSG_CONSOLE_ONLY, "console\n");
    EXPECT_EQ(CountMessageElements(), before);
    PrintLevel(MSG_WARNING, "WARNING: recorded\n");
    xmlNodePtr last = xmlGetLastChild(xmlDocGetRootElement(FeedbackDocument()));
    EXPECT_EQ(SerializeFeedbackElement(last), "<message level=\"2\">WARNING: recorded\n</message>");
}

TEST(Messages, MessageTextIsEscapedBySerialiser) {
    PrintMessage("a < b & \"c\"\n");
    xmlNodePtr last = xmlGetLastChild(xmlDocGetRootElement(FeedbackDocument()));
    // Quotes need no escape in element text, only in attribute values.
    EXPECT_EQ(SerializeFeedbackElement(last), "<message level=\"1\">a &lt; b &amp; \"c\"\n</message>");
}

TEST(Messages, LongMessagesAreNotCut) {
    test::MessageCapture capture;
    std::string big(10000, 'x');
    PrintMessage("%s", big.c_str());
    EXPECT_EQ(capture.text(), big);
}

TEST(Messages, FatalErrorHandsTheFormattedMessageToTheGuard) {
    std::string message = test::ExpectFatal([] { FatalError("bad %s at %d", "brush", 7); });
    EXPECT_EQ(message, "bad brush at 7");
}

}  // namespace
}  // namespace korvex
