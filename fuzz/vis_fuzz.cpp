// Compiled files and their portal files through the whole vis road: LoadBSPFile, LoadPortals,
// merging, the flow and the save of the visibility lump, on one worker. The first byte chooses
// the switches (bit 0 "-merge", bit 1 "-fast", bit 2 "-nopassage"); the portal file runs to the
// first NUL, the compiled file follows it.
// fuzz seeds: vis
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/work_items.h"
#include "fuzz/support/fuzz_harness.h"
#include "vis/vis_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const uint8_t flags = data[0];
    const uint8_t* rest = data + 1;
    const size_t restSize = size - 1;
    const void* nul = std::memchr(rest, 0, restSize);
    const size_t portalSize = nul == nullptr ? restSize : static_cast<size_t>(static_cast<const uint8_t*>(nul) - rest);
    const size_t bspStart = nul == nullptr ? restSize : portalSize + 1;
    korvex::fuzz::WriteScratchFile("vis/level.prt", rest, portalSize);
    const std::string bsp = korvex::fuzz::WriteScratchFile("vis/level.bsp", rest + bspStart, restSize - bspStart);
    std::vector<std::string> args{"-vis"};
    if ((flags & 1) != 0) {
        args.push_back("-merge");
    }
    if ((flags & 2) != 0) {
        args.push_back("-fast");
    }
    if ((flags & 4) != 0) {
        args.push_back("-nopassage");
    }
    args.push_back(bsp);
    korvex::fuzz::RunOneInput([&] {
        korvex::threadCount = 1;
        korvex::RunVisStage(args);
    });
    return 0;
}
