// Real .pk3 archives for tests, made with Info-ZIP's zip.
#pragma once

#include <string>
#include <vector>

namespace korvex::test {

// Zips the files `entries` (paths relative to `sourceDir`) into `archive`, deflated, or stored
// when `store` is set. Fails the test when zip is missing or refuses.
void MakeZip(const std::string& archive, const std::string& sourceDir,
             const std::vector<std::string>& entries, bool store = false);

}  // namespace korvex::test
