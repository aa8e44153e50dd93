// Benchmarks time the program's own steps, which print their counts; this keeps the console to
// the benchmark's table.
#pragma once

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace korvex::bench {

// Standard output swapped for /dev/null for the guard's lifetime.
class QuietStdout {
public:
    QuietStdout() {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int saved_ = -1;
};

}  // namespace korvex::bench
