// Compiled files through the light road: "-light -fast" on one worker with coarse samples and
// no grid, so that one input of a tiny level stays cheap, up to the save of the lit file. The
// first byte adds switches (bit 0 "-novertex", bit 1 "-approx 8", bit 2 the grid, bit 3
// "-bounce 1"); the rest is the compiled file.
// fuzz seeds: light
// fuzz timeout: 60
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_harness.h"
#include "light/light_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const uint8_t flags = data[0];
    const std::string bsp = korvex::fuzz::WriteScratchFile("light/level.bsp", data + 1, size - 1);
    std::vector<std::string> args{"-light", "-fast", "-threads", "1", "-samplesize", "64"};
    if ((flags & 1) != 0) {
        args.push_back("-novertex");
    }
    if ((flags & 2) != 0) {
        args.insert(args.end(), {"-approx", "8"});
    }
    if ((flags & 4) == 0) {
        args.push_back("-nogrid");
    }
    if ((flags & 8) != 0) {
        args.insert(args.end(), {"-bounce", "1", "-fastbounce"});
    }
    args.push_back(bsp);
    korvex::fuzz::RunOneInput([&] { korvex::RunLightStage(args); });
    return 0;
}
