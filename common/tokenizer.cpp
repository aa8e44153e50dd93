#include "common/tokenizer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "common/messages.h"
#include "common/util.h"
#include "common/vfs.h"

namespace korvex {

std::string currentToken;
int scriptLine = 0;
bool scriptEnded = false;
bool tokenPending = false;

namespace {

// One open script. File scripts own their text; the memory script borrows it.
struct ScriptFrame {
    std::string name;
    std::vector<char> owned;
    const char* text = nullptr;
    size_t position = 0;
    size_t end = 0;  // one past the last byte
    int line = 1;
    bool memory = false;
};

struct ScriptStack {
    std::array<ScriptFrame, MAX_INCLUDES> frames;
    int depth = 0;
};

// A plain namespace-scope object rather than a function-local static: no initialisation guard
// to test on the many calls per token. Nothing reads scripts before main starts.
ScriptStack scriptStack;

ScriptStack& Scripts() {
    return scriptStack;
}

ScriptFrame& Top() {
    return Scripts().frames[static_cast<size_t>(Scripts().depth - 1)];
}

void EmptyStack() {
    ScriptStack& stack = Scripts();
    for (ScriptFrame& frame : stack.frames) {
        frame = ScriptFrame();
    }
    stack.depth = 0;
}

// Control characters, space and (as signed bytes) everything from 128 up separate tokens.
bool IsBlank(char c) {
    return static_cast<signed char>(c) <= 32;
}

[[noreturn]] void LineIncomplete() {
    FatalError("Line %i is incomplete\n", scriptLine);
}

void CountLineEnd(ScriptFrame& frame) {
    ++frame.line;
    scriptLine = frame.line;
}

bool At(const ScriptFrame& frame, size_t offset, char c) {
    return frame.position + offset < frame.end && frame.text[frame.position + offset] == c;
}

// Steps over a comment that runs to the end of its line, counting that line end.
void SkipLineComment(ScriptFrame& frame) {
    while (frame.position < frame.end) {
        char c = frame.text[frame.position++];
        if (c == '\n') {
            CountLineEnd(frame);
            return;
        }
    }
}

// Steps over "/*" ... "*/", counting the line ends inside; an unclosed one runs to the end.
void SkipBlockComment(ScriptFrame& frame) {
    frame.position += 2;
    while (frame.position < frame.end) {
        if (At(frame, 0, '*') && At(frame, 1, '/')) {
            frame.position += 2;
            return;
        }
        if (frame.text[frame.position] == '\n') {
            CountLineEnd(frame);
        }
        ++frame.position;
    }
}

// Moves the top frame to the first byte of the next token; false when the frame ends first.
bool SkipToToken(bool crossLine) {
    ScriptFrame& frame = Top();
    while (frame.position < frame.end) {
        char c = frame.text[frame.position];
        if (IsBlank(c)) {
            if (c == '\n') {
                if (!crossLine) {
                    LineIncomplete();
                }
                CountLineEnd(frame);
            }
            ++frame.position;
            continue;
        }
        bool lineComment = c == ';' || c == '#' || (c == '/' && At(frame, 1, '/'));
        bool blockComment = c == '/' && At(frame, 1, '*');
        if (!lineComment && !blockComment) {
            return true;
        }
        if (!crossLine) {
            LineIncomplete();
        }
        if (lineComment) {
            SkipLineComment(frame);
        } else {
            SkipBlockComment(frame);
        }
    }
    return false;
}

// Copies the token at the top frame's position into currentToken: up to the closing quote
// (which is skipped) for a quoted token, else up to a blank or ";".
void ReadToken(ScriptFrame& frame) {
    size_t start = frame.position;
    size_t end = start;
    if (frame.text[start] == '"') {
        start = end = start + 1;
        while (end < frame.end && frame.text[end] != '"') {
            ++end;
        }
        frame.position = end < frame.end ? end + 1 : end;
    } else {
        while (end < frame.end && !IsBlank(frame.text[end]) && frame.text[end] != ';') {
            ++end;
        }
        frame.position = end;
    }
    if (end - start > static_cast<size_t>(MAX_TOKEN_CHARS)) {
        FatalError("Token too large on line %i\n", scriptLine);
    }
    currentToken.assign(frame.text + start, end - start);
}

// The top frame is exhausted. Returns true when reading goes on in the including script, false
// when the scripts have ended.
bool FinishScript(bool crossLine) {
    if (!crossLine) {
        LineIncomplete();
    }
    ScriptFrame& frame = Top();
    if (frame.memory) {
        scriptEnded = true;
        return false;
    }
    frame.owned = std::vector<char>();
    frame.text = nullptr;
    frame.position = frame.end = 0;
    if (Scripts().depth == 1) {
        scriptEnded = true;
        return false;
    }
    frame = ScriptFrame();
    --Scripts().depth;
    scriptLine = Top().line;
    PrintMessage("returning to %s\n", Top().name.c_str());
    return true;
}

// The value of a decimal number as strtod gives it. from_chars reads the common case without
// the locale machinery; a leading "+" and results it reports out of range go to strtod.
double DecimalValue(const std::string& text) {
    double value = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first != '+') {
        auto [end, error] = std::from_chars(first, last, value);
        if (error == std::errc() && end == last) {
            return value;
        }
    }
    return std::strtod(text.c_str(), nullptr);
}

}  // namespace

bool IsDecimalNumber(const std::string& text) {
    size_t i = 0;
    auto digits = [&]() {
        size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ++i;
        }
        return i - start;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    size_t mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0) {
        return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        if (digits() == 0) {
            return false;
        }
    }
    return i == text.size();
}

void OpenScriptFile(const std::string& name, int index) {
    EmptyStack();
    PushScript(name, index);
    scriptEnded = false;
    tokenPending = false;
}

void OpenScriptMemory(const char* buffer, size_t size) {
    EmptyStack();
    ScriptStack& stack = Scripts();
    ScriptFrame& frame = stack.frames[0];
    stack.depth = 1;
    frame.name = "memory buffer";
    frame.text = buffer;
    frame.end = buffer == nullptr ? 0 : size;
    frame.memory = true;
    scriptLine = 1;
    scriptEnded = false;
    tokenPending = false;
}

std::string_view CurrentScriptText() {
    ScriptStack& stack = Scripts();
    if (stack.depth == 0 || Top().text == nullptr) {
        return std::string_view();
    }
    return std::string_view(Top().text, Top().end);
}

void PushScript(const std::string& name, int index) {
    ScriptStack& stack = Scripts();
    if (stack.depth == MAX_INCLUDES) {
        FatalError("script file exceeded MAX_INCLUDES");
    }
    std::string path = ExpandPath(name);
    ScriptFrame& frame = stack.frames[static_cast<size_t>(stack.depth)];
    frame = ScriptFrame();
    long size = LoadVfsFile(path, frame.owned, index);
    if (size < 0) {
        PrintMessage("Script file %s was not found\n", path.c_str());
        frame.owned.clear();
        size = 0;
    } else if (index > 0) {
        PrintMessage("entering %s (%d)\n", path.c_str(), index + 1);
    } else {
        PrintMessage("entering %s\n", path.c_str());
    }
    frame.name = path;
    frame.text = frame.owned.data();
    frame.end = static_cast<size_t>(size);
    ++stack.depth;
    scriptLine = 1;
}

bool NextToken(bool crossLine) {
    for (;;) {
        if (tokenPending) {
            tokenPending = false;
            return true;
        }
        if (Scripts().depth == 0) {
            scriptEnded = true;
            return false;
        }
        if (!SkipToToken(crossLine)) {
            if (!FinishScript(crossLine)) {
                return false;
            }
            continue;
        }
        ReadToken(Top());
        // string_view compares the lengths first: most tokens are not even eight characters
        if (std::string_view(currentToken) != "$include") {
            return true;
        }
        // the included file's first token is returned in place of the directive
        NextToken(false);
        PushScript(currentToken, 0);
    }
}

void PushBackToken() {
    tokenPending = true;
}

bool TokenOnLine() {
    if (Scripts().depth == 0) {
        return false;
    }
    int depthBefore = Scripts().depth;
    int lineBefore = Top().line;
    if (!NextToken(true)) {
        return false;
    }
    PushBackToken();
    return Scripts().depth == depthBefore && Top().line == lineBefore;
}

void MatchToken(const char* expected) {
    if (!NextToken(true) || std::string_view(currentToken) != expected) {
        FatalError("MatchToken( \"%s\" ) failed at line %i in file %s", expected, scriptLine,
                   CurrentScriptName().c_str());
    }
}

void ParseFloatList(int n, float* out) {
    MatchToken("(");
    for (int i = 0; i < n; ++i) {
        NextToken(false);
        if (!IsDecimalNumber(currentToken)) {
            FatalError("ParseFloatList: \"%s\" is not a number at line %i in file %s",
                       currentToken.c_str(), scriptLine, CurrentScriptName().c_str());
        }
        double value = DecimalValue(currentToken);
        if (!std::isfinite(static_cast<float>(value))) {
            FatalError("ParseFloatList: \"%s\" is not a number at line %i in file %s",
                       currentToken.c_str(), scriptLine, CurrentScriptName().c_str());
        }
        out[i] = static_cast<float>(value);
    }
    MatchToken(")");
}

void ParseFloatGrid(int rows, int columns, float* out) {
    MatchToken("(");
    for (int row = 0; row < rows; ++row) {
        ParseFloatList(columns, out + static_cast<ptrdiff_t>(row) * columns);
    }
    MatchToken(")");
}

const std::string& CurrentScriptName() {
    static const std::string none;
    return Scripts().depth == 0 ? none : Top().name;
}

void ResetTokenizer() {
    EmptyStack();
    currentToken.clear();
    scriptLine = 0;
    scriptEnded = false;
    tokenPending = false;
}

}  // namespace korvex
