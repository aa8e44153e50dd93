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
    for (int i = 0; i < 200; ++i) {
        PrintMessage("%s\n", line.c_str());
    }
    DisconnectEditor();
    EXPECT_FALSE(EditorConnected());
}

TEST(FeedbackLink, BadAddressesWarnAndLeaveNoLink) {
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

}  // namespace
}  // namespace korvex
