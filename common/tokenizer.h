// The script tokenizer that reads every text format of the program: level sources, shader
// scripts, the shader list and the entity text of a compiled map.
//
// Text splits into tokens separated by blanks (every byte whose signed value is 32 or less, so
// also the bytes 128-255) or written between double quotes (no escapes; the quotes are not part
// of the token). ";", "#" and "//" at the start of a token begin a comment to the end of the line,
// "/*" a comment to the next "*/". A token "$include" followed by a file name on the same line
// reads that file in its place, through a stack of at most MAX_INCLUDES open scripts.
//
// There is one tokenizer state for the whole program: parsers run one at a time on the main
// thread. A parser opens a script, then pulls tokens with NextToken until it returns false or its
// grammar is complete. Every syntax problem is fatal through FatalError.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvex {

constexpr int MAX_INCLUDES = 7;         // open scripts: the opened one plus six nested includes
constexpr int MAX_TOKEN_CHARS = 1023;   // the longest token

// ---- owned here: the tokenizer state
// currentToken: the token the last NextToken returned (at most MAX_TOKEN_CHARS characters).
// scriptLine: the 1-based line of the current script on which the tokenizer stands; it names
//   the line of the token just read, and in "Line %i is incomplete" the line that ended early.
//   Opening or including a script sets it to 1; returning to an including script restores that
//   script's line. Line ends inside a quoted token are not counted.
// scriptEnded: set once the opened script (the bottom of the stack) is exhausted.
// tokenPending: set by PushBackToken; the next NextToken returns currentToken again.
extern std::string currentToken;
extern int scriptLine;
extern bool scriptEnded;
extern bool tokenPending;

// Empties the script stack and opens the named script (see PushScript); clears scriptEnded and
// tokenPending. `index` picks which copy the file system returns: 0 the first found, n the
// (n+1)-th, -1 the name as a plain file path. A missing file reads as an empty script.
void OpenScriptFile(const std::string& name, int index);

// Empties the script stack and reads `size` bytes at `buffer` as one script named
// "memory buffer". The bytes are borrowed: they must outlive the reading.
void OpenScriptMemory(const char* buffer, size_t size);

// The whole text of the script on top of the stack (empty when there is none), for a caller
// that checks what the tokenizer lets pass: it reads a NUL byte as a blank.
std::string_view CurrentScriptText();

// Pushes the named script on top of the stack, as "$include" does. Prints "entering %s\n"
// (with " (%d)" giving index + 1 when index > 0), or "Script file %s was not found\n" and reads
// the script as empty. Fatal "script file exceeded MAX_INCLUDES" when the stack is full.
void PushScript(const std::string& name, int index);

// Reads the next token into currentToken and returns true; false once every script is
// exhausted (and again on every later call). With crossLine false the token must stand on the
// current line: a line end, a comment or the end of the script first is fatal
// "Line %i is incomplete\n". Fatal "Token too large on line %i\n" past MAX_TOKEN_CHARS.
bool NextToken(bool crossLine);

// Makes the next NextToken return currentToken again without reading.
void PushBackToken();

// True when another token follows on the current line of the current script; the token is left
// for the next NextToken. False at the end of the line and at the end of the scripts.
bool TokenOnLine();

// Reads the next token (crossing lines) and requires it to be `expected` exactly; otherwise
// fatal "MatchToken( \"%s\" ) failed at line %i in file %s".
void MatchToken(const char* expected);

// Reads "(" then n numbers on the current line into out[0..n-1], then ")". A token that is not
// a finite decimal number (digits with an optional sign, point and exponent) is fatal
// "ParseFloatList: \"%s\" is not a number at line %i in file %s".
void ParseFloatList(int n, float* out);

// Reads "(" then `rows` lists of `columns` numbers (each as ParseFloatList) into consecutive
// rows of out (out[row * columns + column]), then ")".
void ParseFloatGrid(int rows, int columns, float* out);

// True when `text` is a decimal number as ParseFloatList accepts it: an optional sign, digits
// with an optional point (at least one digit), and an optional exponent. Hexadecimal, "inf" and
// "nan" are refused.
bool IsDecimalNumber(const std::string& text);

// The name of the script the tokenizer is reading (the path as opened, or "memory buffer");
// empty when nothing is open.
const std::string& CurrentScriptName();

// Forgets every open script and clears the tokenizer state (for tests).
void ResetTokenizer();

}  // namespace korvex
