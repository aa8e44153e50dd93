/*
 * Gives tests scoped control of message handling and of temporary files. The two message guards
 * install a callback when made and set null when destroyed, not whatever was installed before, so
 * guards of one kind should not overlap.
 */
#include "tests/support/guards.h"

#include <atomic>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "common/messages.h"

namespace korvex::test {

FatalErrorGuard::FatalErrorGuard() {
    SetFatalErrorHandler([](const std::string& message) { throw FatalErrorThrown(message); });
}

FatalErrorGuard::~FatalErrorGuard() {
    SetFatalErrorHandler(nullptr);
}

MessageCapture::MessageCapture() {
    SetMessageObserver([this](int level, const std::string& text) { entries_.push_back({level, text}); });
}

MessageCapture::~MessageCapture() {
    SetMessageObserver(nullptr);
}

std::string MessageCapture::text() const {
    std::string all;
    for (const Entry& e : entries_) {
        all += e.text;
    }
    return all;
}

ScratchDir::ScratchDir() {
    static std::atomic<int> counter{0};
    // The process id keeps parallel test processes apart and the counter keeps directories within
    // one process apart.
    path_ = std::filesystem::temp_directory_path() /
            ("korvex_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
    // Process ids get reused, so a killed run may have left a directory of this name.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
    std::error_code error;
    // The error_code overload reports failure without throwing, since an exception leaving a
    // destructor would end the process.
    std::filesystem::remove_all(path_, error);
}

std::string ScratchDir::Write(const std::string& relative, const std::string& bytes) const {
    std::filesystem::path full = path_ / relative;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary);
    out << bytes;
    return full.string();
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::string();
    }
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace korvex::test
