// The compiled map file: the lump tables that hold its contents in memory.
#pragma once

#include <cstddef>
#include <vector>

namespace korvex {

constexpr size_t MAX_MAP_ENTSTRING = 1048576;  // bytes of entity text, with its NUL

// ---- owned here: the entity text lump
// lumpEntityText: the entity text followed by its NUL; lumpEntityText.size() is the lump's
// byte count (lumpEntityTextSize), at most MAX_MAP_ENTSTRING.
extern std::vector<char> lumpEntityText;

}  // namespace korvex
