// PCX images through the file system, expanded through their palette into RGBA. Whatever is
// accepted must hold exactly the pixels its size says.
#include <cstdint>
#include <string>
#include <vector>

#include "common/image.h"
#include "common/vfs.h"
#include "fuzz/support/fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korvex::fuzz::WriteScratchFile("fuzz.pcx", data, size);
    std::vector<unsigned char> pixels;
    int width = 0;
    int height = 0;
    bool accepted = korvex::fuzz::RunOneInput([&] {
        korvex::VfsAddDirectory(korvex::fuzz::ScratchDirectory());
        korvex::LoadRGBAImage("fuzz.pcx", pixels, width, height);
    });
    if (accepted) {
        korvex::fuzz::CheckPixelCount(pixels, width, height, 4);
    }
    return 0;
}
