// The feedback document and the editor link.
//
// Every message of the run is kept as an element of one XML document (root "korvex_feedback").
// When the editor started us with "-connect", each element is also serialised and streamed to it
// over TCP in length-prefixed pieces of at most FEEDBACK_CHUNK_CHARS characters.
#pragma once

#include <libxml/tree.h>

#include <string>

namespace korvex {

constexpr int FEEDBACK_CHUNK_CHARS = 1014;
constexpr int NET_MESSAGE_BYTES = 1024;

// Opens the link to an editor listening at "a.b.c.d:port" and sends the document head. A failed
// connection leaves no link and is silent; an address of another form is refused with a warning.
// Any link already open is replaced.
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

// The feedback document, created on first use; the root holds every element sent so far.
xmlDocPtr FeedbackDocument();

// Serialises one element alone, without formatting, as the wire carries it.
std::string SerializeFeedbackElement(xmlNodePtr element);

}  // namespace korvex
