// Real .pk3 archives for tests, made with Info-ZIP's zip.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvex::test {

// Zips the files `entries` (paths relative to `sourceDir`) into `archive`, deflated, or stored
// when `store` is set. Fails the test when zip is missing or refuses.
void MakeZip(const std::string& archive, const std::string& sourceDir,
             const std::vector<std::string>& entries, bool store = false);

// An archive of one deflated entry `name` holding `size` copies of `byte` (below 4 GiB), made
// with zlib as it streams, so that a bomb of a gigabyte costs the test no gigabyte. With
// `claimedSize` >= 0 the headers give that size instead of the real one.
std::string ZipOfRepeatedByte(const std::string& name, uint64_t size, char byte, int64_t claimedSize = -1);

}  // namespace korvex::test
