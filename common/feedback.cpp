/*
 * Builds XML elements for messages, brush problems and polygon problems, keeps them in one
 * document and streams them to the editor while a link is open. The builders end in
 * SendFeedbackElement, which stores the element first and then cuts its serialised text into
 * length-prefixed network messages. The document and the socket are shared by all threads and used
 * under MessageLock. That lock has to be recursive, because these functions call each other, and
 * print, while holding it.
 */
#include "common/feedback.h"

#include <cstdio>
#include <cstring>

#include "common/messages.h"
#include "common/platform.h"

namespace korvex {

namespace {

// The root element is left open, so the elements streamed afterwards arrive as its children. Its
// name matches the root that FeedbackDocument creates.
const char* const kDocumentHead = "<?xml version=\"1.0\"?><korvex_feedback version=\"1\">";

xmlDocPtr document = nullptr;
int editorSocket = -1;

// A network message: a 4-byte little-endian payload length followed by the payload.
struct NetMessage {
    unsigned char data[NET_MESSAGE_BYTES];
    // Counts the four length bytes too, so writing starts behind them; NetSendMessage fills them
    // in last.
    int size = 4;
};

void NMSG_Clear(NetMessage& msg) {
    msg.size = 4;
}

// Appends the string and its NUL; a string that would fill the message is dropped.
void NMSG_WriteString(NetMessage& msg, const char* text, size_t length) {
    // A full piece fits: 4 + 1014 + 1 = 1019, below 1024. Raising FEEDBACK_CHUNK_CHARS above 1018
    // would make full pieces vanish here without an error.
    if (msg.size + length + 1 >= NET_MESSAGE_BYTES) {
        return;
    }
    std::memcpy(msg.data + msg.size, text, length);
    msg.data[msg.size + length] = 0;
    msg.size += static_cast<int>(length) + 1;
}

void NetSendMessage(int socket, NetMessage& msg) {
    // The length leaves out its own four bytes but includes the NUL: a 1014-character piece has
    // payload 1015, sent as F7 03 00 00.
    uint32_t payload = static_cast<uint32_t>(msg.size - 4);
    for (int i = 0; i < 4; ++i) {
        msg.data[i] = static_cast<unsigned char>(payload >> (8 * i));
    }
    WriteAllToSocket(socket, msg.data, static_cast<size_t>(msg.size));
}

void SendPiece(const char* text, size_t length) {
    NetMessage msg;
    NMSG_Clear(msg);
    NMSG_WriteString(msg, text, length);
    NetSendMessage(editorSocket, msg);
}

// Reads exactly four dotted numbers, a colon and a port, with nothing after.
bool ParseEditorAddress(const char* address, uint32_t& ip, uint16_t& port) {
    int a, b, c, d, p, used = 0;
    // %n stores how many characters were read and does not count towards the 5 conversions. It is
    // reached only after the port matched, so address[used] is the first character behind the
    // port.
    if (address == nullptr ||
        std::sscanf(address, "%d.%d.%d.%d:%d%n", &a, &b, &c, &d, &p, &used) != 5 ||
        address[used] != '\0') {
        return false;
    }
    for (int part : {a, b, c, d}) {
        if (part < 0 || part > 255) {
            return false;
        }
    }
    if (p < 1 || p > 65535) {
        return false;
    }
    ip = (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(b) << 16) |
         (static_cast<uint32_t>(c) << 8) | static_cast<uint32_t>(d);
    port = static_cast<uint16_t>(p);
    return true;
}

}  // namespace

xmlDocPtr FeedbackDocument() {
    std::lock_guard<std::recursive_mutex> lock(MessageLock());
    if (document == nullptr) {
        document = xmlNewDoc(BAD_CAST "1.0");
        xmlNodePtr root = xmlNewNode(nullptr, BAD_CAST "korvex_feedback");
        xmlDocSetRootElement(document, root);
    }
    return document;
}

void ResetFeedbackDocument() {
    std::lock_guard<std::recursive_mutex> lock(MessageLock());
    if (document != nullptr) {
        xmlFreeDoc(document);
        document = nullptr;
    }
}

std::string SerializeFeedbackElement(xmlNodePtr element) {
    xmlBufferPtr buffer = xmlBufferCreate();
    xmlNodeDump(buffer, FeedbackDocument(), element, 0, 0);
    // Copies the text out, because xmlBufferFree releases the memory it lies in.
    std::string text(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                     static_cast<size_t>(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    return text;
}

void ConnectEditor(const char* address) {
    std::lock_guard<std::recursive_mutex> lock(MessageLock());
    // The old link goes before the new address is looked at, so a refused address also ends it.
    // Setting -1 at once keeps the warning below from being sent to a closed socket.
    if (editorSocket >= 0) {
        CloseSocket(editorSocket);
        editorSocket = -1;
    }
    uint32_t ip = 0;
    uint16_t port = 0;
    if (!ParseEditorAddress(address, ip, port)) {
        PrintMessage("WARNING: -connect needs an address of the form a.b.c.d:port, not \"%s\"; "
                     "running without the editor link\n",
                     address ? address : "");
        return;
    }
    editorSocket = OpenTcpConnection(ip, port);
    if (editorSocket >= 0) {
        SendPiece(kDocumentHead, std::strlen(kDocumentHead));
    }
}

void DisconnectEditor() {
    std::lock_guard<std::recursive_mutex> lock(MessageLock());
    if (editorSocket < 0) {
        return;
    }
    // Has to come before CloseSocket, or the editor would not receive this last message.
    PrintMessage("Disconnecting\n");
    CloseSocket(editorSocket);
    editorSocket = -1;
}

bool EditorConnected() {
    std::lock_guard<std::recursive_mutex> lock(MessageLock());
    return editorSocket >= 0;
}

void SendFeedbackElement(xmlNodePtr element) {
    std::lock_guard<std::recursive_mutex> lock(MessageLock());
    // Stored even without a link. Elements kept before the editor connects are not sent later,
    // since ConnectEditor sends only the document head.
    xmlAddChild(xmlDocGetRootElement(FeedbackDocument()), element);
    if (editorSocket < 0) {
        return;
    }
    std::string text = SerializeFeedbackElement(element);
    size_t sent = 0;
    // Each piece travels as its own message with its own length and NUL, so the receiver has to
    // join them. A text of 2500 characters goes out as 1014, 1014 and 472.
    while (sent < text.size()) {
        size_t piece = text.size() - sent;
        if (piece >= static_cast<size_t>(FEEDBACK_CHUNK_CHARS)) {
            piece = FEEDBACK_CHUNK_CHARS;
            // Printed at the console-only level: an element sent from inside this loop would land
            // between two pieces of the current one.
            PrintLevel(MSG_CONSOLE_ONLY, "Got to split the buffer\n");
        }
        SendPiece(text.data() + sent, piece);
        sent += piece;
    }
}

void SendMessageElement(int level, const char* text) {
    std::lock_guard<std::recursive_mutex> lock(MessageLock());
    xmlNodePtr element = xmlNewNode(nullptr, BAD_CAST "message");
    xmlNodeAddContent(element, BAD_CAST text);
    // Holds one digit, so level must lie between 0 and 9.
    char digit[2] = {static_cast<char>('0' + level), 0};
    xmlSetProp(element, BAD_CAST "level", BAD_CAST digit);
    SendFeedbackElement(element);
}

void SendSelectMessage(int entityNum, int brushNum, const std::string& text, bool isError) {
    std::string line = FormatString("Entity %i, Brush %i: %s", entityNum, brushNum, text.c_str());
    {
        std::lock_guard<std::recursive_mutex> lock(MessageLock());
        xmlNodePtr element = xmlNewNode(nullptr, BAD_CAST "select");
        // libxml takes this content as raw text and escapes characters such as < and & when
        // serialising, so the message needs no preparation.
        xmlNodeAddContent(element, BAD_CAST line.c_str());
        xmlSetProp(element, BAD_CAST "level", BAD_CAST(isError ? "3" : "2"));
        std::string numbers = FormatString("%i %i", entityNum, brushNum);
        xmlNewTextChild(element, nullptr, BAD_CAST "brush", BAD_CAST numbers.c_str());
        SendFeedbackElement(element);
    }
    // The inner block has released its hold on the lock by now, and the element is already sent,
    // before FatalError ends the run.
    if (isError) {
        FatalError("%s", line.c_str());
    }
    PrintLevel(MSG_CONSOLE_ONLY, "%s\n", line.c_str());
}

void SendWindingMessage(const std::string& text, const Vec3* points, int numPoints, bool isError) {
    // the point list grows with the winding: no fixed buffer to outgrow
    std::string pointText = FormatString("%i ", numPoints);
    // The points follow the count without separators, as in "2 (0 0 0)(64 0 0)". %g keeps six
    // significant digits, so 12345.678 becomes 12345.7.
    for (int i = 0; i < numPoints; ++i) {
        pointText += FormatString("(%g %g %g)", static_cast<double>(points[i].x),
                                  static_cast<double>(points[i].y), static_cast<double>(points[i].z));
    }
    {
        std::lock_guard<std::recursive_mutex> lock(MessageLock());
        xmlNodePtr element = xmlNewNode(nullptr, BAD_CAST "windingmsg");
        xmlNodeAddContent(element, BAD_CAST text.c_str());
        xmlSetProp(element, BAD_CAST "level", BAD_CAST "3");
        xmlNewTextChild(element, nullptr, BAD_CAST "winding", BAD_CAST pointText.c_str());
        SendFeedbackElement(element);
    }
    if (isError) {
        FatalError("%s", text.c_str());
    }
    // Passing the text through "%s" keeps a percent sign in it from being read as a conversion.
    PrintMessage("%s\n", text.c_str());
}

xmlNodePtr MakePointElement(const Vec3& point) {
    std::string text = FormatString("%f %f %f", static_cast<double>(point.x), static_cast<double>(point.y),
                                    static_cast<double>(point.z));
    // Belongs to no document yet; until the caller attaches it, nothing else will free it.
    xmlNodePtr element = xmlNewNode(nullptr, BAD_CAST "point");
    xmlNodeAddContent(element, BAD_CAST text.c_str());
    return element;
}

}  // namespace korvex
