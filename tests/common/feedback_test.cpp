/*
 * Checks the link that streams compiler messages to an editor as XML: connecting, framing and
 * splitting, escaping and character repair, and what happens when the other side is absent, hangs
 * up or stops reading. Most tests start a FeedbackListener on the local machine, connect, send and
 * disconnect, then Collect the received pieces. The first piece is the document head and the last
 * is the \"Disconnecting\" message, so the elements under test lie between. A MessageCapture
 * records the console side of the same calls. A failed link must not stop the run, and only a
 * select error is fatal.
 */
#include "common/feedback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "common/messages.h"
#include "tests/support/guards.h"
#include "tests/support/listener.h"

namespace korvex {
namespace {

// Opens the root element and leaves it open; the link sends no closing tag when it disconnects.
const char* const kHead = "<?xml version=\"1.0\"?><korvex_feedback version=\"1\">";

TEST(FeedbackLink, StreamsHeadMessagesAndDisconnect) {
    test::FeedbackListener listener;
    ConnectEditor(listener.address().c_str());
    ASSERT_TRUE(EditorConnected());
    // The text is a printf format, so %% arrives as a single percent sign.
    PrintMessage("compiling maps/100%%.map\n");
    // Must be missing from the received list, as must the line printed after DisconnectEditor.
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
        // A payload is one byte longer than the characters it carries. 2100 characters split as
        // 1014 + 1014 + 72, giving 1015, 1015 and 73. At exactly 1014 the split is already noted
        // once, but no empty second piece follows; 1013 goes out whole.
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
                    // The note is for the console only. Sent down the link, it would add a message
                    // in the middle of the element being split.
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
    // Collected before anything is printed, so the lines below go to a peer that has already
    // finished.
    listener.Collect();
    std::string line(900, 'y');
    // A first send after the peer has closed can still succeed, with the error showing only on
    // later ones, so many lines are sent. By default a write to a closed socket also raises
    // SIGPIPE, which would end the process.
    for (int i = 0; i < 200; ++i) {
        PrintMessage("%s\n", line.c_str());
    }
    DisconnectEditor();
    EXPECT_FALSE(EditorConnected());
}

TEST(FeedbackLink, BadAddressesWarnAndLeaveNoLink) {
    const std::string form = "WARNING: -connect needs an address of the form a.b.c.d:port";
    const std::string range = "is out of range (a, b, c and d 0 to 255, the port 1 to 65535)";
    struct Case {
        const char* address;
        // A reference to form or range above, both of which outlive the table.
        const std::string& warning;
    } cases[] = {
        {"localhost:3000", form}, {"127.0.0.1", form}, {"1.2.3:5000", form}, {"127.0.0.1:5000x", form},
        {"", form}, {"127.0.0.1:-5", form}, {"127.0.0.1: 5000", form}, {"+127.0.0.1:5000", form},
        {"127.0.0.1:0", range}, {"127.0.0.1:70000", range}, {"256.0.0.1:5000", range},
        // numbers that a 32-bit read wraps into a valid address or port
        {"127.0.0.1:4294972296", range}, {"4294967423.0.0.1:5000", range},
        {"127.0.0.1:99999999999999999999999", range},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        test::MessageCapture capture;
        ConnectEditor(c.address);
        EXPECT_FALSE(EditorConnected());
        EXPECT_NE(capture.text().find(c.warning), std::string::npos) << capture.text();
        // The warning also quotes the address as it was given, even when it is empty.
        EXPECT_NE(capture.text().find(std::string("\"") + c.address + "\""), std::string::npos);
    }
}

TEST(FeedbackLink, AnAddressWithAPortWrappedIntoRangeReachesNoListener) {
    test::FeedbackListener listener;
    const std::string address = listener.address();
    const long port = std::stol(address.substr(10));
    test::MessageCapture capture;
    // Adds 2^32 to the live listener's port. Were the number cut to 32 bits, the link would come
    // up and the check below would fail. The next address does the same with its first part.
    ConnectEditor(("127.0.0.1:" + std::to_string(port + (1L << 32))).c_str());
    EXPECT_FALSE(EditorConnected());
    ConnectEditor(("4294967423.0.0.1:" + std::to_string(port)).c_str());
    EXPECT_FALSE(EditorConnected());
    // the one connection the listener takes is the one made to its real address
    ConnectEditor(address.c_str());
    EXPECT_TRUE(EditorConnected());
    DisconnectEditor();
    EXPECT_EQ(listener.Collect(), (std::vector<std::string>{kHead, "<message level=\"1\">Disconnecting\n</message>"}));
}

TEST(FeedbackLink, NobodyListeningWarnsNamingTheAddress) {
    int port;
    {
        // Borrows a port that was just in use and gives it up again at the end of the block, so a
        // connection to it is refused.
        test::FeedbackListener closed;
        port = std::stoi(closed.address().substr(10));
    }
    test::MessageCapture capture;
    const std::string address = "127.0.0.1:" + std::to_string(port);
    ConnectEditor(address.c_str());
    EXPECT_FALSE(EditorConnected());
    EXPECT_EQ(capture.text(), "WARNING: cannot reach the editor at " + address +
                                  ": Connection refused; running without the editor link\n");
}

TEST(FeedbackLink, AnEditorThatStopsReadingIsDroppedWithAWarning) {
    // a listener that accepts nothing and reads nothing: the system queues what fits, then
    // every send would block
    int listening = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listening, 0);
    int small = 4096;
    // Set before listen so that the connection takes over the small receive buffer and the sends
    // block sooner.
    setsockopt(listening, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    // The port stays zero, which lets the system choose a free one; getsockname then tells which.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(local);
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
    ASSERT_EQ(listen(listening, 1), 0);
    ASSERT_EQ(getsockname(listening, reinterpret_cast<sockaddr*>(&local), &length), 0);
    ConnectEditor(("127.0.0.1:" + std::to_string(ntohs(local.sin_port))).c_str());
    // The system completes the connection from the listen queue, so the link counts as up although
    // accept is not called.
    ASSERT_TRUE(EditorConnected());

    // the lines go to the link, not to the test's own output
    std::fflush(stdout);
    // Keeps a copy of the original output, the only way back to it after dup2.
    const int console = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    const auto start = std::chrono::steady_clock::now();
    bool warned = false;
    {
        test::MessageCapture capture;
        const std::string line(900, 'w');
        // Normally ends when the link is dropped; the count only keeps the test from running on
        // without end.
        for (int i = 0; i < 200000 && EditorConnected(); ++i) {
            PrintMessage("WARNING: %s\n", line.c_str());
        }
        warned = capture.text().find("WARNING: the editor stopped reading; going on without it\n") !=
                 std::string::npos;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fflush(stdout);
    dup2(console, STDOUT_FILENO);
    close(console);
    close(null);
    close(listening);

    EXPECT_FALSE(EditorConnected());
    EXPECT_TRUE(warned);
    // Bounds the wait from both sides: the link must not hold up the run for long, but it must
    // also give a slow editor nearly the full stall time, less half a second of slack, before
    // dropping it.
    EXPECT_LT(seconds, 20.0);
    EXPECT_GE(seconds, EDITOR_STALL_MILLISECONDS / 1000.0 - 0.5);
}

TEST(FeedbackLink, EveryTextSentIsValidXmlInUtf8) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"plain and UTF-8 kept", "mod\xc3\xa9le <a> \xe2\x82\xac\ttab\n", "mod\xc3\xa9le <a> \xe2\x82\xac\ttab\n"},
        {"stray bytes read as Latin-1", "mod\xe9le \xff", "mod\xc3\xa9le \xc3\xbf"},
        {"control characters dropped", "li\x01gh\x1bt\r\x7f", "light\x7f"},
        {"cut sequence", "end\xe2\x82", "end\xc3\xa2\xc2\x82"},
        {"overlong form", "\xc0\xaf", "\xc3\x80\xc2\xaf"},
        {"surrogate", "\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},
        {"non-characters", "a\xef\xbf\xbe\xef\xbf\xbf" "b", "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(XmlSafeText(c.in), c.out);
    }

    // what the editor receives parses as a document
    test::FeedbackListener listener;
    ConnectEditor(listener.address().c_str());
    // Bad bytes go in through each kind of element, message, select and winding, so one path that
    // skips the repair is enough to break the document.
    PrintMessage("model \"models/b\xe9\x01" "d.md3\" not found\x02\n");
    SendSelectMessage(3, 4, "key \"\x03\xfe\"", false);
    const Vec3 points[3] = {};
    SendWindingMessage("winding \x04\xff", points, 3, false);
    DisconnectEditor();
    std::string stream;
    for (const std::string& piece : listener.Collect()) {
        stream += piece;
    }
    // Closes the root element that the head opened; without it the parser would refuse even a
    // correct stream.
    stream += "</korvex_feedback>";
    xmlDocPtr parsed = xmlReadMemory(stream.data(), static_cast<int>(stream.size()), nullptr, "UTF-8",
                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // xmlReadMemory returns null for text that is not well-formed, so a non-null result is the
    // check itself.
    EXPECT_NE(parsed, nullptr) << stream;
    xmlFreeDoc(parsed);
    EXPECT_NE(stream.find("models/b\xc3\xa9" "d.md3"), std::string::npos);
}

TEST(FeedbackElements, SelectWarningGoesToTheEditorAndTheConsoleOnly) {
    test::FeedbackListener listener;
    ConnectEditor(listener.address().c_str());
    {
        test::MessageCapture capture;
        SendSelectMessage(0, 12, "duplicate plane & <more>", false);
        // One console entry and no more: the text is not sent a second time as an ordinary
        // message.
        ASSERT_EQ(capture.entries().size(), 1u);
        EXPECT_EQ(capture.entries()[0].level, MSG_CONSOLE_ONLY);
        EXPECT_EQ(capture.entries()[0].text, "Entity 0, Brush 12: duplicate plane & <more>\n");
    }
    DisconnectEditor();
    std::vector<std::string> got = listener.Collect();
    ASSERT_GE(got.size(), 2u);
    // Index 0 is the head. The text is escaped here but not on the console, and the brush element
    // repeats the entity and brush numbers for the editor to select.
    EXPECT_EQ(got[1], "<select level=\"2\">Entity 0, Brush 12: duplicate plane &amp; &lt;more&gt;"
                      "<brush>0 12</brush></select>");
}

TEST(FeedbackElements, SelectErrorIsFatalWithTheSameText) {
    test::FeedbackListener listener;
    ConnectEditor(listener.address().c_str());
    // The final true makes the message fatal. The element must reach the editor first, at level 3
    // instead of the warning's 2, and the fatal text has no newline at the end.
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
        // Halves and quarters are exact in a float, so the expected text can be written without
        // rounding.
        points.push_back(Vec3{-12345.5f - static_cast<float>(i), 0.25f, 65536});
    }
    {
        test::MessageCapture capture;
        SendWindingMessage("huge winding", points.data(), static_cast<int>(points.size()), false);
        ASSERT_FALSE(capture.entries().empty());
        // Looks at the last entry, because an element this long is split and the split notes are
        // recorded before the text.
        EXPECT_EQ(capture.entries().back().text, "huge winding\n");
        EXPECT_EQ(capture.entries().back().level, MSG_STANDARD);
    }
    DisconnectEditor();
    std::string joined;
    // 64 points of 21 characters make 1344, more than one piece holds, so the pieces are joined
    // before the search.
    for (const std::string& piece : listener.Collect()) {
        joined += piece;
    }
    std::string expected = "<windingmsg level=\"3\">huge winding<winding>64 ";
    for (int i = 0; i < 64; ++i) {
        // -12345.5 - i has the whole part -12345 - i, so the fraction can be added as text.
        // Coordinates come out in their shortest form, 0.25 and 65536.
        expected += "(" + std::to_string(-12345 - i) + ".5 0.25 65536)";
    }
    expected += "</winding></windingmsg>";
    EXPECT_NE(joined.find(expected), std::string::npos) << joined;
}

TEST(FeedbackElements, PointElement) {
    xmlNodePtr point = MakePointElement(Vec3{1, -2.5f, 3});
    // Fixed at six decimals, unlike the winding's coordinates. Serialising does not take over the
    // node, so it is freed afterwards.
    EXPECT_EQ(SerializeFeedbackElement(point), "<point>1.000000 -2.500000 3.000000</point>");
    xmlFreeNode(point);
}

}  // namespace
}  // namespace korvex
