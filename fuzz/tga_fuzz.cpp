// TGA images through their reader, from memory. Whatever is accepted must hold exactly the
// pixels its size says.
#include <cstdint>
#include <vector>

#include "common/image.h"
#include "fuzz/support/fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<unsigned char> pixels;
    int width = 0;
    int height = 0;
    bool accepted = korvex::fuzz::RunOneInput([&] {
        korvex::LoadTGA(data, size, pixels, width, height, "fuzz.tga");
    });
    if (accepted) {
        korvex::fuzz::CheckPixelCount(pixels, width, height, 4);
    }
    return 0;
}
