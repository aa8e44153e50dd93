// Portal files through LoadPortals and the vis flow behind it, on one worker, with no compiled
// file loaded. The first byte chooses the road (bit 0 merging, bit 1 -fast, bit 2 -nopassage),
// the rest is the portal file.
// fuzz seeds: portal
#include <cstdint>
#include <string>

#include "common/work_items.h"
#include "fuzz/support/fuzz_harness.h"
#include "vis/vis_driver.h"
#include "vis/vis_merge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const uint8_t flags = data[0];
    const std::string path = korvex::fuzz::WriteScratchFile("fuzz.prt", data + 1, size - 1);
    korvex::fuzz::RunOneInput([&] {
        korvex::threadCount = 1;
        korvex::PortalFile portals = korvex::LoadPortals(path);
        korvex::VisOptions options;
        options.merge = (flags & 1) != 0;
        options.fastvis = (flags & 2) != 0;
        options.nopassage = (flags & 4) != 0;
        if (options.merge) {
            korvex::MergeVisLeaves(portals, options.hint);
            korvex::MergeCoplanarPortals(portals);
        }
        korvex::ComputeVisibility(portals, options);
    });
    return 0;
}
