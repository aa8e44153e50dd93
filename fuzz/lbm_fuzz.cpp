// LBM images (packed and interleaved forms) from a plain path, as palette indexes. Whatever is
// accepted must hold exactly the pixels its size says, and a palette is whole when there is one.
#include <cstdint>
#include <string>
#include <vector>

#include "common/image.h"
#include "fuzz/support/fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korvex::fuzz::WriteScratchFile("fuzz.lbm", data, size);
    std::vector<unsigned char> pixels;
    int width = 0;
    int height = 0;
    bool accepted = korvex::fuzz::RunOneInput([&] {
        std::vector<unsigned char> palette;
        korvex::LoadLBM(korvex::fuzz::ScratchDirectory() + "/fuzz.lbm", &pixels, &palette, width, height);
        if (!palette.empty() && palette.size() != 768) {
            korvex::fuzz::Finding("an LBM palette of another size than 256 entries");
        }
    });
    if (accepted) {
        korvex::fuzz::CheckPixelCount(pixels, width, height, 1);
    }
    return 0;
}
