// The compile road for the level targets: level text compiled in memory, its result checked by
// the compiled-file validator.
#pragma once

#include <cstdint>
#include <string>

namespace korvex::fuzz {

// Sets the compile options that change the road from `bits` (bit 0 -nocurves, 1 -fulldetail,
// 2 -nodetail, 3 -meta, 4 -patchmeta, 5 -notjunc, 6 -nosubdivide, 7 -debugportals), reads the
// shader scripts of the registered game directories, loads `level` and compiles it in memory. A
// finding when what compiled does not pass the compiled-file validator; fatal errors pass on.
void CompileLevelText(uint8_t bits, const std::string& level);

}  // namespace korvex::fuzz
