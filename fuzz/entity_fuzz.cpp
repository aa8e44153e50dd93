// Entity text as the compiled file keeps it: parsed into the entity table, written back, and
// parsed again. What was accepted once must come back the same: every entity with pairs, with
// its pairs in reverse order (a parse puts each pair at the head of its list and the writer walks
// the list from the head, so every cycle turns the order round).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "common/bsp_file.h"
#include "common/entities.h"
#include "fuzz/support/fuzz_harness.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The entities that have pairs, each as its pairs from the head.
std::vector<Pairs> TableContents() {
    std::vector<Pairs> all;
    for (const korvex::Entity& entity : korvex::entities) {
        Pairs pairs;
        for (const korvex::EPair& pair : entity.pairs) {
            pairs.emplace_back(pair.key, pair.value);
        }
        if (!pairs.empty()) {
            all.push_back(std::move(pairs));
        }
    }
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korvex::fuzz::RunOneInput([&] {
        korvex::lumpEntityText.assign(data, data + size);
        korvex::lumpEntityText.push_back('\0');
        korvex::ParseEntityText();
        std::vector<Pairs> expected = TableContents();
        for (Pairs& pairs : expected) {
            std::reverse(pairs.begin(), pairs.end());
        }
        korvex::BuildEntityText();
        korvex::ParseEntityText();
        if (TableContents() != expected) {
            std::fprintf(stderr, "written back as:\n%s\n", korvex::lumpEntityText.data());
            korvex::fuzz::Finding("entity text written back reads as other entities");
        }
    });
    return 0;
}
