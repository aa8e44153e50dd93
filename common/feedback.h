// The feedback document and the editor link.
//
// Every message of the run is kept as an element of one XML document (root "korvex_feedback").
// When the editor started us with "-connect", each element is also serialised and streamed to it
// over TCP in length-prefixed pieces of at most FEEDBACK_CHUNK_CHARS characters.
#pragma once

#include <libxml/tree.h>

#include <string>

#include "common/vec_math.h"

namespace korvex {

constexpr int FEEDBACK_CHUNK_CHARS = 1014;
constexpr int NET_MESSAGE_BYTES = 1024;
// A send that makes no progress this long drops the link: the editor stopped reading.
constexpr int EDITOR_STALL_MILLISECONDS = 10000;

// Opens the link to an editor listening at "a.b.c.d:port" and sends the document head. An
// address of another form, a number out of range, or an editor that cannot be reached leaves no
// link and a warning naming the address. Any link already open is replaced. A send that makes
// no progress for EDITOR_STALL_MILLISECONDS drops the link with "WARNING: the editor stopped
// reading; going on without it".
void ConnectEditor(const char* address);

// Prints "Disconnecting" (still sent) and closes the link, if one is open.
void DisconnectEditor();

// True while an editor link is open.
bool EditorConnected();

// Appends `element` to the document's root (which takes ownership) and sends its serialisation
// when a link is open.
void SendFeedbackElement(xmlNodePtr element);

// Builds the "message" element for a console message of `level` and sends it. Called by the
// message sink only.
void SendMessageElement(int level, const char* text);

// Reports a problem of one brush so that the editor can select it: sends a "select" element
// ("Entity %i, Brush %i: %s", level "3" for an error, "2" for a warning, with a child "brush"
// holding the two numbers), then a warning prints that text and "\n" to the console only and an
// error ends the run through FatalError with it (so an error never returns).
void SendSelectMessage(int entityNum, int brushNum, const std::string& text, bool isError);

// Reports a problem of one polygon: sends a "windingmsg" element (level "3") with a child
// "winding" holding the point count and every point, then an error ends the run through
// FatalError with the text and a warning prints the text and "\n" at the standard level.
void SendWindingMessage(const std::string& text, const Vec3* points, int numPoints, bool isError);

// A new "point" element whose content is the point as "%f %f %f"; the caller hangs it under
// another element (the leak trace's "polyline").
xmlNodePtr MakePointElement(const Vec3& point);

// The feedback document, created on first use; the root holds every element sent so far.
xmlDocPtr FeedbackDocument();

// Drops the document with every element kept so far; the next use starts an empty one (for
// tests and the fuzz targets, which run many inputs in one process).
void ResetFeedbackDocument();

// The text as valid XML 1.0 in UTF-8: bytes that are not UTF-8 read as Latin-1 would read them,
// control characters other than tab and newline (and the non-characters U+FFFE, U+FFFF) dropped.
// Every text the editor receives passes through it.
std::string XmlSafeText(const std::string& text);

// Serialises one element alone, without formatting, as the wire carries it.
std::string SerializeFeedbackElement(xmlNodePtr element);

}  // namespace korvex
