// Compiled files through the "-exportase" road: LoadBSPFile and the ASE model written beside it.
// fuzz seeds: bsp
#include <cstdint>
#include <string>

#include "modes/ase_export.h"
#include "fuzz/support/fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bsp = korvex::fuzz::WriteScratchFile("export/level.bsp", data, size);
    korvex::fuzz::RunOneInput([&] { korvex::RunAseExport({"-exportase", bsp}); });
    return 0;
}
