// Console messages and the one fatal path.
//
// Every text the program shows goes through EmitMessageText: it is written to standard output
// and, unless its level is console-only, recorded as a "message" element of the feedback
// document that a connected editor receives. Calls are serialised, so worker threads may print.
#pragma once

#include <functional>
#include <mutex>
#include <string>

namespace korvex {

// Message levels; the digit becomes the "level" attribute of the feedback element.
constexpr int MSG_VERBOSE = 0;       // shown only while `verbose` is on
constexpr int MSG_STANDARD = 1;
constexpr int MSG_WARNING = 2;
constexpr int MSG_ERROR = 3;
constexpr int MSG_CONSOLE_ONLY = 4;  // printed, never sent to the editor

// Verbose output switch; each stage's "-v" sets it.
extern bool verbose;

// Writes text unchanged to standard output and, unless the level is MSG_CONSOLE_ONLY, appends it
// to the feedback document (creating the document on first use).
void EmitMessageText(int level, const char* text);

// Writes a progress line to standard output only (never to the editor or the run report): the
// text starts with "\r" and rewrites the line the previous one drew. The next message of any
// other kind first clears that line, so nothing is printed over a half-drawn bar.
void EmitProgressLine(const char* text);

// The name of the last step banner printed ("--- TraceGrid ---" gives "TraceGrid"), which
// names the pass a progress line shows; empty before the first banner.
std::string LastBannerName();

// Formats and emits at `level`; at MSG_VERBOSE with `verbose` off nothing is formatted at all.
void PrintLevel(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Formats and emits at MSG_STANDARD.
void PrintMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints the error banner with the message, pauses one second, closes the editor link and exits
// with status 1. Never returns.
[[noreturn]] void FatalError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The sink's lock. It is recursive so that the feedback link, which holds it while it appends
// and sends an element, may itself print console-only notes.
std::recursive_mutex& MessageLock();

// Wall-clock time in whole seconds from the calendar clock; stages print differences of it.
double ElapsedSeconds();

// Formats printf-style into a std::string of whatever length the text needs.
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Test hook: while set, FatalError hands the formatted (unframed) message to the handler instead
// of printing and exiting. The handler must not return (tests throw from it).
using FatalErrorHandler = std::function<void(const std::string& message)>;
void SetFatalErrorHandler(FatalErrorHandler handler);

// Test hook: while set, every emitted message is also passed here with its level.
using MessageObserver = std::function<void(int level, const std::string& text)>;
void SetMessageObserver(MessageObserver observer);

}  // namespace korvex
