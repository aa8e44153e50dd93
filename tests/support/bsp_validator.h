// A compiled-file validator for tests: checks every cross-reference of the lump tables the way
// an engine's loader would before it trusts them, and lists what it finds wrong.
#pragma once

#include <string>
#include <vector>

namespace korvex::test {

// The side of a lightmap page in luxels; a surface's block must fit inside it.
constexpr int VALIDATOR_LIGHTMAP_SIZE = 128;

// Checks the lump tables as they are in memory (after LoadBSPFile or after a compile): shader,
// plane, node, leaf, surface, brush, side, model and fog numbers in range; leaf lists, model
// and brush ranges; the world's node tree (from node 0) reaching each of its leaves once and no
// node twice; the visibility header and rows; patch grids; triangle indexes; lightmap pages, and
// with `korvexBlocks` the blocks and coordinates as korvex writes them (without, only what an
// engine follows: a file another tool wrote, passed on by a stage that keeps its blocks).
// Returns one line per problem; an empty list means the file is sound.
std::vector<std::string> ValidateBSPTables(bool korvexBlocks = true);

// The problems joined into one text, one per line, for assertion messages.
std::string JoinProblems(const std::vector<std::string>& problems);

}  // namespace korvex::test
