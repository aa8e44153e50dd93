// The process entry: the version line, the editor link, the search paths and the dispatch of the
// command line to exactly one mode.
#pragma once

#include <string>
#include <vector>

namespace korvex {

constexpr const char* VERSION_STRING = "2.1.0-b1";

// Runs one mode for the command line and returns 0 when it completes; every failure ends the
// process through FatalError with status 1.
int KorvexMain(int argc, char** argv);

// The -info mode: for each name (given ".bsp" unless its last component has an extension)
// prints the file's length and the size report of its lumps, framed by dashed lines. With no
// names prints "No files to dump info for.\n". A file that cannot be loaded is fatal.
void RunInfoMode(const std::vector<std::string>& names);

// Prints the "--help" text: the usage line, every mode with its word and one line about it, and
// the general options.
void PrintHelp();

// Registered with atexit: releases what the run still holds and removes unfinished output files.
void ExitCleanup();

}  // namespace korvex
