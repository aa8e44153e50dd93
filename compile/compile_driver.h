// The compile stage: options, file names, shaders and the level, then the models and the
// compiled file.
#pragma once

#include <string>
#include <vector>

namespace korvex {

// Runs the compile stage for `args` (args[0] is the program path and is skipped): scans the
// options into compileOptions, derives the map's file names (removing a stale ".prt", ".lin"
// and ".reg"), reads the shader scripts, loads the level and numbers its models, then compiles
// the world (its tree and portals, the entity flood with the leak trace ".lin" when it leaks,
// where -leaktest ends the run with status 0, the clusters and the portal file ".prt" of a
// sealed level, the ".gl" view with -glview, areas, detail brushes and every surface step) and
// every brush model, and writes the compiled file ".bsp". With -onlyents only the entity text
// of the existing compiled file is replaced. Reads and writes the lump tables and every table
// the load and the surfaces fill. Fatal "Unknown option \"%s\"" and "usage: korvex [options]
// mapfile" for a bad command line, and for a level without a world or with a negative
// "_blocksize".
void RunCompileStage(const std::vector<std::string>& args);

// The road of a compile from the model numbers on, for a level already loaded (LoadMapFile or
// LoadMapScript, after the shader scripts), kept in memory: every model's tree and surfaces are
// emitted into the lump tables and the entity text is built, but no portal file, leak trace or
// compiled file is written. Fatal wherever the road is.
void CompileLoadedLevel();

// Empties every table and counter a compile fills (lump tables, entities and their geometry,
// planes, shaders, surfaces, lightmap pages, tree settings and counters) and restores the
// compile options, so one process can compile several levels (tests, benchmarks).
void ResetCompileState();

// How many words follow `word` as its value when it is an option of the compile stage (0 or 1),
// or -1 when it is none.
int CompileOptionValues(const std::string& word);

// The absolute path of the map argument without its extension: the base of the output names.
std::string MapBasePath(const std::string& mapArg);

// The absolute path of the level file for the map argument: ".map" is added when its last
// component has no extension, unless it ends in ".reg".
std::string MapFilePath(const std::string& mapArg);

}  // namespace korvex
