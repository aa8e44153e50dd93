// Runs the real korvex binary for end-to-end tests.
#pragma once

#include <string>
#include <vector>

namespace korvex::test {

struct RunResult {
    int status = -1;     // exit status, or -1 when the process did not exit normally
    std::string output;  // standard output and standard error, interleaved as written
    long peakKilobytes = 0;  // the largest resident memory the process reached
};

// Runs korvex with `args` (argument 0 is added) in `workdir` (the current directory when empty)
// and waits for it.
RunResult RunKorvex(const std::vector<std::string>& args, const std::string& workdir = "");

// Runs korvex as RunKorvex does, but with standard output and standard error on a
// pseudo-terminal, as a person at a terminal runs it; the output is what the terminal received.
// With `columns` the terminal says it is that wide; without, it gives no size.
RunResult RunKorvexOnTerminal(const std::vector<std::string>& args, const std::string& workdir = "",
                              int columns = 0);

// Runs any program with `args` (args[0] is the program, searched on PATH) in `workdir`.
RunResult RunProgram(const std::vector<std::string>& args, const std::string& workdir = "");

}  // namespace korvex::test
