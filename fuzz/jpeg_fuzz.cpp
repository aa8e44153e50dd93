// JPEG images through libjpeg into RGBA, from memory. The reader fails softly; whatever it
// accepts must hold exactly the pixels its size says.
#include <cstdint>
#include <vector>

#include "common/image.h"
#include "fuzz/support/fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<unsigned char> pixels;
    int width = 0;
    int height = 0;
    int result = -1;
    korvex::fuzz::RunOneInput([&] { result = korvex::LoadJPEGBuffer(data, size, pixels, width, height); });
    if (result != 0 && (!pixels.empty() || width != 0 || height != 0)) {
        korvex::fuzz::Finding("a refused JPEG left pixels or a size behind");
    }
    if (result == 0) {
        korvex::fuzz::CheckPixelCount(pixels, width, height, 4);
    }
    return 0;
}
