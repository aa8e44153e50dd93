// Compiled files through LoadBSPFile, then what every reading mode does next: the entity lump
// parsed into the entity table and the size report.
#include <cstdint>
#include <string>

#include "common/bsp_file.h"
#include "common/entities.h"
#include "fuzz/support/fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = korvex::fuzz::WriteScratchFile("fuzz.bsp", data, size);
    korvex::fuzz::RunOneInput([&] {
        korvex::LoadBSPFile(path);
        korvex::ParseEntityText();
        korvex::PrintLumpSizes();
    });
    return 0;
}
