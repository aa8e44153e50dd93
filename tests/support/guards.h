// Test guards: FatalError turned into an exception, captured messages, scratch directories.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvex::test {

// What FatalError throws while a FatalErrorGuard is alive: the unframed message.
struct FatalErrorThrown : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Makes FatalError throw FatalErrorThrown for the guard's lifetime, so fatal paths are tested
// without forking; restores the normal path afterwards.
class FatalErrorGuard {
public:
    FatalErrorGuard();
    ~FatalErrorGuard();
    FatalErrorGuard(const FatalErrorGuard&) = delete;
    FatalErrorGuard& operator=(const FatalErrorGuard&) = delete;
};

// Collects every emitted message with its level for the guard's lifetime.
class MessageCapture {
public:
    MessageCapture();
    ~MessageCapture();
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    struct Entry {
        int level;
        std::string text;
    };
    const std::vector<Entry>& entries() const { return entries_; }
    // All captured texts joined.
    std::string text() const;

private:
    std::vector<Entry> entries_;
};

// Runs `body` and returns the message of the FatalError it raised; fails the test when it
// returns normally.
template <typename Body>
std::string ExpectFatal(Body&& body) {
    FatalErrorGuard guard;
    try {
        body();
    } catch (const FatalErrorThrown& e) {
        return e.what();
    }
    ADD_FAILURE() << "expected a fatal error";
    return std::string();
}

// A fresh directory under the system's temporary directory, removed with everything in it when
// the guard ends.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of `relative` inside the directory, as a string.
    std::string operator/(const std::string& relative) const { return (path_ / relative).string(); }
    // Writes `bytes` to `relative` (creating parent directories) and returns its full path.
    std::string Write(const std::string& relative, const std::string& bytes) const;

private:
    std::filesystem::path path_;
};

// Reads a whole file as bytes; an empty string when it cannot be opened.
std::string ReadFileBytes(const std::string& path);

}  // namespace korvex::test
