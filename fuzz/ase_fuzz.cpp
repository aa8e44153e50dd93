// ASE models through their reader and the frame query placed models use. The first byte sets
// the reader's flags (bit 0 grab animations, bit 1 verbose notes) and the frames asked for; the
// rest is the file.
#include <cstdint>
#include <string>
#include <vector>

#include "common/ase_reader.h"
#include "fuzz/support/fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const uint8_t flags = data[0];
    const std::string path = korvex::fuzz::WriteScratchFile("fuzz.ase", data + 1, size - 1);
    korvex::fuzz::RunOneInput([&] {
        korvex::ASE_ReadFile(path, (flags & 2) != 0, (flags & 1) != 0);
        for (int i = 0; i < korvex::ASE_CountSurfaces(); ++i) {
            int frames = 0;
            korvex::ASE_SurfaceName(i);
            std::vector<korvex::ASEPolyset> all = korvex::ASE_GetSurfaceAnimation(i, frames, -1, -1, -1);
            if (static_cast<size_t>(frames) != all.size()) {
                korvex::fuzz::Finding("a frame count that differs from the frames returned");
            }
            korvex::ASE_GetSurfaceAnimation(i, frames, flags % 5, flags % 7, flags % 4);
        }
    });
    return 0;
}
