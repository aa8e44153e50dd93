#include "common/messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "common/feedback.h"
#include "common/platform.h"
#include "common/run_report.h"
#include "common/util.h"

namespace korvex {

bool verbose = false;

namespace {

// Under MessageLock: whether the last thing written was a progress line, and the last banner.
bool progressLineShown = false;
std::string& LastBanner() {
    static std::string name;
    return name;
}

// A step or stage banner: dashes, a blank, the name, a blank and dashes, then the line end.
void RememberBanner(const char* text) {
    std::string s(text);
    size_t first = s.find_first_not_of('-');
    if (first == 0 || first == std::string::npos || s.size() < 2 || s.back() != '\n') {
        return;
    }
    size_t last = s.find_last_not_of("-\n");
    if (last == std::string::npos || last < first || s[first] != ' ' || s[last] != ' ' || last + 2 >= s.size()) {
        return;
    }
    std::string name = s.substr(first + 1, last - first - 1);
    if (!name.empty() && name.find('\n') == std::string::npos) {
        LastBanner() = name;
    }
}

// Kept inside the function so that it is constructed on first use, even if a static initialiser
// elsewhere gets here early.
FatalErrorHandler& FatalHandler() {
    static FatalErrorHandler handler;
    return handler;
}

MessageObserver& Observer() {
    static MessageObserver observer;
    return observer;
}

std::string FormatArgs(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

std::string FormatArgs(const char* format, va_list args) {
    // Messages are short; a first attempt into a small buffer nearly always fits.
    char small[4096];
    va_list copy;
    // The first vsnprintf uses up the copy; args must stay untouched for the second pass below.
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof(small), format, copy);
    va_end(copy);
    if (n < 0) {
        return std::string();
    }
    // n leaves out the terminator, so 4095 characters still fit while 4096 take the heap path.
    if (static_cast<size_t>(n) < sizeof(small)) {
        return std::string(small, static_cast<size_t>(n));
    }
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, args);
    return std::string(big.data(), static_cast<size_t>(n));
}

}  // namespace

// Serialises the sink: console lines and the feedback document stay whole when workers print.
std::recursive_mutex& MessageLock() {
    static std::recursive_mutex m;
    return m;
}

void EmitMessageText(int level, const char* text) {
    std::lock_guard<std::recursive_mutex> lock(MessageLock());
    if (progressLineShown) {
        std::fputs("\r\x1b[K", stdout);  // the bar's line is cleared and this text takes it
        progressLineShown = false;
    }
    RememberBanner(text);
    std::fputs(text, stdout);
    std::fflush(stdout);
    if (Observer()) {
        Observer()(level, text);
    }
    ReportMessageText(level, text);
    if (level == MSG_CONSOLE_ONLY) {
        return;
    }
    SendMessageElement(level, text);
}

void EmitProgressLine(const char* text) {
    std::lock_guard<std::recursive_mutex> lock(MessageLock());
    std::fputs(text, stdout);
    std::fflush(stdout);
    size_t length = std::strlen(text);
    progressLineShown = length == 0 || text[length - 1] != '\n';
}

std::string LastBannerName() {
    std::lock_guard<std::recursive_mutex> lock(MessageLock());
    return LastBanner();
}

void PrintLevel(int level, const char* format, ...) {
    if (level == MSG_VERBOSE && !verbose) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::string text = FormatArgs(format, args);
    va_end(args);
    EmitMessageText(level, text.c_str());
}

void PrintMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatArgs(format, args);
    va_end(args);
    EmitMessageText(MSG_STANDARD, text.c_str());
}

std::string FormatString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatArgs(format, args);
    va_end(args);
    return text;
}

void FatalError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatArgs(format, args);
    va_end(args);
    if (FatalHandler()) {
        FatalHandler()(text);
    }
    NoteFatalErrorForReport(text);
    std::string framed = "************ ERROR ************\n" + text + "\n";
    EmitMessageText(MSG_ERROR, framed.c_str());
    SleepMilliseconds(1000);
    DisconnectEditor();
    // a fatal error on one worker may come while the others still read the tables
    EndProcess(1);
}

double ElapsedSeconds() {
    return static_cast<double>(std::time(nullptr));
}

void SetFatalErrorHandler(FatalErrorHandler handler) {
    FatalHandler() = std::move(handler);
}

void SetMessageObserver(MessageObserver observer) {
    Observer() = std::move(observer);
}

}  // namespace korvex
