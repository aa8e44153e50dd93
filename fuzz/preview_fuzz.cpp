// Compiled files through the "-preview" road at the smallest picture size: the plan, the
// lightmap atlas and the light grid picture. A leak trace runs to the first NUL of the input
// (none when the input starts with NUL); the compiled file follows it. An input without a NUL
// is a compiled file alone.
// fuzz seeds: preview
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "modes/preview.h"
#include "fuzz/support/fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const void* nul = std::memchr(data, 0, size);
    const size_t leakSize = nul == nullptr ? 0 : static_cast<size_t>(static_cast<const uint8_t*>(nul) - data);
    const size_t bspStart = nul == nullptr ? 0 : leakSize + 1;
    const std::string lin = korvex::fuzz::WriteScratchFile("preview/level.lin", data, leakSize);
    if (leakSize == 0) {
        std::filesystem::remove(lin);
    }
    const std::string bsp = korvex::fuzz::WriteScratchFile("preview/level.bsp", data + bspStart, size - bspStart);
    korvex::fuzz::RunOneInput([&] { korvex::RunPreviewMode({"-preview", "-size", "64", bsp}); });
    return 0;
}
