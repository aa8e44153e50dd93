// Runs of the real korvex binary from a benchmark, timed as whole processes.
#pragma once

#include <string>
#include <vector>

namespace korvex::bench {

// What one run of a child process gave.
struct ChildRun {
    int status = -1;         // exit status, -1 when it did not start or did not exit normally
    double seconds = 0;      // wall-clock time from start to exit
    long peakKilobytes = 0;  // the child's peak resident memory
};

// Runs `binary` with `args`, its standard output and error into the file `log`, and waits.
ChildRun RunBinary(const std::string& binary, const std::vector<std::string>& args, const std::string& log);

// The korvex binary beside the folder of the running benchmark (build/release/korvex for
// build/release/bench/<name>).
std::string KorvexBinary();

}  // namespace korvex::bench
