// -build: the compile, vis and light stages of one level in one command.
//
// Each stage runs as a child process of this same program with the command line a designer
// would type for it by hand. The stages keep their data in global tables and some end the
// process themselves (a fatal error, -leaktest), so a child per stage is what gives every stage
// fresh tables and its own exit, and the same files and bytes as three commands run by hand; it
// also lets the system measure each stage's peak memory on its own. Every child writes a run
// report, from which the closing table and this run's own report are made.
#pragma once

#include <string>
#include <vector>

namespace korvex {

// The command lines of the three stages without the program, the general options, the mode
// word and the level: the preset's options first, then the user's.
struct BuildPlan {
    std::string preset = "fast";
    std::vector<std::string> compile;
    std::vector<std::string> vis;
    std::vector<std::string> light;
    std::string level;
};

// Splits `-build [-preset fast|final] [options] level` (args[0] is "-build"). An option goes to
// every stage that has it ("-threads 4" and "-v" to all three, "-meta" to the compile only,
// "-fast" to vis and light); after "-compile", "-vis" or "-light" the options go to that stage
// alone, until the next such word. Fatal for an unknown preset, an option no stage has, one the
// chosen stage does not have, a missing value, or a missing level.
BuildPlan PlanBuild(const std::vector<std::string>& args);

// Runs the plan's stages in order as children of this program, with the general options of
// `commandLine` (game, paths, editor link), stopping at the first that fails; a compile that
// leaked ends the chain with its summary and status 1. Prints a table of each stage's seconds,
// peak memory and counts.
void RunBuildChain(const std::vector<std::string>& args, const std::vector<std::string>& commandLine);

}  // namespace korvex
