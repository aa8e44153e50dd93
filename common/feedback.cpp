/*
 * Records a run's messages as an XML document and, while an editor is connected, sends it the same
 * elements over TCP. The message functions build a libxml2 element and pass it to
 * SendFeedbackElement, which attaches it to the document, turns it into text and hands that to
 * SendPiece in length-prefixed messages. The document and the socket are shared state under
 * MessageLock; the lock is recursive because these functions call each other while holding it.
 * Failing to reach the editor, or losing it to a stall, ends only the sending: the document goes
 * on collecting elements.
 */
#include "common/feedback.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/messages.h"
#include "common/platform.h"
#include "common/run_report.h"

namespace korvex {

namespace {

// Sent once per connection as plain text, because after it the editor receives only the elements
// below the root, not the root that FeedbackDocument creates.
const char* const kDocumentHead = "<?xml version=\"1.0\"?><korvex_feedback version=\"1\">";

xmlDocPtr document = nullptr;
// Negative means no editor; the sending functions test for that before they write.
int editorSocket = -1;

// A network message: a 4-byte little-endian payload length followed by the payload.
struct NetMessage {
    unsigned char data[NET_MESSAGE_BYTES];
    // Counts the 4 length bytes as well, so text starts at data[4]. SendPiece fills in the length
    // last, once it is known.
    int size = 4;
};

void NMSG_Clear(NetMessage& msg) {
    msg.size = 4;
}

// Appends the string and its NUL; a string that would fill the message is dropped.
void NMSG_WriteString(NetMessage& msg, const char* text, size_t length) {
    // The text, its NUL and the 4 length bytes must stay below NET_MESSAGE_BYTES, so
    // FEEDBACK_CHUNK_CHARS may be at most NET_MESSAGE_BYTES - 6. With a larger one, full pieces
    // would be dropped here and go out as empty messages.
    if (msg.size + length + 1 >= NET_MESSAGE_BYTES) {
        return;
    }
    std::memcpy(msg.data + msg.size, text, length);
    msg.data[msg.size + length] = 0;
    msg.size += static_cast<int>(length) + 1;
}

void SendPiece(const char* text, size_t length) {
    if (editorSocket < 0) {
        return;
    }
    NetMessage msg;
    NMSG_Clear(msg);
    NMSG_WriteString(msg, text, length);
    // The length leaves out its own 4 bytes but includes the NUL: a piece of 5 characters has a
    // payload of 6 and takes 10 bytes in all.
    uint32_t payload = static_cast<uint32_t>(msg.size - 4);
    for (int i = 0; i < 4; ++i) {
        // Shifting gives the same byte order on every host: 300 is sent as 44, 1, 0, 0.
        msg.data[i] = static_cast<unsigned char>(payload >> (8 * i));
    }
    if (WriteAllToSocket(editorSocket, msg.data, static_cast<size_t>(msg.size), EDITOR_STALL_MILLISECONDS) ==
        SocketWrite::STALLED) {
        // an editor that takes nothing more would hold the run forever: drop it and go on
        CloseSocket(editorSocket);
        // Cleared before the warning is printed, so a message that led back to SendPiece would
        // find no editor. The remaining pieces of a split element are skipped for the same reason.
        editorSocket = -1;
        PrintMessage("WARNING: the editor stopped reading; going on without it\n");
    }
}

enum class AddressParse { OK, BAD_FORM, OUT_OF_RANGE };

// Reads the decimal digits at `p` (at least one, no sign or space) into `value`; a number above
// `max` marks the address out of range but is read to its end.
AddressParse ReadAddressNumber(const char*& p, uint32_t max, uint32_t& value) {
    if (*p < '0' || *p > '9') {
        return AddressParse::BAD_FORM;
    }
    uint64_t v = 0;
    bool tooLarge = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        // With `max` 255, "1000" goes 1, 10, 100 and then 1000, which is replaced by 256. Further
        // digits exceed `max` again, so `v` stays small however long the number is.
        if (v > max) {
            tooLarge = true;
            v = max + 1;  // no number can wrap into range
        }
    }
    value = static_cast<uint32_t>(v);
    return tooLarge ? AddressParse::OUT_OF_RANGE : AddressParse::OK;
}

// Reads exactly four dotted numbers, a colon and a port, with nothing after: each number 0 to
// 255 and the port 1 to 65535. The numbers are checked as written, so none can wrap around into
// another valid one.
AddressParse ParseEditorAddress(const char* address, uint32_t& ip, uint16_t& port) {
    if (address == nullptr) {
        return AddressParse::BAD_FORM;
    }
    const char* p = address;
    bool outOfRange = false;
    ip = 0;
    // Parts 0 to 3 are the address numbers and part 4 is the port.
    for (int part = 0; part < 5; ++part) {
        uint32_t value = 0;
        const AddressParse read = ReadAddressNumber(p, part < 4 ? 255 : 65535, value);
        if (read == AddressParse::BAD_FORM) {
            return read;
        }
        outOfRange = outOfRange || read == AddressParse::OUT_OF_RANGE;
        // The character required after this part; the port must be followed by the end of the
        // string.
        const char separator = part < 3 ? '.' : part == 3 ? ':' : '\0';
        if (*p != separator) {
            return AddressParse::BAD_FORM;
        }
        if (part < 4) {
            ++p;
            ip = (ip << 8) | (value & 255);
        } else {
            // Port 0 passes the upper limit in ReadAddressNumber, so it needs a test of its own.
            outOfRange = outOfRange || value == 0;
            port = static_cast<uint16_t>(value);
        }
    }
    return outOfRange ? AddressParse::OUT_OF_RANGE : AddressParse::OK;
}

// Appends the code point to UTF-8 text.
void AppendUtf8(std::string& out, uint32_t c) {
    // Each form puts the high bits in the lead byte and 6 bits in each byte after it: 0xE9 becomes
    // C3 A9.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The length of the well-formed UTF-8 sequence at `p` (of `left` bytes) and its code point, or
// 0 when the bytes there are not one (overlong forms and surrogates included).
size_t Utf8Sequence(const unsigned char* p, size_t left, uint32_t& c) {
    size_t length = 0;
    uint32_t min = 0;
    // C0 and C1 could only start overlong forms, 80 to BF only continue a sequence, and anything
    // above F4 would pass 0x10FFFF, so none of them is taken as a lead byte.
    if (p[0] >= 0xC2 && p[0] <= 0xDF) {
        length = 2, min = 0x80, c = p[0] & 0x1Fu;
    } else if (p[0] >= 0xE0 && p[0] <= 0xEF) {
        length = 3, min = 0x800, c = p[0] & 0x0Fu;
    } else if (p[0] >= 0xF0 && p[0] <= 0xF4) {
        length = 4, min = 0x10000, c = p[0] & 0x07u;
    } else {
        return 0;
    }
    // Must come before the loop, which would otherwise read past the text when a sequence is cut
    // off at its end.
    if (length > left) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            return 0;
        }
        c = (c << 6) | (p[i] & 0x3Fu);
    }
    // `min` catches overlong forms: E0 80 AF decodes to 0x2F, which is below 0x800 and so refused.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return 0;
    }
    return length;
}

}  // namespace

// The result holds no NUL, as that is dropped with the other control characters, so callers can
// pass its c_str() on without losing the rest of the text.
std::string XmlSafeText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) {
        uint32_t c = bytes[i];
        size_t length = 1;
        if (c >= 0x80) {
            length = Utf8Sequence(bytes + i, text.size() - i, c);
            // A failed call may have left part of a sequence in `c`, so it is taken from the byte
            // again. A lone E9 then comes out as C3 A9.
            if (length == 0) {
                // not UTF-8: the byte is read as Latin-1 would read it
                c = bytes[i];
                length = 1;
            }
        }
        i += length;
        // A carriage return is not on the list, so "\r\n" becomes "\n".
        const bool allowed = c == '\t' || c == '\n' || (c >= 0x20 && c != 0xFFFE && c != 0xFFFF);
        if (allowed) {
            AppendUtf8(out, c);
        }
    }
    return out;
}

// Creates the document on first use, also after a reset, so no set-up call is needed. The document
// stays owned here: callers must not free it, and the pointer ends with ResetFeedbackDocument.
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
        // Frees the attached elements too, so no pointer to an element that was sent may be used
        // afterwards.
        xmlFreeDoc(document);
        document = nullptr;
    }
}

std::string SerializeFeedbackElement(xmlNodePtr element) {
    xmlBufferPtr buffer = xmlBufferCreate();
    // The two zeros are the indent level and the format flag: the element is written without added
    // white space.
    xmlNodeDump(buffer, FeedbackDocument(), element, 0, 0);
    std::string text(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                     static_cast<size_t>(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    return text;
}

void ConnectEditor(const char* address) {
    std::lock_guard<std::recursive_mutex> lock(MessageLock());
    // An existing link is closed before the new address is checked, so a bad address leaves the
    // run with no editor at all.
    if (editorSocket >= 0) {
        CloseSocket(editorSocket);
        editorSocket = -1;
    }
    uint32_t ip = 0;
    uint16_t port = 0;
    const AddressParse parse = ParseEditorAddress(address, ip, port);
    if (parse == AddressParse::BAD_FORM) {
        PrintMessage("WARNING: -connect needs an address of the form a.b.c.d:port, not \"%s\"; "
                     "running without the editor link\n",
                     address ? address : "");
        return;
    }
    if (parse == AddressParse::OUT_OF_RANGE) {
        PrintMessage("WARNING: -connect address \"%s\" is out of range (a, b, c and d 0 to 255, the port "
                     "1 to 65535); running without the editor link\n",
                     address);
        return;
    }
    // From here to the sending of the head the lock stays held, so no other thread can get an
    // element in before the head.
    editorSocket = OpenTcpConnection(ip, port);
    if (editorSocket < 0) {
        PrintMessage("WARNING: cannot reach the editor at %s: %s; running without the editor link\n", address,
                     std::strerror(errno));
        return;
    }
    SendPiece(kDocumentHead, std::strlen(kDocumentHead));
}

void DisconnectEditor() {
    std::lock_guard<std::recursive_mutex> lock(MessageLock());
    if (editorSocket < 0) {
        return;
    }
    // Printed while the socket is still open, so the link can still carry it.
    PrintMessage("Disconnecting\n");
    CloseSocket(editorSocket);
    editorSocket = -1;
}

// Tells whether a socket is held, not whether the editor at the other end is still reading.
bool EditorConnected() {
    std::lock_guard<std::recursive_mutex> lock(MessageLock());
    return editorSocket >= 0;
}

// Takes over the element: it becomes part of the document and is freed with it, so the caller must
// not free it or attach it elsewhere.
void SendFeedbackElement(xmlNodePtr element) {
    std::lock_guard<std::recursive_mutex> lock(MessageLock());
    // Done before the socket test, so the document is complete even in a run without an editor.
    xmlAddChild(xmlDocGetRootElement(FeedbackDocument()), element);
    if (editorSocket < 0) {
        return;
    }
    std::string text = SerializeFeedbackElement(element);
    size_t sent = 0;
    while (sent < text.size()) {
        size_t piece = text.size() - sent;
        // The cut goes by bytes and can fall inside a tag or a UTF-8 character, so the receiver
        // has to join the payloads before parsing them.
        if (piece >= static_cast<size_t>(FEEDBACK_CHUNK_CHARS)) {
            piece = FEEDBACK_CHUNK_CHARS;
            // This is printed between two pieces of one element; a level that sent it to the
            // editor would put another element into the middle of this one.
            PrintLevel(MSG_CONSOLE_ONLY, "Got to split the buffer\n");
        }
        SendPiece(text.data() + sent, piece);
        sent += piece;
    }
}

void SendMessageElement(int level, const char* text) {
    std::lock_guard<std::recursive_mutex> lock(MessageLock());
    xmlNodePtr element = xmlNewNode(nullptr, BAD_CAST "message");
    // libxml2 escapes "<" and "&" in this content when it is written out, but does not remove
    // characters that XML forbids; XmlSafeText does that.
    xmlNodeAddContent(element, BAD_CAST XmlSafeText(text).c_str());
    // One digit only, so `level` must be 0 to 9.
    char digit[2] = {static_cast<char>('0' + level), 0};
    xmlSetProp(element, BAD_CAST "level", BAD_CAST digit);
    SendFeedbackElement(element);
}

void SendSelectMessage(int entityNum, int brushNum, const std::string& text, bool isError) {
    std::string line = FormatString("Entity %i, Brush %i: %s", entityNum, brushNum, text.c_str());
    {
        // The inner block gives this hold on the lock back before FatalError or PrintLevel is
        // called.
        std::lock_guard<std::recursive_mutex> lock(MessageLock());
        xmlNodePtr element = xmlNewNode(nullptr, BAD_CAST "select");
        xmlNodeAddContent(element, BAD_CAST XmlSafeText(line).c_str());
        xmlSetProp(element, BAD_CAST "level", BAD_CAST(isError ? "3" : "2"));
        std::string numbers = FormatString("%i %i", entityNum, brushNum);
        // The numbers go in a child element next to the readable line: entity 0, brush 12 gives "0
        // 12".
        xmlNewTextChild(element, nullptr, BAD_CAST "brush", BAD_CAST numbers.c_str());
        SendFeedbackElement(element);
    }
    if (isError) {
        // Passed through "%s" because the text may itself hold a percent sign.
        FatalError("%s", line.c_str());
    }
    PrintLevel(MSG_CONSOLE_ONLY, "%s\n", line.c_str());
}

void SendWindingMessage(const std::string& text, const Vec3* points, int numPoints, bool isError) {
    // the point list grows with the winding: no fixed buffer to outgrow
    std::string pointText = FormatString("%i ", numPoints);
    for (int i = 0; i < numPoints; ++i) {
        // The count comes first and the points follow with nothing between them, as in "2 (0 0
        // 0)(1 0 0)".
        pointText += FormatString("(%g %g %g)", static_cast<double>(points[i].x),
                                  static_cast<double>(points[i].y), static_cast<double>(points[i].z));
    }
    {
        std::lock_guard<std::recursive_mutex> lock(MessageLock());
        xmlNodePtr element = xmlNewNode(nullptr, BAD_CAST "windingmsg");
        xmlNodeAddContent(element, BAD_CAST XmlSafeText(text).c_str());
        // Level 3 is used whether or not the message is an error, unlike in SendSelectMessage.
        xmlSetProp(element, BAD_CAST "level", BAD_CAST "3");
        xmlNewTextChild(element, nullptr, BAD_CAST "winding", BAD_CAST pointText.c_str());
        SendFeedbackElement(element);
    }
    if (isError) {
        FatalError("%s", text.c_str());
    }
    // Keeps an empty winding from dividing by zero below.
    if (numPoints > 0) {
        Vec3 centre;
        for (int i = 0; i < numPoints; ++i) {
            centre += points[i];
        }
        // The position is the plain average of the points: corners (0 0 0), (4 0 0), (4 4 0) and
        // (0 4 0) give (2 2 0).
        ReportWarningPosition(centre * (1.0f / static_cast<float>(numPoints)));
    }
    PrintMessage("%s\n", text.c_str());
}

// The element is returned unattached, so it belongs to the caller until it is added to another
// node. The text for (1, 2.5, 0) is "1.000000 2.500000 0.000000".
xmlNodePtr MakePointElement(const Vec3& point) {
    std::string text = FormatString("%f %f %f", static_cast<double>(point.x), static_cast<double>(point.y),
                                    static_cast<double>(point.z));
    xmlNodePtr element = xmlNewNode(nullptr, BAD_CAST "point");
    xmlNodeAddContent(element, BAD_CAST text.c_str());
    return element;
}

}  // namespace korvex
