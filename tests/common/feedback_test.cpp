/*
 * Checks the link that sends the program's messages to an editor as XML elements. A
 * test::FeedbackListener plays the editor: a test connects to its address, prints or sends
 * elements, disconnects, and then collects what arrived, where the stream's head comes first and a
 * Disconnecting message last. A test::MessageCapture holds what was printed on this side, so both
 * outputs can be compared.
 */
#include "common/feedback.h"

#include <gtest/gtest.h>

#include "common/messages.h"
#include "tests/support/guards.h"
#include "tests/support/listener.h"

namespace korvex {
namespace {

const char* const kHead = "<?xml version=\"1.0\"?><korvex_feedback version=\"1\">";

TEST(FeedbackLink, StreamsHeadMessagesAndDisconnect) {
    test::FeedbackListener listener;
    ConnectEditor(listener.address().c_str());
    ASSERT_TRUE(EditorConnected());
    // PrintMessage takes a format, so the doubled percent sign arrives as one. The console-only
    // line and the one printed after DisconnectEditor must not be in the list.
    PrintMessage("compiling maps/100%%.map\n");
    PrintLevel(MSG_CONSOLE_ONLY, "console only\n");
    PrintLevel(MSG_WARNING, "WARNING: <careful> & done\n");
    DisconnectEditor();
    EXPECT_FALSE(EditorConnected());
    PrintMessage("after the link\n");

    std::vector<std::string> got = listener.Collect();
    EXPECT_FALSE(listener.malformed());
    EXPECT_EQ(got, (std::vector<std::string>{
                       kHead,
                       "<message level=\"1\">compiling maps/100%.map\n</message>",
                       "<message level=\"2\">WARNING: &lt;careful&gt; &amp; done\n</message>",
                       "<message level=\"1\">Disconnecting\n</message>",
                   }));
}

TEST(FeedbackLink, LongElementsGoOutInPiecesOf1014Characters) {
    struct Case {
        const char* name;
        size_t serialised;            // characters of the whole element
        // Sizes count one byte more than the characters in a piece: 2100 splits into 1014 + 1014 +
        // 72 and gives 1015, 1015 and 73. A length of exactly 1014 already counts as a split, with
        // one note, but is not followed by an empty piece.
        std::vector<int> payloads;    // framed payload sizes after the head
        int splitNotes;               // "Got to split the buffer" lines on the console
    } cases[] = {
        {"2100 characters", 2100, {1015, 1015, 73}, 2},
        {"exactly 1014", 1014, {1015}, 1},
        {"1013", 1013, {1014}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FeedbackListener listener;
        ConnectEditor(listener.address().c_str());
        // "<message level=\"1\">" and "</message>" take 29 characters.
        std::string text(c.serialised - 29, 'x');
        {
            // Closed before DisconnectEditor, so the notes counted come from this one element.
            test::MessageCapture capture;
            EmitMessageText(MSG_STANDARD, text.c_str());
            int notes = 0;
            for (const auto& e : capture.entries()) {
                if (e.text == "Got to split the buffer\n") {
                    EXPECT_EQ(e.level, MSG_CONSOLE_ONLY);
                    ++notes;
                }
            }
            EXPECT_EQ(notes, c.splitNotes);
        }
        DisconnectEditor();
        listener.Collect();
        std::vector<int> sizes = listener.payloadSizes();
        ASSERT_GE(sizes.size(), 2u);
        // drop the head and the closing "Disconnecting" message
        std::vector<int> element(sizes.begin() + 1, sizes.end() - 1);
        EXPECT_EQ(element, c.payloads);
    }
}

TEST(FeedbackLink, AnEditorThatHangsUpDoesNotStopTheRun) {
    test::FeedbackListener listener(1);
    ConnectEditor(listener.address().c_str());
    listener.Collect();
    std::string line(900, 'y');
    // On TCP a first write to a peer that has gone can still succeed and the failure shows on a
    // later one, so some 180,000 characters are sent. Printing has to go on through it without a
    // fatal error.
    for (int i = 0; i < 200; ++i) {
        PrintMessage("%s\n", line.c_str());
    }
    DisconnectEditor();
    EXPECT_FALSE(EditorConnected());
}

TEST(FeedbackLink, BadAddressesWarnAndLeaveNoLink) {
    // In turn: a name for the address, no port, port 0, a port above 65535, a part above 255,
    // three parts, text after the port, and nothing.
    const char* bad[] = {"localhost:3000", "127.0.0.1", "127.0.0.1:0", "127.0.0.1:70000",
                         "256.0.0.1:5000", "1.2.3:5000", "127.0.0.1:5000x", ""};
    for (const char* address : bad) {
        SCOPED_TRACE(address);
        test::MessageCapture capture;
        ConnectEditor(address);
        EXPECT_FALSE(EditorConnected());
        EXPECT_NE(capture.text().find("WARNING: -connect needs an address of the form a.b.c.d:port"),
                  std::string::npos);
    }
}

TEST(FeedbackLink, NobodyListeningIsSilent) {
    int port;
    {
        test::FeedbackListener closed;
        port = std::stoi(closed.address().substr(10));
    }
    test::MessageCapture capture;
    ConnectEditor(("127.0.0.1:" + std::to_string(port)).c_str());
    EXPECT_FALSE(EditorConnected());
    EXPECT_EQ(capture.text(), "");
}

TEST(FeedbackElements, SelectWarningGoesToTheEditorAndTheConsoleOnly) {
    test::FeedbackListener listener;
    ConnectEditor(listener.address().c_str());
    {
        test::MessageCapture capture;
        // With false this is a warning, level 2, and the call returns. The console gets the text
        // as it is, while the element has its ampersand and angle brackets escaped.
        SendSelectMessage(0, 12, "duplicate plane & <more>", false);
        ASSERT_EQ(capture.entries().size(), 1u);
        EXPECT_EQ(capture.entries()[0].level, MSG_CONSOLE_ONLY);
        EXPECT_EQ(capture.entries()[0].text, "Entity 0, Brush 12: duplicate plane & <more>\n");
    }
    DisconnectEditor();
    std::vector<std::string> got = listener.Collect();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[1], "<select level=\"2\">Entity 0, Brush 12: duplicate plane &amp; &lt;more&gt;"
                      "<brush>0 12</brush></select>");
}

TEST(FeedbackElements, SelectErrorIsFatalWithTheSameText) {
    test::FeedbackListener listener;
    ConnectEditor(listener.address().c_str());
    // With true the element goes out at level 3 and the call ends in a fatal error; the link is
    // still open afterwards, so the test closes it itself.
    std::string message = test::ExpectFatal([] { SendSelectMessage(3, 7, "MAX_BUILD_SIDES", true); });
    EXPECT_EQ(message, "Entity 3, Brush 7: MAX_BUILD_SIDES");
    DisconnectEditor();
    std::vector<std::string> got = listener.Collect();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[1], "<select level=\"3\">Entity 3, Brush 7: MAX_BUILD_SIDES<brush>3 7</brush></select>");
}

TEST(FeedbackElements, WindingMessageListsEveryPoint) {
    test::FeedbackListener listener;
    ConnectEditor(listener.address().c_str());
    // 64 points with long coordinates: more than a 1000-character buffer would hold
    std::vector<Vec3> points;
    for (int i = 0; i < 64; ++i) {
        // The halves and quarters are exact in a float, so the text is predictable. A point such
        // as (-12345.5 0.25 65536) takes 21 characters, so 64 of them make 1344, and the element
        // arrives in more than one piece.
        points.push_back(Vec3{-12345.5f - static_cast<float>(i), 0.25f, 65536});
    }
    {
        test::MessageCapture capture;
        SendWindingMessage("huge winding", points.data(), static_cast<int>(points.size()), false);
        ASSERT_FALSE(capture.entries().empty());
        EXPECT_EQ(capture.entries().back().text, "huge winding\n");
        EXPECT_EQ(capture.entries().back().level, MSG_STANDARD);
    }
    DisconnectEditor();
    std::string joined;
    for (const std::string& piece : listener.Collect()) {
        joined += piece;
    }
    std::string expected = "<windingmsg level=\"3\">huge winding<winding>64 ";
    for (int i = 0; i < 64; ++i) {
        expected += "(" + std::to_string(-12345 - i) + ".5 0.25 65536)";
    }
    expected += "</winding></windingmsg>";
    EXPECT_NE(joined.find(expected), std::string::npos) << joined;
}

TEST(FeedbackElements, PointElement) {
    // The node belongs to no document, so it is freed here by hand. Its numbers have six decimals,
    // unlike the short ones in a winding.
    xmlNodePtr point = MakePointElement(Vec3{1, -2.5f, 3});
    EXPECT_EQ(SerializeFeedbackElement(point), "<point>1.000000 -2.500000 3.000000</point>");
    xmlFreeNode(point);
}

}  // namespace
}  // namespace korvex
